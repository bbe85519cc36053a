#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/filter.h"
#include "tests/dsp/SoxTools.h"

namespace {

using namespace dsptest;
using testsupport::TempDir;

constexpr int kRate = 44100;

// Runs silence through until every setting has reached its target (silence keeps the
// histories at zero, so what follows starts from rest as sox's filters do).
void glideToTargets(filter& f) {
    std::vector<float> l(64), r(64);
    float* pair[2] = {l.data(), r.data()};
    for (int i = 0; i < 2000 && !f.isUpToDate(); ++i) f.process(pair, 64);
    ASSERT_TRUE(f.isUpToDate());
}

// Both channels of `input` (16-bit scale) through the block form, 256 frames at a time.
std::vector<float> runBlocks(filter& f, std::vector<float> left, std::vector<float>* rightOut) {
    std::vector<float> right = left;
    for (size_t i = 0; i < left.size(); i += 256) {
        float* pair[2] = {left.data() + i, right.data() + i};
        f.process(pair, int(std::min<size_t>(256, left.size() - i)));
    }
    if (rightOut) *rightOut = right;
    return left;
}

std::string coefficientsForSox(const filter::Coefficients& k) {
    char text[256];
    std::snprintf(text, sizeof text, "biquad %.9g %.9g %.9g %.9g %.9g %.9g", k.b0, k.b1, k.b2, k.a0,
                  k.a1, k.a2);
    return text;
}

// Each type glided to its target and fully wet (or blended where the gain says so) against
// sox's filter of the same kind and width, and against sox's direct form fed with our own
// coefficients. Cuts follow their construction: a shelf cut is the opposite shelf boosted
// by |g| times 2^(g/6) (sox's vol), a peaking cut or a wet amount below 1 blends the
// filtered signal with the dry one.
TEST(Filter, MatchesSoxCookbookFiltersOnNoise) {
    struct Case {
        int type;
        float hz, gain, width;
        bool slope;         // width is a shelf slope, else a bandwidth in octaves
        std::string sox;    // sox's filter of the same kind
        std::string level;  // the cut's output gain in sox, applied first so sox never clips
        double wet;         // filtered share; the rest is the dry signal
    } cases[] = {
        {filter::kLowPass, 1000, -1, 1, false, "lowpass 1000 1o", "", 1},
        {filter::kLowPass, 250, -1, 4.5f, false, "lowpass 250 4.5o", "", 1},
        {filter::kHighPass, 50, -1, 4.5f, false, "highpass 50 4.5o", "", 1},
        {filter::kHighPass, 2500, 1, 2, false, "bass 1 2500 1s", "", 1},   // boost: low shelf
        {filter::kLowPass, 5000, 6, 1, false, "treble 6 5000 1s", "", 1},  // boost: high shelf
        {filter::kBandPass, 3000, 1, 1, false, "bandpass 3000 1o", "", 1},
        {filter::kBandPass, 3000, -6, 1, false, "bandpass 3000 1o", "vol 0.5", 1},
        {filter::kNotch, 2000, -1, 1, false, "bandreject 2000 1o", "", 1},
        {filter::kPeaking, 1000, 6, 1.5f, false, "equalizer 1000 1.5o 6", "", 1},
        {filter::kPeaking, 1000, -0.5f, 2, false, "bandreject 1000 2o", "", 0.5},
        {filter::kLowShelf, 200, 9, 1, true, "bass 9 200 1s", "", 1},
        {filter::kHighShelf, 4000, 6, 0.8f, true, "treble 6 4000 0.8s", "", 1},
        {filter::kLowShelf, 300, -12, 1, true, "treble 12 300 1s", "vol 0.25", 1},
        {filter::kHighShelf, 2000, -6, 1, true, "bass 6 2000 1s", "vol 0.5", 1},
        {filter::kLowPass, 800, -0.5f, 2, false, "lowpass 800 2o", "", 0.5},
    };
    TempDir dir;
    const std::vector<float> noise = soxSynth(dir, "noise.f32", kRate, 0.5, "whitenoise", 0.25);
    ASSERT_EQ(noise.size(), size_t(kRate / 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level + " " + c.sox);
        filter f(kRate, c.type);
        f.setFrequency(c.hz);
        f.setGain(c.gain);
        if (c.slope)
            f.setShelfSlope(c.width);
        else
            f.setBandwidth(c.width);
        glideToTargets(f);
        std::vector<float> right;
        const std::vector<float> ours = runBlocks(f, toSixteenBitScale(noise), &right);
        EXPECT_EQ(ours, right);

        auto blended = [&](std::vector<float> filtered) {
            for (size_t i = 0; i < filtered.size(); ++i)
                filtered[i] = float((1 - c.wet) * noise[i] + c.wet * filtered[i]);
            return filtered;
        };
        const std::vector<float> cookbook =
            blended(soxEffect(dir, dir.file("noise.f32"), kRate, c.level + " " + c.sox));
        EXPECT_LT(largestDifference(ours, cookbook), 1e-4);

        // Our recursion keeps its output history in float; near a pole close to 1 (50 Hz,
        // 200 Hz shelves) the feedback carries that rounding a little further than sox's
        // double history does.
        const std::vector<float> direct =
            blended(soxEffect(dir, dir.file("noise.f32"), kRate,
                              c.level + " " + coefficientsForSox(f.getCoefficients())));
        EXPECT_LT(largestDifference(ours, direct), 3e-5);
    }
}

TEST(Filter, SettersClampAndReadBack) {
    filter f(kRate);
    f.setFrequency(0);
    EXPECT_EQ(f.getParameter(0), 5);
    f.setFrequency(30000);
    EXPECT_EQ(f.getParameter(0), 44100 / 2 - 100);
    f.setFrequency(std::nanf(""));
    EXPECT_EQ(f.getParameter(0), 5);
    f.setBandwidth(0.1f);
    EXPECT_FLOAT_EQ(float(f.getParameter(3)), 0.2f);
    f.setBandwidth(50);
    EXPECT_EQ(f.getParameter(3), 20);
    f.setParameter(0, 1000);
    f.setParameter(3, 2);
    f.setParameter(5, -3);
    f.setParameter(99, 7);
    EXPECT_EQ(f.getParameter(0), 1000);
    EXPECT_EQ(f.getParameter(3), 2);
    EXPECT_EQ(f.getParameter(5), -3);
    EXPECT_EQ(f.getParameter(6), 0);  // nothing processed: the current gain has not moved
    EXPECT_EQ(f.getParameter(1), 0);
    // Setting what is already set leaves a settled filter settled.
    glideToTargets(f);
    f.setParameter(5, -3);
    f.setFrequency(1000);
    EXPECT_TRUE(f.isUpToDate());
    f.setParameter(4, 5.9);  // the type is truncated: 5
    filter highPass(kRate, filter::kHighPass);
    highPass.setFrequency(1000);
    highPass.setBandwidth(2);
    highPass.setGain(-3);
    highPass.settle();
    f.settle();
    const auto a = f.getCoefficients(), b = highPass.getCoefficients();
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.a1, b.a1);

