// Two-channel resamplers with a fractional read phase; the position decoder stretches the
// timecode signal back to its nominal speed with one. No allocation after construction.
#pragma once

// The common base, so an owner can hold any two-channel resampler.
class StereoResampler {
public:
    virtual ~StereoResampler() = default;
    // *available: input samples on entry, consumed on return; *room: output space on entry,
    // samples written on return. step: input samples advanced per output sample.
    virtual int process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                        int* available, int* room, double step) = 0;
    virtual int channelCount() const { return 0; }
    // A channel's held pair of samples; size is the room of `pair`.
    virtual int getStateLeft(float* /*pair*/, int /*size*/) const { return 0; }
    virtual int getStateRight(float* /*pair*/, int /*size*/) const { return 0; }
    virtual int setStateLeft(const float* /*pair*/, int /*size*/) { return 0; }
    virtual int setStateRight(const float* /*pair*/, int /*size*/) { return 0; }
    virtual void reset() {}
    virtual int setPhase(double /*phase*/) { return 0; }
    virtual double getPhase() const { return 0.0; }
    // The outputs a call would write for n inputs at `ratio` outputs per input.
    virtual int outputCount(int /*n*/, double /*ratio*/) const { return 0; }
};

// Linear interpolation between the two input samples around the read position. After
// construction or reset the two zero samples it holds come out first, so at step 1 the
// output is the input behind two zeros.
class LinearResampler : public StereoResampler {
public:
    int process(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                int* available, int* room, double step) override;
    int channelCount() const override { return 2; }
    // (previous, current); -1 and nothing moved when size < 2, else 2.
    int getStateLeft(float* pair, int size) const override;
    int getStateRight(float* pair, int size) const override;
    int setStateLeft(const float* pair, int size) override;
    int setStateRight(const float* pair, int size) override;
    void reset() override;
    // Stored as a float.
    int setPhase(double phase) override;
    double getPhase() const override { return phase_; }
    // floor(n * ratio + phase).
    int outputCount(int n, double ratio) const override;

private:
    float previousLeft_ = 0.0f;
    float currentLeft_ = 0.0f;
    float previousRight_ = 0.0f;
    float currentRight_ = 0.0f;
    // Read position between the previous sample (0) and the current one (1).
    float phase_ = 0.0f;
};
