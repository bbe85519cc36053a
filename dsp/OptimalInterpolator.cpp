/*
 * Reads a ring of frames at fractional positions by evaluating a polynomial drawn from the frames
 * around each one. The integer part of the position picks the frames that give the coefficients;
 * the fraction, less a half so that 0 lies midway between the two middle frames, goes into the
 * polynomial. The read methods and readPair keep coefficients in the reader between calls, while
 * readEach keeps none and works in groups of four. The six-point paths do the same sums in the
 * same order, which their identical bits rest on, so a change to one must be made in the others.
 */
#include "dsp/OptimalInterpolator.h"

#include <cstring>

#include "common/CpuFeatures.h"
#include "dsp/SampleMath.h"

namespace {

// Frame (i + k) of a ring of count frames; i and k may lie outside it.
double frameAt(const float* data, int stride, int count, long long i, int k) {
    // Nearly every read lies inside the ring: only the others pay for the remainder.
    const long long j = i + k;
    if (j >= 0 && j < count) return data[j * stride];
    return data[static_cast<long long>(wrapSum(i, k, count)) * stride];
}

// Rounds toward zero. Callers check the range first, as converting NaN or a value too large for
// long long is undefined.
long long truncated(double position) {
    return static_cast<long long>(position);
}

// The six-point curve's coefficients from the six frames around a position: in doubles
// for one reader, in lanes of doubles for several side by side (the same sums, lane by lane).
template <typename T>
__attribute__((always_inline)) inline void sixPointCoefficients(const T& ym2, const T& ym1,
                                                                const T& y0, const T& y1,
                                                                const T& y2, const T& y3, T* c) {
    // Sums and differences of frames mirrored about the midpoint of y0 and y1: the sums feed the
    // even powers of z, the differences the odd ones. With all six frames at 1 the differences
    // vanish, c[2] and c[4] cancel to about 0 and c[0] comes to about 1, so a steady level is
    // kept.
    const T e1 = y1 + y0, e2 = y2 + ym1, e3 = y3 + ym2;
    const T o1 = y1 - y0, o2 = y2 - ym1, o3 = y3 - ym2;
    c[0] = e1 * 0.4268598340937938 + e2 * 0.0723812351117003 + e3 * 0.00075893079450573;
    c[1] = o1 * 0.3583177234889326 + o2 * 0.20451644554758297 + o3 * 0.00562658797241955;
    c[2] = e2 * 0.20051376594086157 - e1 * 0.21700917722129243 + e3 * 0.01649541128040211;
    c[3] = o2 * 0.04223025992200458 - o1 * 0.2511271534374099 + o3 * 0.02488727472995134;
    c[4] = e1 * 0.04166946673533273 - e2 * 0.06250420114356986 + e3 * 0.02083473440841799;
    c[5] = o1 * 0.08349799235675044 - o2 * 0.04174912841630993 + o3 * 0.00834987866042734;
}
}  // namespace

