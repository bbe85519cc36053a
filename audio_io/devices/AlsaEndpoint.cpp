/*
 * Presents ALSA PCMs to the engine as endpoint clients. The provider turns an index into a PCM
 * name and makes a client; the stream is opened in initialize(), which translates the format and
 * duration and sizes one staging buffer. After start(), playback waits, asks for the padding,
 * fills the staging buffer and releases it to the PCM, while capture pulls up to a period at a
 * time through the same buffer with getNextPacket(). reactivate() closes the PCM so that
 * initialize() can run again.
 */
#include "audio_io/devices/AlsaEndpoint.h"

#include <algorithm>
#include <cmath>

using platform_audio::AlsaPcm;
using platform_audio::PcmError;
using platform_audio::PcmParams;
using platform_audio::SampleFormat;

namespace {

// A shared stream is served every 10 ms, as a desktop sound server does.
constexpr int64_t kSharedPeriod = 100000;
// When the PCM does not say, 3 ms: what a sound card's smallest period usually is.
constexpr int64_t kFallbackMinPeriod = 30000;
// Durations are counted in 100 ns units, so 10000 is one millisecond.
constexpr int64_t kUnitsPerSecond = 10000000;

bool sampleFormatOf(const WaveFormat& f, SampleFormat& out) {
    if (f.isFloat && f.extensible) {
        if (f.bits != 32) return false;
        out = SampleFormat::Float32;
        return true;
    }
    if (f.isFloat && !f.extensible && f.bits == 32) {
        // The plain tag cannot say float: the plain retry of a float format is refused.
        return false;
    }
    switch (f.bits) {
        case 16:
            out = SampleFormat::S16;
            return true;
        case 24:
            out = SampleFormat::S24_3;
            return true;
        case 32:
            out = SampleFormat::S32;
            return true;
        default:
            return false;
    }
}

ClientCode codeOf(PcmError e) {
    switch (e) {
        case PcmError::None:
            return ClientCode::Ok;
        case PcmError::NotFound:
            return ClientCode::DeviceInvalidated;
        case PcmError::Busy:
            return ClientCode::DeviceInUse;
        case PcmError::FormatRejected:
            return ClientCode::UnsupportedFormat;
        case PcmError::PeriodNotAligned:
            return ClientCode::BufferSizeNotAligned;
        case PcmError::Failed:
            return ClientCode::Failed;
    }
    return ClientCode::Failed;
}

}  // namespace

AlsaEndpointClient::AlsaEndpointClient(std::string pcmName, bool capture, int preferredRate)
    : name_(std::move(pcmName)), capture_(capture), preferredRate_(preferredRate) {}

bool AlsaEndpointClient::getMixFormat(WaveFormat& format) {
    format = WaveFormat{};
    format.extensible = true;
    format.channels = 2;
    format.rate = preferredRate_ > 0 ? preferredRate_ : 48000;
    format.bits = 32;
    format.validBits = 32;
    format.isFloat = true;
    format.channelMask = 3;
    return true;
}

bool AlsaEndpointClient::getDevicePeriod(int64_t& period) {
    const unsigned us = AlsaPcm::minPeriodMicros(name_, capture_);
    // Microseconds times 10, but at least 1 ms: 2667 gives 26670, and 500 gives 5000, raised to
    // 10000. Zero means the PCM did not say.
    period = us > 0 ? std::max<int64_t>(static_cast<int64_t>(us) * 10, 10000) : kFallbackMinPeriod;
    return true;
}

ClientCode AlsaEndpointClient::initialize(bool exclusive, const WaveFormat& format,
                                          int64_t bufferDuration, int64_t) {
    if (initialized_) return ClientCode::AlreadyInitialized;
    PcmParams p;
    if (!sampleFormatOf(format, p.format)) return ClientCode::UnsupportedFormat;
    p.channels = format.channels;
    p.rate = static_cast<unsigned>(format.rate);
    p.allowConversion = !exclusive;
    const int64_t duration = exclusive ? bufferDuration : kSharedPeriod;
    // At 48000 Hz the shared 10 ms make 480 frames; an exclusive duration of 30000 at 44100 Hz is
    // 132.3, rounded to 132. Very short durations are held at 16 frames.
    p.periodFrames = static_cast<unsigned>(std::max<int64_t>(
        16, std::llround(static_cast<double>(duration) * format.rate / kUnitsPerSecond)));
    // Exclusive: the engine's buffer is one period, double-buffered in the card.
    // Shared: four periods queued, rendered as room appears.
    p.periods = exclusive ? 2 : 4;
    // A card's own PCM converts nothing: shared mode reaches it through its plug twin.
    const std::string pcmName =
        !exclusive && name_.compare(0, 3, "hw:") == 0 ? "plug" + name_ : name_;
    const PcmError e = pcm_.open(pcmName, capture_, p, exclusive);
    // The period the PCM reports is kept for another attempt; initialized_ stays false, so that
    // attempt is not refused as a repeat.
    if (e == PcmError::PeriodNotAligned) aligned_ = pcm_.periodFrames();
    if (e != PcmError::None) return codeOf(e);
    initialized_ = true;
    exclusive_ = exclusive;
    bufferFrames_ = exclusive ? pcm_.periodFrames() : pcm_.bufferFrames();
    // Room for at least one period, since getNextPacket() reads that much at once.
    buffer_.assign(
        static_cast<size_t>(std::max(bufferFrames_, pcm_.periodFrames())) * pcm_.bytesPerFrame(),
        0);
    seenXruns_ = 0;
    return ClientCode::Ok;
}

