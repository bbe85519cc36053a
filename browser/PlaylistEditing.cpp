// Playlist files made from the browser, entries appended to the lists the panes show, and
// the active list the selection steps move in.
#include "browser/PlaylistEditing.h"

#include <cstdio>
#include <vector>

#include "browser/BrowserPanes.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

// Both references are kept, so the panes and the library must outlive this object.
PlaylistEditing::PlaylistEditing(BrowserPanes& panes, TagCache& library)
    : panes_(panes), library_(library) {}

// Makes an empty playlist file if there is none, has the library read its folder, and then shows
// the list in the pane, as the file list's location or as its playlist. A pane out of range does
// nothing, not even make the file.
void PlaylistEditing::createPlaylist(const std::string& name, int pane, bool fileList) {
    if (pane < 0 || pane >= kPaneCount) return;
    std::string fileName = name;
    // "party" becomes "party.m3u", while "Mix.SPL" stays. A name needs at least one character
    // before the ending, so a bare ".m3u" becomes ".m3u.m3u".
    if (fileName.size() < 5 ||
        !(endsWithNoCase(fileName, ".m3u") || endsWithNoCase(fileName, ".spl")))
        fileName += ".m3u";
    // A name that already starts with this folder or with "/" is taken as a full path. Others are
    // joined to it without a separator, so the folder text has to end in one.
    const std::string& folder = panes_.playlistsFolder;
    std::string path;
    if ((!folder.empty() && startsWith(fileName, folder)) || startsWith(fileName, "/"))
        path = fileName;
    else
        path = folder + fileName;

    // An existing list keeps its entries.
    if (!fileExists(path)) {
        // Opening with "wb" empties a file, hence the test above.
        if (FILE* f = std::fopen(path.c_str(), "wb")) std::fclose(f);
    }
    // The folder lists the new file.
    library_.getDirectory(getFolder(path), true, true, true, 0);

    if (fileList) {
        panes_.setLocation(pane, path);
        panes_.requestPaneRefresh(pane);
    } else {
        panes_.panes[pane].currentPlaylist = path;
        panes_.refreshPlaylistPane(pane);
    }
    panes_.fillBrowserTree(pane);
}

// Adds the file's tag at the end of the folder and, if a list is given, a row for it. Both are
// then moved to position; a negative position leaves them at the end. Returns false when there is
// no tag, before anything has changed.
bool PlaylistEditing::appendEntry(TagCacheDirectory& folder, BrowserListRows* list,
                                  const std::string& filePath, int position, bool filter) {
    // A file that is not there has no tag: nothing is appended.
    CID3v2Tag* tag = fileExists(filePath) ? library_.getFileTag(filePath) : nullptr;
    if (!tag) return false;
    tag->addRef();  // the list's own reference
    folder.appendEntry(tag);
    bool rowAdded = false;
    if (list) {
        std::vector<std::string> played;
        rowAdded = fillListRow(*list, *tag, nullptr, panes_.fillContext(filter, played));
    }
    if (position >= 0) {
        // The new entry is the last one: with four entries before, it is moved from index 4 to
        // position.
        folder.moveEntry(folder.getEntryCount() - 1, position);
        // When no row was added, the list's last row belongs to another entry and must stay where
        // it is.
        if (rowAdded) list->moveItemTo(int(list->count()) - 1, position);
    }
    return true;
}

