// The mixer-side buttons: the crossfader and its deck assignments, the main menu and the
// playlist, deck and effect windows; live inputs, recording decks and timecode control;
// automix, karaoke mode and the video overlays.
#include <algorithm>
#include <cctype>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/VinylControl.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane::actions {

using namespace appvalues;

namespace mixeractions {

// --- crossfader ---------------------------------------------------------------------------

bool crossfaderPress(ActionCall& c) {
    // The position is written to whichever value the pressed object carries, so nothing here ties
    // the handler to one crossfader. A specifier without a number falls back to 0.
    c.ui.setValue(c.object.value, std::string(), c.deck, numberOr(c.spec, 0));
    return true;
}

// Assigns the deck to a crossfader side by word; the exclusive words first move the other
// decks of that side to `evicted`.
void assignSide(ActionCall& c, int (CorvanePlayer::*get)() const, void (CorvanePlayer::*set)(int),
                int evicted) {
    // The getter and setter come in as member pointers, so the audio and the video crossfader
    // share this word table. Sides are stored as 0 for none, 1 for left, 2 for right and 3 for
    // mute.
    CorvanePlayer* d = c.player();
    if (!d) return;
    int side = -1;
    bool exclusive = false;
    if (c.spec == "left")
        side = 1;
    else if (c.spec == "right")
        side = 2;
    else if (c.spec == "none")
        side = 0;
    else if (c.spec == "mute")
        side = 3;
    else if (c.spec == "left_exclusive")
        side = 1, exclusive = true;
    else if (c.spec == "right_exclusive")
        side = 2, exclusive = true;
    // An empty or unknown word leaves the assignments of all decks as they were.
    if (side < 0) return;
    // Eviction has to come before the final set. The loop does not skip the pressed deck, so a
    // deck already on that side is evicted too and then put back; in the other order it would end
    // up on `evicted`. With "left_exclusive", every deck at 1 first moves away, then this one gets
    // 1.
    if (exclusive)
        for (CorvanePlayer* other : c.app.players)
            if (other && (other->*get)() == side) (other->*set)(evicted);
    (d->*set)(side);
}

bool crossfaderSelectionPress(ActionCall& c) {
    // Decks pushed out by an exclusive word go to 0, the same state as "none".
    assignSide(c, &CorvanePlayer::getCrossfaderAssign, &CorvanePlayer::setCrossfaderAssign, 0);
    return true;
}

bool videoCrossfaderSelectionPress(ActionCall& c) {
    // Here the evicted decks go to 3, the "mute" state, rather than to 0 as on the audio
    // crossfader.
    assignSide(c, &CorvanePlayer::getVideoCrossfaderAssign,
               &CorvanePlayer::setVideoCrossfaderAssign, 3);
    return true;
}

bool videoCrossfaderAutoPress(ActionCall& c) {
    c.app.videoCrossfaderAuto = !c.app.videoCrossfaderAuto;
    return true;
}

bool crossfadersLockPress(ActionCall& c) {
    c.app.crossfadersLock = !c.app.crossfadersLock;
    return true;
}

bool crossfaderSpeedPress(ActionCall& c) {
    c.app.crossfaderSpeed = parseDouble(c.spec);
    return true;
}

// --- main menu and windows -----------------------------------------------------------------

bool mainMenuPress(ActionCall& c) {
    SkinWindow* window = c.window ? c.window : c.object.window;
    SkinListBox* list =
        c.ui.loadPopupMenu(window, c.deck, "mainmenu", c.deck, std::string(), 0, 0, 0, false);
    if (list) showPopup(c, *list);
    return true;
}

bool showPlaylistPress(ActionCall& c) {
    c.ui.executeActionState(skinvalues::kShowWindow, "playlist", c.deck, false, 1);
    return true;
}

// The number in the specifier is used unchanged as the window instance, so "0" means the first
// deck; the input buttons below subtract one instead.
int windowDeck(const ActionCall& c) {
    return c.spec.empty() ? c.deck : parseInt(c.spec);
}

bool showDeckPress(ActionCall& c) {
    c.ui.executeActionState(skinvalues::kShowWindow, "player", windowDeck(c), false, 1);
    return true;
}

bool showFxOneDeckPress(ActionCall& c) {
    c.ui.executeActionState(skinvalues::kShowWindow, "fx", windowDeck(c), false, 1);
    return true;
}

bool shown(ActionCall& c, const char* window, int instance) {
    return c.ui.isActive(skinvalues::kShowWindow, window, instance, nullptr);
}

bool showFxPress(ActionCall& c) {
    // Read once before anything is toggled: the loop below changes instance 0 first, and the
    // direction must stay the same for the remaining instances.
    const bool hidden = !shown(c, "fx", 0);
    Skin* skin = c.ui.skin;
    SkinWindow* player = skin ? skinvalues::findWindowNoCase(skin, "player") : nullptr;
    SkinWindow* fx = skin ? skinvalues::findWindowNoCase(skin, "fx") : nullptr;
    if (player && fx && fx->instances[0] && fx->instances[0]->x <= 0 && fx->instances[0]->y <= 0) {
        // Never placed: the effect windows open under the deck windows.
        for (int i = 0; i < kWindowInstances; ++i) {
            SkinWindowInstance* p = player->instances[size_t(i)].get();
            SkinWindowInstance* f = fx->instances[size_t(i)].get();
            // Effect windows whose deck window is missing or not wanted keep their position.
            if (!p || !f || !p->wanted) continue;
            f->x = p->x;
            // A deck window at y 100 with a height of 300 puts its effect window at y 400.
            f->y = p->y + player->height;
        }
    }
    const int players = skin ? skin->players : 0;
    for (int i = 0; i < 4; ++i) {
        const bool fxShown = shown(c, "fx", i);
        // The same call both opens and closes a window, so it is made only where the state has to
        // change. When opening, a deck counts if its window is shown or its index is below the
        // skin's player count: with 2 players and the third deck window open, effects 0, 1 and 2
        // open. When closing, every shown one of the four goes.
        const bool toggle = hidden ? !fxShown && (shown(c, "player", i) || i < players) : fxShown;
        if (toggle) c.ui.executeActionState(skinvalues::kShowWindow, "fx", i, false, 1);
    }
    return true;
}

bool keyboardPress(ActionCall& c) {
    runKeyboardAction(c);
    return true;
}

// --- inputs and timecode -------------------------------------------------------------------

bool lineInputPress(ActionCall& c) {
    // A plain number is one-based and picks both the deck and its input: "2" opens channel 1 on
    // deck 1. With "from" the pressed deck stays the target and the single digit after it is the
    // channel, taken unchanged.
    const bool from = startsWith(c.spec, "from");
    const int target = !c.spec.empty() && !from ? parseInt(c.spec) - 1 : c.deck;
    CorvanePlayer* d = c.app.getDeck(target);
    if (!d) return true;
    int channel = target;
    if (from && c.spec.size() >= 5) channel = parseInt(c.spec.substr(4, 1));
    // The devices have four inputs; another channel from a script does nothing.
    if (!validDeck(channel)) return true;
    d->openInputDeck(channel);
    return true;
}

bool recordInputPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    // The deck stays the pressed one and a number only chooses the input, one-based; an empty
    // specifier or one starting with "from" uses the input with the deck's own index.
    const int input =
        !c.spec.empty() && !startsWith(c.spec, "from") ? parseInt(c.spec) - 1 : c.deck;
    if (validDeck(input)) d->openRecordDeck(input);  // four inputs
    return true;
}

