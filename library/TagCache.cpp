// The tag cache itself: the folder cache and its path form, the work queue and the
// "Tag Cache" worker, mounted drive databases, one file's tag and play, the log.
#include "library/TagCache.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/Threads.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace {

// The one lock of all tag caches. Never freed: a thread still finishing at exit may
// take it after the last cache is gone.
CriticalSection& globalLock() {
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}
// How often this thread holds globalLock, so that a wait can release it whole.
thread_local int globalDepth = 0;

void enterGlobal() {
    globalLock().enter();
    ++globalDepth;
}

void leaveGlobal() {
    --globalDepth;
    globalLock().leave();
}

// Releases every hold of this thread; the depth to take back.
int releaseGlobalWhole() {
    const int depth = globalDepth;
    for (int k = 0; k < depth; ++k) leaveGlobal();
    return depth;
}

void retakeGlobal(int depth) {
    for (int k = 0; k < depth; ++k) enterGlobal();
}

struct GlobalHold {
    GlobalHold() { enterGlobal(); }
    ~GlobalHold() { leaveGlobal(); }
    GlobalHold(const GlobalHold&) = delete;
    GlobalHold& operator=(const GlobalHold&) = delete;
};

constexpr double kStopPollMs = 40;
constexpr double kWorkerPollMs = 10;

std::string lastFourLowered(const std::string& text) {
    return text.size() > 4 ? toLowerCase(text.substr(text.size() - 4)) : std::string();
}

bool isQueryPath(const std::string& path) {
    return lastFourLowered(path) == ".spl" || startsWithLiteral(path, "search:");
}

void eraseFirst(std::vector<TagCacheDirectory*>& list, TagCacheDirectory* folder) {
    auto it = std::find(list.begin(), list.end(), folder);
    if (it != list.end()) list.erase(it);
}

bool contains(const std::vector<TagCacheDirectory*>& list, TagCacheDirectory* folder) {
    return std::find(list.begin(), list.end(), folder) != list.end();
}

}  // namespace

TagCache::TagCache(const std::string& databasePath, LibraryScanner* scanner)
    : databasePath(databasePath), scanner(scanner) {
    databases.push_back(std::make_unique<SQLDatabase>(databasePath));
    mainDatabase = databases.front().get();
    roots.emplace_back();
    lastChange = getTimeMs();
    openDatabase("", mainDatabase);
}

bool TagCache::close() {
    if (closed) return !threadsStillRunning();
    closed = true;
    for (auto& db : databases) db->execute("DELETE FROM unfinishedfolders");
    stopWorker();
    // The worker counts itself out after its last look at this cache; a requested
    // cleanup pass may still be running after the stop.
    for (int k = 0; k < stopPolls() && workersAlive > 0; ++k) sleepMs(kStopPollMs);
    {
        GlobalHold hold;
        for (TagCacheDirectory* folder : workQueue)
            getMainDatabase()->execute("INSERT INTO unfinishedfolders (path, recursive) VALUES ('" +
                                       quoteSqlText(folder->getPath()) + "', 0)");
        workQueue.clear();
    }
    if (!threadsStillRunning()) return true;
    // Whatever statement the thread is stuck in stops now; the thread itself is left.
    for (auto& db : databases) db->interrupt();
    logToSink("Library: a library thread did not end in time and is left running");
    return false;
}

bool TagCache::threadsStillRunning() const {
    return workersAlive > 0 || scansAlive > 0;
}

int TagCache::stopPolls() const {
    return static_cast<int>(stopWaitMs / kStopPollMs);
}

TagCache::~TagCache() {
    if (!close()) {
        // The thread still uses the folders and the databases: they are left to it
        // rather than waited for at exit. The owner that can keeps the whole cache.
        for (auto& db : databases) (void)db.release();
        for (auto& db : retiredDatabases) (void)db.release();
        directoryCache.clear();
        retiredDirectories.clear();
    } else {
        for (TagCacheDirectory* folder : directoryCache) delete folder;
        for (TagCacheDirectory* folder : retiredDirectories) delete folder;
        directoryCache.clear();
        retiredDirectories.clear();
        databases.clear();
    }
    roots.clear();
    std::lock_guard<std::mutex> hold(logLock);
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
}

