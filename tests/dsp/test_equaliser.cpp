#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "dsp/ThreeBandEQ.h"
#include "tests/dsp/SoxTools.h"

namespace {

using namespace dsptest;
using testsupport::TempDir;

constexpr int kRate = 44100;

// Both channels of `input` through the equaliser in 256-frame blocks; returns the left. While
// sections glide the right channel may differ (a block's right channel takes the
// coefficients its left channel ended on); settled, both are the same.
std::vector<float> run(ThreeBandEQ& eq, std::vector<float> left, bool settled = true) {
    std::vector<float> right = left;
    for (size_t i = 0; i < left.size(); i += 256) {
        float* pair[2] = {left.data() + i, right.data() + i};
        eq.process(pair, int(std::min<size_t>(256, left.size() - i)));
    }
    if (settled) {
        EXPECT_EQ(left, right);
    }
    return left;
}

// Silence until every section has glided to its targets (a 32 dB kill takes 1600 frames).
void glide(ThreeBandEQ& eq) {
    run(eq, std::vector<float>(8192, 0.0f));
}

double rmsDb(const std::vector<float>& v, double fullScale) {
    double sum = 0;
    const size_t from = v.size() / 2;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return 10 * std::log10(sum / double(v.size() - from)) - 20 * std::log10(fullScale);
}

TEST(Equaliser, AllGainsZeroIsBitExactInEveryMode) {
    std::vector<float> input(8192);
    uint32_t seed = 3;
    for (float& s : input) {
        seed = seed * 1664525u + 1013904223u;
        s = float(int32_t(seed) >> 16) * 0.9f;
    }
    for (int mode = 0; mode <= 3; ++mode) {
        ThreeBandEQ eq(kRate);
        eq.setParameter(8, mode);
        EXPECT_EQ(eq.getParameter(8), mode);
        EXPECT_EQ(run(eq, input), input) << mode;
        for (int i = 0; i < 64; ++i) {
            float s = input[size_t(i)];
            eq.processSample(&s, 2);
            EXPECT_EQ(s, input[size_t(i)]) << mode;
        }
    }
    ThreeBandEQ eq(kRate);
    const double frequencies[] = {200, 2000, 3000, 6000};
    for (int id = 4; id < 8; ++id) EXPECT_EQ(eq.getParameter(id), frequencies[id - 4]);
    EXPECT_EQ(eq.getParameter(9), 0);
}

// Kills measured with sox tones against sox's filters of the construction each mode uses:
// the shelving kill is a high shelf boosted 32 dB at the low frequency times 2^(-32/6); the
// passing kill a fully wet high-pass two octaves wide; switching a killed shelving band to
// the full-spectrum mode re-sends -1, so it becomes that mode's high-pass (1.5 octaves).
TEST(Equaliser, LowKillsMatchSoxFilters) {
    char shelvingKill[128];
    std::snprintf(shelvingKill, sizeof shelvingKill, "vol %.9g treble 32 200 1s",
                  std::exp2(-32.0 / 6));
    struct Case {
        int mode, thenMode;
        std::string sox;
    } cases[] = {
        {0, 0, shelvingKill},
        {1, 1, "highpass 200 2o"},
        {0, 2, "highpass 200 1.5o"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ThreeBandEQ eq(kRate);
        eq.setParameter(8, c.mode);
        eq.setParameter(0, -1);
        eq.setParameter(8, c.thenMode);
        EXPECT_EQ(eq.getParameter(0), -1);
        glide(eq);
        for (double hz : {40.0, 100.0, 200.0, 500.0, 2000.0}) {
            SCOPED_TRACE(c.sox + " at " + std::to_string(hz));
            const std::vector<float> tone =
                soxSynth(dir, "tone.f32", kRate, 0.25, "sine " + std::to_string(hz), 0.25);
            const std::vector<float> ours = run(eq, toSixteenBitScale(tone));
            const std::vector<float> sox = soxEffect(dir, dir.file("tone.f32"), kRate, c.sox);
            EXPECT_NEAR(rmsDb(ours, kFullScale), rmsDb(sox, 1), 0.05);
        }
    }
}

// The full-spectrum path as stated, built from single filters: low boost shelf and low-cut
// high-pass, high shelf and high-cut low-pass, the mid cut's crossfade toward a low-pass at
// half the low frequency plus a high-pass at 1.6 times the high frequency, and the fade of
// the whole output once every band is below -0.6.
struct FullSpectrum {
    filter lowBoost{kRate, filter::kLowShelf}, lowCut{kRate, filter::kHighPass};
    filter highShelf{kRate, filter::kHighShelf}, highCut{kRate, filter::kLowPass};
    filter outerLow{kRate, filter::kLowPass}, outerHigh{kRate, filter::kHighPass};
    filter midBoost{kRate, filter::kPeaking};
    double mid;
    float scale;

    FullSpectrum(double low, double m, double high, float levelScale) : mid(m), scale(levelScale) {
        for (filter* f : {&lowBoost, &lowCut}) f->setFrequency(200);
        for (filter* f : {&highShelf, &highCut}) f->setFrequency(6000);
        for (filter* f : {&lowCut, &highCut, &outerLow, &outerHigh}) f->setBandwidth(1.5f);
        outerLow.setFrequency(100);
        outerHigh.setFrequency(9600);
        outerLow.setGain(-1);
        outerHigh.setGain(-1);
        midBoost.setFrequency(2000);
        lowBoost.setGain(low < 0 ? 0.0f : float(12 * low));
        lowCut.setGain(low < 0 ? float(low) : 0.0f);
        highShelf.setGain(high < 0 ? float(high) : 0.0f);
        highCut.setGain(float(high < 0 ? high : 12 * high));
        if (mid > 0) midBoost.setGain(float(12 * mid));
    }
    void process(float* const* pair, int frames) {
        for (filter* f : {&lowBoost, &lowCut, &highShelf, &highCut}) f->process(pair, frames);
        if (mid < 0) {
            const float k = float(mid + 1);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < frames; ++i) {
                    float a = pair[c][i], b = pair[c][i];
                    outerLow.processSample(&a, c);
                    outerHigh.processSample(&b, c);
                    pair[c][i] = (a + b) * (1 - k) + k * pair[c][i];
                }
        } else if (mid > 0) {
            midBoost.process(pair, frames);
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i) pair[c][i] *= scale;
    }
};

TEST(Equaliser, FullSpectrumMidBlendAndFade) {
    struct Case {
        double low, mid, high;
        float scale;  // (largest of the three + 1) / 0.4 below -0.6, else 1
    } cases[] = {
        {-1, -1, -1, 0},                            // silence
        {-0.6, -0.6, -0.6, 1},    {0, -0.5, 0, 1},  // half dry, half the outer bands
        {-0.8, -0.9, -0.8, 0.5f}, {0.5, 0.25, -0.3, 1},
    };
    std::vector<float> noise(16384);
    uint32_t seed = 11;
    for (float& s : noise) {
        seed = seed * 1664525u + 1013904223u;
        s = float(int32_t(seed) >> 17);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " " + std::to_string(c.mid) + " " +
                     std::to_string(c.high));
        ThreeBandEQ eq(kRate);
        eq.setParameter(8, 2);
        eq.setParameter(0, c.low);
        eq.setParameter(1, c.mid);
        eq.setParameter(3, c.high);
        FullSpectrum model(c.low, c.mid, c.high, c.scale);
        std::vector<float> ml = noise, mr = noise;
        for (size_t i = 0; i < noise.size(); i += 256) {
            float* pair[2] = {ml.data() + i, mr.data() + i};
            model.process(pair, 256);
        }
        const std::vector<float> ours = run(eq, noise, false);
        double worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, double(std::fabs(ours[i] - ml[i])));
        EXPECT_LT(worst, 0.02);
        if (c.scale == 0) {
            for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], 0.0f) << i;
        }
    }
}

