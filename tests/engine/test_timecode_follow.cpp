#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "SyntheticTrack.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "engine/player/VinylControl.h"

using namespace enginetest;

namespace {

// A table decoder whose readings the test scripts. The flags are test-and-clear.
struct ScriptedFinalScratch : FinalScratch {
    int mode = 0;
    double positionMs = 0, samplesPerCycle = 100, speed = 1, stableSpeed = 1;
    double valid = 1, rawPosition = 0, timecodeLength = 1e9;
    bool cycle = true, newPosition = false, newStable = false;
    double getTimecodeLength() override { return timecodeLength; }
    double getPosition() override { return rawPosition; }
    double getValue(int id, int index) override { return id == 15 && index == 0 ? valid : 0; }
    int getMode() override { return mode; }
    double getPositionMs() override { return positionMs; }
    double getSamplesPerCycle() override { return samplesPerCycle; }
    double getSpeed() override { return speed; }
    bool hasNewCycle() override { return cycle; }  // held as scripted
    bool hasNewPosition() override { return std::exchange(newPosition, false); }
    bool hasNewStableSpeed() override { return std::exchange(newStable, false); }
    double getStableSpeed() override { return stableSpeed; }
};

struct ScriptedMsPinky : MsPinky {
    double positionMs = 1000, speed = 1, peak = 5000, level = 0.5;
    bool relative = false;
    double getTimecodeLength() override { return 1e9; }
    double getPosition() override { return positionMs; }
    double getValue(int, int) override { return 0; }
    bool hasNewBlock() override { return true; }
    bool hasNewPosition() override { return true; }
    double getPositionMs() override { return positionMs; }
    double getSpeed() override { return speed; }
    double getPeakLevel() override { return peak; }
    bool getMode() override { return relative; }
    double getSignalLevel() override { return level; }
    double getSignalQuality() override { return -1; }
};

// An engine whose follower state the test can read and prime.
struct Follower : Player {
    using Player::Player;
    double drift() const { return offsetDrift; }
    double followed() const { return followedSpeed; }
    double smoothed() const { return smoothedSpeed; }
    double tcPosition() const { return timecodePositionMs; }
    double target() const { return targetPitch; }
    bool hold() const { return timecodeHold; }
    void prime(double history, double blended) {
        historyAverage = history;
        blendedSpeed = blended;
    }
    void clearResync() { resyncPending = false; }
};

LoadedTrack loadSeconds(double seconds, float rate = 44100) {
    const uint32_t frames = uint32_t(seconds * rate);
    return loadTrack<Follower>(TrackFormat{frames, 2, rate},
                               makePcm(frames, 2, [](uint32_t, int) { return int16_t(1000); }));
}

Follower& follower(LoadedTrack& t) {
    return static_cast<Follower&>(*t.player);
}

TEST(TimecodeFollow, OffsetDriftSteps) {
    TrackLoadingHold hold;
    // One call from rest: the smoothed offset is offset / 19; the drift takes one step of
    // the band that smoothed offset falls in.
    struct Case {
        double offsetMs, drift;
    } cases[] = {
        {200, 0.005 / 9000},   {-200, -0.005 / 10000}, {100, 0.002 / 8000},
        {-100, -0.002 / 8000}, {30, 0.0004 / 3000},    {-30, -0.0004 / 3000},
        {10, 0.0002 / 1600},   {-10, -0.0002 / 1600},  {5, 0},
    };
    for (const auto& c : cases) {
        auto t = loadSeconds(60);
        Follower& p = follower(t);
        p.setProperty(kPropFollowMode, 0, 0);
        p.followTimecode(0, false, 0, c.offsetMs, 1);
        EXPECT_DOUBLE_EQ(p.drift(), c.drift) << c.offsetMs;
        EXPECT_DOUBLE_EQ(p.getProperty(kPropTimecodeOffset, 0), c.offsetMs);
        // Follow mode 0: the decoder's speed, unsmoothed, plus the drift in mode 0.
        EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 1 + c.drift) << c.offsetMs;
        // Other modes carry no drift.
        p.followTimecode(2, false, 0, c.offsetMs, 1.02);
        EXPECT_EQ(p.drift(), 0);
        EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 1.02);
    }
}

