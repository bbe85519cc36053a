#include "dsp/AdvancedEcho.h"

#include <algorithm>
#include <cstdint>

#include "common/Format.h"
#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// The shelves' corners that mean "off": below and above these nothing is filtered.
constexpr float kHighPassOff = 5;
constexpr float kLowPassOff = 20000;
constexpr float kShelfCut = -24;
}  // namespace

AdvancedEcho::AdvancedEcho(double sampleRate)
    : ring(size_t(kCapacity) * 2, 0.0f),
      echoLevel(sampleRate),
      sourceLevel(sampleRate),
      feedLevel(sampleRate),
      highPass(sampleRate, filter::kLowShelf),
      lowPass(sampleRate, filter::kHighShelf),
      limiter(sampleRate) {
    sourceLevel.setTarget(1);
    highPass.setFrequency(kHighPassOff);
    highPass.setGain(kShelfCut);
    lowPass.setFrequency(kLowPassOff);
    lowPass.setGain(kShelfCut);
}

void AdvancedEcho::setSampleRate(double rate) {
    limiter.setSampleRate(rate);
    highPass.setSampleRate(rate);
    lowPass.setSampleRate(rate);
    echoLevel.setSampleRate(rate);
    sourceLevel.setSampleRate(rate);
}

void AdvancedEcho::setParameter(int id, double value) {
    switch (id) {
        case 0:
            // Switching from forwards to backwards starts the backwards read at the writer.
            if (readSpeed.load(kRelaxed) > 0) restartBackwardsRead.store(true, kRelaxed);
            readSpeed.store(value, kRelaxed);
            break;
        case 1:
            length.store(saturatingInt(value), kRelaxed);
            break;
        case 2:
            echoLevel.setTarget(float(value));
            break;
        case 3:
            sourceLevel.setTarget(float(value));
            break;
        case 4:
            lowPass.setFrequency(float(value));
            break;
        case 5:
            highPass.setFrequency(float(value));
            break;
        case 6:
            freezeValue.store(float(value), kRelaxed);
            freeze.store(value > 0.5, kRelaxed);
            break;
        case 7:
            stereoOffset.store(saturatingInt(value), kRelaxed);
            break;
        case 8:
            pingPongValue.store(float(value), kRelaxed);
            pingPong.store(value > 0.5, kRelaxed);
            break;
        case 9:
            feedLevel.setTarget(value);
            break;
        default:
            break;
    }
}

double AdvancedEcho::getParameter(int id) {
    switch (id) {
        case 0:
            return distanceRead.exchange(0, kRelaxed);
        case 1:
            return length.load(kRelaxed);
        case 2:
            return echoLevel.getTarget();
        case 3:
            return sourceLevel.getTarget();
        case 4:
            return lowPass.getParameter(0);
        case 5:
            return highPass.getParameter(0);
        case 6:
            return freezeValue.load(kRelaxed);
        case 7:
            return stereoOffset.load(kRelaxed);
        case 8:
            return pingPongValue.load(kRelaxed);
        case 9:
            return feedLevel.getTarget();
        default:
            return 0;
    }
}

void AdvancedEcho::applyPendingSettings() {
    if (restartBackwardsRead.exchange(false, kRelaxed)) readPosition = writeIndex / 2;
    const int n = length.load(kRelaxed);
    if (n != appliedLength) {
        // A shorter echo moves the writer back by the difference, so the taps (length frames
        // behind it) go on where they were instead of jumping; a longer one jumps the taps.
        if (n < appliedLength)
            writeIndex = wrapSum(writeIndex, 2 * (int64_t(n) - appliedLength), 2 * kCapacity);
        appliedLength = n;
    }
}

void AdvancedEcho::process(float* left, float* right) {
    applyPendingSettings();
    float l = *left, r = *right;
    float dryLeft = l, dryRight = r;
    sourceLevel.applyFrame(l, r);

    const bool frozen = freeze.load(kRelaxed);
    float echoLeft = 0, echoRight = 0;
    if (echoLevel.getCurrent() > 0 || frozen) {
        const int64_t back = 2 * int64_t(appliedLength);
        echoLeft = ring[size_t(wrapSum(
            writeIndex, -(back + 2 * int64_t(stereoOffset.load(kRelaxed))), 2 * kCapacity))];
        echoRight = ring[size_t(wrapSum(writeIndex, -back, 2 * kCapacity)) + 1];
        float a = echoLeft, b = echoRight;
        if (highPass.getParameter(0) > kHighPassOff) highPass.processStereo(&a, &b);
        if (lowPass.getParameter(0) < kLowPassOff) lowPass.processStereo(&a, &b);
        echoLevel.applyFrame(a, b);
        if (pingPong.load(kRelaxed)) {
            l += b;
            r += a;
        } else {
            l += a;
            r += b;
        }
    } else {
        echoLevel.step();
    }
    l = flushDenormal(l);
    r = flushDenormal(r);
    limiter.processFrame(&l, &r);

    float* frame = &ring[size_t(writeIndex)];
    if (frozen) {
        // The ring loops unchanged.
        frame[0] = flushDenormal(echoLeft);
        frame[1] = flushDenormal(echoRight);
    } else if (feedLevel.getCurrent() > 0) {
        feedLevel.applyFrame(dryLeft, dryRight);
        frame[0] = l + dryLeft;
        frame[1] = r + dryRight;
    } else {
        feedLevel.step();
        frame[0] = l;
        frame[1] = r;
    }
    writeIndex += 2;
    if (writeIndex >= 2 * kCapacity) writeIndex = 0;

    const double speed = readSpeed.load(kRelaxed);
    if (speed < 0) {
        readPosition += speed;
        distanceRead.fetch_add(-speed, kRelaxed);
        if (readPosition < 0) readPosition = wrapValue(readPosition, kCapacity);
        l = interpolators[0].read(ring.data(), 2, kCapacity, readPosition);
        r = interpolators[1].read(ring.data() + 1, 2, kCapacity, readPosition);
    }
    *left = l;
    *right = r;
}

void AdvancedEcho::clearState() {
    std::fill(ring.begin(), ring.end(), 0.0f);
    highPass.clearHistory();
    lowPass.clearHistory();
    limiter.clearState();
}
