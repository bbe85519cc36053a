#include "dsp/VstMidiQueue.h"

// Each cell's sequence says whose turn it is: equal to the position for a producer, position
// + 1 for the consumer. A producer claims a position by compare-and-swap, writes the event and
// publishes it by the sequence store; the consumer reads it and hands the cell back one lap on.
VstMidiQueue::VstMidiQueue() {
    for (size_t i = 0; i < kCapacity; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
}

bool VstMidiQueue::push(Event e) {
    size_t pos = enqueuePos.load(std::memory_order_relaxed);
    for (;;) {
        Cell& cell = cells[pos & (kCapacity - 1)];
        const size_t seq = cell.sequence.load(std::memory_order_acquire);
        const intptr_t diff = intptr_t(seq) - intptr_t(pos);
        if (diff == 0) {
            if (enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.event = e;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;  // full
        } else {
            pos = enqueuePos.load(std::memory_order_relaxed);
        }
    }
}

bool VstMidiQueue::pop(Event& e) {
    const size_t pos = dequeuePos.load(std::memory_order_relaxed);
    Cell& cell = cells[pos & (kCapacity - 1)];
    const size_t seq = cell.sequence.load(std::memory_order_acquire);
    if (intptr_t(seq) - intptr_t(pos + 1) < 0) return false;  // empty, or a push not finished
    e = cell.event;
    dequeuePos.store(pos + 1, std::memory_order_relaxed);
    cell.sequence.store(pos + kCapacity, std::memory_order_release);
    return true;
}

void VstMidiQueue::clear() {
    Event e;
    while (pop(e)) {
    }
}