    // A filter made before its owner knows the rate (0) still gives numbers.
    filter unknownRate(0, filter::kLowPass);
    unknownRate.setGain(-1);
    glideToTargets(unknownRate);
    float x = 1000;
    unknownRate.processSample(&x, 0);
    EXPECT_TRUE(std::isfinite(x));
}

// A gain of exactly 0 passes every sample bit for bit, from the first frame, in every type,
// and again once a gain has glided back to 0.
TEST(Filter, GainZeroIsBitExact) {
    std::vector<float> input(4096);
    uint32_t seed = 7;
    for (float& s : input) {
        seed = seed * 1664525u + 1013904223u;
        s = float(int32_t(seed) >> 16) + 0.37f;
    }
    for (int type = 0; type <= 6; ++type) {
        filter f(kRate, type);
        f.setFrequency(700);
        std::vector<float> right;
        EXPECT_EQ(runBlocks(f, input, &right), input) << type;
        for (size_t i = 0; i < 64; ++i) {
            float l = input[i], r = input[i + 1];
            f.processStereo(&l, &r);
            float s = input[i];
            f.processSample(&s, 2);
            EXPECT_EQ(l, input[i]);
            EXPECT_EQ(r, input[i + 1]);
            EXPECT_EQ(s, input[i]);
        }
        f.setGain(type == filter::kLowPass ? -1 : 3);
        runBlocks(f, input, nullptr);
        f.setGain(0);
        glideToTargets(f);
        EXPECT_EQ(runBlocks(f, input, nullptr), input) << type;
    }
}

