#pragma once
// The main object's sound devices: the audio settings turned into devices and routing.
// Which back end serves a settings name, which decks and buses play on which device and
// channels, which device plays the cue (a device of its own becomes the main device's
// linked headphone device), which devices capture the inputs that feed timecode, live
// and recording decks and the recorder (forwarded to the device that plays the deck),
// and where a rate change goes. Also the devices' summed load and locking them all.
//
// Threads: every operation runs on the main thread. Routing of a running device changes
// under that device's lock; locks are always taken in list order.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"

class CorvaneCore;
class Recorder;
class RecordControl;

// Which back end a settings name asks for.
enum class DeviceBackEnd { Wasapi, DirectSound, Asio, WaveIn };

// Makes the device objects; tests give virtual devices.
class SoundDeviceFactory {
public:
    virtual ~SoundDeviceFactory() = default;
    // input: a capture device. The name is the settings name with its prefix.
    virtual CorvaneAudioDevice* create(DeviceBackEnd backEnd, const std::string& name, bool input,
                                       DeviceHost* host);
};

// The back end of an output name ("WASAPI"/"ALSA" or empty, "DirectSound"/"PulseAudio",
// "ASIO"/"JACK"; prefixes compare case-sensitively); false for any other name.
bool outputBackEndFor(const std::string& name, DeviceBackEnd* backEnd);
// The same for an input name, where "WaveIn" gives the wave-in device.
bool inputBackEndFor(const std::string& name, DeviceBackEnd* backEnd);

class SoundDevices : public DeviceHost {
public:
    // factory null: the real back ends.
    explicit SoundDevices(CorvaneCore& core, SoundDeviceFactory* factory = nullptr);
    ~SoundDevices() override;
    SoundDevices(const SoundDevices&) = delete;
    SoundDevices& operator=(const SoundDevices&) = delete;

    // (Re)builds and opens every output device from the settings, then the inputs.
    void openAudioDevices();
    // Stops the recording unless told to keep it, then closes and deletes every device.
    void closeAudioDevices(bool keepRecording);
    // (Re)assigns the four inputs to capture devices from what the decks need.
    void openRecordInput();
    double getAudioLoad() const;
    void lockAudioDevices();
    void unlockAudioDevices();

    // DeviceHost: an output back end reports the rate its stream runs at.
    double getOutputRate() const override { return outputRate; }
    void setSampleRate(CorvaneAudioDevice* device, double rate) override;
    std::string getApplicationName() const override { return applicationName; }

    // The first device marked main, or null.
    CorvaneAudioDevice* mainDevice() const;
    // Main thread: takes up the watchdog restarts that have opened their device again, so
    // that the rate read next is the one the devices run at. A restart's open reports its
    // rate to the restart, and the watchdog's next tick hands it on: a recording started
    // in between would take the rate from before for its whole length.
    void pickUpReopenedDevices();

    CorvaneCore& core;
    std::vector<CorvaneAudioDevice*> audioDevices;  // owned, in creation order
    // The recording or broadcast in progress (owned), kept by RecordControl.
    Recorder* recorder = nullptr;
    // The rate the recorder takes its frames at: what a re-opened device must still give.
    double recorderInputRate = 0;
    int recordInputIndex = -1;
    // The rate of the main output (of deck 0's device with an external mixer) and of
    // each deck, as the devices reported them; rateReported once one did.
    double outputRate = 44100;
    bool rateReported = false;
    double deckRates[4] = {44100, 44100, 44100, 44100};
    double lastDeviceOpenTime = 0;
    std::string applicationName = "Corvane";
    // Set by the recording control that stops and starts recordings.
    RecordControl* recording = nullptr;
    // A message for the user (text, caption); logged when not set.
    std::function<void(const std::string&, const std::string&)> showMessage;
    std::function<double()> clock;

private:
    // Opens a device; a failure leaves one log line with alsa-lib's reasons, if any.
    void openDevice(CorvaneAudioDevice* d);
    // After the outputs opened: sizes the sampler's blocks and chooses its render owner.
    void prepareSampler();
    CorvaneAudioDevice* createOutput(const std::string& name, bool* known);
    CorvaneAudioDevice* lastMatching(const std::string& name, bool needsInput,
                                     const CorvaneAudioDevice* except) const;

    SoundDeviceFactory* factory_;
    std::unique_ptr<SoundDeviceFactory> ownedFactory_;
};