void TagCache::log(const std::string& text) {
    std::lock_guard<std::mutex> hold(logLock);
    if (!logFile) logFile = openFileUtf8(getFolder(databasePath) + "dblogfile.txt", "wb");
    if (!logFile) return;
    std::fwrite(text.data(), 1, text.size(), logFile);
    std::fflush(logFile);
}

void TagCache::queueFolderForReading(const std::string& path) {
    if (scanner) {
        scanner->queueFolder(path);
        return;
    }
    getDirectory(path, true, false, false, 1);
}

// --- databases and mounts ----------------------------------------------------------------

SQLDatabase* TagCache::getDatabaseForPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(databaseListLock);
    for (size_t k = 1; k < databases.size(); ++k)
        if (startsWith(path, roots[k])) return databases[k].get();
    return mainDatabase;
}

int TagCache::getDatabaseCount() {
    std::lock_guard<std::mutex> hold(databaseListLock);
    return static_cast<int>(databases.size());
}

std::vector<SQLDatabase*> TagCache::getDatabaseList() {
    std::lock_guard<std::mutex> hold(databaseListLock);
    std::vector<SQLDatabase*> list;
    for (auto& db : databases) list.push_back(db.get());
    return list;
}

void TagCache::mount(const std::string& drivePath, const std::string& root) {
    GlobalHold hold;
    unmount(root);
    log("Mounting " + drivePath);
    auto db = std::make_unique<SQLDatabase>(drivePath);
    if (sqlite3* handle = db->getHandle()) {
        // A drive's database comes from removable media: its schema (triggers, views)
        // must not reach our functions, nor may its statements damage the file's format.
        sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
        sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    }
    SQLDatabase* opened = db.get();
    {
        std::lock_guard<std::mutex> listHold(databaseListLock);
        roots.push_back(root);
        databases.push_back(std::move(db));
    }
    openDatabase(root, opened);
    lastChange = getTimeMs();
}

void TagCache::unmount(const std::string& root) {
    GlobalHold hold;
    // First out of the lists: from here no path routes to the drive and no query list
    // begins to read it.
    std::unique_ptr<SQLDatabase> gone;
    {
        std::lock_guard<std::mutex> listHold(databaseListLock);
        for (size_t k = 1; k < roots.size() && !gone; ++k) {
            if (roots[k] != root) continue;
            gone = std::move(databases[k]);
            databases.erase(databases.begin() + static_cast<long>(k));
            roots.erase(roots.begin() + static_cast<long>(k));
        }
    }
    if (!gone) return;
    log("Unmounting " + root);
    SQLDatabase* db = gone.get();
    for (;;) {
        TagCacheDirectory* owned = nullptr;
        TagCacheDirectory* reading = nullptr;
        {
            ScopedLock cacheHold(instanceLock);
            for (TagCacheDirectory* d : directoryCache) {
                if (d->getOwnDatabase() == db)
                    owned = d;
                else if (d->getScannedDatabase() == db)
                    reading = d;
            }
        }
        if (reading) {
            // A search reading the drive is stopped, not destroyed: it is the main
            // library's, and is filled again when next asked for (lastChange).
            reading->cancelRequested = true;
            const int depth = releaseGlobalWhole();
            while (reading->getScannedDatabase() == db) sleepMs(kWorkerPollMs);
            retakeGlobal(depth);
            continue;
        }
        if (!owned) break;
        {
            ScopedLock cacheHold(instanceLock);
            eraseFirst(directoryCache, owned);
        }
        owned->cancelRequested = true;
        // The worker (which may hold it without having begun), and any other thread
        // filling it, are done with it before it is retired.
        do {
            eraseFirst(workQueue, owned);
            const int depth = releaseGlobalWhole();
            waitUntilWorkerLeaves(owned);
            { ScopedLock filling(owned->getFillLock()); }
            retakeGlobal(depth);
        } while (currentDirectory == owned || contains(workQueue, owned));
        retiredDirectories.push_back(owned);
    }
    // Other threads may still hold the database's pointer (a path routed a moment ago):
    // it is closed but kept until the cache goes.
    const int depth = releaseGlobalWhole();
    gone->retire();
    retakeGlobal(depth);
    retiredDatabases.push_back(std::move(gone));
    lastChange = getTimeMs();
}

