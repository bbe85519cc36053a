// Keyboard shortcuts and the sampler's buttons through the real dispatch on real decks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "bindings/actions/CorvaneActionTable.h"
#include "browser/BrowserPanes.h"
#include "browser/BrowserRows.h"
#include "browser/PlaylistEditing.h"
#include "common/Strings.h"
#include "engine/sampler/Sampler.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "skin/Skin.h"
#include "skin/SkinColor.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/ActionRig.h"

using namespace actiontest;
using namespace corvane::appvalues;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The shell prints "yes" only if both lookups succeed, so one missing tool gives an empty output,
// the comparison fails and the test is skipped.
bool haveTools() {
    return haveSox() &&
           testsupport::runCommand(
               "command -v ffmpeg >/dev/null && command -v mid3v2 >/dev/null && echo yes") ==
               "yes\n";
}

// An MP3 of a click track with its TBPM frame written by mid3v2.
std::string clickMp3(ActionRig& rig, const std::string& name, double bpm, double tagBpm) {
    const std::string wav = rig.dir.file(name + ".wav"), mp3 = rig.dir.file(name + ".mp3");
    // An EXPECT and not an ASSERT, because gtest's fatal checks can't return from a function with
    // a result; a failure here is recorded and the caller goes on.
    EXPECT_TRUE(makeClickTrack(wav, bpm, 4));
    // Starts as a failure, so a status that is never filled in doesn't pass for success.
    int status = -1;
    // The "&&" tags the file only once it is encoded, and the status covers both steps. The tag
    // BPM is cut to a whole number: 120.7 would be written as 120.
    testsupport::runCommand(
        "ffmpeg -v quiet -y -i " + quoted(wav) + " -codec:a libmp3lame -b:a 128k " + quoted(mp3) +
            " && mid3v2 --TBPM " + std::to_string(int(tagBpm)) + " " + quoted(mp3),
        &status);
    EXPECT_EQ(status, 0);
    return mp3;
}

// Loads of the keyboard's list actions, as (deck, path).
struct LoadLog {
    std::vector<std::pair<int, std::string>> loads;
    // The hook keeps this object's address, so the log must stay where it is and outlive any list
    // load made through the app.
    explicit LoadLog(Corvane& app) {
        app.commandLineHooks.loadSong = [this](int deck, const std::string& path) {
            loads.emplace_back(deck, path);
        };
    }
};

// Two short click tracks in the rig's folder.
std::pair<std::string, std::string> twoClickTracks(ActionRig& rig) {
    const std::string a = rig.dir.file("a.wav"), b = rig.dir.file("b.wav");
    EXPECT_TRUE(makeClickTrack(a, 120, 2));
    EXPECT_TRUE(makeClickTrack(b, 128, 2));
    return {a, b};
}

}  // namespace

