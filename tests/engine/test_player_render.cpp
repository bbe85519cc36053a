#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "ReferenceInterpolator.h"
#include "SyntheticTrack.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/player/Resample.h"
#include "engine/track/TrackLoading.h"
#include "tests/support/AudioCompare.h"

using namespace enginetest;
using testsupport::largestStep;

namespace {

constexpr double kRate = 44100;

// Renders n frames and returns the left channel (and the right in `right` when given).
std::vector<float> render(Player& p, int n, std::vector<float>* right = nullptr) {
    std::vector<float> out(n);
    if (right) right->resize(n);
    for (int i = 0; i < n; ++i) {
        float l, r;
        p.renderFrame(l, r);
        out[i] = l;
        if (right) (*right)[i] = r;
    }
    return out;
}

// Plays until the start fade and the speed-volume ramp (from silence at construction)
// have settled.
void playSettled(Player& p) {
    p.setMode(1);
    render(p, 600);
}

// A deck's engine holding `music`: the whole track in a buffer, or streamed through a ring
// of twice the track, filled to the track's end (a ring is filled to a share of its size
// ahead). `player` stays null when the ring could not be filled.
struct DeckEngine {
    DeckEngine(const TrackFormat& format, const std::vector<int16_t>& music, bool streamed) {
        if (!streamed) {
            whole = loadTrack(format, music);
            player = whole.player.get();
            return;
        }
        ring.resize(size_t(2 * format.frames) * format.channels);
        stream = std::make_unique<FModPlayer>(std::make_unique<SyntheticSource>(format, music));
        if (stream->openStream(ring.data(), 2 * format.frames, 13, "synthetic.wav", 0, 0) != 0)
            return;
        for (int k = 0; k < 100000 && stream->fillBuffer(0) > 1; ++k) {
        }
        if (stream->getRingEnd() == format.frames) player = stream.get();
    }
    // Plays at the device's rate from `from` at `pitch`, with keylock when asked, until
    // the start fade has settled.
    void play(bool keylock, double pitch, double from) {
        player->setProperty(kPropOutputRate, kRate, 0);
        if (keylock) player->setProperty(kPropKeylock, 1, 0);
        player->setSpeed(pitch, 0);
        player->seek(from);
        playSettled(*player);
    }
    LoadedTrack whole;
    std::vector<int16_t> ring;
    std::unique_ptr<FModPlayer> stream;
    Player* player = nullptr;
};

// A deck in the loop tests: its track's rate and channels, keylock, the pitch, whether it
// streams and, where a test places the loop by it, the loop's start in seconds.
struct DeckCase {
    const char* name;
    float rate;
    int channels;
    bool keylock;
    double pitch;
    bool streamed;
    double inSeconds = 0;
};

TEST(PlayerRender, SineAtPitchOneReproducesTheInterpolatedSamples) {
    const uint32_t frames = 44100;
    auto t = loadTrack(
        TrackFormat{}, makePcm(frames, 2, [](uint32_t i, int c) {
            return int16_t(std::lround((c ? 9000 : 16000) * std::sin(2 * M_PI * 440 * i / kRate)));
        }));
    Player& p = *t.player;
    const Design d = design(13);
    p.seek(1000);
    p.setMode(1);
    // The first frame is scaled by the speed-volume ramp's first step (0.002, it starts
    // silent) and by the start fade's first factor (1 - 49/50).
    float l, r;
    p.renderFrame(l, r);
    EXPECT_NEAR(l, sincRead(d, t.pcm, 2, 0, 1000, 4096) * 0.002 * 0.02, 1e-3);
    EXPECT_EQ(p.getPosition(), 1001);
    render(p, 599);
    ASSERT_EQ(p.getPosition(), 1600);
    std::vector<float> right;
    auto left = render(p, 1000, &right);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_NEAR(left[i], sincRead(d, t.pcm, 2, 0, 1600 + i, 4096), 0.05) << i;
        ASSERT_NEAR(right[i], sincRead(d, t.pcm, 2, 1, 1600 + i, 4096), 0.05) << i;
    }
    // The position advances by exactly one frame per frame.
    EXPECT_EQ(p.getPosition(), 2600);
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 2600);
}

