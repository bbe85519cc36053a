#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"
#include "tests/support/DeckTestDoubles.h"

namespace {

using TestCore = testsupport::FourDeckCore;

double target(CorvanePlayer* deck, int ramp) {
    return deck->getRamp(ramp)->getTarget();
}

}  // namespace

TEST(MixerMaster, MasterValuesReachEveryDecksRampTargets) {
    // Expected targets written out: g from curve 1 (linear) at the given position, front and
    // rear from the pan, the cue as the larger of cue mix x master target and the cue level.
    struct Case {
        double xfader;
        int side;
        double pan, master, cueMix, volume, second, cueLevel;
        double expMaster, expRear, expCue;
    };
    const Case cases[] = {
        // side 1 at 0.25: g = 0.75; pan 0: front 1, rear pair takes master x second volume
        {0.25, 1, 0.0, 0.8, 0.5, 1.0, 0.3, 0.0, 0.75 * 0.8, 0.8 * 0.3, 0.5 * 0.75 * 0.8},
        // side 2 at 0.25: g = 0.25; pan 0.25: front 1, rear 0.5; the cue level wins
        {0.25, 2, 0.25, 1.0, 0.5, 0.5, 0.0, 0.9, 0.25 * 0.5, 0.25 * 0.5 * 0.5, 0.9},
        // not on the crossfader; pan 0.75: front 0.5, rear 1; master volume clamped to 1
        {0.9, 0, 0.75, 1.7, 1.0, 1.0, 0.0, 0.0, 0.5, 1.0, 0.5},
        // side 3 is always silent on the master, whatever the cue level
        {0.5, 3, 0.5, 1.0, 1.0, 1.0, 0.0, 0.4, 0.0, 0.0, 0.4},
    };
    for (const Case& c : cases) {
        TestCore core;
        core.crossfaderCurve = 1;
        CorvanePlayer* deck = core.players[2];
        deck->crossfaderSide = c.side;
        deck->panFrontRear = c.pan;
        deck->cueLevel = c.cueLevel;
        deck->secondVolume = c.second;
        deck->volume = c.volume;
        core.setCrossfader(false, c.xfader);
        core.setCueMasterVolume(c.cueMix);
        core.setMasterVolume(c.master);
        EXPECT_NEAR(target(deck, CorvanePlayer::kMasterRamp), c.expMaster, 1e-12) << c.xfader;
        EXPECT_NEAR(target(deck, CorvanePlayer::kRearRamp), c.expRear, 1e-12) << c.xfader;
        EXPECT_NEAR(target(deck, CorvanePlayer::kCueRamp), c.expCue, 1e-12) << c.xfader;
    }
}

TEST(MixerMaster, DisabledCrossfaderStaysCentredUnlessAutomixRuns) {
    TestCore core;
    core.players[0]->crossfaderSide = 1;
    core.crossfaderDisabled = true;
    core.setCrossfader(false, 0.2);
    EXPECT_EQ(core.getCrossfader(false), 0.5);
    EXPECT_EQ(core.getCrossfader(true), 0.5);
    EXPECT_EQ(core.getVideoCrossfader(false), 0.2);  // the linked video crossfader follows x

    core.automixRunning = true;
    core.setCrossfader(false, 0.2);
    EXPECT_EQ(core.getCrossfader(false), 0.2);
    core.setCrossfader(true, 0.9);  // a target only: the tick glides there later
    EXPECT_EQ(core.getCrossfader(false), 0.2);
    EXPECT_EQ(core.getCrossfader(true), 0.9);
}

// A renderer that only keeps the side it is given.
struct SideRenderer : DeckVideoRenderer {
    bool side = false;
    void setSource(VideoFrames*) override {}
    void render(Picture*, float, float, float, float, float, double) override {}
    void setTransitionSide(bool s) override { side = s; }
    void releaseDeviceObjects() override {}
};

TEST(MixerMaster, VideoCrossfaderLeavingAnEndPicksTheTransitionOfEachSide) {
    TestCore core;
    core.videoCrossfaderLinked = false;
    const int sides[] = {1, 2, 0, 2};
    std::array<SideRenderer*, 4> renderers{};
    for (int d = 0; d < 4; ++d) {
        core.players[d]->crossfaderSide = sides[d];
        auto r = std::make_unique<SideRenderer>();
        renderers[d] = r.get();
        core.players[d]->videoRenderer = std::move(r);
    }
    auto flags = [&] {
        std::array<bool, 4> f{};
        for (int d = 0; d < 4; ++d) f[d] = renderers[d]->side;
        return f;
    };
    core.setVideoCrossfader(false, 0.3);  // from the middle: no end was left
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, false, false, false}));
    core.setVideoCrossfader(false, 1);
    core.setVideoCrossfader(false, 0.6);  // leaving the right end
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, true, false, true}));
    renderers[0]->side = true;
    core.setVideoCrossfader(false, 0.4);  // moving inside: no side changes
    EXPECT_EQ(flags(), (std::array<bool, 4>{true, true, false, true}));
    core.setVideoCrossfader(false, 0);
    core.setVideoCrossfader(false, 0.1);  // leaving the left end
    EXPECT_EQ(flags(), (std::array<bool, 4>{true, false, false, false}));
    // A deck without a renderer (no video drawn yet) is passed over.
    core.players[2]->videoRenderer.reset();
    core.setVideoCrossfader(false, 0);
    core.setVideoCrossfader(false, 0.5);
}

TEST(MixerMaster, CueLevelForAllDecksHasAFloorAndOnlyTouchesDecksWithCueOn) {
    TestCore core;
    core.players[1]->setCueLevel(0.7);
    core.setCueLevelAll(0.01);
    EXPECT_EQ(core.getCueLevelAll(), 0.05);
    EXPECT_EQ(core.players[1]->cueLevel, 0.05);
    EXPECT_EQ(core.players[0]->cueLevel, 0);
    EXPECT_EQ(core.players[3]->lastCueLevel, 0.05);
}

TEST(MixerMaster, EqTypeIsStoredAndSentAsAnEqualiserMode) {
    TestCore core;
    core.sampler->prepareSlotBuffer(3, 44100, 100);  // a slot with an equaliser
    for (auto [type, mode] : {std::pair{5, 0}, std::pair{2, 2}, std::pair{1, 1}, std::pair{0, 0}}) {
        core.setEqType(type);
        EXPECT_EQ(core.eqType, type);
        EXPECT_EQ(core.players[2]->getMainEffects()->getEqualiser().getParameter(8), mode) << type;
        EXPECT_EQ(core.sampler->getSlotEq(3, 8), mode) << type;
    }
}
