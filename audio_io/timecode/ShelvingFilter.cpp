#include "audio_io/timecode/ShelvingFilter.h"

#include <cmath>
#include <cstdint>
#include <cstring>

ShelvingFilter::ShelvingFilter(bool highShelf) : highShelf_(highShelf) {
    setCutoff(100.0, 44100.0);
}

void ShelvingFilter::setCutoff(double frequency, double sampleRate) {
    const double t = std::tan(M_PI * frequency / sampleRate);
    coefficient_ = static_cast<float>((t - 1.0) / (t + 1.0));
}

void ShelvingFilter::process(const float* input, float* output, int n) {
    const float a = coefficient_, g = gain_;
    const float sign = highShelf_ ? -1.0f : 1.0f;
    float s = state_;
    // (x + y) / 2 is the band below the cutoff and (x - y) / 2 the band above, where y is
    // the all-pass output (negated for a high shelf, which swaps the bands).
    auto step = [&](float x) {
        const float v = x - a * s;
        const float y = sign * (s + a * v);
        s = v;
        return 0.5f * (g * (x + y) + (x - y));
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const float y0 = step(input[i]);
        const float y1 = step(input[i + 1]);
        const float y2 = step(input[i + 2]);
        const float y3 = step(input[i + 3]);
        output[i] = y0;
        output[i + 1] = y1;
        output[i + 2] = y2;
        output[i + 3] = y3;
    }
    for (; i < n; ++i) output[i] = step(input[i]);
    // The memory decays towards zero in silence; a denormal is flushed to 0.
    std::uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    state_ = (bits & 0x7f800000u) == 0 ? 0.0f : s;
}
