#include "dsp/agc_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// The gain falls from 1 to 0 in 1024 samples at 48 kHz (21 ms) and climbs back in 4410
// (92 ms); the lengths scale with the rate.
constexpr double kAttackAt48k = 1024;
constexpr double kReleaseAt48k = 4410;

// The largest |x| of a block, four at a time where SSE is there. A NaN sample is passed over
// either way (max keeps its other operand when one is NaN, as std::max(largest, x) keeps
// largest), and the maximum does not depend on the order, so both give the same value. With a
// gain other than 1 the samples are scaled first, in the same pass: each sample as a separate
// scaling pass would leave it, measured after.
float largestMagnitude(float* s, int frames, float gain) {
    float largest = 0;
    int i = 0;
    const bool scale = gain != 1;
#if defined(__SSE2__)
    if (frames >= 8) {
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128 g = _mm_set1_ps(gain);
        __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
        if (scale) {
            for (; i + 8 <= frames; i += 8) {
                const __m128 x0 = _mm_mul_ps(_mm_loadu_ps(s + i), g);
                const __m128 x1 = _mm_mul_ps(_mm_loadu_ps(s + i + 4), g);
                _mm_storeu_ps(s + i, x0);
                _mm_storeu_ps(s + i + 4, x1);
                m0 = _mm_max_ps(_mm_andnot_ps(sign, x0), m0);
                m1 = _mm_max_ps(_mm_andnot_ps(sign, x1), m1);
            }
        } else {
            for (; i + 8 <= frames; i += 8) {
                m0 = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(s + i)), m0);
                m1 = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(s + i + 4)), m1);
            }
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_max_ps(m0, m1));
        for (float x : lanes) largest = std::max(largest, x);
    }
#endif
    for (; i < frames; ++i) {
        if (scale) s[i] *= gain;
        largest = std::max(largest, std::fabs(s[i]));
    }
    return largest;
}

float fromBits(uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

uint32_t toBits(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// How many steps of the glide from g, whose first step gave first, land on one evenly spaced
// grid, and at most limit of them. Between two powers of two the floats are evenly spaced:
// adding the same step to each rounds to the same multiple of the spacing (unless the step lies
// exactly halfway between two multiples, where the rounding to even alternates), so those
// steps are the first one's again and again, and a step's bit pattern is the previous one's
// plus a constant. A run stops before it would leave the gain's power of two (a step down onto
// its lowest float could round into the finer grid below) and before it would reach or pass
// the target, where the glide lands on the target instead. 0 when no such run is safe.
int gridSteps(float g, float first, float step, float target, int limit) {
    const uint32_t from = toBits(g), to = toBits(first);
    const uint32_t exponent = from >> 23;
    // Positive normal gains only; a target that is not a positive finite float plays no part.
    if (exponent == 0 || exponent >= 254 || (to >> 23) != exponent) return 0;
    if (!(target >= 0 && target < 1e30f)) return 0;
    // The step in units of the spacing (a power of two: exact) must not end in a half.
    const double units = std::ldexp(double(step), 150 - int(exponent));
    if (units - std::floor(units) == 0.5) return 0;
    const int64_t bottom = int64_t(exponent) << 23, top = bottom + (int64_t(1) << 23);
    const int64_t t = toBits(target);
    const int64_t delta = int64_t(to) - int64_t(from);
    int64_t steps;
    if (delta > 0)  // up: every step stays below both the target and the next power of two
        steps = (std::min(t, top) - 1 - int64_t(from)) / delta;
    else if (delta < 0)  // down: every step stays above the target and the lowest float
        steps = (int64_t(from) - std::max(t, bottom) - 1) / -delta;
    else
        return 0;
    return int(std::clamp<int64_t>(steps, 0, limit));
}

// Scales s[0..count) by g.
void scale(float* s, int count, float g) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 gains = _mm_set1_ps(g);
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(s + i, _mm_mul_ps(_mm_loadu_ps(s + i), gains));
#endif
    for (; i < count; ++i) s[i] *= g;
}

// Scales s[0..count) by the gains of count grid steps: gain bits from + delta, from + 2 delta...
void applyGridSteps(float* s, int count, uint32_t from, int32_t delta) {
    int i = 0;
#if defined(__SSE2__)
    __m128i bits = _mm_add_epi32(_mm_set1_epi32(int(from)),
                                 _mm_setr_epi32(delta, 2 * delta, 3 * delta, 4 * delta));
    const __m128i stride = _mm_set1_epi32(4 * delta);
    for (; i + 4 <= count; i += 4) {
        _mm_storeu_ps(s + i, _mm_mul_ps(_mm_loadu_ps(s + i), _mm_castsi128_ps(bits)));
        bits = _mm_add_epi32(bits, stride);
    }
#endif
    for (; i < count; ++i) s[i] *= fromBits(from + uint32_t(delta) * uint32_t(i + 1));
}

// The peak window: a loud moment holds the limiter's target down for this many samples.
constexpr int kWindow = 512;
// Headroom below the ceiling that a limited block is brought to.
constexpr double kHeadroom = static_cast<double>(0.97f);
// The automatic gain's peak follower decays a little every frame and a lot every 128 frames
// without a new peak.
constexpr double kFollowerDecay = static_cast<double>(0.998f);
constexpr double kFollowerDrop = 0.92;
constexpr int kFollowerHold = 128;
// The automatic gain stage is off while its threshold is at or above this.
constexpr float kThresholdOff = 32767.0f;

}  // namespace

