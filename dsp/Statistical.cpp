#include "dsp/Statistical.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// 768 frames at 44.1 kHz; the block lasts as long at any rate.
constexpr double kBlockAt44100 = 768;
constexpr int kStatisticsIdClear = 6;

// |x| as a whole number. A plug-in earlier in the chain may hand back anything: NaN counts
// as 0 and a magnitude beyond the int range as the largest int, where a plain conversion
// would be undefined.
int magnitude(float x) {
    const float m = std::fabs(x);
    if (std::isnan(m)) return 0;
    if (m >= 2147483648.0f) return std::numeric_limits<int>::max();
    return static_cast<int>(m);
}

typedef float Vec4 __attribute__((vector_size(16)));

Vec4 load(const float* p) {
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The largest of the old peak and the magnitudes of `frames` samples (a multiple of 4),
// four at a time: the largest sample and the negated smallest.
int vectorPeak(const float* s, int frames, int peak) {
    // From zero, so a NaN lane is never where a maximum starts.
    Vec4 hi = {0, 0, 0, 0}, lo = hi;
    for (int i = 0; i < frames; i += 4) {
        const Vec4 v = load(s + i);
        hi = v > hi ? v : hi;
        lo = v < lo ? v : lo;
    }
    float top = hi[0], bottom = lo[0];
    for (int k = 1; k < 4; ++k) {
        top = std::max(top, hi[k]);
        bottom = std::min(bottom, lo[k]);
    }
    return std::max({peak, magnitude(top), magnitude(-bottom)});
}

}  // namespace

Statistical::Statistical(double rate)
    : sampleRate(rate), blockLength(std::max(1, static_cast<int>(rate * kBlockAt44100 / 44100))) {}

int Statistical::lastSlot() const {
    return (index.load(std::memory_order_relaxed) + kHistory - 1) % kHistory;
}

int Statistical::getChannelLevel(int channel) const {
    const int slot = lastSlot();
    return (channel == 0 ? leftPeaks : rightPeaks)[slot].load(std::memory_order_relaxed);
}

double Statistical::getParameter(int id) const {
    switch (id) {
        case 0:
            return getLevel();
        case 1:
            return overallPeak.load(std::memory_order_relaxed);
        case 3:
            return getChannelLevel(0);
        case 4:
            return getChannelLevel(1);
        default:
            return 0;
    }
}

void Statistical::setParameter(int id, double /*value*/) {
    if (id == kStatisticsIdClear) overallPeak.store(0, std::memory_order_relaxed);
}

void Statistical::completeBlock() {
    blockCounter = 0;
    int i = index.load(std::memory_order_relaxed);
    overallPeak.store(std::max({overallPeak.load(std::memory_order_relaxed),
                                leftPeaks[i].load(std::memory_order_relaxed),
                                rightPeaks[i].load(std::memory_order_relaxed)}),
                      std::memory_order_relaxed);
    i = (i + 1) % kHistory;
    leftPeaks[i].store(0, std::memory_order_relaxed);
    rightPeaks[i].store(0, std::memory_order_relaxed);
    index.store(i, std::memory_order_relaxed);
    clipRatio.store(static_cast<float>(clipCount) / static_cast<float>(blockLength),
                    std::memory_order_relaxed);
    clipCount = 0;
}

void Statistical::processFrame(float left, float right) {
    const int mL = magnitude(left), mR = magnitude(right);
    const int m = std::max(mL, mR);
    const int overall = overallPeak.load(std::memory_order_relaxed);
    if (m == previousMagnitude && m == overall && overall > 0) ++clipCount;
    ++blockCounter;
    previousMagnitude = m;
    const int i = index.load(std::memory_order_relaxed);
    if (mL > leftPeaks[i].load(std::memory_order_relaxed))
        leftPeaks[i].store(mL, std::memory_order_relaxed);
    if (mR > rightPeaks[i].load(std::memory_order_relaxed))
        rightPeaks[i].store(mR, std::memory_order_relaxed);
    if (blockCounter >= blockLength) completeBlock();
}

void Statistical::process(float* const* pair, int frames) {
    int done = 0;
    const int leftInBlock = blockLength - blockCounter;
    // A leading run that ends before the block does is scanned four frames at a time; those
    // frames only feed the peaks (not the clip count), which a meter does not miss.
    if (leftInBlock > 4 && reinterpret_cast<uintptr_t>(pair[0]) % 16 == 0) {
        const int run = 4 * (std::min(leftInBlock - 1, frames) / 4);
        if (run > 0) {
            const int i = index.load(std::memory_order_relaxed);
            leftPeaks[i].store(
                vectorPeak(pair[0], run, leftPeaks[i].load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
            rightPeaks[i].store(
                vectorPeak(pair[1], run, rightPeaks[i].load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
            blockCounter += run;
            done = run;
        }
    }
    for (int i = done; i < frames; ++i) processFrame(pair[0][i], pair[1][i]);
}
