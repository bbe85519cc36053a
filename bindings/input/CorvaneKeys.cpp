// Keys of the skin windows: after the focused list or text box had its turn, list font
// changes redraw every browser list, F5 reads a pane's folder or playlist again from disk,
// search fields search, the mapping editor's pattern fields learn keys of the keyboard
// controller, and every key nothing took goes to the keyboard controller.
// UI thread: the keyboard controller's matching runs inside the call.
#include "app/BrowserListHookup.h"
#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "common/Strings.h"
#include "common/System.h"
#include "controllers/HIDDevice.h"
#include "controllers/MappingEditor.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

using namespace appvalues;

namespace {

constexpr int kKeyF5 = 116;
constexpr int kKeyEnter = 13;
// With Ctrl held, plus and minus change the list fonts.
constexpr int kKeyPlus = 187, kKeyMinus = 189;

const char* const kReloadQuestion =
    "Are you sure you want to reload this playlist? Doing so will make you lose recent changes!";

// A playlist with changes that a reload from disk would throw away. Smart lists (".spl")
// are queries: reading them again loses nothing.
bool reloadLosesChanges(const std::string& path, const TagCacheDirectory* list) {
    return isPlaylistPath(path) && list && list->isModified() && !endsWith(path, ".spl");
}

void redrawBrowserLists(Corvane& app) {
    if (!app.browserPanes || !app.browserLists) return;
    for (BrowserPane& p : app.browserPanes->panes)
        for (const BrowserListRows* rows : {p.fileList, p.tree, p.playlistList})
            if (SkinListBox* widget = rows ? app.browserLists->widgetOf(rows) : nullptr)
                widget->invalidate(false);
}

// Reads a file list's folder (and, for a recursive view, the folder it walks) from disk
// again; the list shows its progress bar from 0 while that goes on.
void reloadFileList(Corvane& app, int pane) {
    BrowserPanes* panes = app.browserPanes.get();
    if (!panes || !app.library) return;
    BrowserPane& p = panes->panes[size_t(pane)];
    TagCacheDirectory* folder = p.shownFolder.load();
    if (!folder) return;
    panes->rereadFromDisk(folder->getPath());
    if (p.fileList) p.fileList->setProgress(0, true);
    panes->requestPaneRefresh(pane);
}

void reloadPlaylist(Corvane& app, int pane) {
    BrowserPanes* panes = app.browserPanes.get();
    if (!panes || !app.library) return;
    BrowserPane& p = panes->panes[size_t(pane)];
    if (!p.shownPlaylist) return;
    app.library->getDirectory(p.shownPlaylist->getPath(), true, true, true, 1);
    panes->refreshPlaylistPane(pane);
    if (p.playlistList) p.playlistList->setProgress(0, true);
}

// F5 on a pane's file list or playlist list. When unsaved changes of a playlist would be
// lost the user is asked first; the question runs beside the decks, so the key is taken at
// once, the pane shows what it holds in memory, and the reload follows a Yes.
void reloadPane(CorvaneSkinInterface& ui, int pane, bool playlist) {
    Corvane& app = ui.app();
    BrowserPane& p = app.browserPanes->panes[size_t(pane)];
    const std::string path = playlist ? p.currentPlaylist : app.browserPanes->location(pane);
    const TagCacheDirectory* list = playlist ? p.shownPlaylist : p.shownFolder.load();
    auto reload = [&app, pane, playlist] {
        if (playlist) reloadPlaylist(app, pane);
        else reloadFileList(app, pane);
    };
    if (!reloadLosesChanges(path, list)) {
        reload();
        return;
    }
    if (playlist) app.browserPanes->refreshPlaylistPane(pane);
    else app.browserPanes->requestPaneRefresh(pane);
    ui.askYesNo(kReloadQuestion, reload);
}

bool hasPane(Corvane& app, int pane) {
    return app.browserPanes && pane >= 0 && pane < kPaneCount;
}

}  // namespace

