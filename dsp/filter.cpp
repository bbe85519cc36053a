#include "dsp/filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "dsp/SampleMath.h"

namespace {

// A gain or wet change of 1 takes 50 frames at 44.1 kHz; the step scales with the rate.
constexpr float kStepAt44100 = 0.02f;
// Frequencies glide by a fixed number of hertz per frame, finer in the low range where a
// hertz is heard.
constexpr float kFineFrequencyBelow = 600;
constexpr float kFineFrequencyStep = 0.4f;
constexpr float kCoarseFrequencyStep = 7;
constexpr float kLowestFrequency = 5;
constexpr float kNyquistMargin = 100;
constexpr float kNarrowestBandwidth = 0.2f;
constexpr float kWidestBandwidth = 20;
// 2 pi and ln 2 / 2 as the coefficient formulas use them.
constexpr float kTwoPi = 6.2831854820251465f;
constexpr double kHalfLn2 = 0.3465735912322998;

float stepFor(float rate) {
    return 44100.0f / rate * kStepAt44100;
}

// Moves value toward target by at most step, landing exactly on it when within.
float toward(float value, float target, float step) {
    if (value < target) return target - value <= step ? target : value + step;
    if (value > target) return value - target <= step ? target : value - step;
    return target;
}

// The type whose coefficients a gain of this sign needs: a cut of a shelf is the opposite
// shelf boosted, a peaking cut a notch, and a boosted low- or high-pass a shelf.
int effectiveTypeFor(int type, int sign, int previous) {
    if (sign > 0) {
        if (type == filter::kLowPass) return filter::kHighShelf;
        if (type == filter::kHighPass) return filter::kLowShelf;
        return type;
    }
    if (sign < 0) {
        if (type == filter::kLowShelf) return filter::kHighShelf;
        if (type == filter::kHighShelf) return filter::kLowShelf;
        if (type == filter::kPeaking) return filter::kNotch;
        return type;
    }
    return previous < 0 ? type : previous;
}

}  // namespace

// A rate not yet known (0) would make every coefficient NaN; such a filter runs at 44.1 kHz
// until it is given one.
filter::filter(double rate, int initialType)
    : sampleRate(rate > 0 ? static_cast<float>(rate) : 44100.0f),
      step(stepFor(sampleRate.load(std::memory_order_relaxed))),
      targetType(initialType) {}

template <typename T>
void filter::setTarget(std::atomic<T>& target, T value) {
    if (static_cast<double>(value) == static_cast<double>(target.load(std::memory_order_relaxed)))
        return;
    target.store(value, std::memory_order_relaxed);
    changes.fetch_add(1, std::memory_order_release);
}

void filter::setFrequency(float hz) {
    const float highest = sampleRate.load(std::memory_order_relaxed) / 2 - kNyquistMargin;
    if (!(hz >= kLowestFrequency)) hz = kLowestFrequency;
    if (hz > highest) hz = highest;
    setTarget(targetFrequency, hz);
}

void filter::setSampleRate(double rate) {
    const float r = static_cast<float>(rate);
    if (!(r > 0) || r == sampleRate.load(std::memory_order_relaxed)) return;
    sampleRate.store(r, std::memory_order_relaxed);
    step.store(stepFor(r), std::memory_order_relaxed);
    rateChanged.store(true, std::memory_order_relaxed);
    changes.fetch_add(1, std::memory_order_release);
}

void filter::setShelfSlope(float s) {
    setTarget(targetSlope, s);
}

void filter::setBandwidth(float octaves) {
    if (!(octaves >= kNarrowestBandwidth)) octaves = kNarrowestBandwidth;
    if (octaves > kWidestBandwidth) octaves = kWidestBandwidth;
    setTarget(targetBandwidth, octaves);
}

void filter::setType(int t) {
    setTarget(targetType, t);
}

void filter::setGain(float g) {
    setTarget(targetGain, g);
}

void filter::setParameter(int id, double value) {
    switch (id) {
        case 0:
            setFrequency(static_cast<float>(value));
            break;
        case 1:
            setSampleRate(value);
            break;
        case 2:
            setShelfSlope(static_cast<float>(value));
            break;
        case 3:
            setBandwidth(static_cast<float>(value));
            break;
        case 4:
            setType(std::isfinite(value) ? static_cast<int>(value) : 0);
            break;
        case 5:
            setGain(static_cast<float>(value));
            break;
        default:
            break;
    }
}