TEST(PlayerRender, StopFadeTakesFiftyFramesAndReturnsToWhereItBegan) {
    auto t =
        loadTrack(TrackFormat{}, makePcm(44100, 2, [](uint32_t, int) { return int16_t(10000); }));
    Player& p = *t.player;
    playSettled(p);
    const float steady = render(p, 1)[0];
    ASSERT_NEAR(steady, 10000 * 1.0014, 1);
    const double began = p.getPosition();
    p.setMode(0);
    EXPECT_EQ(p.getProperty(kPropPlaying, 0), 0);  // no longer counts as playing
    auto out = render(p, 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_NEAR(out[i], steady * (49 - i) / 50.0, 0.01) << "fade frame " << i;
    EXPECT_EQ(p.getMode(), 0);
    EXPECT_EQ(p.getPosition(), began);
    EXPECT_EQ(render(p, 1)[0], 0);
    // Playing again fades in: the first frame is multiplied by 1 - 49/50.
    p.setMode(1);
    EXPECT_NEAR(render(p, 1)[0], steady * (1 - 49 / 50.0), 0.01);
}

TEST(PlayerRender, SeekDuringStopFadeIsAppliedWhenTheFadeEnds) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    playSettled(p);
    p.setMode(0);
    render(p, 10);
    p.seek(20000);
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 20000);  // reported as pending
    EXPECT_LT(p.getPosition(), 1000);
    render(p, 40);
    EXPECT_EQ(p.getMode(), 0);
    EXPECT_EQ(p.getPosition(), 20000);
}

// An engine that runs a test's hook each time it moves its position, before the move.
struct HookedPosition : Player {
    using Player::Player;
    // Out of the loading thread's reach before this part of the engine goes.
    ~HookedPosition() override { retireFromLoading(); }
    std::function<void(double)> beforeMove;
    void setPosition(double x) override {
        if (beforeMove) beforeMove(x);
        Player::setPosition(x);
    }
};

// A seek from another thread can land while the audio thread renders a frame, between
// the frame's read of the position and its write of the advanced one. Made here from
// inside that window (the hook runs as the frame advances), it must not be overwritten:
// the audio thread takes it before its next frame, and until then it is reported.
TEST(PlayerRender, ASeekDuringAFrameIsNotOverwrittenByItsAdvance) {
    auto t = loadTrack<HookedPosition>(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    auto& p = static_cast<HookedPosition&>(*t.player);
    p.seek(1000);
    playSettled(p);
    ASSERT_EQ(p.getPosition(), 1600);
    bool seekInside = true;
    p.beforeMove = [&](double) {
        if (seekInside) p.seek(30000);
        seekInside = false;
    };
    render(p, 1);  // the frame that advances 1600 to 1601 meets the seek
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 30000);
    render(p, 1);
    EXPECT_EQ(p.getPosition(), 30001);
}

// The screens read the position without a lock while a seek lands. A read in the middle of
// the landing (the hook runs as the engine moves to the target) gives the target, never
// the place the deck left: that would draw the waveforms back there for one frame.
TEST(PlayerRender, APositionReadWhileASeekLandsIsTheTarget) {
    auto t = loadTrack<HookedPosition>(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    auto& p = static_cast<HookedPosition&>(*t.player);
    p.seek(1000);
    playSettled(p);
    double target = -1, seen = -1;
    p.beforeMove = [&](double x) {
        if (x == target && seen < 0) seen = p.getProperty(kPropPosition, 0);
    };
    // Playing: the audio thread lands the seek before its next frame.
    target = 30000;
    p.seek(target);
    render(p, 1);
    EXPECT_EQ(seen, 30000);
    // Paused: the seek lands in the caller.
    p.setMode(0);
    render(p, 100);
    ASSERT_EQ(p.getMode(), 0);
    target = 5000;
    seen = -1;
    p.seek(target);
    EXPECT_EQ(seen, 5000);
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 5000);
}