bool TagCache::beginReading(SQLDatabase* db, std::atomic<SQLDatabase*>& reader) {
    std::lock_guard<std::mutex> listHold(databaseListLock);
    for (auto& listed : databases) {
        if (listed.get() != db) continue;
        reader = db;
        return true;
    }
    return false;
}

// --- the folder cache ----------------------------------------------------------------------

std::string TagCache::normalisePath(const std::string& original) {
    std::string path = original;
    const std::string mark = lastFourLowered(path);
    if (mark == ".m3u" || mark == "m3u8" || mark == ".wpl" || mark == ".spl" ||
        startsWithLiteral(path, "search:") || startsWithLiteral(path, "vidalto:") ||
        startsWithLiteral(path, "medianet:")) {
        // Lists and queries are files or texts, not folders: kept as they are.
    } else if (startsWithLiteral(path, "recurse:")) {
        while (startsWithLiteral(path, "recurse:recurse:")) path.erase(0, 8);
        if (!endsWith(path, "/")) path += "/";
    } else if (path.empty()) {
        // The empty folder stays empty: "/" is a real folder here (the file system's root).
    } else if (!endsWith(path, "/")) {
        path += "/";
    }
    while (path.find("//", 1) != std::string::npos) path = replaceAll(path, "//", "/");
    return path;
}

