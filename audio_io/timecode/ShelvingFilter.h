// A one-pole shelving filter on float samples, built on a first-order all-pass: the gain
// applies below the cutoff (low shelf) or above it (high shelf). With a very small gain a
// low shelf is a high-pass filter, which is how the speed detector uses it. No allocation.
#pragma once

class ShelvingFilter {
public:
    // Cutoff 100 Hz at 44100 Hz, gain 1 (transparent), state 0.
    explicit ShelvingFilter(bool highShelf);

    // Filters n samples; input and output may be the same buffer.
    void process(const float* input, float* output, int n);
    // Recomputes the coefficient; state and gain stay.
    void setCutoff(double frequency, double sampleRate);
    void setGain(float gain) { gain_ = gain; }
    float getGain() const { return gain_; }
    void setState(float state) { state_ = state; }
    float getState() const { return state_; }
    float getCoefficient() const { return coefficient_; }
    void setCoefficient(float coefficient) { coefficient_ = coefficient; }

private:
    float coefficient_ = 0.0f;
    float gain_ = 1.0f;
    float state_ = 0.0f;
    bool highShelf_;
};