// One deck serves the whole test, so each block first sets the value it depends on, or counts on
// what the block before it left.
TEST(KeyboardActions, HeldKeysActOnPressAndRelease) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    rig.load(0, 120, 10);
    CorvanePlayer& d = rig.deck(0);
    // Press and release are sent apart, so a check can look at the deck, or change it, while the
    // key is held.
    auto key = [&](const std::string& spec, bool released) {
        rig.act(kKeyboard, spec, 0, released);
    };

    // The remembered volume wins over a change while the key is held.
    rig.ui->setValue(kVolumePlayer, "", 0, 0.8);
    key("ud_volume_cut", false);
    EXPECT_DOUBLE_EQ(rig.ui->getValue(kVolumePlayer, "", 0), 0);
    // A release that put back the level it found would leave 0.3; only a level stored at the press
    // gives 0.8.
    rig.ui->setValue(kVolumePlayer, "", 0, 0.3);
    key("ud_volume_cut", true);
    EXPECT_DOUBLE_EQ(rig.ui->getValue(kVolumePlayer, "", 0), 0.8);

    // Translated keys reach their button's press and release cases.
    rig.click(kPitchReset, "", 0);
    key("pitch_up 0.5", false);
    key("pitch_up 0.5", true);
    // The step is in percent: 0.5 makes 1 + 0.5 / 100 = 1.005. Had the release stepped too, it
    // would be near 1.01.
    EXPECT_NEAR(d.getPitch(false), 1.005, 1e-12);
    rig.click(kPitchReset, "", 0);
    key("cue_left 2", false);
    EXPECT_EQ(int(d.controlState), 1);  // a fixed bend
    EXPECT_DOUBLE_EQ(d.stateA, -2);     // downwards
    key("cue_left 2", true);
    EXPECT_EQ(int(d.controlState), 0);

    key("ud_pitch_reversed", false);
    EXPECT_EQ(int(d.controlState), 7);
    key("ud_pitch_reversed", true);
    EXPECT_EQ(int(d.controlState), 0);

    // The number is the loop's length, and the loop lasts only while the key is down.
    key("ud_loop_quick 2", false);
    EXPECT_TRUE(d.isLooping());
    EXPECT_DOUBLE_EQ(d.loopLength, 2);
    key("ud_loop_quick 2", true);
    EXPECT_FALSE(d.isLooping());

    // Press-only keys: the release does nothing, the press acts.
    rig.ui->setValue(kEffect, "eq_mid", 0, 0);
    // The percent that belongs to value 0 is read, not assumed, and the steps below are measured
    // from it.
    const double mid = rig.ui->getValuePercent(kEffect, "eq_mid", 0);
    // The release goes first, while nothing has been pressed, so any change would be its own
    // doing.
    key("fx_eq_mid_down", true);
    EXPECT_DOUBLE_EQ(rig.ui->getValuePercent(kEffect, "eq_mid", 0), mid);
    key("fx_eq_mid_down", false);
    EXPECT_NEAR(rig.ui->getValuePercent(kEffect, "eq_mid", 0), mid - 0.25, 1e-9);
    key("fx_eq_mid_up 0.1", false);
    // Without a number the step was 0.25, and this one is 0.1 back up: mid - 0.25 + 0.1 = mid -
    // 0.15.
    EXPECT_NEAR(rig.ui->getValuePercent(kEffect, "eq_mid", 0), mid - 0.15, 1e-9);

    key("fade_right_full", false);
    EXPECT_DOUBLE_EQ(rig.app->getCrossfader(true), 1);
    key("fade_left 0.25", false);
    // The fade is relative to where the fader stands: from the full right at 1, 0.25 to the left
    // gives 0.75.
    EXPECT_DOUBLE_EQ(rig.app->getCrossfader(true), 0.75);
    key("loop_setlength 8", false);
    EXPECT_DOUBLE_EQ(d.loopLength, 8);

    // More press-only keys, each from a known state.
    struct PressCase {
        const char* spec;
        // Called after the press; it captures the rig and the deck by reference, so it sees the
        // state the key left.
        std::function<bool()> holds;
    };
    // Raised first, or "mainvolume_zero" could pass without doing anything.
    rig.ui->setValue(kVolumeMasterTo, "", 0, 0.5);
    // The rows run in order and lean on each other: "fade_center" leaves 0.5, from which
    // "fade_right 0.25" makes 0.75. A backspin without a number takes 3000, and a number replaces
    // it.
    const PressCase presses[] = {
        {"fade_center", [&] { return rig.app->getCrossfader(true) == 0.5; }},
        {"fade_right 0.25", [&] { return rig.app->getCrossfader(true) == 0.75; }},
        {"fade_left_full", [&] { return rig.app->getCrossfader(true) == 0; }},
        {"mainvolume_zero", [&] { return rig.ui->getValuePercent(kVolumeMasterTo, "", 0) == 0; }},
        {"pitch_backspin", [&] { return int(d.controlState) == 8 && d.stateA == 3000; }},
        {"pitch_backspin 500", [&] { return int(d.controlState) == 8 && d.stateA == 500; }},
    };
    for (const PressCase& p : presses) {
        key(p.spec, false);
        EXPECT_TRUE(p.holds()) << p.spec;
    }
    // No release followed the backspins, so state 8 is still set. It is cleared here so that the 7
    // and the 0 below come from the reversed loop alone.
    d.setControlState(0, 0, 0, 0);
    key("ud_loopreversed 4", false);
    EXPECT_TRUE(d.isLooping());
    EXPECT_EQ(int(d.controlState), 7);
    key("ud_loopreversed 4", true);
    EXPECT_FALSE(d.isLooping());
    EXPECT_EQ(int(d.controlState), 0);
    key("loop_startstop", false);
    // The release must not toggle again, or the loop just started would be off at the next check.
    key("loop_startstop", true);
    EXPECT_TRUE(d.isLooping());
    key("loop_stop", false);
    EXPECT_FALSE(d.isLooping());
    // Moved away from the start, so a position below 100 ms proves the jump. The limit isn't 0
    // because the deck is playing when it is read.
    d.seekMs(false, 3000);
    key("playfromstart", false);
    key("playfromstart", true);
    EXPECT_TRUE(d.isPlaying());
    EXPECT_LT(d.getPositionMs(), 100);

    // Unknown names do nothing on press or release.
    const double pitch = d.getPitch(false);
    // The sum of the three call logs grows with any call recorded in them, so an equal sum later
    // means that an unknown name caused none.
    const size_t calls = rig.ui->set.size() + rig.ui->percentSet.size() + rig.ui->executed.size();
    for (bool released : {false, true}) key("no_such_action 3", released);
    key("", false);
    EXPECT_EQ(rig.ui->set.size() + rig.ui->percentSet.size() + rig.ui->executed.size(), calls);
    EXPECT_EQ(d.getPitch(false), pitch);
}

