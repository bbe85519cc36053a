#pragma once
// A device without hardware that a test (or a benchmark) pumps block by block on a
// thread of its choice, with the clock the device is given. Its "hardware buffer" is
// kept for inspection. Settings name prefix "Virtual - ".
#include <cstdint>
#include <string>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"

struct VirtualDeviceConfig {
    double rate = 48000;
    int outputChannels = 2;  // 0: capture only
    int inputChannels = 0;   // 0: output only
    int bits = 16;
    bool isFloat = false;
    int blockSize = 256;  // used when no buffer size is requested
    double driftIntervalMs = 700;
    bool glitchRule = false;             // counts capture discontinuities (as WASAPI does)
    bool zeroBeforeMix = false;          // as WASAPI's render block
    bool skipCueOnMasterLeft = false;    // as WASAPI's render block
    bool startCheckClockAtOpen = false;  // as WASAPI's thread start
};

class VirtualDevice : public CorvaneAudioDevice {
public:
    VirtualDevice(const std::string& settingsName, DeviceHost* owner,
                  const VirtualDeviceConfig& config = {});
    ~VirtualDevice() override;

    void open() override;
    void close() override;
    bool matchesName(const std::string& settingsName) const override;

    // The calling thread acts as the device's audio thread for one block.
    // pumpOutput renders `frames` (at most the block size) into the hardware buffer;
    // false when the device is closed or its lock was busy (silence).
    bool pumpOutput(int frames);
    // One captured packet in the capture format (interleaved, inputChannels wide).
    bool pumpCapture(const void* data, int frames, uint32_t flags = 0);

    const std::vector<uint8_t>& hardwareBuffer() const { return hardware_; }

    VirtualDeviceConfig config;
    int openCount = 0;
    int closeCount = 0;
    bool failOpen = false;

private:
    std::vector<uint8_t> hardware_;
};
