// The transport buttons on real decks holding click tracks at 120 and 128 BPM.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "bindings/actions/CorvaneActionTable.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/ActionRig.h"
#include "tests/support/DeckTestDoubles.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

// The deck's place within its beat, 0..1.
double beatPhase(CorvanePlayer& d) {
    const double b = d.getBeatPosition();
    return b - std::floor(b);
}

double phaseDistance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 1 - d);
}

}  // namespace

TEST(TransportActions, PitchAndBendButtons) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    d.togglePlay();
    struct Case {
        int32_t value;
        const char* spec;
        double pitch;  // after the press, from 1.0
    };
    const Case steps[] = {
        {kPitchUp, "", 1.001},  // 0.1 percent without a specifier
        {kPitchUp, "2", 1.02},  // the specifier in percent
        {kPitchDown, "", 0.999},
        {kPitchDown, "0.5", 0.995},
    };
    for (const Case& c : steps) {
        rig.click(kPitchReset, "", 0);
        ASSERT_DOUBLE_EQ(d.getPitch(false), 1.0);
        rig.click(c.value, c.spec, 0);
        EXPECT_NEAR(d.getPitch(false), c.pitch, 1e-12) << c.spec;
        EXPECT_NEAR(d.getPitchTarget(), c.pitch, 1e-12) << c.spec;
    }

    struct Bend {
        int32_t value;
        const char* spec;
        int state;
        double amount;
    };
    const Bend bends[] = {
        {kPitchBendUp, "", 2, 1.5},       // progressive by 1.5 without a number
        {kPitchBendUp, "0", 2, 1.5},      // 0 reads as no number
        {kPitchBendUp, "3 fixed", 1, 3},  // a fixed bend of 3
        {kPitchBendDown, "2", 2, -2},     // down bends the other way
        {kPitchBendDown, "4fixed", 1, -4},
    };
    for (const Bend& b : bends) {
        rig.press(b.value, b.spec, 0);
        EXPECT_EQ(d.controlState.get(), b.state) << b.spec;
        EXPECT_EQ(d.stateA, b.amount) << b.spec;
        rig.release(b.value, b.spec, 0);
        EXPECT_EQ(d.controlState.get(), 0) << b.spec;
    }

    // The range steps: a list picks the next entry, "reverse" steps down.
    d.pitchRange = 8;
    rig.click(kPitchRange, "", 0);
    EXPECT_EQ(d.pitchRange, 16);
    rig.click(kPitchRange, "reverse", 0);
    EXPECT_EQ(d.pitchRange, 8);
    rig.click(kPitchRange, "6,10,20", 0);
    EXPECT_EQ(d.pitchRange, 10);
}

TEST(TransportActions, CuePointsWithStoreAndDeleteModes) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    CorvanePlayer& d = rig.deck(0);
    rig.app->hotCues = false;
    d.cuePoints.assign(1, CuePoint{1000, 0, 0, "", 0, true});

    d.seekMs(false, 12000);
    rig.click(kCuePointSet, "3", 0);
    ASSERT_EQ(d.cuePoints.size(), 3u);
    EXPECT_FALSE(d.cuePoints[1].set);
    EXPECT_TRUE(d.cuePoints[2].set);
    EXPECT_NEAR(d.cuePoints[2].start, 12000, 1);
    EXPECT_NEAR(d.cuePoint, 12000, 1);
    d.seekMs(false, 3000);
    rig.click(kCuePoint, "3", 0);
    EXPECT_NEAR(d.getPositionMs(), 12000, 1);
    EXPECT_FALSE(d.isPlaying());

    // The store mode makes the plain cue-point button store.
    rig.click(kCueRec, "", 0);
    d.seekMs(false, 5000);
    rig.click(kCuePoint, "2", 0);
    EXPECT_TRUE(d.cuePoints[1].set);
    EXPECT_NEAR(d.cuePoints[1].start, 5000, 1);
    EXPECT_FALSE(d.cueStoreMode);

    // Delete mode, then cue point 2: deleted, and the mode ends.
    rig.click(kCueDel, "", 0);
    rig.click(kCuePoint, "2", 0);
    EXPECT_FALSE(d.cuePoints[1].set);
    EXPECT_EQ(d.cuePoints[1].start, 0);
    EXPECT_FALSE(d.cueDeleteMode);
    // Store then delete leaves only delete mode.
    rig.click(kCueRec, "", 0);
    rig.click(kCueDel, "", 0);
    EXPECT_FALSE(d.cueStoreMode);
    EXPECT_TRUE(d.cueDeleteMode);
    rig.click(kCueDel, "", 0);

    // Numbers a script or controller may send: none grows the list past 100 records.
    for (const char* n : {"0", "", "-3", "101", "2000000000"}) {
        rig.click(kCuePointSet, n, 0);
        EXPECT_EQ(d.cuePoints.size(), 3u) << n;
    }
    rig.click(kCuePointSet, "100", 0);
    EXPECT_EQ(d.cuePoints.size(), 100u);
    // A longer list read from a track's markers keeps its records settable.
    d.cuePoints.resize(150);
    rig.click(kCuePointSet, "140", 0);
    EXPECT_TRUE(d.cuePoints[139].set);

    // Hot cues start a stopped deck.
    rig.app->hotCues = true;
    rig.click(kCuePoint, "1", 0);
    EXPECT_NEAR(d.getPositionMs(), 1000, 1);
    EXPECT_TRUE(d.isPlaying());
}

