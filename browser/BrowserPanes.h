#pragma once
// The browser's four panes: where each pane's file list and playlist list are, their
// history and sort key, navigation and search, the file-list refresh on the
// "playlistUpdate" thread, and the folder tree.
//
// Threads: every call here is made on the UI thread except the update pass, which fills
// file lists. The two sides meet only through the atomic flags below and each list's
// lock; at most one pass runs at a time (a pass that outlives the wait is joined before
// the next starts).
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/BrowserRows.h"

class TagCache;
class TagCacheDirectory;

namespace corvane {

constexpr int kPaneCount = 4;

// A pane location without the "recurse:" prefix that shows a folder's whole tree: the
// folder itself.
std::string withoutRecurse(const std::string& location);

// A drive of the folder tree: a mount point with its kind and label.
struct BrowserDrive {
    enum Kind { Fixed, CdRom, Removable, Network, Other };
    std::string root;  // ends with "/"
    Kind kind = Fixed;
    std::string label;
};

struct BrowserPane {
    // The update pass rewrites the location (the recursive view) while the UI thread
    // reads it: both go through locationLock (see BrowserPanes::location).
    std::mutex locationLock;
    std::string currentFolder;
    std::string currentPlaylist;
    std::vector<std::string> folderHistory;  // newest last; never a search
    std::string sortOrder = "TPE1";
    std::atomic<TagCacheDirectory*> shownFolder{nullptr};  // written by the update pass
    std::atomic<TagCacheDirectory*> fillingFolder{nullptr};
    TagCacheDirectory* shownPlaylist = nullptr;
    std::atomic<bool> fileListDirty{false};

    // The widgets bound to the pane (null until bound).
    BrowserListRows* fileList = nullptr;
    BrowserListRows* playlistList = nullptr;
    BrowserListRows* tree = nullptr;
};

class BrowserPanes {
public:
    explicit BrowserPanes(TagCache& library);
    ~BrowserPanes();
    BrowserPanes(const BrowserPanes&) = delete;
    BrowserPanes& operator=(const BrowserPanes&) = delete;

    void browseTo(int pane, const std::string& location);
    void searchPane(int pane, const std::string& text);
    void requestPaneRefresh(int pane);
    void refreshPlaylistPane(int pane);
    void fillBrowserTree(int pane);
    bool isBrowserList(const BrowserListRows* list) const;
    // The pane's current location, read and set under its lock.
    std::string location(int pane);
    void setLocation(int pane, const std::string& location);
    // The folder the DJ browses in the pane: its location, or while it shows a search the
    // newest location of its history that is no search (pane 0's for a pane without one);
    // empty when there is none. This is what the tree shows and the settings keep.
    std::string browsedLocation(int pane);
    // Reads a location's folder from disk again (for a recursive view, the folder it walks
    // too), so that files added or removed since it was read show on its next fill.
    void rereadFromDisk(const std::string& location);
    // Ends a running pass (abort, then join).
    void stopUpdates();

    // True while an update pass runs.
    bool isUpdateRunning() const { return updateRunning.load(); }

    std::array<BrowserPane, kPaneCount> panes;
    RowContext rowContext;  // columns, filter switches, colours (owned by the caller)
    // The paths of the tracks the decks played since the start; asked once per fill (any
    // thread). Without it no row shows the played icon.
    std::function<std::vector<std::string>()> playedPaths;
    // The file the mix is being recorded into, empty when none; asked once per fill (any
    // thread).
    std::function<std::string()> recordingPath;
    // The context one fill of rows uses: rowContext with the filter switch, the played
    // paths of this moment (kept in `played`), the recording's file and, unless set, the
    // wall clock.
    RowContext fillContext(bool filter, std::vector<std::string>& played) const;
    // Switched from the options while an update pass reads it.
    std::atomic<bool> columnMode{true};
    std::vector<std::string> favoriteFolders;
    bool folderOpenCloseMode = false;
    std::string playlistsFolder;  // ends with "/"
    std::string automixListPath;
    std::vector<BrowserDrive> drives;  // the mount table the tree lists

    std::atomic<bool> updateRunning{false};
    std::atomic<bool> updateAbort{false};
    std::atomic<bool> rowsFilling{false};

private:
    TagCacheDirectory* folder(const std::string& path, bool urgent, int waitMode);
    void startUpdateThread();
    void updatePass();
    void fillFileList(int pane);
    void setSortMarker(BrowserListRows& list, TagCacheDirectory* folder, int pane);
    void fillBrowserSubtree(TagCacheDirectory* folder, BrowserListRows& tree,
                            const std::string& current, int depth, bool playlistFiles,
                            bool restrict);
    size_t addTreeRow(BrowserListRows& tree, const std::string& name, const std::string& path,
                      int icon, int depth);
    std::string lastNonSearch(int pane) const;
    // A disk folder the DJ chooses again is read from disk again (one not read yet is
    // read anyway).
    void rereadChosenFolder(const std::string& location);

    TagCache& library_;
    std::thread updateThread_;
};

}  // namespace corvane
