// The application's object action: the deck choice, the controller-learn capture, the
// objects that are not buttons, the pane list a click makes active, loading, doubles and
// quitting.
#include <gtest/gtest.h>

#include "browser/BrowserPanes.h"
#include "browser/PlaylistEditing.h"
#include "controllers/HIDObject.h"
#include "engine/sampler/Sampler.h"
#include "skin/SkinImageRef.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

void place(SkinObject& o, float x, float y, float width, float height) {
    o.position->x = x;
    o.position->y = y;
    o.position->width = width;
    o.position->height = height;
}

std::string trackOf(CorvanePlayer& d) {
    return d.getTag() ? d.getTag()->path : std::string();
}

}  // namespace

TEST(ActionDispatch, ActionZeroDoesNothingEvenWhileLearning) {
    ActionRig rig;
    HIDObject element(nullptr, nullptr, "", false, false);
    rig.app->learnObject = &element;
    rig.app->learnArmed = true;
    auto play = makeObject(kObjectButton, kPlay, "", 0);
    rig.ui->objectAction(play.get(), 0, 0, kActionNone, 1, 0, nullptr, 0, false);
    EXPECT_TRUE(rig.app->learnArmed);
    EXPECT_EQ(element.valueId, 0);
    EXPECT_TRUE(rig.ui->executed.empty());
}

