#include <gtest/gtest.h>

#include <cmath>

#include "dsp/filter.h"

namespace {

// The level (dB) of a sine after the filter, once it has settled.
double responseDb(filter& f, double hz, double rate) {
    double peak = 0;
    for (int i = 0; i < int(rate); ++i) {
        float y = f.processSample(float(std::sin(2 * M_PI * hz * i / rate)));
        if (i > rate / 2) peak = std::max(peak, double(std::fabs(y)));
    }
    return 20 * std::log10(peak);
}

// Second-order Butterworth: |H| = 1 / sqrt(1 + (f/fc)^4) low-pass, with f and fc swapped
// for the high-pass; checked well below Nyquist where the bilinear transform is exact.
TEST(Filter, ButterworthLowAndHighPass) {
    const double rate = 44100;
    struct Case {
        int type;
        double cutoff, hz;
    } cases[] = {{filter::kLowPass, 250, 50},   {filter::kLowPass, 250, 250},
                 {filter::kLowPass, 250, 1000}, {filter::kHighPass, 50, 25},
                 {filter::kHighPass, 50, 50},   {filter::kHighPass, 50, 400}};
    for (const auto& c : cases) {
        filter f(rate);
        f.setType(c.type);
        f.setFrequency(float(c.cutoff));
        f.setGain(-1);
        const double ratio = c.type == filter::kLowPass ? c.hz / c.cutoff : c.cutoff / c.hz;
        const double expected = -10 * std::log10(1 + std::pow(ratio, 4));
        EXPECT_NEAR(responseDb(f, c.hz, rate), expected, 0.3) << c.type << " " << c.hz;
    }
    filter none(rate);
    EXPECT_EQ(none.processSample(0.25f), 0.25f);
}

}  // namespace
