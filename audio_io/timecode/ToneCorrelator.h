// Correlates the last 128 samples of one channel with a windowed complex tone (the symbol
// kernel) every `hop` samples; the tone's power is the symbol clock of the position
// decoder. Only construction allocates.
#pragma once

class ToneCorrelator {
public:
    static constexpr int kSize = 128;

    // Copies the two 128-value kernel tables.
    ToneCorrelator(const float* kernelCos, const float* kernelSin);

    // Takes samples until an evaluation is due. *available: samples on entry; on return the
    // samples taken. Returns true after an evaluation (the triggering sample included),
    // false when all samples were taken without one. A hop below 1 evaluates every sample.
    bool push(const float* samples, int* available, int hop);
    // I^2 + Q^2 of the last evaluation.
    double power() const;
    void reset();
    // Copies 128 samples into the ring (oldest first); the index := 0.
    void setRing(const float* samples);
    // Copies the ring out, oldest first.
    void getRing(float* out) const;
    int getCount() const { return count_; }
    void setCount(int count) { count_ = count; }
    // Both return the bytes of one table (512).
    int setKernel(const float* kernelCos, const float* kernelSin);
    int getKernel(float* kernelCos, float* kernelSin) const;

private:
    static constexpr int kMask = kSize - 1;
    int index_ = 0;
    int count_ = 0;
    float ring_[kSize];
    float inPhase_ = 0.0f;
    float quadrature_ = 0.0f;
    float cos_[kSize];
    float sin_[kSize];
};
