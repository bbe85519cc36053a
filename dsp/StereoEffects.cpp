/*
 * Blends each channel of a stereo frame with its difference from the other by one shared width,
 * loaded once per call so that a block never mixes two widths.
 */
#include "dsp/StereoEffects.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {
// The blend of one frame; the block loop below computes the very same operations four frames
// at a time.
inline void widen(float& l, float& r, float w) {
    // Both inputs are copied first, because l is overwritten before r is computed from it.
    const float a = l, b = r;
    const float leftSide = a - b;
    const float rightSide = b - a;
    // With l = 0.8, r = 0.2 and w = 0.5, l becomes 0.3 + 0.4 = 0.7 and r becomes 0.1 - 0.3 = -0.2.
    l = leftSide * w + (1 - w) * a;
    r = (1 - w) * b + w * rightSide;
}
}  // namespace

void StereoEffects::process(float* left, float* right) {
    widen(*left, *right, width.load(std::memory_order_relaxed));
}

void StereoEffects::process(float* const* pair, int frames) {
    const float w = width.load(std::memory_order_relaxed);
    float* left = pair[0];
    float* right = pair[1];
    int i = 0;
#if defined(__SSE2__)
    const __m128 width4 = _mm_set1_ps(w), rest4 = _mm_set1_ps(1 - w);
    // Unaligned access, so the buffers may start anywhere; of 10 frames this takes 0 to 7 and the
    // scalar loop 8 and 9.
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(left + i), b = _mm_loadu_ps(right + i);
        const __m128 leftSide = _mm_sub_ps(a, b), rightSide = _mm_sub_ps(b, a);
        _mm_storeu_ps(left + i, _mm_add_ps(_mm_mul_ps(leftSide, width4), _mm_mul_ps(rest4, a)));
        _mm_storeu_ps(right + i, _mm_add_ps(_mm_mul_ps(rest4, b), _mm_mul_ps(width4, rightSide)));
    }
#endif
    for (; i < frames; ++i) widen(left[i], right[i], w);
}

void StereoEffects::setParameter(int id, double value) {
    if (id == 0) width.store(float(value), std::memory_order_relaxed);
}

double StereoEffects::getParameter(int id) const {
    return id == 0 ? width.load(std::memory_order_relaxed) : 0;
}
