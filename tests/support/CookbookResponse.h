#pragma once
// The textbook biquad low-pass and high-pass (the audio equaliser cookbook's formulas, with
// the bandwidth in octaves) as an outside reference for measured filter responses.
#include <cmath>

namespace testsupport {

// The magnitude in dB at f of the low-pass (or high-pass) with corner f0 at `rate`.
inline double cookbookPassDb(bool lowPass, double rate, double f0, double octaves, double f) {
    const double w0 = 2 * M_PI * f0 / rate;
    const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2 * octaves * w0 / std::sin(w0));
    const double c = std::cos(w0);
    const double b0 = lowPass ? (1 - c) / 2 : (1 + c) / 2, b1 = lowPass ? 1 - c : -(1 + c);
    const double b2 = b0, a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    const double w = 2 * M_PI * f / rate;
    auto magnitude = [w](double x0, double x1, double x2) {
        return std::hypot(x0 + x1 * std::cos(w) + x2 * std::cos(2 * w),
                          x1 * std::sin(w) + x2 * std::sin(2 * w));
    };
    return 20 * std::log10(magnitude(b0, b1, b2) / magnitude(a0, a1, a2));
}

}  // namespace testsupport