// A gain beyond the knob's range (a slot descriptor may hold EQ_LOW 150) is stored as given
// but heard as the end of the range, never as a shelf of hundreds of dB.
TEST(Equaliser, OutOfRangeGainsAreHeardAtTheEndsOfTheRange) {
    std::vector<float> input(4096);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(8000 * std::sin(0.01 * double(i)));
    for (double given : {150.0, -150.0, double(NAN)}) {
        ThreeBandEQ eq(kRate), end(kRate);
        for (int mode : {0, 2}) {
            eq.setParameter(8, mode);
            end.setParameter(8, mode);
            for (int band : {0, 1, 3}) {
                eq.setParameter(band, given);
                end.setParameter(band, std::isnan(given) ? 0 : given > 0 ? 1 : -1);
            }
            EXPECT_TRUE(std::isnan(given) || eq.getParameter(0) == given);
            EXPECT_EQ(run(eq, input, false), run(end, input, false)) << given << " " << mode;
        }
    }
}

// Settled at once (the effect chain's curve probe), the spare channel answers an impulse as
// the glided equaliser does.
TEST(Equaliser, SettledAtOnceAnswersAsGlided) {
    for (int mode : {0, 1, 2}) {
        ThreeBandEQ settled(kRate), glided(kRate);
        for (ThreeBandEQ* eq : {&settled, &glided}) {
            eq->setParameter(8, mode);
            eq->setParameter(0, -1);
            eq->setParameter(1, 0.5);
            eq->setParameter(3, -0.4);
            eq->setParameter(7, 8000);
        }
        settled.settle();
        glide(glided);
        for (int i = 0; i < 512; ++i) {
            float a = i == 0 ? 10000.0f : 0.0f, b = a;
            settled.processSample(&a, 2);
            glided.processSample(&b, 2);
            ASSERT_EQ(a, b) << mode << " " << i;
        }
    }
}

}  // namespace