// A pitch or position that is no number never reaches the engine: it would carry the
// position with it and leave the deck silent until the next seek.
TEST(PlayerRender, NonFinitePitchesAndPositionsAreRefused) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.seek(1000);
    playSettled(p);
    for (double bad : {NAN, INFINITY, -INFINITY}) {
        p.setSpeed(bad, 0);
        p.setSpeed(bad, 100);
        p.setProperty(kPropPitch, bad, 0);
        p.seek(bad);
        p.setProperty(kPropPosition, bad, 0);
    }
    p.setProperty(kPropPitch, 1, NAN);  // a ramp of no number of frames: set at once
    EXPECT_EQ(p.getProperty(kPropPitch, 0), 1);
    EXPECT_EQ(p.getSpeed(), 1);
    auto out = render(p, 10);
    EXPECT_EQ(p.getPosition(), 1610);
    EXPECT_NE(out[9], 0);
}

TEST(PlayerRender, SpeedRampReachesItsTargetOnTheLastStep) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    playSettled(p);
    // Without keylock: 100 linear steps, the first at once.
    p.setSpeed(2, 100);
    EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 1.01);
    render(p, 98);
    EXPECT_DOUBLE_EQ(p.getProperty(kPropPitch, 0), 1.99);
    render(p, 1);  // the 99th rendered frame after the call
    EXPECT_EQ(p.getProperty(kPropPitch, 0), 2);
    EXPECT_EQ(p.getSpeed(), 2);
    render(p, 5);
    EXPECT_EQ(p.getProperty(kPropPitch, 0), 2);
    // With keylock the tempo changes at once.
    p.setSpeed(1, 0);
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(1.5, 100);
    EXPECT_EQ(p.getProperty(kPropPitch, 0), 1.5);
}

TEST(PlayerRender, SpeedDependentVolumeTargets) {
    auto t = loadTrack(TrackFormat{1000}, sinePcm(1000, 2, 440, kRate));
    Player& p = *t.player;
    struct Case {
        double pitch, target;
    } cases[] = {
        {1, 1},
        {0.5, std::pow(0.5, 3.7712 * std::log(2) / 6)},  // about 0.739
        {2, std::pow(2, 3.7712 * std::log(2) / 6)},
        {-0.5, std::pow(0.5, 3.7712 * std::log(2) / 6)},  // reverse: by magnitude
        {0.005, 0},
        {0.01, 0},
    };
    for (const auto& c : cases) {
        p.setSpeed(c.pitch, 0);
        EXPECT_NEAR(p.getSpeedRamp().getTarget(), c.target, 1e-12) << c.pitch;
    }
    EXPECT_NEAR(p.getSpeedRamp().getTarget(), 0, 0);
    // Switched off, the volume stays at 1.
    p.setProperty(kPropSpeedVolume, 0, 0);
    p.setSpeed(0.5, 0);
    EXPECT_EQ(p.getSpeedRamp().getTarget(), 1);
}

TEST(PlayerRender, EndOfTrackStopsOrWraps) {
    for (bool repeat : {false, true}) {
        auto t = loadTrack(TrackFormat{1000}, sinePcm(1000, 2, 440, kRate));
        Player& p = *t.player;
        p.setProperty(kPropRepeatAtEnd, repeat ? 1 : 0, 0);
        p.seek(990);
        p.setMode(1);
        render(p, 15);
        if (repeat) {
            EXPECT_EQ(p.getMode(), 1);
            EXPECT_EQ(p.getPosition(), 5);  // 1000 became 0, then five frames more
        } else {
            EXPECT_EQ(p.getMode(), 0);
            EXPECT_EQ(p.getPosition(), 1000);
        }
    }
    // Running backwards off the start by more than two seconds stops at 0.
    auto t = loadTrack(TrackFormat{1000}, sinePcm(1000, 2, 440, kRate));
    t.player->setSpeed(-100, 0);
    t.player->setMode(1);
    render(*t.player, 900);
    EXPECT_EQ(t.player->getMode(), 0);
    EXPECT_EQ(t.player->getPosition(), 0);
}

