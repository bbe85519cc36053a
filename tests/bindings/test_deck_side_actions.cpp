// The deck-side buttons through the real dispatch on real decks: crossfader assignments,
// the deck and effect windows and the main menu, effects and the master chain, inputs,
// automix, the sampler, the video buttons and the overlay text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "bindings/actions/CorvaneActionTable.h"
#include "dsp/EffectGroup.h"
#include "engine/sampler/Sampler.h"
#include "platform/capture/CaptureReader.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ActionRig.h"
#include "video/VideoCapture.h"

using namespace actiontest;
using namespace corvane::appvalues;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The rig with a skin holding the popup window and, when asked, "player" and "fx" windows.
struct SkinRig : ActionRig {
    // The base class ActionRig is complete before this member is built, so `ui` already exists
    // when the skin takes its pointer.
    Skin skin{ui.get()};
    std::string skinFolder;

    // The folder path ends in a slash, so the tests append file names to it directly. A test that
    // needs "player" or "fx" passes true; the other windows used here come from
    // addBuiltInWindows() or are added by the test itself.
    explicit SkinRig(bool deckWindows = false) {
        skinFolder = dir.file("skins/test/");
        std::filesystem::create_directories(skinFolder);
        skin.folder = skinFolder;
        skin.addBuiltInWindows(skinFolder + "skin.xml");
        if (deckWindows) {
            for (const char* name : {"player", "fx"}) {
                auto w = std::make_unique<SkinWindow>(&skin, std::string(), name);
                // The height matters to the effect window test: it is the distance by which an
                // "fx" window opens below its deck window.
                w->height = 80;
                skin.windows.push_back(std::move(w));
            }
        }
    }
    // The result of findWindow() is dereferenced at once, so the name must be that of a window the
    // skin already holds.
    SkinWindow& window(const char* name) { return *skin.findWindow(name); }
    // Instance i of a window belongs to deck i; `wanted` is the wish to show it, which can be read
    // without any drawing.
    bool shown(const char* name, int i) { return window(name).instances[size_t(i)]->wanted != 0; }
    // The popup's list box hangs on the first object of the first tab in the built-in popup
    // window, and the interface finds the list by that host object.
    SkinListBox* popupList() {
        SkinObject* host = window("_popupwindow").tabGroups[0]->tabs[0]->getObject(0);
        return ui->getListBox(host);
    }
    // Copies the cells of each row, so a result stays valid after a later click fills the same
    // popup again. A row reads: label, value name, specifier, player. A click on "Options" for
    // player 1, for example, would run value "ExecuteScript" with that row's third cell.
    Rows popupRows() {
        Rows out;
        SkinListBox* list = popupList();
        for (size_t i = 0; i < list->getItemCount(); ++i) out.push_back(list->getItem(i)->columns);
        return out;
    }
    // The popup uses instance 0 whichever deck was pressed.
    bool popupShown() { return window("_popupwindow").instances[0]->wanted != 0; }
};

}  // namespace