TEST(TransportActions, LoopSlots) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    CorvanePlayer& d = rig.deck(0);
    d.seekMs(false, 4000);
    d.startAutoLoop();
    ASSERT_TRUE(d.isLooping());
    rig.click(kLoopStore, "101", 0);
    rig.click(kLoopStore, "0", 0);
    EXPECT_TRUE(d.loopSlots.empty());
    rig.click(kLoopStore, "2", 0);
    ASSERT_EQ(d.loopSlots.size(), 2u);
    EXPECT_TRUE(d.loopSlots[1].set);
    const double in = d.loopSlots[1].start;
    d.exitLoop();
    d.seekMs(false, 20000);
    rig.click(kLoopRetrieve, "2", 0);
    EXPECT_TRUE(d.isLooping());
    EXPECT_NEAR(d.getPositionMs(), in, 1);
    // Delete mode clears the slot.
    rig.click(kCueDel, "", 0);
    rig.click(kLoopRetrieve, "2", 0);
    EXPECT_FALSE(d.loopSlots[1].set);
    EXPECT_FALSE(d.cueDeleteMode);
}

// A dump plays backwards; pressed again, the deck lands where it would have played to.
TEST(TransportActions, DumpLandsWhereTheTrackWouldBe) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 70);
    CorvanePlayer& d = rig.deck(0);
    d.togglePlay();
    d.seekMs(false, 60000);
    rig.click(kDump, "", 0);
    EXPECT_EQ(d.controlState.get(), 7);
    EXPECT_NEAR(d.dumpReturnMs, 60000, 1);
    d.seekMs(false, 57000);  // three seconds played backwards
    rig.click(kDump, "", 0);
    EXPECT_EQ(d.controlState.get(), 0);
    EXPECT_NEAR(d.getPositionMs(), 63000, 1);
    EXPECT_EQ(d.dumpReturnMs, -1);

    // "temporary" ends on release.
    rig.press(kDump, "temporary", 0);
    EXPECT_EQ(d.controlState.get(), 7);
    rig.release(kDump, "temporary", 0);
    EXPECT_EQ(d.controlState.get(), 0);
}