bool CorvaneSkinInterface::storeSearchText(const std::string& specifier, const std::string& text) {
    // The text box writes back through the object's own specifier, which is where the
    // search field keeps its text.
    if (!keyTarget || keyTarget->value != kSearchField || &specifier != &keyTarget->valueSpecifier)
        return false;
    keyTarget->valueSpecifier = text;
    return true;
}

bool CorvaneSkinInterface::keyEvent(SkinObject* object, int keyCode, const std::string& text,
                                    bool released, int instance) {
    const int d = object && object->player >= 0 ? object->player : instance;
    SkinObjectState* state =
        object && d >= 0 && d < kWindowInstances ? object->states[size_t(d)].get() : nullptr;
    if (state && !released) state->textAtKeyDown = object->valueSpecifier;

    const bool inList = object && object->type == kObjectListBox;
    // The typed character of a letter the decks took: the list does not search for it.
    if (inList && keyCode == 0 && letterTakenByDecks_) return true;

    // With Ctrl held, a letter the keyboard map takes is the map's before the list sees it
    // (Ctrl+A lowers a gain rather than selecting every row), so the map's Ctrl layer
    // works while a list has the focus; the list keeps the letters the map leaves free.
    const bool letter = keyCode >= 'A' && keyCode <= 'Z';
    if (inList && letter && ctrlDown && app_.keyboardDevice &&
        app_.keyboardDevice->processKeyInput(getKeyName(unsigned(keyCode)), !released))
        return false;

    keyTarget = object;
    bool handled = SkinInterface::keyEvent(object, keyCode, text, released, instance);
    keyTarget = nullptr;

    // A list claims the letter keys but searches with their typed characters only: the key
    // itself goes on to the keyboard controller, so that the deck keys work while the list
    // has the focus.
    const bool listLetter = inList && letter && !ctrlDown;
    if (listLetter) handled = false;

    if (object) {
        if (handled && object->type == kObjectListBox && (keyCode == kKeyPlus || keyCode == kKeyMinus))
            redrawBrowserLists(app_);
        if (object->value == kValueFiles && keyCode == kKeyF5 && hasPane(app_, d) &&
            app_.browserPanes->panes[size_t(d)].shownFolder.load()) {
            if (!released) reloadPane(*this, d, false);
            handled = true;
        }
        if (object->value == kValuePlaylist && keyCode == kKeyF5 && !released && hasPane(app_, d) &&
            app_.browserPanes->panes[size_t(d)].shownPlaylist)
            reloadPane(*this, d, true);
        if (object->type == kObjectTextBox) {
            if (object->value == kSearchField) {
                if (!released && keyCode == kKeyEnter) {
                    if (hasPane(app_, d)) app_.browserPanes->searchPane(d, object->valueSpecifier);
                    return true;
                }
                if (!released) return false;
                if (app_.searchWhileTyping && state &&
                    object->valueSpecifier != state->textAtKeyDown && hasPane(app_, d))
                    app_.browserPanes->searchPane(d, object->valueSpecifier);
                return true;
            }
            if (object->value == kHidLearn) learnKey(object->valueSpecifier, keyCode, released);
            return false;
        }
    }

    bool tookByDecks = false;
    if (!handled && app_.keyboardDevice) {
        const std::string name = getKeyName(unsigned(keyCode));
        if (!name.empty())
            tookByDecks = app_.keyboardDevice->processKeyInput(name, !released);
        else if (keyCode > 0)
            tookByDecks = app_.keyboardDevice->processKeyInput(toLowerCase(text), !released);
    }
    if (listLetter) letterTakenByDecks_ = !released && tookByDecks;
    return false;
}

void CorvaneSkinInterface::learnKey(const std::string& field, int keyCode, bool released) {
    MappingEditor editor{app_.learnDevice, app_.learnObject};
    const bool changed = editor.learnKey(field, getKeyName(unsigned(keyCode)), keyCode, released,
                                         ctrlDown, altDown, shiftDown);
    if (changed && field == "bytes") app_.fillMappingList();
}

}  // namespace corvane
