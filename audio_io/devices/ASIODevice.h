#pragma once
// The low-latency driver device: one loaded driver, one double buffer for all of its
// input and output channels (at most 32 of each), and the work done in the driver's
// buffer switch: routed inputs into the input rings, the mixer step, buses, cue and
// decks into the half the driver asked for. On Linux the drivers are JACK servers;
// settings names "JACK - <server>" and imported "ASIO - <name>" both reach it.
//
// The driver's callbacks carry no context, so three fixed callback sets serve at most
// three devices at once, each set bound to one process-wide slot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "platform/audio/AsioDriver.h"

class ASIODevice : public CorvaneAudioDevice {
public:
    static constexpr int kMaxChannels = 32;
    static constexpr int kSlots = 3;

    // input: the device is opened for capture (acceptsInput) rather than output.
    // drivers null: the JACK servers.
    ASIODevice(const std::string& settingsName, DeviceHost* owner, bool input,
               std::unique_ptr<platform_audio::AsioDriverList> drivers = nullptr);
    ~ASIODevice() override;

    void writeStereoToBuffer(void* buffer, int frames, const StereoBlock& source, int leftChannel,
                             int rightChannel) override;
    void addStereoToBuffer(void* buffer, int frames, const StereoBlock& source, int leftChannel,
                           int rightChannel) override;
    void open() override;
    void close() override;
    bool matchesName(const std::string& settingsName) const override;
    std::string getDriverKind() const override { return "ASIO"; }
    // Input channels left and right of the current half into dest from index 0.
    virtual void readInputChannels(void* buffer, int frames, const StereoBlock& dest,
                                   int leftChannel, int rightChannel);

    // The registered name of the index-th installed driver; empty past the end.
    static std::string getDriverName(int index);
    // Main thread. A driver with a settings dialog is stopped and shows it (the
    // watchdog restarts the device); one without is left running and the call logged.
    void openControlPanel();

    // The device in slot k (0..2), or null: what callback set k serves.
    static ASIODevice* slotDevice(int k);

    // ---- fields ----
    std::unique_ptr<platform_audio::AsioDriverList> driverList;
    char driverName[32] = "No ASIO Driver";
    int32_t driverVersion = 0;
    char driverErrorText[124] = "No ASIO Driver Error";
    void* systemHandle = nullptr;
    int32_t inputCount = 0, outputCount = 0;
    int32_t minBufferSize = 0, maxBufferSize = 0, preferredBufferSize = 0, bufferGranularity = 0;
    double driverSampleRate = 0;
    bool supportsOutputReady = false;
    int32_t inputLatency = 0, outputLatency = 0;
    int32_t usedInputs = 0, usedOutputs = 0;
    platform_audio::AsioBufferInfo bufferInfos[2 * kMaxChannels];
    platform_audio::AsioChannelInfo channelInfos[2 * kMaxChannels];
    platform_audio::AsioTimeInfo timeInfo;
    std::unique_ptr<platform_audio::AsioDriver> driver;
    int32_t driverIndex = -1;
    const platform_audio::AsioCallbacks* callbacks = nullptr;
    std::atomic<int32_t> currentHalf{0};

    // Driver thread: the callbacks' shared parts.
    static int32_t onMessage(int32_t selector, int32_t value, void* message, double* opt);
    void onBufferSwitch(int32_t half);
    void onBufferSwitchTimeInfo(const platform_audio::AsioTimeInfo* time, int32_t half);

protected:
    // Zeros the current half of every output channel.
    void silenceOutput(void* buffer, int frames) override;
    // Reads the routed capture channels of the current half into the input rings.
    void beforeMix(int frames) override;

private:
    void handleBlock(int frames);
    void unloadDriver(bool disposeBuffers);
    void freeSlot();
    // The sample type that decides the conversion: the first output channel's, or for
    // a device without outputs the first input channel's.
    int32_t blockSampleType() const;
    template <bool Add>
    void writeChannels(const StereoBlock& source, int frames, int leftChannel, int rightChannel);

    int slot_ = -1;
};
