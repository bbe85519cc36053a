// The press cases that take a browser pane between folders (the folder dialog, favourites,
// history and drives), follow drives that come and go, add files and folders to a pane's
// playlist, list a window's tabs, start library building and analysis, and move, delete,
// rename and copy media files. The player number of each is the pane (0-3).
//
// A file is never lost here: a move and a rename never replace a file that exists (the
// rename refuses), a delete goes to the trash after the user said yes, and a failed
// operation leaves the file, the library and the panes as they were.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/BrowserListHookup.h"
#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvaneFileActions.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BackgroundTask.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "browser/DriveTable.h"
#include "browser/PlaylistEditing.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "common/System.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "skin_ui/SkinWindowProc.h"
#include "tags/ID3v2Tag.h"

namespace corvane {
namespace actions {

std::string driveRowText(const BrowserDrive& drive) {
    switch (drive.kind) {
        case BrowserDrive::Fixed:
            return drive.root + "  [" + (drive.label.empty() ? "HARDDISK" : drive.label) + "]";
        case BrowserDrive::CdRom:
            return drive.root + " " + " [CD-ROM]";
        case BrowserDrive::Removable:
            return drive.root + " " + " [REMOVABLE]";
        case BrowserDrive::Network:
            return drive.root + " " + " [NETWORK]";
        default:
            return drive.root + " " + drive.label;
    }
}

namespace fileactions {

using namespace appvalues;

constexpr const char* kAllFiles = "All Files (*.*)|*.*";
constexpr const char* kMediaFilter =
    "*.mp3;*.wav;*ogg;*.aif;*.mp4;*.mpg;*.avi;*.mkv;*.flac;*.ape;*.m4a;*.m4v|Music and Video "
    "files";

BrowserPanes* panesOf(ActionCall& c) {
    return c.app.browserPanes.get();
}

BrowserPane* paneOf(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    if (!panes || c.deck < 0 || c.deck >= kPaneCount) return nullptr;
    return &panes->panes[size_t(c.deck)];
}

std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// "source||target": both pieces, false without "||".
bool splitPair(const std::string& spec, std::string& source, std::string& target) {
    const size_t bars = spec.find("||");
    if (bars == std::string::npos) return false;
    source = spec.substr(0, bars);
    target = spec.substr(bars + 2);
    return true;
}

void fillEveryTree(BrowserPanes& panes) {
    for (int p = 0; p < kPaneCount; ++p)
        if (panes.panes[size_t(p)].tree) panes.fillBrowserTree(p);
}

// The folder object of a file's folder, read from disk again.
TagCacheDirectory* rereadFolderOf(Corvane& app, const std::string& path) {
    if (!app.library) return nullptr;
    return app.library->getDirectory(getFolder(path), true, false, true, 0);
}

// --- changing folder, favourites and history ---------------------------------------------------

bool changeFolderPress(ActionCall& c) {
    if (!c.spec.empty()) {
        if (panesOf(c) && paneOf(c)) panesOf(c)->browseTo(c.deck, c.spec);
        return true;
    }
    // The chosen folder comes back as the specifier of a new press.
    c.ui.showFolderDialog(kChangeFolder, "%value%", c.deck, "Select folder...", "", kAllFiles);
    return true;
}

// The name a folder or list is shown by: its last piece, without the trailing "/".
std::string shownName(std::string path) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    return getFileName(path);
}

bool hiddenFromHistory(const std::string& path) {
    return startsWithNoCase(path, "search:") || startsWithNoCase(path, "vidalto:") ||
           startsWithNoCase(path, "medianet:");
}

// The folder tree's own text colours for a row of the popup (normal, current); 0 (the
// popup's own) unless pane 0 shows a tree, and for a colour that would not read on the
// popup's background (a skin's tree may be light text on a dark ground).
void treeRowColours(Corvane& app, const SkinListBox& popup, uint32_t& normal, uint32_t& current) {
    normal = current = 0;
    if (!app.browserPanes || !app.browserLists) return;
    BrowserListRows* tree = app.browserPanes->panes[0].tree;
    SkinListBox* widget = tree ? app.browserLists->widgetOf(tree) : nullptr;
    if (!widget) return;
    const uint32_t ground = popup.colours[SkinListBox::kBackground];
    auto readable = [ground](uint32_t colour) {
        return contrastRatio(colour, ground) >= kReadableContrast ? colour : 0;
    };
    normal = readable(widget->colours[SkinListBox::kFont]);
    current = readable(widget->colours[SkinListBox::kSelectedFont]);
}

bool favouritesPress(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    BrowserPane* pane = paneOf(c);
    if (!panes || !pane) return true;
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    uint32_t normal = 0, current = 0;
    treeRowColours(c.app, *list, normal, current);
    const std::string here = panes->location(c.deck);
    const char* value = c.spec == "playlist" ? "LoadPlaylist" : "ChangeFolder";
    addPopupRow(*list, " - Favourites -", "", "", c.deck, kPopupGrey);
    for (const std::string& f : panes->favoriteFolders)
        addPopupRow(*list, shownName(f), value, f, c.deck, f == here ? current : normal);
    addPopupRow(*list, "Add favourite...", "Keyboard", "pl_addfavouritefolder", c.deck);
    addPopupRow(*list, " - History -", "", "", c.deck, kPopupGrey);
    int shown = 0;
    const std::vector<std::string>& history = pane->folderHistory;
    for (auto it = history.rbegin(); it != history.rend() && shown < 4; ++it) {
        if (hiddenFromHistory(*it)) continue;
        addPopupRow(*list, shownName(*it), value, *it, c.deck, *it == here ? current : normal);
        ++shown;
    }
    showPopup(c, *list);
    return true;
}

bool addFavouritePress(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    if (!panes || !paneOf(c)) return true;
    std::string path = c.spec;
    if (path.empty()) {
        // The chosen folder comes back as the specifier of a new press.
        c.ui.showFolderDialog(kAddFavouriteFolder, "%value%", c.deck,
                              "Select folder to add to favorites...", "", kAllFiles);
        return true;
    }
    if (!isPlaylistPath(path)) path = withSlash(path);
    for (const std::string& f : panes->favoriteFolders)
        if (f == path) return true;
    panes->favoriteFolders.push_back(path);
    if (c.app.library) c.app.library->buildTagCache(path);
    panes->browseTo(c.deck, path);
    fillEveryTree(*panes);
    return true;
}

bool removeFavouritePress(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    if (!panes || c.spec.empty()) return true;
    std::vector<std::string>& favourites = panes->favoriteFolders;
    for (auto it = favourites.begin(); it != favourites.end(); ++it) {
        if (*it != c.spec) continue;
        favourites.erase(it);
        break;
    }
    fillEveryTree(*panes);
    return true;
}

// --- drives ---------------------------------------------------------------------------------

bool selectDrivePress(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    if (!panes) return true;
    panes->drives = buildDriveTable(readMountTable(), systemDriveProbe());
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    uint32_t normal = 0, current = 0;
    treeRowColours(c.app, *list, normal, current);
    for (const BrowserDrive& drive : panes->drives)
        addPopupRow(*list, driveRowText(drive), "ChangeFolder", drive.root, c.deck, normal);
    addPopupRow(*list, "Other Directory...", "ChangeFolder", "", c.deck);
    showPopup(c, *list);
    return true;
}

// The folder objects of a drive go with its database: no pane may keep pointing at one.
// Returns the panes that let go of a list, to be filled again once the drive changed.
std::vector<std::pair<int, bool>> detachPanesFrom(BrowserPanes& panes, const std::string& root) {
    std::vector<std::pair<int, bool>> detached;
    panes.stopUpdates();
    for (int p = 0; p < kPaneCount; ++p) {
        BrowserPane& pane = panes.panes[size_t(p)];
        for (auto* held : {&pane.shownFolder, &pane.fillingFolder}) {
            TagCacheDirectory* f = held->load();
            if (!f || !startsWith(f->getPath(), root)) continue;
            *held = nullptr;
            if (held == &pane.shownFolder) detached.push_back({p, false});
        }
        if (pane.shownPlaylist && startsWith(pane.shownPlaylist->getPath(), root)) {
            pane.shownPlaylist = nullptr;
            detached.push_back({p, true});
        }
    }
    return detached;
}

void refillDetached(BrowserPanes& panes, const std::vector<std::pair<int, bool>>& detached) {
    for (const auto& [pane, playlist] : detached) {
        if (playlist)
            panes.refreshPlaylistPane(pane);
        else
            panes.requestPaneRefresh(pane);
    }
}

void unmountDrive(Corvane& app, BrowserPanes& panes, const std::string& root) {
    const auto detached = detachPanesFrom(panes, root);
    app.library->unmount(root);
    refillDetached(panes, detached);
}

bool driveChangePress(ActionCall& c) {
    BrowserPanes* panes = panesOf(c);
    if (!panes || !c.app.library) return true;
    std::string kind, path;
    if (!splitPair(c.spec, kind, path)) path = c.spec;
    path = withSlash(path);
    if (path.empty()) return true;
    TagCache& library = *c.app.library;
    if (kind != "queryremove") {
        // Read again on the worker: a drive's root can be large, and this is the UI thread.
        if (TagCacheDirectory* cached = library.findCachedDirectory(path);
            cached && cached->getProgress() == 1.0)
            library.getDirectory(path, true, false, true, 1);
        for (int p = 0; p < kPaneCount; ++p) {
            if (startsWith(panes->location(p), path)) panes->browseTo(p, path);
            if (startsWith(panes->panes[size_t(p)].currentPlaylist, path))
                panes->refreshPlaylistPane(p);
        }
    }
    const std::string database = path + "tagcache.db";
    if (kind == "arrived") {
        if (fileExists(database)) {
            const auto detached = detachPanesFrom(*panes, path);
            library.mount(database, path);
            refillDetached(*panes, detached);
        }
        fillEveryTree(*panes);
    } else if (kind == "removed") {
        unmountDrive(c.app, *panes, path);
        fillEveryTree(*panes);
    } else if (kind == "queryremove") {
        if (fileExists(database)) unmountDrive(c.app, *panes, path);
    }
    return true;
}

// --- adding files and folders to a playlist --------------------------------------------------

// A folder being appended to a pane's playlist, one tick at a time, so that the screen and
// the controllers go on while the library reads it.
struct FolderAppend {
    Corvane& app;
    int pane;
    std::string sourcePath;
    std::string playlistPath;
    TagCacheDirectory* target;
    int next = 0;
};

// Time one tick may spend appending; the rest waits for the next.
constexpr auto kAppendSlice = std::chrono::milliseconds(8);
// Entries taken from the source at a time.
constexpr size_t kAppendBatch = 64;

void appendStep(const std::shared_ptr<FolderAppend>& job) {
    Corvane& app = job->app;
    BrowserPanes* panes = app.browserPanes.get();
    if (!panes || !app.library) return;
    BrowserPane& pane = panes->panes[size_t(job->pane)];
    BrowserListRows* bar = pane.playlistList;
    // Another list shown in the pane ends the job; so does the source leaving the library
    // (its drive went).
    TagCacheDirectory* source = app.library->findCachedDirectory(job->sourcePath);
    if (pane.shownPlaylist != job->target || pane.currentPlaylist != job->playlistPath || !source) {
        if (bar) bar->setProgress(1.0, false);
        return;
    }
    const double progress = source->getProgress();
    if (progress < 1.0) {
        if (bar) bar->setProgress(progress * 0.5, true);
        app.queueAction([job] { appendStep(job); });
        return;
    }
    const auto until = std::chrono::steady_clock::now() + kAppendSlice;
    int count = 0;
    for (;;) {
        // A batch of the source's entries, taken under its entry lock with a reference
        // each (the playlist's own), is appended without that lock: the playlist's lock
        // is never taken inside another folder's.
        std::vector<CID3v2Tag*> batch;
        const int first = job->next;
        {
            EntriesHold hold(*source);
            count = source->getEntryCount();
            while (job->next < count && batch.size() < kAppendBatch) {
                CID3v2Tag* tag = source->getEntry(job->next++);
                tag->addRef();
                batch.push_back(tag);
            }
        }
        for (size_t k = 0; k < batch.size(); ++k) {
            job->target->appendEntry(batch[k]);
            if (bar) bar->setProgress(0.49 + 0.5 * double(first + int(k)) / count, true);
        }
        if (batch.empty() || std::chrono::steady_clock::now() >= until) break;
    }
    if (job->next < count) {
        app.queueAction([job] { appendStep(job); });
        return;
    }
    panes->refreshPlaylistPane(job->pane);
    if (bar) bar->setProgress(1.0, false);
}

void startFolderAppend(ActionCall& c, const std::string& source) {
    BrowserPane* pane = paneOf(c);
    if (!pane || !pane->shownPlaylist || !c.app.library) return;
    TagCacheDirectory* folder = c.app.library->getDirectory(source, true, false, false, 1);
    auto job = std::make_shared<FolderAppend>(
        FolderAppend{c.app, c.deck, folder->getPath(), pane->currentPlaylist, pane->shownPlaylist});
    appendStep(job);
}

bool addToPlaylistPress(ActionCall& c) {
    const std::string& s = c.spec;
    if (s == "addfile") {
        c.ui.showFileDialog(kValueAddToPlaylistMenu, "addfile:%value%", c.deck,
                            "Select file to add to playlist", "", "", true, kMediaFilter);
    } else if (startsWithNoCase(s, "addfile:")) {
        BrowserPane* pane = paneOf(c);
        if (!pane || !pane->shownPlaylist) return true;
        pane->shownPlaylist->addFile(s.substr(8), true, true);
        panesOf(c)->refreshPlaylistPane(c.deck);
    } else if (s == "addfolder") {
        c.ui.showFolderDialog(kValueAddToPlaylistMenu, "addfolder:%value%", c.deck,
                              "Select folder to add to playlist", "", kMediaFilter);
    } else if (startsWithNoCase(s, "addfolder:")) {
        startFolderAppend(c, s.substr(10));
    } else if (s == "addfolderrecursive") {
        c.ui.showFolderDialog(kValueAddToPlaylistMenu, "addfolderrecursive:%value%", c.deck,
                              "Select folder to add to playlist. Subfolders will also be added.",
                              "", kMediaFilter);
    } else if (startsWithNoCase(s, "addfolderrecursive:")) {
        startFolderAppend(c, "recurse:" + s.substr(19));
    } else {
        SkinListBox* list = clearedPopupList(c.ui);
        if (!list) return true;
        addPopupRow(*list, "Add File...", "AddToPlaylistMenu", "addfile", c.deck);
        addPopupRow(*list, "Add Folder...", "AddToPlaylistMenu", "addfolder", c.deck);
        addPopupRow(*list, "Add Folder (recursive)...", "AddToPlaylistMenu", "addfolderrecursive",
                    c.deck);
        showPopup(c, *list);
    }
    return true;
}

// --- tabs, library building and analysis ---------------------------------------------------

// The tabs of the window's second tab group; a window with one group has nothing to list.
bool modeMenuPress(ActionCall& c) {
    SkinWindow* window = c.window ? c.window : c.object.window;
    if (!window || window->tabGroups.size() < 2) return true;
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    for (const auto& tab : window->tabGroups[1]->tabs) {
        const std::string spec = window->name + ":" + tab->name;
        addPopupRow(*list, tab->name, "TabSelect", spec, c.deck);
        if (c.ui.isActive(skinvalues::kTabSelect, spec, c.deck, window))
            list->setHighlightedRow(int(list->getItemCount()) - 1);
    }
    showPopup(c, *list);
    return true;
}

bool buildTagCachePress(ActionCall& c) {
    if (!c.app.library) return true;
    if (c.spec == "cleanup")
        c.app.library->requestCleanup();
    else if (!c.spec.empty())
        // A folder row whose pane shows its whole tree names it with the listing's prefix;
        // the scan walks the whole tree anyway, and the prefix is no folder to keep.
        c.app.library->buildTagCache(withoutRecurse(c.spec));
    return true;
}

bool analysePress(ActionCall& c) {
    if (!c.app.backgroundWorker || c.spec.empty()) return true;
    c.app.backgroundWorker->addTask(
        kTaskAnalyzeSong, c.spec, "",
        "<nbstripes>" + std::to_string(int64_t(c.app.waveformStripes)) + "</nbstripes>");
    return true;
}

// --- moving, deleting, renaming and copying ------------------------------------------------

// Every pane that shows one of the folders is filled again.
void refreshPanesShowing(BrowserPanes& panes, TagCacheDirectory* a, TagCacheDirectory* b) {
    for (int p = 0; p < kPaneCount; ++p) {
        BrowserPane& pane = panes.panes[size_t(p)];
        TagCacheDirectory* files = pane.shownFolder.load();
        if (files && (files == a || files == b)) panes.requestPaneRefresh(p);
        if (pane.shownPlaylist && (pane.shownPlaylist == a || pane.shownPlaylist == b))
            panes.refreshPlaylistPane(p);
    }
}

void moveNow(Corvane& app, const std::string& source, const std::string& target) {
    // A deck that holds the whole decoded track plays on from memory; any other deck
    // reading the file lets go of it and comes back where it would have been.
    app.moveFileUnderDecks(source, target, true, [&] {
        if (!renameFile(source, target)) {
            app.log("Could not move " + source + " to " + target);
            return false;
        }
        if (app.library) {
            app.library->renameFile(source, target);
            TagCacheDirectory* from = app.library->findCachedDirectory(getFolder(source));
            TagCacheDirectory* to = app.library->findCachedDirectory(getFolder(target));
            if (app.browserPanes) refreshPanesShowing(*app.browserPanes, from, to);
        }
        app.renameLoadedTags(source, target);
        return true;
    });
}

bool moveFilePress(ActionCall& c) {
    std::string source, target;
    if (splitPair(c.spec, source, target)) {
        if (!source.empty() && !target.empty() && source != target) moveNow(c.app, source, target);
        return true;
    }
    std::string file = c.spec;
    if (file == "tag") {
        CorvanePlayer* d = c.player();
        file = d && d->getTag() ? d->getTag()->path : std::string();
    }
    if (file.size() < 4) return true;
    std::string ext = file.substr(file.size() - 4);
    if (ext[0] == '.') ext.erase(0, 1);
    // The answer comes back as "file||chosen path".
    c.ui.showFileDialog(kMoveFile, file + "||%value%", c.deck, "Move file...", getFileName(file),
                        getFolder(file), false, ext + " files|*." + ext);
    return true;
}

void deleteNow(Corvane& app, const std::string& path) {
    bool removed = false;
    app.removeFileUnderDecks(path, [&] {
        removed = deleteFile(path, true);
        if (!removed) {
            app.log("Could not move " + path + " to the trash; it stays where it is");
        } else if (app.library) {
            // The rows and the cached entry go before the folder is queued for reading
            // again: the worker reading it compares its entries with the disk at the same
            // time.
            app.library->deleteFile(path);
        }
        return removed;
    });
    if (!removed || !app.library) return;
    TagCacheDirectory* folder = rereadFolderOf(app, path);
    if (!folder) folder = app.library->findCachedDirectory(path);
    if (!folder) return;
    if (!app.browserPanes) return;
    BrowserPanes& panes = *app.browserPanes;
    BrowserListRows* active = app.playlistEditing ? app.playlistEditing->activeList : nullptr;
    for (int p = 0; p < kPaneCount; ++p) {
        BrowserPane& pane = panes.panes[size_t(p)];
        if (panes.location(p) == path) panes.setLocation(p, folder->getPath());
        if (pane.currentPlaylist == path) pane.currentPlaylist = folder->getPath();
        if (pane.shownFolder.load() == folder || (active && pane.fileList == active))
            panes.requestPaneRefresh(p);
        if (pane.shownPlaylist == folder || (active && pane.playlistList == active))
            panes.refreshPlaylistPane(p);
        if (pane.tree) panes.fillBrowserTree(p);
    }
}

bool deleteFilePress(ActionCall& c) {
    if (c.spec.empty()) return true;
    // The trash asks nothing of its own: the user says yes first.
    Corvane* app = &c.app;
    const std::string path = c.spec;
    c.ui.askYesNo("Move " + path + " to the trash?", [app, path] { deleteNow(*app, path); });
    return true;
}

bool renameFilePress(ActionCall& c) {
    std::string source, target;
    if (splitPair(c.spec, source, target)) {
        if (source.empty() || target.empty() || source == target) return true;
        bool renamed = false;
        c.app.moveFileUnderDecks(source, target, false, [&] {
            renamed = renameFile(source, target);
            if (!renamed) {
                c.app.log("Could not rename " + source + " to " + target);
                return false;
            }
            if (c.app.library) c.app.library->renameFile(source, target);
            // A deck's tag follows its file, so that its edits are not written to a name
            // gone.
            c.app.renameLoadedTags(source, target);
            return true;
        });
        if (!renamed) return true;
        rereadFolderOf(c.app, target);
        BrowserPanes* panes = panesOf(c);
        if (!panes) return true;
        for (int p = 0; p < kPaneCount; ++p) {
            BrowserPane& pane = panes->panes[size_t(p)];
            if (panes->location(p) == source) {
                panes->setLocation(p, target);
                panes->requestPaneRefresh(p);
            }
            if (pane.currentPlaylist == source) {
                pane.currentPlaylist = target;
                panes->refreshPlaylistPane(p);
            }
        }
        if (isPlaylistPath(target) && panes->panes[0].tree) panes->fillBrowserTree(0);
        return true;
    }
    const std::string& file = c.spec;
    if (file.size() < 5) return true;
    const std::string ext =
        file[file.size() - 5] == '.' ? file.substr(file.size() - 4) : file.substr(file.size() - 3);
    c.ui.showFileDialog(kRenameFile, file + "||%value%", c.deck,
                        "Enter new name for " + getFileName(file), getFileName(file),
                        getFolder(file), false, ext + " files|*." + ext);
    return true;
}

bool copyFilePress(ActionCall& c) {
    std::string source, target;
    if (!splitPair(c.spec, source, target) || source.empty() || target.empty() || source == target)
        return true;
    // The copy is written beside the target and put in place whole: a failed copy leaves
    // an existing target as it was.
    if (copyFile(source, target))
        rereadFolderOf(c.app, target);
    else
        c.app.log("Could not copy " + source + " to " + target);
    return true;
}

// A release does nothing for these values.
bool releaseDone(ActionCall&) {
    return true;
}

}  // namespace fileactions

}  // namespace actions
}  // namespace corvane
