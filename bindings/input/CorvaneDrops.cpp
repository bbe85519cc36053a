// Files dropped on the skin, from the desktop or dragged from another object: controller
// definitions and timecode tables are installed, skins offered, tracks go to decks and
// sampler slots, rows move within their list, lists take tracks and files move between
// folders. Whatever would replace or move a file asks first; the copy and the move
// themselves are the file actions'.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneFileActions.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/PlaylistEditing.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/sampler/Sampler.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

using namespace appvalues;

namespace drops {

bool isTimecodeTableName(const std::string& lowerName) {
    static const char* const kNames[] = {
        "finalscratch_binary.dat", "traktorscratch_binary.dat", "ssl_binary.dat",
        "ssl_binary_cd.dat",       "virtualdj_binary.dat",      "mspinky.dat",
        "corvanevc.dat",
    };
    for (const char* name : kNames)
        if (lowerName == name) return true;
    return false;
}

namespace {

// Reorders v so that the items at `moving` (in that order) stand as one block before or
// after the item at target.
template <typename T>
std::vector<T> withBlockMoved(const std::vector<T>& v, const std::vector<size_t>& moving,
                              size_t target, bool after) {
    std::vector<bool> isMoving(v.size(), false);
    for (size_t i : moving) isMoving[i] = true;
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (isMoving[i]) continue;
        if (i == target && !after)
            for (size_t m : moving) out.push_back(v[m]);
        out.push_back(v[i]);
        if (i == target && after)
            for (size_t m : moving) out.push_back(v[m]);
    }
    return out;
}

// Puts the folder's entries into the given order with moveEntry, which keeps each
// entry's own record (insertion number, singer, play time) with it. The caller holds the
// folder's entry lock.
void orderEntries(TagCacheDirectory& folder, const std::vector<CID3v2Tag*>& order) {
    const int count = folder.getEntryCount();
    for (int k = 0; k < count && size_t(k) < order.size(); ++k) {
        if (folder.getEntry(k) == order[size_t(k)]) continue;
        for (int j = k + 1; j < count; ++j) {
            if (folder.getEntry(j) != order[size_t(k)]) continue;
            folder.moveEntry(j, k);
            break;
        }
    }
}

}  // namespace

bool moveSelectedRows(BrowserListRows& rows, TagCacheDirectory* folder,
                      const std::vector<int>& selected, int targetRow) {
    std::vector<CID3v2Tag*> movingTags;
    CID3v2Tag* targetTag = nullptr;
    bool after = false;
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        const size_t count = rows.rows.size();
        if (targetRow < 0 || size_t(targetRow) >= count) return false;
        std::vector<size_t> moving;
        for (int i : selected) {
            if (i < 0 || size_t(i) >= count) continue;
            if (i == targetRow) return false;
            if (std::find(moving.begin(), moving.end(), size_t(i)) == moving.end())
                moving.push_back(size_t(i));
        }
        if (moving.empty()) return false;
        after = moving[0] < size_t(targetRow);
        for (size_t i : moving) movingTags.push_back(rows.rows[i]->getTag());
        targetTag = rows.rows[size_t(targetRow)]->getTag();
        std::vector<BrowserListItem*> order;
        for (auto& row : rows.rows) order.push_back(row.release());
        std::vector<BrowserListItem*> movingRows;
        for (size_t i : moving) movingRows.push_back(order[i]);
        order = withBlockMoved(order, moving, size_t(targetRow), after);
        // The moved rows stay selected where they now stand, in the same order.
        rows.selected.clear();
        for (size_t i = 0; i < order.size(); ++i) rows.rows[i].reset(order[i]);
        for (BrowserListItem* row : movingRows)
            rows.selected.push_back(
                int(std::find(order.begin(), order.end(), row) - order.begin()));
        rows.highlighted = rows.selected.empty() ? -1 : rows.selected[0];
        rows.layoutCount++;
    }
    if (!folder || !targetTag) return true;
    // The entries are read and reordered under one hold of their lock: the library's
    // worker may fill, sort or drop them meanwhile, and the indices found must still
    // name the same entries when they are moved.
    EntriesHold hold(*folder);
    std::vector<CID3v2Tag*> entries;
    std::vector<size_t> moving;
    size_t target = size_t(-1);
    for (int i = 0; i < folder->getEntryCount(); ++i) {
        CID3v2Tag* tag = folder->getEntry(i);
        entries.push_back(tag);
        if (tag == targetTag && target == size_t(-1)) target = size_t(i);
    }
    for (CID3v2Tag* tag : movingTags)
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == tag && std::find(moving.begin(), moving.end(), i) == moving.end()) {
                moving.push_back(i);
                break;
            }
    if (target == size_t(-1) || moving.empty()) return true;
    orderEntries(*folder, withBlockMoved(entries, moving, target, after));
    return true;
}