TEST(TransportActions, MatchBpmChoosesItsTarget) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    rig.load(1, 128, 30);
    rig.load(2, 120, 30);
    CorvanePlayer &d = rig.deck(0), &one = rig.deck(1), &two = rig.deck(2);
    one.seekMs(false, 7300);
    one.togglePlay();
    two.setPitch(1.1, true);  // deck 2 plays 132 BPM
    d.seekMs(false, 3000);
    d.togglePlay();
    // Out of phase before: deck 1 is more than half a beat into its beat, deck 0 on one.
    ASSERT_GT(phaseDistance(beatPhase(d), beatPhase(one)), 0.3);
    ASSERT_GT(std::fabs(rig.ui->getValue(kBeatSync, "", 0)), 0.3);

    struct Case {
        const char* spec;
        CorvanePlayer* target;
    };
    const Case cases[] = {
        {"beatsync", &one},   // no digit: the lowest other deck that plays
        {"beatsync2", &two},  // a digit names the deck
        {"beatsync7", &one},  // a digit past the four decks: the default other deck
    };
    for (const Case& c : cases) {
        d.setPitch(1.0, true);
        const double before = d.getPositionMs();
        rig.click(kMatchBpm, c.spec, 0);
        const double ratio = c.target->getBpm(true, true) / d.getBpm(false, true);
        EXPECT_NEAR(d.getPitch(false), ratio, 1e-9) << c.spec;
        // In phase with the target within its beat, and still in the same part of the
        // track: at most the beats to the target's beat in the bar, and half a beat, away.
        EXPECT_LT(phaseDistance(beatPhase(d), beatPhase(*c.target)), 0.01) << c.spec;
        EXPECT_LE(std::fabs(d.getPositionMs() - before), 4.5 * 500) << c.spec;
        if (c.target == &one) {
            // The beat-sync meter reads twice the beats between the decks: within 25 ms.
            EXPECT_LT(std::fabs(rig.ui->getValue(kBeatSync, "", 0)), 0.1) << c.spec;
        }
    }
    // With deck 2 the one playing, a plain match takes it, and "single" leaves the phase.
    d.togglePlay();
    one.togglePlay();
    two.togglePlay();
    d.setPitch(1.0, true);
    d.seekMs(false, 3100);
    rig.click(kMatchBpm, "single", 0);
    EXPECT_NEAR(d.getPitch(false), two.getBpm(true, true) / d.getBpm(false, true), 1e-9);
    EXPECT_NEAR(d.getPositionMs(), 3100, 1);
    // "key" does nothing; "syncmode" follows and a second press lets go.
    d.setPitch(1.0, true);
    rig.click(kMatchBpm, "key", 0);
    EXPECT_EQ(d.getPitch(false), 1.0);
    rig.click(kMatchBpm, "syncmode", 0);
    EXPECT_EQ(d.followedDeck, &two);
    rig.click(kMatchBpm, "syncmode", 0);
    EXPECT_EQ(d.followedDeck, nullptr);
}

// SYNC says on the deck what it cannot do for a few seconds: a tempo beyond the pitch range
// (the sync still takes place, the fader cannot show it) and a deck without a tempo.
TEST(TransportActions, SyncSaysOnTheDeckWhatItCannotDo) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 124, 10);
    rig.load(1, 158, 10);
    CorvanePlayer &one = rig.deck(0), &two = rig.deck(1);
    const auto notice = [&](int deck) {
        return rig.ui->getValueText(skinvalues::kOption, "DeckNotice", deck);
    };
    two.pitchRange = 8;
    EXPECT_EQ(notice(1), "");
    rig.click(kMatchBpm, "beatsync", 1);
    const double ratio = one.getBpm(true, true) / two.getBpm(false, true);
    ASSERT_NEAR(ratio, 124.0 / 158, 0.002);
    EXPECT_NEAR(two.getPitch(false), ratio, 1e-9) << "the sync took place";
    EXPECT_EQ(notice(1), "SYNC: -21.5% is beyond the 8% pitch range");
    EXPECT_EQ(notice(0), "") << "on the deck pressed only";
    rig.now += 4001;
    EXPECT_EQ(notice(1), "") << "gone after a few seconds";

    two.setPitch(1.0, true);
    two.pitchRange = 25;
    rig.click(kMatchBpm, "beatsync", 1);
    EXPECT_EQ(notice(1), "") << "within the range nothing is said";
    rig.click(kMatchBpm, "beatsync3", 1);
    EXPECT_EQ(notice(1), "SYNC: deck 4 has no tempo");
    EXPECT_NEAR(two.getPitch(false), ratio, 1e-9) << "and the pitch stays";
}

// A mark within a bar (2 s at 120 BPM) moves to the play position; one further away
// stays and a new mark is placed.
TEST(TransportActions, BeatGridMarks) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 30);
    CorvanePlayer& d = rig.deck(0);
    d.seekMs(false, 10000);
    const double p = d.getPositionMs();
    struct Case {
        std::vector<double> before, after;
    };
    const Case cases[] = {
        {{p + 1500}, {p}},
        {{p + 2500}, {p + 2500, p}},
        {{0, p - 2500}, {p, p - 2500}},  // a free slot takes it
        {{}, {p}},
    };
    for (const Case& c : cases) {
        d.userBeatMarks = c.before;
        rig.click(kBeatGridSetBeat, "", 0);
        EXPECT_EQ(d.userBeatMarks, c.after);
    }
    d.userBeatMarks = {p - 9000, 0, p + 7000};
    rig.click(kBeatGridRemoveBeat, "", 0);
    EXPECT_EQ(d.userBeatMarks, (std::vector<double>{p - 9000, 0}));
    d.userBeatMarks = {0};
    rig.click(kBeatGridRemoveBeat, "", 0);
    EXPECT_EQ(d.userBeatMarks, (std::vector<double>{0}));
}

