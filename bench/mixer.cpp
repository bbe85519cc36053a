// The mixer step with four decks (two keylocked at pitch 1.06, one streaming, one reversed)
// and eight playing sampler slots, at 64 to 512-frame blocks and 44.1 and 48 kHz. Each run
// reports the 50th, 99th and 99.9th percentile of the block's thread CPU time as a share of
// the block's real-time period (1.0 = the whole period): CPU time, so that the tails are
// the mixer's and not the scheduler's preemptions of a shared machine. The peer is a plain
// sum of the same number of stereo blocks through fixed gains: the floor any mixer pays for
// moving the samples. Each side's output is checked: a run whose mix stays silent, or
// whose decks do not all sound in it, fails instead of reporting a figure.
// mixerStepFullChains runs the same with every effect of every deck's main chain on (the
// analyser with its beat detection) besides the master chain, each at a setting a listener
// hears, re-laying a deck's reverb now and then; its "worst" is the slowest block (a tempo
// evaluation, a reverb rebuild). Before it times anything it runs a chain with every effect
// beside one with all but one, for each effect in turn: an effect that leaves the sound as
// it was (or an analyser that makes no spectrum) fails the run instead of a figure.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "bench/Medians.h"
#include "dsp/EffectGroup.h"
#include "dsp/fft.h"
#include "tests/audio_io/test_mix_support.h"

namespace {

double threadCpu() {
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The mean square of one block of a stereo bus.
double blockPower(const float* left, const float* right, int frames) {
    double sum = 0;
    for (int i = 0; i < frames; ++i) sum += double(left[i]) * left[i] + double(right[i]) * right[i];
    return sum / (2.0 * frames);
}

void reportPercentiles(benchmark::State& state, std::vector<double>& seconds, double period) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    auto at = [&](double q) {
        const size_t i = std::min(seconds.size() - 1, size_t(q * (seconds.size() - 1) + 0.5));
        return seconds[i] / period;
    };
    state.counters["p50"] = at(0.50);
    state.counters["p99"] = at(0.99);
    state.counters["p99.9"] = at(0.999);
    state.counters["worst"] = seconds.back() / period;
}

// Every effect of a deck's main chain, at a setting a listener hears. The analyser and the
// tempo reader (at the chain's ratio 1) pass the sound as it came: the analyser is checked
// by its spectra, the tempo reader only costs.
struct ChainEffect {
    int id;
    const char* name;
    enum Check { kSound, kSpectrum, kNone } check;
    struct Setting {
        int effect, parameter;
        double value;
    };
    std::vector<Setting> settings;
};
constexpr double kGateCycleSeconds = 0.125;  // an eighth-second gate: a rhythmic chop
const ChainEffect kChainEffects[] = {
    {EffectGroup::kAnalyser, "analyser", ChainEffect::kSpectrum, {}},
    {EffectGroup::kTempoReader, "tempo reader", ChainEffect::kNone, {}},
    // Low-pass at about 650 Hz.
    {EffectGroup::kFilterPair,
     "filter",
     ChainEffect::kSound,
     {{EffectGroup::kFilterPair, EffectGroup::kFilterPosition, 0.15}}},
    {EffectGroup::kBitCrusher,
     "bit crusher",
     ChainEffect::kSound,
     {{EffectGroup::kBitCrusher, 0, 8},
      {EffectGroup::kBitCrusher, 1, 2.5},
      {EffectGroup::kBitCrusher, 2, 2}}},
    {EffectGroup::kEcho, "echo", ChainEffect::kSound, {{EffectGroup::kEcho, 2, 0.5}}},
    {EffectGroup::kEqualiser,
     "equaliser",
     ChainEffect::kSound,
     {{EffectGroup::kEqualiserKills, 0, -0.6}, {EffectGroup::kEqualiserKills, 6, 0.4}}},
    {EffectGroup::kStereo, "stereo width", ChainEffect::kSound, {{EffectGroup::kStereo, 0, 0.6}}},
    {EffectGroup::kFlanger, "flanger", ChainEffect::kSound, {{EffectGroup::kFlanger, 1, 0.5}}},
    // The cycle's length is set from the rate below.
    {EffectGroup::kGate, "gate", ChainEffect::kSound, {{EffectGroup::kGate, 1, 0.7}}},
    {EffectGroup::kReverb, "reverb", ChainEffect::kSound, {{EffectGroup::kReverb, 1, 0.4}}},
};

// Every effect of the table on at its setting, except `left` (an id, or -1 for none).
void setUpChain(EffectGroup& chain, double rate, int left) {
    for (const ChainEffect& e : kChainEffects) {
        for (const ChainEffect::Setting& s : e.settings)
            chain.setParameter(s.effect, s.parameter, 0, s.value);
        if (e.id == EffectGroup::kGate)
            chain.setParameter(EffectGroup::kGate, 0, 0, rate * kGateCycleSeconds);
        chain.setEnabled(e.id, e.id == left ? 0 : 1);
    }
}

// An empty string when every effect of the table does what it is there for; else which
// one does not.
std::string effectThatIdles(double rate) {
    constexpr int kBlock = 128;
    const int blocks = int(rate * 1.5) / kBlock;
    // Two tones, a different one on each side, and a little noise: something for every
    // effect to change.
    auto input = [&](int frame, int channel) {
        const double t = frame / rate;
        const double noise = double((uint32_t(frame) * 2654435761u >> 8) % 2001) - 1000;
        return float(6000 * std::sin(2 * M_PI * (channel ? 330 : 220) * t) +
                     3000 * std::sin(2 * M_PI * 1250 * t) + noise);
    };
    for (const ChainEffect& e : kChainEffects) {
        if (e.check == ChainEffect::kNone) continue;
        EffectGroup all(rate), allBut(rate);
        setUpChain(all, rate, -1);
        setUpChain(allBut, rate, e.id);
        std::vector<float> a[2], b[2];
        for (auto* v : {a, b})
            for (int c = 0; c < 2; ++c) v[c].resize(kBlock);
        double difference = 0, power = 0;
        for (int k = 0; k < blocks; ++k) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i) a[c][i] = b[c][i] = input(k * kBlock + i, c);
            float* pa[2] = {a[0].data(), a[1].data()};
            float* pb[2] = {b[0].data(), b[1].data()};
            all.process(pa, kBlock);
            allBut.process(pb, kBlock);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i) {
                    difference += double(a[c][i] - b[c][i]) * (a[c][i] - b[c][i]);
                    power += double(a[c][i]) * a[c][i];
                }
        }
        if (e.check == ChainEffect::kSpectrum) {
            float bands[16] = {};
            const double time = all.getFft()->getSpectrum(bands, 16, 0);
            if (!(time > 0) || *std::max_element(bands, bands + 16) <= 0)
                return std::string(e.name) + " made no spectrum";
            continue;
        }
        // 40 dB below the output at least: a change a listener hears.
        if (!(difference > 1e-4 * power))
            return std::string(e.name) + " is on but leaves the sound as it was";
    }
    return {};
}