// A learn press binds the mapping element and its output twin to the object, disarms
// learning, brings the options window up, and the object still does what it does.
TEST(ActionDispatch, LearnCapturesAKnobAndItsTwin) {
    ActionRig rig;
    HIDObject element(nullptr, nullptr, "", true, false), twin(nullptr, nullptr, "", true, true);
    element.twin = &twin;
    rig.app->learnObject = &element;
    rig.app->learnArmed = true;

    // The main menu button and the options window's own buttons leave learning armed.
    auto menu = makeObject(kObjectButton, skinvalues::kMainMenu, "", 0);
    rig.ui->objectAction(menu.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    auto options = makeObject(kObjectButton, kPlay, "_options", 0);
    rig.ui->objectAction(options.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    auto text = makeObject(kObjectText, kPitch, "", 0);
    rig.ui->objectAction(text.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_TRUE(rig.app->learnArmed);
    EXPECT_EQ(element.valueId, 0);

    auto knob = makeObject(kObjectKnob, kPitch, "fine", 2);
    rig.ui->objectAction(knob.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_FALSE(rig.app->learnArmed);
    for (const HIDObject* e : {&element, &twin}) {
        EXPECT_EQ(e->valueId, 77);
        EXPECT_EQ(e->objectType, 6);
        EXPECT_EQ(e->specifier, "fine");
        EXPECT_EQ(e->player, 2);
        EXPECT_EQ(e->playerKind, kPlayerNumber);
        EXPECT_TRUE(e->playerGiven);
    }
    ASSERT_EQ(rig.ui->executed.size(), 1u);
    EXPECT_EQ(rig.ui->executed[0].value, skinvalues::kShowWindow);
    EXPECT_EQ(rig.ui->executed[0].specifier, "_options");

    // Dragging the knob still sets deck 2's pitch.
    rig.ui->mouseMove(knob.get(), 0, 10, 0, 40, kActionDefault, 1, 0, nullptr, 0);
    ASSERT_EQ(rig.ui->percentSet.size(), 1u);
    EXPECT_EQ(rig.ui->percentSet[0].value, kPitch);
    EXPECT_EQ(rig.ui->percentSet[0].player, 2);
    EXPECT_GT(rig.deck(2).getPitch(false), 1.0);
    EXPECT_EQ(rig.deck(0).getPitch(false), 1.0);
}

// The whole-track waveform seeks where it was clicked, on release only.
TEST(ActionDispatch, WholeTrackWaveformSeeksOnRelease) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 42);
    CorvanePlayer& d = rig.deck(0);
    d.togglePlay();
    const double start = d.getPositionMs();
    auto wave = makeObject(kObjectSpecial, kWaveformComplete, "", 0);
    place(*wave, 100, 10, 400, 20);
    rig.ui->objectAction(wave.get(), 200, 20, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(d.getPositionMs(), start);
    rig.ui->objectAction(wave.get(), 200, 20, kActionDefault, 1, 0, nullptr, 0, true);
    // A quarter of 42 s is 10.5 s; a playing deck jumps by whole two-beat bars (about 1 s
    // at the tempo detected in the 120 BPM clicks), so it lands ten of them on.
    const double bar = 2 * 60000 / d.getBpm(false, true);
    ASSERT_NEAR(bar, 1000, 5);
    EXPECT_NEAR(d.getPositionMs(), start + 10 * bar, 1);
}

// A 110-pixel pad with a 10-pixel handle keeps a 5-pixel margin on each side.
TEST(ActionDispatch, TouchPadMapsInsideItsMargin) {
    ActionRig rig;
    CorvanePlayer& d = rig.deck(1);
    d.touchPadValue = {kPitch, kVolumePlayer};
    d.touchPadSpecifier = {"x", "y"};
    auto pad = makeObject(kObjectSpecial, kTouchPad, "", 1);
    place(*pad, 20, 50, 110, 110);
    SkinRect handle;
    handle.width = 10;
    handle.height = 10;
    pad->additionalPictures[0] = std::make_unique<SkinImageRef>(nullptr, handle);
    struct Case {
        float x, y;
        double fx, fy;
    };
    const Case cases[] = {
        {25, 55, 0, 1},       // the margin's corner: left and top
        {125, 155, 1, 0},     // right and bottom
        {0, 200, 0, 0},       // outside clamps
        {75, 105, 0.5, 0.5},  // the middle
    };
    for (const Case& c : cases) {
        rig.ui->percentSet.clear();
        rig.ui->objectAction(pad.get(), c.x, c.y, kActionDefault, 1, 0, nullptr, 0, false);
        ASSERT_EQ(rig.ui->percentSet.size(), 2u);
        EXPECT_EQ(rig.ui->percentSet[0].value, kPitch);
        EXPECT_EQ(rig.ui->percentSet[0].specifier, "x");
        EXPECT_EQ(rig.ui->percentSet[0].player, 1);
        EXPECT_NEAR(rig.ui->percentSet[0].number, c.fx, 1e-9) << c.x;
        EXPECT_EQ(rig.ui->percentSet[1].value, kVolumePlayer);
        EXPECT_NEAR(rig.ui->percentSet[1].number, c.fy, 1e-9) << c.y;
    }
    // A release does nothing; the reset action resets both axes.
    rig.ui->percentSet.clear();
    rig.ui->objectAction(pad.get(), 75, 105, kActionDefault, 1, 0, nullptr, 0, true);
    EXPECT_TRUE(rig.ui->percentSet.empty());
    rig.ui->objectAction(pad.get(), 75, 105, kActionReset, 2, 0, nullptr, 0, false);
    ASSERT_EQ(rig.ui->reset.size(), 2u);
    EXPECT_EQ(rig.ui->reset[1].value, kVolumePlayer);
    // Holding the pad and moving follows the pointer.
    rig.ui->mouseMove(pad.get(), 125, 155, 75, 105, kActionDefault, 1, 0, nullptr, 0);
    ASSERT_EQ(rig.ui->percentSet.size(), 2u);
    EXPECT_NEAR(rig.ui->percentSet[0].number, 1, 1e-9);
}

TEST(ActionDispatch, PlayAndPause) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    rig.click(kPlay, "", 0);
    EXPECT_TRUE(d.isPlaying());
    rig.click(kPlay, "", 0);  // play never pauses
    EXPECT_TRUE(d.isPlaying());
    rig.click(kPause, "", 0);
    EXPECT_FALSE(d.isPlaying());
    rig.click(kPause, "", 0);
    EXPECT_TRUE(d.isPlaying());
    // A deck named past the four does nothing.
    rig.click(kPause, "", 7);
    EXPECT_TRUE(d.isPlaying());
    // "startupbrake" pauses through a one-shot brake of 3 s.
    rig.click(kPause, "startupbrake", 0);
    ASSERT_EQ(rig.ui->set.size(), 1u);
    EXPECT_EQ(rig.ui->set[0].value, kPitchBrakeSpeed);
    EXPECT_EQ(rig.ui->set[0].specifier, "temporary");
    EXPECT_EQ(rig.ui->set[0].number, 3000);
    EXPECT_EQ(d.controlState.get(), 5);
    rig.tick(3100);
    EXPECT_FALSE(d.isPlaying());
}

// Doubles copy deck 1 into deck 0, or a sampler slot counted from 1.
TEST(ActionDispatch, InstantDoubles) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(1, 128, 10);
    const std::string deckTrack = trackOf(rig.deck(1));
    const std::string slotTrack = rig.dir.file("slot.wav");
    ASSERT_TRUE(makeClickTrack(slotTrack, 100, 5));
    rig.app->sampler->loadSample(slotTrack, 2);

    rig.click(kInstantDoubles, "sample0", 0);
    EXPECT_EQ(trackOf(rig.deck(0)), "");
    rig.click(kInstantDoubles, "sample9", 0);
    EXPECT_EQ(trackOf(rig.deck(0)), "");
    rig.click(kInstantDoubles, "", 0);
    EXPECT_EQ(trackOf(rig.deck(0)), deckTrack);
    rig.click(kInstantDoubles, "sample3", 0);
    EXPECT_EQ(trackOf(rig.deck(0)), slotTrack);
    // A source past the four decks does nothing.
    rig.click(kInstantDoubles, "9", 3);
    EXPECT_EQ(trackOf(rig.deck(3)), "");
}

TEST(ActionDispatch, QuitAsksWhileADeckIsAudible) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    rig.load(1, 128, 10);
    rig.deck(0).togglePlay();
    rig.deck(1).togglePlay();
    rig.app->warnWhenLoadingTrack = true;

    // Both faders closed: nothing is heard, so it quits at once.
    rig.deck(0).updateGains(0, 0);
    rig.deck(1).updateGains(0, 0);
    rig.click(kValueQuit, "", 0);
    EXPECT_TRUE(rig.ui->quitRequested);
    EXPECT_EQ(rig.app->getPendingQuestionCount(), 0u);

    rig.ui->quitRequested = false;
    rig.deck(1).updateGains(0, 1);
    // The desktop's question is answered yes by the dialog script.
    const std::string answers = rig.dir.file("answers.txt");
    writeFileAtomic(answers, "yes\n");
    setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
    rig.click(kValueQuit, "", 2);
    EXPECT_FALSE(rig.ui->quitRequested);
    EXPECT_NE(readFileToString(rig.dir.file("user/Corvane/log_dx.txt"))
                  .find("A song is still playing, are you sure you want to quit?"),
              std::string::npos);
    // Yes quits through "force", on the UI thread.
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    unsetenv("CVN_DIALOG_ANSWERS");
    EXPECT_TRUE(rig.ui->quitRequested);
    ASSERT_FALSE(rig.ui->executed.empty());
    EXPECT_EQ(rig.ui->executed.back().value, kValueQuit);
    EXPECT_EQ(rig.ui->executed.back().specifier, "force");
    EXPECT_EQ(rig.ui->executed.back().player, 2);

    // Without the warning setting it quits at once.
    rig.ui->quitRequested = false;
    rig.app->warnWhenLoadingTrack = false;
    rig.click(kValueQuit, "", 0);
    EXPECT_TRUE(rig.ui->quitRequested);
}

