// The application tick on a real main object, with a clock the test moves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "audio_io/devices/VirtualDevice.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "skin/interface/NullSkinInterface.h"
#include "tests/engine/SyntheticTrack.h"
#include "tests/support/TestSupport.h"

namespace {

using enginetest::SyntheticSource;
using enginetest::TrackFormat;

// An engine that remembers the keylock splice cap it was given (-1: never given).
struct CapProbe : Player {
    using Player::Player;
    void setProperty(int id, double value, double extra) override {
        if (id == kPropSpliceCap) cap = value;
        Player::setProperty(id, value, extra);
    }
    double cap = -1;
};

struct ProbeCorvane : corvane::Corvane {
    using Corvane::Corvane;
    Player* createEngine(int kind) override {
        if (kind != kEngineWholeTrack) return nullptr;
        TrackFormat format{44100 * 20, 1};
        return new CapProbe(
            std::make_unique<SyntheticSource>(format, std::vector<int16_t>(format.frames, 0)));
    }
};

struct TickRig {
    TickRig() : app(std::make_unique<ProbeCorvane>(dir.file("user/Corvane"), dir.file("program"))) {
        app->setControlClock([this] { return now; }, [this] { return int64_t(1700000000); });
        // Both sides audible unless a test moves the crossfader (it starts at side 1's end).
        app->setCrossfader(true, 0.5);
        app->setCrossfader(false, 0.5);
    }
    ~TickRig() { app.reset(); }

    // Deck i holds 20 s of silence and plays.
    CorvanePlayer& playing(int i) {
        CorvanePlayer& d = *app->players[size_t(i)];
        Player* e = d.useEngine(kEngineWholeTrack);
        const int bytes = e->open("synthetic.wav", 13, 0, 0);
        EXPECT_TRUE(d.allocatePcmBuffer(bytes / 2));
        e->setBuffer(d.getPcmBuffer(), uint32_t(bytes));
        std::vector<int16_t> silence(e->getLengthFrames(), 0);
        e->appendPcm(silence.data(), e->getLengthFrames());
        d.bpm = 120;
        d.bpmLockLevel = 200;
        d.togglePlay();
        return d;
    }
    double cap(int i) { return static_cast<CapProbe*>(app->players[size_t(i)]->getEngine())->cap; }
    void tick(double ms) {
        now += ms;
        app->tick();
    }

    TrackLoadingHold hold;
    testsupport::TempDir dir;
    double now = 1000000;
    std::unique_ptr<ProbeCorvane> app;
};

}  // namespace

// The glide moves by the real time since the last tick, but a stall counts as one 33 ms
// frame; a speed below 0.1 s glides over 0.1 s.
TEST(Tick, CrossfaderGlideStep) {
    struct Case {
        double speed, gapMs, expected;
    } cases[] = {
        {1.0, 2000, 0.033 + 0.033},  // a 2 s stall: one ordinary step
        {1.0, 100, 0.033 + 0.1},    {2.0, 100, 0.0165 + 0.05},
        {0.0, 20, 0.33 + 0.2},      {0.0, 70, 1.0},  // the last step lands on the target
    };
    for (const Case& c : cases) {
        TickRig rig;
        rig.app->crossfaderSpeed = c.speed;
        rig.app->setCrossfader(false, 0);
        rig.app->setCrossfader(true, 1);
        rig.tick(0);  // the first tick has no previous one: one ordinary frame
        rig.tick(c.gapMs);
        EXPECT_NEAR(rig.app->getCrossfader(false), c.expected, 1e-9) << c.speed << " " << c.gapMs;
    }
}

// A glide from 0 to 1 with auto-cut stops the playing decks of side 1 when it arrives;
// side 2 and decks off the crossfader keep playing.
TEST(Tick, AutoCutStopsTheFadedOutSide) {
    TickRig rig;
    CorvanePlayer& left = rig.playing(0);
    CorvanePlayer& right = rig.playing(1);
    CorvanePlayer& off = rig.playing(2);
    left.setCrossfaderAssign(kCrossfaderSideLeft);
    right.setCrossfaderAssign(kCrossfaderSideRight);
    off.setCrossfaderAssign(kCrossfaderSideNone);
    rig.app->crossfaderSpeed = 1;
    rig.app->setCrossfader(false, 0);
    rig.app->setCrossfader(true, 1);
    rig.app->stopAfterFade = true;
    for (int i = 0; i < 29; ++i) rig.tick(33);
    EXPECT_LT(rig.app->getCrossfader(false), 1);
    EXPECT_TRUE(left.isPlaying());  // not before the glide ends
    for (int i = 0; i < 3; ++i) rig.tick(33);
    EXPECT_EQ(rig.app->getCrossfader(false), 1);
    EXPECT_FALSE(rig.app->stopAfterFade);
    EXPECT_FALSE(left.isPlaying());
    EXPECT_TRUE(right.isPlaying());
    EXPECT_TRUE(off.isPlaying());
}