TEST(PlayerRender, LoopsWrapAndShortLoopsSwitchOff) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.setProperty(kPropLoopIn, 1000, 0);
    p.setProperty(kPropLoopOut, 1100.5, 0);
    p.seek(1090);
    p.setProperty(kPropLoopActive, 1, 0);
    p.setSpeed(1.5, 0);
    p.setMode(1);
    // 1090 + 1.5 k: at 1100.5 or more it wraps by the loop length (100.5).
    render(p, 7);  // 1090 + 10.5 = 1100.5 -> 1000
    EXPECT_DOUBLE_EQ(p.getPosition(), 1000);
    render(p, 70);  // 1105 -> 1004.5
    EXPECT_DOUBLE_EQ(p.getPosition(), 1004.5);
    // A far jump beyond the loop end lands inside by whole loop lengths.
    p.setPosition(1100.5 + 3 * 100.5 + 7);
    EXPECT_DOUBLE_EQ(p.getPosition(), 1007);
    // Loop off with a roll length returns to where the track would have been.
    p.setProperty(kPropLoopActive, 0, 0);
    EXPECT_EQ(p.getProperty(kPropLoopActive, 0), 0);

    auto s = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& q = *s.player;
    q.setProperty(kPropLoopIn, 500, 0);
    q.setProperty(kPropLoopOut, 500.05, 0);
    q.seek(499);
    q.setProperty(kPropLoopActive, 1, 0);
    q.setMode(1);
    render(q, 1);  // 500: not yet at the loop end
    EXPECT_EQ(q.getProperty(kPropLoopActive, 0), 1);
    render(q, 1);  // 501: the first wrap finds the loop too short
    EXPECT_EQ(q.getProperty(kPropLoopActive, 0), 0);
    EXPECT_EQ(q.getPosition(), 501);
}

TEST(PlayerRender, RollLoopReturnsToTheShadowPosition) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.setProperty(kPropRollLength, 100, 0);
    p.setProperty(kPropLoopIn, 2000, 0);
    p.setProperty(kPropLoopOut, 2100, 0);
    p.seek(2000);
    p.setProperty(kPropLoopActive, 1, 0);
    p.setMode(1);
    render(p, 250);  // the loop wraps twice; the shadow runs on to 2250, wrapped in 2000..2100
    EXPECT_DOUBLE_EQ(p.getPosition(), 2050);
    p.setProperty(kPropLoopActive, 0, 0);
    EXPECT_DOUBLE_EQ(p.getPosition(), 2050);  // shadow 2250 wrapped into [2000, 2100)
}

TEST(PlayerRender, RepeatWindowAfterThePositionIsSilentInItsLastNinth) {
    auto t = loadTrack(TrackFormat{}, makePcm(44100, 2, [](uint32_t, int) { return int16_t(8000); }));
    Player& p = *t.player;
    p.seek(10000);
    p.setMode(2);
    const int window = int(kRate / 5);  // 8820 frames
    auto out = render(p, 2 * window);
    int silentTail = 0;
    for (int i = window - 1; i >= 0 && out[i] == 0; --i) ++silentTail;
    // f >= 8/9 of the window is silent: 980 frames of 8820.
    EXPECT_NEAR(silentTail, window / 9, 2);
    EXPECT_GT(out[window / 2], 7000);   // the middle plays at full level
    EXPECT_EQ(p.getPosition(), 10000);  // the play position does not move
    // Mode 3 never goes silent and stays before the position.
    p.setMode(3);
    out = render(p, window);
    EXPECT_LE(p.getReadHead(), 10000);
    EXPECT_GE(p.getReadHead(), 10000 - window);
}

