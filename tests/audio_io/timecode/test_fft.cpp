// The FFT kernels and the 256-point FFT object against FFTW's single-precision transforms.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/FftKernels.h"
#include "tests/audio_io/timecode/test_timecode_support.h"

namespace {

// Checks the in-place FFT kernels and the fixed 256-point transform, mainly against FFTW, on
// random signals and simple tones. Tables fills the cosine and bit-reversal tables for one size
// 2^m, which the caller hands to the kernels together with the same m. The reference comes from
// fftwComplex() or an FFTW real plan, and relativeError() reduces the comparison to one number.
// Complex data is interleaved as real, imaginary, so n points take 2n floats. The Fft256 object
// needs no tables from the caller, and the last test follows how long its shared tables exist.
struct Tables {
    explicit Tables(int m)
        : cosine(fftCosineTableSize(m)),
          bitReverse(fftBitReverseTableSize(m) + 1),
          bitReverseHalf(fftBitReverseTableSize(std::max(m - 1, 0)) + 1) {
        fftCosineTable(m, cosine.data());
        fftBitReverseTable(m, bitReverse.data());
        // With m = 1 the half-size transform has a single point, so there is nothing to reorder
        // and the vector stays zero-filled.
        if (m > 1) fftBitReverseTable(m - 1, bitReverseHalf.data());
    }
    std::vector<float> cosine;
    std::vector<std::uint16_t> bitReverse;
    // For the real transforms: 2^m real values are handled as 2^(m - 1) complex points, which need
    // the reversal of the smaller size.
    std::vector<std::uint16_t> bitReverseHalf;
};

// FFTW's complex transform of n points (sign -1 forward, +1 unscaled backward).
std::vector<float> fftwComplex(const std::vector<float>& in, int n, int sign) {
    auto* buf = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
    fftwf_plan plan = fftwf_plan_dft_1d(n, buf, buf, sign, FFTW_ESTIMATE);
    // Filling after planning is the order that stays right if the planner flag changes, since
    // flags other than FFTW_ESTIMATE may overwrite the buffer while planning.
    std::copy(in.begin(), in.end(), reinterpret_cast<float*>(buf));
    fftwf_execute(plan);
    std::vector<float> out(reinterpret_cast<float*>(buf), reinterpret_cast<float*>(buf) + 2 * n);
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
    return out;
}

// The largest difference relative to the largest magnitude of the reference.
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
    // `got` must be at least as long as `want`, and `want` needs a nonzero value to divide by. An
    // error of 0.001 beside a largest value of 256 gives about 4e-6.
    double largest = 0.0, error = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        largest = std::max(largest, std::fabs(double(want[i])));
        error = std::max(error, std::fabs(double(got[i]) - double(want[i])));
    }
    return error / largest;
}

// Sizes above 2^11 take the recursive path, 2^14 twice over.
TEST(TimecodeFftKernels, ComplexTransformsAgreeWithFftwForEverySize) {
    for (int m = 1; m <= 14; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        const int n = 1 << m;
        const Tables t(m);
        const std::vector<float> input = randomSignal(2 * n, 100 + m);

        std::vector<float> forward = input;
        fftComplexForward(forward.data(), m, 1, t.cosine.data(), t.bitReverse.data());
        EXPECT_LT(relativeError(forward, fftwComplex(input, n, FFTW_FORWARD)), 1e-5);

        // FFTW's backward transform is unscaled; ours divides by N.
        std::vector<float> inverse = input;
        fftComplexInverse(inverse.data(), m, 1, t.cosine.data(), t.bitReverse.data());
        std::vector<float> want = fftwComplex(input, n, FFTW_BACKWARD);
        for (float& x : want) x /= float(n);
        EXPECT_LT(relativeError(inverse, want), 1e-5);

        // Forward then inverse returns the input within float rounding.
        fftComplexInverse(forward.data(), m, 1, t.cosine.data(), t.bitReverse.data());
        EXPECT_LT(relativeError(forward, input), 1e-5);
    }
}

