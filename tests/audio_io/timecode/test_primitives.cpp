// The fast arctangent, the shelving filter and the linear resampler.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio_io/timecode/FastArctangent.h"
#include "audio_io/timecode/LinearResampler.h"
#include "audio_io/timecode/ShelvingFilter.h"
#include "tests/audio_io/timecode/test_timecode_support.h"

namespace {

TEST(TimecodeFastArctangent, StaysWithinItsErrorBoundEverywhere) {
    const FastArctangent f;
    double worst = 0.0;
    auto check = [&](double x) {
        const long double want = std::atan(static_cast<long double>(x));
        worst = std::max(worst, double(std::fabs(f.atan(x) - want)));
        EXPECT_EQ(f.atan(-x), -f.atan(x));
    };
    for (int i = 0; i <= 400000; ++i) check(-20.0 + i * 1e-4);  // dense around the reductions
    for (double x = 1e-9; x < 1e12; x *= 1.001) check(x);       // and every magnitude
    EXPECT_LT(worst, 4e-8);

    EXPECT_EQ(f.atan(0.0), 0.0);
    EXPECT_NEAR(f.atan(1.0), M_PI / 4, 1e-15);
    EXPECT_NEAR(f.atan(1e300), M_PI / 2, 1e-14);
    EXPECT_NEAR(f.atan(-1e300), -M_PI / 2, 1e-14);
}

TEST(TimecodeFastArctangent, ConstantsOutliveTheInstances) {
    double before;
    {
        const FastArctangent a, b;
        before = a.atan(0.7);
    }
    const FastArctangent again;
    EXPECT_EQ(again.atan(0.7), before);
}

// The level in dB that a filter gives a sine of `hz` at 44100 Hz, after it settles.
double measuredGainDb(ShelvingFilter& f, double hz) {
    const int n = 44100 * 2;
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = float(std::sin(2.0 * M_PI * hz * i / 44100));
    f.process(x.data(), x.data(), n);
    double power = 0.0;
    for (int i = n / 2; i < n; ++i) power += double(x[i]) * x[i];
    return 10.0 * std::log10(power / (n - n / 2) / 0.5);
}

// The response of the shelf from its transfer function: with the all-pass
// A(z) = (a + z^-1) / (1 + a z^-1), H = (g (1 + A) + (1 - A)) / 2, with A negated for a
// high shelf.
double expectedGainDb(double cutoff, float gain, bool highShelf, double hz) {
    const double t = std::tan(M_PI * cutoff / 44100);
    const double a = (t - 1) / (t + 1);
    const std::complex<double> zInv = std::polar(1.0, -2.0 * M_PI * hz / 44100);
    std::complex<double> allpass = (a + zInv) / (1.0 + a * zInv);
    if (highShelf) allpass = -allpass;
    return 20.0 * std::log10(std::abs((double(gain) * (1.0 + allpass) + (1.0 - allpass)) / 2.0));
}

TEST(TimecodeShelvingFilter, UnitGainIsTransparent) {
    const std::vector<float> input = randomSignal(1001, 9);
    for (bool high : {false, true}) {
        for (double cutoff : {20.0, 100.0, 1000.0, 15000.0}) {
            ShelvingFilter f(high);
            f.setCutoff(cutoff, 44100);
            std::vector<float> out(input.size());
            f.process(input.data(), out.data(), int(input.size()));
            for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(out[i], input[i], 1e-6);
        }
    }
}

TEST(TimecodeShelvingFilter, SmallGainCutsItsShelf) {
    // A low shelf at gain 0.0001 is a high-pass: 1 kHz passes, 10 Hz is cut.
    ShelvingFilter low(false);
    EXPECT_FLOAT_EQ(low.getCoefficient(),
                    float((std::tan(M_PI * 100 / 44100) - 1) / (std::tan(M_PI * 100 / 44100) + 1)));
    low.setGain(0.0001f);
    EXPECT_NEAR(measuredGainDb(low, 1000), 0.0, 0.1);
    low.setState(0.0f);
    const double cut = measuredGainDb(low, 10);
    EXPECT_LT(cut, -19.0);
    EXPECT_NEAR(cut, expectedGainDb(100, 0.0001f, false, 10), 0.1);

    // A high shelf swaps the bands.
    ShelvingFilter high(true);
    high.setGain(0.0001f);
    high.setCutoff(60, 44100);
    EXPECT_NEAR(measuredGainDb(high, 1000), expectedGainDb(60, 0.0001f, true, 1000), 0.1);
    EXPECT_LT(measuredGainDb(high, 1000), -20.0);
    high.setState(0.0f);
    EXPECT_NEAR(measuredGainDb(high, 10), expectedGainDb(60, 0.0001f, true, 10), 0.1);
}

TEST(TimecodeShelvingFilter, SettersKeepTheirParts) {
    ShelvingFilter f(false);
    f.setGain(0.5f);
    f.setState(0.25f);
    f.setCutoff(60, 48000);
    EXPECT_EQ(f.getGain(), 0.5f);
    EXPECT_EQ(f.getState(), 0.25f);
    f.setCoefficient(-0.9f);
    EXPECT_EQ(f.getCoefficient(), -0.9f);

    // Blocks of any length (the unrolled loop and its tail) give the same output.
    const std::vector<float> input = randomSignal(103, 10);
    ShelvingFilter whole(false), pieces(false);
    whole.setGain(0.01f);
    pieces.setGain(0.01f);
    std::vector<float> a(103), b(103);
    whole.process(input.data(), a.data(), 103);
    int done = 0;
    for (int len : {1, 2, 3, 4, 5, 7, 81}) {
        pieces.process(input.data() + done, b.data() + done, len);
        done += len;
    }
    ASSERT_EQ(done, 103);
    EXPECT_EQ(a, b);

    // Silence lets the memory decay to an exact 0, never to a denormal.
    std::vector<float> silence(20000, 0.0f);
    whole.setState(1.0f);
    whole.setCoefficient(-0.99f);
    whole.process(silence.data(), silence.data(), 20000);
    EXPECT_EQ(whole.getState(), 0.0f);
}

TEST(TimecodeLinearResampler, StepOneDelaysByTwoZeros) {
    LinearResampler r;
    const float in[3] = {0.5f, -0.25f, 0.75f};
    float outL[8], outR[8];
    int available = 3, room = 8;
    EXPECT_EQ(r.process(in, in, outL, outR, &available, &room, 1.0), 0);
    EXPECT_EQ(available, 3);
    EXPECT_EQ(room, 5);
    EXPECT_EQ(std::vector<float>(outL, outL + 5), (std::vector<float>{0, 0, 0.5f, -0.25f, 0.75f}));

    // The next call carries on without a repeat.
    const float more[2] = {1.0f, 2.0f};
    available = 2;
    room = 8;
    r.process(more, more, outL, outR, &available, &room, 1.0);
    EXPECT_EQ(available, 2);
    EXPECT_EQ(std::vector<float>(outL, outL + room), (std::vector<float>{1.0f, 2.0f}));
}

TEST(TimecodeLinearResampler, InterpolatesTheZeroPrimedStreamAtEveryStep) {
    // Input i is i + 1 (and its negative on the right), so the stream the resampler reads
    // is 0, 0, 1, 2, 3, ...: at read position t its value is max(t - 1, 0).
    for (double step : {0.5, 0.75, 1.0, 1.5, 2.3}) {
        SCOPED_TRACE("step " + std::to_string(step));
        LinearResampler r;
        std::vector<float> in(400);
        for (int i = 0; i < 400; ++i) in[i] = float(i + 1);
        std::vector<float> negIn(400);
        for (int i = 0; i < 400; ++i) negIn[i] = -in[i];
        std::vector<float> outL, outR;
        int used = 0;
        // Uneven calls with little room, so both limits are hit.
        for (int call = 0; used < 300; ++call) {
            int available = 1 + call % 9, room = 1 + call % 5;
            float l[8], rr[8];
            r.process(in.data() + used, negIn.data() + used, l, rr, &available, &room, step);
            used += available;
            outL.insert(outL.end(), l, l + room);
            outR.insert(outR.end(), rr, rr + room);
        }
        ASSERT_GT(outL.size(), 50u);
        for (size_t j = 0; j < outL.size(); ++j) {
            const double t = j * step;
            ASSERT_NEAR(outL[j], std::max(t - 1.0, 0.0), 1e-3) << j;
            ASSERT_EQ(outR[j], -outL[j]);
        }
    }
}

TEST(TimecodeLinearResampler, HalfStepFillsTheRoomFirst) {
    LinearResampler r;
    const std::vector<float> in = randomSignal(100, 12);
    std::vector<float> l(50), rr(50);
    int available = 100, room = 50;
    r.process(in.data(), in.data(), l.data(), rr.data(), &available, &room, 0.5);
    EXPECT_EQ(room, 50);
    // The 50th output reads position 24.5 of the stream (two held zeros, then the
    // inputs); the step after it reaches 25 and takes that input at once: 25 inputs.
    EXPECT_EQ(available, 25);
    EXPECT_NEAR(r.getPhase(), 0.0, 1e-9);

    // With room to spare: two outputs per input, and at the end the outputs at phase 0,
    // 0.5 and exactly 1 (the last input itself).
    available = 10;
    room = 1000;
    std::vector<float> big(1000), bigR(1000);
    r.process(in.data(), in.data(), big.data(), bigR.data(), &available, &room, 0.5);
    EXPECT_EQ(available, 10);
    EXPECT_EQ(room, 23);
    EXPECT_EQ(big[22], in[9]);
}

TEST(TimecodeLinearResampler, StateAndCounts) {
    LinearResampler r;
    EXPECT_EQ(r.channelCount(), 2);
    float pair[2] = {7.0f, 8.0f};
    EXPECT_EQ(r.getStateLeft(pair, 1), -1);
    EXPECT_EQ(pair[0], 7.0f);
    EXPECT_EQ(r.setStateLeft(pair, 2), 2);
    const float right[2] = {-1.0f, -2.0f};
    EXPECT_EQ(r.setStateRight(right, 2), 2);
    EXPECT_EQ(r.setPhase(0.5), 0);
    float outL[1], outR[1];
    int available = 0, room = 1;
    r.process(nullptr, nullptr, outL, outR, &available, &room, 1.0);
    EXPECT_EQ(room, 1);
    EXPECT_EQ(outL[0], 7.5f);
    EXPECT_EQ(outR[0], -1.5f);

    float got[2];
    EXPECT_EQ(r.getStateRight(got, 2), 2);
    EXPECT_EQ(got[1], -2.0f);
    r.setPhase(0.25);
    EXPECT_EQ(r.outputCount(10, 1.5), 15);
    EXPECT_EQ(r.outputCount(3, 0.25), 1);  // floor(0.75 + 0.25)
    r.reset();
    EXPECT_EQ(r.getPhase(), 0.0);
    r.getStateLeft(got, 2);
    EXPECT_EQ(got[0], 0.0f);
    EXPECT_EQ(got[1], 0.0f);

    struct Bare : StereoResampler {
        int process(const float*, const float*, float*, float*, int*, int*, double) override {
            return 0;
        }
    } bare;
    EXPECT_EQ(bare.channelCount(), 0);
    EXPECT_EQ(bare.outputCount(10, 2.0), 0);
    EXPECT_EQ(bare.getStateLeft(got, 2), 0);
}

}  // namespace
