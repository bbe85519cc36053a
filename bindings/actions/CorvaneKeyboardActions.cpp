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
    std::string name;
    std::string parameter;  // empty when absent
    bool hasParameter = false;
    double value = 0;
};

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
constexpr double kDefaultBackspin = 3000;
constexpr double kDefaultEqStep = 0.25;

// The volume each deck had when its cut key went down (UI thread).
std::array<double, 4> gCutVolume{1, 1, 1, 1};

// Runs the press-and-release group; true when the name is one of them.
bool runHeldAction(ActionCall& c, const Key& k) {
    for (const Translation& t : kTranslations) {
        if (k.name != t.name) continue;
        std::string spec = k.parameter;
        if (t.specifier)
            spec = std::string(t.specifier) == "%fixed" ? k.parameter + " fixed" : t.specifier;
        c.ui.executeActionState(t.value, spec, c.deck, c.released, 1);
        return true;
    }
    CorvanePlayer* d = c.player();
    if (k.name == "playfromstart") {
        if (d && !c.released) d->seekMs(false, 0);
        c.ui.executeActionState(kPlay, k.parameter, c.deck, c.released, 1);
        return true;
    }
    if (k.name == "ud_pitch_reversed") {
        if (d) d->setControlState(0, 0, 0, c.released ? kControlIdle : kControlReverse);
        return true;
    }
    if (k.name == "ud_pitch_fastforward") {
        if (d)
            d->setControlState(c.released ? 0 : kFastForwardAmount, 0, 0,
                               c.released ? kControlIdle : kControlBend);
        return true;
    }
    if (k.name == "ud_loopreversed" || k.name == "ud_loop_quick") {
        if (!d) return true;
        if (c.released) {
            d->exitLoop();
            if (k.name == "ud_loopreversed") d->setControlState(0, 0, 0, kControlIdle);
            return true;
        }
        if (k.value > 0) d->loopLength = k.value;
        if (k.name == "ud_loopreversed") {
            const bool setStart = c.app.loopSetStart;
            c.app.loopSetStart = false;
            d->startAutoLoop();
            c.app.loopSetStart = setStart;
            d->setControlState(0, 0, 0, kControlReverse);
        } else {
            d->startAutoLoop();
        }
        return true;
    }
    if (k.name == "ud_volume_cut") {
        if (!d) return true;
        double& kept = gCutVolume[size_t(c.deck)];
        if (!c.released) {
            kept = c.ui.getValue(kVolumePlayer, std::string(), c.deck);
            c.ui.setValue(kVolumePlayer, std::string(), c.deck, 0);
        } else {
            c.ui.setValue(kVolumePlayer, std::string(), c.deck, kept);
        }
        return true;
    }
    return false;
}

// --- lists ------------------------------------------------------------------------------------

// The file path of a row: its "FileName" column (column 0 when the list names none).
std::string rowFile(BrowserListRows& list, int row) {
    std::lock_guard<std::mutex> hold(list.lock);
    if (row < 0 || size_t(row) >= list.rows.size()) return std::string();
    size_t column = 0;
    for (size_t i = 0; i < list.columns.size(); ++i)
        if (list.columns[i] == "FileName") column = i;
    const BrowserListItem& item = *list.rows[size_t(row)];
    return column < item.texts.size() ? item.texts[column] : std::string();
}

std::vector<int> selectedRows(BrowserListRows& list) {
    std::lock_guard<std::mutex> hold(list.lock);
    return list.selected;
}

std::string firstSelectedFile(BrowserListRows* list) {
    if (!list) return std::string();
    const std::vector<int> rows = selectedRows(*list);
    return rows.empty() ? std::string() : rowFile(*list, rows.front());
}

BrowserListRows* activeList(Corvane& app) {
    return app.playlistEditing ? app.playlistEditing->activeList : nullptr;
}

// The pane's list (pane 0's when the pane has none).
BrowserListRows* paneList(Corvane& app, int pane, BrowserListRows* BrowserPane::*which) {
    if (!app.browserPanes) return nullptr;
    auto& panes = app.browserPanes->panes;
    if (pane >= 0 && size_t(pane) < panes.size() && panes[size_t(pane)].*which)
        return panes[size_t(pane)].*which;
    return panes[0].*which;
}

void loadInto(Corvane& app, int deck, const std::string& path) {
    if (!path.empty() && validDeck(deck)) app.loadIntoDeck(deck, path);
}

