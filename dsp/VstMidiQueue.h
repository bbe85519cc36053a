#pragma once
// MIDI events on their way to a plug-in: any thread (UI, MIDI, controller) pushes, the audio
// thread that processes the plug-in pops them just before its processing call, so the plug-in
// never sees its event call while it is processing. A bounded multi-producer queue over a
// fixed ring of sequence-numbered cells: no allocation, no lock; a push to a full queue is
// dropped (it reports false) rather than waiting.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class VstMidiQueue {
public:
    static constexpr size_t kCapacity = 256;  // a power of two, far above a block's worth

    struct Event {
        uint8_t status = 0, data1 = 0, data2 = 0;
    };

    VstMidiQueue();
    // Any thread.
    bool push(Event e);
    // The consuming (audio) thread only.
    bool pop(Event& e);
    // The consuming side, when nothing pushes: forgets what is queued.
    void clear();

private:
    struct Cell {
        std::atomic<size_t> sequence;
        Event event;
    };
    std::array<Cell, kCapacity> cells;
    alignas(64) std::atomic<size_t> enqueuePos{0};
    alignas(64) std::atomic<size_t> dequeuePos{0};
};
