// The half-band decimator: output counts and timing, its response, and state snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_io/timecode/HalfbandDecimator.h"
#include "tests/audio_io/timecode/test_timecode_support.h"

namespace {

// Level in dB of a sine of `cycles` per input sample after one stage, past the settling.
double stageGainDb(double cycles) {
    HalfbandDecimator d(1);
    const int n = 40000;
    std::vector<float> in(n), out(n);
    for (int i = 0; i < n; ++i) in[i] = float(std::sin(2.0 * M_PI * cycles * i));
    int count = 0;
    // Both channels carry the same sine, so both outputs can share one buffer: they write equal
    // values.
    d.process(in.data(), in.data(), out.data(), out.data(), n, &count);
    // Only the second half of the 20000 outputs is measured, which leaves out the settling.
    // Dividing the mean power by 0.5, the power of a unit sine, makes unit gain read as 0 dB.
    double power = 0.0;
    for (int i = count / 2; i < count; ++i) power += double(out[i]) * out[i];
    return 10.0 * std::log10(power / (count - count / 2) / 0.5);
}

TEST(TimecodeHalfbandDecimator, OneStageHalvesTheRateAndOutputsOnTheSecondInput) {
    HalfbandDecimator d(1);
    const float x0 = 0.5f, x1 = -0.25f;
    float outL = 9.0f, outR = 9.0f;
    int count = -1;
    d.process(&x0, &x1, &outL, &outR, 1, &count);
    EXPECT_EQ(count, 0);
    // The channels trade samples between the two calls, so left sees x0, x1 and right sees x1, x0.
    // For left this gives -(-0.0542 + 0.3102) / 2 = -0.128.
    d.process(&x1, &x0, &outL, &outR, 1, &count);
    EXPECT_EQ(count, 1);
    // From zero memory each branch answers -c0 times its input: branch A the second
    // input, branch B the held first one.
    EXPECT_FLOAT_EQ(outL, float(-(0.216940906255 * x1 + 0.620488245554 * x0) / 2));
    EXPECT_FLOAT_EQ(outR, float(-(0.216940906255 * x0 + 0.620488245554 * x1) / 2));

    HalfbandDecimator fresh(1);
    std::vector<float> l = randomSignal(64, 1), r = randomSignal(64, 2), ol(64), orr(64);
    fresh.process(l.data(), r.data(), ol.data(), orr.data(), 64, &count);
    EXPECT_EQ(count, 32);
    // A call without input must still set the count, here from 32 back to 0.
    fresh.process(l.data(), r.data(), ol.data(), orr.data(), 0, &count);
    EXPECT_EQ(count, 0);
}

TEST(TimecodeHalfbandDecimator, StageCountsAndInPlaceRuns) {
    const std::vector<float> l = randomSignal(64, 3), r = randomSignal(64, 4);
    // The constructor argument is the upper limit for setStages: this one accepts 0 and 2 and
    // refuses 3. With 0 stages the input is copied unchanged.
    HalfbandDecimator copy(2);
    copy.setStages(0);
    std::vector<float> ol(64), orr(64);
    int count = 0;
    copy.process(l.data(), r.data(), ol.data(), orr.data(), 64, &count);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(orr, r);

    // Out of range stage counts change nothing.
    copy.setStages(3);
    EXPECT_EQ(copy.getStages(), 0);
    copy.setStages(-1);
    EXPECT_EQ(copy.getStages(), 0);
    copy.setStages(2);
    EXPECT_EQ(copy.getStages(), 2);

    HalfbandDecimator apart(2), inPlace(2);
    apart.process(l.data(), r.data(), ol.data(), orr.data(), 64, &count);
    EXPECT_EQ(count, 16);
    std::vector<float> il = l, ir = r;
    inPlace.process(il.data(), ir.data(), il.data(), ir.data(), 64, &count);
    EXPECT_EQ(count, 16);
    // Two stages turn 64 inputs into 64 / 4 = 16 outputs. Beyond those, the in-place buffers do
    // not hold results, so only 16 are compared.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(il[i], ol[i]);
        EXPECT_EQ(ir[i], orr[i]);
    }
    EXPECT_EQ(apart.reset(), 2);
    EXPECT_EQ(apart.getPhase(), 0);
}