// Sides are numbers: 0 is unassigned, 1 left, 2 right and 3 muted. An "exclusive" word gives the
// pressed deck the side and takes it from the other decks that had it, while decks on the opposite
// side keep theirs. With {2, 1, 0, 2}, "right_exclusive" on deck 2 gives {0, 1, 2, 0}. On the
// video crossfader the displaced decks become 3 instead of 0.
TEST(DeckSideActions, CrossfaderAssignments) {
    struct Case {
        const char* why;
        int32_t value;
        const char* spec;
        std::array<int, 4> before, after;  // the sides of decks 0..3; the press is on deck 2
    };
    const Case cases[] = {
        {"left_exclusive unassigns the left side",
         kCrossfaderSelection,
         "left_exclusive",
         {1, 1, 2, 0},
         {0, 0, 1, 0}},
        {"right_exclusive", kCrossfaderSelection, "right_exclusive", {2, 1, 0, 2}, {0, 1, 2, 0}},
        {"video: the others are muted",
         kVideoCrossfaderSelection,
         "left_exclusive",
         {1, 1, 0, 2},
         {3, 3, 1, 2}},
        {"plain words", kCrossfaderSelection, "mute", {1, 1, 1, 1}, {1, 1, 3, 1}},
        {"none", kCrossfaderSelection, "none", {1, 1, 1, 1}, {1, 1, 0, 1}},
        {"an unknown word changes nothing",
         kCrossfaderSelection,
         "centre",
         {1, 2, 1, 0},
         {1, 2, 1, 0}},
        {"words are exact", kVideoCrossfaderSelection, "Left", {0, 0, 2, 0}, {0, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new rig for each case keeps the assignments of one case out of the next.
        ActionRig rig;
        const bool video = c.value == kVideoCrossfaderSelection;
        for (int i = 0; i < 4; ++i) {
            // Sound and video assignments are separate settings of a deck, so the case prepares
            // and later reads the one its value id addresses.
            if (video)
                rig.deck(i).setVideoCrossfaderAssign(c.before[size_t(i)]);
            else
                rig.deck(i).setCrossfaderAssign(c.before[size_t(i)]);
        }
        rig.click(c.value, c.spec, 2);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(
                video ? rig.deck(i).getVideoCrossfaderAssign() : rig.deck(i).getCrossfaderAssign(),
                c.after[size_t(i)])
                << "deck " << i;
    }
    // These buttons change settings of the application, not of the pressed deck; the first two
    // carry their number as text in the specifier.
    ActionRig rig;
    rig.click(kCrossfaderTo, "0.25", 0);
    EXPECT_DOUBLE_EQ(rig.app->getCrossfader(true), 0.25);
    rig.click(kCrossfaderSpeed, "3.5", 0);
    EXPECT_DOUBLE_EQ(rig.app->crossfaderSpeed, 3.5);
    rig.click(kCrossfadersLock, "", 0);
    EXPECT_TRUE(rig.app->crossfadersLock);
    // Two presses, so the check covers the way back to off.
    rig.click(kVideoCrossfaderAuto, "", 0);
    rig.click(kVideoCrossfaderAuto, "", 0);
    EXPECT_FALSE(rig.app->videoCrossfaderAuto);
}

// The deck button toggles one instance, while the effect button acts on all four "fx" instances
// together and takes its cue from the deck windows that are shown.
TEST(DeckSideActions, DeckAndEffectWindowsAndTheMainMenu) {
    SkinRig rig(true);
    // "2" names the third deck window whatever the object's player.
    rig.click(kButtonShowDeck, "2", 0);
    EXPECT_TRUE(rig.shown("player", 2));
    EXPECT_FALSE(rig.shown("player", 0));
    rig.click(kButtonShowDeck, "2", 0);
    EXPECT_FALSE(rig.shown("player", 2));

    // Two deck windows shown: the effect windows open under them on first use.
    SkinWindow& player = rig.window("player");
    // The deck windows are placed by hand at x 100 and 200, y 40, so that each effect window has a
    // position of its own to copy.
    for (int i = 0; i < 2; ++i) {
        player.instances[size_t(i)]->wanted = 1;
        player.instances[size_t(i)]->x = 100.0f * float(i + 1);
        player.instances[size_t(i)]->y = 40;
    }
    rig.click(kButtonShowFx, "", 0);
    SkinWindow& fx = rig.window("fx");
    // Decks 2 and 3 have no window on screen, so their effect windows stay hidden.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.shown("fx", i), i < 2) << i;
    // The effect window takes the deck window's x and goes below it: y is 40 plus the height 80,
    // so 120.
    EXPECT_FLOAT_EQ(fx.instances[1]->x, 200);
    EXPECT_FLOAT_EQ(fx.instances[1]->y, 40 + 80);
    rig.click(kButtonShowFx, "", 0);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(rig.shown("fx", i)) << i;

    // The main menu lists the rows of the skin's mainmenu.lst.
    std::ofstream(rig.skinFolder + "mainmenu.lst") << "Options\nshow_window _options\nQuit\nquit\n";
    rig.click(skinvalues::kMainMenu, "", 1);
    EXPECT_EQ(rig.popupRows(),
              (Rows{{"Options", "ExecuteScript", "script:show_window _options", "1"},
                    {"Quit", "ExecuteScript", "script:quit", "1"}}));
    EXPECT_TRUE(rig.popupShown());
}

// A right click on the automix switch and a click on the player menu button open their
// menus where the pointer is, in the instance of the window clicked in.
TEST(DeckSideActions, ClickMenusOpenAtTheClick) {
    SkinRig rig(true);
    std::ofstream(rig.skinFolder + "autoplay.lst") << "Basic\nautoplay_mode basic\n";
    std::ofstream(rig.skinFolder + "playermenu.lst") << "Eject\nunload\n";
    SkinWindow& player = rig.window("player");
    // Only an instance away from the origin shows that the window's position is added to the
    // pointer's.
    player.instances[1]->x = 500;
    player.instances[1]->y = 60;
    struct Case {
        int32_t value;
        int button;
    };
    for (const Case& c : {Case{kValueAutoAdvance, 2}, Case{kButtonPlayerMenu, 1}}) {
        SCOPED_TRACE(c.value);
        SkinWindow& popup = rig.window("_popupwindow");
        // Hidden again before each case; otherwise the popup left open by the first would satisfy
        // the check of the second.
        popup.instances[0]->wanted = 0;
        SkinObject o(std::string(), std::string(), nullptr, nullptr);
        o.type = kObjectButton;
        o.value = c.value;
        o.player = 1;
        // The action is called directly because the test has to choose the pointer position, the
        // mouse button and the window. The position is relative to the window: 120, 30 inside
        // instance 1 at 500, 60 puts the popup at 620, 90.
        rig.ui->objectAction(&o, 120, 30, kActionDefault, c.button, 0, &player, 1, false);
        ASSERT_TRUE(rig.popupShown());
        EXPECT_FLOAT_EQ(popup.instances[0]->x, 500 + 120);
        EXPECT_FLOAT_EQ(popup.instances[0]->y, 60 + 30);
    }
    // The right click only opened the menu; it did not also switch automix on.
    EXPECT_FALSE(rig.app->automix.isOn());
}

TEST(DeckSideActions, EffectsOnTheDeckChain) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    EffectGroup& chain = *rig.deck(0).getMainEffects();
    // Reads parameters back through the skin interface, the way a control on the skin would, and
    // always for deck 0.
    auto effect = [&](const char* name) { return rig.ui->getValue(kEffect, name, 0); };

    // The object's specifier is lower-cased in place; the echo holds, then lets go.
    SkinObject echo(std::string(), std::string(), nullptr, nullptr);
    echo.type = kObjectButton;
    echo.value = kEffectOnOff;
    echo.valueSpecifier = "Echo";
    rig.ui->objectAction(&echo, 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(echo.valueSpecifier, "echo");
    // Holding the echo means almost full feedback with no new sound going in: "echo_echo" 0.999
    // and "echo_source" 0. The second press reverses both, to 0 and 1.
    EXPECT_NEAR(effect("echo_echo"), 0.999, 1e-6);  // stored as a float
    EXPECT_NEAR(effect("echo_source"), 0, 1e-9);
    rig.ui->objectAction(&echo, 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_NEAR(effect("echo_echo"), 0, 1e-9);
    EXPECT_NEAR(effect("echo_source"), 1, 1e-9);

    struct Toggle {
        const char* name;
        int effect;
    };
    for (const Toggle& t :
         {Toggle{"filter", EffectGroup::kFilterPair}, Toggle{"flanger", EffectGroup::kFlanger},
          Toggle{"3-band equalizer", EffectGroup::kEqualiser}}) {
        // The state is read first, so the check holds whether an effect starts on or off: one
        // press must change it and a second must restore it.
        const bool before = chain.isEnabled(t.effect);
        rig.click(kEffectOnOff, t.name, 0);
        EXPECT_NE(chain.isEnabled(t.effect), before) << t.name;
        rig.click(kEffectOnOff, t.name, 0);
        EXPECT_EQ(chain.isEnabled(t.effect), before) << t.name;
    }

    // Keylock: the press switches it and the button's lit state follows it.
    for (bool on : {true, false}) {
        rig.click(kEffectOnOff, "tempocontrol", 0);
        EXPECT_EQ(rig.deck(0).keylockOn, on);
        EXPECT_EQ(rig.ui->isActive(kEffectOnOff, "tempocontrol", 0, nullptr), on);
    }

    // Kills switch and switch back.
    for (int p : {2, 5, 8}) {
        const char* name = p == 2 ? "eq_low_kill" : p == 5 ? "eq_mid_kill" : "eq_high_kill";
        const double before = chain.getParameter(EffectGroup::kEqualiserKills, p);
        rig.click(kEffect, name, 0);
        EXPECT_NEAR(chain.getParameter(EffectGroup::kEqualiserKills, p), 1 - before, 1e-9) << name;
        rig.click(kEffect, name, 0);
        EXPECT_NEAR(chain.getParameter(EffectGroup::kEqualiserKills, p), before, 1e-9) << name;
    }

    // A name and a number set it; a name alone mirrors its position.
    rig.click(kEffect, " filter_position | 0.5 ", 0);
    EXPECT_NEAR(effect("filter_position"), 0.5, 1e-9);
    rig.click(kEffect, "filter_position|0.3", 0);
    // Without a number the position p becomes 1 - p: 0.3 turns into 0.7, and below 0 turns into 1.
    rig.click(kEffect, "filter_position", 0);
    EXPECT_NEAR(rig.ui->getValuePercent(kEffect, "filter_position", 0), 0.7, 1e-9);
    rig.click(kEffect, "filter_position|0", 0);
    rig.click(kEffect, "filter_position", 0);
    EXPECT_NEAR(rig.ui->getValuePercent(kEffect, "filter_position", 0), 1, 1e-9);

    // The gain control: on sets the gain stage to its full level, then off.
    rig.click(kAutomaticGainControl, "", 0);
    EXPECT_TRUE(rig.deck(0).automaticGainControl);
    EXPECT_DOUBLE_EQ(chain.getParameter(EffectGroup::kGainEffect, 0), 10000);
    rig.click(kAutomaticGainControl, "", 0);
    EXPECT_FALSE(rig.deck(0).automaticGainControl);

    // The flag belongs to the application, so a press on deck 3 changes it for all decks.
    const bool pfl = rig.app->cuePreFx;
    rig.click(kCuePreFx, "", 3);
    EXPECT_NE(rig.app->cuePreFx, pfl);

    // Touch pad bindings need exactly a value name and a specifier.
    rig.click(kTouchPadX, "effect|filter_position", 0);
    EXPECT_EQ(rig.deck(0).touchPadValue[0], kEffect);
    EXPECT_EQ(rig.deck(0).touchPadSpecifier[0], "filter_position");
    rig.click(kTouchPadX, "effect|a|b", 0);
    EXPECT_EQ(rig.deck(0).touchPadSpecifier[0], "filter_position");
}

// The specifier forms count differently. A plain number names a deck from 1, so "3" pressed on
// deck 0 makes deck 2 live on channel 2. "from1" keeps the pressed deck and takes channel 1,
// counted from 0. An empty specifier uses the pressed deck and the channel of the same number.
TEST(DeckSideActions, InputsAndTimecode) {
    struct Case {
        const char* spec;
        int deck;    // the deck pressed
        int target;  // the deck that becomes a live input
        int channel;
    };
    const Case cases[] = {
        {"3", 0, 2, 2},
        {"from1", 0, 0, 1},
        {"", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        ActionRig rig;
        rig.click(kLineInput, c.spec, c.deck);
        CorvanePlayer& d = rig.deck(c.target);
        EXPECT_TRUE(d.liveInput);
        EXPECT_EQ(d.inputChannel, c.channel);
        // The same press again ends the live input, so the button is a toggle.
        rig.click(kLineInput, c.spec, c.deck);
        EXPECT_FALSE(d.liveInput);
    }
    ActionRig rig;
    rig.click(kLineInput, "7", 0);      // no seventh deck
    rig.click(kLineInput, "from9", 0);  // no tenth input
    rig.click(kRecordInput, "9", 0);
    // Checked over all decks, since a number out of range must not fall back to the pressed deck
    // or reach another one.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(rig.deck(i).liveInput || rig.deck(i).recordingDeck);
    // For recording the number is an input counted from 1, and the pressed deck stays the target:
    // "2" on deck 3 records channel 1.
    rig.click(kRecordInput, "2", 3);
    EXPECT_TRUE(rig.deck(3).recordingDeck);
    EXPECT_EQ(rig.deck(3).inputChannel, 1);
    // Without a decoder the mode button does nothing.
    rig.click(kVinylMode, "", 0);
    EXPECT_EQ(rig.deck(0).getVinylValue(3), 0);
    rig.click(kVinylControlSuperRelativeMode, "", 0);
    EXPECT_TRUE(rig.deck(0).superRelative);

    // Tab selection reaches the controllers and still selects the skin tab.
    std::vector<std::pair<std::string, int>> tabs;
    // The hook is set on deck 0 alone, yet the press is on deck 2: the request arrives through
    // deck 0's hook with the pressed deck as its argument.
    rig.deck(0).selectControllerTab = [&](const char* name, int deck) {
        tabs.emplace_back(name, deck);
    };
    rig.click(skinvalues::kTabSelect, "nosuchtab", 2);
    EXPECT_EQ(tabs, (std::vector<std::pair<std::string, int>>{{"nosuchtab", 2}}));
}

TEST(DeckSideActions, AutomixButtons) {
    ActionRig rig;
    Corvane& app = *rig.app;
    // An empty specifier steps through the modes 0, 2, 3 and back to 0. Mode 1 is not part of the
    // round; it is reached by name, and a step from it leads to 0.
    const int steps[][2] = {{0, 2}, {2, 3}, {3, 0}, {1, 0}};
    for (const auto& s : steps) {
        app.automixMode = s[0];
        rig.click(kAutoPlayMode, "", 0);
        EXPECT_EQ(app.automixMode, s[1]) << "from " << s[0];
    }
    rig.click(kAutoPlayMode, "onedeck", 0);
    EXPECT_EQ(app.automixMode, 1);
    // A step from mode 1 would give 0, so staying at 1 shows that this spelling is not taken for
    // an empty specifier.
    rig.click(kAutoPlayMode, "OneDeck", 0);
    EXPECT_EQ(app.automixMode, 1);
    rig.click(kAutoPlayMode, "fullyautomatic", 0);
    EXPECT_EQ(app.automixMode, 3);

    // The right button opens the automix menu and leaves automix alone.
    SkinObject o(std::string(), std::string(), nullptr, nullptr);
    o.type = kObjectButton;
    o.value = 33;
    rig.ui->objectAction(&o, 0, 0, kActionDefault, 2, 0, nullptr, 0, false);
    EXPECT_FALSE(app.automix.isOn());

    // On resets every deck's automix state; off with the external mixer glides to the middle.
    app.useExternalMixer = true;
    // A state other than 0 on every deck makes the reset visible.
    for (int i = 0; i < 4; ++i) rig.deck(i).automixState = 2;
    rig.click(33, "", 0);
    EXPECT_TRUE(app.automix.isOn());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.deck(i).automixState, 0);
    // The crossfader is moved to one end first, so the 0.5 read after switching off can only come
    // from that press.
    app.setCrossfader(true, 1);
    rig.click(33, "", 0);
    EXPECT_FALSE(app.automix.isOn());
    EXPECT_DOUBLE_EQ(app.getCrossfader(true), 0.5);

    // Karaoke mode brings its own automix mode with it, 1, the same that "onedeck" selects.
    rig.click(kKaraokeMode, "", 0);
    EXPECT_TRUE(app.karaokeMode);
    EXPECT_EQ(app.automixMode, 1);
    rig.click(kAutoPlayStartPosition, "12.5", 0);
    EXPECT_DOUBLE_EQ(app.automixStartPosition, 12.5);
    // Empty text keeps the earlier position; it is not read as 0.
    rig.click(kAutoPlayStartPosition, "", 0);
    EXPECT_DOUBLE_EQ(app.automixStartPosition, 12.5);
}

TEST(DeckSideActions, VideoTextOverlayNeverCutsOutsideItsSpecifier) {
    ActionRig rig;
    struct Case {
        const char* spec;
        const char* text;
    };
    // The text is what follows the four characters of "set:". With nothing after them, or with a
    // specifier that does not begin so, even one shorter than four characters, the overlay gets
    // the clearing word "xclearx".
    for (const Case& c : {Case{"set:Hello crowd", "Hello crowd"}, Case{"set:", "xclearx"},
                          Case{"abc", "xclearx"}, Case{"x", "xclearx"}}) {
        rig.click(kVideoTextOverlay, c.spec, 0);
        EXPECT_EQ(rig.app->videoText, c.text) << c.spec;
    }
}

TEST(DeckSideActions, VideoButtons) {
    SkinRig rig;
    const std::string effects = rig.app->programFolder() + "/support/effects";
    std::filesystem::create_directories(effects);
    // The mixed endings show that ".ps" is matched in either case and that other files are left
    // out of the list.
    for (const char* f : {"blur.ps", "Sepia.PS", "notes.txt"})
        std::ofstream(effects + "/" + f) << "x";

    rig.click(kVideoEffect, "", 1);
    // "None" comes first, then the files in byte order, which puts the capital S before the small
    // b. The label drops the ending, but the specifier keeps the full file name.
    EXPECT_EQ(rig.popupRows(), (Rows{{"None", "VideoEffect", "None", "1"},
                                     {"Sepia", "VideoEffect", "Sepia.PS", "1"},
                                     {"blur", "VideoEffect", "blur.ps", "1"}}));
    EXPECT_EQ(rig.popupList()->highlightedRow, 0);
    // This file is not in the folder: the name is stored as given, without a look at the disk.
    // "None" is stored as an empty name.
    rig.click(kVideoEffect, "WAVES.PS", 1);
    EXPECT_EQ(rig.deck(1).videoEffectName, "WAVES.PS");
    rig.click(kVideoEffect, "None", 1);
    EXPECT_EQ(rig.deck(1).videoEffectName, "");
    rig.click(kVideoTransition, "fade.ps", 0);
    EXPECT_EQ(rig.app->videoTransitionName, "fade.ps");

    // Cameras come from the capture layer.
    capture::TestBackend cameras({{"Test camera", "testsrc=size=64x48:rate=5"},
                                  {"Second camera", "testsrc=size=32x24:rate=5"}});
    rig.app->captureBackend = &cameras;
    rig.click(kVideoSource, "webcamsource", 0);
    EXPECT_EQ(rig.popupRows(),
              (Rows{{"Test camera", "VideoSource", "webcamsource:Test camera", "0"},
                    {"Second camera", "VideoSource", "webcamsource:Second camera", "0"}}));
    // Without a name the specifier lists the cameras; with one it stores the choice, opens the
    // camera and switches the video source to mode 2.
    rig.click(kVideoSource, "webcamsource:Second camera", 0);
    EXPECT_EQ(rig.app->webcamSource, "Second camera");
    EXPECT_EQ(rig.app->videoSourceMode, 2);
    ASSERT_TRUE(rig.app->camera);
    EXPECT_EQ(rig.app->camera->getVideoWidth(), 32);  // that camera's picture
    rig.click(kVideoSource, "mainDefault", 0);
    EXPECT_EQ(rig.app->videoSourceMode, 0);
    rig.click(kVideoSource, "WEBCAM", 0);
    EXPECT_EQ(rig.app->videoSourceMode, 2);

    // The source popup: the webcam rows always show.
    rig.click(kVideoSource, "main", 0);
    const Rows rows = rig.popupRows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[2], (std::vector<std::string>{"Webcam (Second camera)", "VideoSource",
                                                 "mainWebcam", "0"}));
    // Row 2 is the webcam row, highlighted because the "WEBCAM" press above left the source in
    // mode 2.
    EXPECT_EQ(rig.popupList()->highlightedRow, 2);

    // A crop ratio on an audio deck does nothing (and does not end the program).
    rig.click(kVideoPlayerConfig, "cropar:16:9", 0);
    rig.click(kVideoPlayerConfig, "cropar", 0);
    EXPECT_EQ(rig.popupRows()[2],
              (std::vector<std::string>{"16:9", "VideoPlayerConfig", "cropar:16:9", "0"}));
}

// The specifier is window, width and height, and the window instance stores the quotient, 16 / 9
// or about 1.78. A ratio of 0 stands for automatic, which is what the popup's "Auto" row sends as
// "main:0:1".
TEST(DeckSideActions, OutputAspectRatio) {
    SkinRig rig;
    rig.skin.windows.push_back(std::make_unique<SkinWindow>(&rig.skin, std::string(), "main"));
    SkinWindowInstance& main = *rig.window("main").instances[0];
    rig.click(kVideoOutputAspectRatio, "main:16:9", 0);
    EXPECT_DOUBLE_EQ(main.outputAspect, 16.0 / 9);
    // A height of 0 cannot be divided by, and the others lack a known window or a ratio; each must
    // leave the earlier 16:9 in place.
    for (const char* ignored : {"main:4:0", "nosuchwindow:4:3", "main", ":"})
        rig.click(kVideoOutputAspectRatio, ignored, 0);
    EXPECT_DOUBLE_EQ(main.outputAspect, 16.0 / 9);
    rig.click(kVideoOutputAspectRatio, "main:0:1", 0);
    EXPECT_DOUBLE_EQ(main.outputAspect, 0);

    // Without a specifier: the three rows for the clicked object's window.
    SkinObject o(std::string(), std::string(), nullptr, nullptr);
    o.type = kObjectButton;
    o.value = kVideoOutputAspectRatio;
    // The rows take the window's name from the object itself, as the window argument of the action
    // below is null.
    o.window = &rig.window("main");
    rig.ui->objectAction(&o, 0, 0, kActionDefault, 1, 0, nullptr, 0, false);
    EXPECT_EQ(rig.popupRows(), (Rows{{"Auto", "VideoOutputAspectRatio", "main:0:1", "0"},
                                     {"4:3", "VideoOutputAspectRatio", "main:4:3", "0"},
                                     {"16:9", "VideoOutputAspectRatio", "main:16:9", "0"}}));
}

// The two popups build on each other: the first picks the value the modulator drives, and the
// second offers the specifiers that belong to that value, so the value has to be chosen first.
TEST(DeckSideActions, LfoTargetsFromTheSupportLists) {
    SkinRig rig;
    const std::string settings = rig.app->programFolder() + "/settings";
    std::filesystem::create_directories(settings);
    // The second field holds the kinds of control, separated by blanks. Values with "Slider" among
    // them are offered; "play" is only a button and is left out.
    std::ofstream(settings + "/objectvalues.lst")
        << "\"effect\",\"Slider Knob\",\"Effect parameters\"\n"
        << "\"play\",\"Button\",\"Play\"\n"
        << "\"volume_player\",\"Slider\",\"Deck volume\"\n";
    // Here the second field lists the values a specifier goes with. "eq_low" is offered because
    // "effect" is one word of "effect eq", while "startupbrake" goes with other values.
    std::ofstream(settings + "/objectspecifiers.lst")
        << "\"filter_position\",\"effect\",\"Filter\"\n"
        << "\"eq_low\",\"effect eq\",\"Low band\"\n"
        << "\"startupbrake\",\"play pause\",\"Brake\"\n";
    rig.click(kLfoControlValue, "", 1);
    EXPECT_EQ(rig.popupRows(), (Rows{{"effect", "LFO_ControlValue", "effect", "1"},
                                     {"volume_player", "LFO_ControlValue", "volume_player", "1"}}));
    rig.click(kLfoControlValue, "effect", 1);
    // The row's name is stored as a value id, the form in which the modulator addresses what it
    // moves.
    EXPECT_EQ(rig.deck(1).modulator.valueId, kEffect);
    rig.click(kLfoControlValueSpecifier, "", 1);
    EXPECT_EQ(rig.popupRows(),
              (Rows{{"filter_position", "LFO_ControlValueSpecifier", "filter_position", "1"},
                    {"eq_low", "LFO_ControlValueSpecifier", "eq_low", "1"}}));
    rig.click(kLfoControlValueSpecifier, "eq_low", 1);
    EXPECT_EQ(rig.deck(1).modulator.specifier, "eq_low");
    rig.click(kLfoEnabled, "", 1);
    EXPECT_TRUE(rig.deck(1).modulator.on);
}
