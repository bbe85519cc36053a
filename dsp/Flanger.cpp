#include "dsp/Flanger.h"

#include <algorithm>
#include <cmath>

#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr double kPi = 3.14159265358979323846;
// Sweep depth and ring length at 44.1 kHz, in samples.
constexpr double kDepthAt44100 = 340;
constexpr double kRingAt44100 = 880;
constexpr double kMinimumDelay = 6;
// The mix constants are the doubles of single-precision 0.9, 0.7 and 0.55.
constexpr double kWetMix = 0.8999999761581421;
constexpr double kSecondTapMix = 0.699999988079071;
constexpr double kFeedbackMix = 0.550000011920929;
constexpr float kHighPassOff = 5;
using Two = double __attribute__((vector_size(16)));

// A position brought into 0..count: count subtracted while above it, added while below 0, in
// one step when it lies far out (a huge stereo offset must not loop on the audio thread).
double bringIntoRing(double position, int count) {
    if (!std::isfinite(position)) return 0;
    if (std::fabs(position) > 4.0 * count) position = std::fmod(position, double(count));
    while (position > count) position -= count;
    while (position < 0) position += count;
    return position;
}

// How many frames of a run may come before the frame that reads at `at` (a position within
// 0..count) while its writer stands at w: none of them may write a frame of the ring the
// read uses (frames i - 2 .. i + 3 of it), or the read would see what it must not yet.
int clearance(int w, double at, int count) {
    // at lies within 0..count and w within 0..count - 1.
    long long behind = w - static_cast<long long>(at);
    if (behind < 0) behind += count;
    // Frame i + j lies behind - j frames behind the writer.
    if (behind >= 4 && behind + 2 < count) return int(behind - 3);
    long long room = count;
    for (int j = -2; j <= 3; ++j) {
        long long d = (behind - j) % count;
        if (d < 0) d += count;
        if (d >= 1) room = std::min(room, d);
    }
    return int(room);
}

// sin² of x within 0..π, without a library call and to the same bits for one value as for
// two side by side: folded into 0..π/2 (sin² repeats every π), then sin's series to x¹⁹,
// within a few parts in 10¹⁶ of sin there.
template <typename T>
T foldedSinSquared(T x) {
    const T r = x < kPi / 2 ? x : kPi - x;
    const T r2 = r * r;
    T p = -8.2206352466243297e-18 * r2 + 2.8114572543455208e-15;
    p = p * r2 - 7.6471637318198164e-13;
    p = p * r2 + 1.6059043836821613e-10;
    p = p * r2 - 2.5052108385441720e-08;
    p = p * r2 + 2.7557319223985893e-06;
    p = p * r2 - 1.9841269841269841e-04;
    p = p * r2 + 8.3333333333333333e-03;
    p = p * r2 - 1.6666666666666666e-01;
    const T s = r + r * r2 * p;
    return s * s;
}

// sin² of any x: brought into 0..π first.
double sinSquared(double x) {
    if (std::isfinite(x) && !(x >= 0 && x <= kPi))
        x = std::clamp(x - std::floor(x / kPi) * kPi, 0.0, kPi);
    return foldedSinSquared(x);
}
}  // namespace

Flanger::Flanger(double sampleRate)
    : strength(sampleRate),
      depth(sampleRate / 44100 * kDepthAt44100),
      count(std::max(6, static_cast<int>(sampleRate / 44100 * kRingAt44100))),
      highPass(sampleRate, filter::kLowShelf) {
    for (auto& ring : rings) ring.assign(size_t(count), 0.0f);
    highPass.setFrequency(kHighPassOff);
    highPass.setGain(-24);
}

void Flanger::setSampleRate(double rate) {
    strength.setSampleRate(rate);
    highPass.setSampleRate(rate);
}

void Flanger::setParameter(int id, double value) {
    switch (id) {
        case 0:
            phase.store(value * kPi / 2, kRelaxed);
            break;
        case 1:
            strength.setTarget(value);
            break;
        case 2:
            autoValue.store(float(value), kRelaxed);
            autoSweep.store(value > 0.5, kRelaxed);
            break;
        case 3:
            speed.store(value >= 1 ? float(value) : 1.0f, kRelaxed);
            break;
        case 4:
            stereoOffset.store(saturatingInt(value), kRelaxed);
            break;
        case 5:
            feedback.store(float(value), kRelaxed);
            break;
        case 6:
            highPass.setFrequency(float(value));
            break;
        case 7:
            sound.store(float(value), kRelaxed);
            break;
        default:
            break;
    }
}

