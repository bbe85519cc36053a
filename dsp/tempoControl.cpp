#include "dsp/tempoControl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/Format.h"
#include "dsp/SampleMath.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {
// The ring: 940 frames at 48 kHz, the same time at any rate.
constexpr double kRingAt48000 = 940;
// How close (in frames) the reader may come to the writer before the jump.
constexpr double kCatchUpGap = 2.4;
constexpr double kFallBackGap = 1.9;

// A position one ring length or more ahead brought back into the ring.
double wrapForward(double position, int n) {
    if (position >= n) position -= n;
    if (position >= n) position = wrapValue(position, n);
    return position;
}
}  // namespace

tempoControl::tempoControl(double rate, double r, bool six)
    : sampleRate(rate), ratio(r), sixPoint(six) {
    band.length = std::max(6, static_cast<int>(rate * kRingAt48000 / 48000));
    for (auto& ring : band.rings) ring.assign(size_t(band.length), 0.0f);
    band.fadeUp = band.length / 6;
    band.fadeDown = band.length / 4;
    for (auto& frames : band.reference) frames.assign(size_t(band.fadeDown), 0.0f);
    band.referenceIndex.assign(size_t(band.fadeDown), 0);
    for (auto& frames : band.unrolled) frames.assign(size_t(3 * band.length), 0.0f);
}

void tempoControl::process(float* left, float* right) {
    float* pair[2] = {left, right};
    if (sixPoint)
        processFrames<true>(band, pair, 1);
    else
        processFrames<false>(band, pair, 1);
}

void tempoControl::process(float* const* pair, int frames) {
    Band& b = band;
    // At ratio 1 the reader sits on the frame just written (it starts there, and every frame
    // moves both by one, wrapping together), so the linear read is the frame itself plus
    // 0 x (its successor - itself): no search, no splice, one pass per channel.
    if (ratio == 1 && !sixPoint && b.readPosition == double(b.writeIndex)) {
        passThrough(b, 0, pair[0], frames);
        passThrough(b, 1, pair[1], frames);
        b.writeIndex = int((int64_t(b.writeIndex) + frames) % b.length);
        b.readPosition = b.writeIndex;
        return;
    }
    if (sixPoint)
        processFrames<true>(b, pair, frames);
    else
        processFrames<false>(b, pair, frames);
}

// Each frame is written at the writer and read at the reader; the reader's position, the writer
// and the splice are held in locals for the block.
template <bool SixPoint>
void tempoControl::processFrames(Band& b, float* const* pair, int frames) {
    const int n = b.length;
    float* rings[2] = {b.rings[0].data(), b.rings[1].data()};
    double p = b.readPosition;
    int w = b.writeIndex;
    int splice = b.splice;
    const auto read = [&](int c, double position) {
        if constexpr (SixPoint) {
            return b.interpolators[c].read(rings[c], 1, n, position);
        } else {
            const long long i = static_cast<long long>(position);
            const float* ring = rings[c];
            const bool inside = i >= 0 && i + 1 < n;
            const float y0 = inside ? ring[i] : ring[wrapSum(i, 0, n)];
            const float y1 = inside ? ring[i + 1] : ring[wrapSum(i, 1, n)];
            return float(y0 + (y1 - y0) * (position - double(i)));
        }
    };
    const auto search = [&](int first, int end, int count) {
        b.readPosition = p;
        return findSplice(b, first, end, count);
    };
    const auto crossfade = [&](int framesLeft, int fadeLength, float& left, float& right) {
        const float k = float(framesLeft) / float(fadeLength);
        const double spliced = p + splice;
        left = read(0, spliced) * (1 - k) + left * k;
        right = read(1, spliced) * (1 - k) + right * k;
    };
    // Below these gaps the frames left can fall under the fade; above them the quotient is
    // at least a frame past it whatever the rounding, so most frames skip the division.
    const double catchUpNear = kCatchUpGap + (b.fadeUp + 2) * (ratio - 1);
    const double fallBackNear = kFallBackGap + (b.fadeDown + 2) * (1 - ratio);
    // A reader catching up from well behind the writer (or, past the writer's index, from
    // well ahead of its own jump), neither of them near the end of the ring: until the gap
    // comes within a frame of the fade (or of a jump, for a ratio near 1) each frame only
    // writes, reads and steps, so such a run skips the checks.
    const double clearGap = std::max(catchUpNear, ratio + 3) + 1;
    float* outLeft = pair[0];
    float* outRight = pair[1];
    for (int f = 0; f < frames; ++f) {
        if (ratio > 1 && (p < w - 3 || p > w + 3)) {
            const bool ahead = p > w;
            const double gap = (ahead ? w + n : w) - p;
            double limit = std::min<double>({double(frames - f), double(n - 1 - w),
                                             (gap - clearGap) / (ratio - 1)});
            if (ahead) limit = std::min(limit, (n - 1 - p) / ratio - 1);
            const int run = gap > clearGap && limit > 0 ? int(limit) : 0;
            for (const int end = f + run; f < end; ++f) {
                rings[0][w] = outLeft[f];
                rings[1][w] = outRight[f];
                const float left = read(0, p);
                const float right = read(1, p);
                ++w;
                p += ratio;
                outLeft[f] = left;
                outRight[f] = right;
            }
            if (f == frames) break;
        }
        rings[0][w] = outLeft[f];
        rings[1][w] = outRight[f];
        float left = read(0, p);
        float right = read(1, p);
        if (ratio > 1) {
            const float gap = float((p > w ? w + n : w) - p);
            const int framesLeft = gap >= catchUpNear
                                       ? b.fadeUp
                                       : saturatingInt((gap - kCatchUpGap) / (ratio - 1));
            if (framesLeft < b.fadeUp) {
                if (splice == -1)
                    splice = search(saturatingInt(gap + 5), saturatingInt(n / 2 + gap), framesLeft);
                crossfade(framesLeft, b.fadeUp, left, right);
            }
            if (w > p - 3 && p + ratio >= w - 2) {
                p += splice;
                if (p > n) p -= n;
                splice = -1;
            }
        } else if (ratio < 1) {
            const float gap = float((w > p ? p + n : p) - w);
            const int framesLeft = gap >= fallBackNear
                                       ? b.fadeDown
                                       : saturatingInt((gap - kFallBackGap) / (1 - ratio));
            if (framesLeft < b.fadeDown) {
                if (splice == -1)
                    splice = search(saturatingInt(n / 3 + gap), saturatingInt(n / 2 + gap),
                                    framesLeft);
                crossfade(framesLeft, b.fadeDown, left, right);
            }
            if (p > w + 2 && w + 3 >= p + ratio) {
                p += splice;
                if (p > n) p -= n;
                splice = -1;
            }
        }
        if (++w == n) w = 0;
        p += ratio;
        if (p >= n) p = 0;
        outLeft[f] = left;
        outRight[f] = right;
    }
    b.readPosition = p;
    b.writeIndex = w;
    b.splice = splice;
}

