// Keyboard shortcuts and controller keys: the "keyboard" value's specifier names an action
// and an optional parameter ("action parameter"). Most actions run the button value that
// does the same job, on press and on release; the others act on the decks, the mixer, the
// popup menu, the browser lists and the preview directly. Unknown names do nothing.
#include <array>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "browser/BrowserRows.h"
#include "browser/PlaylistEditing.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/Skin.h"
#include "skin/SkinColor.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/widgets/SkinTextBox.h"
#include "tags/ID3v2Tag.h"

namespace corvane::actions {

using namespace appvalues;

namespace {

// The parsed specifier.
struct Key {
    // The first word of the specifier. Both tables are matched against it exactly, so case counts.
    std::string name;
    std::string parameter;  // empty when absent
    // Tells a missing parameter from one that parses to 0. setTrackColour and loadBrowsed depend
    // on the difference, since value is 0 in both cases.
    bool hasParameter = false;
    double value = 0;
};

// Empty words are dropped, so extra blanks do no harm, and words after the second are ignored. "
// gain_up  0.5 x" gives the name "gain_up", the parameter "0.5" and the value 0.5. An empty
// specifier leaves the name empty, which matches no table entry.
Key parseKey(const std::string& spec) {
    Key k;
    const std::vector<std::string> words = splitString(spec, " ");
    std::vector<std::string> kept;
    for (const std::string& w : words)
        if (!w.empty()) kept.push_back(w);
    if (!kept.empty()) k.name = kept[0];
    if (kept.size() > 1) {
        k.parameter = kept[1];
        k.hasParameter = true;
        k.value = parseDouble(k.parameter);  // 0 when it is no number
    }
    return k;
}

// Actions that translate into one button value (on press and on release).
struct Translation {
    const char* name;
    int32_t value;
    const char* specifier;  // null: the parameter text; "%fixed": parameter + " fixed"
};

// Searched before kKeyRows, so a name placed in both tables would run only its translation.
// Several names may share one button value and differ only in the specifier, as cue_prev and
// cue_next do.
constexpr Translation kTranslations[] = {
    {"play", kPlay, nullptr},
    {"pause", kPause, nullptr},
    {"stop", kCue, nullptr},
    {"pitch_up", kPitchUp, nullptr},
    {"pitch_down", kPitchDown, nullptr},
    {"pitch_equal", kMatchBpm, nullptr},
    {"pitch_zero", kPitchReset, nullptr},
    {"ud_pitch_bend_down_fixed", kPitchBendDown, "%fixed"},
    {"ud_pitch_bend_up_fixed", kPitchBendUp, "%fixed"},
    {"ud_pitch_bend_down", kPitchBendDown, nullptr},
    {"ud_pitch_bend_up", kPitchBendUp, nullptr},
    {"cue_left", kPitchBendDown, "%fixed"},
    {"cue_right", kPitchBendUp, "%fixed"},
    {"cue_prev", kCuePoint, "-1x"},
    {"cue_next", kCuePoint, "+1x"},
    {"loop_startstop", kLoop, nullptr},
    {"loop_setout", kLoopSetOut, nullptr},
    {"loop_setoutbeats", kLoopSetOut, "beats"},
    {"loop_setin", kLoopSetIn, nullptr},
};

// Control states the held keys ask for.
constexpr int kControlBackspin = 8;
constexpr double kFastForwardAmount = 150;
// Stands in when the key's parameter is below 100 or absent.
constexpr double kDefaultBackspin = 3000;
// The share of the band's range moved by one press when the key has no parameter, or 0.
constexpr double kDefaultEqStep = 0.25;

// The volume each deck had when its cut key went down (UI thread).
std::array<double, 4> gCutVolume{1, 1, 1, 1};

// The translated button's specifier for the key's parameter.
std::string translatedSpec(const Translation& t, const Key& k) {
    // A null specifier passes the parameter through unchanged, and it may be empty.
    if (!t.specifier) return k.parameter;
    // With "%fixed" a parameter of "4" becomes "4 fixed". Other specifiers replace the parameter
    // altogether, so "cue_next 5" still yields "+1x".
    return std::string(t.specifier) == "%fixed" ? k.parameter + " fixed" : t.specifier;
}

// Null means that the name is no translation, and the callers then go on to kKeyRows.
const Translation* translationOf(const Key& k) {
    for (const Translation& t : kTranslations)
        if (k.name == t.name) return &t;
    return nullptr;
}

// --- actions held down: they run on press and on release --------------------------------

void playFromStart(ActionCall& c, const Key& k) {
    // The jump to the start belongs to the press alone and comes before play is run. The play
    // value below gets the release as well, like the plain play key.
    if (CorvanePlayer* d = c.player(); d && !c.released) d->seekMs(false, 0);
    c.ui.executeActionState(kPlay, k.parameter, c.deck, c.released, 1);
}

// The release sets the deck back to idle, so this action has to stay marked as held in kKeyRows.
// Without the release call the deck would be left in reverse.
void playReversed(ActionCall& c, const Key&) {
    if (CorvanePlayer* d = c.player())
        d->setControlState(0, 0, 0, c.released ? kControlIdle : kControlReverse);
}

// Works like playReversed, but with a bend: the press applies the fixed amount, and the release
// passes 0 together with the idle state.
void fastForward(ActionCall& c, const Key&) {
    if (CorvanePlayer* d = c.player())
        d->setControlState(c.released ? 0 : kFastForwardAmount, 0, 0,
                           c.released ? kControlIdle : kControlBend);
}

// Serves ud_loop_quick and ud_loopreversed: the press starts an automatic loop and the release
// leaves it. The reversed form also plays backwards meanwhile, so its release has a second state
// to undo.
void heldLoop(ActionCall& c, const Key& k) {
    CorvanePlayer* d = c.player();
    if (!d) return;
    const bool reversed = k.name == "ud_loopreversed";
    if (c.released) {
        d->exitLoop();
        if (reversed) d->setControlState(0, 0, 0, kControlIdle);
        return;
    }
    // A missing, zero, negative or non-numeric parameter keeps the deck's present loop length.
    // "ud_loop_quick 4" sets it to 4, and that length remains on the deck after the release.
    if (k.value > 0) d->loopLength = k.value;
    if (reversed) {
        // loopSetStart belongs to the whole application, not to this key. It is switched off just
        // for the startAutoLoop call and put back at once, so that loops started by other means
        // still follow the setting.
        const bool setStart = c.app.loopSetStart;
        c.app.loopSetStart = false;
        d->startAutoLoop();
        c.app.loopSetStart = setStart;
        d->setControlState(0, 0, 0, kControlReverse);
    } else {
        d->startAutoLoop();
    }
}

// The press stores the deck's volume in gCutVolume and then sets it to 0; the release writes the
// stored volume back, whatever the volume was set to in between.
void volumeCut(ActionCall& c, const Key&) {
    if (!c.player()) return;
    double& kept = gCutVolume[size_t(c.deck)];
    if (!c.released) {
        // The volume has to be read before it is zeroed, or the release would restore 0.
        kept = c.ui.getValue(kVolumePlayer, std::string(), c.deck);
        c.ui.setValue(kVolumePlayer, std::string(), c.deck, 0);
    } else {
        c.ui.setValue(kVolumePlayer, std::string(), c.deck, kept);
    }
}

// --- lists ------------------------------------------------------------------------------------

// The file path of a row: its "FileName" column (column 0 when the list names none).
std::string rowFile(BrowserListRows& list, int row) {
    // Takes the list's lock itself. A std::mutex can't be locked twice by one thread, so callers
    // must not hold it already.
    std::lock_guard<std::mutex> hold(list.lock);
    // Callers take row numbers from an earlier copy of the selection, and the list may have been
    // refilled since. A row that is gone gives an empty path, which they treat as no file.
    if (row < 0 || size_t(row) >= list.rows.size()) return std::string();
    size_t column = 0;
    for (size_t i = 0; i < list.columns.size(); ++i)
        if (list.columns[i] == "FileName") column = i;
    const BrowserListItem& item = *list.rows[size_t(row)];
    // A row may have fewer texts than the list has columns; it then has no path either.
    return column < item.texts.size() ? item.texts[column] : std::string();
}

// Returns a copy, so that callers can loop over it without holding the lock. The indices may be
// out of date by the time they are used and must be checked against the rows again, as rowFile
// does.
std::vector<int> selectedRows(BrowserListRows& list) {
    std::lock_guard<std::mutex> hold(list.lock);
    return list.selected;
}

// A null list, an empty selection and a row without a path all give an empty string, so callers
// need a single test. The row taken is the front of the selection, which need not be the topmost
// one.
std::string firstSelectedFile(BrowserListRows* list) {
    if (!list) return std::string();
    const std::vector<int> rows = selectedRows(*list);
    return rows.empty() ? std::string() : rowFile(*list, rows.front());
}

// Null without playlist editing or while no list is active. Callers test for both at once.
BrowserListRows* activeList(Corvane& app) {
    return app.playlistEditing ? app.playlistEditing->activeList : nullptr;
}

// The pane's list (pane 0's when the pane has none).
BrowserListRows* paneList(Corvane& app, int pane, BrowserListRows* BrowserPane::*which) {
    // The member pointer picks the list, such as &BrowserPane::tree or &BrowserPane::fileList, so
    // one lookup serves them all. The result can be null even after falling back to pane 0, and
    // callers must test it.
    if (!app.browserPanes) return nullptr;
    auto& panes = app.browserPanes->panes;
    if (pane >= 0 && size_t(pane) < panes.size() && panes[size_t(pane)].*which)
        return panes[size_t(pane)].*which;
    return panes[0].*which;
}

// An empty path or an invalid deck number is ignored, so callers can pass on the result of a
// lookup that found nothing.
void loadInto(Corvane& app, int deck, const std::string& path) {
    if (!path.empty() && validDeck(deck)) app.loadIntoDeck(deck, path);
}

// The popup window's list object and list; null when there is none.
SkinObject* popupListObject(CorvaneSkinInterface& ui) {
    // The list is taken to be the first object on the first tab of the first tab group. Its type
    // isn't tested here; the callers ask getListBox for it and test that result for null.
    SkinWindow* popup = ui.skin ? ui.skin->findWindow("_popupwindow") : nullptr;
    if (!popup || popup->tabGroups.empty() || popup->tabGroups[0]->tabs.empty()) return nullptr;
    SkinTab& tab = *popup->tabGroups[0]->tabs[0];
    return tab.getObjectCount() > 0 ? tab.getObject(0) : nullptr;
}

// Works in two steps. Without a parameter it fills and shows the popup menu, whose rows carry this
// same action with a number. With a number it colours the selected tracks: 1 stands for no colour
// and 2 for the skin's first colour.
void setTrackColour(ActionCall& c, const Key& k) {
    BrowserListRows* list = activeList(c.app);
    Skin* skin = c.ui.skin;
    const int colours = skin ? int(skin->songColors.size()) : 0;
    if (!k.hasParameter) {
        SkinObject* host = popupListObject(c.ui);
        SkinListBox* popup = host ? c.ui.getListBox(host) : nullptr;
        if (!popup) return;
        popup->clear();
        // The texts are the label, the value's name, its specifier and the deck. The specifier has
        // a parameter, so running it takes the colouring branch instead of opening the menu again.
        popup->addItem({"None", "Keyboard", "pl_settrackcolor 1", std::to_string(c.deck)});
        // The numbers are offset by 2 because 1 is taken by "None". Three skin colours get 2, 3
        // and 4, and the subtraction further down must match this offset.
        for (int i = 0; i < colours; ++i) {
            SkinListItem* row = popup->addItem({skin->songColors[size_t(i)]->name, "Keyboard",
                                                "pl_settrackcolor " + std::to_string(i + 2),
                                                std::to_string(c.deck)});
            row->textColour = skin->songColors[size_t(i)]->value;
        }
        SkinWindow* window = c.window ? c.window : c.object.window;
        c.ui.showPopupWindow(window, 0, -1, -1, popup->getContentWidth(), popup->getContentHeight(),
                             true);
        return;
    }
    if (!list) return;
    // Undoes the menu's offset. With two colours, 3 gives index 1, while 4 gives index 2 and is
    // refused below. A parameter of 1 or less, or one that is no number, gives a negative index
    // and means no colour. Without a skin there are no colours, so only clearing gets past the
    // test, and songColors isn't touched.
    const int i = int(k.value - 2);
    if (i >= colours) return;
    for (int row : selectedRows(*list)) {
        const std::string path = rowFile(*list, row);
        CID3v2Tag* tag = path.empty() ? nullptr : c.app.getTag(path, false);
        if (!tag) continue;
        // The tag keeps the colour's name, while the row below keeps its value for display.
        tag->setUserText("Color", i < 0 ? std::string() : skin->songColors[size_t(i)]->name);
        {
            // The lock covers only the change to the row, because rowFile above takes the same
            // lock itself.
            std::lock_guard<std::mutex> hold(list->lock);
            // The list may have shrunk since the path was read. A negative row can't get here, as
            // rowFile gives it an empty path and the loop has then moved on.
            if (size_t(row) < list->rows.size()) {
                BrowserListItem& item = *list->rows[size_t(row)];
                item.hasColor = i >= 0;
                item.color = i < 0 ? 0 : skin->songColors[size_t(i)]->value;
            }
        }
        list->layoutRows();
    }
}

// The tags of the active list's selected rows, each with one reference for the caller to
// hand on; empty when the active list is no browser list.
std::vector<CID3v2Tag*> selectedTags(Corvane& app) {
    std::vector<CID3v2Tag*> tags;
    BrowserListRows* list = activeList(app);
    // Leaves before any reference is taken, so an empty result leaves nothing to release.
    if (!list || !app.browserPanes || !app.browserPanes->isBrowserList(list)) return tags;
    std::lock_guard<std::mutex> hold(list->lock);
    for (int row : list->selected) {
        if (row < 0 || size_t(row) >= list->rows.size()) continue;
        if (CID3v2Tag* tag = list->rows[size_t(row)]->getTag()) {
            // The reference is taken while the list is still locked, so the tag stays alive if its
            // row goes away afterwards. The caller has to use up each reference exactly once:
            // addSelectionTo hands it to appendEntry and removeFromWaitlist calls release.
            tag->addRef();
            tags.push_back(tag);
        }
    }
    return tags;
}

// The panes showing the folder object in their file list are refreshed, and those showing
// it in their playlist list refilled.
void refreshPanesShowing(Corvane& app, TagCacheDirectory* folder) {
    // One pane can show the folder in both its lists, so the two tests are made independently for
    // each pane.
    if (!app.browserPanes || !folder) return;
    auto& panes = app.browserPanes->panes;
    for (size_t p = 0; p < panes.size(); ++p) {
        if (panes[p].shownFolder.load() == folder) app.browserPanes->requestPaneRefresh(int(p));
        if (panes[p].shownPlaylist == folder && panes[p].playlistList)
            app.browserPanes->refreshPlaylistPane(int(p));
    }
}

void addSelectionTo(Corvane& app, TagCacheDirectory* target) {
    // Must come before selectedTags is called, or the references taken there would have no one to
    // pass them to. It also lets callers pass the result of waitlistFolder untested.
    if (!target) return;
    for (CID3v2Tag* tag : selectedTags(app)) target->appendEntry(tag);
    refreshPanesShowing(app, target);
}

TagCacheDirectory* waitlistFolder(Corvane& app) {
    // Null without a library, so callers have to test it.
    return app.library ? app.library->getDirectory(app.waitlistPath(), false, false, false, 2)
                       : nullptr;
}

// Every search box on the current tabs takes its window's focus; the last one found keeps
// the keys.
void focusSearchField(ActionCall& c) {
    Skin* skin = c.ui.skin;
    if (!skin) return;
    for (const auto& window : skin->windows)
        for (const auto& group : window->tabGroups) {
            if (group->tabs.empty()) continue;
            SkinTab* tab = group->getCurrentTab(0);
            if (!tab) continue;
            for (int i = 0; i < tab->getObjectCount(); ++i) {
                SkinObject* o = tab->getObject(i);
                // The type alone isn't enough, since a text box may show some other value. Only
                // one bound to the search field takes the focus.
                if (!o || o->type != kObjectTextBox || o->value != kSearchField) continue;
                window->focusObject[0] = o;
                skin->activeWindow = window.get();
                skin->activeInstance = 0;
                if (SkinTextBox* box = c.ui.textBoxOf(o, 0)) box->refreshText();
            }
        }
}

// The active list's first selected track is marked as played, or loses the mark; every
// pane's lists are filled again to show it.
void markPlayed(Corvane& app) {
    // The path is read before the lists are refilled, since a refill can change the selection it
    // comes from.
    const std::string path = firstSelectedFile(activeList(app));
    if (path.empty()) return;
    app.toggleMarkedPlayed(path);
    if (!app.browserPanes) return;
    auto& panes = app.browserPanes->panes;
    for (int p = 0; p < kPaneCount; ++p) {
        if (BrowserListRows* list = panes[size_t(p)].playlistList) {
            // The refill keeps the DJ's selection where the list comes back with its rows.
            std::vector<int> chosen;
            size_t before = 0;
            {
                std::lock_guard<std::mutex> hold(list->lock);
                chosen = list->selected;
                before = list->rows.size();
            }
            // Called after the lock is let go, because it refills this very list.
            app.browserPanes->refreshPlaylistPane(p);
            std::lock_guard<std::mutex> hold(list->lock);
            // The saved indices fit only if the number of rows is unchanged, and a selection made
            // by the refill itself is kept. With 40 rows before and after, rows 3 and 7 are
            // selected again; with 39 they could be other tracks, so they are dropped.
            if (list->rows.size() == before && list->selected.empty()) list->selected = chosen;
        }
        if (panes[size_t(p)].fileList) app.browserPanes->requestPaneRefresh(p);
    }
}

// Loads the track that automix places after (step 1) or before (step -1) a reference track. The
// reference is the deck's own track.
void loadNext(ActionCall& c, int step) {
    CorvanePlayer* d = c.player();
    if (!d) return;
    auto loaded = [](CorvanePlayer* p) {
        return p && p->trackLoaded && p->getTag() ? p->getTag()->path : std::string();
    };
    std::string reference = loaded(d);
    // An empty deck borrows the track of another one: deck 0 looks at deck 1, and the other decks
    // look at deck 0.
    if (reference.empty()) reference = loaded(c.app.getDeck(c.deck == 0 ? 1 : 0));
    const std::string next =
        c.app.automix.nextAutomixTrack(reference, false, nullptr, nullptr, step, false, nullptr);
    // If automix has no track to offer, the path is empty and loadInto leaves the deck alone.
    loadInto(c.app, c.deck, next);
}

// Reads the value as a share of its range, adds delta and writes it back. Nothing is limited here:
// a volume of 0.5 with "mainvolume_down 0.1" is written as 0.4, and a sum outside 0 to 1 goes to
// setValuePercent as it is.
void stepPercent(ActionCall& c, int32_t value, const std::string& spec, double delta) {
    c.ui.setValuePercent(value, spec, c.deck, c.ui.getValuePercent(value, spec, c.deck) + delta);
}

// --- actions of the press alone ---------------------------------------------------------

void backspin(ActionCall& c, const Key& k) {
    // "pitch_backspin 2000" passes 2000, while 50, a negative number or no parameter passes the
    // default of 3000.
    if (CorvanePlayer* d = c.player())
        d->setControlState(k.value < 100 ? kDefaultBackspin : k.value, 0, 0, kControlBackspin);
}

void scrollPopup(ActionCall& c, const Key& k) {
    SkinObject* host = popupListObject(c.ui);
    if (SkinListBox* list = host ? c.ui.getListBox(host) : nullptr)
        list->moveSelection(k.name == "popupmenu_scrolldown" ? 1 : -1);
}

void selectInPopup(ActionCall& c, const Key&) {
    SkinObject* host = popupListObject(c.ui);
    SkinListBox* list = host ? c.ui.getListBox(host) : nullptr;
    // Does nothing until a row is selected. The selected item is then passed on as a menu command
    // of the popup's list object.
    if (list && list->getSelectedCount() > 0)
        c.ui.menuCommand(host, {list->getSelectedItem(0)}, 1, 0);
}

void scrollActiveList(ActionCall& c, const Key& k) {
    if (!c.app.playlistEditing) return;
    if (k.name == "pl_active_scrolldown")
        c.app.playlistEditing->selectNextInActiveList();
    else
        c.app.playlistEditing->selectPreviousInActiveList();
}

void scrollFolders(ActionCall& c, const Key& k) {
    // The deck number doubles as the pane number. If that pane has no tree, paneList gives pane
    // 0's, so the key still scrolls something in a skin with a single tree.
    if (BrowserListRows* tree = paneList(c.app, c.deck, &BrowserPane::tree)) {
        if (k.name == "plbrowsefolders_scrolldown")
            tree->selectNextRows(1, false);
        else
            tree->selectPreviousRows(1, false);
    }
}

void loadActiveSelection(ActionCall& c, const Key& k) {
    BrowserListRows* list = activeList(c.app);
    if (!list) return;
    const std::vector<int> rows = selectedRows(*list);
    if (rows.empty()) return;
    const std::string path = rowFile(*list, rows.front());
    if (path.empty()) return;
    // A negative parameter, as in "pl_active_load -1", leaves the choice of deck to
    // loadToFreeDeck. Without a parameter the value is 0 and the call's own deck is used.
    if (k.value < 0)
        c.app.loadToFreeDeck(path);
    else
        loadInto(c.app, c.deck, path);
}

// Reads the file list of the deck's pane, whichever list is active. This sets the plbrowse_ keys
// apart from the pl_active_ ones.
std::string browsedFile(ActionCall& c) {
    return firstSelectedFile(paneList(c.app, c.deck, &BrowserPane::fileList));
}

void loadBrowsed(ActionCall& c, const Key& k) {
    // Parameters 1 to 3 name a deck, so "plbrowse_load 2" loads deck 2. A 0, a missing parameter
    // or plain text means the call's own deck.
    const bool named = k.hasParameter && k.value > 0 && k.value < 4;
    loadInto(c.app, named ? int(k.value) : c.deck, browsedFile(c));
}

void loadBrowsedToSide(ActionCall& c, const Key& k) {
    loadInto(c.app, k.name == "plbrowse_loadright" ? 1 : 0, browsedFile(c));
}

void loadBrowsedToFree(ActionCall& c, const Key& k) {
    const std::string path = browsedFile(c);
    if (path.empty()) return;
    // The negative parameter works the opposite way from loadActiveSelection: here it means the
    // call's own deck, and a missing parameter or 0 means a free one. Parameters 1 to 3 name the
    // deck.
    if (k.value < 0)
        loadInto(c.app, c.deck, path);
    else if (k.value >= 1 && k.value < 4)
        loadInto(c.app, int(k.value), path);
    else
        c.app.loadToFreeDeck(path);
}

// Switches back and forth: a pane that shows something else goes to the waitlist, and one already
// there returns to where it was.
void showWaitlist(ActionCall& c, const Key&) {
    Corvane& app = c.app;
    if (!app.browserPanes || c.deck < 0 || c.deck >= 4) return;
    const std::string waitlist = app.waitlistPath();
    if (app.browserPanes->location(c.deck) == waitlist) {
        const auto& history = app.browserPanes->panes[size_t(c.deck)].folderHistory;
        // Goes from the newest entry backwards to the first that isn't the waitlist itself. If
        // there is none, the pane stays on the waitlist.
        for (auto it = history.rbegin(); it != history.rend(); ++it)
            if (*it != waitlist) {
                app.browserPanes->browseTo(c.deck, *it);
                break;
            }
    } else {
        // Creates the file before browsing to it. This write is why the action's row in kKeyRows
        // is marked as touching files.
        if (!fileExists(waitlist)) writeFileAtomic(waitlist, std::string());
        app.browserPanes->browseTo(c.deck, waitlist);
    }
}

void previewTrack(ActionCall& c, const Key&) {
    // The same key starts and stops the preview. Stopping needs no selection, so it is tried
    // first.
    if (c.app.isPreviewing()) {
        c.app.stopPreview();
    } else {
        const std::string path = firstSelectedFile(activeList(c.app));
        if (!path.empty()) c.app.previewFile(path);
    }
}

void stepGain(ActionCall& c, const Key& k) {
    const double now = c.ui.getValue(kEffect, "amp_set", c.deck);
    // The step is the parameter itself with no default, so without one the gain is written back
    // unchanged.
    c.ui.setValue(kEffect, "amp_set", c.deck, now + (k.name == "gain_up" ? k.value : -k.value));
}

// "fx_eq_<band>_up" and "_down".
void stepEq(ActionCall& c, const Key& k) {
    const std::string& n = k.name;
    // The band lies between the six characters of "fx_eq_" and the last underscore. In
    // "fx_eq_low_up" that underscore is at position 9, so three characters are taken, and "low"
    // becomes "eq_low".
    const std::string band = n.substr(6, n.rfind('_') - 6);
    const double step = k.value == 0 ? kDefaultEqStep : k.value;
    stepPercent(c, kEffect, "eq_" + band, endsWith(n, "_up") ? step : -step);
}

void fadeFull(ActionCall& c, const Key& k) {
    // 1 is fully right, 0 fully left, and any other name served by this function goes to the
    // middle. The key's parameter is passed on as the specifier.
    c.ui.setValuePercent(kCrossfaderTo, k.parameter, c.deck,
                         k.name == "fade_right_full"  ? 1
                         : k.name == "fade_left_full" ? 0
                                                      : 0.5);
}

void addToPlaylist(ActionCall& c, const Key&) {
    Corvane& app = c.app;
    TagCacheDirectory* target = nullptr;
    // The playlist shown in the deck's own pane comes first, then the one in pane 0, and the
    // waitlist last. If even that is missing, addSelectionTo does nothing.
    if (app.browserPanes && c.deck >= 0 && size_t(c.deck) < app.browserPanes->panes.size())
        target = app.browserPanes->panes[size_t(c.deck)].shownPlaylist;
    if (!target && app.browserPanes) target = app.browserPanes->panes[0].shownPlaylist;
    if (!target) target = waitlistFolder(app);
    addSelectionTo(app, target);
}

void removeFromWaitlist(ActionCall& c, const Key&) {
    Corvane& app = c.app;
    TagCacheDirectory* waitlist = waitlistFolder(app);
    // Returns before selectedTags takes its references, since only the loop below releases them.
    if (!waitlist) return;
    for (CID3v2Tag* tag : selectedTags(app)) {
        waitlist->removeEntry(tag->path, -1);
        // removeEntry is given just the path, so the reference from selectedTags is still held
        // here and has to be released.
        tag->release();
    }
    if (!app.browserPanes) return;
    auto& panes = app.browserPanes->panes;
    for (size_t p = 0; p < panes.size(); ++p) {
        // Panes are found by the waitlist's path here, not by the folder object as in
        // refreshPanesShowing.
        if (app.browserPanes->location(int(p)) == app.waitlistPath())
            app.browserPanes->requestPaneRefresh(int(p));
        if (panes[p].currentPlaylist == app.waitlistPath())
            app.browserPanes->refreshPlaylistPane(int(p));
    }
}

void openSelectedFolder(ActionCall& c, const Key&) {
    Corvane& app = c.app;
    if (!app.browserPanes || !validDeck(c.deck)) return;
    auto& panes = app.browserPanes->panes;
    // When the deck's pane has no tree, pane 0 takes over completely: its tree supplies the folder
    // and it is also the pane that browses there.
    const int pane = panes[size_t(c.deck)].tree ? c.deck : 0;
    BrowserListRows* tree = panes[size_t(pane)].tree;
    if (!tree) return;
    std::string folder;
    {
        // Only the path is copied under the lock; browseTo runs after the lock is released.
        std::lock_guard<std::mutex> hold(tree->lock);
        if (!tree->selected.empty() && tree->selected.front() >= 0 &&
            size_t(tree->selected.front()) < tree->rows.size()) {
            const BrowserListItem& row = *tree->rows[size_t(tree->selected.front())];
            if (row.texts.size() > 1) folder = row.texts[1];  // name, then path
        }
    }
    if (!folder.empty()) app.browserPanes->browseTo(pane, folder);
}

void editSelection(ActionCall& c, const Key&) {
    // Opens the tag editor only when the active list is a browser list with something selected;
    // otherwise the key does nothing.
    BrowserListRows* list = activeList(c.app);
    if (list && c.app.browserPanes && c.app.browserPanes->isBrowserList(list) &&
        !selectedRows(*list).empty())
        c.ui.executeAction(kOpenTagEditor, std::string(), c.deck);
}

// Every keyboard action but the translations: its name, what it does, whether it runs on
// release too (held keys; c.released tells which) and whether it writes files, starts a
// program or writes settings to disk. A name not here (nor a translation) does nothing,
// and has no answer for remote clients.
struct KeyRow {
    const char* name;
    // One function may serve several names and tell them apart by k.name, as stepEq and heldLoop
    // do. A new name added for such a function must fit the tests made there.
    void (*run)(ActionCall& c, const Key& k);
    // When false, runKeyboardAction drops the release, so the function runs once for each press
    // and needn't look at c.released.
    bool held;
    // The answer that keyboardActionTouchesFiles gives for this name. It has to be kept in step
    // with what the function does.
    bool touchesFiles;
};

// Searched from the top by exact name, after kTranslations has had no match.
const KeyRow kKeyRows[] = {
    {"playfromstart", playFromStart, true, false},
    {"ud_pitch_reversed", playReversed, true, false},
    {"ud_pitch_fastforward", fastForward, true, false},
    {"ud_loopreversed", heldLoop, true, false},
    {"ud_loop_quick", heldLoop, true, false},
    {"ud_volume_cut", volumeCut, true, false},
    {"pitch_backspin", backspin, false, false},
    {"popupmenu_scrolldown", scrollPopup, false, false},
    {"popupmenu_scrollup", scrollPopup, false, false},
    {"popupmenu_select", selectInPopup, false, false},
    {"pl_active_scrolldown", scrollActiveList, false, false},
    {"pl_active_scrollup", scrollActiveList, false, false},
    {"plbrowsefolders_scrolldown", scrollFolders, false, false},
    {"plbrowsefolders_scrollup", scrollFolders, false, false},
    {"pl_active_switch",
     [](ActionCall& c, const Key&) {
         if (c.app.playlistEditing) c.app.playlistEditing->selectActiveList(kActiveListCycle);
     },
     false, false},
    {"pl_active_markplayed", [](ActionCall& c, const Key&) { markPlayed(c.app); }, false, false},
    {"pl_active_load", loadActiveSelection, false, false},
    {"pl_active_select", loadActiveSelection, false, false},
    {"plbrowse_load", loadBrowsed, false, false},
    {"plbrowse_loadright", loadBrowsedToSide, false, false},
    {"plbrowse_loadleft", loadBrowsedToSide, false, false},
    {"plbrowse_loadfree", loadBrowsedToFree, false, false},
    // The folder comes from a dialog: the DJ's answer.
    {"pl_addfavouritefolder",
     [](ActionCall& c, const Key&) {
         c.ui.executeActionState(kAddFavouriteFolder, std::string(), c.deck, false, 1);
     },
     false, false},
    // Writes an empty waitlist when there is none.
    {"pl_waitlist", showWaitlist, false, true},
    {"pl_previewtrack", previewTrack, false, false},
    {"pl_previewtrack_stop", [](ActionCall& c, const Key&) { c.app.stopPreview(); }, false, false},
    {"pl_previewtrack_ff", [](ActionCall& c, const Key& k) { c.app.seekPreview(k.value); }, false,
     false},
    {"pl_previewtrack_rew", [](ActionCall& c, const Key& k) { c.app.seekPreview(-k.value); }, false,
     false},
    {"pl_settrackcolor", setTrackColour, false, false},
    {"loadnext", [](ActionCall& c, const Key&) { loadNext(c, 1); }, false, false},
    {"loadprevious", [](ActionCall& c, const Key&) { loadNext(c, -1); }, false, false},
    {"gain_up", stepGain, false, false},
    {"gain_down", stepGain, false, false},
    {"fx_eq_low_up", stepEq, false, false},
    {"fx_eq_low_down", stepEq, false, false},
    {"fx_eq_mid_up", stepEq, false, false},
    {"fx_eq_mid_down", stepEq, false, false},
    {"fx_eq_high_up", stepEq, false, false},
    {"fx_eq_high_down", stepEq, false, false},
    {"loop_stop",
     [](ActionCall& c, const Key&) {
         if (CorvanePlayer* d = c.player()) d->exitLoop();
     },
     false, false},
    {"loop_setlength",
     [](ActionCall& c, const Key& k) {
         if (CorvanePlayer* d = c.player()) d->loopLength = k.value;
     },
     false, false},
    {"fade_right_full", fadeFull, false, false},
    {"fade_left_full", fadeFull, false, false},
    {"fade_center", fadeFull, false, false},
    {"fade_right",
     [](ActionCall& c, const Key& k) { stepPercent(c, kCrossfaderTo, k.parameter, k.value); },
     false, false},
    {"fade_left",
     [](ActionCall& c, const Key& k) { stepPercent(c, kCrossfaderTo, k.parameter, -k.value); },
     false, false},
    {"mainvolume_up",
     [](ActionCall& c, const Key& k) { stepPercent(c, kVolumeMasterTo, std::string(), k.value); },
     false, false},
    {"mainvolume_down",
     [](ActionCall& c, const Key& k) { stepPercent(c, kVolumeMasterTo, std::string(), -k.value); },
     false, false},
    {"mainvolume_zero",
     [](ActionCall& c, const Key&) {
         c.ui.setValuePercent(kVolumeMasterTo, std::string(), c.deck, 0);
     },
     false, false},
    {"mixnow", [](ActionCall& c, const Key&) { c.app.automix.mixNow(false); }, false, false},
    {"pl_waitlist_add",
     [](ActionCall& c, const Key&) { addSelectionTo(c.app, waitlistFolder(c.app)); }, false, false},
    {"pl_playlist_add", addToPlaylist, false, false},
    {"pl_waitlist_remove", removeFromWaitlist, false, false},
    {"plbrowsefolders_select", openSelectedFolder, false, false},
    {"pl_edit", editSelection, false, false},
    {"focussearchfield", [](ActionCall& c, const Key&) { focusSearchField(c); }, false, false},
    {"opensearchwindow", [](ActionCall& c, const Key&) { focusSearchField(c); }, false, false},
};

const KeyRow* keyRowOf(const Key& k) {
    for (const KeyRow& row : kKeyRows)
        if (k.name == row.name) return &row;
    return nullptr;
}

}  // namespace

// Empty when there is no active list, no selection or no path in the selected row.
std::string activeListFirstFile(Corvane& app) {
    return firstSelectedFile(activeList(app));
}

void runKeyboardAction(ActionCall& c) {
    const Key k = parseKey(c.spec);
    if (const Translation* t = translationOf(k)) {
        // Translations get press and release alike, with c.released passed on, so a button value
        // that acts while held can also end.
        c.ui.executeActionState(t->value, translatedSpec(*t, k), c.deck, c.released, 1);
        return;
    }
    const KeyRow* row = keyRowOf(k);
    // An unknown name has no row and is ignored. The release reaches held actions only; without
    // this test a key such as loadnext would load a second track when let go.
    if (row && (row->held || !c.released)) row->run(c, k);
}

std::vector<std::string> keyboardActionNames() {
    std::vector<std::string> names;
    for (const Translation& t : kTranslations) names.push_back(t.name);
    for (const KeyRow& row : kKeyRows) names.push_back(row.name);
    return names;
}

// Takes the whole specifier, because the answer for a translation can depend on its parameter. It
// asks about the same value and specifier that runKeyboardAction would execute.
bool keyboardActionTouchesFiles(const std::string& spec) {
    const Key k = parseKey(spec);
    if (const Translation* t = translationOf(k))
        return !fileOrProgramCommand(t->value, translatedSpec(*t, k)).empty();
    const KeyRow* row = keyRowOf(k);
    // An unknown or empty name answers true, although running it would do nothing, so a new action
    // counts as touching files until it has a row that says otherwise.
    return !row || row->touchesFiles;
}

}  // namespace corvane::actions