double Flanger::getParameter(int id) const {
    switch (id) {
        case 0:
            return phase.load(kRelaxed) / kPi;
        case 1:
            return strength.getTarget();
        case 2:
            return autoValue.load(kRelaxed);
        case 3:
            return speed.load(kRelaxed);
        case 4:
            return stereoOffset.load(kRelaxed);
        case 5:
            return feedback.load(kRelaxed);
        case 6:
            return highPass.getParameter(0);
        case 7:
            return sound.load(kRelaxed);
        default:
            return 0;
    }
}

double Flanger::sweepPeriod(float soundNow) const {
    return soundNow > 0.75 ? double(speed.load(kRelaxed)) * 4 * 1 /
                                 static_cast<float>(1 + 36 * (soundNow - 0.75))
                           : double(speed.load(kRelaxed)) * 4;
}

__attribute__((always_inline)) inline double Flanger::advanceSweep(double sweep, double step) {
    sweep += step;
    if (!std::isfinite(sweep)) sweep = 0;
    if (sweep > 64 * kPi) sweep = std::fmod(sweep, kPi);
    while (sweep > kPi) sweep -= kPi;
    return sweep;
}

float Flanger::delayAt(double sweep) const {
    return static_cast<float>(sinSquared(sweep) * depth) + float(kMinimumDelay);
}

Flanger::FrameSettings Flanger::frameSettings(float soundNow) const {
    return {soundNow, stereoOffset.load(kRelaxed), feedback.load(kRelaxed),
            highPass.getParameter(0) > kHighPassOff,
            soundNow < 0.75 ? soundNow / 0.75 : 1 - (soundNow - 0.75) * 4};
}

__attribute__((always_inline)) inline int Flanger::tapPositions(const FrameSettings& set, int w,
                                                                float delay, double* at) const {
    at[0] = bringIntoRing(float(w) - delay, count);
    at[1] = bringIntoRing(double(float(w) - delay) - set.offset, count);
    if (!(set.sound > 0)) return 2;
    const double from = w;
    at[2] = bringIntoRing(from - delay / 2.002, count);
    at[3] = bringIntoRing(from - delay / 2.001 - set.offset, count);
    return 4;
}

__attribute__((always_inline)) inline void Flanger::mixFrame(const FrameSettings& set, double str,
                                                             double dryShare, const float* taps,
                                                             float* left, float* right) {
    float l = *left, r = *right;
    float dryLeft = l, dryRight = r;
    l = float(taps[0] * str * kWetMix + dryShare * l);
    r = float(taps[1] * str * kWetMix + dryShare * r);
    if (set.sound > 0) {
        l = float(l + taps[2] * str * set.secondTap * kSecondTapMix);
        r = float(r + taps[3] * str * set.secondTap * kSecondTapMix);
    }
    const float fb = set.feedback;
    if (fb != 0) {
        dryLeft = float(dryLeft + l * fb * kFeedbackMix);
        dryRight = float(dryRight + r * fb * kFeedbackMix);
    }
    if (set.highPass) highPass.processStereo(&dryLeft, &dryRight);
    rings[0][size_t(writePosition)] = flushDenormal(dryLeft);
    rings[1][size_t(writePosition)] = flushDenormal(dryRight);
    if (++writePosition == count) writePosition = 0;
    *left = l;
    *right = r;
}

void Flanger::process(float* left, float* right) {
    strength.step();
    const double str = strength.getCurrent();
    const float soundNow = sound.load(kRelaxed);

    double sweep = phase.load(kRelaxed);
    if (autoSweep.load(kRelaxed)) {
        sweep = advanceSweep(sweep, kPi / sweepPeriod(soundNow));
        phase.store(sweep, kRelaxed);
    }
    const FrameSettings set = frameSettings(soundNow);
    double at[4] = {};
    const int reads = tapPositions(set, writePosition, delayAt(sweep), at);
    // Left ring: the tap and the second tap; then the right ring's.
    double leftAt[2] = {at[0], at[2]}, rightAt[2] = {at[1], at[3]};
    float leftTaps[2], rightTaps[2];
    SixPointInterpolator::readEach(rings[0].data(), count, leftAt, leftTaps, reads / 2);
    SixPointInterpolator::readEach(rings[1].data(), count, rightAt, rightTaps, reads / 2);
    const float taps[4] = {leftTaps[0], rightTaps[0], leftTaps[1], rightTaps[1]};
    mixFrame(set, str, 1 - str / 5, taps, left, right);
}

