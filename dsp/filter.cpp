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

// The settled block path. Both channels ride in the lanes of one vector, so one chain of
// instructions filters the pair, and the sum is ordered so that only the last product and
// addition wait on the sample just made: (x b0 + x[n-1] b1) + (x[n-2] b2 + y[n-2] a2) is
// ready before y[n-1] is, then y[n-1] a1 is added. Each sample waits on the one before it, so
// that wait, not the count of operations, sets the pace of a lone filter. The samples are
// the frame form's within float rounding (the frame form sums in doubles); the blend, fixed
// for the block, is chosen once instead of per sample.
namespace {
typedef float Lanes __attribute__((vector_size(16)));
typedef int32_t LaneBits __attribute__((vector_size(16)));

// A zero exponent (zero or denormal) becomes 0 in the two channels' lanes, as flushDenormal
// does. The test is a branch, not a mask in the sum's path: it is nearly always false and
// predicted so, and the next sample need not wait for it.
__attribute__((always_inline)) inline Lanes flushDenormals(Lanes y) {
    LaneBits bits;
    std::memcpy(&bits, &y, sizeof bits);
    const LaneBits zero = (bits & 0x7f800000) == 0;
#if defined(__SSE2__)
    const bool any = (_mm_movemask_ps(reinterpret_cast<__m128>(zero)) & 3) != 0;
#else
    const bool any = (zero[0] | zero[1]) != 0;
#endif
    if (__builtin_expect(!any, 1)) return y;
    bits &= ~zero;
    std::memcpy(&y, &bits, sizeof y);
    return y;
}

// A settled filter's coefficients and both channels' histories (left in lane 0, right in
// lane 1), held in registers for a block.
struct SettledSection {
    Lanes b0, b1, b2, a1, a2;
    Lanes x1, x2, y1, y2;
    SettledSection(const float* feedForward, const float* feedBack,
                   const float (&inputHistory)[3][4], const float (&outputHistory)[3][4])
        : b0(Lanes{} + feedForward[0]),
          b1(Lanes{} + feedForward[1]),
          b2(Lanes{} + feedForward[2]),
          a1(Lanes{} + feedBack[1]),
          a2(Lanes{} + feedBack[2]),
          x1{inputHistory[0][1], inputHistory[1][1], 0, 0},
          x2{inputHistory[0][2], inputHistory[1][2], 0, 0},
          y1{outputHistory[0][1], outputHistory[1][1], 0, 0},
          y2{outputHistory[0][2], outputHistory[1][2], 0, 0} {}
    __attribute__((always_inline)) Lanes step(Lanes x) {
        const Lanes early = (x * b0 + x1 * b1) + (x2 * b2 + y2 * a2);
        const Lanes y = flushDenormals(early + y1 * a1);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void store(float (&inputHistory)[3][4], float (&outputHistory)[3][4]) const {
        for (int c = 0; c < 2; ++c) {
            inputHistory[c][0] = inputHistory[c][1] = x1[c];
            inputHistory[c][2] = x2[c];
            outputHistory[c][0] = outputHistory[c][1] = y1[c];
            outputHistory[c][2] = y2[c];
        }
    }
};

__attribute__((always_inline)) inline Lanes framePair(const float* left, const float* right,
                                                      int i) {
    return Lanes{left[i], right[i], 0, 0};
}
}  // namespace

template <typename Blend>
void filter::filterBlockWith(float* const* pair, int frames, Blend blendOf) {
    SettledSection f(feedForward, feedBack, inputHistory, outputHistory);
    float* left = pair[0];
    float* right = pair[1];
    for (int i = 0; i < frames; ++i) {
        const Lanes x = framePair(left, right, i);
        const Lanes out = blendOf(x, f.step(x));
        left[i] = out[0];
        right[i] = out[1];
    }
    f.store(inputHistory, outputHistory);
}

template <typename F>
void filter::withBlend(F&& f) const {
    const int t = effectiveType;
    if (t == kNotch || t == kLowPass || t == kHighPass) {
        const float w = wet;
        f([w](auto x, auto y) { return (1 - w) * x + w * y; });
    } else if (mix < 1) {
        const float g = outputGain, m = mix;
        f([g, m](auto x, auto y) { return (1 - m) * x + m * (g * y); });
    } else {
        const float g = outputGain;
        f([g](auto, auto y) { return g * y; });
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
            SettledSection f(first.feedForward, first.feedBack, first.inputHistory,
                             first.outputHistory);
            SettledSection g(second.feedForward, second.feedBack, second.inputHistory,
                             second.outputHistory);
            float* left = pair[0];
            float* right = pair[1];
            for (int i = 0; i < frames; ++i) {
                const Lanes x = framePair(left, right, i);
                const Lanes between = firstBlend(x, f.step(x));
                const Lanes out = secondBlend(between, g.step(between));
                left[i] = out[0];
                right[i] = out[1];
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
