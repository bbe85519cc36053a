// The press cases of the browser panes' buttons: the player menu, the playlist commands
// (clear, load, save, export, shuffle) and their popup, the sort popup, showing and saving
// a playlist, the lists' columns, creating playlists and smart lists, the file-type filter
// and the karaoke singer of a list entry. The player number of each is the pane (0-3).
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"
#include "tags/ID3v2Tag.h"

namespace corvane {
namespace actions {
namespace browseractions {

using namespace appvalues;

constexpr uint32_t kHeadingGrey = 0x808080;

bool validPane(int pane) {
    return pane >= 0 && pane < kPaneCount;
}

// Returns null when the browser panes do not exist or the deck lies outside the panes, which a
// script can cause. Callers rely on both halves: a non-null pane also means c.app.browserPanes can
// be dereferenced without a test of its own.
BrowserPane* paneOf(ActionCall& c) {
    if (!c.app.browserPanes || !validPane(c.deck)) return nullptr;
    return &c.app.browserPanes->panes[size_t(c.deck)];
}

// The directory the pane's playlist list shows; null without one.
TagCacheDirectory* playlistDirectory(ActionCall& c) {
    BrowserPane* p = paneOf(c);
    return p ? p->shownPlaylist : nullptr;
}

// The folder with a trailing "/".
std::string folderWithSlash(std::string folder) {
    // The empty test also keeps back() off an empty string; an empty folder becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// --- playlist commands ------------------------------------------------------------------

void exportPlaylist(ActionCall& c, const std::string& to) {
    // Works in two passes: the entry paths are gathered under the directory's lock, then one
    // convert or copy action per file runs with the lock released. The actions get paths, not
    // entries, so later changes to the list cannot disturb the loop.
    TagCacheDirectory* list = playlistDirectory(c);
    if (!list) return;
    const std::string folder = folderWithSlash(to);
    // Copied first: the action may re-enter the library while it runs.
    std::vector<std::string> paths;
    {
        EntriesHold hold(*list);
        for (int i = 0; i < list->getEntryCount(); ++i) paths.push_back(list->getEntry(i)->path);
    }
    for (const std::string& path : paths) {
        const std::string name = getFileName(path);
        // These two types go out as mp3, everything else is copied unchanged. Cutting three
        // characters keeps the dot: "/music/a.ogg" exported to "/out" gives "/out/a.mp3".
        if (endsWithNoCase(path, ".ogg") || endsWithNoCase(path, ".flv")) {
            const std::string target = folder + name.substr(0, name.size() - 3) + "mp3";
            c.ui.executeAction(kConvertTrack, "<src>" + path + "</src><dst>" + target + "</dst>",
                               c.deck);
        } else {
            // Source and target travel in one specifier, split by "||", for example
            // "/music/b.mp3||/out/b.mp3".
            c.ui.executeAction(kCopyFile, path + "||" + folder + name, 0);
        }
    }
}

// An export copies (or converts) every file of the playlist into the folder given.
bool playlistTouchesFiles(const std::string& spec) {
    // This must stay the same test as the export branch in playlistPress, ignoring case as it
    // does. Plain "export" answers false because that press only opens a folder dialog; the files
    // are touched when the dialog's answer arrives with the colon and a folder.
    return startsWithNoCase(spec, "export:");
}

// The specifier picks the command. Commands that need a path only open a dialog here and do their
// work in a second action carrying the answer. An unknown specifier does nothing but still returns
// true, so the press is not handed to the base operation.
bool playlistPress(ActionCall& c) {
    if (c.object.type == kObjectListBox) return false;  // the list itself: its own events
    const std::string& s = c.spec;
    BrowserPane* pane = paneOf(c);
    if (s == "clear") {
        TagCacheDirectory* list = playlistDirectory(c);
        if (!list) return true;
        // One hold spans both the count and the removals, so the library's worker cannot add or
        // drop entries between the two while the list is being emptied.
        EntriesHold hold(*list);
        while (list->getEntryCount() > 0) list->removeEntry(std::string(), 0);
        c.app.browserPanes->refreshPlaylistPane(c.deck);
    } else if (s == "load") {
        c.ui.showFileDialog(kLoadPlaylist, "%value%", c.deck, "Select playlist to load", "", "",
                            true, "Playlists (*.m3u)|*.m3u;*.m3u8");
    } else if (s == "save") {
        // Without a pane the path is empty, and the dialog opens with no suggested name or folder.
        const std::string path = pane ? pane->currentPlaylist : std::string();
        c.ui.showFileDialog(kSavePlaylist, "%value%", c.deck, "Select playlist to save",
                            getFileName(path), getFolder(path), false,
                            "Playlists (*.m3u)|*.m3u|Text file (*.txt)|*.txt");
    } else if (s == "export") {
        // The answer returns to playlistPress as "export:" plus the chosen folder, where the next
        // branch strips those seven characters. Changing the prefix here means changing that
        // branch and playlistTouchesFiles too.
        c.ui.showFolderDialog(kValuePlaylist, "export:%value%", c.deck,
                              "Select folder to export playlist to", "",
                              "Playlists (*.m3u)|*.m3u");
    } else if (startsWithNoCase(s, "export:")) {
        exportPlaylist(c, s.substr(7));
    } else if (s == "shuffle") {
        // Shuffling is passed on as a sort: "pl" selects the playlist list and "Shuffle" stands
        // where a column id would.
        c.ui.executeAction(kValueSortMenu, "pl::Shuffle", c.deck);
    }
    return true;
}

// Fills the shared popup with rows that each carry a value name and a specifier, so a chosen row
// runs as an ordinary button press for the same pane. The first row has neither and serves as a
// heading.
bool playlistMenuPress(ActionCall& c) {
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    BrowserPane* pane = paneOf(c);
    const std::string current = pane ? getFileName(pane->currentPlaylist) : std::string();
    addPopupRow(*list, "Current: " + current, "", "", c.deck, kHeadingGrey);
    addPopupRow(*list, "Clear Playlist", "Playlist", "clear", c.deck);
    addPopupRow(*list, "Load Playlist", "Playlist", "load", c.deck);
    addPopupRow(*list, "Save Playlist", "Playlist", "save", c.deck);
    addPopupRow(*list, "Export Playlist and files", "Playlist", "export", c.deck);
    // Any list key but "br" sorts the playlist list.
    addPopupRow(*list, "Sort", "SortMenu", "export", c.deck);
    addPopupRow(*list, "Shuffle", "Playlist", "shuffle", c.deck);
    showPopupList(c.ui, *list, nullptr, 0, 0, 0);
    return true;
}

// Playlist folders ("cases") and the playlists in one, with a row to create a playlist.
bool casesPress(ActionCall& c) {
    if (!c.app.library) return true;
    std::string folder = c.app.playlistsFolder;
    // The specifier is tried as a folder below the playlists folder first, then as a path of its
    // own; the subfolder rows built below pass full paths. If neither is a directory, the
    // playlists folder itself is listed.
    if (!c.spec.empty()) {
        if (isDirectory(c.app.playlistsFolder + "/" + c.spec))
            folder = c.app.playlistsFolder + "/" + c.spec;
        else if (isDirectory(c.spec))
            folder = c.spec;
    }
    SkinListBox* list = clearedPopupList(c.ui);
    if (!list) return true;
    TagCacheDirectory* dir = c.app.library->getDirectory(folder, false, false, false, 0);
    const std::string base = folderWithSlash(dir->getPath());
    BrowserPane* pane = paneOf(c);
    for (int i = 0; i < dir->getSubfolderCount(); ++i) {
        const std::string& name = dir->getSubfolderName(i);
        addPopupRow(*list, name, "Cases", base + name, c.deck);
    }
    for (int i = 0; i < dir->getFileNameCount(); ++i) {
        const std::string& name = dir->getFileName(i);
        // Only the label loses its ending; the row's specifier keeps the full file name. A ".m3u8"
        // file does not match and shows its whole name.
        const std::string label =
            endsWithNoCase(name, ".m3u") ? name.substr(0, name.size() - 4) : name;
        addPopupRow(*list, label, "LoadPlaylist", base + name, c.deck);
        // The row just added is highlighted if it is what the pane shows: the current playlist
        // where the pane has a playlist list, otherwise the location its browser is at.
        if (pane) {
            const std::string shown = pane->playlistList ? pane->currentPlaylist
                                                         : c.app.browserPanes->location(c.deck);
            if (equalsNoCase(base + name, shown))
                list->setHighlightedRow(int(list->getItemCount()) - 1);
        }
    }
    // The trailing slash makes createCasePress ask for a name and create the playlist inside this
    // folder. An empty specifier makes it ask as well.
    addPopupRow(*list, "Create playlist...", "CreateCase", c.spec.empty() ? "" : c.spec + "/",
                c.deck);
    showPopupList(c.ui, *list, nullptr, 0, 0, 0);
    return true;
}

// --- sorting ----------------------------------------------------------------------------

bool sortMenuPress(ActionCall& c) {
    // The specifier is "key::column". Without "::" the press opens a popup whose rows carry the
    // full form, so choosing one comes back here to sort. "export" thus yields rows such as
    // "export::" plus a column id, and since that key is not "br" they sort the playlist list. An
    // empty specifier means "br", the file list.
    const size_t cut = c.spec.find("::");
    std::string listKey = c.spec.substr(0, cut);
    if (listKey.empty()) listKey = "br";
    BrowserPane* pane = paneOf(c);
    if (cut == std::string::npos) {
        SkinListBox* list = clearedPopupList(c.ui);
        if (!list) return true;
        for (const PlaylistColumn& column : c.app.playlistColumns.columns) {
            addPopupRow(*list, column.name, "SortMenu", listKey + "::" + column.id, c.deck);
            // Only the file list remembers its sort column in the pane, so only its popup can
            // highlight one.
            if (listKey == "br" && pane && column.id == pane->sortOrder)
                list->setHighlightedRow(int(list->getItemCount()) - 1);
        }
        showPopupList(c.ui, *list, nullptr, 0, 0, 0);
        return true;
    }
    if (!pane) return true;
    const std::string column = c.spec.substr(cut + 2);
    if (listKey == "br") {
        // Read once, so the null test and the sort work on the same directory even if the pane
        // moves to another folder meanwhile.
        TagCacheDirectory* folder = pane->shownFolder.load();
        if (!folder) return true;
        folder->sortBy(column, true);
        pane->sortOrder = column;
        c.app.browserPanes->requestPaneRefresh(c.deck);
    } else if (TagCacheDirectory* list = pane->shownPlaylist) {
        list->sortBy(column, true);
        c.app.browserPanes->refreshPlaylistPane(c.deck);
    }
    return true;
}

// --- showing and saving a playlist ------------------------------------------------------

bool loadPlaylistPress(ActionCall& c) {
    BrowserPane* pane = paneOf(c);
    if (!pane) return true;
    std::string path = c.spec;
    // A path that neither starts with "/" nor contains a colon is taken relative to the playlists
    // folder: "house.m3u" becomes that folder plus "/house.m3u". The empty test comes first
    // because path[0] is read next.
    if (path.empty() || (path[0] != '/' && path.find(':') == std::string::npos))
        path = c.app.playlistsFolder + "/" + path;
    // A pane with a playlist list of its own shows the file there; a pane without one browses to
    // it in its file list.
    if (pane->playlistList) {
        pane->currentPlaylist = path;
        c.app.browserPanes->refreshPlaylistPane(c.deck);
    } else {
        c.app.browserPanes->browseTo(c.deck, path);
    }
    return true;
}

bool savePlaylistPress(ActionCall& c) {
    TagCacheDirectory* list = playlistDirectory(c);
    if (!list) return true;
    // The ending of the chosen name decides the format; a name with any other ending writes
    // nothing.
    if (endsWithNoCase(c.spec, "m3u"))
        list->savePlaylist(c.spec, true);
    else if (endsWithNoCase(c.spec, "txt"))
        list->saveAsText(c.spec);
    return true;
}

// --- columns of the pane lists ----------------------------------------------------------

}  // namespace browseractions

using namespace browseractions;

// One pass over the columns handles all three specifier forms. While scanning, count records that
// a shown column was found, last is the nearest shown column to the left, and matched is the
// toggled one. The visibility flags are per pane, but the column order is shared by every pane and
// by both kinds of list. A true result therefore means more than this pane's list has to be
// updated.
bool editPlaylistColumns(std::vector<PlaylistColumn>& columns, const std::string& spec,
                         bool playlist, int pane) {
    if (columns.empty() || pane < 0 || pane >= kColumnPanes) return false;
    const size_t p = size_t(pane);
    auto shown = [&](PlaylistColumn& c) -> bool& {
        return playlist ? c.visiblePlaylist[p] : c.visibleBrowser[p];
    };
    int count = 0;
    size_t last = 0, matched = 0;
    bool rebuild = false;
    for (size_t i = 0; i < columns.size(); ++i) {
        PlaylistColumn& c = columns[i];
        if (spec == c.name) {
            shown(c) = !shown(c);
            matched = i;
            // A column shown for the first time has to be loaded, which changes the set of columns
            // every list carries. Hiding it later leaves load set, so showing it again needs no
            // rebuild.
            if ((c.visiblePlaylist[p] || c.visibleBrowser[p]) && !c.load) {
                c.load = true;
                rebuild = true;
            }
            // A shown column further left already proves the list keeps one, so the scan can stop.
            // Otherwise it goes on to look for shown columns to the right.
            if (count > 0) break;
            // Counted only while shown, so hiding the one shown column is undone below.
            if (shown(c)) ++count;
            continue;
        }
        // Swaps with the nearest shown column to the left, jumping over hidden ones. With A shown,
        // B hidden and C shown, "Move Left: C" gives C, B, A; a swap with the direct neighbour
        // would change nothing on screen.
        if (spec == "Move Left: " + c.name) {
            std::swap(columns[i], columns[last]);
            ++count;
            rebuild = true;
            break;
        }
        if (spec == "Move Right: " + c.name) {
            for (size_t j = i + 1; j < columns.size(); ++j) {
                if (!shown(columns[j])) continue;
                ++count;
                std::swap(columns[i], columns[j]);
                break;
            }
            rebuild = true;
            break;
        }
        if (shown(c)) {
            ++count;
            last = i;
        }
    }
    // The last shown column of a list cannot be hidden.
    if (count == 0) shown(columns[matched]) = true;
    return rebuild;
}

namespace browseractions {

bool columnPress(ActionCall& c) {
    if (!c.app.browserPanes || !validPane(c.deck)) return true;
    BrowserPanes& panes = *c.app.browserPanes;
    const bool playlist = c.object.value == kTogglePlaylistColumn;
    // The update pass reads the column records: none runs while they change.
    panes.stopUpdates();
    std::vector<PlaylistColumn>& columns = c.app.playlistColumns.columns;
    const bool rebuild = editPlaylistColumns(columns, c.spec, playlist, c.deck);
    std::vector<std::string> names;
    // Hidden but loaded columns stay in the names; columnVisible, built from the same columns in
    // the same order, tells the list which of them to draw. The two must keep matching index by
    // index.
    for (const PlaylistColumn& col : columns)
        if (col.load) names.push_back(col.name);
    auto apply = [&](BrowserListRows& rows, bool forPlaylist, int pane) {
        rows.columns = names;
        rows.columnVisible.clear();
        for (const PlaylistColumn& col : columns)
            if (col.load)
                rows.columnVisible.push_back(forPlaylist ? col.visiblePlaylist[size_t(pane)]
                                                         : col.visibleBrowser[size_t(pane)]);
        // Existing widths are kept and added columns take the last one: widths 40 and 60 with
        // three loaded columns become 40, 60, 60. An empty list starts at zero.
        rows.columnWidths.resize(names.size(), rows.columnWidths.empty()
                                                   ? 0.0f
                                                   : rows.columnWidths.back());
        rows.columnsChanged = true;
    };
    for (int pane = 0; pane < kPaneCount; ++pane) {
        BrowserPane& p = panes.panes[size_t(pane)];
        // A toggle only concerns its own kind of list, but a rebuild changed the shared order or
        // the loaded set, so both kinds are updated in every pane.
        if (p.fileList && (!playlist || rebuild)) {
            apply(*p.fileList, false, pane);
            panes.requestPaneRefresh(pane);
        }
        if (p.playlistList && (playlist || rebuild)) {
            apply(*p.playlistList, true, pane);
            panes.refreshPlaylistPane(pane);
        }
    }
    return true;
}

// --- creating playlists and smart lists ------------------------------------------------

bool createCasePress(ActionCall& c) {
    if (!c.app.playlistEditing || !validPane(c.deck)) return true;
    std::string spec = c.spec;
    std::string prefix;
    // "br:" marks a request from the file list. It is taken off before the name is examined but
    // put back into the input box's specifier, so the answer still knows its origin: "br:House/"
    // asks with "br:House/%value%".
    if (startsWithNoCase(spec, "br:")) {
        prefix = spec.substr(0, 3);
        spec = spec.substr(3);
    }
    const bool fileList = !prefix.empty();
    // Only the specifier text is used; the object's own specifier is never changed.
    if (endsWithNoCase(spec, ".spl")) {
        // A bare ".spl", or one right after a slash, has no name yet. The box places the typed
        // name before the ending, so the answer comes back through this same branch with a stem.
        const std::string stem = spec.substr(0, spec.size() - 4);
        if (stem.empty() || stem.back() == '/') {
            c.ui.showInputBox(kCreateCase, prefix + stem + "%value%.spl", c.deck,
                              "Enter the name for the new smart playlist", "");
            return true;
        }
        c.app.playlistEditing->createPlaylist(spec, c.deck, fileList);
        // The editor opens the file where it was made: a bare name lies in the playlists
        // folder.
        const std::string path = spec[0] == '/' ? spec : c.app.playlistsFolder + "/" + spec;
        c.ui.executeAction(kOpenTagEditor, path, c.deck);
        return true;
    }
    if (spec.empty() || spec.back() == '/') {
        c.ui.showInputBox(kCreateCase, prefix + spec + "%value%", c.deck,
                          "Enter the name for the new playlist", "");
        return true;
    }
    c.app.playlistEditing->createPlaylist(spec, c.deck, fileList);
    return true;
}

// The specifier is an ending without a name, which makes createCasePress ask for one.
bool createSmartListPress(ActionCall& c) {
    c.ui.executeActionState(kCreateCase, ".spl", c.deck, false, 1);
    return true;
}

// --- file-type filter -------------------------------------------------------------------

bool fileTypeFilterPress(ActionCall& c) {
    if (!c.app.browserPanes) return true;
    BrowserPanes& panes = *c.app.browserPanes;
    RowContext& f = panes.rowContext;
    const std::string& s = c.spec;
    // Sets all three flags at once, unlike the plain names, which flip one flag and leave the
    // others alone.
    auto only = [&f](bool audio, bool video, bool karaoke) {
        f.showAudio = audio;
        f.showVideo = video;
        f.showKaraoke = karaoke;
    };
    if (s == "audio") f.showAudio = !f.showAudio;
    else if (s == "video") f.showVideo = !f.showVideo;
    else if (s == "karaoke") f.showKaraoke = !f.showKaraoke;
    else if (s == "karaokeonly") only(false, false, true);
    else if (s == "videoonly") only(false, true, false);
    else if (s == "audioonly") only(true, false, false);
    else if (s == "showall") only(true, true, true);
    // The filter flags are shared by all panes, so each pane with a file list is refreshed, not
    // just the one pressed.
    for (int p = 0; p < kPaneCount; ++p)
        if (panes.panes[size_t(p)].fileList) panes.requestPaneRefresh(p);
    return true;
}

// --- karaoke singer -----------------------------------------------------------------------

// The tag the list's first selected row shows (the row's own reference), or null.
CID3v2Tag* selectedTag(BrowserListRows& rows) {
    std::lock_guard<std::mutex> hold(rows.lock);
    if (rows.selected.empty()) return nullptr;
    const int r = rows.selected[0];
    // The selection is stored as a row number, which may no longer exist once the rows have
    // changed.
    if (r < 0 || size_t(r) >= rows.rows.size()) return nullptr;
    return rows.rows[size_t(r)]->getTag();
}

// The entry showing tag, else the first of its file; -1 without one. The caller holds
// the directory's entry lock until it has used the index: the library's worker may
// fill, sort or drop the entries meanwhile.
int entryOf(const TagCacheDirectory& dir, const CID3v2Tag* tag, const std::string& path) {
    // The exact tag object is preferred over the path, because a playlist can hold the same file
    // more than once. The path search serves callers that pass no tag and tags that are no longer
    // among the entries.
    if (tag)
        for (int i = 0; i < dir.getEntryCount(); ++i)
            if (dir.getEntry(i) == tag) return i;
    for (int i = 0; i < dir.getEntryCount(); ++i)
        if (dir.getEntry(i)->path == path) return i;
    return -1;
}

// Takes "pl" or "br" for the selected row of the pane's playlist or file list, or "folder||file"
// for a named entry. Without "=" the press asks for the singer and returns with "=" and the answer
// appended; with "=" it stores the text.
bool setSingerPress(ActionCall& c) {
    BrowserPane* pane = paneOf(c);
    if (!pane) return true;
    const std::string& s = c.spec;
    BrowserListRows* rows = nullptr;
    TagCacheDirectory* dir = nullptr;
    std::string held;
    const bool playlist = startsWithNoCase(s, "pl");
    const size_t bars = s.find("||");
    if (playlist) {
        rows = pane->playlistList;
        dir = pane->shownPlaylist;
    } else if (startsWithNoCase(s, "br")) {
        rows = pane->fileList;
        dir = pane->shownFolder.load();
    } else if (bars != std::string::npos && c.app.library) {
        rows = pane->fileList;
        dir = c.app.library->getDirectory(s.substr(0, bars), false, false, false, 0);
        held = s.substr(bars + 2);
    } else {
        return true;
    }
    if (!rows || !dir) return true;
    CID3v2Tag* const selected = selectedTag(*rows);
    if (s.find('=') == std::string::npos) {
        if (!selected) return true;
        std::string singer;
        {
            // The block ends the hold before the input box is opened; only the copied text is used
            // after it.
            EntriesHold hold(*dir);
            const int entry = entryOf(*dir, selected, selected->path);
            if (entry < 0) return true;
            singer = dir->getEntryText(entry);
        }
        c.ui.showInputBox(kSetSinger, s + "=%value%", c.deck, "Enter the name of the singer",
                          singer);
        return true;
    }
    BrowserPanes& panes = *c.app.browserPanes;
    if (!held.empty()) {
        const size_t eq = held.find('=');
        // With "/k||/k/a.mp3=Singer 1" the directory is "/k", the file "/k/a.mp3" and the text
        // "Singer 1". Nothing needs to be selected for this form.
        const std::string file = held.substr(0, eq);
        const std::string singer = eq == std::string::npos ? std::string() : held.substr(eq + 1);
        {
            EntriesHold hold(*dir);
            const int entry = entryOf(*dir, nullptr, file);
            if (entry >= 0) dir->setEntryText(entry, singer);
        }
        // The named folder need not be the one this pane shows, so every pane is checked and
        // refreshed where it displays that directory, as a playlist or as a folder.
        for (int p = 0; p < kPaneCount; ++p) {
            if (panes.panes[size_t(p)].shownPlaylist == dir) panes.refreshPlaylistPane(p);
            if (panes.panes[size_t(p)].shownFolder.load() == dir) panes.requestPaneRefresh(p);
        }
        return true;
    }
    if (!selected || s.size() < 3) return true;
    {
        EntriesHold hold(*dir);
        const int entry = entryOf(*dir, selected, selected->path);
        if (entry < 0) return true;
        // Drops the two-letter list key and the "=": "pl=Singer 1" stores "Singer 1", and "pl="
        // stores an empty text.
        dir->setEntryText(entry, s.substr(3));
    }
    if (playlist)
        panes.refreshPlaylistPane(c.deck);
    else
        panes.requestPaneRefresh(c.deck);
    return true;
}

// --- player menu ------------------------------------------------------------------------

bool playerMenuPress(ActionCall& c) {
    // The window clicked in is preferred; a call without one falls back to the window the object
    // belongs to.
    SkinWindow* window = c.window ? c.window : c.object.window;
    c.ui.loadPopupMenu(window, c.instance, "playermenu", c.deck, std::string(), c.x, c.y, 0, true);
    return true;
}

}  // namespace browseractions

}  // namespace actions
}  // namespace corvane
