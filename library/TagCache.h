#pragma once
// TagCache: the music library as the rest of the program sees it. It holds the main
// library database and the databases of mounted drives (each opened, created or
// upgraded by openDatabase), routes every path to the database that owns it, and keeps
// one folder object (TagCacheDirectory) per normalised path, sorted for bisection.
// Folder objects are filled on the caller's thread or queued for one worker thread,
// "Tag Cache"; tree scans run on "Build Tag Cache" threads.
//
// Paths are native: a folder path ends with "/", a drive is a mount point. Paths compare
// exactly (two names differing in case are two files), in the folder cache and in every
// row lookup; only findMovedFile matches a file name loosely.
//
// Locks: one process-wide recursive lock (globalLock) guards the work queue, the
// worker's current folder, the fill flags and mount/unmount; each cache's instanceLock
// guards its folder list. instanceLock may be taken while globalLock is held, never the
// other way round. The list of databases has a lock of its own, always taken last.
// A folder's fill lock (one fill at a time; getFileTag and entry removals wait on it
// too) is never waited for while globalLock or instanceLock is held, as a fill may need
// them; a folder's entry lock is held for short reads and changes only, and no library
// lock is waited for under it (TagCacheDirectory's rule).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "engine/track/TrackLibrary.h"
#include "library/SQLDatabase.h"

class CID3v2Tag;
class TagCacheDirectory;

// The two requests the open sequence makes of the rest of the library. When a scanner
// is given to the constructor, it receives them instead of the worker and the tree scan
// (tests of the open sequence watch them this way).
class LibraryScanner {
public:
    virtual ~LibraryScanner() = default;
    // Queue one folder for the worker, which reads its changed files again.
    virtual void queueFolder(const std::string& path) = 0;
    // Scan a whole folder tree into the library.
    virtual void scanTree(const std::string& path) = 0;
};

class TagCache : public TrackLibrary {
public:
    // The schema version this program writes; older files are upgraded on open.
    static constexpr int kMajorVersion = 17;
    static constexpr int kMinorVersion = 1;

    // Opens (or creates) the main library database at databasePath and runs the open
    // sequence on it.
    explicit TagCache(const std::string& databasePath, LibraryScanner* scanner = nullptr);
    // close(), then frees the folders and databases; when a thread is still running
    // they are left to it instead.
    ~TagCache() override;
    // Clears the unfinished folders, stops the tree scans and the worker (each waited
    // for stopWaitMs at most) and records the folders still queued for the next start.
    // False when a library thread still runs: its statements are interrupted, and an
    // owner that can should then keep the cache rather than destroy it. Once.
    bool close();
    // How long stopping waits for the scans, and for the worker (each).
    double stopWaitMs = 20000;
    // A worker or tree scan of this cache has not ended yet.
    bool threadsStillRunning() const;
    TagCache(const TagCache&) = delete;
    TagCache& operator=(const TagCache&) = delete;

    // The open sequence of one database: pragmas, upgrade of an older schema, the
    // tables and indexes, the version, and for a drive database (root not empty, a
    // mount point ending with "/") the move of its stored paths to that root; then the
    // folders left unfinished and the files whose tags an older release read
    // differently are handed on to be read again.
    void openDatabase(const std::string& root, SQLDatabase* database);

    // Library properties, kept in the main database.
    std::string getProperty(const std::string& key);
    void setProperty(const std::string& key, const std::string& value);

    // Marks the media files of one extension (without the dot) for re-reading, once per
    // library.
    void checkAlgorithmVersion(SQLDatabase* database, const std::string& extension);

    SQLDatabase* getMainDatabase() const { return mainDatabase; }
    const std::string& getDatabasePath() const { return databasePath; }

    // Appends the text as it is (no line break added) to "dblogfile.txt" beside the main
    // database; the first line of a run empties the file. Any thread.
    void log(const std::string& text);

    // --- databases, mounts and folder objects --------------------------------------------
    // Makes a drive's database part of the library; root is the mount point ending with
    // "/". The database is opened as untrusted input (its schema runs none of our
    // functions). A root mounted already is unmounted first.
    void mount(const std::string& databasePath, const std::string& root);
    // Removes a mounted root and destroys its folder objects, once every thread filling
    // one has finished; a search reading the drive's database is stopped first (and
    // filled again when next asked for). Nothing for an unknown root.
    void unmount(const std::string& root);
    // Sets reader to db when db is still one of the library's databases (under the list's
    // lock, so that an unmount sees the reader); false for a drive unmounted meanwhile.
    bool beginReading(SQLDatabase* db, std::atomic<SQLDatabase*>& reader);
    // The database owning a path: the first mounted root that begins it, else the main.
    SQLDatabase* getDatabaseForPath(const std::string& path);
    int getDatabaseCount();
    // The databases in order (main first), as they are now.
    std::vector<SQLDatabase*> getDatabaseList();