TEST(TimecodeHalfbandDecimator, ResponseOfOneStage) {
    // A constant settles slowly towards 1: both branches have unit gain at 0 Hz.
    HalfbandDecimator d(1);
    std::vector<float> ones(2000, 1.0f), out(2000);
    int count = 0;
    d.process(ones.data(), ones.data(), out.data(), out.data(), 2000, &count);
    ASSERT_EQ(count, 1000);
    EXPECT_NEAR(out[999], 0.81, 0.01);
    EXPECT_GT(out[999], out[500]);

    // The kept band passes; the band folded onto it is cut by some 15 to 20 dB.
    EXPECT_NEAR(stageGainDb(0.05), 0.0, 0.5);
    EXPECT_NEAR(stageGainDb(0.1), 0.0, 0.5);
    // At the halved rate 0.4 cycles per input sample becomes 0.8 per output sample and folds to
    // 0.2, exactly where 0.1 lands. In the same way 0.45 folds onto 0.05.
    EXPECT_LT(stageGainDb(0.4), -15.0);
    EXPECT_LT(stageGainDb(0.45), -15.0);
}

TEST(TimecodeHalfbandDecimator, SnapshotAndRestoreRerunsABlockIdentically) {
    HalfbandDecimator d(3);
    // 1001 is 8 * 125 + 1, so the warm-up stops inside a group of eight inputs, and the held
    // samples and the phase matter to the rerun.
    const std::vector<float> warm = randomSignal(1001, 5), block = randomSignal(333, 6),
                             blockR = randomSignal(333, 7);
    std::vector<float> ol(1001), orr(1001);
    int count = 0;
    d.process(warm.data(), warm.data(), ol.data(), orr.data(), 1001, &count);

    // Together with the phase, which is read once for the whole decimator, these values are what
    // the rerun restores: two memories per branch and channel, and the held input sample of each
    // channel.
    struct Snapshot {
        double aL[2], aR[2], bL[2], bR[2], heldL, heldR;
    } snap[3];
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(d.getStateA(s, snap[s].aL, snap[s].aR), d.getOrderA());
        EXPECT_EQ(d.getStateB(s, snap[s].bL, snap[s].bR), d.getOrderB());
        snap[s].heldL = d.getHeldLeft(s);
        snap[s].heldR = d.getHeldRight(s);
    }
    const int phase = d.getPhase();
    std::vector<float> firstL(333), firstR(333), secondL(333), secondR(333);
    int firstCount = 0, secondCount = 0;
    d.process(block.data(), blockR.data(), firstL.data(), firstR.data(), 333, &firstCount);

    // Clearing first means that state the setters failed to restore would show up as a difference.
    d.reset();
    for (int s = 0; s < 3; ++s) {
        d.setStateA(s, snap[s].aL, snap[s].aR);
        d.setStateB(s, snap[s].bL, snap[s].bR);
        d.setHeld(s, snap[s].heldL, snap[s].heldR);
    }
    d.setPhase(phase);
    d.process(block.data(), blockR.data(), secondL.data(), secondR.data(), 333, &secondCount);
    ASSERT_EQ(firstCount, secondCount);
    EXPECT_GT(firstCount, 0);
    for (int i = 0; i < firstCount; ++i) {
        EXPECT_EQ(firstL[i], secondL[i]);
        EXPECT_EQ(firstR[i], secondR[i]);
    }
    EXPECT_EQ(d.getHeldLeft(3), 0.0);
    d.setHeld(3, 1.0, 1.0);  // not allocated: ignored
    EXPECT_EQ(d.getHeldRight(3), 0.0);
}

}  // namespace
