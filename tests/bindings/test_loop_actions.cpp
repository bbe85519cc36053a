// The loop buttons on real decks holding click tracks.
#include <gtest/gtest.h>

#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

TEST(LoopActions, LoopButtonStartsShortensAndLeaves) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    CorvanePlayer& d = rig.deck(0);
    d.seekMs(false, 5000);
    struct Case {
        double running;  // beats of the loop before the press; 0: none
        const char* spec;
        bool loopingAfter;
        double beatsAfter;
    };
    const Case cases[] = {
        {4, "4", false, 4},  // the same length leaves the loop
        {8, "4", true, 4},   // another length shortens it
        {2, "", false, 2},   // no number leaves it
        {0, "", true, 3},    // no loop: the stored length starts
        {0, "16", true, 16},
    };
    for (const Case& c : cases) {
        d.exitLoop();
        if (c.running > 0) {
            d.loopLength = c.running;
            d.startAutoLoop();
        } else {
            d.loopLength = 3;
        }
        rig.click(kLoop, c.spec, 0);
        EXPECT_EQ(d.isLooping(), c.loopingAfter) << c.running << " " << c.spec;
        EXPECT_NEAR(d.getLoopLengthBeats(), c.beatsAfter, 1e-6) << c.running << " " << c.spec;
    }
}

// A loop as long in real time as the other deck's, or a number of beats at this speed.
TEST(LoopActions, LoopLikeOtherDeck) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    rig.load(1, 128, 30);
    rig.load(2, 128, 30);
    CorvanePlayer &d = rig.deck(0), &one = rig.deck(1), &two = rig.deck(2);
    one.setLoopLengthMs(2000);
    one.startAutoLoop();
    two.setLoopLengthMs(1000);
    two.startAutoLoop();
    ASSERT_NEAR(one.getLoopLengthMs(), 2000, 1e-6);

    struct Case {
        double pitch, otherPitch;
        const char* spec;
        bool loops;
        double ms, beats;  // the loop started (one of them checked; 0: not checked)
    };
    const Case cases[] = {
        {1.1, 1.0, "", true, 2200, 0},  // deck 1 by default
        {1.0, 1.0, "|2", true, 1000, 0},
        {1.0, 1.0, "|7", true, 2000, 0},  // past the four decks: still deck 1
        {1.0, 1.0, "|-1", true, 2000, 0},
        {1.0, 1.0, "8", true, 0, 8},
        {1.25, 1.0, "8", true, 0, 6.4},
        {1.0, 0.0, "", false, 0, 0},  // the other deck stands still: no loop
    };
    for (const Case& c : cases) {
        d.exitLoop();
        d.seekMs(false, 5000);
        d.setPitch(c.pitch, true);
        one.setPitch(c.otherPitch, true);
        rig.click(kLoopLikeOtherDeck, c.spec, 0);
        ASSERT_EQ(d.isLooping(), c.loops) << c.spec << " at " << c.pitch;
        if (c.ms > 0) {
            EXPECT_NEAR(d.getLoopLengthMs(), c.ms, 1e-6) << c.spec;
        }
        if (c.beats > 0) {
            EXPECT_NEAR(d.getLoopLengthBeats(), c.beats, 1e-6) << c.spec;
        }
    }
    // Pressed while looping, it leaves the loop.
    one.setPitch(1.0, true);
    rig.click(kLoopLikeOtherDeck, "", 0);
    ASSERT_TRUE(d.isLooping());
    rig.click(kLoopLikeOtherDeck, "", 0);
    EXPECT_FALSE(d.isLooping());
}

