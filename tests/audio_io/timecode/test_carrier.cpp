// The carrier estimator: warm-up, signed pilot frequency, median tracking and its history.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio_io/timecode/CarrierEstimator.h"

namespace {

constexpr int kHop = 32;

struct Hop {
    // The frequency, power and spread outputs start at -99, so one that process leaves unwritten
    // stands out.
    double frequency = -99, meanPower = -99, peakPower = -99;
    int bin = -99, spread = -99;
};

// A complex tone at `bins` bins per 256-point frame: left = cos, right = sin.
void tone(double bins, int from, int n, std::vector<float>& left, std::vector<float>& right) {
    left.resize(size_t(n));
    right.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        // Counting the phase from the given start lets one block continue another without a jump.
        // Negative bins turn the sign of the sine, and with it the sense of rotation.
        const double phase = 2 * std::numbers::pi * bins * (from + i) / 256.0;
        left[size_t(i)] = float(0.5 * std::cos(phase));
        right[size_t(i)] = float(0.5 * std::sin(phase));
    }
}

// Feeds `hops` hops of a tone and returns one result per completed hop.
std::vector<Hop> run(CarrierEstimator& e, double bins, int hops, int from = 0) {
    std::vector<float> left, right;
    tone(bins, from, hops * kHop, left, right);
    std::vector<Hop> out;
    int bin = 0;
    for (int used = 0; used < hops * kHop;) {
        // process may stop before the end of its input, at a completed hop. It overwrites
        // available with the samples it took and room with the bins it gave, so both are set anew
        // for each call, and only a full 256 counts as a hop.
        int available = hops * kHop - used, room = 256;
        Hop h;
        e.process(left.data() + used, right.data() + used, &available, &room, kHop, &h.frequency,
                  &h.meanPower, &h.peakPower, 1, &bin, &h.spread);
        used += available;
        if (room == 256) {
            h.bin = bin;
            out.push_back(h);
        }
    }
    return out;
}

TEST(CarrierEstimator, FirstFiveHopsAfterAResetMeasureNothing) {
    CarrierEstimator e;
    for (int round = 0; round < 2; ++round) {
        // Seven hops show both sides of the warm-up: indexes 0 to 4 give zeros and index 5 the
        // first measurement. The second round expects the same, so reset must bring the warm-up
        // back.
        const std::vector<Hop> hops = run(e, 8, 7);
        ASSERT_EQ(hops.size(), 7u);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(hops[size_t(i)].frequency, 0.0) << i;
            EXPECT_EQ(hops[size_t(i)].meanPower, 0.0) << i;
            EXPECT_EQ(hops[size_t(i)].peakPower, 0.0) << i;
            EXPECT_EQ(hops[size_t(i)].bin, 0) << i;
        }
        EXPECT_GT(hops[5].meanPower, 0.0);
        e.reset();
    }
}

TEST(CarrierEstimator, PilotGivesItsSignedBinWithNoSpreadOnceTheTrackerIsFull) {
    // Forwards (right lags left) is positive; swapping the channels turns the record around.
    for (const double bins : {8.0, -8.0}) {
        CarrierEstimator e;
        const std::vector<Hop> hops = run(e, bins, 30);
        // The first 8 hops fill the 256-sample frame and the tracker holds 5 values, so a check
        // from hop 20 on starts well after both are full.
        for (size_t i = 20; i < hops.size(); ++i) {
            EXPECT_NEAR(hops[i].frequency, bins, 1e-3) << i;
            EXPECT_EQ(hops[i].spread, 0) << i;
            // Negative frequencies sit in the upper half of the transform: -8 is bin 256 - 8 =
            // 248.
            EXPECT_EQ(hops[i].bin, bins > 0 ? 8 : 248) << i;
            // A complex tone of amplitude a has all its power a^2 in one bin.
            EXPECT_NEAR(hops[i].meanPower, 0.25, 1e-4);
            EXPECT_NEAR(hops[i].peakPower, 0.25, 1e-4);
        }
    }
}

