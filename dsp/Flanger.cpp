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

// A position brought into 0..count: count subtracted while above it, added while below 0, in
// one step when it lies far out (a huge stereo offset must not loop on the audio thread).
double bringIntoRing(double position, int count) {
    if (!std::isfinite(position)) return 0;
    if (std::fabs(position) > 4.0 * count) position = std::fmod(position, double(count));
    while (position > count) position -= count;
    while (position < 0) position += count;
    return position;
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

void Flanger::tapPair(double leftAt, double rightAt, float& leftTap, float& rightTap) {
    SixPointInterpolator::readPair(interpolators[0], rings[0].data(), bringIntoRing(leftAt, count),
                                   interpolators[1], rings[1].data(), bringIntoRing(rightAt, count),
                                   count, &leftTap, &rightTap);
}

double Flanger::sweepPeriod(float soundNow) const {
    return soundNow > 0.75 ? double(speed.load(kRelaxed)) * 4 * 1 /
                                 static_cast<float>(1 + 36 * (soundNow - 0.75))
                           : double(speed.load(kRelaxed)) * 4;
}

double Flanger::advanceSweep(double sweep, double period) {
    sweep += kPi / period;
    if (!std::isfinite(sweep)) sweep = 0;
    if (sweep > 64 * kPi) sweep = std::fmod(sweep, kPi);
    while (sweep > kPi) sweep -= kPi;
    return sweep;
}

float Flanger::delayAt(double sweep) const {
    const double s = std::sin(sweep);
    return static_cast<float>(s * s * depth) + float(kMinimumDelay);
}

void Flanger::mixFrame(const FrameSettings& set, double str, float delay, float* left,
                       float* right) {
    float l = *left, r = *right;
    float dryLeft = l, dryRight = r;
    const double w = writePosition;
    const int offset = set.offset;
    float tapLeft, tapRight;
    tapPair(float(writePosition) - delay, double(float(writePosition) - delay) - offset, tapLeft,
            tapRight);
    l = float(tapLeft * str * kWetMix + (1 - str / 5) * l);
    r = float(tapRight * str * kWetMix + (1 - str / 5) * r);
    if (set.sound > 0) {
        const double k = set.sound < 0.75 ? set.sound / 0.75 : 1 - (set.sound - 0.75) * 4;
        float secondLeft, secondRight;
        tapPair(w - delay / 2.002, w - delay / 2.001 - offset, secondLeft, secondRight);
        l = float(l + secondLeft * str * k * kSecondTapMix);
        r = float(r + secondRight * str * k * kSecondTapMix);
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
        sweep = advanceSweep(sweep, sweepPeriod(soundNow));
        phase.store(sweep, kRelaxed);
    }
    const float delay = delayAt(sweep);
    const FrameSettings set{soundNow, stereoOffset.load(kRelaxed), feedback.load(kRelaxed),
                            highPass.getParameter(0) > kHighPassOff};
    mixFrame(set, str, delay, left, right);
}

void Flanger::process(float* const* pair, int frames) {
    float* left = pair[0];
    float* right = pair[1];
    for (int at = 0; at < frames; at += kChunk) {
        const int n = std::min(kChunk, frames - at);
        const float soundNow = sound.load(kRelaxed);
        const double start = phase.load(kRelaxed);
        const bool sweeping = autoSweep.load(kRelaxed);
        const double period = sweepPeriod(soundNow);
        // The sweep's frames first, its sines one after another; then the rings' frames.
        double str[kChunk];
        float delay[kChunk];
        double sweep = start;
        for (int i = 0; i < n; ++i) {
            strength.step();
            str[i] = strength.getCurrent();
            if (sweeping) sweep = advanceSweep(sweep, period);
            // A held phase gives every frame the same delay.
            delay[i] = sweeping || i == 0 ? delayAt(sweep) : delay[0];
        }
        // A phase set from another thread meanwhile is kept, as the next frame would take it.
        double expected = start;
        if (sweeping) phase.compare_exchange_strong(expected, sweep, kRelaxed);
        const FrameSettings set{soundNow, stereoOffset.load(kRelaxed), feedback.load(kRelaxed),
                                highPass.getParameter(0) > kHighPassOff};
        for (int i = 0; i < n; ++i) mixFrame(set, str[i], delay[i], left + at + i, right + at + i);
    }
}

void Flanger::clearState() {
    for (auto& ring : rings) std::fill(ring.begin(), ring.end(), 0.0f);
    highPass.clearHistory();
}
