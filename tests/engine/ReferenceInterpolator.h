#pragma once
// The interpolator's formulas computed independently in doubles, for the tests to
// compare the engine's reads against.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace enginetest {

// The filter as designed, computed here independently (libstdc++'s Bessel function):
// one-sided Kaiser-windowed sinc sampled 4096 times per source frame.
struct Design {
    int taps;
    int length;
    std::vector<double> h;
};

inline Design design(int taps) {
    Design d{taps, (taps - 1) * 2048, {}};
    const double fc = taps < 13 ? 0.45 : taps < 30 ? 0.455 : 0.46;
    const double beta = taps < 9 ? 6 : 6 + (taps - 9) * 2.5 / 26;
    d.h.resize(d.length);
    d.h[0] = 2 * fc;
    for (int i = 1; i < d.length; ++i) {
        const double t = i * M_PI / 4096;
        const double e = double(i) / (d.length - 1);
        d.h[i] = std::sin(2 * fc * t) / t *
                 std::cyl_bessel_i(0.0, beta * std::sqrt(std::max(0.0, 1 - e * e))) /
                 std::cyl_bessel_i(0.0, beta);
    }
    return d;
}

// The windowed-sinc read at p with `a` table entries per source frame, in doubles.
inline double sincRead(const Design& d, const std::vector<int16_t>& s, int stride, int ch, double p,
                       double a) {
    const long n = long(p);
    const double f = p - std::floor(p);
    double sum = 0;
    for (int k = 0;; ++k) {
        int idx = int((1 - f) * a + k * a);
        if (idx >= d.length - 1) break;
        sum += s[(n + 1 + k) * stride + ch] * d.h[idx];
    }
    for (int k = 0;; ++k) {
        int idx = int(f * a + k * a);
        if (idx >= d.length) break;
        sum += s[(n - k) * stride + ch] * d.h[idx];
    }
    // A stretched (decimating) filter is scaled back to unit gain.
    return sum * a / 4096;
}

// The 6-point 5th-order polynomial read, with frames outside 0..readable-1 as 0.
inline double polyRead(const std::vector<int16_t>& s, int stride, int ch, long readable, double p) {
    const long n = long(p);
    const double z = p - std::floor(p) - 0.5;
    auto y = [&](long k) { return k >= 0 && k < readable ? double(s[k * stride + ch]) : 0.0; };
    const double e1 = y(n + 1) + y(n), o1 = y(n + 1) - y(n);
    const double e2 = y(n + 2) + y(n - 1), o2 = y(n + 2) - y(n - 1);
    const double e3 = y(n + 3) + y(n - 2), o3 = y(n + 3) - y(n - 2);
    const double c0 = 0.4268598340937938 * e1 + 0.0723812351117003 * e2 + 0.00075893079450573 * e3;
    const double c1 = 0.3583177234889326 * o1 + 0.20451644554758297 * o2 + 0.00562658797241955 * o3;
    const double c2 =
        -0.21700917722129243 * e1 + 0.20051376594086157 * e2 + 0.01649541128040211 * e3;
    const double c3 =
        -0.2511271534374099 * o1 + 0.04223025992200458 * o2 + 0.02488727472995134 * o3;
    const double c4 =
        0.04166946673533273 * e1 - 0.06250420114356986 * e2 + 0.02083473440841799 * e3;
    const double c5 =
        0.08349799235675044 * o1 - 0.04174912841630993 * o2 + 0.00834987866042734 * o3;
    return ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
}

}  // namespace enginetest