int TagCache::searchCache(const std::string& path, int& insertAt) const {
    int low = 0, high = static_cast<int>(directoryCache.size()) - 1, middle = 0, c = 0;
    while (low <= high) {
        middle = (low + high) / 2;
        c = std::strcmp(path.c_str(), directoryCache[middle]->getPath().c_str());
        if (c == 0) return middle;
        if (c > 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    insertAt = directoryCache.empty() ? 0 : middle + (c > 0 ? 1 : 0);
    return -1;
}

TagCacheDirectory* TagCache::findCachedDirectory(const std::string& path) {
    const std::string key = normalisePath(path);
    ScopedLock hold(instanceLock);
    int insertAt = 0;
    const int index = searchCache(key, insertAt);
    return index >= 0 ? directoryCache[index] : nullptr;
}

std::vector<TagCacheDirectory*> TagCache::getCachedDirectories() {
    ScopedLock hold(instanceLock);
    return directoryCache;
}

void TagCache::waitUntilWorkerLeaves(TagCacheDirectory* folder) {
    while (currentDirectory == folder) sleepMs(kWorkerPollMs);
}

TagCacheDirectory* TagCache::getDirectory(std::string path, bool queue, bool urgent, bool refresh,
                                          int waitMode, bool forTreeScan) {
    SQLDatabase* db = getDatabaseForPath(path);
    path = normalisePath(path);
    const bool query = isQueryPath(path);

    instanceLock.enter();
    int insertAt = 0;
    const int index = searchCache(path, insertAt);
    TagCacheDirectory* folder = nullptr;
    bool fillNow = false;
    if (index >= 0) {
        folder = directoryCache[index];
        if (!forTreeScan) folder->setTreeScanOnly(false);
        if (query && lastChange > folder->getFillTime()) {
            refresh = true;
            folder->resetProgress();
        }
        if (!refresh && (folder->getProgress() >= 1.0 ||
                         (forTreeScan && folder->isInStepForTreeScan()))) {
            instanceLock.leave();
            return folder;
        }
        if (!queue) {
            instanceLock.leave();
            enterGlobal();
            eraseFirst(workQueue, folder);
            if (currentDirectory == folder) {
                leaveGlobal();
                waitUntilWorkerLeaves(folder);  // the worker fills it
            } else {
                leaveGlobal();
                if (refresh) folder->forgetListing();
                folder->fill();
            }
            instanceLock.enter();
        } else if (refresh) {
            instanceLock.leave();
            {
                GlobalHold hold;
                if (currentDirectory != folder) {
                    folder->forgetListing();
                    folder->resetProgress();
                }
            }
            instanceLock.enter();
        }
    } else {
        // One filled here is filled once the cache's lock is left: its fill may wait for
        // another folder's, whose filler may be waiting for this lock.
        folder = new TagCacheDirectory(path, db, this, true, readLengthWhileBrowsing,
                                       !queue || waitMode != 0);
        if (!queue) {
            folder->setDiskUpdate(false);
            fillNow = true;
        } else {
            folder->setTreeScanOnly(forTreeScan);
        }
        directoryCache.insert(directoryCache.begin() + insertAt, folder);
    }
    instanceLock.leave();
    if (fillNow) folder->fill();
    if (waitMode == 2 || !queue) return folder;

    if (folder->getProgress() < 1.0 || refresh) {
        GlobalHold hold;
        if (currentDirectory == folder) {
            // The worker lists it: wait a moment for the names (a tree walk waits longer).
            if (waitMode == 0 && folder->getKind() == DiskFolder)
                for (int k = 0; k < 100 && !folder->isListingComplete(); ++k)
                    sleepMs(kWorkerPollMs);
        } else {
            // A thread filling it lists it itself.
            if (waitMode == 0 && !folder->isListingComplete() && folder->getFillLock().tryEnter()) {
                folder->readFilesAndFoldersFromDisk();
                folder->getFillLock().leave();
            }
            auto it = std::find(workQueue.begin(), workQueue.end(), folder);
            if (it != workQueue.end()) {
                if (urgent && it != workQueue.begin()) std::iter_swap(it, workQueue.begin());
            } else if (urgent) {
                workQueue.insert(workQueue.begin(), folder);
            } else {
                workQueue.push_back(folder);
            }
            TagCacheDirectory* running = currentDirectory;
            if (urgent && running && !running->cancelRequested) {
                // A query's statement stops at once (its thread's own, not the others'
                // on the shared connection: StopStatementsWhile).
                running->cancelRequested = true;
                if (!startsWithLiteral(running->getPath(), "search:") &&
                    !contains(workQueue, running))
                    workQueue.push_back(running);
            }
        }
        startWorker();
    }
    return folder;
}

void TagCache::removeCachedEntry(TagCacheDirectory* folder, const std::string& path) {
    ScopedLock filling(folder->getFillLock());
    folder->removeEntry(path, -1);
}

// --- the worker ---------------------------------------------------------------------------------

bool TagCache::startWorker() {
    GlobalHold hold;
    if (workerRunning) return false;
    stopRequested = false;
    workerRunning = true;
    ++workersAlive;
    ThreadHandle handle = startThread(&TagCache::workerThread, this, workerPriority, "Tag Cache");
    if (!handle.valid) {
        workerRunning = false;
        --workersAlive;
        return false;
    }
    detachThread(handle);
    return true;
}

void TagCache::workerThread(void* param) {
    static_cast<TagCache*>(param)->runWorker();
}

void TagCache::runWorker() {
    for (;;) {
        TagCacheDirectory* folder = nullptr;
        {
            GlobalHold hold;
            if (stopRequested || workQueue.empty()) {
                // Decided and announced under the lock, so a folder queued from now on
                // starts a new worker instead of waiting for this one.
                stopRequested = false;
                workerRunning = false;
                break;
            }
            folder = workQueue.front();
            workQueue.erase(workQueue.begin());
            currentDirectory = folder;
        }
        if (workerPausePoint) workerPausePoint("fill", folder);
        folder->fill();
        if (workerPausePoint) workerPausePoint("filled", folder);
        GlobalHold hold;
        currentDirectory = nullptr;
    }
    if (cleanupRequested) cleanup();
    --workersAlive;  // the last touch of this cache
}

bool TagCache::stopWorker() {
    if (buildThreadCount > 0) {
        buildStopRequested = true;
        for (int k = 0; k < stopPolls() && buildThreadCount > 0; ++k) sleepMs(kStopPollMs);
    }
    {
        GlobalHold hold;
        if (!workerRunning) return false;
        if (TagCacheDirectory* running = currentDirectory) {
            running->cancelRequested = true;
            if (!contains(workQueue, running)) workQueue.push_back(running);
        }
        stopRequested = true;
    }
    for (int k = 0; k < stopPolls() && stopRequested; ++k) sleepMs(kStopPollMs);
    workerRunning = false;
    return true;
}

int TagCache::getQueueLength() {
    int length;
    {
        GlobalHold hold;
        length = static_cast<int>(workQueue.size());
    }
    if (length == 0)
        queuePeak = 0;
    else if (length > queuePeak)
        queuePeak = length;
    return length;
}

int TagCache::getQueuePeak() {
    getQueueLength();
    return queuePeak;
}

double TagCache::getProgress() {
    const int length = getQueueLength();
    const int peak = queuePeak;
    if (peak <= 0) return cleanupProgress;
    return static_cast<double>(peak - length + 1) / static_cast<double>(peak + 1);
}

std::vector<std::string> TagCache::getQueuedPaths() {
    GlobalHold hold;
    std::vector<std::string> paths;
    for (TagCacheDirectory* folder : workQueue) paths.push_back(folder->getPath());
    return paths;
}

// --- one file ---------------------------------------------------------------------------------

CID3v2Tag* TagCache::getFileTag(const std::string& path) {
    TagCacheDirectory* folder = getDirectory(getFolder(path), true, false, false, 2);
    folder->setDiskUpdate(true);
    // A fill on any thread (the worker's or a caller's) ends first, and the next waits
    // until the file is added: two hands never add the same file.
    ScopedLock filling(folder->getFillLock());
    {
        EntriesHold hold(*folder);
        for (int k = 0; k < folder->getEntryCount(); ++k) {
            CID3v2Tag* tag = folder->getEntry(k);
            if (tag->path == path) return tag;
        }
    }
    return folder->addFile(path, false, true);
}

void TagCache::logPlay(const std::string& path, int64_t startTime) {
    getDirectory(getFolder(path), true, false, false, 2)->logPlay(path, startTime);
}

// The deck's lists (today's history, the wait list) are the folder objects the browser
// shows; each change is written to the list's file at once, whole or not at all.
void TagCache::appendPlaylistEntry(const std::string& playlist, const std::string& path,
                                   int64_t playTime) {
    std::lock_guard<std::mutex> hold(playlistEditLock);
    TagCacheDirectory* list = getDirectory(playlist, false, false, false, 0);
    CID3v2Tag* tag = getFileTag(path);
    tag->addRef();
    {
        // The new row and its time under one hold: the browser may drop a row meanwhile.
        EntriesHold entries(*list);
        list->appendEntry(tag);
        list->setEntryPlayTime(list->getEntryCount() - 1, playTime);
    }
    list->savePlaylist(list->getPath(), false);
}

bool TagCache::removePlaylistEntry(const std::string& playlist, const std::string& path, int hint) {
    std::lock_guard<std::mutex> hold(playlistEditLock);
    TagCacheDirectory* list = getDirectory(playlist, false, false, false, 0);
    {
        EntriesHold entries(*list);
        const int before = list->getEntryCount();
        list->removeEntry(path, hint);
        if (list->getEntryCount() == before) return false;
    }
    list->savePlaylist(list->getPath(), false);
    return true;
}
