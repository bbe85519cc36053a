#pragma once
// The endpoint surface on ALSA. Exclusive mode opens the named PCM with no conversion
// (a hw: device takes the format exactly or refuses it); shared mode lets alsa-lib
// convert (default, plug and server PCMs) and uses a float stereo mix format.
// Capture hands out what is available in whole periods, each period a packet.
#include <memory>
#include <string>
#include <vector>

#include "audio_io/devices/AudioEndpoint.h"
#include "platform/audio/AlsaPcm.h"

class AlsaEndpointClient : public AudioEndpointClient {
public:
    AlsaEndpointClient(std::string pcmName, bool capture, int preferredRate);

    bool getMixFormat(WaveFormat& format) override;
    bool getDevicePeriod(int64_t& period) override;
    ClientCode initialize(bool exclusive, const WaveFormat& format, int64_t bufferDuration,
                          int64_t periodicity) override;
    uint32_t getAlignedBufferSize() override { return aligned_; }
    bool reactivate() override;
    bool getBufferSize(uint32_t& frames) override;
    void setDisplayName(const std::string&) override {}
    bool start() override;
    void stop() override;
    bool waitForBuffer(int timeoutMs) override;
    uint32_t getPadding() override;
    uint8_t* getRenderBuffer(uint32_t frames) override;
    bool releaseRenderBuffer(uint32_t frames) override;
    ClientCode getNextPacket(const uint8_t*& data, uint32_t& frames, uint32_t& flags) override;
    void releasePacket(uint32_t) override {}

    const std::string& pcmName() const { return name_; }
    const std::string& lastError() const { return pcm_.errorText(); }

private:
    std::string name_;
    bool capture_;
    int preferredRate_;
    platform_audio::AlsaPcm pcm_;
    bool initialized_ = false;
    bool exclusive_ = false;
    uint32_t aligned_ = 0;
    uint32_t bufferFrames_ = 0;
    unsigned seenXruns_ = 0;
    std::vector<uint8_t> buffer_;
};

class AlsaEndpointProvider : public AudioEndpointProvider {
public:
    // preferredRate: the shared mix format's rate (0: 48000).
    explicit AlsaEndpointProvider(int preferredRate = 0) : preferredRate_(preferredRate) {}
    std::vector<std::string> listEndpoints(bool capture) override;
    std::unique_ptr<AudioEndpointClient> activate(int index, bool capture) override;

private:
    int preferredRate_;
};