double filter::getParameter(int id) const {
    switch (id) {
        case 0:
            return targetFrequency.load(std::memory_order_relaxed);
        case 3:
            return targetBandwidth.load(std::memory_order_relaxed);
        case 5:
            return targetGain.load(std::memory_order_relaxed);
        case 6:
            return currentGain.load(std::memory_order_relaxed);
        default:
            return 0;
    }
}

bool filter::isUpToDate() const {
    return changes.load(std::memory_order_acquire) == settledAt;
}

void filter::update() {
    const uint32_t seen = changes.load(std::memory_order_acquire);
    const float toFrequency = targetFrequency.load(std::memory_order_relaxed);
    const float toGain = targetGain.load(std::memory_order_relaxed);
    const float toBandwidth = targetBandwidth.load(std::memory_order_relaxed);
    const float toSlope = targetSlope.load(std::memory_order_relaxed);
    const int toType = targetType.load(std::memory_order_relaxed);
    const float s = step.load(std::memory_order_relaxed);
    const bool rerate = rateChanged.exchange(false, std::memory_order_relaxed);

    if (!rerate && frequency == toFrequency && gain == toGain && bandwidth == toBandwidth &&
        type == toType && slope == toSlope && targetMix == mix) {
        settledAt = seen;
        return;
    }
    if (type != toType) {
        // Fade out in the old type; switch (and let the frequency jump) only once silent.
        targetMix = 0;
        if (gain > s)
            gain -= s;
        else if (gain < -s)
            gain += s;
        else if (mix == 0) {
            gain = 0;
            type = toType;
            frequency = toFrequency;
        }
    } else {
        const float frequencyStep =
            frequency < kFineFrequencyBelow ? kFineFrequencyStep : kCoarseFrequencyStep;
        frequency = toward(frequency, toFrequency, frequencyStep);
        gain = toward(gain, toGain, s);
        targetMix = gain != 0 ? 1.0f : 0.0f;
    }
    wet = std::fabs(gain);
    mix = toward(mix, targetMix, s);
    bandwidth = toward(bandwidth, toBandwidth, s);
    const float sign = gain != 0 ? gain : toGain;
    effectiveType = effectiveTypeFor(type, (sign > 0) - (sign < 0), effectiveType);
    slope = toSlope;
    computeCoefficients();
    currentGain.store(gain, std::memory_order_relaxed);
}