// A jump while playing crossfades over 128 frames from the old place to the new one.
TEST(PlayerRender, JumpCrossfadesFromTheOldPosition) {
    auto t = loadTrack(TrackFormat{}, makePcm(44100, 2, [](uint32_t i, int) {
                           return int16_t(i < 20000 ? 10000 : -10000);
                       }));
    Player& p = *t.player;
    p.seek(1000);
    playSettled(p);
    const double gain = 1.0014;  // the 13-tap interpolator's level on a constant
    p.jumpTo(30000);
    auto out = render(p, 130);
    for (int k = 0; k < 128; ++k) {
        const double oldShare = (128.0 - k) / 128;  // counts down from 1
        ASSERT_NEAR(out[k], gain * (-10000 * (1 - oldShare) + 10000 * oldShare), 0.5) << k;
    }
    EXPECT_NEAR(out[129], -10000 * gain, 0.5);
    EXPECT_EQ(p.getPosition(), 30130);
}

// A jump while the start fade still runs: the sound left behind goes on at the level it
// was heard at and fades out from there, the new one fades in; neither is heard at full
// level at once.
TEST(PlayerRender, AJumpDuringTheStartFadeStartsNothingAtFullLevel) {
    auto t = loadTrack(TrackFormat{}, makePcm(44100, 2, [](uint32_t i, int) {
                           return int16_t(i < 20000 ? 12000 : -12000);
                       }));
    Player& p = *t.player;
    p.seek(1000);
    playSettled(p);  // the speed's volume ramp has risen from silence
    p.setMode(0);
    render(p, Player::kFadeFrames + 10);
    p.setMode(1);
    auto out = render(p, 10);  // a fifth of the start fade
    p.jumpTo(30000);
    const auto after = render(p, 200);
    out.insert(out.end(), after.begin(), after.end());
    // The start fade's own step (a fiftieth of the level a frame) is the largest there is.
    EXPECT_LE(largestStep(out, 0, out.size()), 12000 * 1.01 / Player::kFadeFrames);
}

// A seek while a repeat window runs waits for the window to wrap.
TEST(PlayerRender, SeekInARepeatWindowWaitsForTheWrap) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.seek(10000);
    p.setMode(2);
    render(p, 100);
    p.seek(30000);
    EXPECT_EQ(p.getPosition(), 10000);
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 30000);  // reported as pending
    render(p, int(kRate / 5));
    EXPECT_EQ(p.getPosition(), 30000);
    EXPECT_LT(p.getReadHead(), 30000 + kRate / 5);
}

TEST(PlayerRender, TouchShadowReturnsToWhereTheTrackWouldBe) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.seek(1000);
    p.setMode(1);
    render(p, 10);
    p.setProperty(kPropTouchShadow, 1, 0);
    p.setSpeed(-1, 0);  // a scratch backwards while touched
    render(p, 100);
    EXPECT_EQ(p.getPosition(), 910);
    p.setProperty(kPropTouchShadow, 0, 0);
    EXPECT_EQ(p.getPosition(), 1110);
}

TEST(PlayerRender, DirectionMuteSilencesOneDirection) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    p.seek(5000);
    playSettled(p);
    p.setProperty(kPropDirectionMute, 1, 0);
    EXPECT_NE(render(p, 20)[10], 0);
    p.setSpeed(-1, 0);
    EXPECT_EQ(render(p, 20)[10], 0);
}

TEST(PlayerRender, CursorReadOutForTheCueBus) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, kRate));
    Player& p = *t.player;
    const Design d = design(13);
    PlayCursor cursor{3000, PlayCursor::kUseEngineSpeed};
    float out[2];
    p.renderAtCursor(cursor, out, 2);
    EXPECT_EQ(out[0], 0);  // stopped: zeros
    p.setMode(1);
    p.setSpeed(0.5, 0);
    p.renderAtCursor(cursor, out, 2);
    EXPECT_NEAR(out[0], sincRead(d, t.pcm, 2, 0, 3000, 4096), 0.05);
    EXPECT_EQ(cursor.position, 3000.5);
}

}  // namespace