void Flanger::mixChunk(const FrameSettings& set, const double* str, const double* dryShare,
                       const float* delay, float* left, float* right, int n) {
    double at[4][kChunk];
    int limit[kChunk];
    int reads = 2;
    for (int k = 0, w = writePosition; k < n; ++k) {
        double frameAt[4];
        reads = tapPositions(set, w, delay[k], frameAt);
        int room = count;
        for (int r = 0; r < reads; ++r) {
            at[r][k] = frameAt[r];
            room = std::min(room, clearance(w, frameAt[r], count));
        }
        limit[k] = room;
        if (++w == count) w = 0;
    }
    float taps[4][kChunk];
    for (int first = 0; first < n;) {
        int end = first + 1;
        while (end < n && end - first < limit[end]) ++end;
        for (int r = 0; r < reads; ++r)
            SixPointInterpolator::readEach(rings[r % 2].data(), count, &at[r][first],
                                           &taps[r][first], end - first);
        for (int k = first; k < end; ++k) {
            const float frameTaps[4] = {taps[0][k], taps[1][k], taps[2][k], taps[3][k]};
            mixFrame(set, str[k], dryShare[k], frameTaps, left + k, right + k);
        }
        first = end;
    }
}

void Flanger::process(float* const* pair, int frames) {
    float* left = pair[0];
    float* right = pair[1];
    for (int at = 0; at < frames; at += kChunk) {
        const int n = std::min(kChunk, frames - at);
        const float soundNow = sound.load(kRelaxed);
        const double start = phase.load(kRelaxed);
        const bool sweeping = autoSweep.load(kRelaxed);
        // The step each frame adds to the phase, worked out once for the chunk.
        const double step = kPi / sweepPeriod(soundNow);
        // Each frame's strength and the dry share it leaves, 1 - strength / 5.
        double str[kChunk], dryShare[kChunk];
        if (strength.isRamping()) {
            for (int i = 0; i < n; ++i) {
                strength.step();
                str[i] = strength.getCurrent();
                dryShare[i] = 1 - str[i] / 5;
            }
        } else {
            std::fill_n(str, n, strength.getCurrent());
            std::fill_n(dryShare, n, 1 - str[0] / 5);
        }
        float delay[kChunk];
        double sweep = start;
        if (sweeping) {
            // The sweep's phases first, then their delays side by side.
            double phases[kChunk];
            for (int i = 0; i < n; ++i) phases[i] = sweep = advanceSweep(sweep, step);
            delays(phases, delay, n);
        } else {
            // A held phase gives every frame the same delay.
            std::fill_n(delay, n, delayAt(sweep));
        }
        // A phase set from another thread meanwhile is kept, as the next frame would take it.
        double expected = start;
        if (sweeping) phase.compare_exchange_strong(expected, sweep, kRelaxed);
        mixChunk(frameSettings(soundNow), str, dryShare, delay, left + at, right + at, n);
    }
}

void Flanger::delays(const double* phases, float* delay, int n) const {
    int i = 0;
    // Two at a time while the phases lie in the sweep's range, as they do once it runs.
    for (; i + 2 <= n; i += 2) {
        const Two x = {phases[i], phases[i + 1]};
        if (!(x[0] >= 0 && x[0] <= kPi && x[1] >= 0 && x[1] <= kPi)) break;
        const Two d = foldedSinSquared(x) * depth;
        delay[i] = static_cast<float>(d[0]) + float(kMinimumDelay);
        delay[i + 1] = static_cast<float>(d[1]) + float(kMinimumDelay);
    }
    for (; i < n; ++i) delay[i] = delayAt(phases[i]);
}

void Flanger::clearState() {
    for (auto& ring : rings) std::fill(ring.begin(), ring.end(), 0.0f);
    highPass.clearHistory();
}
