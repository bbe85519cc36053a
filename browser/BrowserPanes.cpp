/*
 * Keeps each pane's location, file list and folder tree in step with the folders the library
 * holds. browseTo records a location in the history, sets it, has the file list refilled on an
 * update thread and rebuilds the tree on the calling thread. One update pass runs at a time:
 * requestPaneRefresh aborts and joins the old pass before it clears the list, marks the pane dirty
 * and starts the next. updateRunning and updateAbort carry that exchange, and locationLock guards
 * the location because the pass both reads and changes it.
 */
#include "browser/BrowserPanes.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

namespace {

constexpr int kWaitPolls = 6000;  // 10 ms each: 60 s
// A fill reports its progress on rows 0, 100, 200 and so on, not on each row.
constexpr int kProgressStep = 100;

// Tree icons.
constexpr int kTreeClosed = 0;
constexpr int kTreeOpen = 1;
constexpr int kTreeSmartList = 3;
// The first of four icons: fillBrowserSubtree adds 1 for the playlist being shown and 2 for the
// automix list, so 6 can become 7, 8 or 9.
constexpr int kTreePlaylist = 6;

bool isSearch(const std::string& location) { return startsWithLiteral(location, "search:"); }

// Up to and including the last "/" of the text without its last character.
std::string parentOf(const std::string& location) {
    if (location.empty()) return std::string();
    // Dropping one character first makes an ending slash not count: "/music/rock/" becomes
    // "/music/rock" and gives "/music/". The root "/" gives an empty text.
    std::string cut = location.substr(0, location.size() - 1);
    size_t slash = cut.find_last_of('/');
    return slash == std::string::npos ? std::string() : cut.substr(0, slash + 1);
}

// The last path part, one trailing "/" ignored.
std::string lastPart(const std::string& path) {
    std::string cut = endsWith(path, "/") ? path.substr(0, path.size() - 1) : path;
    size_t slash = cut.find_last_of('/');
    return slash == std::string::npos ? cut : cut.substr(slash + 1);
}

// Store locations separate their pieces with "\".
std::vector<std::string> storePieces(const std::string& location) {
    // An ending "\" adds no empty piece, but two in a row give an empty one between them. An empty
    // location gives no pieces at all, so a caller must know the text is not empty before it takes
    // piece 0.
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < location.size()) {
        size_t end = location.find('\\', start);
        if (end == std::string::npos) end = location.size();
        pieces.push_back(location.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The library's worker fills folder objects; their entries are read only once the
// (atomic) progress has reached 1, which the worker stores after the entries.
bool isFilled(const TagCacheDirectory* folder) { return folder->getProgress() >= 1.0; }

bool isPlaylistLocation(const std::string& location) {
    return endsWithNoCase(location, ".m3u") || endsWithNoCase(location, ".spl");
}

// Subfolder names are appended straight to this path, so it needs the ending slash. An empty path
// stays empty and does not turn into the root.
std::string folderPathOf(TagCacheDirectory* folder) {
    std::string path = folder->getPath();
    if (!path.empty() && !endsWith(path, "/")) path += "/";
    return path;
}

}  // namespace

std::string withoutRecurse(const std::string& location) {
    // The 8 is the length of "recurse:"; one prefix is removed, not several.
    return startsWithLiteralNoCase(location, "recurse:") ? location.substr(8) : location;
}

BrowserPanes::BrowserPanes(TagCache& library) : library_(library) {}

// The update thread works on this object's members, so it must be joined before they are
// destroyed.
BrowserPanes::~BrowserPanes() { stopUpdates(); }

// The join does not depend on the running flag, because a thread that has ended stays joinable
// until it is joined. The pass looks at the abort between rows and between panes, so the wait
// lasts until it reaches such a point.
void BrowserPanes::stopUpdates() {
    if (updateRunning.load()) updateAbort = true;
    if (updateThread_.joinable()) updateThread_.join();
}

TagCacheDirectory* BrowserPanes::folder(const std::string& path, bool urgent, int waitMode) {
    return library_.getDirectory(path, true, urgent, false, waitMode);
}

// Searches from the newest entry back and gives an empty text when there is none. The history is
// used without a lock, so keep it on the browsing thread; the update pass does not use it.
std::string BrowserPanes::lastNonSearch(int pane) const {
    const std::vector<std::string>& history = panes[pane].folderHistory;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (!isSearch(*it)) return *it;
    return std::string();
}

// Returns a copy made under the lock, since the update pass may replace the text when it switches
// a pane to the recursive view.
std::string BrowserPanes::location(int pane) {
    std::lock_guard<std::mutex> hold(panes[pane].locationLock);
    return panes[pane].currentFolder;
}

void BrowserPanes::setLocation(int pane, const std::string& location) {
    std::lock_guard<std::mutex> hold(panes[pane].locationLock);
    panes[pane].currentFolder = location;
}

// A search still has a folder behind it: the pane's own last browsed one, or else the first
// pane's. The result is empty when neither history holds one.
std::string BrowserPanes::browsedLocation(int pane) {
    std::string browsed = location(pane);
    if (!isSearch(browsed)) return browsed;
    browsed = lastNonSearch(pane);
    if (browsed.empty() && pane > 0) browsed = lastNonSearch(0);
    return browsed;
}

void BrowserPanes::rereadFromDisk(const std::string& location) {
    if (startsWithLiteralNoCase(location, "recurse:")) {
        const std::string walked = withoutRecurse(location);
        // The recursive view takes every folder below as the library holds it: each is
        // marked to be read again when the view walks it.
        for (TagCacheDirectory* f : library_.getCachedDirectories()) {
            const std::string path = folderPathOf(f);
            if (f->getKind() == DiskFolder && path != walked && startsWith(path, walked))
                library_.getDirectory(path, true, false, true, 2);
        }
        // The loop left this folder out, so it is asked for once, here. The recursive view itself
        // comes last, after the folders it is made from.
        library_.getDirectory(walked, true, true, true, 1);
    }
    library_.getDirectory(location, true, true, true, 1);
}

void BrowserPanes::rereadChosenFolder(const std::string& location) {
    // A folder not read yet is read anyway, and a playlist is not a folder: reading it
    // again would drop its unsaved changes.
    const std::string walked = withoutRecurse(location);
    // Requiring a filled folder also keeps one that is still loading from being asked for a second
    // time.
    TagCacheDirectory* f = library_.findCachedDirectory(walked);
    if (!f || f->getKind() != DiskFolder || !isFilled(f)) return;
    const std::string recursive = "recurse:" + walked;
    // When the library also holds the recursive view, passing that form renews both; rereading
    // just the plain folder would leave the view with its old entries.
    rereadFromDisk(library_.findCachedDirectory(recursive) ? recursive : walked);
}

// The context points into the caller's vector, so that vector must live, unchanged, as long as the
// context is used. A preset time is kept; 0 means the present time.
RowContext BrowserPanes::fillContext(bool filter, std::vector<std::string>& played) const {
    RowContext context = rowContext;
    context.filter = filter;
    played = playedPaths ? playedPaths() : std::vector<std::string>();
    context.playedPaths = &played;
    if (recordingPath) context.recordingPath = recordingPath();
    if (context.now == 0) context.now = static_cast<int64_t>(std::time(nullptr));
    return context;
}

bool BrowserPanes::isBrowserList(const BrowserListRows* list) const {
    // Null is ruled out first: a pane with no list attached also holds null and would otherwise
    // match.
    if (!list) return false;
    for (const BrowserPane& p : panes)
        if (list == p.fileList || list == p.playlistList) return true;
    return false;
}

// --- navigation --------------------------------------------------------------------------

void BrowserPanes::browseTo(int pane, const std::string& requested) {
    if (pane < 0 || pane >= kPaneCount || requested.empty()) return;
    BrowserPane& p = panes[pane];
    std::string location = requested;
    // A search with no text goes back to the last browsed folder; if there is none, nothing
    // changes.
    if (location == "search:") {
        location = lastNonSearch(pane);
        if (location.empty()) return;
    }
    std::string current = this->location(pane);
    // The history keeps what the DJ browses; a search leaving a folder that is not in it
    // yet (the folder the program started in) adds that folder, so that the tree goes on
    // showing it and an emptied search returns to it.
    const std::string kept = isSearch(location) ? withoutRecurse(current) : location;
    // Only a change is recorded. A search started from "/a/" adds "/a/" unless it is already last;
    // a second search finds the pane on a search and adds nothing.
    if (!kept.empty() && !isSearch(kept) &&
        (p.folderHistory.empty() || p.folderHistory.back() != kept))
        p.folderHistory.push_back(kept);
    if (!isSearch(location)) rereadChosenFolder(location);

    if (folderOpenCloseMode) {
        if (TagCacheDirectory* f = folder(location, false, 0)) {
            // Choosing the folder already shown toggles it, and any other folder is opened. The
            // second test covers a pane that fillFileList has moved to the recursive view of the
            // same folder. current was read before setLocation, or the two would always be equal.
            if (location == current || "recurse:" + location == current)
                f->setExpanded(!f->isExpanded());
            else
                f->setExpanded(true);
        }
    }
    // The update pass and the tree both read the location from the pane, so it must be set before
    // either starts.
    setLocation(pane, location);
    requestPaneRefresh(pane);
    fillBrowserTree(pane);
}

void BrowserPanes::searchPane(int pane, const std::string& text) {
    if (pane < 0 || pane >= kPaneCount) return;
    if (updateRunning.load()) updateAbort = true;
    // The size is in bytes. One or two leave the location as it is, three or more start a search,
    // and an empty text ends one.
    if (text.size() == 1 || text.size() == 2) return;
    const std::string current = location(pane);
    if (text.empty()) {
        if (isSearch(current)) {
            std::string back = lastNonSearch(pane);
            if (!back.empty()) browseTo(pane, back);
        } else if (startsWithLiteral(current, "vidalto:") ||
                   startsWithLiteral(current, "medianet:")) {
            // An emptied store search returns to the first piece: "vidalto:abc\def" becomes
            // "vidalto:abc\".
            std::vector<std::string> pieces = storePieces(current);
            browseTo(pane, (pieces.empty() ? std::string() : pieces[0]) + "\\");
        }
        return;
    }
    std::string target = "search:" + text;
    if (startsWithLiteralNoCase(current, "vidalto:")) {
        // The prefix test has passed, so the location is not empty and piece 0 exists.
        target = storePieces(current)[0] + "\\" + text;
    } else if (startsWithLiteralNoCase(current, "medianet:")) {
        // With one piece the text follows the bare prefix. With more, it replaces everything after
        // the first: "medianet:x\y" and the text "abc" give "medianet:x\abc".
        std::vector<std::string> pieces = storePieces(current);
        target = pieces.size() < 2 ? "medianet:" + text : pieces[0] + "\\" + text;
    }
    browseTo(pane, target);
}

// --- file lists --------------------------------------------------------------------------

void BrowserPanes::requestPaneRefresh(int pane) {
    if (pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes[pane];
    if (updateRunning.load()) {
        // The pane may have moved on since the pass read its location, so the folder's path is
        // compared with the present location before the running pass is left to finish.
        TagCacheDirectory* filling = p.fillingFolder.load();
        if (filling && filling == p.shownFolder.load() && filling->getPath() == location(pane))
            return;  // already filling this very folder
        updateAbort = true;
    }
    for (int i = 0; i < kWaitPolls && updateRunning.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A pass that outlived the wait is joined: two passes never fill at once.
    if (updateThread_.joinable()) updateThread_.join();

    if (!p.fileList) return;
    // The scroll offset is kept in the folder object, so it is saved before the clear, and
    // fillFileList puts it back. An empty list is skipped, as its offset would overwrite a useful
    // one.
    if (TagCacheDirectory* shown = p.shownFolder.load(); shown && p.fileList->count() > 0)
        shown->scrollOffset = p.fileList->scrollOffset.load();
    p.fileList->clear();
    p.fileListDirty = true;
    startUpdateThread();
}

void BrowserPanes::startUpdateThread() {
    // The last pass is joined by now. An abort meant for it can still land after it ended
    // (the running flag read just before it fell): a new pass that kept it would do
    // nothing, and the list it was started for would stay empty.
    updateAbort = false;
    // Raised here and not in the thread, so that a request made before the thread gets going
    // already sees a pass to stop.
    updateRunning = true;
    updateThread_ = std::thread([this] {
        // Linux accepts thread names of up to 15 characters; this one has 14. A longer name would
        // be refused.
        pthread_setname_np(pthread_self(), "playlistUpdate");
        updatePass();
    });
}

void BrowserPanes::updatePass() {
    if (!updateAbort.load()) {
        for (int pane = 0; pane < kPaneCount; ++pane) {
            // The dirty flags, not an argument, tell the pass what to fill, so a pane that an
            // aborted pass never reached is picked up by the next one.
            if (panes[pane].fileListDirty.load()) {
                fillFileList(pane);
                panes[pane].fileListDirty = false;
            }
            if (updateAbort.load()) break;
        }
    }
    updateAbort = false;
    // This must stay the last step: others take false to mean that the pass no longer touches the
    // panes.
    updateRunning = false;
}

void BrowserPanes::setSortMarker(BrowserListRows& list, TagCacheDirectory* f, int pane) {
    bool plainPlaylist = f->getKind() == PlaylistFile && !endsWithNoCase(f->getPath(), ".spl");
    if (plainPlaylist || !columnMode) {
        list.sortMarker = -1;
        return;
    }
    if (!rowContext.columns) return;
    int index = 0;
    for (const PlaylistColumn& c : *rowContext.columns) {
        // The marker counts loaded columns only: with loaded, not loaded, loaded, the third column
        // has index 1.
        if (!c.load) continue;
        if (c.id == panes[pane].sortOrder) {
            list.sortMarker = index;
            return;
        }
        ++index;
    }
}

void BrowserPanes::fillFileList(int pane) {
    BrowserPane& p = panes[pane];
    BrowserListRows* list = p.fileList;
    if (!list) return;
    std::string current = location(pane);
    TagCacheDirectory* f = folder(current, true, 0);
    if (!f) return;
    // shownFolder outlives the fill and tells requestPaneRefresh whose scroll offset to save;
    // fillingFolder names the folder a pass is working on.
    p.shownFolder = f;
    p.fillingFolder = f;
    setSortMarker(*list, f, pane);
    // Nothing waits for the library here: a folder still being read leaves the list at progress 0,
    // and a later refresh has to bring its rows.
    if (!isFilled(f)) {
        list->setProgress(0, true);
        p.fillingFolder = nullptr;
        return;
    }
    // A playlist's order belongs to its content, so it is not sorted.
    if (f->getKind() != PlaylistFile) f->sortBy(p.sortOrder, false);

    // A folder with no entries of its own and at most four subfolders, say an artist with three
    // albums, is shown with everything below it. With five subfolders the list stays empty.
    if (f->getKind() == DiskFolder && f->getEntryCount() == 0 && f->getSubfolderCount() <= 4) {
        if (!startsWithLiteral(current, "recurse:")) {
            current = "recurse:" + current;
            // The pane's location follows the switch, so that browseTo and requestPaneRefresh
            // compare against the view really shown.
            setLocation(pane, current);
        }
        f = folder(current, true, 0);
        if (!f) return;
        p.shownFolder = f;
        p.fillingFolder = f;
        if (!isFilled(f)) {
            list->setProgress(0, true);
            p.fillingFolder = nullptr;
            return;
        }
    }

    rowsFilling = true;
    list->setProgress(0, true);
    list->clear();
    std::vector<std::string> played;
    const RowContext context = fillContext(true, played);
    {
        // The library's worker may refill the folder meanwhile: the rows are read whole.
        EntriesHold hold(*f);
        // Read under the hold, so the count stays true for the indexes used below.
        const int count = f->getEntryCount();
        list->reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            if (updateAbort.load()) break;
            fillListRow(*list, *f->getEntry(i), f->getEntryInfo(i), context);
            // Runs from 0.9 to just under 1, which leaves 1 for a finished list: row 500 of 1000
            // gives 0.95. Multiplying by 0.1 first keeps the division out of integers.
            if (i % kProgressStep == 0)
                list->setProgress(0.9 + 0.1 * i / count, true);
        }
    }
    list->scrollOffset = f->scrollOffset;
    // A list filled to its end stands at 1: that is how others tell a finished list from
    // one still filling (or cut short, which keeps the fraction it reached).
    const bool aborted = updateAbort.load();
    // The abort was read once, so progress and layout agree even if another request arrives
    // between these lines.
    list->setProgress(aborted ? list->progress.load() : 1.0, false);
    if (!aborted) list->layoutRows();
    p.fillingFolder = nullptr;
    rowsFilling = false;
}

// Fills on the calling thread and starts no update pass. The outgoing playlist's scroll offset is
// saved before the clear, and the new one's is put back after the rows are in.
void BrowserPanes::refreshPlaylistPane(int pane) {
    if (pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes[pane];
    BrowserListRows* list = p.playlistList;
    if (!list) return;
    if (p.shownPlaylist && list->count() > 0)
        p.shownPlaylist->scrollOffset = list->scrollOffset.load();
    list->clear();
    TagCacheDirectory* f = folder(p.currentPlaylist, true, 0);
    if (!f) return;
    p.shownPlaylist = f;
    setSortMarker(*list, f, pane);
    if (!isFilled(f)) {
        list->setProgress(0, true);
        return;
    }
    std::vector<std::string> played;
    const RowContext context = fillContext(false, played);
    {
        EntriesHold hold(*f);
        for (int i = 0; i < f->getEntryCount(); ++i) {
            if (updateAbort.load()) break;
            fillListRow(*list, *f->getEntry(i), f->getEntryInfo(i), context);
        }
    }
    list->setProgress(list->progress.load(), false);
    list->scrollOffset = f->scrollOffset;
}

// --- folder tree -------------------------------------------------------------------------

size_t BrowserPanes::addTreeRow(BrowserListRows& tree, const std::string& name,
                                const std::string& path, int icon, int depth) {
    auto item = std::make_unique<BrowserListItem>();
    // The first text is the label, the second the full path; fillBrowserTree finds the row to
    // select by the second.
    item->texts = {name, path};
    item->icon = icon;
    item->depth = depth;
    std::lock_guard<std::mutex> hold(tree.lock);
    tree.rows.push_back(std::move(item));
    // Rows are only appended during a fill, so the index still names this row after its children
    // have followed.
    return tree.rows.size() - 1;
}

// Adds one level of rows and calls itself for each folder shown open, so children come right after
// their parent, one depth further in. current is the location to lead to, playlistFiles adds the
// .m3u and .spl files after the subfolders, and restrict opens only the way to current. restrict
// is not handed down.
void BrowserPanes::fillBrowserSubtree(TagCacheDirectory* f, BrowserListRows& tree,
                                      const std::string& current, int depth,
                                      bool playlistFiles, bool restrict) {
    if (!f) return;
    std::string base = folderPathOf(f);
    bool smartList = endsWithNoCase(f->getPath(), ".spl");
    for (int i = 0; i < f->getSubfolderCount(); ++i) {
        const std::string& name = f->getSubfolderName(i);
        // Lists inside a smart list hang below its own path: "b" in "/x/a.spl" gives
        // "/x/a.spl/b.spl", while "b" in the folder "/x/" gives "/x/b/".
        std::string path = smartList ? f->getPath() + "/" + name + ".spl" : base + name + "/";
        size_t row = addTreeRow(tree, name, path, kTreeClosed, depth);
        // The ending slash of a folder path keeps "/music/ro/" from counting as on the way to
        // "/music/rock/".
        bool onPath = startsWithNoCase(current, path);
        if (!onPath && !(folderOpenCloseMode && !restrict)) continue;
        TagCacheDirectory* sub = onPath ? folder(path, false, 0)
                                        : library_.getDirectory(path, false, false, false, 2);
        if (!sub) continue;
        if (folderOpenCloseMode && !sub->isExpanded() && !onPath) continue;
        if (onPath) {
            // Each folder on the way moves the highlight further down, so it ends on the deepest
            // one reached.
            std::lock_guard<std::mutex> hold(tree.lock);
            tree.highlighted = static_cast<int>(row);
        }
        // A playlist that is the current location must be visible in its folder: "/lists/a.m3u"
        // has the parent "/lists/", so that folder is filled with its playlist files too.
        if (!playlistFiles && isPlaylistLocation(current) && parentOf(current + "x") == path)
            playlistFiles = true;
        // In open/close mode the current folder itself may be closed and then shows no children.
        // The folders above it open whatever their own state, or it could not be seen.
        if (!(folderOpenCloseMode && !sub->isExpanded() && path == current)) {
            tree.rows[row]->icon = kTreeOpen;
            fillBrowserSubtree(sub, tree, current, depth + 1, playlistFiles, false);
        }
        tree.selectAlone(static_cast<int>(row));
    }
    if (!playlistFiles) return;
    for (int i = 0; i < f->getFileNameCount(); ++i) {
        const std::string& name = f->getFileName(i);
        bool m3u = endsWithNoCase(name, ".m3u");
        if (!m3u && !endsWithNoCase(name, ".spl")) continue;
        std::string path = base + name;
        int icon = m3u ? kTreePlaylist : kTreeSmartList;
        size_t row = addTreeRow(tree, m3u ? name.substr(0, name.size() - 4) : name, path, icon,
                                depth);
        if (equalsNoCase(path, current)) {
            tree.rows[row]->icon += 1;
            std::lock_guard<std::mutex> hold(tree.lock);
            tree.highlighted = static_cast<int>(row);
        }
        if (equalsNoCase(path, automixListPath)) tree.rows[row]->icon += 2;
        // The location may go on below a smart list: "/x/a.spl/b.spl" starts with "/x/a.spl", so
        // the inner lists are added under it.
        if (startsWithNoCase(current, path))
            fillBrowserSubtree(folder(path, false, 0), tree, current, depth + 1, true, false);
    }
}

// Builds the tree anew in a fixed order: favourites, the drives in open/close mode, the folder
// above the location unless found is set by then, the playlists folder, and iTunes.
void BrowserPanes::fillBrowserTree(int pane) {
    if (pane < 0 || pane >= kPaneCount) return;
    BrowserPane& p = panes[pane];
    std::string location = withoutRecurse(browsedLocation(pane));

    std::string special;
    auto isSpecial = [this](const std::string& l) {
        return (!playlistsFolder.empty() && startsWithNoCase(l, playlistsFolder)) ||
               startsWithNoCase(l, "vidalto") || startsWithNoCase(l, "medianet") ||
               startsWithNoCase(l, "itunes");
    };
    if ((!playlistsFolder.empty() && startsWithNoCase(location, playlistsFolder)) ||
        startsWithLiteral(location, "vidalto:") || startsWithLiteral(location, "medianet:") ||
        startsWithLiteral(location, "itunes:")) {
        // Playlists, stores and iTunes are not part of the folder branches. Those go on showing
        // the last ordinary folder of the history, while special keeps the real location for the
        // later branches and the final selection.
        special = location;
        const std::vector<std::string>& history = p.folderHistory;
        for (auto it = history.rbegin(); it != history.rend(); ++it) {
            if (!isSpecial(*it) && !isSearch(*it)) {
                location = withoutRecurse(*it);
                break;
            }
        }
    }

    BrowserListRows* tree = p.tree;
    if (!tree) return;
    // Taken before the clear and put back after the layout, so that a rebuild does not make the
    // tree jump.
    double scroll = tree->scrollOffset.load();
    tree->clear();

    std::string parent = parentOf(location);
    if (TagCacheDirectory* f = folder(location, false, 0))
        if (f->getSubfolderCount() == 0) parent = parentOf(parent);
    if (parent.empty()) parent = location;
    parent = withoutRecurse(parent);

    bool found = false;
    for (const std::string& favourite : favoriteFolders) {
        if (favourite.empty()) continue;
        size_t row = addTreeRow(*tree, lastPart(favourite), favourite, kTreeClosed, 0);
        if (favourite == location) tree->highlighted = static_cast<int>(row);
        bool under = startsWith(location, favourite);
        if (folderOpenCloseMode || (under && !found)) {
            TagCacheDirectory* f = folder(favourite, false, 0);
            // In open/close mode a favourite above the location opens even when it is marked
            // closed; the location itself obeys its own state.
            if (f && (!folderOpenCloseMode || f->isExpanded() || (under && location != favourite))) {
                tree->rows[row]->icon = kTreeOpen;
                fillBrowserSubtree(f, *tree, location, 1, false, false);
            }
        }
        if (!folderOpenCloseMode || under) found = true;
    }

    if (folderOpenCloseMode) {
        bool inPlaylists = !playlistsFolder.empty() && startsWithNoCase(location, playlistsFolder);
        // Mount points nest ("/" holds every other): a location lies on the drive of the
        // longest root it starts with.
        size_t ownRoot = 0;
        // With the roots "/" and "/media/usb/", the location "/media/usb/a/" gives 11, so just the
        // second drive counts as its own.
        for (const BrowserDrive& drive : drives)
            if (startsWith(location, drive.root)) ownRoot = std::max(ownRoot, drive.root.size());
        for (const BrowserDrive& drive : drives) {
            std::string label;
            switch (drive.kind) {
            case BrowserDrive::Fixed:
                label = drive.label.empty() ? "[HARDDISK]" : "[" + drive.label + "]";
                break;
            case BrowserDrive::CdRom: {
                label = "[CD-ROM]";
                TagCacheDirectory* cd = library_.findCachedDirectory(drive.root);
                // Only a disc the library already holds and has filled lends its album title (the
                // TALB frame); labelling the row starts no reading.
                if (cd && cd->getKind() == AudioCd && isFilled(cd) && cd->getEntryCount() > 0) {
                    std::string album = cd->getEntry(0)->getFrameText("TALB");
                    if (!album.empty()) label = "[" + album + "]";
                }
                break;
            }
            case BrowserDrive::Removable: label = "[REMOVABLE]"; break;
            case BrowserDrive::Network: label = "[NETWORK]"; break;
            case BrowserDrive::Other: break;
            }
            std::string name = drive.kind == BrowserDrive::Other ? drive.root + " " + drive.label
                                                                 : drive.root + "  " + label;
            size_t row = addTreeRow(*tree, name, drive.root, kTreeClosed, 0);
            if (drive.root == location) tree->highlighted = static_cast<int>(row);
            bool under = startsWith(location, drive.root) && drive.root.size() == ownRoot;
            // Only the drive that leads to the location is asked for; the others show what the
            // library already holds.
            TagCacheDirectory* f = under && !found && !inPlaylists
                                       ? folder(drive.root, false, 0)
                                       : library_.findCachedDirectory(drive.root);
            if (!f) continue;
            if (f->isExpanded() || (under && !found && location != drive.root)) {
                fillBrowserSubtree(f, *tree, location, 1, false, false);
                if (under) {
                    found = true;
                    tree->rows[row]->icon = kTreeOpen;
                }
            }
        }
    }

    if (!found && !startsWithLiteral(location, "itunes:")) {
        // The file system's root is a folder to browse like any other.
        std::string name = parent.size() <= 1 ? "/" : lastPart(parent);
        std::string path = parent.size() <= 1 && parent != "/" ? std::string() : parent;
        size_t row = addTreeRow(*tree, name, path, kTreeOpen, 0);
        (void)row;
        TagCacheDirectory* f = folder(parent, false, 0);
        if (f && !(folderOpenCloseMode && !f->isExpanded()))
            fillBrowserSubtree(f, *tree, location, 1, false, false);
    }

    if (!playlistsFolder.empty()) {
        addTreeRow(*tree, "Playlists", playlistsFolder, kTreeOpen, 0);
        // special is empty while an ordinary folder is shown, and then no folder here counts as on
        // the way to it.
        fillBrowserSubtree(folder(playlistsFolder, false, 0), *tree, special, 1, true, false);
    }

    size_t itunesRow = addTreeRow(*tree, "iTunes", "itunes:", kTreeClosed, 0);
    if (startsWithLiteral(special, "itunes:")) {
        tree->rows[itunesRow]->icon = kTreeOpen;
        tree->highlighted = static_cast<int>(itunesRow);
        // restrict is set, so in open/close mode the first level opens only the branch that leads
        // to the location.
        fillBrowserSubtree(folder("itunes:", false, 0), *tree, special, 1, false, true);
    }

    tree->layoutRows();
    tree->scrollOffset = scroll;
    // Comes last because it replaces selections made while the branches were filled. The first row
    // with exactly this path wins, as one folder can appear under several branches; with no such
    // row the earlier selection stays.
    if (special.empty()) special = location;
    std::lock_guard<std::mutex> hold(tree->lock);
    for (size_t i = 0; i < tree->rows.size(); ++i) {
        if (tree->rows[i]->texts[1] == special) {
            tree->selected.assign(1, static_cast<int>(i));
            break;
        }
    }
}

}  // namespace corvane