// Without keylock, renderBlock reads the runs where only the play position moves on as a
// whole (a sampler slot, a deck forwards or backwards): the frames, positions and modes
// must be renderFrame's, bit for bit, through the events that end a run (a speed ramp, a
// seek and its crossfade, the track's end with and without repeat, running off the start,
// the direction mute), with the wider reads on and off.
TEST(PlayerRender, BlocksWithoutKeylockMatchItsFrames) {
    struct Case {
        const char* name;
        double pitch;
        double outputRate;
        int channels;
        double start;
        bool repeat;
    } cases[] = {
        {"forwards at the track's rate", 1, 44100, 2, 1000, true},
        {"forwards at fractional steps", 1, 48000, 2, 1000, true},
        {"slower", 0.93, 44100, 2, 1000, false},
        {"faster, the filter stretched", 1.3, 44100, 2, 1000, true},
        {"backwards off the start", -1, 44100, 2, 9000, false},
        {"backwards at fractional steps", -1, 48000, 2, 9000, false},
        {"mono", 1, 48000, 1, 1000, true},
    };
    const uint32_t frames = 12000;
    const int blockSizes[] = {512, 64, 1, 333, 128};
    auto pcmOf = [](int channels) {
        return makePcm(frames, channels, [](uint32_t i, int c) {
            return int16_t(std::lround(9000 * std::sin(i * (c ? 0.031 : 0.047)) +
                                       5000 * std::sin(i * 0.0071 + c)));
        });
    };
    for (bool wide : {true, false}) {
        Resample::allowWideReads(wide);
        for (const auto& c : cases) {
            auto byFrame = loadTrack(TrackFormat{frames, c.channels}, pcmOf(c.channels));
            auto byBlock = loadTrack(TrackFormat{frames, c.channels}, pcmOf(c.channels));
            for (Player* p : {byFrame.player.get(), byBlock.player.get()}) {
                p->setProperty(kPropOutputRate, c.outputRate, 0);
                p->setProperty(kPropRepeatAtEnd, c.repeat ? 1 : 0, 0);
                p->setSpeed(c.pitch, 0);
                p->seek(c.start);
                p->setMode(1);
            }
            std::vector<float> frameLeft(512), frameRight(512), blockLeft(512), blockRight(512);
            int done = 0;
            for (int block = 0; done < 30000 && byFrame.player->getMode() == 1; ++block) {
                const int n = blockSizes[block % 5];
                // Events at block edges: a ramped speed change, a seek, the mute.
                for (Player* p : {byFrame.player.get(), byBlock.player.get()}) {
                    if (block == 20) p->setSpeed(c.pitch * 1.02, 300);
                    if (block == 40) p->seek(c.pitch > 0 ? 5000 : 4000);
                    if (block == 60) p->setProperty(kPropDirectionMute, c.pitch > 0 ? 2 : 1, 0);
                    if (block == 70) p->setProperty(kPropDirectionMute, 0, 0);
                }
                for (int i = 0; i < n; ++i)
                    byFrame.player->renderFrame(frameLeft[i], frameRight[i]);
                byBlock.player->renderBlock(blockLeft.data(), blockRight.data(), n);
                ASSERT_EQ(std::memcmp(frameLeft.data(), blockLeft.data(), sizeof(float) * n), 0)
                    << c.name << ", block " << block << (wide ? "" : " (four at once)");
                ASSERT_EQ(std::memcmp(frameRight.data(), blockRight.data(), sizeof(float) * n), 0)
                    << c.name << ", block " << block << (wide ? "" : " (four at once)");
                ASSERT_EQ(byFrame.player->getPosition(), byBlock.player->getPosition()) << c.name;
                ASSERT_EQ(byFrame.player->getMode(), byBlock.player->getMode()) << c.name;
                done += n;
            }
            EXPECT_GT(done, 3000) << c.name;
        }
    }
    Resample::allowWideReads(true);
}