TEST(TransportActions, SeekButtons) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 40);
    CorvanePlayer& d = rig.deck(0);
    d.togglePlay();
    // A playing deck jumps by whole two-beat bars, so a jump lands within a bar of its aim.
    const double bar = 2 * 60000 / d.getBpm(false, true);
    struct Jump {
        int32_t value;
        const char* spec;
        double by;
    };
    const Jump jumps[] = {
        {kSeekBck, "2", -10000},
        {kSeekBck, "2|5", -5000},
        {kSeekFwd, "2", 30000},
    };
    for (const Jump& j : jumps) {
        d.seekMs(false, 20000);
        const double from = d.getPositionMs();
        rig.press(j.value, j.spec, 0);
        const double moved = d.getPositionMs() - from;
        EXPECT_NEAR(moved, j.by, bar) << j.spec;
        rig.release(j.value, j.spec, 0);
        EXPECT_NEAR(d.getPositionMs() - from, moved, 1e-6) << j.spec;  // release: nothing
    }
    // The empty specifier takes the controller seek mode.
    rig.app->hidSeekMode = 2;
    d.seekMs(false, 20000);
    rig.click(kSeekBck, "", 0);
    EXPECT_NEAR(d.getPositionMs(), 10000, bar);

    // Mode 3 searches at 70 while held.
    rig.press(kSeekFwd, "3", 0);
    EXPECT_EQ(d.controlState.get(), 9);
    EXPECT_EQ(d.stateA, 70);
    rig.release(kSeekFwd, "3", 0);
    EXPECT_EQ(d.controlState.get(), 0);

    // Modes 0 and 1 hand the deck's update a held jump: one second per jump in mode 1,
    // the next 230 ms later.
    d.seekMs(false, 20000);
    rig.press(kSeekFwd, "1|1", 0);
    rig.tick(10);
    EXPECT_NEAR(d.getPositionMs(), 21000, 1);
    rig.tick(100);
    EXPECT_NEAR(d.getPositionMs(), 21000, 1);
    rig.tick(200);
    EXPECT_NEAR(d.getPositionMs(), 22050, 1);
    rig.release(kSeekFwd, "1|1", 0);
    EXPECT_EQ(d.repeatJumpRate, 0);
    rig.tick(500);
    EXPECT_NEAR(d.getPositionMs(), 22050, 1);
}

TEST(TransportActions, JogTouchDiscModeAndTimeDisplay) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    rig.press(kJogWheelTouch, "", 0);
    EXPECT_TRUE(d.jogTouched);
    EXPECT_EQ(d.controlState.get(), 3);
    rig.release(kJogWheelTouch, "", 0);
    EXPECT_FALSE(d.jogTouched);

    const std::pair<const char*, int> modes[] = {{"Scratch", 1}, {"search", 3}, {"", 0},    {"", 1},
                                                 {"", 2},        {"", 0},       {"bend", 0}};
    for (const auto& [spec, mode] : modes) {
        rig.click(kDiscMode, spec, 0);
        EXPECT_EQ(d.jogMode, mode) << spec;
    }
    rig.click(kTimeElapsedRemaining, "", 0);
    EXPECT_TRUE(d.showRemainingTime);
    rig.click(kTimeInfo, "", 0);
    EXPECT_FALSE(d.showRemainingTime);
}

namespace {

// The main object whose whole-track engines catch a named thread reading the play position.
struct GatedApp : Corvane {
    using Corvane::Corvane;
    testsupport::GatedEngine* engine = nullptr;  // the last one made
    Player* createEngine(int kind) override {
        if (kind != kEngineWholeTrack) return Corvane::createEngine(kind);
        engine = new testsupport::GatedEngine(kPropPosition);
        return engine;
    }
};

}  // namespace

