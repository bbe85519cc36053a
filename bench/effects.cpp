// The effect units on 64 to 512-frame stereo blocks at 44.1 kHz, each timed in the same run
// beside a plain scalar loop that does the same work: a direct-form biquad per filter section
// (the filter's block form, and the equaliser with as many sections as its mode runs), a gain
// multiply with a peak scan (the limiter) and a peak scan (the statistics). The frame effects
// (echo, flanger, gate, bit crusher, stereo, reverb, tempo reader) run on 256-frame blocks
// beside a plain per-frame copy, and the reverb's room-size sweep reports its worst block.
// Counters: ns_per_frame for ours and for the plain loop, and their ratio (ours / plain).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "dsp/AdvancedEcho.h"
#include "dsp/BitCrusher.h"
#include "dsp/Flanger.h"
#include "dsp/Gapper.h"
#include "dsp/Reverb.h"
#include "dsp/Statistical.h"
#include "dsp/StereoEffects.h"
#include "dsp/ThreeBandEQ.h"
#include "dsp/agc_limiter.h"
#include "dsp/filter.h"
#include "dsp/tempoControl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kRate = 44100;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A stereo test block: two tones well inside the 16-bit range, some peaks above it.
struct Block {
    explicit Block(int frames) : left(size_t(frames)), right(size_t(frames)) {}
    void fill(int offset) {
        for (size_t i = 0; i < left.size(); ++i) {
            const double t = double(offset + int(i));
            left[i] = float(20000 * std::sin(0.031 * t) + 16000 * std::sin(0.0071 * t));
            right[i] = float(18000 * std::sin(0.027 * t + 1));
        }
    }
    float* pair[2] = {nullptr, nullptr};
    float* const* get() {
        pair[0] = left.data();
        pair[1] = right.data();
        return pair;
    }
    std::vector<float> left, right;
};

// The peer of one filter section: a plain direct-form I biquad per channel.
struct PlainBiquad {
    float b0 = 0.2f, b1 = 0.4f, b2 = 0.2f, a1 = -0.6f, a2 = 0.2f;
    float x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
    void run(float* const* pair, int frames) {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) {
                const float x = pair[c][i];
                const float y = b0 * x + b1 * x1[c] + b2 * x2[c] - a1 * y1[c] - a2 * y2[c];
                x2[c] = x1[c];
                x1[c] = x;
                y2[c] = y1[c];
                y1[c] = y;
                pair[c][i] = y;
            }
    }
};

void report(benchmark::State& state, double ours, double plain, int frames) {
    const double perFrame = 1e9 / (double(frames) * double(state.iterations()));
    state.counters["ns_per_frame"] = ours * perFrame;
    state.counters["plain_ns_per_frame"] = plain * perFrame;
    state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}

bool silent(const Block& b) {
    for (float s : b.left)
        if (s != 0) return false;
    return true;
}

// Runs `ours` and `plain` on fresh copies of the same block each iteration and reports both.
template <typename Ours, typename Plain>
void compare(benchmark::State& state, Ours ours, Plain plain) {
    const int frames = int(state.range(0));
    Block a(frames), b(frames);
    double oursSeconds = 0, plainSeconds = 0;
    int offset = 0;
    for (auto _ : state) {
        a.fill(offset);
        b.fill(offset);
        offset += frames;
        auto t0 = Clock::now();
        ours(a.get(), frames);
        oursSeconds += since(t0);
        t0 = Clock::now();
        plain(b.get(), frames);
        plainSeconds += since(t0);
        benchmark::DoNotOptimize(a.left.data());
        benchmark::DoNotOptimize(b.left.data());
    }
    if (silent(a) || silent(b)) state.SkipWithError("a unit left its block silent");
    report(state, oursSeconds, plainSeconds, frames);
}

void filterBlock(benchmark::State& state) {
    filter f(kRate, filter::kPeaking);
    f.setFrequency(1000);
    f.setGain(6);
    f.settle();
    PlainBiquad peer;
    compare(
        state, [&](float* const* p, int n) { f.process(p, n); },
        [&](float* const* p, int n) { peer.run(p, n); });
}

void equaliser(benchmark::State& state) {
    const int mode = int(state.range(1));
    ThreeBandEQ eq(kRate);
    eq.setParameter(8, mode);
    eq.setParameter(0, 0.5);
    eq.setParameter(1, -0.5);
    eq.setParameter(2, 0.25);
    eq.setParameter(3, -0.3);
    eq.settle();
    // The sections the mode runs: all eight in series, or in "fullspectrum" the four outer
    // ones and the two of the mid cut's blend.
    std::vector<PlainBiquad> peers(mode == 2 ? 6 : 8);
    compare(
        state, [&](float* const* p, int n) { eq.process(p, n); },
        [&](float* const* p, int n) {
            for (auto& b : peers) b.run(p, n);
        });
}

void limiter(benchmark::State& state) {
    agc_limiter l(kRate);
    l.setParameter(0, 1.3);
    compare(
        state, [&](float* const* p, int n) { l.process(p, n); },
        [&](float* const* p, int n) {
            for (int c = 0; c < 2; ++c) {
                float peak = 0;
                for (int i = 0; i < n; ++i) {
                    p[c][i] *= 1.3f;
                    peak = std::max(peak, std::fabs(p[c][i]));
                }
                const float g = peak > 32767 ? 32767 / peak : 1.0f;
                for (int i = 0; i < n; ++i) p[c][i] *= g;
            }
        });
}