void filter::computeCoefficients() {
    const int t = effectiveType;
    float A = 1;
    if (t == kLowShelf || t == kHighShelf || t == kPeaking)
        A = static_cast<float>(std::pow(10.0, std::fabs(gain) / 40.0));
    const float w0 = frequency * kTwoPi / sampleRate.load(std::memory_order_relaxed);
    const float sinW = std::sin(w0);
    const float c = std::cos(w0);
    float alpha = 0;
    if (t >= kNotch && t <= kBandPass)
        alpha = static_cast<float>(sinW * std::sinh(kHalfLn2 * bandwidth * w0 / sinW));
    float beta = 0;
    if (t == kLowShelf || t == kHighShelf) {
        const float squared = A * A;
        // A slope steeper than the gain allows would take the root of a negative number;
        // it is held at the steepest slope that has a real shelf instead.
        const float radicand = (squared + 1) / slope - (A - 1) * (A - 1);
        const float shelfFactor = radicand > 0 ? std::sqrt(radicand) : 0.0f;
        beta = shelfFactor * sinW;
    }
    Coefficients k{1, 0, 0, 1, 0, 0};
    switch (t) {
        case kLowShelf:
            k = {A * ((A + 1) - (A - 1) * c + beta), 2 * A * ((A - 1) - (A + 1) * c),
                 A * ((A + 1) - (A - 1) * c - beta), (A + 1) + (A - 1) * c + beta,
                 -2 * ((A - 1) + (A + 1) * c),       (A + 1) + (A - 1) * c - beta};
            break;
        case kHighShelf:
            k = {A * ((A + 1) + (A - 1) * c + beta), -2 * A * ((A - 1) + (A + 1) * c),
                 A * ((A + 1) + (A - 1) * c - beta), (A + 1) - (A - 1) * c + beta,
                 2 * ((A - 1) - (A + 1) * c),        (A + 1) - (A - 1) * c - beta};
            break;
        case kNotch:
            k = {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
            break;
        case kPeaking:
            k = {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
            break;
        case kLowPass:
            k = {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
            break;
        case kHighPass:
            k = {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
            break;
        case kBandPass:
            k = {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
            break;
        default:
            break;  // an unknown type passes the signal
    }
    raw = k;
    feedForward[0] = k.b0 / k.a0;
    feedForward[1] = k.b1 / k.a0;
    feedForward[2] = k.b2 / k.a0;
    feedBack[1] = -k.a1 / k.a0;
    feedBack[2] = -k.a2 / k.a0;
    outputGain = gain < 0 ? 1.0f / std::exp2(-gain / 6) : 1.0f;
}

void filter::settle() {
    const float toGain = targetGain.load(std::memory_order_relaxed);
    const int toType = targetType.load(std::memory_order_relaxed);
    // One update computes the coefficients of the reached values (the rate flag makes sure
    // it does), the next finds everything reached.
    type = toType;
    frequency = targetFrequency.load(std::memory_order_relaxed);
    gain = toGain;
    bandwidth = targetBandwidth.load(std::memory_order_relaxed);
    targetMix = mix = gain != 0 ? 1.0f : 0.0f;
    rateChanged.store(true, std::memory_order_relaxed);
    update();
    update();
}

float filter::blend(float x, float y) const {
    const int t = effectiveType;
    if (t == kNotch || t == kLowPass || t == kHighPass) return (1 - wet) * x + wet * y;
    float out = outputGain * y;
    if (mix < 1) out = (1 - mix) * x + mix * out;
    return out;
}

float filter::filterSample(float x, int channel) {
    float* in = inputHistory[channel];
    float* out = outputHistory[channel];
    in[0] = x;
    const double y =
        static_cast<double>(feedForward[0]) * in[0] + static_cast<double>(feedForward[1]) * in[1] +
        static_cast<double>(feedForward[2]) * in[2] + static_cast<double>(feedBack[1]) * out[1] +
        static_cast<double>(feedBack[2]) * out[2];
    out[0] = flushDenormal(static_cast<float>(y));
    in[2] = in[1];
    in[1] = in[0];
    out[2] = out[1];
    out[1] = out[0];
    return blend(x, out[0]);
}

// The settled block path. The sum is the one filterSample's vector form makes, lane by lane
// in the same order and precision -- (x b0 + y[n-1] 0) + (x[n-1] b1 + y[n-1] a1) +
// (x[n-2] b2 + y[n-2] a2), each product and sum rounded to float -- so both paths give the
// same samples. The histories live in registers, the blend, fixed for the block, is chosen
// once instead of per sample, and the two channels run side by side: each sample waits on
// the one before it, so one channel alone would leave the processor idle most of the time.
namespace {
struct Section {
    float x1, x2, y0, y1, y2;
    float step(float x, const float* b, const float* a) {
        const float s0 = x * b[0] + y0 * a[0];
        const float s1 = x1 * b[1] + y1 * a[1];
        const float s2 = x2 * b[2] + y2 * a[2];
        const float y = flushDenormal(s0 + s1 + s2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        y0 = y;
        return y;
    }
};

// A settled filter's coefficients and both channels' histories, held in registers for a
// block.
struct SettledSections {
    float b[3], a[3];
    Section h[2];
    SettledSections(const float* feedForward, const float* feedBack,
                    const float (&inputHistory)[3][4], const float (&outputHistory)[3][4])
        : b{feedForward[0], feedForward[1], feedForward[2]},
          a{feedBack[0], feedBack[1], feedBack[2]} {
        for (int c = 0; c < 2; ++c)
            h[c] = {inputHistory[c][1], inputHistory[c][2], outputHistory[c][0],
                    outputHistory[c][1], outputHistory[c][2]};
    }
    void store(float (&inputHistory)[3][4], float (&outputHistory)[3][4]) const {
        for (int c = 0; c < 2; ++c) {
            inputHistory[c][0] = inputHistory[c][1] = h[c].x1;
            inputHistory[c][2] = h[c].x2;
            outputHistory[c][0] = h[c].y0;
            outputHistory[c][1] = h[c].y1;
            outputHistory[c][2] = h[c].y2;
        }
    }
};
}  // namespace

template <typename Blend>
void filter::filterBlockWith(float* const* pair, int frames, Blend blendOf) {
    SettledSections f(feedForward, feedBack, inputHistory, outputHistory);
    float* left = pair[0];
    float* right = pair[1];
    for (int i = 0; i < frames; ++i) {
        const float l = left[i], r = right[i];
        const float yl = f.h[0].step(l, f.b, f.a);
        const float yr = f.h[1].step(r, f.b, f.a);
        left[i] = blendOf(l, yl);
        right[i] = blendOf(r, yr);
    }
    f.store(inputHistory, outputHistory);
}

template <typename F>
void filter::withBlend(F&& f) const {
    const int t = effectiveType;
    if (t == kNotch || t == kLowPass || t == kHighPass) {
        const float w = wet;
        f([w](float x, float y) { return (1 - w) * x + w * y; });
    } else if (mix < 1) {
        const float g = outputGain, m = mix;
        f([g, m](float x, float y) { return (1 - m) * x + m * (g * y); });
    } else {
        const float g = outputGain;
        f([g](float, float y) { return g * y; });
    }
}

void filter::filterBlock(float* const* pair, int frames) {
    if (frames <= 0) return;
    if (pair[0] == pair[1]) {
        // One buffer given as both channels: filtered by the left history, then the result
        // by the right one, as the channels are taken one after the other.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) pair[c][i] = filterSample(pair[c][i], c);
        return;
    }
    withBlend([&](auto blendOf) { filterBlockWith(pair, frames, blendOf); });
}

void filter::processCascade(filter& first, filter& second, float* const* pair, int frames) {
    if (frames <= 0) return;
    if (pair[0] == pair[1] || &first == &second || !first.isUpToDate() || first.gain == 0 ||
        !second.isUpToDate() || second.gain == 0) {
        first.process(pair, frames);
        second.process(pair, frames);
        return;
    }
    first.withBlend([&](auto firstBlend) {
        second.withBlend([&](auto secondBlend) {
            SettledSections f(first.feedForward, first.feedBack, first.inputHistory,
                              first.outputHistory);
            SettledSections g(second.feedForward, second.feedBack, second.inputHistory,
                              second.outputHistory);
            float* left = pair[0];
            float* right = pair[1];
            for (int i = 0; i < frames; ++i) {
                const float l = left[i], r = right[i];
                const float fl = firstBlend(l, f.h[0].step(l, f.b, f.a));
                const float fr = firstBlend(r, f.h[1].step(r, f.b, f.a));
                left[i] = secondBlend(fl, g.h[0].step(fl, g.b, g.a));
                right[i] = secondBlend(fr, g.h[1].step(fr, g.b, g.a));
            }
            f.store(first.inputHistory, first.outputHistory);
            g.store(second.inputHistory, second.outputHistory);
        });
    });
}

void filter::processSample(float* sample, int channel) {
    if (channel < 0 || channel > 2) return;
    if (isUpToDate()) {
        if (gain == 0) return;
    } else {
        update();
    }
    *sample = filterSample(*sample, channel);
}

void filter::processStereo(float* left, float* right) {
    if (isUpToDate()) {
        if (gain == 0) return;
    } else {
        update();
    }
    *left = filterSample(*left, 0);
    *right = filterSample(*right, 1);
}

void filter::process(float* const* pair, int frames) {
    if (frames <= 0) return;
    if (!isUpToDate()) {
        // Gliding: the left channel takes one update per frame, the right follows with the
        // coefficients the block ended on.
        for (int i = 0; i < frames; ++i) {
            update();
            pair[0][i] = filterSample(pair[0][i], 0);
        }
        for (int i = 0; i < frames; ++i) pair[1][i] = filterSample(pair[1][i], 1);
        return;
    }
    if (gain == 0) return;
    filterBlock(pair, frames);
}

void filter::clearHistory() {
    for (auto& channel : inputHistory) std::fill(std::begin(channel), std::end(channel), 0.0f);
    for (auto& channel : outputHistory) std::fill(std::begin(channel), std::end(channel), 0.0f);
}
