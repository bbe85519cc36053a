// The tone correlator, the symbol phase tracker and the spectral peak interpolator.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio_io/timecode/SharedHannWindow.h"
#include "audio_io/timecode/SpectralPeakInterpolator.h"
#include "audio_io/timecode/SymbolPhaseTracker.h"
#include "audio_io/timecode/ToneCorrelator.h"
#include "tests/audio_io/timecode/test_timecode_support.h"

namespace {

// The symbol kernel of the decoders: a tone of `bin` cycles per 128 samples under the
// 128-point Hann window, divided by 128.
struct Kernel {
    // Angles and products are formed in long double and rounded once, to float. The window object
    // is needed only while its table is read here.
    explicit Kernel(int bin) {
        const SharedHannWindow<128> hann;
        for (int i = 0; i < 128; ++i) {
            const long double w = 2.0L * M_PIl * bin / 128.0L;
            cos[i] = float(std::cos(i * w) * hann.table()[i] / 128.0L);
            sin[i] = float(std::sin(i * w) * hann.table()[i] / 128.0L);
        }
    }
    float cos[128];
    float sin[128];
};

// Pushes 128 samples with a hop of 128, which fills the ring completely, so nothing from an
// earlier call remains and one correlator can be used several times.
double powerOfTone(ToneCorrelator& c, double cyclesPer128) {
    std::vector<float> tone(128);
    for (int i = 0; i < 128; ++i)
        tone[i] = float(std::cos(2.0 * M_PI * cyclesPer128 * i / 128 + 0.3));
    int n = 128;
    EXPECT_TRUE(c.push(tone.data(), &n, 128));
    return c.power();
}

TEST(TimecodeToneCorrelator, EvaluatesEveryHop) {
    const Kernel k(17);
    ToneCorrelator c(k.cos, k.sin);
    const std::vector<float> s = randomSignal(100, 1);
    // `n` goes in as the samples offered and comes back as the samples used. push() stops at an
    // evaluation, so the caller passes the rest again: 100, 68, 36 and then 4.
    int n = 100;
    EXPECT_TRUE(c.push(s.data(), &n, 32));
    EXPECT_EQ(n, 32);
    n = 68;
    EXPECT_TRUE(c.push(s.data() + 32, &n, 32));
    EXPECT_EQ(n, 32);
    n = 36;
    EXPECT_TRUE(c.push(s.data() + 64, &n, 32));
    EXPECT_EQ(n, 32);
    n = 4;
    // Four samples do not complete a hop of 32; they are kept and counted towards the next one.
    EXPECT_FALSE(c.push(s.data() + 96, &n, 32));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(c.getCount(), 4);
    // A hop below 1 evaluates on every sample.
    n = 5;
    EXPECT_TRUE(c.push(s.data(), &n, 0));
    EXPECT_EQ(n, 1);
}

TEST(TimecodeToneCorrelator, SumsTheRingOldestFirstAgainstTheKernel) {
    // Random kernels have no symmetry, so a reversed or shifted ring would change the sums.
    const std::vector<float> kc = randomSignal(128, 2), ks = randomSignal(128, 3);
    ToneCorrelator c(kc.data(), ks.data());
    const std::vector<float> s = randomSignal(200, 4);
    int n = 200;
    EXPECT_TRUE(c.push(s.data(), &n, 200));
    double in = 0.0, quad = 0.0;
    // Of the 200 samples the ring keeps the last 128, so its oldest is s[200 - 128] = s[72], which
    // meets kernel entry 0.
    for (int j = 0; j < 128; ++j) {
        in += double(s[72 + j]) * kc[j];
        quad += double(s[72 + j]) * ks[j];
    }
    EXPECT_NEAR(c.power(), in * in + quad * quad, 1e-4 * (in * in + quad * quad));

    std::vector<float> ring(128);
    c.getRing(ring.data());
    EXPECT_EQ(ring, std::vector<float>(s.begin() + 72, s.end()));
    // A copy given the ring and the count evaluates on the next sample, over the ring
    // without its oldest sample and with the new one.
    ToneCorrelator copy(kc.data(), ks.data());
    copy.setRing(ring.data());
    // A count of 127 is one short of the hop, so the single push below evaluates.
    copy.setCount(127);
    const float next = 0.5f;
    n = 1;
    EXPECT_TRUE(copy.push(&next, &n, 128));
    in = quad = 0.0;
    for (int j = 0; j < 128; ++j) {
        const double x = j < 127 ? ring[j + 1] : next;
        in += x * kc[j];
        quad += x * ks[j];
    }
    EXPECT_NEAR(copy.power(), in * in + quad * quad, 1e-4 * (in * in + quad * quad));

    std::vector<float> gotCos(128), gotSin(128);
    EXPECT_EQ(c.getKernel(gotCos.data(), gotSin.data()), 512);
    EXPECT_EQ(gotCos, kc);
    EXPECT_EQ(c.setKernel(ks.data(), kc.data()), 512);
    c.reset();
    EXPECT_EQ(c.power(), 0.0);
    EXPECT_EQ(c.getCount(), 0);
}

TEST(TimecodeToneCorrelator, TheKernelToneStandsFarAboveItsNeighbours) {
    const Kernel k(17);
    ToneCorrelator c(k.cos, k.sin);
    // A unit cosine on the kernel's bin: |sum| = 1/2 * mean of the Hann window = 1/4.
    const double on = powerOfTone(c, 17);
    EXPECT_NEAR(on, 1.0 / 16, 1e-3);
    // Bins 16 and 18 are left out because a Hann window spreads a tone into its direct neighbours.
    // Two bins away the response to a whole-bin tone is zero apart from rounding.
    EXPECT_GT(on, 1000.0 * powerOfTone(c, 19));
    EXPECT_GT(on, 1000.0 * powerOfTone(c, 15));
}

TEST(TimecodeSymbolPhaseTracker, ReportsThePeakOfEachWindow) {
    SymbolPhaseTracker t(8);
    int index[2] = {-1, -1};
    double value[2] = {-1, -1}, fraction[2] = {-1, -1};
    // Pushes eight values and expects a report only at the last. Slot 0 then describes this window
    // and slot 1 the one before.
    auto window = [&](std::vector<double> values) {
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(t.push(values[i], index, value, fraction), i == 7) << i;
    };
    window({9, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(index[0], 0);
    EXPECT_EQ(value[0], 9.0);
    // The fraction is how far the peak lies before the window's last value, over the length: (7 -
    // 0) / 8. A peak at index 7 gives 0.
    EXPECT_DOUBLE_EQ(fraction[0], 7.0 / 8);

    window({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(index[0], 7);
    EXPECT_EQ(fraction[0], 0.0);
    EXPECT_EQ(index[1], 0);
    EXPECT_EQ(value[1], 9.0);
    EXPECT_DOUBLE_EQ(fraction[1], 7.0 / 8);

    window({0, 5, 1, 5, 0, 0, 0, 0});
    // The value 5 appears at 1 and 3 and the first wins, so a later value has to be larger to take
    // over.
    EXPECT_EQ(index[0], 1);
    EXPECT_DOUBLE_EQ(fraction[0], 6.0 / 8);

    // Negative values: the first value is the starting peak, not zero.
    window({-3, -2, -5, -9, -9, -9, -9, -9});
    EXPECT_EQ(index[0], 1);

    double saved[8];
    int position = -1;
    t.push(4.0, index, value, fraction);
    t.getState(saved, &position);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(saved[0], 4.0);
    SymbolPhaseTracker copy(8);
    copy.setState(saved, position);
    // One restored value, six pushes and the last one make eight, so the window ends exactly there
    // with the restored 4.0 as its peak.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(copy.push(0.0, index, value, fraction));
    EXPECT_TRUE(copy.push(0.0, index, value, fraction));
    EXPECT_EQ(index[0], 0);
    copy.reset();
    copy.getState(saved, &position);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(saved[0], 0.0);
}

TEST(TimecodeSpectralPeakInterpolator, RecoversTheFractionalBinOfAnUnwindowedTone) {
    const SpectralPeakInterpolator p;
    constexpr int n = 256, centre = 40;
    // The offsets stay within half a bin, so `centre` is still the bin nearest to the tone.
    for (double offset : {-0.45, -0.3, -0.1, 0.0, 0.05, 0.2, 0.35, 0.45}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        // The three bins around the centre of a complex tone at centre + offset, by the
        // definition of the DFT.
        std::complex<double> bins[3];
        for (int b = 0; b < 3; ++b) {
            const int k = centre - 1 + b;
            for (int i = 0; i < n; ++i)
                bins[b] += std::polar(1.0, 2.0 * M_PI * (centre + offset - k) * i / n + 0.7);
        }
        const auto [lower, a, upper] = bins;
        double mean, mixed, quadratic;
        // All three estimators take the centre bin first, then the lower, then the upper, while
        // the bins array is in frequency order.
        p.estimateMean(a.real(), a.imag(), lower.real(), lower.imag(), upper.real(), upper.imag(),
                       &mean);
        p.estimateMixed(a.real(), a.imag(), lower.real(), lower.imag(), upper.real(), upper.imag(),
                        &mixed);
        p.estimateQuadratic(a.real(), a.imag(), lower.real(), lower.imag(), upper.real(),
                            upper.imag(), &quadratic);
        EXPECT_NEAR(mean, offset, 0.01);
        EXPECT_NEAR(mixed, offset, 0.01);
        EXPECT_NEAR(quadratic, offset, 0.01);
    }
}

TEST(TimecodeSpectralPeakInterpolator, DivisionAndTheCentredCase) {
    const SpectralPeakInterpolator p;
    double re, im;
    p.divide(1, 0, 0, 1, &re, &im);
    EXPECT_EQ(re, 0.0);
    EXPECT_EQ(im, -1.0);
    p.divide(3, 4, 1, 2, &re, &im);  // (3 + 4i) / (1 + 2i) = 2.2 - 0.4i
    EXPECT_DOUBLE_EQ(re, 2.2);
    EXPECT_DOUBLE_EQ(im, -0.4);

    // Neighbours at right angles to the centre: both ratios have real part 0.
    double delta = 1.0;
    // `delta` starts at 1, so the 0 has to be written by this call.
    p.estimateMean(1, 0, 0, 1, 0, -1, &delta);
    EXPECT_EQ(delta, 0.0);
    p.estimateMixed(1, 0, 0, 1, 0, -1, &delta);
    EXPECT_EQ(delta, 0.0);
    p.estimateQuadratic(1, 0, 0, 1, 0, -1, &delta);
    EXPECT_EQ(delta, 0.0);
}

}  // namespace
