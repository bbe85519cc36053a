#pragma once
// A decoder stand-in for engine tests: serves PCM generated in memory, so tests need no
// files, and loads it into a Player the way an owner does (open, setBuffer, append).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/player/PcmSource.h"
#include "engine/player/Player.h"

namespace enginetest {

struct TrackFormat {
    uint32_t frames = 44100;
    int channels = 2;
    float rate = 44100;
    // Opening this name fails with openResult.
    std::string missingName = "missing.wav";
    int openResult = -2;
    // The length the source announces at open; 0: `frames`. A larger value is a file
    // whose decoder ends early.
    uint32_t announced = 0;
};

class SyntheticSource : public PcmSource {
public:
    SyntheticSource(TrackFormat format, std::vector<int16_t> pcm)
        : format_(std::move(format)), pcm_(std::move(pcm)) {}

    int open(const std::string& path, bool) override {
        if (path == format_.missingName) return format_.openResult;
        open_ = true;
        next_ = 0;
        return 0;
    }
    void seek(uint32_t frame) override { next_ = std::min(frame, format_.frames); }
    int read(uint8_t* buffer, int n) override {
        if (!open_) return -1;
        const uint32_t frameBytes = 2 * format_.channels;
        uint32_t frames = std::min<uint32_t>(n / frameBytes, format_.frames - next_);
        frames = std::min<uint32_t>(frames, 1152);
        if (frames == 0) return -1;
        std::memcpy(buffer, pcm_.data() + size_t(next_) * format_.channels, frames * frameBytes);
        next_ += frames;
        return int(frames * frameBytes);
    }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return std::max(n, 4608); }
    void close() override { open_ = false; }
    float getSampleRate() const override { return format_.rate; }
    uint32_t getLength() const override {
        return format_.announced ? format_.announced : format_.frames;
    }
    int getChannels() const override { return format_.channels; }

private:
    TrackFormat format_;
    std::vector<int16_t> pcm_;
    bool open_ = false;
    uint32_t next_ = 0;
};

// Interleaved PCM from a function of (frame, channel).
template <typename F>
std::vector<int16_t> makePcm(uint32_t frames, int channels, F f) {
    std::vector<int16_t> v(size_t(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) v[size_t(i) * channels + c] = f(i, c);
    return v;
}

inline std::vector<int16_t> sinePcm(uint32_t frames, int channels, double hz, double rate,
                                    double amplitude = 16000) {
    return makePcm(frames, channels, [&](uint32_t i, int) {
        return int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    });
}

// An engine with a track opened through the synthetic source and fully decoded into a
// buffer the test owns.
// The buffer is declared before the engine so that it outlives it: the loading thread
// may read it until the engine is gone.
struct LoadedTrack {
    std::vector<int16_t> pcm;     // what the source serves
    std::vector<int16_t> buffer;  // the engine's buffer
    std::unique_ptr<Player> player;
    int openResult = 0;
};

// Engine is Player or a test's subclass of it (constructed from a PcmSource).
template <typename Engine = Player>
LoadedTrack loadTrack(const TrackFormat& format, std::vector<int16_t> pcm, int taps = 13,
                      bool forceMono = false) {
    LoadedTrack t;
    t.pcm = pcm;
    t.player = std::make_unique<Engine>(std::make_unique<SyntheticSource>(format, std::move(pcm)));
    if (forceMono) t.player->setProperty(kPropForceMono, 1, 0);
    t.openResult = t.player->open("synthetic.wav", taps, 0, 0);
    if (t.openResult <= 0) return t;
    t.buffer.assign(size_t(t.openResult) / 2, 0);
    // Both locks, in the engine's order, keep the loading thread from decoding into the
    // buffer between setBuffer and the append.
    ScopedLock render(t.player->getRenderLock());
    ScopedLock decoding(t.player->getDecoderLock());
    t.player->setBuffer(t.buffer.data(), uint32_t(t.openResult));
    const int ch = t.player->getChannels();
    if (ch == format.channels) {
        t.player->appendPcm(t.pcm.data(), format.frames);
    } else {  // a mono buffer of a stereo source keeps the left channel
        std::vector<int16_t> left(format.frames);
        for (uint32_t i = 0; i < format.frames; ++i) left[i] = t.pcm[size_t(i) * format.channels];
        t.player->appendPcm(left.data(), format.frames);
    }
    return t;
}

}  // namespace enginetest