// Frames until the current gain first equals `gain`, one processStereo per frame.
int framesToGain(filter& f, float gain) {
    float l = 0, r = 0;
    for (int n = 1; n < 100000; ++n) {
        f.processStereo(&l, &r);
        if (float(f.getParameter(6)) == gain) return n;
    }
    return -1;
}

// Glide rates: a wet change of 1 takes 50 frames, 12 dB 600 frames at 44.1 kHz and the same
// time at 96 kHz; the frequency moves 0.4 Hz per frame below 600 Hz and 7 Hz above.
TEST(Filter, GlidesAtTheStatedRates) {
    struct Case {
        int rate, type;
        float from, to;
        int frames;  // expected glide length, from the step 0.02 x 44100 / rate
    } cases[] = {
        {44100, filter::kLowPass, 0, -1, 50},
        {44100, filter::kLowShelf, 0, 12, 600},
        {44100, filter::kLowShelf, 12, 6, 300},
        {96000, filter::kLowShelf, 0, 12, int(std::ceil(12 / (44100.0 / 96000 * 0.02)))},
    };
    for (const Case& c : cases) {
        filter f(c.rate, c.type);
        f.setGain(c.from);
        glideToTargets(f);
        f.setGain(c.to);
        const int n = framesToGain(f, c.to);
        EXPECT_NEAR(n, c.frames, 1) << c.rate << " " << c.to;
        // Settled one update after the targets are reached.
        float l = 0, r = 0;
        f.processStereo(&l, &r);
        EXPECT_TRUE(f.isUpToDate());
    }
    EXPECT_NEAR(1307 / 96000.0, 600 / 44100.0, 1.5 / 44100);

    // 200 -> 1000 Hz: 1000 frames of 0.4 Hz to 600 Hz, then 58 of 7 Hz; the mix stays.
    filter f(kRate, filter::kPeaking);
    f.setGain(6);
    glideToTargets(f);
    f.setFrequency(1000);
    int frames = 0;
    float l = 0, r = 0;
    while (!f.isUpToDate() && frames < 5000) {
        f.processStereo(&l, &r);
        ++frames;
    }
    // The last frame is the update that finds everything reached.
    EXPECT_NEAR(frames - 1, 1000 + 58, 2);
}

// A type change fades the gain out at the step per frame, switches type and frequency while
// silent in the filtered path, and glides the gain back in.
TEST(Filter, TypeChangeFadesOutAndBackIn) {
    filter f(kRate, filter::kLowShelf);
    f.setFrequency(300);
    f.setGain(6);
    glideToTargets(f);
    f.setType(filter::kHighShelf);
    f.setFrequency(5000);
    std::vector<float> gains;
    float l = 0, r = 0;
    for (int i = 0; i < 800; ++i) {
        f.processStereo(&l, &r);
        gains.push_back(float(f.getParameter(6)));
    }
    const size_t bottom = size_t(std::find(gains.begin(), gains.end(), 0.0f) - gains.begin());
    EXPECT_NEAR(double(bottom), 300, 2);
    for (size_t i = 1; i < gains.size(); ++i) {
        const float change = gains[i] - gains[i - 1];
        EXPECT_LE(std::fabs(change), 0.02f + 1e-6f) << i;
        EXPECT_TRUE(i <= bottom ? change <= 0 : change >= 0) << i;
    }
    EXPECT_EQ(gains.back(), 6);
    filter fresh(kRate, filter::kHighShelf);
    fresh.setFrequency(5000);
    fresh.setGain(6);
    fresh.settle();
    glideToTargets(f);
    const auto a = f.getCoefficients(), b = fresh.getCoefficients();
    EXPECT_EQ(a.b0, b.b0);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.a2, b.a2);
}

