/*
 * Keeps the last N sample pairs in two rings that share one write position. The slot at that
 * position holds the oldest pair, so a delayed sample must be taken from it before the new one
 * goes in. Reading from offset 0 therefore gives the history oldest first, which is also the order
 * setState expects.
 */
#include "audio_io/timecode/StereoDelayLine.h"

#include <algorithm>

StereoDelayLine::StereoDelayLine(int length, const float* initialLeft, const float* initialRight)
    : left_(length, 0.0f), right_(length, 0.0f), length_(length) {
    if (initialLeft) std::copy(initialLeft, initialLeft + length, left_.begin());
    if (initialRight) std::copy(initialRight, initialRight + length, right_.begin());
}

int StereoDelayLine::read(float* outLeft, float* outRight, int n, int offset) const {
    const int count = std::min(n, length_);
    // With N = 4, position 3 and offset 2 the copy starts at index 5 mod 4 = 1, the third oldest
    // pair.
    int index = (position_ + offset) % length_;
    for (int i = 0; i < count; ++i) {
        outLeft[i] = left_[index];
        outRight[i] = right_[index];
        if (++index == length_) index = 0;
    }
    return std::max(count, 0);
}

int StereoDelayLine::setState(const float* left, const float* right, int n) {
    if (n != length_) return -1;
    std::copy(left, left + n, left_.begin());
    std::copy(right, right + n, right_.begin());
    position_ = 0;
    return 0;
}

int StereoDelayLine::clear() {
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    return 0;
}

void StereoDelayLine::process(const float* inLeft, const float* inRight, float* outLeft,
                              float* outRight, int n) {
    for (int i = 0; i < n; ++i) {
        // Both inputs are held before the outputs are written, since the arrays may be the same.
        const float l = inLeft[i], r = inRight[i];
        outLeft[i] = left_[position_];
        outRight[i] = right_[position_];
        left_[position_] = l;
        right_[position_] = r;
        if (++position_ == length_) position_ = 0;
    }
}

void StereoDelayLine::write(const float* inLeft, const float* inRight, int n) {
    for (int i = 0; i < n; ++i) {
        left_[position_] = inLeft[i];
        right_[position_] = inRight[i];
        if (++position_ == length_) position_ = 0;
    }
}
