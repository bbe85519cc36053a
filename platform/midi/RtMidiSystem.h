#pragma once
// The machine's MIDI ports through RtMidi: the ALSA sequencer and JACK MIDI, each used
// when it starts (without a sequencer the ALSA client cannot be made and is skipped).
// JACK MIDI joins the server named by JACK_DEFAULT_SERVER, never starting one. Port
// lists are the ALSA ports followed by the JACK ports, by RtMidi's port names.
//
// Listing and opening: one thread at a time (the UI thread). Input callbacks come on
// the back end's thread.
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiSystem.h"

class RtMidi;

namespace platform_midi {

class RtMidiSystem : public MidiSystem {
public:
    // clientName: how the program appears to the sequencer and the JACK server.
    explicit RtMidiSystem(std::string clientName);
    ~RtMidiSystem() override;

    std::vector<std::string> inputNames() override;
    std::vector<std::string> outputNames() override;
    std::unique_ptr<MidiInputPort> openInput(int index, InputCallback callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(int index) override;

    // A port of our own that other programs connect to, on the first API that offers
    // them (ALSA and JACK both do). Null when none can.
    std::unique_ptr<MidiInputPort> openVirtualInput(const std::string& portName,
                                                    InputCallback callback);
    std::unique_ptr<MidiOutputPort> openVirtualOutput(const std::string& portName);

    // The APIs that started, by RtMidi's short names ("alsa", "jack").
    std::vector<std::string> apiNames() const;
    // Why an API was left out, one line each with the library's own words (alsa-lib's
    // and libjack's, which never reach the terminal); taken once, for the host's log.
    std::vector<std::string> takeNotices();

private:
    struct Api;
    std::string nextClientName(const char* kind);
    std::vector<RtMidi*> listers(bool outputs) const;
    const Api* locate(int& index, bool outputs) const;
    std::string clientName_;
    int clients_ = 0;
    std::vector<std::string> notices_;
    std::vector<std::unique_ptr<Api>> apis_;
};

}  // namespace platform_midi
