#pragma once
// Shared by the mixer-step tests and the benchmark: a core with four decks whose engines
// play synthetic PCM, a device record to mix into, and a thread that acts as the device's
// audio thread (marked, so a blocking lock on the mixer path aborts the test).
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/mixer/DeviceMixer.h"
#include "common/Lock.h"
#include "dsp/EffectGroup.h"
#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "tests/engine/SyntheticTrack.h"

namespace mixtest {

class MixHost : public DeviceHost {
public:
    double getOutputRate() const override { return 44100; }
    void setSampleRate(CorvaneAudioDevice*, double) override {}
};

class MixCore : public CorvaneCore {
public:
    void log(const std::string&) override {}
    Player* createEngine(int kind) override {
        if (nextSource && makeEngine) return makeEngine(std::move(nextSource));
        if (nextSource && kind == kEngineStreaming) return new FModPlayer(std::move(nextSource));
        if (nextSource) return new Player(std::move(nextSource));
        return CorvaneCore::createEngine(kind);
    }
    std::unique_ptr<PcmSource> nextSource;
    // Makes the engine of the next load in place of the plain one, when set.
    Player* (*makeEngine)(std::unique_ptr<PcmSource> source) = nullptr;
};

// Frame counts are kept below the engine's internal limits; every deck plays through a
// whole-track engine whose buffer the rig owns.
struct MixRig {
    // Declared first so the buffers outlive the decks' engines.
    std::vector<std::unique_ptr<std::vector<int16_t>>> buffers;
    std::vector<std::vector<int16_t>> pcm{4};
    MixCore core;
    MixHost host;
    std::array<std::unique_ptr<CorvanePlayer>, 4> decks;

    explicit MixRig(double rate = 44100) {
        core.masterSampleRate = rate;
        for (int d = 0; d < 4; ++d) {
            decks[d] = std::make_unique<CorvanePlayer>(&core, d);
            core.players[d] = decks[d].get();
        }
        installDeviceMixer(&core);
    }
    // The master chain as a plain sum (limiter and clamp off, so the DC blocker idles too),
    // for tests of the mixer's own arithmetic.
    void plainMaster() {
        core.masterEffects->setEnabled(EffectGroup::kLimiter, 0);
        core.masterEffects->setEnabled(EffectGroup::kClamp, 0);
    }
    ~MixRig() {
        installDeviceMixer(nullptr);
        for (auto*& p : core.players) p = nullptr;
        for (auto& d : decks) d.reset();
    }

    // Loads stereo PCM into deck d's whole-track engine, fully decoded, and marks it loaded.
    Player* load(int d, std::vector<int16_t> samples, double rate = 44100) {
        const uint32_t frames = uint32_t(samples.size() / 2);
        enginetest::TrackFormat format;
        format.frames = frames;
        format.rate = float(rate);
        pcm[d] = samples;
        core.nextSource = std::make_unique<enginetest::SyntheticSource>(format, samples);
        Player* p = decks[d]->useEngine(kEngineWholeTrack);
        const int bytes = p->open("synthetic.wav", 13, 0, 0);
        buffers.push_back(std::make_unique<std::vector<int16_t>>(size_t(bytes) / 2));
        {
            ScopedLock render(p->getRenderLock());
            ScopedLock decoding(p->getDecoderLock());
            p->setBuffer(buffers.back()->data(), uint32_t(bytes));
            p->appendPcm(samples.data(), frames);
        }
        p->setProperty(kPropOutputRate, core.masterSampleRate, 0);
        decks[d]->trackLoaded = true;
        return p;
    }
    // Deck d streams the PCM through a ring the rig owns; the loading thread fills it.
    Player* loadStreaming(int d, std::vector<int16_t> samples, double rate = 44100) {
        enginetest::TrackFormat format;
        format.frames = uint32_t(samples.size() / 2);
        format.rate = float(rate);
        pcm[d] = samples;
        core.nextSource = std::make_unique<enginetest::SyntheticSource>(format, std::move(samples));
        auto* p = static_cast<FModPlayer*>(decks[d]->useEngine(kEngineStreaming));
        constexpr uint32_t kRingFrames = 1 << 20;
        buffers.push_back(std::make_unique<std::vector<int16_t>>(2 * kRingFrames));
        p->openStream(buffers.back()->data(), kRingFrames, 13, "synthetic.wav", 0, 0);
        p->setProperty(kPropOutputRate, core.masterSampleRate, 0);
        decks[d]->trackLoaded = true;
        return p;
    }
    void play(int d) { decks[d]->setEngineValue(kPropPlaying, 1, 0); }
};

// A device record as the back ends set it up: the master on channels 0/1, the cue on 2/3.
inline void setUpMainDevice(CorvaneAudioDevice& dev, int blockFrames, double rate) {
    dev.sampleRate = rate;
    dev.allocateBuffers(blockFrames);
    dev.isMainDevice = true;
    dev.busChannels[0] = {0, 1};
    dev.cueChannels = {2, 3};
    for (bool& r : dev.deckRouted) r = true;
}

// Runs fn on a fresh thread marked as an audio thread.
template <typename F>
void onAudioThread(F fn) {
    std::thread t([&] {
        markAudioThread();
        fn();
        markAudioThread(false);
    });
    t.join();
}

inline std::vector<int16_t> stereoSine(uint32_t frames, double hz, double amplitude,
                                       double rate = 44100) {
    return enginetest::sinePcm(frames, 2, hz, rate, amplitude);
}

}  // namespace mixtest
