// The effect units on 64 to 512-frame stereo blocks at 44.1 kHz, each timed in the same run
// beside a plain scalar loop. Where the plain loop computes what ours computes -- the filter
// (a direct-form biquad with the filter's own coefficients), the gate, the bit crusher, the
// stereo width, the tempo reader, the flanger, the echo and the reverb (their maths as a peer
// would write them: a block loop with the frame's maths inlined in it and what stays fixed for
// the block worked out once before it; the flanger's, the echo's and the reverb's shelves and
// the echo's limiter are the library's sections on both sides) -- both outputs are compared on
// every block and
// a mismatch beyond float rounding fails the benchmark; its ratio (ours / plain) is the figure. The
// equaliser beside as many plain biquads as its mode runs, the limiter beside a gain with a peak
// scan and the statistics beside a peak scan do the same amount of work, not the same maths. The
// reverb's room-size sweep, whose re-layouts the twin does not make, is timed beside a per-frame
// copy (copy_ns_per_frame) and reports its worst block, no ratio. Counters: ns_per_frame for ours
// and for the plain loop (medians of the blocks' times), their ratio, and mean_ratio, the same from
// the blocks' means without the slowest 1 % (the figure for work that comes in bursts, such as the
// tempo reader's splice search).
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
#include "dsp/SampleMath.h"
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
    const double perFrame = 1e9 / double(frames);
    state.counters["ns_per_frame"] = ours * perFrame;
    state.counters["plain_ns_per_frame"] = plain * perFrame;
    state.counters["ratio"] = plain > 0 ? ours / plain : 0;
}