void tempoControl::passThrough(Band& b, int channel, float* samples, int frames) {
    const int n = b.length;
    float* ring = b.rings[channel].data();
    int w = b.writeIndex;
    for (int i = 0; i < frames;) {
        // Up to the ring's end; the last frame's successor is the ring's first, so that frame
        // is read apart. The successor of each frame is read before the next frame writes it.
        const int run = std::min(frames - i, n - w);
        float* x = samples + i;
        int k = 0;
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps();
        for (; k + 4 < run; k += 4) {
            const __m128 in = _mm_loadu_ps(x + k);
            const __m128 next = _mm_loadu_ps(ring + w + k + 1);
            _mm_storeu_ps(ring + w + k, in);
            _mm_storeu_ps(x + k, _mm_add_ps(in, _mm_mul_ps(_mm_sub_ps(next, in), zero)));
        }
#endif
        for (; k < run; ++k) {
            const float in = x[k];
            const int successor = w + k + 1 == n ? 0 : w + k + 1;
            const float next = ring[successor];
            ring[w + k] = in;
            x[k] = in + (next - in) * 0.0f;
        }
        i += run;
        w += run;
        if (w == n) w = 0;
    }
}

int tempoControl::findSplice(Band& b, int first, int end, int count) const {
    const int shifted = findSpliceShifted(b, first, end, count);
    if (shifted >= 0) return shifted;
    const int n = b.length;
    const float* left = b.rings[0].data();
    const float* right = b.rings[1].data();
    // The reader's own frames are the same for every candidate: gathered once. A count is
    // below its fade, and the fade up is the shorter.
    float* referenceLeft = b.reference[0].data();
    float* referenceRight = b.reference[1].data();
    double a = b.readPosition;
    for (int k = 0; k < count; ++k) {
        referenceLeft[k] = left[size_t(a)];
        referenceRight[k] = right[size_t(a)];
        a = wrapForward(a + ratio, n);
    }
    int best = first;
    double bestSum = std::numeric_limits<double>::infinity();
    for (int i = first; i < end; ++i) {
        double c = wrapForward(b.readPosition + i, n);
        double sum = 0;
        for (int k = 0; k < count; ++k) {
            const size_t ib = size_t(c);
            const double dl = double(referenceLeft[k]) - left[ib];
            const double dr = double(referenceRight[k]) - right[ib];
            sum += dl * dl + dr * dr;
            c = wrapForward(c + ratio, n);
        }
        // Only a strictly smaller sum replaces: the first of equal matches stays.
        if (sum < bestSum) {
            bestSum = sum;
            best = i;
        }
    }
    return best;
}