TEST(KeyboardActions, ListLoadsAndTrackColours) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and mid3v2 are needed";
    ActionRig rig;
    auto skin = std::make_unique<Skin>(rig.ui.get());
    // The lowest byte is the red part: 0x0000ff is Red and 0xff0000 is Blue. The order of the two
    // matters, as the action picks a colour by its place.
    skin->songColors.push_back(std::make_unique<SkinColor>("Red", 0x0000ffu));
    skin->songColors.push_back(std::make_unique<SkinColor>("Blue", 0xff0000u));
    Corvane& app = *rig.app;
    ASSERT_TRUE(app.browserPanes);
    ASSERT_TRUE(app.playlistEditing);
    LoadLog log(app);

    const std::string a = clickMp3(rig, "a", 120, 120), b = clickMp3(rig, "b", 128, 128);
    // The second list holds the selected rows, counted from 0, so every load below must bring b
    // and never a.
    FileRows files({a, b}, {1});
    app.browserPanes->panes[0].fileList = &files;
    struct Case {
        const char* spec;
        int deck;
        int loadedInto;  // -1: the free deck
    };
    // A deck number in the key's text wins over the asking deck, and -1 stands for the asking
    // deck. With no number "plbrowse_loadfree" looks for a free one, here deck 0, as this test has
    // put no song on any deck.
    const Case cases[] = {{"plbrowse_loadfree -1", 3, 3},
                          {"plbrowse_loadfree 2", 0, 2},
                          {"plbrowse_loadfree", 3, 0},
                          {"plbrowse_load 3", 0, 3},
                          {"plbrowse_loadright", 3, 1}};
    for (const Case& c : cases) {
        // Emptied for each case, so a key that loads twice fails as well as one that loads into
        // the wrong deck.
        log.loads.clear();
        rig.click(kKeyboard, c.spec, c.deck);
        EXPECT_EQ(log.loads, (std::vector<std::pair<int, std::string>>{{c.loadedInto, b}}))
            << c.spec;
    }

    // Colours: 2 is the first skin colour, 1 clears; the tag is written at exit.
    FileRows active({a, b}, {0, 1});
    app.playlistEditing->activeList = &active;
    // The place in the skin's colours is the number less 2: 3 gives place 1, Blue. Both rows are
    // selected, so both tracks get it.
    rig.click(kKeyboard, "pl_settrackcolor 3", 0);
    EXPECT_EQ(app.getTag(a, false)->getUserText("Color"), "Blue");
    EXPECT_TRUE(active.rows[0]->hasColor);
    rig.click(kKeyboard, "pl_settrackcolor 1", 0);
    EXPECT_EQ(app.getTag(b, false)->getUserText("Color"), "");
    EXPECT_FALSE(active.rows[1]->hasColor);
    rig.click(kKeyboard, "pl_settrackcolor 9", 0);  // beyond the colours: nothing
    // Only a is selected now, so b keeps its cleared colour and its file can show that the last
    // action left it alone.
    active.selected = {0};
    rig.click(kKeyboard, "pl_settrackcolor 2", 0);
    app.playlistEditing->activeList = nullptr;
    app.browserPanes->panes[0].fileList = nullptr;
    // The order matters: the panes let go of the local lists first, then the skin goes before the
    // interface it was built on, and the app goes last. Its end writes the tags, so the files are
    // worth reading only after it.
    skin.reset();
    rig.ui.reset();
    rig.app.reset();
    // Another program reads the file, because the app's own tag in memory would show Red even if
    // nothing had been written.
    const std::string shown = testsupport::runCommand("mid3v2 --list " + quoted(a));
    EXPECT_NE(shown.find("TXXX=Color=Red"), std::string::npos) << shown;
    EXPECT_EQ(testsupport::runCommand("mid3v2 --list " + quoted(b)).find("TXXX=Color=R"),
              std::string::npos);
}

