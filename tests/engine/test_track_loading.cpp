#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "SyntheticTrack.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"

using namespace enginetest;

namespace {

// A clock the test moves: getTimeMs and now() read the same time; a wait jumps to its
// target (or refuses).
struct FakeClock : LoaderClock {
    double ms = 1000;
    bool refuse = false;
    std::vector<int64_t> waits;
    double getTimeMs() override { return ms; }
    int64_t now() override { return int64_t(ms * 10000); }
    bool waitUntil(int64_t target) override {
        waits.push_back(target);
        if (refuse) return false;
        ms = std::max(ms, target / 10000.0);
        return true;
    }
};

// An engine whose fill step is scripted: it returns `result`, records the urgency it was
// given and lets `costMs` pass on the fake clock.
struct ProbeEngine : Player {
    explicit ProbeEngine(FakeClock& c, int r = 1, double cost = 1)
        : Player(std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{})),
          clock(c),
          result(r),
          costMs(cost) {
        setBuffer(ring.data(), uint32_t(ring.size() * 2));
    }
    int fillBuffer(int urgency) override {
        urgencies.push_back(urgency);
        clock.ms += costMs;
        return result;
    }
    bool isStreaming() const override { return streaming; }
    void setCounts(double rendered, double decoded) {
        renderedCount = rendered;
        decodedCount = decoded;
    }
    std::vector<int16_t> ring = std::vector<int16_t>(64);
    FakeClock& clock;
    int result;
    double costMs;
    bool streaming = false;
    std::vector<int> urgencies;
};

// The scheduler sweeps the process's engine table and reads the process-wide switch that
// turns adaptive loading off, which a deck's load sets on a machine of three or more
// processors. Each test starts with an empty table and adaptive loading on, and leaves the
// switch as it found it.
class TrackLoading : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Player::getEngineCount(), 0) << "an earlier test left engines in the table";
        wasOff_ = Player::isAdaptiveLoadingOff();
        setAdaptiveLoadingOff(false);
    }
    void TearDown() override { setAdaptiveLoadingOff(wasOff_); }

private:
    static void setAdaptiveLoadingOff(bool off) {
        TrackLoadingHold hold;
        FakeClock clock;
        ProbeEngine(clock).setProperty(kPropAdaptiveLoadingOff, off ? 1 : 0, 0);
    }
    bool wasOff_ = false;
};

TEST_F(TrackLoading, RatioThresholdsFollowThePitch) {
    struct Case {
        double pitch, hi, lo;
    } cases[] = {
        {1, 1.8, 1.2},
        {4, 5.76, 4.8},   // 1.8 x 4 = 7.2 is capped at 5, then raised to 1.2 x 4.8
        {-1, 1.44, 1.2},  // reverse: -1.8 is raised to 1.2 x 1.2
        {2, 3.6, 2.4},
    };
    for (const auto& c : cases) {
        double hi, lo;
        TrackLoadingScheduler::thresholds(c.pitch, hi, lo);
        EXPECT_DOUBLE_EQ(hi, c.hi) << c.pitch;
        EXPECT_DOUBLE_EQ(lo, c.lo) << c.pitch;
    }
}