void PlaylistEditing::addToPlaylist(const std::string& filePath, int pane, int position) {
    if (pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes_.panes[pane];
    const std::string playlist = p.currentPlaylist;
    if (!playlist.empty()) {
        TagCacheDirectory* folder = library_.getDirectory(playlist, false, true, false, 0);
        if (folder) appendEntry(*folder, p.playlistList, filePath, position, false);
    }
    // The singer of a karaoke list's new entry is asked for whether or not it was added.
    if (karaokeMode && karaokeMode() && equalsNoCase(getFileName(playlist), "karaoke.m3u") &&
        executeAction)
        executeAction(kValueSetSinger, playlist + "||" + filePath, pane);
}

void PlaylistEditing::addToFileList(int pane, const std::string& filePath, int position) {
    if (pane < 0 || pane >= kPaneCount) return;
    const std::string location = panes_.location(pane);
    // A pane that shows a plain folder or an .spl list is left alone.
    if (!endsWithNoCase(location, ".m3u")) return;
    TagCacheDirectory* folder = library_.getDirectory(location, false, true, false, 0);
    // File list rows are filled with the filter on, playlist rows with it off; addToListsShowing
    // does the same.
    if (folder) appendEntry(*folder, panes_.panes[pane].fileList, filePath, position, true);
}

void PlaylistEditing::addToListsShowing(const std::string& filePath, const std::string& listPath) {
    TagCacheDirectory* folder = library_.getDirectory(listPath, false, true, false, 0);
    // The entry joins the folder once, without a list; the loop below adds the rows. Passing a
    // list here would give that list the row twice.
    if (!folder || !appendEntry(*folder, nullptr, filePath, -1, false)) return;
    // Position -1 left the new entry at the end, so this is its tag.
    CID3v2Tag* tag = folder->getEntry(folder->getEntryCount() - 1);
    std::vector<std::string> played;
    for (int pane = 0; pane < kPaneCount; ++pane) {
        BrowserPane& p = panes_.panes[pane];
        // Paths name files exactly here; only the keyword case is ignored elsewhere.
        if (p.fileList && panes_.location(pane) == listPath)
            fillListRow(*p.fileList, *tag, nullptr, panes_.fillContext(true, played));
        if (p.playlistList && p.currentPlaylist == listPath)
            fillListRow(*p.playlistList, *tag, nullptr, panes_.fillContext(false, played));
    }
}

void PlaylistEditing::selectActiveList(int kind) {
    // Pane by pane: the file list, the folder tree, the playlist list.
    std::vector<BrowserListRows*> candidates;
    // The order here is also the order in which the cycle below steps through the lists.
    for (BrowserPane& p : panes_.panes)
        for (BrowserListRows* list : {p.fileList, p.tree, p.playlistList})
            if (list) candidates.push_back(list);

    BrowserListRows* chosen = nullptr;
    BrowserPane& first = panes_.panes[0];
    if (kind == kActiveListPlaylist) {
        chosen = first.playlistList;
    } else if (kind == kActiveListFiles) {
        chosen = first.fileList;
    } else if (kind == kActiveListTree) {
        chosen = first.tree;
    } else {
        const double now = clockMs ? clockMs() : 0;
        std::vector<BrowserListRows*> onScreen;
        for (BrowserListRows* list : candidates) {
            // A negative time rules the list out whatever the clock says.
            const double looked = list->lookedAt.load();
            if (looked >= 0 && now - looked < kOnScreenMs) onScreen.push_back(list);
        }
        // Takes the list after the active one. With A, B and C on screen, B leads to C; C, or an
        // active list that is not among them, leads to A through the line below the loop.
        for (size_t i = 0; i < onScreen.size(); ++i) {
            if (onScreen[i] == activeList && i + 1 < onScreen.size()) {
                chosen = onScreen[i + 1];
                break;
            }
        }
        if (!chosen && !onScreen.empty()) chosen = onScreen.front();
    }
    // Reached when pane 0 lacks the requested list or nothing is on screen: the first list of any
    // pane is taken. Without any list the active one stays unchanged.
    if (!chosen && !candidates.empty()) chosen = candidates.front();
    if (!chosen) return;
    // Set before the callback, so that code called from focusList already finds the new active
    // list.
    activeList = chosen;
    if (focusList) focusList(*chosen);
}

// Makes a pane's list active without calling focusList. A kind that names no single list, or a
// list not made yet, keeps the current choice.
void PlaylistEditing::selectPaneList(int pane, int kind) {
    if (pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes_.panes[size_t(pane)];
    BrowserListRows* list = kind == kActiveListPlaylist ? p.playlistList
                            : kind == kActiveListFiles  ? p.fileList
                            : kind == kActiveListTree   ? p.tree
                                                        : nullptr;
    if (list) activeList = list;
}

// Picks a list on first need and then keeps it, even after it leaves the screen. The result is
// still null while no list exists, so the callers test it.
BrowserListRows* PlaylistEditing::currentActiveList() {
    if (!activeList) selectActiveList(kActiveListCycle);
    return activeList;
}

void PlaylistEditing::selectPreviousInActiveList(bool extend) {
    if (BrowserListRows* list = currentActiveList()) list->selectPreviousRows(1, extend);
}

void PlaylistEditing::selectNextInActiveList(bool extend) {
    if (BrowserListRows* list = currentActiveList()) list->selectNextRows(1, extend);
}

}  // namespace corvane
