#include "dsp/Gapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "dsp/SampleMath.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

// The gains of the consecutive positions first .. first + count - 1 (all within 0..n) of one
// shape, into out: each value exactly rampGain's or the sine line's, without its per-position
// branches and divisions.
struct GateShape {
    int64_t n;
    float e, s;
    bool sine;

    void fill(int64_t first, int count, float* out) const {
        if (sine) {
            // The table index c x 1023 / n, stepped by 1023 / n with its remainder carried.
            const float* table = Gapper::sineTable();
            const float open = 1 - s;
            const int64_t step = 1023 / n, stepRemainder = 1023 % n;
            int64_t index = first * 1023 / n, remainder = first * 1023 % n;
            for (int i = 0; i < count; ++i) {
                out[i] = table[index] * e + open;
                index += step;
                remainder += stepRemainder;
                if (remainder >= n) {
                    remainder -= n;
                    ++index;
                }
            }
            return;
        }
        // The ramp's four stretches, each a loop of its own.
        const int64_t end = first + count;
        const int64_t downEnd = std::min(end, n / 10), closedEnd = std::min(end, n / 2),
                      upEnd = std::min(end, 6 * n / 10);
        const float tenth = float(n / 10.0);
        int64_t c = first;
        for (; c < downEnd; ++c) *out++ = 1 - (float(c) / tenth) * e;
        for (; c < closedEnd; ++c) *out++ = 1 - e;
        const double closed = double(1 - e), half = double(n) * 0.5;
        for (; c < upEnd; ++c) *out++ = float(closed + ((double(c) - half) / tenth) * e);
        for (; c < end; ++c) *out++ = 1;
    }
};

// x[i] *= gains[i] for i < count.
void scale(float* x, const float* gains, int count) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps(x + i, _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(gains + i)));
#endif
    for (; i < count; ++i) x[i] *= gains[i];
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

void Gapper::process(float* const* pair, int frames) {
    const int64_t n = length.load(kRelaxed);
    if (n <= kShortestGate || frames <= 0) return;
    const float s = strength.load(kRelaxed);
    const GateShape curve{n, n >= kFullDepthLength ? s : float(n - kShortestGate) * s / 200, s,
                          !(shape.load(kRelaxed) < 0.5f)};
    // The first frame's position; the cycle then runs 0..n.
    const int start = counter.load(kRelaxed);
    int64_t position = int64_t(start) + 1;
    if (position > n) position = 0;
    const int64_t last = (position + frames - 1) % (n + 1);
    // A counter set from another thread during the block wins over the block's own.
    int expected = start;
    counter.compare_exchange_strong(expected, int(last), kRelaxed);
    if (curve.e <= 0) return;
    // The right channel's position is the left's plus the offset, brought into 0..n-1.
    const int64_t offset = wrapSum(0, stereoOffset.load(kRelaxed), int(n));
    constexpr int kRun = 128;
    float gains[kRun], rightGains[kRun];
    float* left = pair[0];
    float* right = pair[1];
    for (int i = 0; i < frames;) {
        // A run of rising positions that does not pass the cycle's end.
        const int run = int(std::min<int64_t>({frames - i, kRun, n + 1 - position}));
        curve.fill(position, run, gains);
        scale(left + i, gains, run);
        if (offset == 0) {
            // Position n is 0 on the right.
            const bool reachesEnd = position + run - 1 == n;
            scale(right + i, gains, reachesEnd ? run - 1 : run);
            if (reachesEnd) {
                float atStart;
                curve.fill(0, 1, &atStart);
                right[i + run - 1] *= atStart;
            }
        } else {
            int64_t d = position + offset;
            if (d >= n) d -= n;
            for (int k = 0; k < run;) {
                const int piece = int(std::min<int64_t>(run - k, n - d));
                curve.fill(d, piece, rightGains + k);
                k += piece;
                d = 0;
            }
            scale(right + i, rightGains, run);
        }
        i += run;
        position += run;
        if (position > n) position = 0;
    }
}