TEST(TimecodeFollow, JumpsByMode) {
    TrackLoadingHold hold;
    auto t = loadSeconds(60, 48000);  // 48 frames per ms: offsets come out exact
    Follower& p = follower(t);
    p.setProperty(kPropFollowMode, 0, 0);
    // After loading, the first delivered position is jumped to whatever the offset.
    p.followTimecode(0, true, 0, 1000, 1);
    EXPECT_DOUBLE_EQ(p.getPosition(), 48000);
    struct Case {
        int mode;
        bool newPosition;
        double positionMs;
        bool jumps;
        const char* why;
    } cases[] = {
        {0, true, 1075, false, "an offset of exactly 75 ms stays"},
        {0, true, 1075.5, true, "absolute: beyond 75 ms jumps"},
        {0, false, 1500, false, "absolute: only with a new position"},
        {1, true, 5000, false, "relative: never while the position is 0 or more"},
        {1, true, -100, true, "relative: in the lead-in beyond 75 ms"},
        {2, true, 5000, false, "speed only: jumps only on a resync"},
    };
    for (const auto& c : cases) {
        p.jumpTo(48000);  // the play position at 1000 ms
        p.followTimecode(c.mode, c.newPosition, 0, c.positionMs, 1);
        if (c.jumps)
            EXPECT_DOUBLE_EQ(p.getPosition(), 48 * c.positionMs) << c.why;
        else
            EXPECT_DOUBLE_EQ(p.getPosition(), 48000) << c.why;
    }
}

// With follow mode 2 the speed holds the long-time average within the tolerance, blends
// towards the record up to three times it, and follows freely beyond.
TEST(TimecodeFollow, HistorySnap) {
    TrackLoadingHold hold;
    struct Case {
        double blended, expected;
    } cases[] = {{1.007, 1.0035}, {1.003, 1.0}, {1.011, 1.011}};
    for (const auto& c : cases) {
        auto t = loadSeconds(60);
        Follower& p = follower(t);
        p.prime(1.0, c.blended);
        p.followTimecode(2, false, 0, 0, c.blended);
        EXPECT_NEAR(p.followed(), c.expected, 1e-12) << c.blended;
        EXPECT_NEAR(p.getProperty(kPropPitch, 0), c.expected, 1e-12);
    }
}

TEST(TimecodeFollow, CalibrationReadsAfterTheFirstPeriod) {
    TrackLoadingHold hold;
    auto t = loadSeconds(60);
    Follower& p = follower(t);
    p.setProperty(kPropFollowMode, 1, 0);
    p.setProperty(kPropCalibration, 1, 0);
    for (int i = 0; i < 500; ++i) p.followTimecode(2, false, 0, 0, i % 2 ? 1.02 : 1.0);
    EXPECT_EQ(p.getProperty(kPropCalibration, 0), 0.0035);
    p.followTimecode(2, false, 0, 0, 1.0);
    const double measured = p.getProperty(kPropCalibration, 0);
    EXPECT_NE(measured, 0.0035);
    EXPECT_GT(measured, 0);
}

// A record that runs on under a short track repeats the track; a long one is not
// wrapped, and a position beyond the track stops the deck.
TEST(TimecodeFollow, TableDecoderWrapsShortTracks) {
    TrackLoadingHold hold;
    struct Case {
        double seconds, positionMs, playsAtMs;
    } cases[] = {{1.5, 4000, 400}, {45, 130000, 10000}};
    for (const auto& c : cases) {
        auto t = loadSeconds(c.seconds);
        Follower& p = follower(t);
        ScriptedFinalScratch d;
        d.positionMs = c.positionMs;
        d.newPosition = true;
        p.followFinalScratch(d);
        EXPECT_DOUBLE_EQ(p.tcPosition(), c.playsAtMs);
        EXPECT_NEAR(p.getPosition(), 44.1 * c.playsAtMs, 1e-6);
        EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);  // a fresh position starts the deck
    }
    auto t = loadSeconds(90);
    Follower& p = follower(t);
    p.setMode(1);
    ScriptedFinalScratch d;
    d.positionMs = 200000;
    p.followFinalScratch(d);  // no new position yet: the deck plays on
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);
    EXPECT_DOUBLE_EQ(p.tcPosition(), 200000);
    d.newPosition = true;
    p.followFinalScratch(d);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 0);
}