TEST(KeyboardActions, LoadNextFollowsTheOtherDeckInTheAutomixList) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    LoadLog log(*rig.app);
    std::vector<std::string> tracks;
    const std::string first = rig.dir.file("t0.wav");
    ASSERT_TRUE(makeClickTrack(first, 120, 2));
    std::ofstream list(rig.dir.file("mix.m3u"));
    for (int i = 0; i < 8; ++i) {
        tracks.push_back(rig.dir.file("t" + std::to_string(i) + ".wav"));
        // Track 0 is the source itself, and copy_file throws when its target already exists, so
        // the copying starts at 1.
        if (i > 0) std::filesystem::copy_file(first, tracks.back());
        list << tracks.back() << "\n";
    }
    // Closed so that the buffered lines are on disk before the app reads the list.
    list.close();
    rig.app->automix.listPath = rig.dir.file("mix.m3u");
    rig.deck(1).loadSong(tracks[4], false, false, false);  // the fifth track
    // Deck 1's song is the one to be followed, so without it the rest would prove nothing.
    ASSERT_TRUE(rig.deck(1).getTag());

    rig.click(kKeyboard, "loadnext", 0);
    // Both keys count from deck 1's track 4, giving 5 and then 3. Counting from the track just
    // asked for would give 4 here.
    rig.click(kKeyboard, "loadprevious", 0);
    EXPECT_EQ(log.loads,
              (std::vector<std::pair<int, std::string>>{{0, tracks[5]}, {0, tracks[3]}}));
}

