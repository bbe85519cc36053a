#pragma once
// A MIDI back end as the controllers see it: the names of the input and output ports
// present now, an input that calls back with each short message and the milliseconds
// since it was opened, and an output that sends short and system-exclusive messages.
//
// Ports are addressed by their position in the current name list; a list read again
// after ports come or go may number them differently.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform_midi {

// On the back end's own thread. timeMs counts from the opening of the input.
using InputCallback = std::function<void(const uint8_t* bytes, size_t size, double timeMs)>;

class MidiInputPort {
public:
    virtual ~MidiInputPort() = default;
    // Destroying the port closes it; it returns only once no callback runs any more.
};

class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    // One message: up to three bytes of a short message, or a whole system-exclusive
    // message. False when the back end refused it.
    virtual bool send(const uint8_t* bytes, size_t size) = 0;
};

class MidiSystem {
public:
    virtual ~MidiSystem() = default;
    virtual std::vector<std::string> inputNames() = 0;
    virtual std::vector<std::string> outputNames() = 0;
    // Null when the port cannot be opened (gone, or refused by the back end).
    virtual std::unique_ptr<MidiInputPort> openInput(int index, InputCallback callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput(int index) = 0;
};

// Milliseconds on a steady clock, for input time stamps.
double steadyMs();

}  // namespace platform_midi
