#include "dsp/Gapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// Lengths up to this leave the sound alone; the full depth needs 200 samples more.
constexpr int kShortestGate = 5;
constexpr int kFullDepthLength = 205;

// The ramp shape's gain at position c of a cycle of n: down from 1 over the first tenth, held
// at 1 - e to the middle, back up over the next tenth, then 1.
float rampGain(int64_t c, int64_t n, float e) {
    const float tenth = float(n / 10.0);
    if (c < n / 10) return 1 - (float(c) / tenth) * e;
    if (c < n / 2) return 1 - e;
    if (c < 6 * n / 10) return float((1 - e) + ((double(c) - double(n) * 0.5) / tenth) * e);
    return 1;
}
}  // namespace

const float* Gapper::sineTable() {
    // A function-local static: filled exactly once, whichever thread constructs a gate first.
    static const std::array<float, kSineTableSize> table = [] {
        std::array<float, kSineTableSize> t{};
        for (int i = 0; i < kSineTableSize; ++i)
            t[size_t(i)] = float(std::sin(i * 0.0009765625 * 3.1415927410125732));
        return t;
    }();
    return table.data();
}

Gapper::Gapper() {
    sineTable();
}

void Gapper::setParameter(int id, double value) {
    switch (id) {
        case 0:
            length.store(saturatingInt(value), kRelaxed);
            break;
        case 1:
            strength.store(float(value), kRelaxed);
            break;
        // A negative counter has no place in the cycle (and would index before the table).
        case 2:
            counter.store(std::max(0, saturatingInt(value)), kRelaxed);
            break;
        case 3:
            shape.store(float(value), kRelaxed);
            break;
        case 4:
            stereoOffset.store(saturatingInt(value), kRelaxed);
            break;
        default:
            break;
    }
}

double Gapper::getParameter(int id) const {
    switch (id) {
        case 0:
            return length.load(kRelaxed);
        case 1:
            return strength.load(kRelaxed);
        case 2:
            return counter.load(kRelaxed);
        case 3:
            return shape.load(kRelaxed);
        case 4:
            return stereoOffset.load(kRelaxed);
        default:
            return 0;
    }
}

void Gapper::process(float* left, float* right) {
    const int64_t n = length.load(kRelaxed);
    if (n <= kShortestGate) return;
    const float s = strength.load(kRelaxed);
    const float e = n >= kFullDepthLength ? s : float(n - kShortestGate) * s / 200;
    int64_t c = int64_t(counter.load(kRelaxed)) + 1;
    if (c > n) c = 0;
    counter.store(int(c), kRelaxed);
    // c is within 0..n, so an offset within 0..n-1 wraps with one subtraction; any other
    // takes the general remainder.
    const int offset = stereoOffset.load(kRelaxed);
    int64_t d;
    if (offset >= 0 && offset < n) {
        d = c + offset;
        if (d >= n) d -= n;
    } else {
        d = wrapSum(c, offset, int(n));
    }
    if (e <= 0) return;
    if (shape.load(kRelaxed) < 0.5f) {
        const float g = rampGain(c, n, e);
        *left *= g;
        *right *= d == c ? g : rampGain(d, n, e);
    } else {
        const float* table = sineTable();
        const float g = table[c * 1023 / n] * e + (1 - s);
        *left *= g;
        *right *= d == c ? g : table[d * 1023 / n] * e + (1 - s);
    }
}