namespace {
// Whether x is a whole multiple of 2^-36: sums of such numbers below 2^16 are exact doubles.
bool onFineGrid(double x) {
    const double scaled = std::ldexp(x, 36);
    return std::fabs(scaled) < 9e15 && scaled == std::floor(scaled);
}
}  // namespace

int tempoControl::findSpliceShifted(Band& b, int first, int end, int count) const {
    const int n = b.length;
    const double p = b.readPosition;
    // Every position a candidate steps through is then p + offset + k x ratio wrapped into the
    // ring, exactly: its index is the reader's own (floor of p + k x ratio, wrapped) plus the
    // offset, wrapped. The unrolled rings take that sum without the wrap.
    if (n >= 4096 || !(ratio > 0 && ratio < n) || !(p >= 0 && p < n) || first < 0 ||
        end > 2 * n || count > int(b.referenceIndex.size()) || !onFineGrid(ratio) ||
        !onFineGrid(p))
        return -1;
    const float* left = b.rings[0].data();
    const float* right = b.rings[1].data();
    float* referenceLeft = b.reference[0].data();
    float* referenceRight = b.reference[1].data();
    int* base = b.referenceIndex.data();
    double a = p;
    for (int k = 0; k < count; ++k) {
        base[k] = int(a);
        referenceLeft[k] = left[size_t(a)];
        referenceRight[k] = right[size_t(a)];
        a = wrapForward(a + ratio, n);
    }
    // Indices up to n - 1 + end - 1 are read.
    float* unrolledLeft = b.unrolled[0].data();
    float* unrolledRight = b.unrolled[1].data();
    const int reach = std::min(int(b.unrolled[0].size()), n + std::max(end, 0));
    for (int j = 0; j < reach; j += n) {
        const int run = std::min(n, reach - j);
        std::copy(left, left + run, unrolledLeft + j);
        std::copy(right, right + run, unrolledRight + j);
    }
    int best = first;
    double bestSum = std::numeric_limits<double>::infinity();
    // Each candidate's sum is added up in the order the plain search adds it, in its own
    // lane, so every sum (and so the choice) is the plain search's to the last bit.
    const auto consider = [&](double sum, int i) {
        // Only a strictly smaller sum replaces: the first of equal matches stays.
        if (sum < bestSum) {
            bestSum = sum;
            best = i;
        }
    };
    int i = first;
#if defined(__SSE2__)
    for (; i + 8 <= end; i += 8) {
        __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd(),
                s3 = _mm_setzero_pd();
        for (int k = 0; k < count; ++k) {
            const float* l = unrolledLeft + base[k] + i;
            const float* r = unrolledRight + base[k] + i;
            const __m128d rl = _mm_set1_pd(double(referenceLeft[k]));
            const __m128d rr = _mm_set1_pd(double(referenceRight[k]));
            const __m128 l0 = _mm_loadu_ps(l), l1 = _mm_loadu_ps(l + 4);
            const __m128 r0 = _mm_loadu_ps(r), r1 = _mm_loadu_ps(r + 4);
            const auto lane = [](__m128d s, __m128d rl, __m128d rr, __m128 l, __m128 r) {
                const __m128d dl = _mm_sub_pd(rl, _mm_cvtps_pd(l));
                const __m128d dr = _mm_sub_pd(rr, _mm_cvtps_pd(r));
                return _mm_add_pd(s, _mm_add_pd(_mm_mul_pd(dl, dl), _mm_mul_pd(dr, dr)));
            };
            s0 = lane(s0, rl, rr, l0, r0);
            s1 = lane(s1, rl, rr, _mm_movehl_ps(l0, l0), _mm_movehl_ps(r0, r0));
            s2 = lane(s2, rl, rr, l1, r1);
            s3 = lane(s3, rl, rr, _mm_movehl_ps(l1, l1), _mm_movehl_ps(r1, r1));
        }
        alignas(16) double sums[8];
        _mm_store_pd(sums, s0);
        _mm_store_pd(sums + 2, s1);
        _mm_store_pd(sums + 4, s2);
        _mm_store_pd(sums + 6, s3);
        for (int j = 0; j < 8; ++j) consider(sums[j], i + j);
    }
#endif
    for (; i < end; ++i) {
        double sum = 0;
        for (int k = 0; k < count; ++k) {
            const double dl = double(referenceLeft[k]) - unrolledLeft[base[k] + i];
            const double dr = double(referenceRight[k]) - unrolledRight[base[k] + i];
            sum += dl * dl + dr * dr;
        }
        consider(sum, i);
    }
    return best;
}

void tempoControl::clearState() {
    for (auto& ring : band.rings) std::fill(ring.begin(), ring.end(), 0.0f);
}