void statistics(benchmark::State& state) {
    Statistical s(kRate);
    float peaks[2] = {};
    compare(
        state, [&](float* const* p, int n) { s.process(p, n); },
        [&](float* const* p, int n) {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i) peaks[c] = std::max(peaks[c], std::fabs(p[c][i]));
            benchmark::DoNotOptimize(peaks);
        });
}

// The peer of a frame effect: each frame handed through a call and copied, as the chain hands
// frames to an effect.
struct PlainFrameCopy {
    float lastLeft = 0, lastRight = 0;
    void run(float* const* p, int n) {
        for (int i = 0; i < n; ++i) {
            float l = p[0][i], r = p[1][i];
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
            p[0][i] = l;
            p[1][i] = r;
        }
    }
};

template <typename Effect>
void frameEffect(benchmark::State& state, Effect& effect) {
    PlainFrameCopy peer;
    compare(
        state,
        [&](float* const* p, int n) {
            for (int i = 0; i < n; ++i) effect.process(&p[0][i], &p[1][i]);
        },
        [&](float* const* p, int n) { peer.run(p, n); });
}

void echo(benchmark::State& state) {
    AdvancedEcho e(kRate);
    e.setParameter(2, 0.6);
    e.setParameter(5, 300);
    e.setParameter(4, 6000);
    frameEffect(state, e);
}

void echoBackwards(benchmark::State& state) {
    AdvancedEcho e(kRate);
    e.setParameter(2, 0.6);
    e.setParameter(0, -0.8);
    frameEffect(state, e);
}

void flanger(benchmark::State& state) {
    Flanger f(kRate);
    f.setParameter(1, 1);
    f.setParameter(5, 0.5);
    f.setParameter(7, 0.5);
    f.setParameter(6, 200);
    frameEffect(state, f);
}

void gate(benchmark::State& state) {
    Gapper g;
    g.setParameter(1, 1);
    g.setParameter(3, int(state.range(1)));
    frameEffect(state, g);
}

void bitCrusher(benchmark::State& state) {
    BitCrusher b;
    b.setParameter(0, 8);
    b.setParameter(1, 2.5);
    b.setParameter(2, 3);
    frameEffect(state, b);
}

void stereo(benchmark::State& state) {
    StereoEffects s;
    s.setParameter(0, 0.5);
    frameEffect(state, s);
}

void reverb(benchmark::State& state) {
    Reverb r(kRate);
    frameEffect(state, r);
}

void tempoReader(benchmark::State& state) {
    tempoControl t(kRate, double(state.range(1)) / 100, state.range(2) != 0);
    frameEffect(state, t);
}

// The audio thread's worst 256-frame block while the room size keeps changing (the new layouts
// are planned between blocks, as a setting thread would), beside the worst block of the copy.
void reverbRoomSweep(benchmark::State& state) {
    Reverb r(kRate);
    PlainFrameCopy peer;
    const int frames = int(state.range(0));
    Block a(frames), b(frames);
    double worst = 0, plainWorst = 0, total = 0, plainTotal = 0;
    int block = 0;
    for (auto _ : state) {
        if (block % 40 == 0) r.setParameter(0, (block / 40) % 6 * 0.3);
        a.fill(block * frames);
        b.fill(block * frames);
        ++block;
        auto t0 = Clock::now();
        float* const* p = a.get();
        for (int i = 0; i < frames; ++i) r.process(&p[0][i], &p[1][i]);
        const double ours = since(t0);
        t0 = Clock::now();
        peer.run(b.get(), frames);
        const double plain = since(t0);
        worst = std::max(worst, ours);
        plainWorst = std::max(plainWorst, plain);
        total += ours;
        plainTotal += plain;
        benchmark::DoNotOptimize(a.left.data());
    }
    report(state, total, plainTotal, frames);
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["plain_worst_block_us"] = plainWorst * 1e6;
}

void blockSizes(benchmark::internal::Benchmark* b) {
    for (int block : {64, 128, 256, 512}) b->Arg(block);
    b->Iterations(20000)->Unit(benchmark::kMicrosecond);
}

void modesAndBlockSizes(benchmark::internal::Benchmark* b) {
    for (int mode : {0, 1, 2, 3})
        for (int block : {64, 128, 256, 512}) b->Args({block, mode});
    b->Iterations(20000)->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(filterBlock)->Apply(blockSizes);
BENCHMARK(equaliser)->Apply(modesAndBlockSizes);
BENCHMARK(limiter)->Apply(blockSizes);
BENCHMARK(statistics)->Apply(blockSizes);
BENCHMARK(echo)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(echoBackwards)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(flanger)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
// Shape 0 ramp, 1 sine.
BENCHMARK(gate)->Args({256, 0})->Args({256, 1})->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(bitCrusher)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(stereo)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(reverb)->Arg(256)->Iterations(20000)->Unit(benchmark::kMicrosecond);
// Ratio in hundredths, six-point reading on or off: 1 as the chain runs it, 1.5 splicing.
BENCHMARK(tempoReader)
    ->Args({256, 100, 0})
    ->Args({256, 150, 0})
    ->Args({256, 150, 1})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(reverbRoomSweep)->Arg(256)->Iterations(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