// A deck's loop wraps from its end to its start through a crossfade: around each wrap no
// step between neighbouring samples is larger than the material's own (as the same deck
// plays it without the loop) and what a crossfade between two unrelated points of it may
// add. The material is a bass, a chord and a kick each beat; a four-beat loop of it ends
// and starts in a different phase of the bass, so a wrap that cuts steps by thousands where
// the music's own steps stay in the hundreds. Cases: with and without keylock, at the
// track's speed and others, a CD-rate stereo file and a telephone-rate mono one, the
// whole track in memory and streamed through a ring, and a loop that begins before the
// track does (four beats back from a deck that has played less than that), whose wrap
// lands in the silence before the first frame.
TEST(PlayerRender, ADeckLoopWrapsWithoutAStep) {
    TrackLoadingHold hold;  // the streaming cases fill their rings here
    constexpr double kBeatSeconds = 0.7;
    const DeckCase cases[] = {
        {"plain, the track's speed", 44100, 2, false, 1, false, 1.13},
        {"plain, faster", 44100, 2, false, 1.06, false, 1.13},
        {"keylock, the track's speed", 44100, 2, true, 1, false, 1.13},
        {"keylock, faster", 44100, 2, true, 1.06, false, 1.13},
        {"keylock, slower", 44100, 2, true, 0.95, false, 1.13},
        {"8 kHz mono, plain", 8000, 1, false, 1, false, 1.13},
        {"8 kHz mono, keylock, faster", 8000, 1, true, 1.06, false, 1.13},
        {"streamed, plain", 44100, 2, false, 1, true, 1.13},
        {"streamed, keylock, faster", 44100, 2, true, 1.06, true, 1.13},
        {"streamed 8 kHz mono, plain", 8000, 1, false, 1, true, 1.13},
        {"before the start, plain", 44100, 2, false, 1, false, -0.75},
        {"before the start, streamed", 44100, 2, false, 1, true, -0.75},
        {"before the start, streamed, keylock", 44100, 2, true, 1, true, -0.75},
        {"before the start, streamed 8 kHz mono", 8000, 1, false, 1.02, true, -0.75},
        {"before the start, streamed 8 kHz mono, keylock", 8000, 1, true, 1, true, -0.75},
    };
    for (const auto& c : cases) {
        const uint32_t frames = uint32_t(14 * c.rate);
        const auto music = makePcm(frames, c.channels, [&](uint32_t i, int ch) {
            const double t = i / double(c.rate);
            const double sinceBeat = std::fmod(t, kBeatSeconds);
            const double kick =
                6000 * std::exp(-sinceBeat * 18) * std::sin(2 * M_PI * 58 * sinceBeat);
            const double chord =
                2500 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                        std::sin(2 * M_PI * 329.6 * t + ch));
            return int16_t(std::lround(7000 * std::sin(2 * M_PI * 55 * t) + chord + kick));
        });
        const double in = c.inSeconds * c.rate, out = in + 4 * kBeatSeconds * c.rate;
        // Four wraps' worth of the device's frames, rendered in its blocks as the mixer
        // asks for them; the deck without the loop plays on from the loop's end.
        const int n = int(4.5 * 4 * kBeatSeconds * kRate / c.pitch);
        std::vector<float> left[2];
        for (int looped = 0; looped < 2; ++looped) {
            DeckEngine deck(TrackFormat{frames, c.channels, c.rate}, music, c.streamed);
            ASSERT_NE(deck.player, nullptr) << c.name;
            Player* p = deck.player;
            deck.play(c.keylock, c.pitch, looped ? out - 0.1 * c.rate : std::max(in, 0.0));
            if (looped) {
                p->setProperty(kPropLoopIn, in, 0);
                p->setProperty(kPropLoopOut, out, 0);
                p->setProperty(kPropLoopActive, 1, 0);
            }
            std::vector<float> right(n);
            left[looped].resize(n);
            for (int at = 0; at < n; at += 512)
                p->renderBlock(left[looped].data() + at, right.data() + at, std::min(512, n - at));
        }
        const float own = largestStep(left[0], 0, left[0].size());
        float peak = 0;
        for (float v : left[0]) peak = std::max(peak, std::fabs(v));
        // A crossfade between two points of the material moves by at most their difference
        // over its length on top of the material's own steps.
        const float bound = own + 2 * peak / Player::kCrossfadeFrames;
        EXPECT_LE(largestStep(left[1], 0, left[1].size()), bound)
            << c.name << ": the material's own largest step " << own;
    }
}