    // The folder object of a path, never null. queue: fill on the worker (off: here,
    // now). urgent: to the front of the queue, cancelling the running fill. refresh:
    // fill again even when complete. waitMode 0: queue and have the disk listing ready
    // on return; 1: queue and return; 2: find or create only. forTreeScan: asked for by a
    // tree scan only (a folder made now is brought in step without holding its tags);
    // any other ask makes the folder a whole one again.
    TagCacheDirectory* getDirectory(std::string path, bool queue, bool urgent, bool refresh,
                                    int waitMode, bool forTreeScan = false);
    // The cached object of a path, or null; creates and fills nothing.
    TagCacheDirectory* findCachedDirectory(const std::string& path);
    // Walk the cache in its order (no lock; index below the count).
    int getCachedDirectoryCount() const { return static_cast<int>(directoryCache.size()); }
    TagCacheDirectory* getCachedDirectory(int index) const { return directoryCache[index]; }
    // The cached folder objects in order, taken under the cache's lock: a deck's load
    // thread may add one while another thread walks them.
    std::vector<TagCacheDirectory*> getCachedDirectories();
    // The form getDirectory keys its folder objects by.
    static std::string normalisePath(const std::string& path);

    // The tag of one file through its folder's object (owned by that folder); never null.
    CID3v2Tag* getFileTag(const std::string& path) override;
    // Records one play through the file's folder object.
    void logPlay(const std::string& path, int64_t startTime) override;

    // --- the worker --------------------------------------------------------------------------
    bool startWorker();
    // Stops the tree scans and the worker (20 s each at most); false when none ran.
    bool stopWorker();
    int getQueueLength();
    int getQueuePeak();
    // Scan progress 0..1 for the user interface: the queue against its peak, or the
    // cleanup pass's progress when nothing is queued.
    double getProgress();
    bool isWorkerRunning() const { return workerRunning.load(); }
    TagCacheDirectory* getCurrentDirectory() const { return currentDirectory.load(); }
    // The queued folders' paths in order (for tests and the progress display).
    std::vector<std::string> getQueuedPaths();

    // Tests hold the worker at named points: "fill" (its current folder is set, the fill
    // not begun) and "filled" (the fill is done, the folder still current); and a tree
    // walk at "walk" (before each folder, folder null). The hook runs without any lock.
    std::function<void(const char* point, TagCacheDirectory* folder)> workerPausePoint;

    // --- waveforms, stored tags (TrackLibrary) -----------------------------------------------
    // The file's files.ID, "" when the library has no row; database null = the owner.
    std::string getFileId(const std::string& path, SQLDatabase* database);
    // The stored waveform for N stripes (N <= 0: the first row of any count); empty
    // bytes (and the folder queued) when there is none. Absent outputs may be null.
    std::string loadWaveform(const std::string& path, int stripes, double* maxHeight,
                             std::string* low, std::string* mid, std::string* high,
                             int* incomplete);
    void storeWaveform(const std::string& path, int stripes, const std::string& waveform,
                       double maxHeight, const std::string& low, const std::string& mid,
                       const std::string& high);
    // Stores the tag's snapshot and writes it into the file's rows; false when the
    // snapshot statement failed.
    bool storeTagSnapshot(CID3v2Tag* tag);
    // A new tag (the caller's) from the file's snapshot, or null.
    CID3v2Tag* loadStoredTag(const std::string& path);

    bool loadStoredTag(const std::string& path, CID3v2Tag* into) override;
    void storeTag(CID3v2Tag* tag) override { storeTagSnapshot(tag); }
    void deleteStoredTag(const std::string& path) override;
    bool loadWaveform(const std::string& path, int points, StoredWaveform& out) override;
    void storeWaveform(const std::string& path, int points, const StoredWaveform& w) override;
    void appendPlaylistEntry(const std::string& playlist, const std::string& path,
                             int64_t playTime) override;
    bool removePlaylistEntry(const std::string& playlist, const std::string& path,
                             int hint) override;

    // --- scans and maintenance ----------------------------------------------------------------
    // Records the root in tagcachefolders and walks the tree under it on a
    // "Build Tag Cache" thread, queueing every folder for the worker.
    void buildTagCache(const std::string& root);
    // Running tree scans in the process.
    static int getBuildThreadCount();
    // A cleanup pass once the worker's queue is done.
    void requestCleanup();
    // The cleanup pass on the calling thread.
    void cleanup();
    double getCleanupProgress() const { return cleanupProgress.load(); }
    // Keeps the library in step with a file renamed, moved or deleted on disk.
    void renameFile(const std::string& oldPath, const std::string& newPath);
    void deleteFile(const std::string& path);
    // The tag of an existing library file with the same file name, or null.
    CID3v2Tag* findMovedFile(const std::string& path);

