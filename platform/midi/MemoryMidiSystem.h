#pragma once
// An in-process MIDI back end for tests: named ports made by the test, inputs fed with
// recorded messages, outputs that record what was sent (with the time), and a hold on
// an output that keeps its sender waiting inside send until released.
//
// Any thread. Delivering to an input calls its callback on the delivering thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/midi/MidiSystem.h"

namespace platform_midi {

struct SentMessage {
    std::vector<uint8_t> bytes;
    double timeMs = 0;  // steadyMs() when it was sent
};

class MemoryMidiSystem : public MidiSystem {
public:
    MemoryMidiSystem() = default;
    ~MemoryMidiSystem() override = default;

    int addInput(const std::string& name);   // its index
    int addOutput(const std::string& name);

    std::vector<std::string> inputNames() override;
    std::vector<std::string> outputNames() override;
    std::unique_ptr<MidiInputPort> openInput(int index, InputCallback callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(int index) override;

    // Hands one message to every open input of the index; false when none is open.
    bool deliver(int inputIndex, const std::vector<uint8_t>& bytes, double timeMs);
    // A recorded byte stream split into messages (status bytes start them, running
    // status repeats the last one, system exclusive runs to F7) and delivered in
    // order, the n-th message stamped with times[n] (or n when times is short).
    int replay(int inputIndex, const std::vector<uint8_t>& stream,
               const std::vector<double>& times = {});

    std::vector<SentMessage> sent(int outputIndex);
    // Waits until the output has recorded at least count messages; false on timeout.
    bool waitSent(int outputIndex, size_t count, double timeoutMs);
    int openOutputCount(int outputIndex);
    int openInputCount(int inputIndex);

    // While held, send on that output waits inside the call (after noting that it is
    // waiting) until released.
    void holdOutput(int outputIndex, bool hold);
    // Waits until a sender waits on the held output; false on timeout.
    bool waitHeldSender(int outputIndex, double timeoutMs);

    // For the ports' own use.
    struct Port;
    bool sendFrom(int outputIndex, const uint8_t* bytes, size_t size);
    void closeInput(Port* port);
    void closeOutput(int outputIndex);

private:
    struct Endpoint {
        std::string name;
        std::vector<Port*> open;      // inputs
        int openCount = 0;            // outputs
        std::vector<SentMessage> sent;
        bool held = false;
        int waitingSenders = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Endpoint> inputs_, outputs_;
    // Delivery runs outside mutex_ so a callback may queue output; an input closes
    // only once no delivery uses it.
    std::mutex deliverMutex_;
};

// Splits a raw MIDI byte stream into messages (see replay).
std::vector<std::vector<uint8_t>> splitMidiStream(const std::vector<uint8_t>& stream);

}  // namespace platform_midi