// A loop on a playing deck as a DJ uses it: set over the stretch just heard, so that the
// deck jumps back at once, wrapping a few times, then left. A sine's second difference is
// at most A w^2 a frame; a crossfade between two of its places adds at most its
// difference's share of the fade at each frame (three times that for keylock's cubic
// fade); a frame read from the wrong place adds about the sine's slope, A w, several times
// more. Every frame is checked, rendered in the mixer's blocks.
TEST(PlayerRender, ALoopOnAPlayingDeckLosesNoFrame) {
    TrackLoadingHold hold;  // the streaming cases fill their rings here
    constexpr double kAmplitude = 10000, kHz = 1000, kLoopSeconds = 0.9137;
    constexpr int kBlock = 512;
    const DeckCase cases[] = {
        {"8 kHz mono, plain", 8000, 1, false, 1, false},
        {"8 kHz mono, plain, faster", 8000, 1, false, 1.06, false},
        {"8 kHz mono, keylock, slower", 8000, 1, true, 0.95, false},
        {"plain", 44100, 2, false, 1, false},
        {"keylock, faster", 44100, 2, true, 1.06, false},
        {"backwards", 44100, 2, false, -1, false},
        {"streamed 8 kHz mono, plain", 8000, 1, false, 1, true},
        {"streamed, keylock, faster", 44100, 2, true, 1.06, true},
    };
    for (const auto& c : cases) {
        const uint32_t frames = uint32_t(12 * c.rate);
        const auto music = sinePcm(frames, c.channels, kHz, c.rate, kAmplitude);
        DeckEngine deck(TrackFormat{frames, c.channels, c.rate}, music, c.streamed);
        ASSERT_NE(deck.player, nullptr) << c.name;
        Player* p = deck.player;
        deck.play(c.keylock, c.pitch, 6 * c.rate);
        const int blocks = 600;
        std::vector<float> left(size_t(blocks) * kBlock), right(left.size());
        for (int b = 0; b < blocks; ++b) {
            if (b == 40) {
                const double at = p->getPosition(), length = kLoopSeconds * c.rate;
                const double in = c.pitch > 0 ? at - length : at;
                p->setProperty(kPropLoopIn, in, 0);
                p->setProperty(kPropLoopOut, in + length, 0);
                p->setProperty(kPropLoopActive, 1, 0);
            }
            if (b == 560) p->setProperty(kPropLoopActive, 0, 0);
            p->renderBlock(left.data() + size_t(b) * kBlock, right.data() + size_t(b) * kBlock,
                           kBlock);
        }
        const double w = 2 * M_PI * kHz * (c.keylock ? 1 : std::fabs(c.pitch)) / kRate;
        const double share = (c.keylock && c.pitch > 1 ? 3 : 1) / double(Player::kCrossfadeFrames);
        const double bound = kAmplitude * w * w + 2 * kAmplitude * share * (2 * w + 1);
        double most = 0;
        size_t at = 0;
        for (size_t i = 2; i < left.size(); ++i) {
            const double d2 = std::fabs(left[i] - 2 * left[i - 1] + left[i - 2]);
            if (d2 > most) most = d2, at = i;
        }
        EXPECT_LE(most, bound) << c.name << ": at frame " << at << " (" << at % kBlock
                               << " in its block)";
    }
}