void FourPointInterpolator::read(const float* data, int count, double position, float* left,
                                 float* right) {
    // The range test is negated so that NaN, which fails both comparisons, is caught too. Up to
    // 9e15, which is below 2^53, a double still holds every whole number exactly.
    if (count <= 0 || !(position >= -9e15 && position <= 9e15)) {
        *left = 0;
        *right = 0;
        return;
    }
    const long long i = truncated(position);
    const double z = position - double(i) - 0.5;
    // Only the integer position is compared, not data or count: while it stays the same, the curve
    // is the one from the frames seen when it was reached. A reader therefore belongs to one ring.
    if (i != cachedPosition) {
        cachedPosition = i;
        const auto frame = [&](int k) {
            long long j = i + k;
            if (!(j >= 0 && j < count)) j = wrapSum(i, k, count);
            return Lanes{data[2 * j], data[2 * j + 1]};
        };
        const Lanes ym1 = frame(-1), y0 = frame(0), y1 = frame(1), y2 = frame(2);
        const Lanes e1 = y1 + y0, o1 = y1 - y0, e2 = y2 + ym1, o2 = y2 - ym1;
        c[0] = e1 * 0.4656725512077849 + e2 * 0.03432729708429672;
        c[1] = o1 * 0.5374383075356016 + o2 * 0.1542946255730746;
        c[2] = e2 * 0.2519474493593906 - e1 * 0.25194210134021744;
        c[3] = o2 * 0.15578800670302476 - o1 * 0.46896069955075126;
        c[4] = e1 * 0.00986988334359864 - e2 * 0.00989340017126506;
    }
    const Lanes y = (((c[4] * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
    *left = static_cast<float>(y[0]);
    *right = static_cast<float>(y[1]);
}

float SixPointInterpolator::read(const float* data, int stride, int count, double position) {
    if (count <= 0 || !(position >= 0 && position <= 9e15)) return 0;
    const long long i = truncated(position);
    // Position 10.25 gives i = 10 and z = -0.25, with frames 8 to 13 around it; z runs from -0.5
    // to just under 0.5.
    const double z = position - double(i) - 0.5;
    // The starting value -1 cannot match, as i is at least 0 here, so the first valid read works
    // out its coefficients.
    if (i != cachedPosition) {
        cachedPosition = i;
        const double ym2 = frameAt(data, stride, count, i, -2);
        const double ym1 = frameAt(data, stride, count, i, -1);
        const double y0 = frameAt(data, stride, count, i, 0);
        const double y1 = frameAt(data, stride, count, i, 1);
        const double y2 = frameAt(data, stride, count, i, 2);
        const double y3 = frameAt(data, stride, count, i, 3);
        sixPointCoefficients(ym2, ym1, y0, y1, y2, y3, c);
    }
    return static_cast<float>(((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0]);
}

void SixPointInterpolator::readPair(SixPointInterpolator& first, const float* firstData,
                                    double firstAt, SixPointInterpolator& second,
                                    const float* secondData, double secondAt, int count,
                                    float* firstOut, float* secondOut) {
    using Lanes = double __attribute__((vector_size(16)));
    // One object passed as both readers has a single set of coefficients, so it takes the separate
    // reads, one after the other.
    const bool inRange = count > 0 && firstAt >= 0 && firstAt <= 9e15 && secondAt >= 0 &&
                         secondAt <= 9e15 && &first != &second;
    // An out-of-range position is not converted, as that could be undefined; the 0 in its place is
    // never used for a read.
    const long long i = inRange ? truncated(firstAt) : 0;
    const long long j = inRange ? truncated(secondAt) : 0;
    // Unless both readers move on to new frames, each reads alone: a kept set of
    // coefficients only needs its polynomial.
    if (!inRange || i == first.cachedPosition || j == second.cachedPosition) {
        *firstOut = first.read(firstData, 1, count, firstAt);
        *secondOut = second.read(secondData, 1, count, secondAt);
        return;
    }
    // Positions and coefficients both go back into the readers, so a later lone read of either
    // finds the state its own read would have left.
    first.cachedPosition = i;
    second.cachedPosition = j;
    const auto frame = [&](int k) {
        return Lanes{frameAt(firstData, 1, count, i, k), frameAt(secondData, 1, count, j, k)};
    };
    const Lanes ym2 = frame(-2), ym1 = frame(-1), y0 = frame(0), y1 = frame(1), y2 = frame(2),
                y3 = frame(3);
    Lanes c[6];
    sixPointCoefficients(ym2, ym1, y0, y1, y2, y3, c);
    for (int k = 0; k < 6; ++k) {
        first.c[k] = c[k][0];
        second.c[k] = c[k][1];
    }
    const Lanes z = Lanes{firstAt - double(i), secondAt - double(j)} - 0.5;
    const Lanes y = ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
    *firstOut = static_cast<float>(y[0]);
    *secondOut = static_cast<float>(y[1]);
}

namespace {

// Four reads side by side; the maths of sixPointCoefficients and read's polynomial, lane by
// lane (no fused multiply-adds: a lane gives a lone read's bits).
using Four = double __attribute__((vector_size(32)));

using FourFloats = float __attribute__((vector_size(16)));

// The polynomial of four reads from their frames and offsets into the ring.
__attribute__((always_inline)) inline void curveOfFour(const Four* y, const Four& z, Four& v) {
    Four c[6];
    sixPointCoefficients(y[0], y[1], y[2], y[3], y[4], y[5], c);
    v = ((((c[5] * z + c[4]) * z + c[3]) * z + c[2]) * z + c[1]) * z + c[0];
}

// Handles the first four positions, or all n if fewer; n counts what is left of the caller's list
// and is at least 1.
__attribute__((always_inline)) inline void readFour(const float* data, int count,
                                                    const double* positions, float* out, int n) {
    long long first[4];
    // Testing n first keeps the loop below from reading positions past the end of a short group.
    bool inRing = n >= 4 && count > 0;
    for (int lane = 0; lane < 4 && inRing; ++lane) {
        const double p = positions[lane];
        // The earliest of the six frames, two before the integer position; -1 marks a read that
        // does not fit, NaN included. With count 100, position 96.9 gives 94 and ends at frame 99,
        // which fits; 97.0 would need frame 100 and sends the whole group to the general path.
        first[lane] = p >= 2 && p <= 9e15 ? truncated(p) - 2 : -1;
        inRing = first[lane] >= 0 && first[lane] + 5 < count;
    }
    if (inRing) {
        // The common case: four reads whose frames lie inside the ring, gathered lane by lane
        // in registers.
        const float *a = data + first[0], *b = data + first[1], *c = data + first[2],
                    *d = data + first[3];
        Four y[6];
        for (int k = 0; k < 6; ++k)
            y[k] = __builtin_convertvector((FourFloats{a[k], b[k], c[k], d[k]}), Four);
        const Four at = {positions[0], positions[1], positions[2], positions[3]};
        // Adding the 2 back gives the integer part. Taking it off before the half follows the
        // order in read, so the rounding is the same.
        const Four whole = {double(first[0] + 2), double(first[1] + 2), double(first[2] + 2),
                            double(first[3] + 2)};
        Four v;
        curveOfFour(y, at - whole - 0.5, v);
        for (int lane = 0; lane < 4; ++lane) out[lane] = static_cast<float>(v[lane]);
        return;
    }
    // The frames of each read laid out frame by frame, four reads across: a wrap at either end
    // of the ring, a position outside it, or fewer than four reads.
    alignas(32) double frames[6][4], offsets[4];
    bool inside[4];
    for (int lane = 0; lane < 4; ++lane) {
        // Lanes past n repeat the group's first position, so nothing beyond the list is read;
        // their results are dropped at the end.
        const double p = positions[lane < n ? lane : 0];
        inside[lane] = count > 0 && p >= 0 && p <= 9e15;
        const long long i = inside[lane] ? truncated(p) : 0;
        offsets[lane] = inside[lane] ? p - double(i) - 0.5 : 0;
        for (int k = 0; k < 6; ++k)
            frames[k][lane] = inside[lane] ? frameAt(data, 1, count, i, k - 2) : 0;
    }
    Four y[6], z;
    for (int k = 0; k < 6; ++k) std::memcpy(&y[k], frames[k], sizeof(Four));
    std::memcpy(&z, offsets, sizeof z);
    Four v;
    curveOfFour(y, z, v);
    for (int lane = 0; lane < n && lane < 4; ++lane)
        out[lane] = inside[lane] ? static_cast<float>(v[lane]) : 0.0f;
}

__attribute__((always_inline)) inline void readAll(const float* data, int count,
                                                   const double* positions, float* out, int n) {
    // With n = 10 the groups are told 10, 6 and 2, so only the last has fewer than four; an n of 0
    // or less does nothing.
    for (int k = 0; k < n; k += 4) readFour(data, count, positions + k, out + k, n - k);
}

void readAllPlain(const float* data, int count, const double* positions, float* out, int n) {
    readAll(data, count, positions, out, n);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same inlined body built for AVX2, to be called only where the processor has it. The target
// does not name fma, so it adds no fused multiply-adds, which would round differently.
__attribute__((target("avx2"))) void readAllWide(const float* data, int count,
                                                 const double* positions, float* out, int n) {
    readAll(data, count, positions, out, n);
}
#endif

}  // namespace

void SixPointInterpolator::readEach(const float* data, int count, const double* positions,
                                    float* out, int n) {
#if defined(__GNUC__) && defined(__x86_64__)
    // Asked once, on the first call, and kept for the life of the process.
    static const bool wide = cpuHas(CpuFeature::kAvx2);
    if (wide) return readAllWide(data, count, positions, out, n);
#endif
    readAllPlain(data, count, positions, out, n);
}
