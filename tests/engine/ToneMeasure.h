#pragma once
// Frequency measurement for the tests: the strongest partial of a block, by a Hann
// window, a radix-2 FFT and Gaussian interpolation between the peak bins.
#include <cmath>
#include <complex>
#include <vector>

namespace enginetest {

inline void fftInPlace(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k) {
                auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// The frequency in Hz of the strongest partial of samples[start, start + n); n a power of 2.
inline double dominantFrequency(const std::vector<float>& samples, size_t start, size_t n,
                                double rate) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = samples[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n)));
    fftInPlace(a);
    size_t peak = 1;
    for (size_t k = 1; k < n / 2 - 1; ++k)
        if (std::abs(a[k]) > std::abs(a[peak])) peak = k;
    const double l = std::log(std::abs(a[peak - 1]) + 1e-30);
    const double c = std::log(std::abs(a[peak]) + 1e-30);
    const double r = std::log(std::abs(a[peak + 1]) + 1e-30);
    const double delta = 0.5 * (l - r) / (l - 2 * c + r);
    return (double(peak) + delta) * rate / double(n);
}

inline double cents(double f, double reference) {
    return 1200 * std::log2(f / reference);
}

}  // namespace enginetest