// The actions an object may name for a click, whatever its value.
TEST(ActionDispatch, PitchActionsOfAnyObject) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    rig.load(1, 128, 10);
    rig.load(2, 120, 10);
    rig.deck(2).setPitch(1.1, true);
    CorvanePlayer& d = rig.deck(0);
    auto any = makeObject(kObjectButton, kVolumePlayer, "", 0);
    const auto act = [&](int32_t action, const std::string& spec) {
        any->valueSpecifier = spec;
        rig.ui->objectAction(any.get(), 0, 0, action, 1, 0, nullptr, 0, false);
    };
    // Pitch to equal glides the target only; a last digit 0..3 names the deck.
    struct Case {
        const char* spec;
        int target;
    };
    for (const Case& c : {Case{"", 1}, Case{"deck2", 2}, Case{"deck7", 1}}) {
        d.setPitch(1.0, true);
        act(kActionPitchToEqual, c.spec);
        EXPECT_EQ(d.getPitch(false), 1.0) << c.spec;
        // The target's tempo at the pitch it is heading for.
        CorvanePlayer& t = rig.deck(c.target);
        EXPECT_NEAR(d.getPitchTarget(),
                    t.getBpm(true, true, false, t.getPitchTarget()) / d.getBpm(false, true), 1e-9)
            << c.spec;
    }
    act(kActionPitchToReset, "");
    EXPECT_EQ(d.getPitchTarget(), 1.0);
    d.pitchRange = 16;
    act(kActionReversePitchRange, "");
    EXPECT_EQ(d.pitchRange, 8);
    // None of them reached the object's own value.
    EXPECT_TRUE(rig.ui->set.empty());
    EXPECT_TRUE(rig.ui->percentSet.empty());
}