// With a keylock deck and two audible decks, engines near normal speed get short splices.
TEST(Tick, KeylockSpliceCaps) {
    struct Case {
        bool secondPlays, keylock;
        double cap0, cap1;
    } cases[] = {
        {true, true, 450, 22000},     // 1.05 is within 0.12 of 1, 1.2 is not
        {false, true, 22000, 22000},  // one audible deck: long splices
        {true, false, -1, -1},        // no keylock deck: the caps keep their values
    };
    for (const Case& c : cases) {
        TickRig rig;
        CorvanePlayer& a = rig.playing(0);
        CorvanePlayer& b = c.secondPlays ? rig.playing(1) : *rig.app->players[1];
        if (!c.secondPlays) {
            rig.playing(1);
            b.togglePlay();
        }
        a.setPitch(1.05, true);
        b.setPitch(1.2, true);
        a.keylockOn = c.keylock;
        rig.tick(33);
        EXPECT_EQ(rig.cap(0), c.cap0) << c.secondPlays << c.keylock;
        EXPECT_EQ(rig.cap(1), c.cap1) << c.secondPlays << c.keylock;
    }
}

TEST(Tick, FrameRateGovernor) {
    struct Case {
        float target;
        double load;
        float expected;
    } cases[] = {
        {30, 0.7, 25},  {25, 0.7, 25}, {25, 0.45, 25}, {30, 0.45, 30},
        {25, 0.29, 30}, {60, 0.2, 60}, {20, 0.9, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(corvane::Corvane::governFrameRate(c.target, c.load), c.expected)
            << c.target << " " << c.load;

    // Through the tick, from an open device's load: 25 fps under load, held in between,
    // 30 again once the load falls.
    TickRig rig;
    auto* device = new VirtualDevice("Virtual - tick", &rig.app->soundDevices);
    rig.app->soundDevices.audioDevices.push_back(device);  // closing deletes it
    device->open();
    ASSERT_TRUE(device->isOpen());
    NullSkinInterface ui;  // the main loop paces to its target
    ui.targetFps = 30;
    const double loads[] = {0.7, 0.45, 0.2};
    const float targets[] = {25, 25, 30};
    for (int i = 0; i < 3; ++i) {
        device->load = loads[i];
        rig.tick(33);
        EXPECT_EQ(ui.targetFps, targets[i]) << loads[i];
    }
}

// The automatic video crossfader shows the louder of decks 1 and 2; with equal gains it
// keeps its target, unless the gains cannot show the DJ's fader: then the deck that
// started later (the one less far into its track) is shown.
TEST(Tick, AutomaticVideoCrossfader) {
    struct Case {
        bool disabled;
        double volume1, volume2, position1, position2, target;
    } cases[] = {
        {false, 1, 1, 1000, 5000, 0.5},   {false, 1, 0.5, 1000, 5000, 0.0},
        {false, 0.5, 1, 1000, 5000, 1.0}, {true, 1, 1, 1000, 5000, 0.0},
        {true, 1, 1, 5000, 1000, 1.0},    {false, 1, 0, 5000, 1000, 0.0},  // only deck 1 is audible
    };
    for (const Case& c : cases) {
        TickRig rig;
        rig.app->videoCrossfaderAuto = true;
        rig.app->crossfaderDisabled = c.disabled;
        CorvanePlayer& one = rig.playing(0);
        CorvanePlayer& two = rig.playing(1);
        one.seekMs(false, c.position1);
        two.seekMs(false, c.position2);
        one.updateGains(0, c.volume1);
        two.updateGains(0, c.volume2);
        rig.app->setVideoCrossfader(true, 0.5);
        rig.tick(33);
        EXPECT_EQ(rig.app->getVideoCrossfader(true), c.target)
            << c.disabled << " " << c.volume1 << " " << c.volume2 << " " << c.position1;
    }
}