bool vinylControlPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setupVinylControl(!d->timecodeActive, c.deck);
    return true;
}

// The decoder's absolute/relative mode switch.
constexpr int kVinylRelativeValue = 3;

bool vinylModePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d || !d->getTimecodeDecoder()) return true;
    // The mode is held as a number, so anything above 0.5 counts as on and is switched to 0.
    d->setVinylValue(kVinylRelativeValue, d->getVinylValue(kVinylRelativeValue) > 0.5 ? 0 : 1);
    return true;
}

bool superRelativePress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->superRelative = !d->superRelative;
    return true;
}

bool calibratePress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->startVinylCalibration();
    return true;
}

bool speedMultiplierPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setVinylSpeedMultiplier(parseDouble(c.spec));
    return true;
}

bool tabSelectPress(ActionCall& c) {
    // The live controllers take the tab through the decks' controller hook; the skin's own
    // tab is the base operation's.
    if (CorvanePlayer* d = c.app.getDeck(0); d && d->selectControllerTab)
        d->selectControllerTab(c.spec.c_str(), c.deck);
    // Unlike the other handlers here this returns false, which leaves the press to the base
    // operation. The hook is looked up on deck 0 whichever deck was pressed; the pressed deck is
    // passed along as an argument.
    return false;
}

// --- automix, karaoke and the overlays -----------------------------------------------------

bool mixNowPress(ActionCall& c) {
    c.app.automix.mixNow(c.spec == "beatsync");
    return true;
}