void runMixer(benchmark::State& state, bool fullChains) {
    const int block = int(state.range(0));
    const double rate = double(state.range(1));
    mixtest::MixRig rig(rate);
    // The master chain, the cue limiter and the sampler are made at the core's first rate;
    // the program sets them to the main device's rate when it opens, and so does this
    // run: otherwise at 48 kHz the slots would play sped up through the stretched filter.
    rig.core.setMixerSampleRate(rate);
    const uint32_t frames = uint32_t(rate * 20);
    for (int d = 0; d < 4; ++d) {
        auto pcm = mixtest::stereoSine(frames, 110.0 * (d + 2), 8000, rate);
        if (d == 2)
            rig.loadStreaming(d, pcm, rate);
        else
            rig.load(d, pcm, rate);
        rig.decks[d]->setEngineValue(kPropRepeatAtEnd, 1, 0);
    }
    for (int d : {0, 1}) {
        rig.decks[d]->setEngineValue(kPropPitch, 1.06, 0);
        rig.decks[d]->setEngineValue(kPropKeylock, 1, 0);
    }
    rig.decks[3]->setEngineValue(kPropPosition, frames - 1000, 0);
    rig.decks[3]->setEngineValue(kPropPitch, -1, 0);
    for (int d = 0; d < 4; ++d) rig.play(d);
    SamplerBank& bank = *rig.core.sampler;
    for (int slot = 0; slot < SamplerBank::kSlotCount; ++slot) {
        const int slotFrames = int(rate);
        bank.prepareSlotBuffer(slot, rate, slotFrames);
        for (int i = 0; i < slotFrames; ++i) {
            const auto v = int16_t(3000 * std::sin(2 * M_PI * (300 + 50 * slot) * i / rate));
            bank.appendFrame(slot, v, v);
        }
        bank.setSlotProperty(slot, kPropRepeatAtEnd, 1);
        bank.setSlotVolume(slot, 0.3);
        bank.setSlotCueVolume(slot, 0.2);
        bank.setSlotProperty(slot, kPropPlaying, 1);
    }
    rig.core.updateAllGains();
    if (fullChains) {
        const std::string idle = effectThatIdles(rate);
        if (!idle.empty()) {
            state.SkipWithError(idle.c_str());
            return;
        }
        for (int d = 0; d < 4; ++d) setUpChain(*rig.decks[d]->getMainEffects(), rate, -1);
    }
    CorvaneAudioDevice dev("bench", &rig.host);
    mixtest::setUpMainDevice(dev, block, rate);
    for (int b = 0; b < 64; ++b) mixDeviceBlock(&dev);  // fills, fades and ramps settle

    std::vector<double> seconds;
    seconds.reserve(100000);
    int count = 0;
    // Every deck's own output and the master bus must carry sound: silent decks mix fast.
    double masterPower = 0;
    std::array<double, 4> deckPower{};
    for (auto _ : state) {
        if (fullChains && ++count % 1000 == 0)  // the rebuild itself runs in a later block
            rig.decks[count / 1000 % 4]->getMainEffects()->setParameter(EffectGroup::kReverb, 0, 0,
                                                                        0.3 + count % 3000 * 1e-4);
        const double t0 = threadCpu();
        mixDeviceBlock(&dev);
        seconds.push_back(threadCpu() - t0);
        masterPower += blockPower(dev.busBuffers[0].left, dev.busBuffers[0].right, block);
        for (int d = 0; d < 4; ++d)
            deckPower[d] += blockPower(dev.deckBuffers[d].left, dev.deckBuffers[d].right, block);
    }
    const double blocks = double(std::max<size_t>(seconds.size(), 1));
    if (!(masterPower / blocks > 1e-6)) {
        state.SkipWithError("the master bus stayed silent");
        return;
    }
    for (int d = 0; d < 4; ++d)
        if (!(deckPower[d] / blocks > 1e-6)) {
            state.SkipWithError(("deck " + std::to_string(d + 1) + " stayed silent").c_str());
            return;
        }
    state.counters["master_rms"] = std::sqrt(masterPower / blocks);
    reportPercentiles(state, seconds, block / rate);
}