bool AlsaEndpointClient::reactivate() {
    pcm_.close();
    initialized_ = false;
    return true;
}

bool AlsaEndpointClient::getBufferSize(uint32_t& frames) {
    if (!initialized_) return false;
    frames = bufferFrames_;
    return true;
}

bool AlsaEndpointClient::start() {
    return pcm_.start();
}

void AlsaEndpointClient::stop() {
    pcm_.stop();
}

bool AlsaEndpointClient::waitForBuffer(int timeoutMs) {
    return pcm_.wait(timeoutMs);
}

// For playback, padding is what the free count leaves queued: with a 1920-frame buffer and 480
// free it is 1440. On an error playback reports a full buffer and capture an empty one, so the
// caller sees nothing to move.
uint32_t AlsaEndpointClient::getPadding() {
    const long avail = pcm_.available();
    if (avail < 0) return capture_ ? 0 : bufferFrames_;
    if (capture_) return static_cast<uint32_t>(avail);
    // Answering 0 when the whole buffer or more is free keeps the unsigned subtraction from
    // wrapping. In exclusive mode the result is capped at bufferFrames_, a single period.
    return avail >= static_cast<long>(pcm_.bufferFrames())
               ? 0
               : std::min<uint32_t>(bufferFrames_,
                                    pcm_.bufferFrames() - static_cast<uint32_t>(avail));
}

uint8_t* AlsaEndpointClient::getRenderBuffer(uint32_t frames) {
    if (capture_ || !initialized_ || frames == 0 ||
        static_cast<size_t>(frames) * pcm_.bytesPerFrame() > buffer_.size())
        return nullptr;
    // Each call hands out the same memory, so a filled block must be released before the next is
    // filled.
    return buffer_.data();
}

bool AlsaEndpointClient::releaseRenderBuffer(uint32_t frames) {
    return pcm_.write(buffer_.data(), frames);
}

ClientCode AlsaEndpointClient::getNextPacket(const uint8_t*& data, uint32_t& frames,
                                             uint32_t& flags) {
    data = nullptr;
    frames = 0;
    flags = 0;
    if (!capture_ || !initialized_) return ClientCode::Failed;
    const long avail = pcm_.available();
    if (avail < 0) return ClientCode::DeviceInvalidated;
    const unsigned period = pcm_.periodFrames();
    // Less than a period is no error: Ok with zero frames means there is no packet yet. The cast
    // relies on the negative check above.
    if (static_cast<unsigned long>(avail) < period) return ClientCode::Ok;
    const long got = pcm_.read(buffer_.data(), period);
    if (got < 0) return ClientCode::DeviceInvalidated;
    if (pcm_.overruns() != seenXruns_) {
        seenXruns_ = pcm_.overruns();
        flags |= 1;  // frames were lost before this packet
    }
    // Points into the staging buffer, so the packet lasts only until the next call reads over it.
    data = buffer_.data();
    frames = static_cast<uint32_t>(got);
    return ClientCode::Ok;
}

std::vector<std::string> AlsaEndpointProvider::listEndpoints(bool capture) {
    std::vector<std::string> names;
    for (const auto& h : AlsaPcm::listPcms(capture)) names.push_back(h.name);
    return names;
}

std::unique_ptr<AudioEndpointClient> AlsaEndpointProvider::activate(int index, bool capture) {
    std::string name = "default";
    // A negative index keeps the default PCM. Others count into a list read afresh, so an index
    // past its end gives null.
    if (index >= 0) {
        const std::vector<std::string> names = listEndpoints(capture);
        if (index >= static_cast<int>(names.size())) return nullptr;
        name = names[static_cast<size_t>(index)];
    }
    return std::make_unique<AlsaEndpointClient>(name, capture, preferredRate_);
}