// The direct form written out as the filter states it: products of float coefficients and
// float histories summed in double, stored as float.
struct DirectForm {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float run(const filter::Coefficients& k, float x) {
        const float b0 = k.b0 / k.a0, b1 = k.b1 / k.a0, b2 = k.b2 / k.a0;
        const float a1 = -k.a1 / k.a0, a2 = -k.a2 / k.a0;
        const float y = float(double(b0) * x + double(b1) * x1 + double(b2) * x2 + double(a1) * y1 +
                              double(a2) * y2);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The block form: while gliding, the left channel takes one update per frame and the right
// channel is filtered with the coefficients of the last left sample; once settled, the
// four-wide path gives the single-sample results up to float rounding.
TEST(Filter, BlockFormCoefficientRule) {
    std::vector<float> left(128), right(128);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(10000 * std::sin(0.05 * double(i)));
        right[i] = float(8000 * std::sin(0.31 * double(i) + 1));
    }
    filter f(kRate, filter::kLowPass), twin(kRate, filter::kLowPass);
    for (filter* x : {&f, &twin}) {
        x->setFrequency(500);
        x->setBandwidth(1);
        glideToTargets(*x);  // gain 0: bypassed, the histories stay at rest
        x->setGain(-1);
    }
    std::vector<float> l(left.begin(), left.begin() + 40), r(right.begin(), right.begin() + 40);
    float* pair[2] = {l.data(), r.data()};
    f.process(pair, 40);
    const float wet = std::fabs(float(f.getParameter(6)));
    ASSERT_FLOAT_EQ(wet, 0.8f);  // 40 steps of 0.02
    DirectForm d;
    const filter::Coefficients k = f.getCoefficients();
    for (size_t i = 0; i < 40; ++i) {
        float x = left[i];
        twin.processSample(&x, 0);
        EXPECT_EQ(l[i], x) << i;
        const float y = d.run(k, right[i]);
        EXPECT_EQ(r[i], (1 - wet) * right[i] + wet * y) << i;
    }