namespace {

BrowserPanes* panesOf(Corvane& app, int pane) {
    return app.browserPanes && pane >= 0 && pane < kPaneCount ? app.browserPanes.get() : nullptr;
}

// With automix on and the list being automix's source: a deck holding the row's track
// as automix's next one takes the dropped track instead.
void replaceAutomixNext(Corvane& app, TagCacheDirectory* list, const std::string& rowFile,
                        const std::string& dropped) {
    if (!list || rowFile.empty() || !app.automix.isOn() || app.automix.getAutomixSource() != list)
        return;
    for (CorvanePlayer* d : app.players)
        if (d && d->automixState == 2 && d->getTag() && d->getTag()->path == rowFile)
            d->loadSong(dropped, false, false, true);
}

std::string rowFile(BrowserListRows* rows, int row) {
    if (!rows || row < 0) return std::string();
    std::lock_guard<std::mutex> hold(rows->lock);
    if (size_t(row) >= rows->rows.size()) return std::string();
    CID3v2Tag* tag = rows->rows[size_t(row)]->getTag();
    return tag ? tag->path : std::string();
}

}  // namespace

void dropOnList(CorvaneSkinInterface& ui, int pane, bool playlist, int row,
                const std::vector<std::string>& paths) {
    Corvane& app = ui.app();
    BrowserPanes* panes = panesOf(app, pane);
    if (!panes || !app.playlistEditing) return;
    BrowserPane& p = panes->panes[size_t(pane)];
    if (playlist && !paths.empty())
        replaceAutomixNext(app, p.shownPlaylist, rowFile(p.playlistList, row), paths[0]);
    int index = row;
    for (const std::string& path : paths) {
        if (isPlaylistPath(path)) {
            if (playlist) {
                p.currentPlaylist = path;
                panes->refreshPlaylistPane(pane);
            } else {
                panes->browseTo(pane, path);
            }
            continue;
        }
        if (playlist)
            app.playlistEditing->addToPlaylist(path, pane, index);
        else
            app.playlistEditing->addToFileList(pane, path, index);
        if (index >= 0) ++index;
    }
    // The other panes showing the same list see the new tracks.
    const std::string shown = playlist ? p.currentPlaylist : panes->location(pane);
    for (int other = 0; other < kPaneCount; ++other) {
        if (other == pane) continue;
        BrowserPane& o = panes->panes[size_t(other)];
        if (o.currentPlaylist == shown) panes->refreshPlaylistPane(other);
        if (panes->location(other) == shown) panes->fillBrowserTree(other);
    }
}

void dropOnFolderTree(CorvaneSkinInterface& ui, int pane, const std::string& rowPath,
                      const std::vector<std::string>& paths) {
    Corvane& app = ui.app();
    BrowserPanes* panes = panesOf(app, pane);
    if (!panes) return;
    if (!rowPath.empty()) {
        const bool toList = isPlaylistPath(rowPath);
        const bool toFolder =
            !toList && rowPath.back() == '/' && app.library &&
            app.library->getDirectory(rowPath, false, false, false, 2)->getKind() == DiskFolder;
        for (const std::string& path : paths) {
            if (toList && isSupportedMediaFile(path)) {
                if (app.playlistEditing) app.playlistEditing->addToListsShowing(path, rowPath);
            } else if (toFolder) {
                const std::string target = rowPath + getFileName(path);
                if (target == path) continue;  // already there
                ui.showMessageBox(kMoveFile, path + "||" + target, pane,
                                  "Do you want to move\n" + path + "\nto\n" + target);
            }
        }
    }
    for (const std::string& path : paths) {
        if (isPlaylistPath(path)) {
            panes->browseTo(pane, path);
            return;
        }
        if (isDirectory(path) && !isSupportedMediaFile(path)) {
            panes->browseTo(pane, path.back() == '/' ? path : path + "/");
            return;
        }
    }
}

}  // namespace drops