// How long a pass sweeps and how long it then waits, on a scripted clock.
TEST_F(TrackLoading, PassLengthAndWaitFollowTheWorkDone) {
    TrackLoadingHold hold;
    FakeClock clock;
    TrackLoadingScheduler scheduler(clock);

    // Nothing to do: one sweep, then 150 ms.
    ASSERT_TRUE(scheduler.runPass());
    EXPECT_EQ(scheduler.lastPass().sweeps, 1);
    EXPECT_DOUBLE_EQ(scheduler.lastPass().waitMs, 150);
    ASSERT_EQ(clock.waits.size(), 1u);
    EXPECT_EQ(clock.waits[0], int64_t(1000 * 10000) + 150 * 10000);

    struct Case {
        int result;
        double costMs;
        int sweeps;
        double waitMs;
    } cases[] = {
        // Analysis work at 1 ms a step: sweeps until more than 3 ms passed, then waits as
        // long as it worked (a duty cycle of one half).
        {1, 1, 4, 4},
        // An engine behind its play position: up to 6 ms of sweeps, and 0.4 of the wait.
        {4, 1, 7, 7 * 0.4},
        // Steps that take no time: 200 sweeps, then the shortest wait.
        {1, 0, 200, 1},
        // Long steps: the wait is capped at 150 ms.
        {1, 400, 1, 150},
    };
    for (const auto& c : cases) {
        ProbeEngine probe(clock, c.result, c.costMs);
        clock.waits.clear();
        ASSERT_TRUE(scheduler.runPass());
        EXPECT_EQ(scheduler.lastPass().sweeps, c.sweeps) << c.result << " " << c.costMs;
        EXPECT_DOUBLE_EQ(scheduler.lastPass().waitMs, c.waitMs) << c.result << " " << c.costMs;
        EXPECT_EQ(int(probe.urgencies.size()), c.sweeps);
    }

    // A clock that refuses the wait ends the thread.
    clock.refuse = true;
    EXPECT_FALSE(scheduler.runPass());
}

// The running target advances by each wait and restarts from now when it fell behind
// or ran more than 100 ms ahead, so wake-ups keep a steady rhythm.
TEST_F(TrackLoading, RunningTargetKeepsTheRhythm) {
    TrackLoadingHold hold;
    // A clock whose waits return at once: time stands still.
    struct FrozenClock : FakeClock {
        bool waitUntil(int64_t target) override {
            waits.push_back(target);
            return true;
        }
    } frozen;
    ProbeEngine busy(frozen, 1, 0);  // no time passes: 200 sweeps, then 1 ms waits
    TrackLoadingScheduler scheduler(frozen);
    std::vector<int64_t> targets;
    for (int i = 0; i < 102; ++i) {
        ASSERT_TRUE(scheduler.runPass());
        targets.push_back(frozen.waits.back());
    }
    const int64_t now = frozen.now();
    EXPECT_EQ(targets[0], now + 10000);
    EXPECT_EQ(targets[99], now + 100 * 10000);  // exactly 100 ms ahead is still kept
    EXPECT_EQ(targets[100], now + 10000);

    // A target that fell behind (the wait overran) restarts from now.
    FakeClock late;
    ProbeEngine work(late, 1, 1);
    TrackLoadingScheduler again(late);
    ASSERT_TRUE(again.runPass());  // 4 ms of work from 1000 ms: the target is 1008 ms
    EXPECT_EQ(late.waits.back(), int64_t(1008) * 10000);
    late.ms += 50;  // the thread woke 50 ms late
    ASSERT_TRUE(again.runPass());
    // 1008 + 4 is long past: 4 ms from now (1058 + 4 ms of work) instead.
    EXPECT_EQ(late.waits.back(), int64_t(1066) * 10000);
}

