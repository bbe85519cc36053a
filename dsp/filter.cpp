#include "dsp/filter.h"

#include <algorithm>
#include <cmath>

filter::filter(double sampleRate) : rate(sampleRate > 0 ? sampleRate : 44100) {
    design();
}

void filter::setType(int t) {
    type = t;
    design();
}

void filter::setFrequency(float hz) {
    frequency = hz;
    design();
}

void filter::setGain(float g) {
    gain = g;
}

void filter::design() {
    b0 = 1, b1 = b2 = a1 = a2 = 0;
    if (type != kLowPass && type != kHighPass) return;
    // Butterworth response (Q = 1/sqrt(2)) by the bilinear transform; the frequency is
    // kept below Nyquist so the design stays stable.
    const double f = std::clamp(frequency, 1.0, rate * 0.49);
    const double w = 2 * M_PI * f / rate;
    const double cosw = std::cos(w);
    const double alpha = std::sin(w) / (2 * M_SQRT1_2);
    const double a0 = 1 + alpha;
    if (type == kLowPass) {
        b0 = (1 - cosw) / 2 / a0;
        b1 = (1 - cosw) / a0;
    } else {
        b0 = (1 + cosw) / 2 / a0;
        b1 = -(1 + cosw) / a0;
    }
    b2 = b0;
    a1 = -2 * cosw / a0;
    a2 = (1 - alpha) / a0;
}

float filter::processSample(float sample) {
    const double y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = sample;
    y2 = y1;
    y1 = y;
    return static_cast<float>(y);
}