namespace {

void showNotice(Corvane& app, const std::string& text, const std::string& caption) {
    app.log(caption + ": " + text);
    if (app.showDeviceMessage) app.showDeviceMessage(text, caption);
}

bool insideFolder(const std::string& path, const std::string& folder) {
    return !folder.empty() && startsWith(path, folder.back() == '/' ? folder : folder + "/");
}

// A controller definition is offered for the user's "devices" folder; a skin is offered
// and explained. Files of the program's own folders are never offered again.
void dropXml(CorvaneSkinInterface& ui, Corvane& app, const std::string& path) {
    const std::string text = readFileToString(path);
    const bool ours =
        insideFolder(path, app.userDataFolder()) || insideFolder(path, app.programFolder());
    if (text.find("<device>") != std::string::npos &&
        text.find("<descriptor>") != std::string::npos) {
        if (ours) return;
        const std::string name = getFileName(path);
        const std::string folder = app.userDataFolder() + "/devices";
        const std::string target = folder + "/" + name;
        const std::string question = fileExists(target)
                                         ? "Do you want to overwrite this controller mapping? ("
                                         : "Do you want to install this controller mapping? (";
        makeDirectories(folder);
        ui.showMessageBox(kCopyFile, path + "||" + target, 0, question + name + ")");
        return;
    }
    if (text.find("<skin>") != std::string::npos && !ours) {
        Corvane* owner = &app;
        ui.askYesNo("Do you want to install this skin?", [owner] {
            showNotice(*owner,
                       "This feature is still under construction. To install the skin, copy it "
                       "to your skins folder in the settings folder (Menu->Open settings dir)",
                       "Under construction");
        });
    }
}

void installTimecodeTables(Corvane& app, const std::vector<std::string>& paths) {
    const std::string folder = app.userDataFolder() + "/vinylcontrol";
    for (const std::string& path : paths) {
        const std::string name = toLowerCase(getFileName(path));
        if (!drops::isTimecodeTableName(name)) continue;
        makeDirectories(folder);
        if (copyFile(path, folder + "/" + name))
            showNotice(app, name + " installed.", "Installed VC plugin");
    }
}

bool hasAction(const SkinObject* o, int32_t action) {
    return o && (o->leftAction == action || o->centerAction == action || o->rightAction == action);
}

// The row of a list object under a point of its window, by the list's own row index.
int rowAt(SkinListBox* list, const SkinObject& object, float x, float y, bool lastBelow) {
    if (!list || !object.position) return -1;
    const float lx = x - object.position->x, ly = y - object.position->y;
    if (SkinListItem* item = list->findItemAt(ly, lx)) return item->index;
    if (!lastBelow || list->getItemCount() == 0) return -1;
    SkinListItem* last = list->getItem(list->getItemCount() - 1);
    return ly > list->getItemTop(last) ? last->index : -1;
}

}  // namespace