// The popup window's list object and list; null when there is none.
SkinObject* popupListObject(CorvaneSkinInterface& ui) {
    SkinWindow* popup = ui.skin ? ui.skin->findWindow("_popupwindow") : nullptr;
    if (!popup || popup->tabGroups.empty() || popup->tabGroups[0]->tabs.empty()) return nullptr;
    SkinTab& tab = *popup->tabGroups[0]->tabs[0];
    return tab.getObjectCount() > 0 ? tab.getObject(0) : nullptr;
}

void setTrackColour(ActionCall& c, const Key& k) {
    BrowserListRows* list = activeList(c.app);
    Skin* skin = c.ui.skin;
    const int colours = skin ? int(skin->songColors.size()) : 0;
    if (!k.hasParameter) {
        SkinObject* host = popupListObject(c.ui);
        SkinListBox* popup = host ? c.ui.getListBox(host) : nullptr;
        if (!popup) return;
        popup->clear();
        popup->addItem({"None", "Keyboard", "pl_settrackcolor 1", std::to_string(c.deck)});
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
    const int i = int(k.value - 2);
    if (i >= colours) return;
    for (int row : selectedRows(*list)) {
        const std::string path = rowFile(*list, row);
        CID3v2Tag* tag = path.empty() ? nullptr : c.app.getTag(path, false);
        if (!tag) continue;
        tag->setUserText("Color", i < 0 ? std::string() : skin->songColors[size_t(i)]->name);
        {
            std::lock_guard<std::mutex> hold(list->lock);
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
    if (!list || !app.browserPanes || !app.browserPanes->isBrowserList(list)) return tags;
    std::lock_guard<std::mutex> hold(list->lock);
    for (int row : list->selected) {
        if (row < 0 || size_t(row) >= list->rows.size()) continue;
        if (CID3v2Tag* tag = list->rows[size_t(row)]->getTag()) {
            tag->addRef();
            tags.push_back(tag);
        }
    }
    return tags;
}

// The panes showing the folder object in their file list are refreshed, and those showing
// it in their playlist list refilled.
void refreshPanesShowing(Corvane& app, TagCacheDirectory* folder) {
    if (!app.browserPanes || !folder) return;
    auto& panes = app.browserPanes->panes;
    for (size_t p = 0; p < panes.size(); ++p) {
        if (panes[p].shownFolder.load() == folder) app.browserPanes->requestPaneRefresh(int(p));
        if (panes[p].shownPlaylist == folder && panes[p].playlistList)
            app.browserPanes->refreshPlaylistPane(int(p));
    }
}

void addSelectionTo(Corvane& app, TagCacheDirectory* target) {
    if (!target) return;
    for (CID3v2Tag* tag : selectedTags(app)) target->appendEntry(tag);
    refreshPanesShowing(app, target);
}

TagCacheDirectory* waitlistFolder(Corvane& app) {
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
            app.browserPanes->refreshPlaylistPane(p);
            std::lock_guard<std::mutex> hold(list->lock);
            if (list->rows.size() == before && list->selected.empty()) list->selected = chosen;
        }
        if (panes[size_t(p)].fileList) app.browserPanes->requestPaneRefresh(p);
    }
}

void loadNext(ActionCall& c, int step) {
    CorvanePlayer* d = c.player();
    if (!d) return;
    auto loaded = [](CorvanePlayer* p) {
        return p && p->trackLoaded && p->getTag() ? p->getTag()->path : std::string();
    };
    std::string reference = loaded(d);
    if (reference.empty()) reference = loaded(c.app.getDeck(c.deck == 0 ? 1 : 0));
    const std::string next =
        c.app.automix.nextAutomixTrack(reference, false, nullptr, nullptr, step, false, nullptr);
    loadInto(c.app, c.deck, next);
}

void stepPercent(ActionCall& c, int32_t value, const std::string& spec, double delta) {
    c.ui.setValuePercent(value, spec, c.deck, c.ui.getValuePercent(value, spec, c.deck) + delta);
}

// Runs the press-only group; unknown names do nothing.
void runPressAction(ActionCall& c, const Key& k) {
    CorvanePlayer* d = c.player();
    Corvane& app = c.app;
    const std::string& n = k.name;
    if (n == "pitch_backspin") {
        if (d)
            d->setControlState(k.value < 100 ? kDefaultBackspin : k.value, 0, 0, kControlBackspin);
    } else if (n == "popupmenu_scrolldown" || n == "popupmenu_scrollup") {
        SkinObject* host = popupListObject(c.ui);
        if (SkinListBox* list = host ? c.ui.getListBox(host) : nullptr)
            list->moveSelection(n == "popupmenu_scrolldown" ? 1 : -1);
    } else if (n == "popupmenu_select") {
        SkinObject* host = popupListObject(c.ui);
        SkinListBox* list = host ? c.ui.getListBox(host) : nullptr;
        if (list && list->getSelectedCount() > 0)
            c.ui.menuCommand(host, {list->getSelectedItem(0)}, 1, 0);
    } else if (n == "pl_active_scrolldown" || n == "pl_active_scrollup") {
        if (app.playlistEditing) {
            if (n == "pl_active_scrolldown")
                app.playlistEditing->selectNextInActiveList();
            else
                app.playlistEditing->selectPreviousInActiveList();
        }
    } else if (n == "plbrowsefolders_scrolldown" || n == "plbrowsefolders_scrollup") {
        if (BrowserListRows* tree = paneList(app, c.deck, &BrowserPane::tree)) {
            if (n == "plbrowsefolders_scrolldown")
                tree->selectNextRows(1, false);
            else
                tree->selectPreviousRows(1, false);
        }
    } else if (n == "pl_active_switch") {
        if (app.playlistEditing) app.playlistEditing->selectActiveList(kActiveListCycle);
    } else if (n == "pl_active_markplayed") {
        markPlayed(app);
    } else if (n == "pl_active_load" || n == "pl_active_select") {
        BrowserListRows* list = activeList(app);
        if (!list) return;
        const std::vector<int> rows = selectedRows(*list);
        if (rows.empty()) return;
        const std::string path = rowFile(*list, rows.front());
        if (path.empty()) return;
        if (k.value < 0)
            app.loadToFreeDeck(path);
        else
            loadInto(app, c.deck, path);
    } else if (n == "plbrowse_load") {
        const std::string path = firstSelectedFile(paneList(app, c.deck, &BrowserPane::fileList));
        const bool named = k.hasParameter && k.value > 0 && k.value < 4;
        loadInto(app, named ? int(k.value) : c.deck, path);
    } else if (n == "plbrowse_loadright" || n == "plbrowse_loadleft") {
        loadInto(app, n == "plbrowse_loadright" ? 1 : 0,
                 firstSelectedFile(paneList(app, c.deck, &BrowserPane::fileList)));
    } else if (n == "plbrowse_loadfree") {
        const std::string path = firstSelectedFile(paneList(app, c.deck, &BrowserPane::fileList));
        if (path.empty()) return;
        if (k.value < 0)
            loadInto(app, c.deck, path);
        else if (k.value >= 1 && k.value < 4)
            loadInto(app, int(k.value), path);
        else
            app.loadToFreeDeck(path);
    } else if (n == "pl_addfavouritefolder") {
        c.ui.executeActionState(kAddFavouriteFolder, std::string(), c.deck, false, 1);
    } else if (n == "pl_waitlist") {
        if (!app.browserPanes || c.deck < 0 || c.deck >= 4) return;
        const std::string waitlist = app.waitlistPath();
        if (app.browserPanes->location(c.deck) == waitlist) {
            const auto& history = app.browserPanes->panes[size_t(c.deck)].folderHistory;
            for (auto it = history.rbegin(); it != history.rend(); ++it)
                if (*it != waitlist) {
                    app.browserPanes->browseTo(c.deck, *it);
                    break;
                }
        } else {
            if (!fileExists(waitlist)) writeFileAtomic(waitlist, std::string());
            app.browserPanes->browseTo(c.deck, waitlist);
        }
    } else if (n == "pl_previewtrack") {
        if (app.isPreviewing()) {
            app.stopPreview();
        } else {
            const std::string path = firstSelectedFile(activeList(app));
            if (!path.empty()) app.previewFile(path);
        }
    } else if (n == "pl_previewtrack_stop") {
        app.stopPreview();
    } else if (n == "pl_previewtrack_ff" || n == "pl_previewtrack_rew") {
        app.seekPreview(n == "pl_previewtrack_ff" ? k.value : -k.value);
    } else if (n == "pl_settrackcolor") {
        setTrackColour(c, k);
    } else if (n == "loadnext" || n == "loadprevious") {
        loadNext(c, n == "loadnext" ? 1 : -1);
    } else if (n == "gain_up" || n == "gain_down") {
        const double now = c.ui.getValue(kEffect, "amp_set", c.deck);
        c.ui.setValue(kEffect, "amp_set", c.deck, now + (n == "gain_up" ? k.value : -k.value));
    } else if (startsWith(n, "fx_eq_") && (endsWith(n, "_up") || endsWith(n, "_down"))) {
        const std::string band = n.substr(6, n.rfind('_') - 6);
        if (band != "low" && band != "mid" && band != "high") return;
        const double step = k.value == 0 ? kDefaultEqStep : k.value;
        stepPercent(c, kEffect, "eq_" + band, endsWith(n, "_up") ? step : -step);
    } else if (n == "loop_stop") {
        if (d) d->exitLoop();
    } else if (n == "loop_setlength") {
        if (d) d->loopLength = k.value;
    } else if (n == "fade_right_full" || n == "fade_left_full" || n == "fade_center") {
        c.ui.setValuePercent(kCrossfaderTo, k.parameter, c.deck,
                             n == "fade_right_full"  ? 1
                             : n == "fade_left_full" ? 0
                                                     : 0.5);
    } else if (n == "fade_right" || n == "fade_left") {
        stepPercent(c, kCrossfaderTo, k.parameter, n == "fade_right" ? k.value : -k.value);
    } else if (n == "mainvolume_up" || n == "mainvolume_down") {
        stepPercent(c, kVolumeMasterTo, std::string(), n == "mainvolume_up" ? k.value : -k.value);
    } else if (n == "mainvolume_zero") {
        c.ui.setValuePercent(kVolumeMasterTo, std::string(), c.deck, 0);
    } else if (n == "mixnow") {
        app.automix.mixNow(false);
    } else if (n == "pl_waitlist_add") {
        addSelectionTo(app, waitlistFolder(app));
    } else if (n == "pl_playlist_add") {
        TagCacheDirectory* target = nullptr;
        if (app.browserPanes && c.deck >= 0 && size_t(c.deck) < app.browserPanes->panes.size())
            target = app.browserPanes->panes[size_t(c.deck)].shownPlaylist;
        if (!target && app.browserPanes) target = app.browserPanes->panes[0].shownPlaylist;
        if (!target) target = waitlistFolder(app);
        addSelectionTo(app, target);
    } else if (n == "pl_waitlist_remove") {
        TagCacheDirectory* waitlist = waitlistFolder(app);
        if (!waitlist) return;
        for (CID3v2Tag* tag : selectedTags(app)) {
            waitlist->removeEntry(tag->path, -1);
            tag->release();
        }
        if (!app.browserPanes) return;
        auto& panes = app.browserPanes->panes;
        for (size_t p = 0; p < panes.size(); ++p) {
            if (app.browserPanes->location(int(p)) == app.waitlistPath())
                app.browserPanes->requestPaneRefresh(int(p));
            if (panes[p].currentPlaylist == app.waitlistPath())
                app.browserPanes->refreshPlaylistPane(int(p));
        }
    } else if (n == "plbrowsefolders_select") {
        if (!app.browserPanes || !validDeck(c.deck)) return;
        auto& panes = app.browserPanes->panes;
        const int pane = panes[size_t(c.deck)].tree ? c.deck : 0;
        BrowserListRows* tree = panes[size_t(pane)].tree;
        if (!tree) return;
        std::string folder;
        {
            std::lock_guard<std::mutex> hold(tree->lock);
            if (!tree->selected.empty() && tree->selected.front() >= 0 &&
                size_t(tree->selected.front()) < tree->rows.size()) {
                const BrowserListItem& row = *tree->rows[size_t(tree->selected.front())];
                if (row.texts.size() > 1) folder = row.texts[1];  // name, then path
            }
        }
        if (!folder.empty()) app.browserPanes->browseTo(pane, folder);
    } else if (n == "pl_edit") {
        BrowserListRows* list = activeList(app);
        if (list && app.browserPanes && app.browserPanes->isBrowserList(list) &&
            !selectedRows(*list).empty())
            c.ui.executeAction(kOpenTagEditor, std::string(), c.deck);
    } else if (n == "focussearchfield" || n == "opensearchwindow") {
        focusSearchField(c);
    }
}

}  // namespace

std::string activeListFirstFile(Corvane& app) {
    return firstSelectedFile(activeList(app));
}

void runKeyboardAction(ActionCall& c) {
    const Key k = parseKey(c.spec);
    if (runHeldAction(c, k) || c.released) return;
    runPressAction(c, k);
}

}  // namespace corvane::actions