    // Handed to every new folder: adding a file measures its length when its tag has none.
    bool readLengthWhileBrowsing = false;
    // The worker's thread priority (startThread's levels).
    int workerPriority = 0;
    // The folder code writes its detailed lines to the log ("-logall").
    bool logAll = false;
    // Program clock (ms) of the last change of the library's content: construction,
    // mounts, and every file row stored. Searches older than this are filled again.
    std::atomic<double> lastChange{0.0};

private:
    // Erases a file's entry from a cached folder once no thread fills it.
    void removeCachedEntry(TagCacheDirectory* folder, const std::string& path);
    int stopPolls() const;
    // storeWaveform's rows, inside the caller's transaction.
    void storeWaveformRows(SQLDatabase& db, const std::string& path, int stripes,
                           const std::string& waveform, double maxHeight, const std::string& low,
                           const std::string& mid, const std::string& high);
    // Queues a folder for the worker (getDirectory with queue on, wait mode 1).
    void queueFolderForReading(const std::string& path);
    void moveDriveRoot(const std::string& root, SQLDatabase& database);
    void fillNameKeys(SQLDatabase& database);
    void resumeUnfinishedFolders(SQLDatabase& database);

    // instanceLock held: the index of path, or -1 with insertAt set.
    int searchCache(const std::string& path, int& insertAt) const;
    // Waits, without globalLock, until the worker has left the folder.
    void waitUntilWorkerLeaves(TagCacheDirectory* folder);
    static void workerThread(void* param);
    void runWorker();
    static void buildTagCacheThread(void* param);
    void walkTree(TagCacheDirectory* root);
    // Removes a file's files, frames, waveforms and storedtags rows.
    static void deleteFileRows(SQLDatabase& database, const std::string& fileId);
    // Moves a file's rows (with frames, waveforms, plays and snapshots) to another
    // database under its new folder; the new files.ID.
    std::string moveFileRows(SQLDatabase& from, SQLDatabase& to, const std::string& fileId,
                             const std::string& newFolderId, const std::string& newPath);

    std::vector<TagCacheDirectory*> directoryCache;  // sorted by path bytes
    std::string databasePath;
    CriticalSection instanceLock;
    std::mutex logLock;
    FILE* logFile = nullptr;  // guarded by logLock
    std::atomic<double> cleanupProgress{1.0};
    std::atomic<bool> cleanupRequested{false};
    std::vector<TagCacheDirectory*> workQueue;  // guarded by globalLock
    std::atomic<TagCacheDirectory*> currentDirectory{nullptr};
    std::atomic<bool> workerRunning{false};  // the worker's handle is held
    std::atomic<bool> stopRequested{false};
    std::atomic<int> queuePeak{0};
    // Worker threads that still touch this cache (they count themselves out last).
    std::atomic<int> workersAlive{0};
    // Tree scans of this cache still running.
    std::atomic<int> scansAlive{0};
    bool closed = false;
    // Process-wide: the running tree scans and their stop flag.
    static inline std::atomic<int> buildThreadCount{0};
    static inline std::atomic<bool> buildStopRequested{false};
    // Index 0 is the main database, the others mounted drives in mount order; roots is
    // parallel (empty for the main database). Mounts change them under globalLock; the
    // lists themselves are read and changed under databaseListLock, which is taken last
    // and held for no call out, so any thread may route a path whatever locks it holds.
    std::mutex databaseListLock;
    SQLDatabase* mainDatabase = nullptr;  // databases[0], for the whole life
    std::vector<std::unique_ptr<SQLDatabase>> databases;
    std::vector<std::string> roots;
    // Unmounted drives' databases, closed (SQLDatabase::retire) and kept for threads
    // that routed a path to them just before; guarded by globalLock.
    std::vector<std::unique_ptr<SQLDatabase>> retiredDatabases;
    // Folders of an unmounted drive: other threads (the browser, a refresh that began before
    // the unmount) may still hold their pointers, so they are kept until the cache goes.
    std::vector<TagCacheDirectory*> retiredDirectories;
    LibraryScanner* scanner;
    // One edit of the deck's lists (history, wait list) at a time.
    std::mutex playlistEditLock;
};

// The files.ID of a file under a folder row, 0 when there is none.
int64_t findFileRow(SQLDatabase& db, int64_t folderRow, const std::string& filePath);
// A text as an SQL string literal's content: every "'" doubled.
std::string quoteSqlText(const std::string& text);
// A file row's "namekey": the file name of a path with A-Z folded, as equalsNoCase
// compares, so a moved file is found by its name through an index.
std::string fileNameKey(const std::string& path);
