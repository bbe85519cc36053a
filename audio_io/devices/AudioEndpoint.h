#pragma once
// The endpoint surface the WASAPI device negotiates with: an audio client that takes
// or refuses a format in shared or exclusive mode, and hands out render buffers or
// capture packets. The ALSA endpoint implements it on Linux; tests script it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Results of initialising a client, named after the codes the settings texts show.
enum class ClientCode {
    Ok,
    AlreadyInitialized,
    WrongEndpointType,
    BufferSizeNotAligned,
    BufferSizeError,
    InvalidDevicePeriod,
    DeviceInvalidated,
    DeviceInUse,
    EndpointCreateFailed,
    ExclusiveModeNotAllowed,
    BufDurationPeriodNotEqual,
    ServiceNotRunning,
    OutOfMemory,
    InvalidArg,
    UnsupportedFormat,
    BufferOperationPending,
    Failed,
};

// The text the settings page shows for a code; empty for codes without one.
const char* clientCodeText(ClientCode code);

struct WaveFormat {
    bool extensible = true;  // false: the plain PCM tag
    int channels = 2;
    int rate = 48000;
    int bits = 16;
    int validBits = 16;
    bool isFloat = false;
    uint32_t channelMask = 3;
    int blockAlign() const { return channels * bits / 8; }
};

// The speaker mask for a channel count: 3 for stereo, 15 for 4, 0x60F for 6, 255 for 8.
uint32_t channelMaskFor(int channels);

class AudioEndpointClient {
public:
    virtual ~AudioEndpointClient() = default;
    virtual bool getMixFormat(WaveFormat& format) = 0;
    // The smallest device period in 100-ns units.
    virtual bool getDevicePeriod(int64_t& period) = 0;
    virtual ClientCode initialize(bool exclusive, const WaveFormat& format, int64_t bufferDuration,
                                  int64_t periodicity) = 0;
    // After BufferSizeNotAligned: the buffer size in frames the endpoint would take.
    virtual uint32_t getAlignedBufferSize() = 0;
    // Release the client and activate a fresh one on the same endpoint.
    virtual bool reactivate() = 0;
    virtual bool getBufferSize(uint32_t& frames) = 0;
    virtual void setDisplayName(const std::string& name) = 0;

    virtual bool start() = 0;
    virtual void stop() = 0;
    // Waits until the engine wants (render) or holds (capture) frames; false on time-out.
    virtual bool waitForBuffer(int timeoutMs) = 0;
    // Render: frames queued and not yet played. Capture: frames waiting.
    virtual uint32_t getPadding() = 0;
    // Render: room for `frames`, written by releaseRenderBuffer; null when refused.
    virtual uint8_t* getRenderBuffer(uint32_t frames) = 0;
    virtual bool releaseRenderBuffer(uint32_t frames) = 0;
    // Capture: the next packet (frames 0: none waiting); flags are the capture bits.
    virtual ClientCode getNextPacket(const uint8_t*& data, uint32_t& frames, uint32_t& flags) = 0;
    virtual void releasePacket(uint32_t frames) = 0;
};

class AudioEndpointProvider {
public:
    virtual ~AudioEndpointProvider() = default;
    // Endpoint names of the direction in the system's order (duplicates as they are).
    virtual std::vector<std::string> listEndpoints(bool capture) = 0;
    // index -1: the default endpoint of the direction. Null when it cannot be had.
    virtual std::unique_ptr<AudioEndpointClient> activate(int index, bool capture) = 0;
};

// The display name of the index-th endpoint: the second of two equal names gets " #1",
// the third " #2"; empty past the end.
std::string endpointDisplayName(const std::vector<std::string>& names, int index);
