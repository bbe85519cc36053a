#pragma once
// The process-wide MIDI port layer of the controllers: ten port slots, opening the
// input and output of a device name, delivering incoming short messages to the owning
// device, and a queue of outgoing messages drained by the thread "Midi_Out", which
// pauses after each message for its port's delay (controllers drop messages that come
// too fast; the queue keeps the UI thread from waiting on that pause).
//
// Incoming messages cross from the back end's thread (JACK's real-time process thread
// for JACK MIDI) through a lock-free ring per input, made when the input opens, to the
// thread "Midi_In", which calls the input handler in arrival order. The back end's
// thread takes no lock and allocates nothing; a ring that fills loses the newest
// messages, and the relay logs how many.
//
// Threads: open and close on the UI thread; queueing from any thread (the UI thread,
// the MIDI clock thread, device connect patterns); the input handler runs on
// "Midi_In".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform_midi {
class MidiSystem;
}

namespace corvane {

using MidiHandle = int;  // 0: none

constexpr int kMidiPortSlots = 10;
constexpr int kMidiQueueEntries = 1000;
// Messages an input holds before the relay takes them (a power of two).
constexpr int kMidiInputQueueEntries = 4096;
constexpr int kDefaultMidiOutDelayMs = 7;

// Called for each incoming short message: the handler data given at opening, the
// message packed as status | data1 << 8 | data2 << 16, and the input's time stamp in
// ms. Devices register theirs before opening inputs.
using MidiInputHandler = void (*)(void* handlerData, uint32_t message, double timeMs);
void setMidiInputHandler(MidiInputHandler handler);

// The back end the layer opens ports on. Set before the first port opens (tests put
// an in-process one in); unset, the first use makes the RtMidi one.
void setMidiSystem(std::unique_ptr<platform_midi::MidiSystem> system);
platform_midi::MidiSystem* midiSystem();

// Opens the input and output ports of a name. count <= -10 picks the (-count - 10)-th
// of the equal-named inputs (0 the first; the first when there are fewer); a count of
// -9 or above is a device number. The output is the equal-named output at the same
// position, else the last equal-named one; when no output has the name, the outputs of
// the same device by platform_midi::sameMidiDevice (JACK names the two directions
// apart) the same way. Returns 0 both opened, 1 input only (the device has no output or
// it failed), -1 no input of that name, -2 the input failed.
int openMidiPorts(MidiHandle* outputHandle, void* handlerData, const std::string& portName,
                  int delayMs, MidiHandle* inputHandle, int count);
// 0 when opened, else 1 (no such port, the back end refused, or no free slot).
int openMidiIn(MidiHandle* handle, int deviceNumber, void* handlerData);
int openMidiOut(int delayMs, MidiHandle* handle, int deviceNumber);
// Returns once no handler call for the input runs; messages still queued for it are
// dropped.
void closeMidiIn(MidiHandle handle);
// Stops and joins the drainer before the port closes; messages still queued for this
// port are dropped, those of other ports stay queued.
void closeMidiOut(MidiHandle handle);

// 0 when queued, -1 when the queue is full or the handle is not an open output.
int queueMidiShortMessage(MidiHandle handle, uint32_t message);
int queueMidiSysex(MidiHandle handle, const std::vector<uint8_t>& bytes);

// Waits until every message that reached an input has been handed to the handler (or
// the input closed); false on timeout. For tests and orderly shutdown.
bool waitMidiInputDelivered(double timeoutMs);
// Messages the open inputs lost because their queue was full.
uint32_t midiInputLostCount();

// The numbers of open inputs and outputs.
int openMidiInputCount();
int openMidiOutputCount();

}  // namespace corvane