// "pl_active_markplayed" marks the active list's first selected track as played and takes
// the mark off again; its button lights with the mark, and the list-switch buttons light for
// the asking pane's list that is active.
TEST(KeyboardActions, MarkPlayedAndActiveListButtons) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    Corvane& app = *rig.app;
    ASSERT_TRUE(app.library && app.browserPanes && app.playlistEditing);
    const auto [a, b] = twoClickTracks(rig);
    const std::string m3u = app.playlistsFolder + "/set.m3u";
    ASSERT_TRUE(writeFileAtomic(m3u, "#EXTM3U\n" + a + "\n" + b + "\n"));
    // Confirms that the library reads both entries, so a wrong row count later is the pane's doing
    // and not the file's.
    ASSERT_EQ(app.library->getDirectory(m3u, false, true, false, 0)->getEntryCount(), 2);
    corvane::BrowserPanes& panes = *app.browserPanes;
    panes.rowContext.columns = &app.playlistColumns.columns;  // "FileName" first
    corvane::BrowserListRows playlist;
    panes.panes[0].playlistList = &playlist;
    // The pane needs both the rows to fill and the playlist's path before it is refreshed.
    panes.panes[0].currentPlaylist = m3u;
    panes.refreshPlaylistPane(0);
    ASSERT_EQ(playlist.count(), 2u);
    // The second row, so that marking the first row of the list instead of the first selected one
    // would be caught.
    playlist.selected = {1};
    app.playlistEditing->activeList = &playlist;
    // Asks the interface as a button would; the player number stands for the asking pane here.
    auto lit = [&](const char* spec, int player) {
        return rig.ui->isActive(kKeyboard, spec, player, nullptr);
    };

    EXPECT_FALSE(lit("pl_active_markplayed", 0));
    rig.click(kKeyboard, "pl_active_markplayed", 0);
    EXPECT_TRUE(app.isMarkedPlayed(b));
    EXPECT_FALSE(app.isMarkedPlayed(a));
    // The click fills the rows anew: rows added to the old ones would make 4.
    EXPECT_EQ(playlist.count(), 2u) << "filled again";
    EXPECT_EQ(playlist.selected, std::vector<int>{1}) << "the selection kept";
    EXPECT_EQ(playlist.rows[1]->icon, corvane::kIconPlayed) << "filled with the played icon";
    EXPECT_TRUE(lit("pl_active_markplayed", 0));
    rig.click(kKeyboard, "pl_active_markplayed", 0);
    EXPECT_FALSE(app.isMarkedPlayed(b));
    EXPECT_FALSE(lit("pl_active_markplayed", 0));
    // A track the deck played loses its mark too, every entry of it.
    app.addPlayedTag(app.getTag(b, false));
    // With two entries for b, a click that removed just one would leave the track marked.
    app.addPlayedTag(app.getTag(b, false));
    EXPECT_TRUE(lit("pl_active_markplayed", 0));
    rig.click(kKeyboard, "pl_active_markplayed", 0);
    EXPECT_FALSE(app.isMarkedPlayed(b));
    playlist.selected.clear();
    rig.click(kKeyboard, "pl_active_markplayed", 0);
    EXPECT_TRUE(app.getPlayedPaths().empty()) << "nothing selected, nothing marked";

    // Pane 2 has no playlist list of its own: pane 0's stands for it.
    corvane::BrowserListRows files;
    panes.panes[2].fileList = &files;
    struct Case {
        const char* spec;
        int player;
        bool lit;
    };
    // The playlist is active here, so 1 lights, for pane 2 as well through pane 0's list, while 2
    // stays dark.
    for (const Case& c :
         {Case{"pl_active_switch 1", 0, true}, Case{"pl_active_switch 1", 2, true},
          Case{"pl_active_switch 2", 0, false}, Case{"pl_active_switch 3", 0, false}})
        EXPECT_EQ(lit(c.spec, c.player), c.lit) << c.spec << " of pane " << c.player;
    app.playlistEditing->activeList = &files;
    // With pane 2's file list active, 2 lights for that pane alone and 1 goes dark.
    for (const Case& c : {Case{"pl_active_switch 2", 2, true}, Case{"pl_active_switch 2", 1, false},
                          Case{"pl_active_switch 1", 0, false}})
        EXPECT_EQ(lit(c.spec, c.player), c.lit) << c.spec << " of pane " << c.player;
    // Without a number the answer is the base class's own; the qualified name calls it past any
    // override.
    EXPECT_EQ(lit("pl_active_switch", 2),
              rig.ui->SkinInterface::isActive(kKeyboard, "pl_active_switch", 2, nullptr));
    // The row lists are locals and die before the rig, which was declared first, so the app must
    // not keep their addresses.
    app.playlistEditing->activeList = nullptr;
    panes.panes[0].playlistList = nullptr;
    panes.panes[2].fileList = nullptr;
}

