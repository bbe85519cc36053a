/*
 * Holds one function pointer and calls it for each device block. While the pointer is null,
 * mixDeviceBuffer clears the bus, deck and cue buffers instead, and setting null again brings that
 * silence back.
 */
#include "audio_io/devices/MixStep.h"

#include <atomic>
#include <cstring>

#include "audio_io/devices/CorvaneAudioDevice.h"

namespace {

void silentStep(CorvaneAudioDevice* d) {
    const size_t bytes = static_cast<size_t>(d->blockSize) * sizeof(float);
    for (auto& b : d->busBuffers) {
        std::memset(b.left, 0, bytes);
        std::memset(b.right, 0, bytes);
    }
    for (auto& b : d->deckBuffers) {
        std::memset(b.left, 0, bytes);
        std::memset(b.right, 0, bytes);
    }
    std::memset(d->cueBuffer.left, 0, bytes);
    std::memset(d->cueBuffer.right, 0, bytes);
}

std::atomic<MixDeviceBufferFn> gStep{nullptr};

}  // namespace

void setMixDeviceBuffer(MixDeviceBufferFn step) {
    gStep.store(step, std::memory_order_release);
}

void mixDeviceBuffer(CorvaneAudioDevice* device) {
    MixDeviceBufferFn step = gStep.load(std::memory_order_acquire);
    // Without allocated buffers there is nothing for a step to write to.
    if (!device || device->allocatedBlockSize <= 0) return;
    (step ? step : silentStep)(device);
}