TEST(TimecodeFftKernels, RealTransformPacksLikeFftwR2cAndInvertsForEverySize) {
    for (int m = 1; m <= 14; ++m) {
        SCOPED_TRACE("m = " + std::to_string(m));
        const int n = 1 << m;
        const Tables t(m);
        const std::vector<float> input = randomSignal(n, 200 + m);

        std::vector<float> real(n);
        auto* spectrum =
            static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
        fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, real.data(), spectrum, FFTW_ESTIMATE);
        // The plan holds the address of `real`. Assigning a vector of equal length reuses its
        // storage, so the plan stays valid; a longer one could move it.
        real = input;
        fftwf_execute(plan);
        // Pair 0 holds the two real bins X[0] and X[N/2]; pair k holds X[k].
        std::vector<float> want(n);
        // A real input has no imaginary part in bins 0 and N/2, so both fit in one pair. For n = 8
        // the order is X[0], X[4], then the real and imaginary parts of X[1] to X[3].
        want[0] = spectrum[0][0];
        want[1] = spectrum[n / 2][0];
        for (int k = 1; k < n / 2; ++k) {
            want[2 * k] = spectrum[k][0];
            want[2 * k + 1] = spectrum[k][1];
        }
        fftwf_destroy_plan(plan);
        fftwf_free(spectrum);

        std::vector<float> packed = input;
        fftRealForward(packed.data(), m, 1, t.cosine.data(), t.bitReverseHalf.data());
        EXPECT_LT(relativeError(packed, want), 1e-5);

        fftRealInverse(packed.data(), m, 1, t.cosine.data(), t.bitReverseHalf.data());
        EXPECT_LT(relativeError(packed, input), 1e-5);
    }
}

TEST(TimecodeFftKernels, TransformsLaidBackToBackAreEachTransformed) {
    const int m = 5, n = 32;
    const Tables t(m);
    const std::vector<float> a = randomSignal(2 * n, 1), b = randomSignal(2 * n, 2);
    std::vector<float> both = a;
    both.insert(both.end(), b.begin(), b.end());
    // The 2 is the number of transforms. Each takes 64 floats, so the second begins at float 64.
    fftComplexForward(both.data(), m, 2, t.cosine.data(), t.bitReverse.data());
    EXPECT_LT(relativeError({both.begin(), both.begin() + 2 * n}, fftwComplex(a, n, FFTW_FORWARD)),
              1e-5);
    EXPECT_LT(relativeError({both.begin() + 2 * n, both.end()}, fftwComplex(b, n, FFTW_FORWARD)),
              1e-5);
}

TEST(TimecodeFftKernels, Tables) {
    float cosine[3];
    fftCosineTable(3, cosine);
    EXPECT_EQ(cosine[0], 1.0f);
    EXPECT_FLOAT_EQ(cosine[1], float(std::sqrt(0.5)));
    // Must be an exact zero, while the cosine of pi/2 computed in double precision is about 6e-17.
    EXPECT_EQ(cosine[2], 0.0f);

    std::uint16_t reverse[8];
    // The first argument is m, not the number of entries. The entries reverse three bits: 1 = 001
    // becomes 100 = 4, and 3 = 011 becomes 110 = 6.
    fftBitReverseTable(8, reverse);
    const std::uint16_t want[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    EXPECT_TRUE(std::equal(reverse, reverse + 8, want));
}

TEST(TimecodeFft256, ImpulseConstantAndTones) {
    const Fft256 fft;
    constexpr int n = 256;
    std::vector<float> d(2 * n, 0.0f);

    d[0] = 1.0f;
    fft.forward(d.data());
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(d[2 * k], 1.0f, 1e-6);
        EXPECT_NEAR(d[2 * k + 1], 0.0f, 1e-6);
    }

    // forward() left its spectrum in `d`, so both parts are written again. A constant 1 sums to
    // 256 in bin 0 and cancels elsewhere.
    for (int i = 0; i < n; ++i) d[2 * i] = 1.0f, d[2 * i + 1] = 0.0f;
    fft.forward(d.data());
    EXPECT_NEAR(d[0], 256.0f, 1e-4);
    for (int k = 1; k < 2 * n; ++k) EXPECT_NEAR(d[k], 0.0f, 1e-4) << k;

    // e^(+-2 pi i 3 n / 256) lands in bin 3 or bin 253 with magnitude 256.
    for (int sign : {1, -1}) {
        for (int i = 0; i < n; ++i) {
            const double phase = sign * 2.0 * M_PI * 3.0 * i / n;
            d[2 * i] = float(std::cos(phase));
            d[2 * i + 1] = float(std::sin(phase));
        }
        fft.forward(d.data());
        const int bin = sign > 0 ? 3 : 253;
        for (int k = 0; k < n; ++k) {
            const double magnitude = std::hypot(d[2 * k], d[2 * k + 1]);
            EXPECT_NEAR(magnitude, k == bin ? 256.0 : 0.0, 1e-3) << "bin " << k;
        }
    }
}

