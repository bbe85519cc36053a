#pragma once
// A second-order (biquad) low-pass or high-pass filter, one sample at a time.
// Types: 4 low-pass, 5 high-pass; any other type passes samples unchanged. The gain is
// kept for the shelving and peaking types of the full effect set; the low- and
// high-pass responses do not use it. Used from one thread at a time.
class filter {
public:
    static constexpr int kLowPass = 4;
    static constexpr int kHighPass = 5;

    explicit filter(double sampleRate);

    void setType(int type);
    void setFrequency(float hz);
    void setGain(float gain);
    float processSample(float sample);

private:
    void design();

    double rate;
    int type = 0;
    double frequency = 1000;
    float gain = 0;
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};
