/*
 * Moves a gain towards its target a small step per frame and multiplies stereo audio by it, in
 * place or while mixing into another buffer. Each step stores the new gain and derives from it and
 * the balance the left and right gains, which the audio loops then read. The block methods step
 * frame by frame during a ramp and otherwise use constant gains, with shortcuts for unity and
 * silence. The shared values are relaxed atomics, so each load or store stands alone and several
 * of them form no consistent snapshot.
 */
#include "dsp/VolumeRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;

// At 44100 Hz these steps take a gain from 0 to 1 in 508 samples (about 11.5 ms): short
// enough to follow a fader, long enough not to click.
constexpr double kCoarseStepAt44100 = 0.002;
constexpr double kFineStepAt44100 = 0.0004;

bool aligned16(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}
}  // namespace

VolumeRamp::VolumeRamp(double rate) {
    if (rate < 1) rate = 44100;
    rampRate.store(rate, kRelaxed);
    coarseStep.store(kCoarseStepAt44100 * rate / 44100, kRelaxed);
    fineStep.store(kFineStepAt44100 * rate / 44100, kRelaxed);
}

void VolumeRamp::setSampleRate(double r) {
    double old = rampRate.load(kRelaxed);
    if (old > 0) {
        coarseStep.store(coarseStep.load(kRelaxed) * r / old, kRelaxed);
        fineStep.store(fineStep.load(kRelaxed) * r / old, kRelaxed);
    }
    rampRate.store(r, kRelaxed);
}

void VolumeRamp::setBalance(double b) {
    if (!std::isfinite(b)) return;
    balance.store(b, kRelaxed);
    // step() returns early once the ramp rests, so a balance change must refresh the channel gains
    // itself or it would go unheard until the next ramp.
    updateChannelGains(rampCurrent.load(kRelaxed));
}

void VolumeRamp::updateChannelGains(double current) {
    double b = balance.load(kRelaxed);
    // At 0.5 both sides get the full gain; moving off centre lowers only one. At 0.25 the left
    // factor is min(1, 1.5) = 1 and the right 0.5.
    leftGain.store(static_cast<float>(current * std::min(1.0, 2 * (1 - b))), kRelaxed);
    rightGain.store(static_cast<float>(current * std::min(1.0, 2 * b)), kRelaxed);
}

double VolumeRamp::stepped(double current, double target, double coarse, double fine) {
    double d = std::fabs(current - target);
    // A gain that went non-finite (a target stored before the guard, or a racing store)
    // jumps to the target rather than stay stuck: NaN never compares close to anything.
    if (!std::isfinite(d)) d = 0;
    // Coarse steps stop within two of the target so they cannot overshoot it; fine steps follow,
    // and a remainder below one fine step lands exactly on the target, which lets step() detect
    // the end by equality.
    if (d >= 2 * coarse) return current + (current < target ? coarse : -coarse);
    if (d >= fine) return current + (current < target ? fine : -fine);
    return target;
}

void VolumeRamp::step() {
    const double current = rampCurrent.load(kRelaxed);
    const double target = rampTarget.load(kRelaxed);
    if (current == target) return;
    const double next =
        stepped(current, target, coarseStep.load(kRelaxed), fineStep.load(kRelaxed));
    rampCurrent.store(next, kRelaxed);
    updateChannelGains(next);
}

// Simulates the ramp on local copies, leaving the real one unmoved. From 0.01 towards 0 with a
// coarse step of 0.002, a level of 0.005 takes 3 steps; a gain that never falls to the level
// returns limit.
int VolumeRamp::stepsAbove(double level, int limit) const {
    double current = getCurrent();
    const double target = getTarget();
    const double coarse = getStep(), fine = getFineStep();
    int steps = 0;
    for (; steps < limit && current > level; ++steps)
        if (current != target) current = stepped(current, target, coarse, fine);
    return steps;
}

void VolumeRamp::applyFrame(float& left, float& right) {
    step();
    left *= leftGain.load(kRelaxed);
    right *= rightGain.load(kRelaxed);
}

void VolumeRamp::applyBlock(float* const* pair, int frames) {
    float* l = pair[0];
    float* r = pair[1];
    if (isRamping()) {
        for (int i = 0; i < frames; ++i) {
            // One step serves both channels, so they must share this loop; a loop per channel
            // would advance the ramp twice per frame.
            step();
            l[i] *= leftGain.load(kRelaxed);
            r[i] *= rightGain.load(kRelaxed);
        }
        return;
    }
    const float gl = leftGain.load(kRelaxed);
    const float gr = rightGain.load(kRelaxed);
    if (gl == 1 && gr == 1) return;
    if (rampCurrent.load(kRelaxed) == 0) {
        // Filling rather than multiplying also clears NaN or infinite samples, which times zero
        // would stay NaN.
        std::fill(l, l + frames, 0.0f);
        std::fill(r, r + frames, 0.0f);
        return;
    }
    // Plain loops over independent samples: the compiler vectorises them four at a time.
    for (int i = 0; i < frames; ++i) l[i] *= gl;
    for (int i = 0; i < frames; ++i) r[i] *= gr;
}

void VolumeRamp::applyBlockAdd(const float* const* source, float* const* destination, int frames) {
    if (isRamping()) {
        for (int i = 0; i < frames; ++i) {
            step();
            destination[0][i] += source[0][i] * leftGain.load(kRelaxed);
            destination[1][i] += source[1][i] * rightGain.load(kRelaxed);
        }
        return;
    }
    const float gains[2] = {leftGain.load(kRelaxed), rightGain.load(kRelaxed)};
    for (int c = 0; c < 2; ++c) {
        const float g = gains[c];
        // A silent channel adds nothing, so the destination keeps what was already mixed there.
        if (g <= 0) continue;
        const float* s = source[c];
        float* d = destination[c];
        if (g == 1) {
            for (int i = 0; i < frames; ++i) d[i] += s[i];
        } else if ((frames & 3) == 0 && aligned16(s)) {
            for (int i = 0; i < frames; i += 4) {
                d[i] += s[i] * g;
                d[i + 1] += s[i + 1] * g;
                d[i + 2] += s[i + 2] * g;
                d[i + 3] += s[i + 3] * g;
            }
        } else {
            for (int i = 0; i < frames; ++i) d[i] += s[i] * g;
        }
    }
}
