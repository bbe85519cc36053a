// Jog wheels, platters, browsing encoders and the pointer over special objects, with a
// clock the test moves.
#include <gtest/gtest.h>

#include "bindings/input/CorvaneDiscInput.h"
#include "browser/BrowserPanes.h"
#include "browser/BrowserRows.h"
#include "browser/PlaylistEditing.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;
using corvane::kObjectJogWheel;

namespace {

std::unique_ptr<SkinObject> special(int32_t value, int player) {
    auto o = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
    o->type = kObjectSpecial;
    o->value = value;
    o->player = player;
    o->position = std::make_unique<SkinRect>();
    return o;
}

}  // namespace

// A relative jog counts its steps over a 400 ms window from the first step of a burst; a
// paused deck scratches once ten steps of 1 have come within one window.
TEST(RelativeInput, JogStartsAfterTenStepsWithinTheWindow) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    struct Case {
        int32_t value;
        const char* spec;
        int steps;
        double everyMs;
        bool scratches;
    };
    const Case cases[] = {
        {kPitchBend, "", 10, 30, true},
        {kPitchBend, "", 9, 30, false},
        {kPitchBend, "", 10, 45, false},  // the tenth step, 405 ms on, opens a new window
        {kPitchBendUp, "", 10, 0, true},
        {kPitch, "", 10, 30, true},  // the touch jog of the pitch value
        {kPitch, "", 9, 30, false},
    };
    for (const Case& c : cases) {
        rig.now += 1000;  // a pause: the next step opens a new window
        d.setControlState(0, 0, 0, 0);
        for (int i = 0; i < c.steps; ++i) {
            if (i > 0) rig.now += c.everyMs;
            rig.ui->stepValue(c.value, c.spec, 0, 1, 0, -1);  // factor 0 counts as 1
        }
        EXPECT_EQ(d.controlState.get() == 3, c.scratches)
            << c.value << " " << c.steps << " every " << c.everyMs;
    }
}

// A wheel that reports its absolute position: the movement wraps round the turn, and the
// first report only sets the starting point.
TEST(RelativeInput, PositionWheelsWrapRoundTheTurn) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    const double scale = 127 * 0.998;  // the platter wheel's steps per turn
    struct Case {
        double from, to, movement;
    };
    const Case cases[] = {{0.95, 0.05, 0.1}, {0.05, 0.95, -0.1}, {0.4, 0.5, 0.1}, {0.5, 0.3, -0.2}};
    for (const Case& c : cases) {
        d.lastWheelPosition = -1;
        const double start = d.accumulatedJogPosition;
        rig.ui->stepValue(kPitch, "ns7", 0, c.from, 1, -1);
        EXPECT_NEAR(d.accumulatedJogPosition, start, 1e-12) << "the first report";
        rig.ui->stepValue(kPitch, "ns7", 0, c.to, 1, -1);
        EXPECT_NEAR(d.accumulatedJogPosition - start, c.movement * scale, 1e-9)
            << c.from << " to " << c.to;
        EXPECT_EQ(d.lastWheelPosition, c.to);
    }
    // The wheel asks the deck to follow it.
    EXPECT_EQ(d.controlState.get(), 4);
    EXPECT_EQ(d.speedTolerance, 0.05);
}

TEST(RelativeInput, MotorisedPlatterCountsItsTurns) {
    ActionRig rig;
    CorvanePlayer& d = rig.deck(1);
    rig.ui->stepValue(kMotorizedJogWheel, "", 1, 0.9, 1, -1);
    EXPECT_NEAR(d.platterPosition, 0.9 * 4096, 1e-9);
    EXPECT_EQ(d.platterTurnOffset, 0);
    rig.ui->stepValue(kMotorizedJogWheel, "", 1, 0.1, 1, -1);  // wrapped
    EXPECT_NEAR(d.platterPosition, 0.1 * 4096, 1e-9);
    EXPECT_EQ(d.platterTurnOffset, 4096);
}

TEST(RelativeInput, SpecialObjectsUnderThePointer) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);

    // A title bar marked as a special object becomes a title bar at its first drag.
    auto bar = special(38, 0);
    rig.ui->mouseMove(bar.get(), 10, 10, 5, 10, kActionDefault, 1, 0, nullptr, 0);
    EXPECT_EQ(bar->type, kObjectTitleBar);

    // The disc: held, the deck scratches with the drag; with the bend action it bends.
    auto disc = special(kDisc, -1);
    rig.ui->objectAction(disc.get(), 0, 50, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_TRUE(d.discTouched);
    EXPECT_EQ(d.controlState.get(), 3);
    rig.ui->mouseMove(disc.get(), 0, 40, 0, 50, kActionDefault, 1, 0, nullptr, 0);
    EXPECT_EQ(d.controlState.get(), 3);
    EXPECT_EQ(d.stateA, 10);  // upwards scratches forwards
    rig.ui->objectAction(disc.get(), 0, 40, kActionDefault, 1, 0, nullptr, 0, true);
    EXPECT_FALSE(d.discTouched);
    rig.tick(20);
    EXPECT_EQ(d.controlState.get(), 0);  // let go, the deck is free again

    rig.ui->objectAction(disc.get(), 0, 50, kActionBend, 2, 0, nullptr, 0, false);
    EXPECT_EQ(d.controlState.get(), 1);
    rig.ui->objectAction(disc.get(), 0, 50, kActionBend, 2, 0, nullptr, 0, true);
    EXPECT_EQ(d.controlState.get(), 0);
}