// The mean of the blocks' times without the slowest 1 %: an effect whose work comes in bursts
// (the tempo reader's search before a splice) is judged on all of it, while a block preempted
// by the busy machine still does not count.
double trimmedMean(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    v.resize(v.size() - v.size() / 100);
    double sum = 0;
    for (double x : v) sum += x;
    return sum / double(v.size());
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

bool silent(const Block& b) {
    for (float s : b.left)
        if (s != 0) return false;
    return true;
}

// The largest difference between the two outputs' samples, relative to the plain one's peak.
double difference(const Block& a, const Block& b) {
    double peak = 0, largest = 0;
    for (size_t i = 0; i < a.left.size(); ++i) {
        peak = std::max({peak, double(std::fabs(b.left[i])), double(std::fabs(b.right[i]))});
        largest = std::max({largest, double(std::fabs(a.left[i] - b.left[i])),
                            double(std::fabs(a.right[i] - b.right[i]))});
    }
    return peak > 0 ? largest / peak : largest;
}

// Runs `ours` and `plain` on fresh copies of the same block each iteration and reports both.
// With a tolerance, the plain side computes the same thing as ours: every block's outputs
// must agree within it (relative to the block's peak), or the figure means nothing.
template <typename Ours, typename Plain>
void compare(benchmark::State& state, Ours ours, Plain plain, double tolerance = -1) {
    const int frames = int(state.range(0));
    Block a(frames), b(frames);
    // Each block's times are kept and the medians reported: the machine is shared, and a
    // block preempted on one side would otherwise tip the ratio.
    std::vector<double> oursSeconds, plainSeconds;
    oursSeconds.reserve(size_t(state.max_iterations));
    plainSeconds.reserve(size_t(state.max_iterations));
    double worst = 0;
    int offset = 0;
    for (auto _ : state) {
        a.fill(offset);
        b.fill(offset);
        offset += frames;
        auto t0 = Clock::now();
        ours(a.get(), frames);
        oursSeconds.push_back(since(t0));
        t0 = Clock::now();
        plain(b.get(), frames);
        plainSeconds.push_back(since(t0));
        benchmark::DoNotOptimize(a.left.data());
        benchmark::DoNotOptimize(b.left.data());
        if (tolerance >= 0) worst = std::max(worst, difference(a, b));
    }
    if (silent(a) || silent(b)) state.SkipWithError("a unit left its block silent");
    if (tolerance >= 0 && !(worst <= tolerance))
        state.SkipWithError("the plain loop does not compute what ours does");
    if (tolerance >= 0) state.counters["difference"] = worst;
    report(state, median(oursSeconds), median(plainSeconds), frames);
    const double plainMean = trimmedMean(plainSeconds);
    state.counters["mean_ratio"] = plainMean > 0 ? trimmedMean(oursSeconds) / plainMean : 0;
}

void filterBlock(benchmark::State& state) {
    filter f(kRate, filter::kPeaking);
    f.setFrequency(1000);
    f.setGain(6);
    f.settle();
    // The same section: the filter's own coefficients (a boost passes the section's output
    // as it is).
    const filter::Coefficients k = f.getCoefficients();
    PlainBiquad peer;
    peer.b0 = k.b0 / k.a0;
    peer.b1 = k.b1 / k.a0;
    peer.b2 = k.b2 / k.a0;
    peer.a1 = k.a1 / k.a0;
    peer.a2 = k.a2 / k.a0;
    compare(
        state, [&](float* const* p, int n) { f.process(p, n); },
        [&](float* const* p, int n) { peer.run(p, n); }, 1e-4);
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

// A block effect (the chain hands it the whole block) beside a plain implementation of its
// maths (plain members, no atomics, its block loop), whose output must match ours.
template <typename Effect, typename Plain>
void blockEffectAgainst(benchmark::State& state, Effect& effect, Plain& plain, double tolerance) {
    compare(
        state, [&](float* const* p, int n) { effect.process(p, n); },
        [&](float* const* p, int n) { plain.run(p, n); }, tolerance);
}

// A twin's block loop: its frame maths inlined into the loop, as a peer writing the effect
// for blocks would have it.
#define CVN_INLINE inline __attribute__((always_inline))

// The gate's maths: a cycle of n frames, the ramp or the sine shape's gain at the position.
struct PlainGate {
    int n = 250, counter = 0;
    float strength = 1;
    bool sine = false;
    float table[1024];
    PlainGate() {
        for (int i = 0; i < 1024; ++i)
            table[i] = float(std::sin(i * 0.0009765625 * 3.1415927410125732));
    }
    CVN_INLINE float ramp(int c, float e) const {
        const float tenth = float(n / 10.0);
        if (c < n / 10) return 1 - (float(c) / tenth) * e;
        if (c < n / 2) return 1 - e;
        if (c < 6 * n / 10) return float((1 - e) + ((double(c) - double(n) * 0.5) / tenth) * e);
        return 1;
    }
    void run(float* const* p, int frames) {
        const float e = strength, open = 1 - strength;
        int c = counter;
        for (int i = 0; i < frames; ++i) {
            if (++c > n) c = 0;
            // The right channel's position is the left's brought into 0..n-1.
            const int d = c == n ? 0 : c;
            p[0][i] *= sine ? table[c * 1023 / n] * e + open : ramp(c, e);
            p[1][i] *= sine ? table[d * 1023 / n] * e + open : ramp(d, e);
        }
        counter = c;
    }
};

// The bit crusher's maths: drive, a sample and hold of a random-dithered length, the two
// soft knees and the quantiser.
struct PlainCrusher {
    float bits = 8, factor = 2.5f, drive = 3;
    int holdLength = 2, holdCounter = 0;
    float heldLeft = 0, heldRight = 0;
    uint32_t random = 1;
    static CVN_INLINE float knees(float x, float drive) {
        constexpr double first = 29490.30078125, second = 32767;
        if (x > first)
            x = float((x - first) / 10 + first);
        else if (x < -first)
            x = float((x + first) / 10 - first);
        if (x > second)
            x = float((x - second) / 20 + second);
        else if (x < -second)
            x = float((x + second) / 20 - second);
        return drive < 4 ? x / (drive / 1.5f) : float(x / 2.6600000858306885);
    }
    void run(float* const* p, int frames) {
        const float q = float(std::pow(2.0, double(bits) - 1) / 32767);
        const int k = int(factor);
        const float fraction = (factor - float(k)) * 1000;
        int count = holdCounter, length = holdLength;
        float heldL = heldLeft, heldR = heldRight;
        uint32_t state = random;
        for (int i = 0; i < frames; ++i) {
            float l = p[0][i] * drive, r = p[1][i] * drive;
            if (++count >= length) {
                count = 0;
                heldL = l;
                heldR = r;
                state = state * 1103515245u + 12345u;
                length = fraction > float(int((state >> 16) & 0x7fff) % 1000) ? k + 1 : k;
            } else {
                l = heldL;
                r = heldR;
            }
            p[0][i] = std::trunc(knees(l, drive) * q) / q;
            p[1][i] = std::trunc(knees(r, drive) * q) / q;
        }
        holdCounter = count;
        holdLength = length;
        heldLeft = heldL;
        heldRight = heldR;
        random = state;
    }
};

// The stereo width's maths: each channel blended toward its difference from the other.
struct PlainWidth {
    float w = 0.5f;
    void run(float* const* p, int frames) {
        const float rest = 1 - w;
        for (int i = 0; i < frames; ++i) {
            const float a = p[0][i], b = p[1][i];
            p[0][i] = (a - b) * w + rest * a;
            p[1][i] = rest * b + w * (b - a);
        }
    }
};

// Frame i of a ring of count frames, stride floats apart; i may lie outside it.
double ringFrame(const float* data, int stride, int count, long long i) {
    const long long j = i % count;
    return double(data[(j < 0 ? j + count : j) * stride]);
}

// The six-point interpolator's maths, with its cache of the last integer position (a reader
// close to the writer keeps coefficients from before the newest frame, as ours does).
struct PlainSixPoint {
    long long cached = -1;
    double c[6] = {};
    CVN_INLINE float read(const float* data, int count, double position) {
        if (!(position >= 0 && position <= 9e15)) return 0;
        const long long i = (long long)position;
        const double z = position - double(i) - 0.5;
        if (i != cached) {
            cached = i;
            auto at = [&](int k) { return ringFrame(data, 1, count, i + k); };
            const double ym2 = at(-2), ym1 = at(-1), y0 = at(0), y1 = at(1), y2 = at(2), y3 = at(3);
            const double e1 = y1 + y0, e2 = y2 + ym1, e3 = y3 + ym2;
            const double o1 = y1 - y0, o2 = y2 - ym1, o3 = y3 - ym2;
            c[0] = e1 * 0.4268598340937938 + e2 * 0.0723812351117003 + e3 * 0.00075893079450573;
            c[1] = o1 * 0.3583177234889326 + o2 * 0.20451644554758297 + o3 * 0.00562658797241955;
            c[2] = e2 * 0.20051376594086157 - e1 * 0.21700917722129243 + e3 * 0.01649541128040211;
            c[3] = o2 * 0.04223025992200458 - o1 * 0.2511271534374099 + o3 * 0.02488727472995134;
            c[4] = e1 * 0.04166946673533273 - e2 * 0.06250420114356986 + e3 * 0.02083473440841799;
            c[5] = o1 * 0.08349799235675044 - o2 * 0.04174912841630993 + o3 * 0.00834987866042734;
        }
        return float(((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0]);
    }
};

// The tempo reader's maths: each frame written into a ring of 940 frames at 48 kHz and read
// back at the ratio (linearly or through the six-point interpolator); before the reader meets
// the writer, the offset with the smallest squared difference over the frames left is chosen,
// crossfaded to and jumped to.
struct PlainTempoReader {
    int n;
    double ratio;
    bool six;
    std::vector<float> ring[2];
    double p = 0;
    int w = 0, splice = -1, fadeUp, fadeDown;
    PlainSixPoint interpolators[2];
    PlainTempoReader(double rate, double r, bool sixPoint) : ratio(r), six(sixPoint) {
        n = std::max(6, int(rate * 940 / 48000));
        ring[0].assign(size_t(n), 0);
        ring[1].assign(size_t(n), 0);
        fadeUp = n / 6;
        fadeDown = n / 4;
    }
    double forward(double x) const {
        if (x >= n) x -= n;
        if (x >= n) x = std::fmod(x, n);
        return x;
    }
    CVN_INLINE float sample(int c, long long i) const {
        const long long j = i % n;
        return ring[c][size_t(j < 0 ? j + n : j)];
    }
    CVN_INLINE float read(int c, double x) {
        if (six) return interpolators[c].read(ring[c].data(), n, x);
        const long long i = (long long)x;
        const float y0 = sample(c, i), y1 = sample(c, i + 1);
        return float(y0 + (y1 - y0) * (x - double(i)));
    }
    int find(int first, int end, int count) const {
        int best = first;
        double bestSum = INFINITY;
        for (int i = first; i < end; ++i) {
            double a = p, b = forward(p + i), sum = 0;
            for (int k = 0; k < count; ++k) {
                const double dl = double(ring[0][size_t(a)]) - ring[0][size_t(b)];
                const double dr = double(ring[1][size_t(a)]) - ring[1][size_t(b)];
                sum += dl * dl + dr * dr;
                a = forward(a + ratio);
                b = forward(b + ratio);
            }
            if (sum < bestSum) {
                bestSum = sum;
                best = i;
            }
        }
        return best;
    }
    void fade(int left, int length, float& l, float& r) {
        const float k = float(left) / float(length);
        l = read(0, p + splice) * (1 - k) + l * k;
        r = read(1, p + splice) * (1 - k) + r * k;
    }
    void run(float* const* pair, int frames) {
        for (int i = 0; i < frames; ++i) process(pair[0][i], pair[1][i]);
    }
    CVN_INLINE void process(float& l, float& r) {
        ring[0][size_t(w)] = l;
        ring[1][size_t(w)] = r;
        float outL = read(0, p), outR = read(1, p);
        if (ratio > 1) {
            const float gap = float((p > w ? w + n : w) - p);
            const int left = saturatingInt((gap - 2.4) / (ratio - 1));
            if (left < fadeUp) {
                if (splice == -1)
                    splice = find(saturatingInt(gap + 5), saturatingInt(n / 2 + gap), left);
                fade(left, fadeUp, outL, outR);
            }
            if (w > p - 3 && p + ratio >= w - 2) {
                p += splice;
                if (p > n) p -= n;
                splice = -1;
            }
        } else if (ratio < 1) {
            const float gap = float((w > p ? p + n : p) - w);
            const int left = saturatingInt((gap - 1.9) / (1 - ratio));
            if (left < fadeDown) {
                if (splice == -1)
                    splice = find(saturatingInt(n / 3 + gap), saturatingInt(n / 2 + gap), left);
                fade(left, fadeDown, outL, outR);
            }
            if (p > w + 2 && w + 3 >= p + ratio) {
                p += splice;
                if (p > n) p -= n;
                splice = -1;
            }
        }
        if (++w == n) w = 0;
        p += ratio;
        if (p >= n) p = 0;
        l = outL;
        r = outR;
    }
};

// The flanger's maths: the strength ramp, the sin² sweep of the delay, the two taps on each
// channel through the six-point interpolator, feedback and the feedback path's shelf (the
// library's filter section, as ours, whose own twin is filterBlock's).
struct PlainFlanger {
    static constexpr double kPi = 3.14159265358979323846;
    double current = 0, target = 1, coarse = 0.002, fine = 0.0004;
    float sound = 0.5f, feedback = 0.5f, speed = 40000;
    double sweep = 0, depth = 340;
    int offset = 0, count = 880, w = 0;
    std::vector<float> ring[2];
    filter shelf;
    PlainSixPoint interpolators[2];
    explicit PlainFlanger(float highPass) : shelf(kRate, filter::kLowShelf) {
        ring[0].assign(size_t(count), 0);
        ring[1].assign(size_t(count), 0);
        shelf.setFrequency(5);
        shelf.setGain(-24);
        shelf.setFrequency(highPass);
    }
    CVN_INLINE float tap(int c, double x) {
        if (!std::isfinite(x)) x = 0;
        if (std::fabs(x) > 4.0 * count) x = std::fmod(x, double(count));
        while (x > count) x -= count;
        while (x < 0) x += count;
        return interpolators[c].read(ring[c].data(), count, x);
    }
    void run(float* const* p, int frames) {
        const double period = sound > 0.75 ? double(speed) * 4 * 1 / float(1 + 36 * (sound - 0.75))
                                           : double(speed) * 4;
        const double k = sound < 0.75 ? sound / 0.75 : 1 - (sound - 0.75) * 4;
        const bool shelfOn = shelf.getParameter(0) > 5;
        for (int i = 0; i < frames; ++i) process(p[0][i], p[1][i], period, k, shelfOn);
    }
    CVN_INLINE void process(float& l, float& r, double period, double k, bool shelfOn) {
        if (current != target) {
            double d = std::fabs(current - target);
            if (!std::isfinite(d)) d = 0;
            if (d >= 2 * coarse)
                current += current < target ? coarse : -coarse;
            else if (d >= fine)
                current += current < target ? fine : -fine;
            else
                current = target;
        }
        const double str = current;
        sweep += kPi / period;
        if (!std::isfinite(sweep)) sweep = 0;
        if (sweep > 64 * kPi) sweep = std::fmod(sweep, kPi);
        while (sweep > kPi) sweep -= kPi;
        const double s = std::sin(sweep);
        const float delay = float(s * s * depth) + 6.0f;
        float dryLeft = l, dryRight = r;
        l = float(tap(0, float(w) - delay) * str * 0.8999999761581421 + (1 - str / 5) * l);
        r = float(tap(1, double(float(w) - delay) - offset) * str * 0.8999999761581421 +
                  (1 - str / 5) * r);
        if (sound > 0) {
            l = float(l + tap(0, w - delay / 2.002) * str * k * 0.699999988079071);
            r = float(r + tap(1, w - delay / 2.001 - offset) * str * k * 0.699999988079071);
        }
        if (feedback != 0) {
            dryLeft = float(dryLeft + l * feedback * 0.550000011920929);
            dryRight = float(dryRight + r * feedback * 0.550000011920929);
        }
        if (shelfOn) shelf.processStereo(&dryLeft, &dryRight);
        ring[0][size_t(w)] = flushDenormal(dryLeft);
        ring[1][size_t(w)] = flushDenormal(dryRight);
        if (++w == count) w = 0;
    }
};

// The four-point interpolator's maths over interleaved frames, with its cache of the last
// integer position.
struct PlainFourPoint {
    long long cached = -1;
    double c[5] = {};
    CVN_INLINE float read(const float* data, int stride, int count, double position) {
        if (!(position >= -9e15 && position <= 9e15)) return 0;
        const long long i = (long long)position;
        const double z = position - double(i) - 0.5;
        if (i != cached) {
            cached = i;
            auto at = [&](int k) { return ringFrame(data, stride, count, i + k); };
            const double ym1 = at(-1), y0 = at(0), y1 = at(1), y2 = at(2);
            const double e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
            c[0] = e1 * 0.4656725512077849 + e2 * 0.03432729708429672;
            c[1] = o1 * 0.5374383075356016 + o2 * 0.1542946255730746;
            c[2] = e2 * 0.2519474493593906 - e1 * 0.25194210134021744;
            c[3] = o2 * 0.15578800670302476 - o1 * 0.46896069955075126;
            c[4] = e1 * 0.00986988334359864 - e2 * 0.00989340017126506;
        }
        return float((((c[4] * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0]);
    }
};

// A level that moves toward its target by 0.002 a frame, then 0.0004, then lands (the ramp
// at 44.1 kHz, centred).
struct PlainRamp {
    double current = 0, target = 0;
    CVN_INLINE float step() {
        if (current != target) {
            double d = std::fabs(current - target);
            if (!std::isfinite(d)) d = 0;
            if (d >= 2 * 0.002)
                current += current < target ? 0.002 : -0.002;
            else if (d >= 0.0004)
                current += current < target ? 0.0004 : -0.0004;
            else
                current = target;
        }
        return float(current);
    }
};

// The echo's maths: a five-second interleaved ring, the echo read a length behind the
// writer, shelved, scaled by the echo level, added to the source and limited (the library's
// shelves and limiter, as ours), written back; a negative read speed plays the ring
// backwards through the four-point interpolator.
struct PlainEcho {
    static constexpr int kCapacity = 220500;
    std::vector<float> ring = std::vector<float>(size_t(kCapacity) * 2);
    double speed, readPosition = 0;
    bool restart;
    int w = 0, length = 4410;
    PlainRamp echo, source, feed;
    filter highPass{kRate, filter::kLowShelf}, lowPass{kRate, filter::kHighShelf};
    agc_limiter limiter{kRate};
    PlainFourPoint interpolators[2];
    PlainEcho(double echoLevel, double readSpeed, float highCorner, float lowCorner)
        : speed(readSpeed), restart(readSpeed < 0) {
        echo.target = echoLevel;
        source.target = 1;
        highPass.setFrequency(5);
        highPass.setGain(-24);
        lowPass.setFrequency(20000);
        lowPass.setGain(-24);
        highPass.setFrequency(highCorner);
        lowPass.setFrequency(lowCorner);
    }
    static CVN_INLINE long long wrap(long long i, long long count) {
        const long long j = i % count;
        return j < 0 ? j + count : j;
    }
    void run(float* const* p, int frames) {
        const bool highPassOn = highPass.getParameter(0) > 5;
        const bool lowPassOn = lowPass.getParameter(0) < 20000;
        for (int i = 0; i < frames; ++i) process(p[0][i], p[1][i], highPassOn, lowPassOn);
    }
    CVN_INLINE void process(float& l, float& r, bool highPassOn, bool lowPassOn) {
        if (restart) {
            restart = false;
            readPosition = w / 2;
        }
        const float in = source.step();
        l *= in;
        r *= in;
        if (echo.current > 0) {
            const long long at = wrap(w - 2 * (long long)length, 2 * kCapacity);
            float a = ring[size_t(at)], b = ring[size_t(at) + 1];
            if (highPassOn) highPass.processStereo(&a, &b);
            if (lowPassOn) lowPass.processStereo(&a, &b);
            const float level = echo.step();
            l += a * level;
            r += b * level;
        } else {
            echo.step();
        }
        l = flushDenormal(l);
        r = flushDenormal(r);
        limiter.processFrame(&l, &r);
        feed.step();
        ring[size_t(w)] = l;
        ring[size_t(w) + 1] = r;
        w += 2;
        if (w >= 2 * kCapacity) w = 0;
        if (speed < 0) {
            readPosition += speed;
            if (readPosition < 0) readPosition = std::fmod(readPosition, kCapacity) + kCapacity;
            l = interpolators[0].read(ring.data(), 2, kCapacity, readPosition);
            r = interpolators[1].read(ring.data() + 1, 2, kCapacity, readPosition);
        }
    }
};

// The reverb's maths: the same table of taps laid out for the room (each delay truncated to
// frames, a stage's ring grown to twice a tap's delay when the tap reaches past it), plain
// interleaved rings indexed by frame, three all-pass diffusers, the early reflections shelved
// before their ring and the tail shelved after its taps and fed back crossed (the library's
// shelves, as ours), the network clamped, then the wet and dry levels.
struct PlainReverb {
    struct Row {
        int stage, tap;
        double gain;
        bool diffused;
        double ms, extraRightMs;
    };
    static constexpr Row kRows[] = {
        {0, 0, 0.7, false, 5.12, 0.23},  {1, 0, 0.7, false, 15.28, 0.54},
        {2, 0, 0.7, false, 47.66, 1.02}, {3, 0, 0.2, true, 21.5, 2.24},
        {3, 1, 0.2, true, 39.5, 6.21},   {3, 2, 0.2, true, 149, 3.54},
        {4, 0, 0.25, false, 31, 5.24},   {4, 1, 0.25, false, 38, 3.21},
        {4, 2, 0.25, false, 27, 7.54},
    };
    struct Stage {
        int delay[3][2] = {};
        float gain[3] = {};
        int taps = 0, frames = 0, w = 0;
        std::vector<float> ring;
        filter highShelf{kRate, filter::kHighShelf}, lowShelf{kRate, filter::kLowShelf};
        CVN_INLINE float read(int channel, int d) const {
            int f = w - d;
            if (f < 0) f += frames;
            return ring[size_t(2 * f + channel)];
        }
        CVN_INLINE void push(float a, float b) {
            ring[size_t(2 * w)] = a;
            ring[size_t(2 * w + 1)] = b;
            if (++w == frames) w = 0;
        }
    };
    Stage stages[5];
    PlainRamp wet, dry;
    PlainReverb(double room, double diffusion, double strength, double brightness, double damping) {
        const double scale = room * 0.9 * 4 + 0.1;
        for (const Row& row : kRows) {
            Stage& s = stages[row.stage];
            const double ms = row.ms * scale;
            const int d0 = int(std::trunc(kRate * ms / 1000));
            const int d1 = int(std::trunc(kRate * (ms + row.extraRightMs) / 1000));
            s.delay[row.tap][0] = d0;
            s.delay[row.tap][1] = d1;
            s.gain[row.tap] = float(row.diffused ? diffusion * row.gain : row.gain);
            s.taps = row.tap + 1;
            if (s.frames < std::max(d0, d1) || s.frames == 0)
                s.frames = std::max(1, 2 * std::max(d0, d1));
        }
        for (Stage& s : stages) {
            s.ring.assign(size_t(2 * s.frames), 0.0f);
            s.highShelf.setFrequency(4000);
            s.lowShelf.setFrequency(400);
            s.highShelf.setGain(float(-9 * damping));
            s.lowShelf.setGain(float(-9 * brightness));
        }
        wet.target = strength;
        dry.target = 1;
    }
    void run(float* const* p, int frames) {
        for (int i = 0; i < frames; ++i) process(p[0][i], p[1][i]);
    }
    CVN_INLINE void process(float& left, float& right) {
        float l = left, r = right;
        for (int i = 0; i < 3; ++i) {
            Stage& s = stages[i];
            const float g = s.gain[0];
            const float dl = s.read(0, s.delay[0][0]), dr = s.read(1, s.delay[0][1]);
            s.push(flushDenormal(g * dl + l), flushDenormal(g * dr + r));
            l = dl - g * g * dl - g * l;
            r = dr - g * g * dr - g * r;
        }
        Stage& early = stages[3];
        early.highShelf.processStereo(&l, &r);
        early.lowShelf.processStereo(&l, &r);
        early.push(l, r);
        for (int t = 0; t < early.taps; ++t) {
            l += early.read(0, early.delay[t][0]) * early.gain[t];
            r += early.read(1, early.delay[t][1]) * early.gain[t];
        }
        Stage& tail = stages[4];
        for (int t = 0; t < tail.taps; ++t) {
            l += tail.read(0, tail.delay[t][0]) * tail.gain[t];
            r += tail.read(1, tail.delay[t][1]) * tail.gain[t];
        }
        tail.highShelf.processStereo(&l, &r);
        tail.lowShelf.processStereo(&l, &r);
        tail.push(r, l);
        l = std::clamp(l, -128000.0f, 128000.0f);
        r = std::clamp(r, -128000.0f, 128000.0f);
        const float dryGain = dry.step(), wetGain = wet.step();
        left = l * wetGain + left * dryGain;
        right = r * wetGain + right * dryGain;
    }
};

void echo(benchmark::State& state) {
    AdvancedEcho e(kRate);
    e.setParameter(2, 0.6);
    e.setParameter(5, 300);
    e.setParameter(4, 6000);
    PlainEcho plain(0.6, 1, 300, 6000);
    blockEffectAgainst(state, e, plain, 1e-4);
}

void echoBackwards(benchmark::State& state) {
    AdvancedEcho e(kRate);
    e.setParameter(2, 0.6);
    e.setParameter(0, -0.8);
    PlainEcho plain(0.6, -0.8, 5, 20000);
    blockEffectAgainst(state, e, plain, 1e-4);
}

void flanger(benchmark::State& state) {
    Flanger f(kRate);
    f.setParameter(1, 1);
    f.setParameter(5, 0.5);
    f.setParameter(7, 0.5);
    f.setParameter(6, 200);
    PlainFlanger plain(200);
    blockEffectAgainst(state, f, plain, 1e-4);
}

void gate(benchmark::State& state) {
    Gapper g;
    g.setParameter(1, 1);
    g.setParameter(3, int(state.range(1)));
    PlainGate plain;
    plain.sine = state.range(1) != 0;
    blockEffectAgainst(state, g, plain, 0);
}

void bitCrusher(benchmark::State& state) {
    BitCrusher b;
    b.setParameter(0, 8);
    b.setParameter(1, 2.5);
    b.setParameter(2, 3);
    PlainCrusher plain;
    blockEffectAgainst(state, b, plain, 0);
}

void stereo(benchmark::State& state) {
    StereoEffects s;
    s.setParameter(0, 0.5);
    PlainWidth plain;
    blockEffectAgainst(state, s, plain, 0);
}

void reverb(benchmark::State& state) {
    const double room = double(state.range(1)) / 100;
    Reverb r(kRate);
    r.setParameter(0, room);
    PlainReverb plain(room, 0.5, 0.5, 0.5, 0.5);
    blockEffectAgainst(state, r, plain, 1e-4);
}

void tempoReader(benchmark::State& state) {
    const double ratio = double(state.range(1)) / 100;
    tempoControl t(kRate, ratio, state.range(2) != 0);
    PlainTempoReader plain(kRate, ratio, state.range(2) != 0);
    blockEffectAgainst(state, t, plain, 1e-6);
}

// The audio thread's worst 256-frame block while the room size keeps changing (the new layouts
// are planned between blocks, as a setting thread would), beside the worst block of a copy.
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
        r.process(a.get(), frames);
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
    // Beside a copy, not a twin: the times are shown, no ratio.
    const double perFrame = 1e9 / (double(frames) * double(state.iterations()));
    state.counters["ns_per_frame"] = total * perFrame;
    state.counters["copy_ns_per_frame"] = plainTotal * perFrame;
    state.counters["worst_block_us"] = worst * 1e6;
    state.counters["copy_worst_block_us"] = plainWorst * 1e6;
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
// Room size in hundredths: at 0 the diffusers' taps are shorter than a chunk of the block.
BENCHMARK(reverb)
    ->Args({256, 100})
    ->Args({256, 0})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
// Ratio in hundredths, six-point reading on or off: 1 as the chain runs it, 1.5 splicing.
BENCHMARK(tempoReader)
    ->Args({256, 100, 0})
    ->Args({256, 150, 0})
    ->Args({256, 150, 1})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(reverbRoomSweep)->Arg(256)->Iterations(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