// The right button's click on the automix switch opens its menu.
constexpr int kRightButton = 2;

bool autoAdvancePress(ActionCall& c) {
    if (c.button == kRightButton) {
        SkinWindow* window = c.window ? c.window : c.object.window;
        c.ui.loadPopupMenu(window, c.instance, "autoplay", c.deck, std::string(), c.x, c.y, 0,
                           true);
        return true;
    }
    const bool wasOn = c.app.automix.isOn();
    // Each deck's automix state is cleared before automix is switched on, so a new run does not
    // start from what an earlier one left behind.
    if (!wasOn)
        for (CorvanePlayer* d : c.app.players)
            if (d) d->automixState = 0;
    c.app.automix.setOn(!wasOn);
    // `wasOn` means automix has just been switched off: with an external mixer the crossfader then
    // returns to the middle.
    if (c.app.useExternalMixer && wasOn) c.app.setCrossfader(true, 0.5);
    return true;
}

bool autoPlayModePress(ActionCall& c) {
    // A word sets its mode directly and an unknown word changes nothing. Without a specifier the
    // button cycles 0, 2, 3 and back to 0; mode 1 is reached only by "onedeck", and the next plain
    // press leaves it for 0.
    int& mode = c.app.automixMode;
    if (c.spec == "onedeck")
        mode = 1;
    else if (c.spec == "basic")
        mode = 0;
    else if (c.spec == "beatmatching")
        mode = 2;
    else if (c.spec == "fullyautomatic")
        mode = 3;
    else if (c.spec.empty())
        mode = mode == 0 ? 2 : mode == 2 ? 3 : 0;
    return true;
}

bool autoPlayFolderPress(ActionCall& c) {
    c.app.automixFolder = c.spec;
    // The trees are refilled after the folder has been stored; panes without a tree are skipped.
    if (c.app.browserPanes)
        for (size_t pane = 0; pane < c.app.browserPanes->panes.size(); ++pane)
            if (c.app.browserPanes->panes[pane].tree)
                c.app.browserPanes->fillBrowserTree(int(pane));
    return true;
}

bool autoPlayShufflePress(ActionCall& c) {
    c.app.automixShuffle = !c.app.automixShuffle;
    return true;
}

bool autoPlayRepeatPress(ActionCall& c) {
    c.app.automixRepeat = !c.app.automixRepeat;
    return true;
}

bool autoPlayStartPositionPress(ActionCall& c) {
    // An empty specifier keeps the current position instead of setting it to 0.
    if (!c.spec.empty()) c.app.automixStartPosition = parseDouble(c.spec);
    return true;
}

bool karaokeModePress(ActionCall& c) {
    c.app.karaokeMode = !c.app.karaokeMode;
    // Karaoke runs in the "onedeck" mode. Leaving it selects "basic", whichever mode was set
    // before.
    c.app.automixMode = c.app.karaokeMode ? 1 : 0;
    return true;
}

bool slideShowFolderPress(ActionCall& c) {
    // Without a specifier the press only opens the dialog and changes no setting; with one, the
    // specifier itself is the folder and the video source switches to mode 1.
    if (c.spec.empty()) {
        c.ui.showFolderDialog(kPictureSlideShowFolder, "%value%", c.deck,
                              "Select folder to use for slideshow", c.app.slideShowFolder,
                              "All Files (*.*)|*.*");
        return true;
    }
    c.app.slideShowFolder = c.spec;
    c.app.videoSourceMode = 1;
    return true;
}

bool videoTextOverlayPress(ActionCall& c) {
    // The "set:" prefix tells an empty entry from a bare press: confirming an empty box gives
    // "set:", which clears the text, where an empty specifier would just open the box again.
    if (c.spec.empty()) {
        std::string initial = c.app.videoText;
        if (initial.empty()) initial = c.app.videoTextLast;
        c.ui.showInputBox(kVideoTextOverlay, "set:%value%", c.deck,
                          "Enter the text to show on the video output", initial);
        return true;
    }
    // The text follows "set:"; a shorter specifier sets no text.
    std::string text = c.spec.size() > 4 ? c.spec.substr(4) : std::string();
    // Clearing stores the marker word rather than an empty string.
    c.app.videoText = text.empty() ? "xclearx" : text;
    return true;
}

bool videoTrackOverlayPress(ActionCall& c) {
    c.app.videoTrackOverlay = !c.app.videoTrackOverlay;
    return true;
}

}  // namespace mixeractions

}  // namespace corvane::actions