// A skin's jog wheel bound to the disc scratches as the special disc does. A drag whose press
// and moves all arrive before the deck's next tick (a busy machine delivers them in one batch)
// still scratches its whole length: the moves add to the position the deck chases.
TEST(RelativeInput, DiscDragInOneBatchScratchesItsWholeLength) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    for (const int32_t type : {int32_t(kObjectSpecial), int32_t(kObjectJogWheel)}) {
        SCOPED_TRACE(type);
        auto disc = makeObject(type, kDisc, "", 0);
        rig.ui->objectAction(disc.get(), 40, 180, kActionDefault, 1, 0, nullptr, 0, false);
        EXPECT_TRUE(d.jogTouched);
        for (int step = 0; step < 8; ++step)
            rig.ui->mouseMove(disc.get(), 40, 164 - 16 * step, 40, 180 - 16 * step,
                              kActionDefault, 1, 0, nullptr, 0);
        EXPECT_EQ(d.controlState.get(), 3);
        EXPECT_EQ(d.accumulatedOffset, 128);  // upwards, forwards, every pixel a millisecond
        EXPECT_TRUE(d.isPlaying());
        rig.tick(20);
        EXPECT_EQ(d.controlState.get(), 3);  // held, the deck goes on chasing the platter
        EXPECT_GT(d.getPitch(false), 0);
        rig.ui->objectAction(disc.get(), 40, 52, kActionDefault, 1, 0, nullptr, 0, true);
        rig.tick(20);
        EXPECT_EQ(d.controlState.get(), 0);
        EXPECT_FALSE(d.isPlaying());
    }
    // A jog wheel bound to another value is left to the base, as before.
    auto other = makeObject(kObjectJogWheel, kPitch, "", 0);
    rig.ui->objectAction(other.get(), 40, 180, kActionDefault, 1, 0, nullptr, 0, false);
    rig.ui->mouseMove(other.get(), 40, 164, 40, 180, kActionDefault, 1, 0, nullptr, 0);
    EXPECT_FALSE(d.jogTouched);
    EXPECT_EQ(d.controlState.get(), 0);
}

// A wheel on the pitch itself stays within the pitch range; a relative slider's percent
// steps are not limited.
TEST(RelativeInput, PitchStepsAndPercentSteps) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    d.pitchRange = 8;
    rig.ui->stepValue(kPitch, "pitch", 0, 0.05, 1, -1);
    EXPECT_NEAR(d.getPitch(false), 1.05, 1e-12);
    rig.ui->stepValue(kPitch, "pitch", 0, 0.05, 1, -1);
    EXPECT_NEAR(d.getPitch(false), 1.08, 1e-12);  // the range's top, +8 %
    EXPECT_NEAR(d.getPitchTarget(), 1.08, 1e-12);
    rig.ui->stepValue(kPitch, "pitch", 0, -0.1, 2, -1);
    EXPECT_NEAR(d.getPitch(false), 0.92, 1e-12);

    d.setPitch(1.0, true);
    // Each step is 60 % of the 16 % span, so three take the pitch past the range's top.
    for (int i = 0; i < 3; ++i) rig.ui->stepValuePercent(kPitch, "", 0, 0.6);
    EXPECT_NEAR(d.getPitch(false), 1.0 + 0.16 * 1.8, 1e-9);
}

namespace {

// A browser list of n empty rows, nothing selected.
struct Rows : BrowserListRows {
    explicit Rows(int n) {
        for (int i = 0; i < n; ++i) rows.push_back(std::make_unique<BrowserListItem>());
    }
};

}  // namespace

// A browsing encoder moves the selection of the active list (chosen first when there is
// none) or of pane 0's folder tree, adding up fractional steps; other specifiers, and a
// pane without a tree, move nothing.
TEST(RelativeInput, BrowsingEncoderMovesTheActiveListOrTheFolderTree) {
    ActionRig rig;
    Corvane& app = *rig.app;
    ASSERT_TRUE(app.browserPanes && app.playlistEditing);
    BrowserPane& pane = app.browserPanes->panes[0];
    Rows files(6), tree(6);
    pane.fileList = &files;
    app.playlistEditing->activeList = nullptr;
    auto turn = [&](const char* spec, double delta, double factor) {
        rig.ui->stepValue(kValuePlaylist, spec, 0, delta, factor, -1);
    };
    turn("folders", 1, 1);  // no tree in pane 0 yet
    EXPECT_TRUE(files.selected.empty());
    pane.tree = &tree;

    struct Case {
        const char* spec;
        double delta, factor;
        std::vector<int> files, tree;  // the selections after the step
    };
    const Case cases[] = {
        {"active", 1, 0, {0}, {}},      // the file list becomes active; its first row
        {"active", 3, 1, {3}, {}},
        {"active", 1, 0.5, {3}, {}},    // half a row waits...
        {"active", 1, 0.5, {4}, {}},    // ...for the other half
        {"active", -2, 2, {0}, {}},
        {"folders", 2, 1, {0}, {0}},    // the tree starts at its first row
        {"folders", 9, 1, {0}, {5}},    // and stops at its last
        {"", 1, 1, {0}, {5}},
        {"Active", 1, 1, {0}, {5}},
    };
    for (const Case& c : cases) {
        turn(c.spec, c.delta, c.factor);
        EXPECT_EQ(files.selected, c.files) << c.spec << " " << c.delta << " x " << c.factor;
        EXPECT_EQ(tree.selected, c.tree) << c.spec << " " << c.delta << " x " << c.factor;
    }
    EXPECT_EQ(app.playlistEditing->activeList, &files);
    app.playlistEditing->activeList = nullptr;
    pane.fileList = nullptr;
    pane.tree = nullptr;
}