// The urgency an engine is given is the largest result of the pass so far; adaptive
// loading skips streaming engines far ahead and marks slow decoders urgent.
TEST_F(TrackLoading, UrgencyAndAdaptiveLoading) {
    TrackLoadingHold hold;
    FakeClock clock;
    ProbeEngine behind(clock, 4, 0.5);
    ProbeEngine other(clock, 1, 0.5);
    TrackLoadingScheduler scheduler(clock);
    ASSERT_TRUE(scheduler.runPass());
    ASSERT_GE(behind.urgencies.size(), 2u);
    // Table order: `behind` first. It saw 0, then 4 from the first sweep on.
    EXPECT_EQ(behind.urgencies[0], 0);
    EXPECT_EQ(behind.urgencies[1], 4);
    EXPECT_EQ(other.urgencies[0], 4);
    EXPECT_TRUE(scheduler.lastPass().urgent);

    // A streaming engine that decoded three times what it played (ratio 3 > 1.8) and is
    // ahead enough (2) is left alone for the rest of the pass.
    behind.result = 0;
    other.result = 0;
    ProbeEngine streaming(clock, 2, 0.5);
    streaming.streaming = true;
    streaming.setCounts(10000, 30000);
    ASSERT_TRUE(scheduler.runPass());
    EXPECT_EQ(streaming.urgencies.size(), 1u);
    EXPECT_FALSE(scheduler.lastPass().urgent);
    // The same engine decoding slower than it plays (ratio 1 < 1.2) counts as urgent.
    streaming.urgencies.clear();
    streaming.setCounts(10000, 10000);
    ASSERT_TRUE(scheduler.runPass());
    EXPECT_GT(streaming.urgencies.size(), 1u);
    EXPECT_TRUE(scheduler.lastPass().urgent);

    // Adaptive loading off (property 43): no ratio rules, and a busy pass is followed by
    // the next one without a wait.
    streaming.setProperty(kPropAdaptiveLoadingOff, 1, 0);
    streaming.urgencies.clear();
    streaming.setCounts(10000, 30000);
    clock.waits.clear();
    ASSERT_TRUE(scheduler.runPass());
    EXPECT_GT(streaming.urgencies.size(), 1u);
    EXPECT_FALSE(scheduler.lastPass().waited);
    EXPECT_TRUE(clock.waits.empty());
    streaming.setProperty(kPropAdaptiveLoadingOff, 0, 0);
}

// Engines without a buffer and engines outside the 16-entry table are never filled.
TEST_F(TrackLoading, OnlyTableEnginesWithABufferAreServed) {
    TrackLoadingHold hold;
    FakeClock clock;
    std::vector<std::unique_ptr<ProbeEngine>> table;
    for (int i = 0; i < Player::kEngineSlots; ++i)
        table.push_back(std::make_unique<ProbeEngine>(clock, 0, 0));
    auto outside = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, 44100));
    struct Unbuffered : Player {
        using Player::Player;
        int fillBuffer(int) override {
            ++calls;
            return 0;
        }
        int calls = 0;
    };
    table.erase(table.begin() + 3);
    Unbuffered noBuffer(std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{}));
    TrackLoadingScheduler scheduler(clock);
    const double analysed = outside.player->getAnalysisPosition();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(scheduler.runPass());
    EXPECT_EQ(noBuffer.calls, 0);
    EXPECT_EQ(outside.player->getAnalysisPosition(), analysed);
    EXPECT_EQ(table[0]->urgencies.size(), 5u);
}

// One fill step's analysis and waveform work, by urgency and play position.
TEST_F(TrackLoading, FillStepSizes) {
    TrackLoadingHold hold;
    struct Peek : Player {
        using Player::Player;
        uint32_t waveformAt() const { return waveformPosition; }
    };
    auto t = loadTrack<Peek>(TrackFormat{300000}, sinePcm(300000, 2, 440, 44100));
    Peek& p = static_cast<Peek&>(*t.player);
    struct Case {
        int urgency;
        double position;
        uint32_t analysis, waveform;
        int result;
    } cases[] = {
        {4, 0, 0, 0, 0},          // decoding is urgent elsewhere: no analysis at all
        {3, 0, 1024, 0, 1},       // analysis only
        {3, 200000, 2048, 0, 1},  // the play position passed the analysis: twice as much
        {2, 0, 2048, 64, 1},      // nobody is urgent: analysis and waveform
        {1, 0, 4096, 128, 1},    {0, 200000, 8192, 128, 1},
    };
    for (const auto& c : cases) {
        p.setPosition(c.position);
        const uint32_t a0 = p.getAnalysisPosition();
        const uint32_t w0 = p.waveformAt();
        EXPECT_EQ(p.fillBuffer(c.urgency), c.result) << c.urgency;
        EXPECT_EQ(p.getAnalysisPosition() - a0, c.analysis) << c.urgency << " " << c.position;
        EXPECT_EQ(p.waveformAt() - w0, c.waveform) << c.urgency << " " << c.position;
    }
}

