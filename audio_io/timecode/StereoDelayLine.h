// A two-channel ring of N float samples: a fixed delay of N samples, and a history whose
// contents can be read and replaced. Only construction allocates.
#pragma once

#include <vector>

class StereoDelayLine {
public:
    // Both rings start as copies of N samples of the given arrays, or zeros when absent.
    explicit StereoDelayLine(int length, const float* initialLeft = nullptr,
                             const float* initialRight = nullptr);

    int getLength() const { return length_; }
    // The next slot to be written, which also holds the oldest sample.
    int getPosition() const { return position_; }
    void setPosition(int position) { position_ = position; }
    // Copies min(n, N) samples per channel from ring index (position + offset) mod N on,
    // wrapping; the position stays. offset >= 0. Returns the number copied.
    int read(float* outLeft, float* outRight, int n, int offset) const;
    // Replaces both rings when n == N (position 0, returns 0); else returns -1.
    int setState(const float* left, const float* right, int n);
    // Zeroes both rings; the position stays.
    int clear();
    // Outputs each input delayed by N samples; input and output may be the same arrays.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    // Stores n input pairs from the position on, without output.
    void write(const float* inLeft, const float* inRight, int n);

private:
    std::vector<float> left_;
    std::vector<float> right_;
    int length_;
    int position_ = 0;
};