TEST(SamplerActions, MatchCaptureAndBends) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and mid3v2 are needed";
    ActionRig rig;
    SamplerBank& bank = *rig.app->sampler;
    rig.load(1, 128, 10);
    bank.update(rig.app.get());  // the tick's turn: the bank learns its owner's tags
    bank.loadSample(clickMp3(rig, "s120", 120, 120), 0);
    // The clicks run at 120 but the tag says 10, and it is the tag that makes this a 10 BPM slot.
    bank.loadSample(clickMp3(rig, "s10", 120, 10), 2);
    ASSERT_NEAR(bank.getSlotBpm(0, false), 120, 1e-9);

    rig.click(kSampler, "match:01", 0);
    // Property 5 is the slot's speed: deck 1 at 128 over the slot's 120 gives about 1.0667.
    EXPECT_NEAR(bank.getSlotProperty(0, 5), 128.0 / 120, 0.001);
    const double before = bank.getSlotProperty(2, 5);
    rig.click(kSampler, "match:01", 2);  // a slot at 10 BPM is left alone
    EXPECT_DOUBLE_EQ(bank.getSlotProperty(2, 5), before);
    rig.click(kSampler, "match:S00", 2);
    EXPECT_DOUBLE_EQ(bank.getSlotProperty(2, 5), before);
    // None of these names a deck or slot to match. Slot 0 has a usable BPM, so the target alone is
    // why its speed stays.
    for (const char* far : {"match:07", "match:S09", "match:-1"}) rig.click(kSampler, far, 0);
    EXPECT_NEAR(bank.getSlotProperty(0, 5), 128.0 / 120, 0.001);

    // A bend lasts while held.
    const double speed = bank.getSlotProperty(0, 5);
    // The bend adds to the matched speed, about 1.0667 + 0.02 = 1.0867, and the release must
    // return to that speed and not to 1.
    rig.press(kSampler, "bendup", 0);
    EXPECT_NEAR(bank.getSlotProperty(0, 5), speed + 0.02, 1e-9);
    rig.release(kSampler, "bendup", 0);
    EXPECT_NEAR(bank.getSlotProperty(0, 5), speed, 1e-9);

    // The cue volume switches between off and the remembered cue level.
    bank.setSlotCueVolume(0, 0);
    rig.click(kSampler, "volume_cue", 0);
    EXPECT_DOUBLE_EQ(bank.getSlotCueVolume(0), rig.app->getCueLevelAll());
    // With a remembered level near 0, on and off can't be told apart, so a second click would
    // prove nothing.
    if (rig.app->getCueLevelAll() > 0.01) {
        rig.click(kSampler, "volume_cue", 0);
        EXPECT_DOUBLE_EQ(bank.getSlotCueVolume(0), 0);
    }

    // A capture from the deck takes its file, position and speed; decks outside 0..3 and
    // empty decks give nothing.
    CorvanePlayer& d = rig.deck(1);
    d.seekMs(false, 2000);
    // The number is the slot to fill and the player is the deck to take from.
    rig.click(kSampler, "createfromdeck:3", 1);
    EXPECT_EQ(bank.getSlot(3).fileName, d.getTag()->path);
    EXPECT_NEAR(bank.getSlotProperty(3, 5), d.getEngineValue(5, 0), 1e-9);
    // Deck 0 is empty and 4 is no deck; each aims at a slot of its own, so one can't hide the
    // other's result.
    rig.click(kSampler, "createfromdeck:4", 0);
    rig.click(kSampler, "createfromdeck:5", 4);
    EXPECT_TRUE(bank.getSlot(4).fileName.empty());
    EXPECT_TRUE(bank.getSlot(5).fileName.empty());

    // Sample sets are saved and listed again, the current one highlighted.
    Skin skin{rig.ui.get()};
    skin.addBuiltInWindows(rig.dir.file("skins/test/skin.xml"));
    const std::string sets = rig.app->userDataFolder() + "/samplesets";
    const std::string answers = rig.dir.file("answers.txt");
    // The unnamed stream closes at the end of this statement, so the answer is on disk before a
    // dialog looks for it. It confirms the dialog with the name "Night".
    std::ofstream(answers) << "ok Night\n";
    setenv("CVN_DIALOG_ANSWERS", answers.c_str(), 1);
    // Called after each change of the variable, here and below, so that this file answers this
    // dialog and no later test's.
    shell::resetScriptedAnswers();
    rig.click(kSampler, "savesampleset", 0);
    ASSERT_TRUE(rig.ui->waitForDialogResult(20000));
    // The click only opens the dialog; the set is saved when its result is run here, so the folder
    // can't be checked earlier.
    rig.ui->runDialogResults();
    unsetenv("CVN_DIALOG_ANSWERS");
    shell::resetScriptedAnswers();
    EXPECT_TRUE(isDirectory(sets + "/Night"));
    makeDirectory(sets + "/Day");
    // Written in lower case while the folder is "Night": the row must be found whatever the case.
    rig.app->sampleSetName = sets + "/night";
    rig.click(kSampler, "loadsampleset", 0);
    SkinWindow* popup = skin.findWindow("_popupwindow");
    SkinListBox* list = rig.ui->getListBox(popup->tabGroups[0]->tabs[0]->getObject(0));
    ASSERT_EQ(list->getItemCount(), 2u);
    // "Day" was made after "Night" yet comes first, so the rows are sorted by name. The third
    // column holds the action that loads the set.
    EXPECT_EQ(list->getItem(0)->columns,
              (std::vector<std::string>{"Day", "Sampler", "loadsampleset:Day", "0"}));
    EXPECT_EQ(list->getItem(1)->columns[2], "loadsampleset:Night");
    EXPECT_EQ(list->highlightedRow, 1);
}