TEST(ActionDispatch, CrossfaderTypeObject) {
    ActionRig rig;
    auto curve = makeObject(kObjectSpecial, kCrossfaderType, "2", 0);
    rig.ui->objectAction(curve.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(rig.app->crossfaderCurve, 2);
    curve->valueSpecifier = "x";
    rig.ui->objectAction(curve.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(rig.app->crossfaderCurve, 2);
    curve->valueSpecifier = "0";
    rig.ui->objectAction(curve.get(), 0, 0, kActionDefault, 1, 0, nullptr, 0, true);
    EXPECT_EQ(rig.app->crossfaderCurve, 2);  // a release of the default action does nothing
}

// Loading on release: a playing deck asks first, unless forced.
TEST(ActionDispatch, LoadSongAndForceLoadSong) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(1, 120, 10);
    CorvanePlayer& d = rig.deck(1);
    d.togglePlay();
    const std::string next = rig.dir.file("next.wav");
    ASSERT_TRUE(makeClickTrack(next, 100, 5));
    const auto waitForLoad = [&] {
        std::unique_lock<std::mutex> hold(d.pendingLock);
        return d.threadEnded.wait_for(hold, std::chrono::seconds(60),
                                      [&] { return d.loadThreads.load() == 0; });
    };
    rig.app->warnWhenLoadingTrack = true;
    const std::string answers = rig.dir.file("answers.txt");
    writeFileAtomic(answers, "no\n");
    setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
    const std::string log = rig.dir.file("user/Corvane/log_dx.txt");
    const std::string question = "A song is already playing, are you sure you want to load";
    rig.press(kLoadSong, next, 1);
    EXPECT_EQ(readFileToString(log).find(question), std::string::npos);  // a press loads nothing
    rig.release(kLoadSong, next, 1);
    ASSERT_TRUE(waitForLoad());
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(10000));
    rig.ui->runDialogResults();
    unsetenv("CVN_DIALOG_ANSWERS");
    // Asked, answered no: the playing track stays.
    EXPECT_NE(trackOf(d), next);
    EXPECT_NE(readFileToString(log).find(question), std::string::npos);
    rig.click(kForceLoadSong, next, 1);
    ASSERT_TRUE(waitForLoad());
    EXPECT_EQ(trackOf(d), next);
}

// A click of any kind on a pane's list makes that list the one the keyboard's list keys
// move in; a pane without that list keeps the active one.
TEST(ActionDispatch, AClickedPaneListBecomesTheActiveList) {
    ActionRig rig;
    Corvane& app = *rig.app;
    ASSERT_TRUE(app.browserPanes && app.playlistEditing);
    struct Rows : BrowserListRows {
        Rows() {
            for (int i = 0; i < 4; ++i) rows.push_back(std::make_unique<BrowserListItem>());
        }
    } files, playlist, tree;
    auto& panes = app.browserPanes->panes;
    panes[0].fileList = &files;
    panes[2].playlistList = &playlist;
    panes[2].tree = &tree;
    app.playlistEditing->activeList = &files;
    struct Case {
        int32_t value;
        int pane;
        int32_t action;
        Rows* active;
    };
    const Case cases[] = {
        {kValuePlaylist, 2, kActionDefault, &playlist},
        {kValueFolders, 2, kActionReset, &tree},
        {kValueFiles, 0, kActionDefault, &files},
        {kValueFoldersAndCases, 2, kActionDefault, &tree},
        {kValueFiles, 2, kActionDefault, &tree},  // pane 2 shows no file list
        {kValueFiles, 0, kActionBend, &files},
    };
    for (const Case& c : cases) {
        auto list = makeObject(kObjectListBox, c.value, "", c.pane);
        rig.ui->objectAction(list.get(), 0, 0, c.action, 1, 0, nullptr, c.pane, false);
        EXPECT_EQ(app.playlistEditing->activeList, c.active) << c.value << " in pane " << c.pane;
        // The keyboard's next-row key works on that list.
        const std::vector<int> before = c.active->selected;
        rig.click(kKeyboard, "pl_active_scrolldown", 0);
        EXPECT_NE(c.active->selected, before) << c.value << " in pane " << c.pane;
    }
    app.playlistEditing->activeList = nullptr;
    panes[0].fileList = nullptr;
    panes[2].playlistList = nullptr;
    panes[2].tree = nullptr;
}