TEST(TimecodeFft256, ForwardInverseAndRealMatchFftw) {
    const Fft256 fft;
    const std::vector<float> input = randomSignal(512, 7);
    std::vector<float> d = input;
    fft.forward(d.data());
    EXPECT_LT(relativeError(d, fftwComplex(input, 256, FFTW_FORWARD)), 1e-5);
    fft.inverse(d.data());
    EXPECT_LT(relativeError(d, input), 1e-5);

    // forwardReal is the kernel's packed layout; the kernel test checks it against r2c.
    std::vector<float> real(input.begin(), input.begin() + 256), viaKernel = real;
    const Tables t(8);
    fftRealForward(viaKernel.data(), 8, 1, t.cosine.data(), t.bitReverseHalf.data());
    fft.forwardReal(real.data());
    EXPECT_EQ(real, viaKernel);
}

TEST(TimecodeFft256, TwoRealSplitEqualsTwoSeparateTransforms) {
    const Fft256 fft;
    const std::vector<float> a = randomSignal(256, 11);
    std::vector<float> b = randomSignal(256, 12);
    std::vector<float> data(512), complexA(512, 0.0f), complexB(512, 0.0f);
    for (int i = 0; i < 256; ++i) {
        data[2 * i] = complexA[2 * i] = a[i];
        data[2 * i + 1] = complexB[2 * i] = b[i];
    }
    std::vector<float> outA(512), outB(512);
    fft.forwardTwoReal(data.data(), outA.data(), outB.data());
    EXPECT_LT(relativeError(outA, fftwComplex(complexA, 256, FFTW_FORWARD)), 1e-5);
    EXPECT_LT(relativeError(outB, fftwComplex(complexB, 256, FFTW_FORWARD)), 1e-5);

    // A pure cosine in the real part alone: B is empty, A is the cosine's two bins.
    for (int i = 0; i < 256; ++i) {
        data[2 * i] = float(std::cos(2.0 * M_PI * 5.0 * i / 256));
        data[2 * i + 1] = 0.0f;
    }
    fft.forwardTwoReal(data.data(), outA.data(), outB.data());
    for (int k = 0; k < 256; ++k) {
        EXPECT_NEAR(std::hypot(outB[2 * k], outB[2 * k + 1]), 0.0, 1e-4);
        // A unit cosine splits evenly between bins 5 and 256 - 5 = 251, with 256 / 2 = 128 in
        // each.
        EXPECT_NEAR(outA[2 * k], (k == 5 || k == 251) ? 128.0 : 0.0, 1e-3) << k;
        EXPECT_NEAR(outA[2 * k + 1], 0.0, 1e-3);
    }
}

TEST(TimecodeFft256, TablesLiveWhileAnInstanceDoes) {
    {
        const Fft256 first;
        { const Fft256 second; }
        // The second instance is gone by now, and its destruction must not take the tables away
        // from `first`.
        EXPECT_TRUE(Fft256::tablesBuilt());
        std::vector<float> d(512, 0.0f);
        d[0] = 1.0f;
        first.forward(d.data());
        EXPECT_FLOAT_EQ(d[2 * 100], 1.0f);
    }
    // Holds only if no other instance is alive in the process, such as a static one.
    EXPECT_FALSE(Fft256::tablesBuilt());
    const Fft256 again;
    EXPECT_TRUE(Fft256::tablesBuilt());
}

}  // namespace
