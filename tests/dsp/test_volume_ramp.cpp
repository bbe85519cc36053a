#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/VolumeRamp.h"

namespace {

// Steps the ramp until it stops moving; returns the number of samples it took.
int samplesToSettle(VolumeRamp& ramp, std::vector<double>* trace = nullptr) {
    int n = 0;
    while (ramp.isRamping() && n < 1000000) {
        ramp.step();
        ++n;
        if (trace) trace->push_back(ramp.getCurrent());
    }
    return n;
}

TEST(VolumeRamp, RampFromSilenceToFullAt44100) {
    VolumeRamp ramp(44100);
    EXPECT_EQ(ramp.getCurrent(), 0);
    ramp.setTarget(1);
    std::vector<double> trace;
    // 498 coarse steps of 0.002, 9 fine steps of 0.0004 and a final snap.
    EXPECT_EQ(samplesToSettle(ramp, &trace), 508);
    EXPECT_DOUBLE_EQ(trace[0], 0.002);
    EXPECT_EQ(trace.back(), 1.0);  // exactly the target
    // Coarse steps while 0.004 or more remains, then fine steps.
    double previous = 0;
    for (size_t i = 0; i + 1 < trace.size(); ++i) {
        double remaining = 1 - previous;
        double stepTaken = trace[i] - previous;
        if (remaining >= 0.004 + 1e-12) {
            EXPECT_NEAR(stepTaken, 0.002, 1e-12) << "sample " << i;
        } else if (remaining < 0.004 - 1e-12) {
            EXPECT_NEAR(stepTaken, 0.0004, 1e-12) << "sample " << i;
        }
        previous = trace[i];
    }
    EXPECT_FLOAT_EQ(ramp.getLeftGain(), 1.0f);
    EXPECT_FLOAT_EQ(ramp.getRightGain(), 1.0f);
}

// The count of samples a fade has left before it reaches a level is what stepping the
// ramp itself shows, and the count leaves the ramp where it was.
TEST(VolumeRamp, StepsAboveALevelCountTheFadesSamples) {
    struct Case {
        double from, to, level;
        int limit;
    };
    const Case cases[] = {
        {0.5, 0, 0.01, 1000},   // the reverb's fade before a re-layout: about 245
        {0.5, 0, 0.01, 100},    // cut at the limit
        {0.005, 0, 0.01, 50},   // already down
        {0.5, 0.3, 0.01, 500},  // never gets there: the limit
        {0.0112, 0, 0.01, 50},  // the fine steps at the end
    };
    for (const Case& c : cases) {
        VolumeRamp ramp(44100);
        ramp.setTarget(c.from);
        samplesToSettle(ramp);
        ramp.setTarget(c.to);
        const int counted = ramp.stepsAbove(c.level, c.limit);
        EXPECT_EQ(ramp.getCurrent(), c.from);
        int stepped = 0;
        while (stepped < c.limit && ramp.getCurrent() > c.level) {
            ramp.step();
            ++stepped;
        }
        EXPECT_EQ(counted, stepped) << c.from << " to " << c.to << " limit " << c.limit;
    }
}

TEST(VolumeRamp, StepsScaleWithTheRate) {
    struct Case {
        double rate;
        double coarse, fine;
    } cases[] = {{44100, 0.002, 0.0004}, {88200, 0.004, 0.0008}, {22050, 0.001, 0.0002}};
    for (const auto& c : cases) {
        VolumeRamp ramp(c.rate);
        EXPECT_DOUBLE_EQ(ramp.getStep(), c.coarse) << c.rate;
        EXPECT_DOUBLE_EQ(ramp.getFineStep(), c.fine) << c.rate;
        ramp.setTarget(1);
        int n = samplesToSettle(ramp);
        // The step per sample scales with the rate, so the sample count scales inversely.
        EXPECT_NEAR(n, 508 * 44100 / c.rate, 508 * 44100 / c.rate * 0.02) << c.rate;
        EXPECT_EQ(ramp.getCurrent(), 1.0);
    }
    // A rate change rescales the steps of an existing ramp; a rate below 1 means 44100.
    VolumeRamp ramp(44100);
    ramp.setSampleRate(88200);
    EXPECT_DOUBLE_EQ(ramp.getStep(), 0.004);
    EXPECT_DOUBLE_EQ(ramp.getFineStep(), 0.0008);
    VolumeRamp fallback(0);
    EXPECT_DOUBLE_EQ(fallback.getStep(), 0.002);
}

TEST(VolumeRamp, BalanceSplitsTheGain) {
    struct Case {
        double balance;
        float left, right;
    } cases[] = {{0.5, 1, 1}, {0.25, 1, 0.5}, {1, 0, 1}, {0, 1, 0}, {0.75, 0.5, 1}};
    for (const auto& c : cases) {
        VolumeRamp ramp(44100);
        ramp.setTarget(1);
        samplesToSettle(ramp);
        ramp.setBalance(c.balance);  // takes effect at once, without a step
        EXPECT_FLOAT_EQ(ramp.getLeftGain(), c.left) << c.balance;
        EXPECT_FLOAT_EQ(ramp.getRightGain(), c.right) << c.balance;
        float l = 1000, r = 1000;
        ramp.applyFrame(l, r);
        EXPECT_FLOAT_EQ(l, 1000 * c.left);
        EXPECT_FLOAT_EQ(r, 1000 * c.right);
    }
}

TEST(VolumeRamp, BlocksWhileRampingAndSteady) {
    // While ramping every frame gets its own step.
    VolumeRamp ramp(44100);
    ramp.setTarget(1);
    alignas(16) float l[8], r[8];
    for (int i = 0; i < 8; ++i) l[i] = r[i] = 100;
    float* pair[2] = {l, r};
    ramp.applyBlock(pair, 8);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(l[i], 100 * 0.002 * (i + 1), 1e-4) << i;

    // Steady at gain 0: the block is cleared.
    VolumeRamp silent(44100);
    for (int i = 0; i < 8; ++i) l[i] = r[i] = 100;
    silent.applyBlock(pair, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l[i] + r[i], 0);

    // Steady at 0.5, odd and multiple-of-4 lengths alike.
    VolumeRamp half(44100);
    half.setTarget(0.5);
    samplesToSettle(half);
    for (int frames : {7, 8}) {
        for (int i = 0; i < 8; ++i) l[i] = r[i] = 100;
        half.applyBlock(pair, frames);
        for (int i = 0; i < frames; ++i) EXPECT_FLOAT_EQ(l[i], 50);
        if (frames < 8) {
            EXPECT_FLOAT_EQ(l[7], 100);
        }
    }
}

TEST(VolumeRamp, BlockAddSkipsAChannelAtGainZero) {
    VolumeRamp ramp(44100);
    ramp.setTarget(0.5);
    samplesToSettle(ramp);
    ramp.setBalance(1);  // left gain 0, right 0.5
    alignas(16) float sl[8], sr[8], dl[8], dr[8];
    for (int i = 0; i < 8; ++i) sl[i] = sr[i] = 1000, dl[i] = dr[i] = 1;
    const float* src[2] = {sl, sr};
    float* dst[2] = {dl, dr};
    ramp.applyBlockAdd(src, dst, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(dl[i], 1);
        EXPECT_FLOAT_EQ(dr[i], 501);
    }
    // Gain exactly 1 adds the source unscaled, also for an unaligned source.
    VolumeRamp unity(44100);
    unity.setTarget(1);
    samplesToSettle(unity);
    const float* srcOff[2] = {sl + 1, sr + 1};
    unity.applyBlockAdd(srcOff, dst, 7);
    EXPECT_EQ(dl[0], 1001);
    EXPECT_FLOAT_EQ(dr[6], 1501);
    EXPECT_FLOAT_EQ(dr[7], 501);
}

}  // namespace

// A NaN or infinite gain from a controller once left the ramp at NaN for good (NaN never
// reaches its target), silencing the deck until the program restarted.
TEST(VolumeRamp, ANonFiniteTargetOrBalanceIsRefusedAndTheRampGoesOn) {
    VolumeRamp ramp(44100);
    ramp.setTarget(0.5);
    samplesToSettle(ramp);
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        ramp.setTarget(bad);
        ramp.setBalance(bad);
        EXPECT_EQ(ramp.getTarget(), 0.5) << bad;
        EXPECT_EQ(ramp.getBalance(), 0.5) << bad;
        float l = 1000, r = 1000;
        ramp.applyFrame(l, r);
        EXPECT_FLOAT_EQ(l, 500) << bad;
        EXPECT_FLOAT_EQ(r, 500) << bad;
    }
    ramp.setTarget(1);
    EXPECT_GT(samplesToSettle(ramp), 0);
    EXPECT_EQ(ramp.getCurrent(), 1.0);
    EXPECT_FLOAT_EQ(ramp.getLeftGain(), 1.0f);
}