void mixerStep(benchmark::State& state) {
    runMixer(state, false);
}
void mixerStepFullChains(benchmark::State& state) {
    runMixer(state, true);
}

void plainSum(benchmark::State& state) {
    const int block = int(state.range(0));
    const double rate = double(state.range(1));
    constexpr int kSources = 12;  // four decks and eight slots
    std::vector<std::vector<float>> sources(kSources * 2, std::vector<float>(block));
    for (int s = 0; s < kSources * 2; ++s)
        for (int i = 0; i < block; ++i) sources[s][i] = float(8000 * std::sin(0.01 * (s + 1) * i));
    std::vector<float> left(block), right(block);
    std::vector<double> seconds;
    seconds.reserve(100000);
    double power = 0;
    for (auto _ : state) {
        const double t0 = threadCpu();
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        for (int s = 0; s < kSources; ++s) {
            const float g = 0.5f + 0.01f * s;
            for (int i = 0; i < block; ++i) {
                left[i] += sources[2 * s][i] * g;
                right[i] += sources[2 * s + 1][i] * g;
            }
        }
        seconds.push_back(threadCpu() - t0);
        power += blockPower(left.data(), right.data(), block);
    }
    if (!(power > 0)) {
        state.SkipWithError("the sum stayed silent");
        return;
    }
    reportPercentiles(state, seconds, block / rate);
}

void blockSizes(benchmark::internal::Benchmark* b) {
    for (int rate : {44100, 48000})
        for (int block : {64, 128, 256, 512}) b->Args({block, rate});
    // 20,000 blocks: a 99.9th percentile of twenty blocks, not of four.
    b->Iterations(20000)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(mixerStep)->Apply(blockSizes);
BENCHMARK(mixerStepFullChains)->Apply(blockSizes);
BENCHMARK(plainSum)->Apply(blockSizes);
BENCHMARK_MAIN();