// A cue point set while a load replaces the deck's cue list: the button took the cue slot,
// read the play position and wrote into the slot after the load had freed the list
// (AddressSanitizer: use after free in the press). Now the press reads first, and its edit
// lands on the new track's list.
TEST(TransportActions, ACuePointSetWhileALoadReplacesTheListLandsOnTheNewTrack) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    GatedApp* gated = nullptr;
    ActionRig rig([&](const std::string& user, const std::string& program) {
        auto app = std::make_unique<GatedApp>(user, program);
        gated = app.get();
        return app;
    });
    rig.app->hotCues = false;
    const std::string first = rig.dir.file("first.wav"), second = rig.dir.file("second.wav");
    ASSERT_TRUE(makeClickTrack(first, 120, 4));
    ASSERT_TRUE(makeClickTrack(second, 128, 4));
    CorvanePlayer& d = rig.deck(0);
    d.loadSong(first, true, false, false);
    ASSERT_NE(gated->engine, nullptr);
    d.cuePoints.assign(2, CuePoint{500, 0, 0, "", 0, true});

    std::thread ui([&] {
        gated->engine->caught = std::this_thread::get_id();
        rig.click(kCuePointSet, "2", 0);
    });
    const bool caught = gated->engine->waitUntilCaught();
    if (caught) d.loadSong(second, true, false, false);
    gated->engine->openGate();
    ui.join();
    ASSERT_TRUE(caught) << "the press never read the position";

    EXPECT_EQ(d.getTag()->path, second);
    ASSERT_EQ(d.cuePoints.size(), 2u);
    EXPECT_FALSE(d.cuePoints[0].set) << "the new track has no cue points of its own";
    EXPECT_TRUE(d.cuePoints[1].set);
}

// Cue-point, loop and beat-grid buttons, and the texts and lights that show those records,
// while the deck loads one track after another on its loading thread: each load stores the
// old track's records in its tag and puts the new track's in their place. A record list the
// buttons shared with the load was freed under them (AddressSanitizer: use after free).
// After the loads the buttons act at once on the track that is there.
TEST(TransportActions, MarkerButtonsWhileTracksLoad) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    const std::string tracks[] = {rig.dir.file("a.wav"), rig.dir.file("b.wav")};
    ASSERT_TRUE(makeClickTrack(tracks[0], 120, 4));
    ASSERT_TRUE(makeClickTrack(tracks[1], 128, 4));
    CorvanePlayer& d = rig.deck(0);
    rig.app->hotCues = false;
    d.loadSong(tracks[0], true, false, false);
    d.startAutoLoop();  // a loop to store; loads keep the engine's loop points

    auto waitForLoads = [&] {
        std::unique_lock<std::mutex> hold(d.pendingLock);
        return d.threadEnded.wait_for(hold, std::chrono::seconds(60),
                                      [&] { return d.loadThreads == 0; });
    };
    int pressesDuringLoads = 0;
    for (int round = 0; round < 120; ++round) {
        d.loadSong(tracks[round % 2], true, false, true);
        // At least one round of presses per load, more while it still runs.
        for (int press = 0; press == 0 || (d.isLoading() && press < 20000); ++press) {
            const std::string n = std::to_string(1 + (round + press) % 6);
            rig.click(kCuePointSet, n, 0);
            rig.click(kLoopStore, n, 0);
            rig.click(kBeatGridSetBeat, "", 0);
            if (press % 3 == 2) {
                rig.click(kCuePointDelete, n, 0);
                rig.click(kCueDel, "", 0);
                rig.click(kLoopRetrieve, n, 0);  // deletes the slot in delete mode
                rig.click(kBeatGridRemoveBeat, "", 0);
            }
            rig.click(kCuePoint, n, 0);
            rig.ui->getValueText(kCuePoint, n, 0);
            rig.ui->getValueText(kLoopRetrieve, n, 0);
            rig.ui->isActive(kCuePoint, n, 0, nullptr);
            rig.ui->isActive(kLoopStore, n, 0, nullptr);
            d.getBpm(false, true);
            if (d.isLoading()) ++pressesDuringLoads;
        }
    }
    ASSERT_TRUE(waitForLoads()) << "the loads did not end";
    EXPECT_GT(pressesDuringLoads, 0) << "no press came while a track loaded";
    ASSERT_NE(d.getTag(), nullptr);
    EXPECT_EQ(d.getTag()->path, tracks[1]);

    d.seekMs(false, 1500);
    rig.click(kCuePointSet, "7", 0);
    ASSERT_EQ(d.cuePoints.size(), 7u);
    EXPECT_TRUE(d.cuePoints[6].set);
    EXPECT_NEAR(d.cuePoints[6].start, 1500, 1);
    rig.click(kCuePointDelete, "7", 0);
    EXPECT_FALSE(d.cuePoints[6].set);
}