// Losing the cycles: three nominal cycles pass at the last speed, then the speed estimate
// falls with the gap, and after 5500 input frames the deck stops.
TEST(TimecodeFollow, TableDecoderWithoutCyclesStops) {
    TrackLoadingHold hold;
    auto t = loadSeconds(60);
    Follower& p = follower(t);
    p.setProperty(kPropFollowMode, 0, 0);
    ScriptedFinalScratch d;
    d.mode = 2;
    d.positionMs = 1000;
    d.newPosition = true;
    p.followFinalScratch(d);
    ASSERT_EQ(p.getProperty(kPropPlaying, 0), 1);
    d.cycle = false;
    // Three nominal cycles (3 x 100 frames at speed 1) pass at the last speed.
    for (int i = 1; i < 300; ++i) p.followFinalScratch(d);
    EXPECT_DOUBLE_EQ(p.target(), 1);
    p.followFinalScratch(d);  // 300 frames without a cycle: speed 100 / 300
    EXPECT_NEAR(p.target(), 100.0 / 300, 1e-12);
    for (int i = 301; i <= 5500; ++i) p.followFinalScratch(d);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);
    p.followFinalScratch(d);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 0);
}

// While the raw position lies beyond the record's timecode the follower changes nothing
// on the deck, but keeps its smoothing up to date.
TEST(TimecodeFollow, HoldSuspendsFollowing) {
    TrackLoadingHold hold;
    auto t = loadSeconds(60);
    Follower& p = follower(t);
    ScriptedFinalScratch d;
    d.positionMs = 1000;
    d.newPosition = true;
    p.followFinalScratch(d);
    ASSERT_EQ(p.getProperty(kPropPlaying, 0), 1);
    const double position = p.getPosition();
    const double pitch = p.getProperty(kPropPitch, 0);
    d.rawPosition = 2e9;  // beyond the record
    d.newPosition = true;
    d.positionMs = 30000;
    d.speed = 1.3;
    p.followFinalScratch(d);
    ASSERT_TRUE(p.hold());
    const double smoothed = p.smoothed();
    for (int i = 0; i < 200; ++i) p.followFinalScratch(d);
    EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), pitch);
    EXPECT_EQ(p.getPosition(), position);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);
    EXPECT_NE(p.smoothed(), smoothed);
    // The deck's super relative hold stops the table follower altogether.
    p.setSuperRelativeHold(true);
    d.rawPosition = 0;
    d.newPosition = true;
    p.followFinalScratch(d);
    EXPECT_TRUE(p.hold());
}

// The signal decoder: a signal with speed starts the deck; losing it, the deck takes the
// decoder's speed for nine blocks, does nothing on the tenth and stops on the eleventh.
TEST(TimecodeFollow, SignalDecoderLosesTheSignal) {
    TrackLoadingHold hold;
    auto t = loadSeconds(60);
    Follower& p = follower(t);
    ScriptedMsPinky d;
    p.followMsPinky(d);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);
    EXPECT_NEAR(p.getPosition(), 44100, 1e-6);  // resync: jumped to 1000 ms
    d.peak = 100;
    d.speed = 0.7;
    for (int block = 1; block <= 9; ++block) {
        p.followMsPinky(d);
        EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 0.7) << block;
    }
    d.speed = 0.5;
    p.followMsPinky(d);  // the tenth: nothing
    EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 0.7);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 1);
    p.followMsPinky(d);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 0);
}

}  // namespace