    // Settled: block form and single-sample form agree to float rounding.
    filter a(kRate, filter::kHighShelf), b(kRate, filter::kHighShelf);
    for (filter* x : {&a, &b}) {
        x->setFrequency(3000);
        x->setGain(9);
        glideToTargets(*x);
    }
    std::vector<float> bl = left, br = right;
    float* bp[2] = {bl.data(), br.data()};
    a.process(bp, 128);
    for (size_t i = 0; i < left.size(); ++i) {
        float sl = left[i], sr = right[i];
        b.processStereo(&sl, &sr);
        EXPECT_NEAR(bl[i], sl, 1e-6 * 32768 * 4) << i;
        EXPECT_NEAR(br[i], sr, 1e-6 * 32768 * 4) << i;
    }
}

// A rate change reaches the coefficients of a settled filter: its frequencies stay where
// they were set, not where the old rate put them.
TEST(Filter, NewRateRecomputesASettledFilter) {
    filter f(kRate, filter::kLowPass);
    f.setFrequency(1000);
    f.setGain(-1);
    glideToTargets(f);
    f.setSampleRate(48000);
    glideToTargets(f);
    filter fresh(48000, filter::kLowPass);
    fresh.setFrequency(1000);
    fresh.setGain(-1);
    glideToTargets(fresh);
    EXPECT_EQ(f.getCoefficients().b0, fresh.getCoefficients().b0);
    EXPECT_EQ(f.getCoefficients().a1, fresh.getCoefficients().a1);
}

// Two filters in a chain, run together through each block, give what running one after
// the other gives, bit for bit: each type and blend (a cut blends the dry signal in, a
// notch or pass filter its wet amount), settled or gliding, and one switched off.
TEST(Filter, ACascadeGivesTheSamplesOfItsFiltersInTurn) {
    struct Setting {
        int type;
        float hz, gain;
    };
    const Setting settings[] = {
        {filter::kLowShelf, 200, 6}, {filter::kHighShelf, 4000, -9}, {filter::kPeaking, 1000, 0.5f},
        {filter::kLowPass, 800, -1}, {filter::kHighPass, 300, 1},    {filter::kNotch, 2000, 1},
        {filter::kLowShelf, 200, 0},
    };
    const int count = int(std::size(settings));
    auto setUp = [](filter& f, const Setting& s, bool settle) {
        f.setType(s.type);
        f.setFrequency(s.hz);
        f.setGain(s.gain);
        if (settle) f.settle();
    };
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b)
            for (bool settled : {true, false}) {
                filter inTurn[2] = {filter(kRate), filter(kRate)};
                filter together[2] = {filter(kRate), filter(kRate)};
                for (filter* pair : {inTurn, together}) {
                    setUp(pair[0], settings[a], settled);
                    setUp(pair[1], settings[b], true);
                }
                std::vector<float> l1(4096), r1(4096);
                for (int i = 0; i < 4096; ++i) {
                    l1[i] = float(8000 * std::sin(i * 0.05) + ((i * 7919) % 2001 - 1000));
                    r1[i] = float(6000 * std::sin(i * 0.013 + 1));
                }
                std::vector<float> l2 = l1, r2 = r1;
                for (int i = 0; i < 4096; i += 128) {
                    float* p1[2] = {l1.data() + i, r1.data() + i};
                    float* p2[2] = {l2.data() + i, r2.data() + i};
                    inTurn[0].process(p1, 128);
                    inTurn[1].process(p1, 128);
                    filter::processCascade(together[0], together[1], p2, 128);
                }
                ASSERT_EQ(std::memcmp(l1.data(), l2.data(), l1.size() * sizeof(float)), 0)
                    << a << " then " << b << (settled ? "" : ", the first gliding");
                ASSERT_EQ(std::memcmp(r1.data(), r2.data(), r1.size() * sizeof(float)), 0)
                    << a << " then " << b << (settled ? "" : ", the first gliding");
            }
}

// A faint impulse rings down through the denormal range: no output sample of the settled
// block forms (alone and in a cascade) may be denormal, in either channel, whether one
// channel or both are that faint (a boost passes the section's output as it is).
TEST(Filter, SettledBlocksNeverCarryDenormals) {
    struct Case {
        const char* name;
        float left, right;
    };
    const Case cases[] = {
        {"left only", 1e-34f, 0},
        {"right only", 0, 1e-34f},
        {"both, at different depths", 1e-33f, 4e-36f},
        {"left faint beside a loud right", 1e-34f, 1000},
    };
    for (const Case& c : cases)
        for (bool cascade : {false, true}) {
            filter f(kRate, filter::kPeaking), g(kRate, filter::kPeaking);
            for (filter* x : {&f, &g}) {
                x->setFrequency(1000);
                x->setBandwidth(0.5f);
                x->setGain(6);
                x->settle();
            }
            std::vector<float> l(2048, 0.0f), r(2048, 0.0f);
            l[0] = c.left;
            r[0] = c.right;
            for (size_t i = 0; i < l.size(); i += 128) {
                float* pair[2] = {l.data() + i, r.data() + i};
                if (cascade)
                    filter::processCascade(f, g, pair, 128);
                else
                    f.process(pair, 128);
            }
            int denormals = 0;
            for (size_t i = 0; i < l.size(); ++i)
                denormals += (std::fpclassify(l[i]) == FP_SUBNORMAL) +
                             (std::fpclassify(r[i]) == FP_SUBNORMAL);
            EXPECT_EQ(denormals, 0) << c.name << (cascade ? ", cascade" : "");
            // The faint channel did ring before it was flushed: the test reached the range.
            EXPECT_NE(c.left > 0 && c.left < 1 ? l[1] : r[1], 0.0f) << c.name;
        }
}

}  // namespace