TEST(CarrierEstimator, FractionStaysWithinHalfABinOfTheChosenBin) {
    // Includes tones just below zero frequency, whose peak is bin 255.
    for (const double bins : {-1.0, -0.8, -1.3, 8.3, 8.5, 20.7, -5.4, 0.4}) {
        CarrierEstimator e;
        const std::vector<Hop> hops = run(e, bins, 30);
        for (size_t i = 20; i < hops.size(); ++i) {
            const int k = hops[i].bin;
            // Bins above 128 stand for negative frequencies, so 255 becomes -1. A tone at -1.3
            // then lies 0.3 below its bin; 8.5 lies midway, and either neighbour meets the bound.
            const double chosen = k <= 128 ? k : k - 256;
            EXPECT_LE(std::fabs(hops[i].frequency - chosen), 0.5) << bins;
            EXPECT_NEAR(hops[i].frequency, bins, 0.1) << bins;
            if (k == 255) {
                EXPECT_GE(hops[i].frequency, -1.5) << bins;
                EXPECT_LE(hops[i].frequency, -0.5) << bins;
            }
        }
    }
}

// One hop whose frame holds another tone: a median tracker ignores it, the raw peak follows.
std::vector<Hop> withOutlier(CarrierEstimator& e) {
    run(e, 8, 30);
    std::vector<float> left, right;
    tone(20, 0, 256, left, right);
    // The ring is filled whole with the odd tone, since one hop brings only 32 of its 256 samples.
    // With the counter at 0 the next 32 samples make exactly one hop, and starting them at 256
    // keeps the phase unbroken.
    e.setFrameRing(left.data(), right.data());
    e.setHopCounter(0);
    std::vector<Hop> out = run(e, 20, 1, 256);
    tone(8, 0, 256, left, right);
    // Without this refill the next frame would still hold 224 samples of the odd tone.
    e.setFrameRing(left.data(), right.data());
    const std::vector<Hop> after = run(e, 8, 1, 256);
    out.insert(out.end(), after.begin(), after.end());
    return out;
}

TEST(CarrierEstimator, DelayedTrackingIgnoresOneOddHop) {
    CarrierEstimator e;
    const std::vector<Hop> hops = withOutlier(e);
    ASSERT_EQ(hops.size(), 2u);
    // The tracker's five values are now 8, 8, 8, 8 and 20, with median 8. The spread still gives
    // the odd hop away: 20 - 8 = 12.
    EXPECT_NEAR(hops[0].frequency, 8.0, 1e-3);
    EXPECT_EQ(hops[0].spread, 12);
    EXPECT_NEAR(hops[1].frequency, 8.0, 1e-3);
}

TEST(CarrierEstimator, WithoutDelayTheRawPeakIsFollowedAndHistoryLeftAlone) {
    CarrierEstimator e;
    e.setDelayed(false);
    std::vector<float> re(256), im(256), olderRe(256), olderIm(256);
    // The four arrays differ, so mixing up the two history entries or their two parts would show.
    // After 32 hops without delay they have to come back unchanged.
    for (int k = 0; k < 256; ++k) {
        re[size_t(k)] = float(k);
        im[size_t(k)] = float(-k);
        olderRe[size_t(k)] = 0.5f * float(k);
        olderIm[size_t(k)] = 7.0f;
    }
    e.setHistory(re.data(), im.data(), false);
    e.setHistory(olderRe.data(), olderIm.data(), true);
    const std::vector<Hop> hops = withOutlier(e);
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_NEAR(hops[0].frequency, 20.0, 1e-3);
    EXPECT_NEAR(hops[1].frequency, 8.0, 1e-3);

    std::vector<float> gotRe(256), gotIm(256);
    EXPECT_EQ(e.getHistory(gotRe.data(), gotIm.data(), false), 256);
    EXPECT_EQ(gotRe, re);
    EXPECT_EQ(gotIm, im);
    e.getHistory(gotRe.data(), gotIm.data(), true);
    EXPECT_EQ(gotRe, olderRe);
    EXPECT_EQ(gotIm, olderIm);
}

TEST(CarrierEstimator, OnlyTrackerKindsThreeAndFiveReplaceTheTracker) {
    CarrierEstimator e;
    EXPECT_EQ(e.trackerLength(), 5);
    // Kinds 4 and 0 keep the present tracker and do not fall back to a default: 4 leaves length 5,
    // and 0 later leaves length 3.
    e.setTrackerKind(4);
    EXPECT_EQ(e.trackerLength(), 5);
    e.setTrackerKind(3);
    EXPECT_EQ(e.trackerLength(), 3);
    e.setTrackerKind(0);
    EXPECT_EQ(e.trackerLength(), 3);
    e.setTrackerKind(5);
    EXPECT_EQ(e.trackerLength(), 5);
}

}  // namespace