TEST(KeyboardActions, WaitlistAndSearchField) {
    if (!haveSox()) GTEST_SKIP() << "sox is needed";
    ActionRig rig;
    Corvane& app = *rig.app;
    ASSERT_TRUE(app.library && app.browserPanes && app.playlistEditing);
    const auto [a, b] = twoClickTracks(rig);
    FileRows active({a, b}, {0, 1});
    for (size_t i = 0; i < 2; ++i) active.rows[i]->setTag(app.getTag(i ? b : a, false));
    // Belonging to a pane is what makes this a browser's list; the loose list below lacks just
    // that.
    app.browserPanes->panes[1].fileList = &active;
    app.playlistEditing->activeList = &active;

    rig.click(kKeyboard, "pl_waitlist_add", 1);
    // Fetched once and read again after each change, so the library must go on changing this same
    // object for the counts to be right.
    TagCacheDirectory* waitlist =
        app.library->getDirectory(app.waitlistPath(), false, false, false, 2);
    ASSERT_EQ(waitlist->getEntryCount(), 2);
    EXPECT_EQ(waitlist->getEntry(0)->path, a);
    active.selected = {0};
    rig.click(kKeyboard, "pl_waitlist_remove", 1);
    ASSERT_EQ(waitlist->getEntryCount(), 1);
    EXPECT_EQ(waitlist->getEntry(0)->path, b);
    // A list that is not the browser's adds nothing.
    FileRows loose({a}, {0});
    // Tagged and selected like the others, so the missing pane is the only reason why nothing is
    // added.
    loose.rows[0]->setTag(app.getTag(a, false));
    app.playlistEditing->activeList = &loose;
    rig.click(kKeyboard, "pl_waitlist_add", 1);
    EXPECT_EQ(waitlist->getEntryCount(), 1);
    // The tag editor opens for a selected track of a browser list only.
    rig.ui->executed.clear();
    rig.click(kKeyboard, "pl_edit", 1);
    EXPECT_TRUE(rig.ui->executed.empty());
    app.playlistEditing->activeList = &active;
    rig.click(kKeyboard, "pl_edit", 1);
    ASSERT_FALSE(rig.ui->executed.empty());
    EXPECT_EQ(rig.ui->executed.front().value, kOpenTagEditor);
    app.playlistEditing->activeList = nullptr;
    app.browserPanes->panes[1].fileList = nullptr;

    // The folder chosen in a pane's folder tree is shown in that pane.
    corvane::BrowserListRows tree;
    auto folderRow = std::make_unique<corvane::BrowserListItem>();
    // The shown name comes first and the path second; they differ, so the check tells which one
    // the pane went to.
    folderRow->texts = {"music", rig.dir.path()};
    tree.rows.push_back(std::move(folderRow));
    tree.selected = {0};
    app.browserPanes->panes[2].tree = &tree;
    rig.click(kKeyboard, "plbrowsefolders_select", 2);
    EXPECT_EQ(app.browserPanes->location(2), rig.dir.path());
    // Updates end before the pane loses its tree, so none is still at work when the local rows go.
    app.browserPanes->stopUpdates();
    app.browserPanes->panes[2].tree = nullptr;

    // The search box of a shown tab takes the keys.
    auto skin = std::make_unique<Skin>(rig.ui.get());
    // A window with nothing but the search box, so the focus can only land there.
    skin->windows.push_back(std::make_unique<SkinWindow>(
        skin.get(),
        "<OBJECT><TYPE>TextBox</TYPE><VALUE>searchfield</VALUE><POSITION><X>0</X><Y>0</Y>"
        "<WIDTH>50</WIDTH><HEIGHT>10</HEIGHT></POSITION></OBJECT>",
        "browser"));
    // The vector holds pointers, so this address stays good even if more windows are added.
    SkinWindow* browser = skin->windows.back().get();
    rig.click(kKeyboard, "focussearchfield", 0);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(browser->focusObject[0], nullptr);
    EXPECT_EQ(browser->focusObject[0]->value, kSearchField);
    EXPECT_EQ(skin->activeWindow, browser);
    skin.reset();
}
