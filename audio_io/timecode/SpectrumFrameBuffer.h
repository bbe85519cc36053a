// The last 256 samples of a stereo signal, transformed every `hop` samples into one
// complex spectrum (left as the real part, right as the imaginary part). Only
// construction allocates; push runs on the audio thread.
#pragma once

#include <vector>

#include "audio_io/timecode/Fft256.h"

class SpectrumFrameBuffer {
public:
    static constexpr int kSize = 256;

    SpectrumFrameBuffer();

    // Takes input pairs until a frame is due. *consumed: pairs available on entry, pairs
    // used on return; *maxOut: capacity of outRe/outIm on entry, values written on return.
    // When a frame is due and `analyse` is set, the frame's first min(256, capacity) bins
    // are written and the call returns at once with that count. With `analyse` clear no
    // frame is made and all input is taken. Returns the number of values written.
    int push(const float* left, const float* right, float* outRe, float* outIm, int* consumed,
             int* maxOut, int hop, bool analyse);
    // Zeroes the rings and the frame; write index and count := 0.
    void reset();
    // Copies 256 samples into each ring; the write index := 0.
    void setState(const float* left, const float* right);
    // Copies the rings out, oldest first.
    void getState(float* left, float* right) const;
    int getCount() const { return count_; }
    void setCount(int count) { count_ = count; }
    // Transforms the ring (oldest first) into the frame; returns 256.
    int analyse();
    // The last transformed frame: 256 interleaved complex floats.
    const float* frame() const { return frame_.data(); }

private:
    static constexpr int kMask = kSize - 1;
    int writeIndex_ = 0;
    int count_ = 0;
    std::vector<float> left_;
    std::vector<float> right_;
    std::vector<float> frame_;
    Fft256 transform_;
};