// Decoding results and the end of decoding: behind the play position the step says how
// urgent it is; a track that fits in the buffer is decoded to the end, with its overview,
// the decoder is closed and the results fall to 1 (analysis) and then 0.
TEST_F(TrackLoading, FillStepDecodesAheadAndFinishes) {
    TrackLoadingHold hold;
    for (int channels : {2, 1}) {
        const uint32_t frames = 300000;
        TrackFormat format{frames};
        format.channels = channels;
        auto pcm = makePcm(frames, channels,
                           [](uint32_t i, int ch) { return int16_t((i * 7 + ch * 1000) % 30000); });
        std::vector<int16_t> buffer(size_t(frames) * channels);
        Player p(std::make_unique<SyntheticSource>(format, pcm));
        ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), int(frames * channels * 2));
        p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));

        EXPECT_EQ(p.fillBuffer(3), 3);  // stopped, less than 240000 frames ahead
        p.setMode(1);
        EXPECT_EQ(p.fillBuffer(3), 4);  // the same while playing
        int guard = 0;
        while (p.getDecodedFrames() <= 240000 && ++guard < 10000) p.fillBuffer(3);
        // More than 240000 ahead: not urgent, and urgency 3 decodes no further.
        EXPECT_EQ(p.fillBuffer(3), 2);
        const uint32_t held = p.getDecodedFrames();
        p.fillBuffer(3);
        EXPECT_EQ(p.getDecodedFrames(), held);
        while (p.getProperty(kPropDecoding, 0) != 0 && ++guard < 10000) p.fillBuffer(2);
        ASSERT_EQ(p.getDecodedFrames(), frames);
        EXPECT_EQ(buffer, pcm) << channels;
        // The overview followed the decoder: whole as soon as the decoding is.
        EXPECT_EQ(p.getProperty(kPropWaveformProgress, 0), 299) << channels;
        int last = -1;
        while ((last = p.fillBuffer(0)) == 1 && ++guard < 1000000) {
        }
        EXPECT_EQ(last, 0);
        EXPECT_EQ(p.getProperty(kPropGainAnalysisDone, 0), 1);
        EXPECT_EQ(p.getProperty(kPropWaveformProgress, 0), 299);
    }
}

// The real thread loads a track in the background and stops and starts around changes
// of the engine table.
TEST_F(TrackLoading, ThreadLoadsInTheBackground) {
    const uint32_t frames = 200000;
    auto pcm = sinePcm(frames, 2, 330, 44100);
    std::vector<int16_t> buffer(size_t(frames) * 2);
    Player p(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm));
    EXPECT_TRUE(isTrackLoadingRunning());
    EXPECT_EQ(startTrackLoading(), 0);
    ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), int(frames * 4));
    p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((p.getDecodedFrames() < frames || p.getProperty(kPropGainAnalysisDone, 0) == 0) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_EQ(p.getDecodedFrames(), frames);
    EXPECT_EQ(p.getProperty(kPropGainAnalysisDone, 0), 1);
    EXPECT_EQ(p.getProperty(kPropDecoding, 0), 0);
    {
        ScopedLock lock(p.getDecoderLock());
        EXPECT_EQ(buffer, pcm);
    }
    EXPECT_EQ(stopTrackLoading(), 1);
    EXPECT_EQ(stopTrackLoading(), 0);
    EXPECT_EQ(startTrackLoading(), 1);
    {
        TrackLoadingHold hold;
        EXPECT_FALSE(isTrackLoadingRunning());
        EXPECT_EQ(startTrackLoading(), 0);
    }
    EXPECT_TRUE(isTrackLoadingRunning());
}

// A process that ends by exit() while the thread runs (an exit from anywhere, not the
// program's own shutdown) stops the thread before its clock and state go: a pass on a
// destroyed clock aborts the child (a sanitizer report or a pure virtual call). The last
// thing the child does, after the loader's objects are destroyed, is to leave a stray
// thread time to wake from its idle wait.
TEST(TrackLoadingDeathTest, AnExitStopsTheThreadBeforeItsClockGoes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(
                    int(4 * TrackLoadingScheduler::kIdleWaitMs)));
            });
            startTrackLoading();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
