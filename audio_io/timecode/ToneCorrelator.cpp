/*
 * Keeps the newest samples in a ring and sums their products with two kernel tables each time push
 * has counted a hop. push stops at that sample, so the caller can read power before it passes the
 * rest of its block.
 */
#include "audio_io/timecode/ToneCorrelator.h"

#include <algorithm>

ToneCorrelator::ToneCorrelator(const float* kernelCos, const float* kernelSin) {
    setKernel(kernelCos, kernelSin);
    reset();
}

bool ToneCorrelator::push(const float* samples, int* available, int hop) {
    const int n = *available;
    for (int i = 0; i < n; ++i) {
        ring_[index_] = samples[i];
        // After this step index_ names the oldest sample, which is the next to be overwritten. The
        // mask wraps 128 to 0 because kSize is a power of two.
        index_ = (index_ + 1) & kMask;
        if (++count_ < hop) continue;
        // The count carries over between calls: with a hop of 64 and blocks of 40, the second call
        // returns true after 24 samples and leaves 16 untaken.
        count_ = 0;
        // Single-precision sums, oldest sample first.
        float in = 0.0f, quad = 0.0f;
        for (int j = 0; j < kSize; ++j) {
            const float x = ring_[(index_ + j) & kMask];
            in += x * cos_[j];
            quad += x * sin_[j];
        }
        inPhase_ = in;
        quadrature_ = quad;
        *available = i + 1;
        return true;
    }
    *available = std::max(n, 0);
    return false;
}

double ToneCorrelator::power() const {
    return double(inPhase_) * inPhase_ + double(quadrature_) * quadrature_;
}

void ToneCorrelator::reset() {
    std::fill(ring_, ring_ + kSize, 0.0f);
    inPhase_ = quadrature_ = 0.0f;
    count_ = index_ = 0;
}

void ToneCorrelator::setRing(const float* samples) {
    std::copy(samples, samples + kSize, ring_);
    index_ = 0;
}

void ToneCorrelator::getRing(float* out) const {
    for (int j = 0; j < kSize; ++j) out[j] = ring_[(index_ + j) & kMask];
}

int ToneCorrelator::setKernel(const float* kernelCos, const float* kernelSin) {
    std::copy(kernelCos, kernelCos + kSize, cos_);
    std::copy(kernelSin, kernelSin + kSize, sin_);
    return int(sizeof cos_);
}

int ToneCorrelator::getKernel(float* kernelCos, float* kernelSin) const {
    std::copy(cos_, cos_ + kSize, kernelCos);
    std::copy(sin_, sin_ + kSize, kernelSin);
    return int(sizeof cos_);
}
