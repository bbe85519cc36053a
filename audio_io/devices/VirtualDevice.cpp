/*
 * Runs the base class's output and capture steps on whatever thread calls the pump methods, with
 * rate, format and timing rules taken from config. open sets up the buffers and raises the open
 * flag last; the pump methods return false before that and after close.
 */
#include "audio_io/devices/VirtualDevice.h"

#include <algorithm>

namespace {
constexpr const char* kPrefixes[] = {"Virtual - "};
}

VirtualDevice::VirtualDevice(const std::string& settingsName, DeviceHost* o,
                             const VirtualDeviceConfig& c)
    : CorvaneAudioDevice(cutPrefix(settingsName, kPrefixes, 1), o), config(c) {
    isOutput = c.outputChannels > 0;
    acceptsInput = c.inputChannels > 0;
}

VirtualDevice::~VirtualDevice() {
    close();
}

bool VirtualDevice::matchesName(const std::string& s) const {
    return matchesWithPrefixes(s, kPrefixes, 1);
}

void VirtualDevice::open() {
    if (isOpen()) close();
    ++openCount;
    openFailed = false;
    // A refused open leaves the device closed and reports no rate to the owner.
    if (failOpen) {
        openFailed = true;
        errorText = "Virtual device refused to open";
        return;
    }
    sampleRate = config.rate;
    outputChannelCount = config.outputChannels;
    inputChannelCount = config.inputChannels;
    bitsPerSample = config.bits;
    isFloat = config.isFloat;
    allocateBuffers(requestedBufferSize > 0 ? requestedBufferSize : config.blockSize);
    {
        ScopedLock l(deviceLock);  // a pumping thread reads it under the lock
        // Counts at least one byte per frame, so a capture-only device still gets a buffer.
        hardware_.assign(
            static_cast<size_t>(allocatedBlockSize) * std::max(bytesPerOutputFrame(), 1), 0);
    }
    prepareLinkedRings();
    if (config.startCheckClockAtOpen) {
        framesSinceCheck.store(0);
        lastCheckTime.store(now());
    }
    // Reported before the flag rises, so the host has the rate before any block can be pumped.
    if (isOutput && owner) owner->setSampleRate(this, sampleRate);
    openFlag.store(true, std::memory_order_release);
}

void VirtualDevice::close() {
    if (!isOpen()) return;
    // A pumping thread that is inside its cycle finishes it before the flag drops.
    lock();
    openFlag.store(false, std::memory_order_release);
    unlock();
    ++closeCount;
}

bool VirtualDevice::pumpOutput(int frames) {
    if (!tryLock()) return false;
    // Checked under the lock, which close also holds while it drops the flag, so the device cannot
    // close in the middle of a block.
    if (!isOpen() || outputChannelCount <= 0) {
        unlock();
        return false;
    }
    // hardware_ holds allocatedBlockSize frames: asking for 1024 with a block of 256 renders 256.
    frames = std::min(frames, allocatedBlockSize);
    double start = 0;
    const bool done = renderOutputBlock(hardware_.data(), frames, config.zeroBeforeMix,
                                        config.skipCueOnMasterLeft, &start);
    finishBlock(start, frames, config.driftIntervalMs, config.glitchRule);
    unlock();
    return done;
}

bool VirtualDevice::pumpCapture(const void* data, int frames, uint32_t flags) {
    if (!isOpen() || inputChannelCount <= 0) return false;
    const double start = now();
    runCaptureBlock(data, frames, flags, true);
    finishBlock(start, frames, config.driftIntervalMs, config.glitchRule);
    return true;
}