agc_limiter::agc_limiter(double rate) {
    setSampleRate(rate);
}

void agc_limiter::setSampleRate(double rate) {
    if (!(rate > 0)) return;
    attackStep.store(static_cast<float>(1 / static_cast<float>(rate * kAttackAt48k / 48000)),
                     std::memory_order_relaxed);
    releaseStep.store(static_cast<float>(1 / static_cast<float>(rate * kReleaseAt48k / 48000)),
                      std::memory_order_relaxed);
}

void agc_limiter::setParameter(int id, double value) {
    const float v = static_cast<float>(value);
    auto balanceGains = [this] {
        const float vol = volume.load(std::memory_order_relaxed);
        const float bal = balance.load(std::memory_order_relaxed);
        leftInputGain.store((1 - bal) * vol, std::memory_order_relaxed);
        rightInputGain.store((1 + bal) * vol, std::memory_order_relaxed);
    };
    switch (id) {
        case 0:
            volume.store(v, std::memory_order_relaxed);
            balanceGains();
            break;
        case 1:
            balance.store(v, std::memory_order_relaxed);
            balanceGains();
            break;
        case 2:
            leftInputGain.store(volume.load(std::memory_order_relaxed) * v,
                                std::memory_order_relaxed);
            break;
        case 3:
            rightInputGain.store(volume.load(std::memory_order_relaxed) * v,
                                 std::memory_order_relaxed);
            break;
        case 4:
            threshold.store(v, std::memory_order_relaxed);
            break;
        case 5:
            preGain.store(v, std::memory_order_relaxed);
            break;
        case 6:
            automaticAttack.store(v, std::memory_order_relaxed);
            break;
        case 7:
            automaticRelease.store(v, std::memory_order_relaxed);
            break;
        case 8:
            limiting.store(value > 0.5, std::memory_order_relaxed);
            break;
        case 9:
            peakStage.store(value > 0.5, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

double agc_limiter::getParameter(int id) const {
    switch (id) {
        case 0:
            return volume.load(std::memory_order_relaxed);
        case 8:
            return limiting.load(std::memory_order_relaxed) ? 1.0 : 0.0;
        case 10:
            return std::min(gainShown[0].load(std::memory_order_relaxed),
                            gainShown[1].load(std::memory_order_relaxed));
        default:
            return 0;
    }
}

bool agc_limiter::automaticGainActive() const {
    return threshold.load(std::memory_order_relaxed) < kThresholdOff;
}

void agc_limiter::automaticGain(float& left, float& right) {
    const float pre = preGain.load(std::memory_order_relaxed);
    if (pre != 1) {
        left *= pre;
        right *= pre;
    }
    follower = static_cast<float>(follower * kFollowerDecay);
    if (++followerCount > kFollowerHold) {
        follower = static_cast<float>(follower * kFollowerDrop);
        followerCount = 0;
    }
    for (float m : {std::fabs(right), std::fabs(left)})
        if (m > follower) {
            follower = m;
            followerCount = 0;
        }
    const float floor = 1 / pre;
    if (follower > threshold.load(std::memory_order_relaxed)) {
        if (automatic > floor)
            automatic =
                std::max(floor, automatic - 1 / automaticAttack.load(std::memory_order_relaxed));
    } else if (automatic < 1) {
        const float up = 1 / automaticRelease.load(std::memory_order_relaxed);
        automatic = 1 - automatic < up ? 1.0f : automatic + up;
    }
    if (automatic != 1) {
        left *= automatic;
        right *= automatic;
    }
}

void agc_limiter::publishGains() {
    gainShown[0].store(gain[0], std::memory_order_relaxed);
    gainShown[1].store(gain[1], std::memory_order_relaxed);
}

void agc_limiter::process(float* const* pair, int frames) {
    if (frames <= 0) return;
    const float inputGains[2] = {leftInputGain.load(std::memory_order_relaxed),
                                 rightInputGain.load(std::memory_order_relaxed)};
    const bool automaticOn = automaticGainActive();
    const bool peakOn = peakStage.load(std::memory_order_relaxed);
    if (automaticOn || !peakOn) {
        for (int c = 0; c < 2; ++c)
            if (inputGains[c] != 1)
                for (int i = 0; i < frames; ++i) pair[c][i] *= inputGains[c];
        if (automaticOn)
            for (int i = 0; i < frames; ++i) automaticGain(pair[0][i], pair[1][i]);
        if (!peakOn) return;
    }
    const bool limitAtOnce = limiting.load(std::memory_order_relaxed);
    for (int c = 0; c < 2; ++c) {
        float* s = pair[c];
        // Without the automatic stage the input gain is applied in the peak's pass.
        const float largest = largestMagnitude(s, frames, automaticOn ? 1.0f : inputGains[c]);
        peak[c] = std::max(peak[c], largest);
        windowCount[c] += frames;
        if (peak[c] > kCeiling) {
            target[c] = static_cast<float>(kCeiling * kHeadroom / peak[c]);
            if (gain[c] > target[c] && limitAtOnce) gain[c] = target[c];
        } else {
            target[c] = 1;
        }
        if (windowCount[c] >= kWindow) {
            peak[c] = 0;
            windowCount[c] = 0;
        }
        if (target[c] == 1 && gain[c] == 1) continue;
        // The glide, sample by sample, until it rests on its target (the steps are read
        // once for the block); from then on every sample takes the same gain. Where the
        // steps fall on one evenly spaced grid of floats, a run of them is applied at once.
        const float down = attackStep.load(std::memory_order_relaxed);
        const float up = releaseStep.load(std::memory_order_relaxed);
        const float t = target[c];
        const auto next = [down, up, t](float g) {
            if (g - down > t) return g - down;
            if (t > g + up) return g + up;
            return t;
        };
        float g = gain[c];
        int i = 0;
        while (i < frames) {
            const float n = next(g);
            if (n == g) break;  // a fixed point of the glide
            const int run = gridSteps(g, n, n > g ? up : down, t, frames - i);
            if (run >= 4) {
                const uint32_t from = toBits(g);
                const int32_t delta = int32_t(toBits(n)) - int32_t(from);
                applyGridSteps(s + i, run, from, delta);
                g = fromBits(from + uint32_t(delta) * uint32_t(run));
                i += run;
                continue;
            }
            g = n;
            s[i++] *= g;
        }
        scale(s + i, frames - i, g);
        gain[c] = g;
    }
    publishGains();
}

agc_limiter::FrameSettings agc_limiter::frameSettings() const {
    return {{leftInputGain.load(std::memory_order_relaxed),
             rightInputGain.load(std::memory_order_relaxed)},
            automaticGainActive(),
            peakStage.load(std::memory_order_relaxed),
            limiting.load(std::memory_order_relaxed),
            attackStep.load(std::memory_order_relaxed),
            releaseStep.load(std::memory_order_relaxed)};
}

void agc_limiter::processFrame(float* left, float* right) {
    processFrame(frameSettings(), left, right);
    publishGains();
}

void agc_limiter::processFrame(const FrameSettings& settings, float* left, float* right) {
    *left *= settings.inputGains[0];
    *right *= settings.inputGains[1];
    if (settings.automatic) automaticGain(*left, *right);
    if (!settings.peakStage) return;
    peakFrame(settings, 0, left);
    peakFrame(settings, 1, right);
}

__attribute__((always_inline)) inline void agc_limiter::peakFrame(const FrameSettings& settings,
                                                                  int c, float* sample) {
    const float m = std::fabs(*sample);
    peak[c] = std::max(peak[c], m);
    ++windowCount[c];
    const bool windowEnds = windowCount[c] >= kWindow;
    if (windowEnds || peak[c] > kCeiling) {
        float g;
        if (m > kCeiling) {
            // Halfway from the previous sample's level to the ceiling, so a single
            // spike is not squashed harder than the rise into it needs.
            const float r =
                kCeiling > previousMagnitude[c] ? (previousMagnitude[c] + kCeiling) / 2 : kCeiling;
            g = r / peak[c];
            if (gain[c] > g && settings.limitAtOnce) gain[c] = g;
        } else {
            g = peak[c] > 1 ? kCeiling / peak[c] : 1.0f;
        }
        if (g > 1)
            g = 1;
        else if (g < 1)
            g = static_cast<float>(g * 0.97);
        // Within a window the target only falls.
        if (windowEnds || target[c] > g) target[c] = g;
        if (windowEnds) {
            peak[c] = 0;
            windowCount[c] = 0;
        }
    }
    // One step of the gain toward the target: down by the attack step, up by the release
    // step.
    if (gain[c] - settings.down > target[c])
        gain[c] -= settings.down;
    else if (target[c] > gain[c] + settings.up)
        gain[c] += settings.up;
    else
        gain[c] = target[c];
    if (gain[c] != 1 && gain[c] > 0) *sample *= gain[c];
    previousMagnitude[c] = m;
}

// At gain and target 1 with every sample (and the peak held) at or below the ceiling, a frame
// only moves the peak window: a window that ends finds a level that needs no limiting and
// keeps the target at 1, and the glide stays on it. So the run's samples stay as they are
// and the peak becomes the largest magnitude since the last window end in the run.
bool agc_limiter::restingRun(const FrameSettings& settings, int c, float* s, int frames) {
    if (gain[c] != 1 || target[c] != 1 || !(peak[c] <= kCeiling) || settings.down <= 0 ||
        settings.up < 0)
        return false;
    float largest = 0;
    for (int i = 0; i < frames; ++i) largest = std::max(largest, std::fabs(s[i]));
    if (!(largest <= kCeiling)) return false;
    int i = 0;
    while (i < frames) {
        const int run = std::min(frames - i, kWindow - windowCount[c]);
        float m = peak[c];
        for (int k = i; k < i + run; ++k) m = std::max(m, std::fabs(s[k]));
        windowCount[c] += run;
        if (windowCount[c] >= kWindow) {
            m = 0;
            windowCount[c] = 0;
        }
        peak[c] = m;
        i += run;
    }
    previousMagnitude[c] = std::fabs(s[frames - 1]);
    return true;
}

void agc_limiter::processFrames(const FrameSettings& settings, float* left, float* right,
                                int frames) {
    if (frames <= 0) return;
    if (settings.automatic || !settings.peakStage) {
        for (int i = 0; i < frames; ++i) processFrame(settings, left + i, right + i);
        return;
    }
    float* channels[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        float* s = channels[c];
        const float g = settings.inputGains[c];
        for (int i = 0; i < frames; ++i) s[i] *= g;
        if (restingRun(settings, c, s, frames)) continue;
        for (int i = 0; i < frames; ++i) peakFrame(settings, c, s + i);
    }
}

void agc_limiter::clearState() {
    for (int c = 0; c < 2; ++c) {
        peak[c] = 0;
        previousMagnitude[c] = 0;
        windowCount[c] = 0;
        gain[c] = 1;
        target[c] = 1;
    }
    automatic = 1;
    follower = 0;
    followerCount = 0;
    publishGains();
}