TEST(LoopActions, InOutMovesAndSettings) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    CorvanePlayer& d = rig.deck(0);

    // Loop in twice without "always" leaves no in point.
    d.seekMs(false, 4000);
    rig.click(kLoopSetIn, "", 0);
    EXPECT_NEAR(d.pendingLoopIn, 4000, 1);
    rig.click(kLoopSetIn, "", 0);
    EXPECT_EQ(d.pendingLoopIn, -1);
    rig.click(kLoopSetIn, "", 0);
    d.seekMs(false, 6000);
    rig.click(kLoopSetIn, "always", 0);
    EXPECT_NEAR(d.pendingLoopIn, 6000, 1);
    d.seekMs(false, 8000);
    rig.click(kLoopSetOut, "", 0);
    ASSERT_TRUE(d.isLooping());
    EXPECT_NEAR(d.getLoopLengthMs(), 2000, 1);
    rig.click(kLoopSetOut, "exit", 0);
    EXPECT_FALSE(d.isLooping());

    // Stepwise moves and sizes.
    d.seekMs(false, 4000);
    d.loopLength = 4;
    d.startAutoLoop();
    const double in = d.getLoopInMs();
    const double beat = 60000 / d.getBpm(false, true);
    rig.click(kLoopMoveBeats, "2", 0);
    EXPECT_NEAR(d.getLoopInMs(), in + 2 * beat, 1e-6);
    rig.click(kLoopMoveMultiply, "-1", 0);
    EXPECT_NEAR(d.getLoopInMs(), in - 2 * beat, 1e-6);
    rig.click(kLoopLengthMultiply, "0.5", 0);
    EXPECT_NEAR(d.getLoopLengthBeats(), 2, 1e-6);
    rig.click(kLoopLengthMultiply, "0", 0);  // would leave a loop without length
    EXPECT_NEAR(d.getLoopLengthBeats(), 2, 1e-6);
    rig.click(kLoopLengthMoveBeats, "1", 0);
    EXPECT_NEAR(d.getLoopLengthBeats(), 3, 1e-6);

    // Held moves run in the deck's update until release.
    const double before = d.getLoopInMs();
    rig.press(kLoopMove, "-1", 0);
    rig.tick(100);
    rig.tick(100);
    const double moved = d.getLoopInMs();
    EXPECT_LT(moved, before);
    rig.release(kLoopMove, "-1", 0);
    rig.tick(100);
    EXPECT_EQ(d.getLoopInMs(), moved);
    const double length = d.getLoopLengthMs();
    rig.press(kLoopLengthMove, "1", 0);
    rig.tick(100);
    EXPECT_GT(d.getLoopLengthMs(), length);
    rig.release(kLoopLengthMove, "1", 0);
    EXPECT_EQ(d.loopLengthRate, 0);

    // Toggles.
    rig.click(kLoopTrack, "", 0);
    EXPECT_EQ(d.getEngineValue(kPropRepeatAtEnd, 0), 1);
    rig.click(kLoopTrack, "", 0);
    EXPECT_EQ(d.getEngineValue(kPropRepeatAtEnd, 0), 0);
    const bool synced = rig.app->synchronizedLoop, fromStart = rig.app->loopSetStart;
    rig.click(kSynchronizedLoop, "", 0);
    rig.click(kLoopSetStart, "", 0);
    rig.click(kSlipMode, "", 0);
    EXPECT_NE(rig.app->synchronizedLoop, synced);
    EXPECT_NE(rig.app->loopSetStart, fromStart);
    EXPECT_TRUE(d.slipMode);
    EXPECT_TRUE(d.slipOnTouch);

    // An encoder on the loop length halves and doubles it.
    const double beats = d.getLoopLengthBeats();
    rig.ui->stepValue(kLoopLengthMultiply, "", 0, -1, 1, -1);
    EXPECT_NEAR(d.getLoopLengthBeats(), beats / 2, 1e-6);
    rig.ui->stepValue(kLoopLengthMultiply, "", 0, 1, 1, -1);
    rig.ui->stepValue(kLoopLengthMultiply, "", 0, 3, 1, -1);
    EXPECT_NEAR(d.getLoopLengthBeats(), beats * 2, 1e-6);
    rig.ui->stepValue(kLoopLengthMultiply, "", 0, 0, 1, -1);
    EXPECT_NEAR(d.getLoopLengthBeats(), beats * 2, 1e-6);
}