void CorvaneSkinInterface::dropFiles(SkinObject* object, int instance,
                                     const std::vector<std::string>& items, float x, float y) {
    if (!object || items.empty()) return;
    const std::string& first = items[0];
    if (endsWithNoCase(first, ".xml")) {
        dropXml(*this, app_, first);
        return;
    }
    if (endsWithNoCase(first, ".dat")) {
        installTimecodeTables(app_, items);
        return;
    }
    const int d = deckOf(object, instance);
    BrowserPanes* panes = drops::panesOf(app_, d);
    const bool list = object->value == kValuePlaylist || object->value == kValueFiles;
    // Rows dragged within their own list: a reordering. A list's drag carries the list's
    // own pane, so the object alone says it is the same list.
    if (listDragRunning && dragSource == object && (list || dragValue == d) &&
        draggedItems.size() == items.size()) {
        if (!list || !panes) return;
        BrowserPane& p = panes->panes[size_t(d)];
        const bool playlist = object->value == kValuePlaylist;
        BrowserListRows* rows = playlist ? p.playlistList : p.fileList;
        TagCacheDirectory* folder = playlist ? p.shownPlaylist : p.shownFolder.load();
        SkinListBox* widget = getListBox(object);
        const int target = rowAt(widget, *object, x, y, true);
        if (!rows || target < 0) return;
        std::vector<int> selected;
        if (widget) {
            for (size_t i = 0; i < widget->getSelectedCount(); ++i)
                selected.push_back(widget->getSelectedItem(i)->index);
        } else {
            std::lock_guard<std::mutex> hold(rows->lock);
            selected = rows->selected;
        }
        const std::string replaced = drops::rowFile(rows, target);
        if (!drops::moveSelectedRows(*rows, folder, selected, target)) return;
        drops::replaceAutomixNext(app_, folder, replaced, first);
        return;
    }
    const bool dragged = listDragRunning && dragSource;
    switch (object->value) {
        case kDropbox: {
            if (equalsNoCase(object->valueSpecifier, "sampler")) {
                if (d < 0 || d >= SamplerBank::kSlotCount || !app_.sampler) break;
                CorvanePlayer* from = dragged ? app_.getDeck(dragValue) : nullptr;
                if (dragged && hasAction(dragSource, kActionDragTrack) && from && from->getTag() &&
                    from->getTag()->path == first) {
                    executeAction(kSampler, "createfromdeck:" + std::to_string(d), dragValue);
                } else if (dragged && hasAction(dragSource, kActionDragSampler) && dragValue == d) {
                    // A slot dropped on itself.
                } else {
                    // A slot at rest is silent: one filled by hand plays at its full level,
                    // as its knob's reset gives, so the sample is heard when triggered.
                    if (app_.sampler->loadSample(first, d) && app_.sampler->getSlotVolume(d) <= 0)
                        resetValue(kSamplerCc, "volume", d);
                }
            } else {
                CorvanePlayer* deck = app_.getDeck(d);
                if (!deck) break;
                CorvanePlayer* from = dragged ? app_.getDeck(dragValue) : nullptr;
                if (dragged && hasAction(dragSource, kActionDragTrack)) {
                    if (dragValue == d) break;  // a deck's own track dropped on it
                    if (from && from->getTag() && from->getTag()->path == first) {
                        deck->copyFromDeck(from);
                        break;
                    }
                }
                if (dragged && hasAction(dragSource, kActionDragSampler) && app_.sampler &&
                    dragValue >= 0 && dragValue < SamplerBank::kSlotCount &&
                    app_.sampler->getSlot(dragValue).fileName == first) {
                    deck->loadFromSampler(dragValue);
                    break;
                }
                deck->loadSong(first, false, false, true);
            }
            // The drag ended over the box: the window holds no pressed object for it.
            if (SkinWindow* w = object->window; w && instance >= 0 && instance < kWindowInstances &&
                                                w->instances[size_t(instance)]) {
                SkinWindowInstance& inst = *w->instances[size_t(instance)];
                inst.mouseDown = 0;
                inst.pressedObjectIndex = inst.pressedTabIndex = inst.pressedGroupIndex = -1;
                inst.captured = nullptr;
            }
            break;
        }
        case kValuePlaylist:
        case kValueFiles:
            drops::dropOnList(*this, d, object->value == kValuePlaylist,
                              rowAt(getListBox(object), *object, x, y, false), items);
            break;
        case kValueFoldersAndCases:
        case kValueFolders: {
            std::string rowPath;
            if (SkinListBox* tree = getListBox(object)) {
                const int row = rowAt(tree, *object, x, y, false);
                if (row >= 0 && size_t(row) < tree->getItemCount())
                    if (const std::string* path = tree->getItem(size_t(row))->getColumnText("Path"))
                        rowPath = *path;
            }
            drops::dropOnFolderTree(*this, d, rowPath, items);
            break;
        }
        default:
            break;
    }
}

}  // namespace corvane
