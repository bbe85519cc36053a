/*
 * Collects stereo samples in two rings and, once per hop, transforms the latest 256 pairs as one
 * complex signal. push stops right after a due frame, so a caller loops, advancing its input by
 * *consumed and setting *maxOut to its capacity again before each call. A hop below 256 makes
 * successive frames overlap.
 */
#include "audio_io/timecode/SpectrumFrameBuffer.h"

#include <algorithm>

SpectrumFrameBuffer::SpectrumFrameBuffer()
    : left_(kSize, 0.0f), right_(kSize, 0.0f), frame_(2 * kSize, 0.0f) {}

int SpectrumFrameBuffer::push(const float* left, const float* right, float* outRe, float* outIm,
                              int* consumed, int* maxOut, int hop, bool analyse) {
    const int available = *consumed;
    for (int i = 0; i < available; ++i) {
        left_[writeIndex_] = left[i];
        right_[writeIndex_] = right[i];
        writeIndex_ = (writeIndex_ + 1) & kMask;
        // The count carries over between calls: with a hop of 100 and blocks of 64, the frame
        // falls due at sample 36 of the second block.
        if (++count_ < hop) continue;
        count_ = 0;
        if (!analyse) continue;
        this->analyse();
        const int values = std::min(kSize, *maxOut);
        for (int k = 0; k < values; ++k) {
            outRe[k] = frame_[2 * k];
            outIm[k] = frame_[2 * k + 1];
        }
        *consumed = i + 1;
        *maxOut = values;
        return values;
    }
    *consumed = std::max(available, 0);
    *maxOut = 0;
    return 0;
}

void SpectrumFrameBuffer::reset() {
    std::fill(left_.begin(), left_.end(), 0.0f);
    std::fill(right_.begin(), right_.end(), 0.0f);
    std::fill(frame_.begin(), frame_.end(), 0.0f);
    writeIndex_ = 0;
    count_ = 0;
}

void SpectrumFrameBuffer::setState(const float* left, const float* right) {
    std::copy(left, left + kSize, left_.begin());
    std::copy(right, right + kSize, right_.begin());
    // Index 0 becomes the oldest sample, so the input must be ordered as getState writes it.
    // count_ is not restored here; setCount does that.
    writeIndex_ = 0;
}

void SpectrumFrameBuffer::getState(float* left, float* right) const {
    for (int i = 0; i < kSize; ++i) {
        left[i] = left_[(writeIndex_ + i) & kMask];
        right[i] = right_[(writeIndex_ + i) & kMask];
    }
}

int SpectrumFrameBuffer::analyse() {
    for (int i = 0; i < kSize; ++i) {
        frame_[2 * i] = left_[(writeIndex_ + i) & kMask];
        frame_[2 * i + 1] = right_[(writeIndex_ + i) & kMask];
    }
    transform_.forward(frame_.data());
    return kSize;
}
