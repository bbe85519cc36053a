// Changes to the library as a whole: tree scans on "Build Tag Cache" threads, the
// cleanup pass, keeping rows in step with renamed and deleted files, and the search for
// a moved file.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "common/Threads.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "library/UnicodeSql.h"

namespace {

struct ScanStart {
    TagCache* cache;
    TagCacheDirectory* root;
};

constexpr double kListingPollMs = 10;

}  // namespace

int TagCache::getBuildThreadCount() {
    return buildThreadCount;
}

void TagCache::buildTagCache(const std::string& root) {
    if (scanner) {
        scanner->scanTree(root);
        return;
    }
    SQLDatabase* db = getDatabaseForPath(root);
    const std::string now = getUnixTimeText();
    const std::string id =
        db->queryString("SELECT ID FROM tagcachefolders WHERE path='" + quoteSqlText(root) + "'");
    if (!id.empty())
        db->execute("UPDATE tagcachefolders SET updatedate='" + now + "' WHERE ID=" + id);
    else
        db->execute("INSERT INTO tagcachefolders (path, adddate, updatedate) VALUES ('" +
                    quoteSqlText(root) + "','" + now + "','" + now + "')");

    buildStopRequested = false;
    TagCacheDirectory* folder = getDirectory(root, true, false, false, 1, true);
    // Counted before the thread runs, so that a stop right now waits for it too.
    ++buildThreadCount;
    ++scansAlive;
    auto* start = new ScanStart{this, folder};
    ThreadHandle handle = startThread(&TagCache::buildTagCacheThread, start, -1, "Build Tag Cache");
    if (!handle.valid) {
        delete start;
        --scansAlive;
        --buildThreadCount;
        return;
    }
    detachThread(handle);
}

void TagCache::buildTagCacheThread(void* param) {
    auto* start = static_cast<ScanStart*>(param);
    TagCache* cache = start->cache;
    TagCacheDirectory* root = start->root;
    delete start;
    cache->walkTree(root);
    --cache->scansAlive;
    --buildThreadCount;  // the last touch of the cache
}

void TagCache::walkTree(TagCacheDirectory* root) {
    unsigned count = 1;
    std::deque<std::string> pending{root->getPath()};
    // A folder reached twice (a link back up the tree) is walked once.
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!pending.empty()) {
        if (workerPausePoint) workerPausePoint("walk", nullptr);
        if (buildStopRequested) break;
        const std::string path = pending.front();
        struct stat info;
        if (stat(path.c_str(), &info) == 0 && !visited.insert({info.st_dev, info.st_ino}).second) {
            pending.pop_front();
            --count;
            continue;
        }
        TagCacheDirectory* folder = getDirectory(path, true, false, false, 0, true);
        // The worker may be listing it (a slow share): its sub-folders are needed.
        while (folder->getKind() == DiskFolder && !folder->isListingComplete() &&
               folder->getProgress() < 1.0 && !buildStopRequested)
            sleepMs(kListingPollMs);
        for (int k = 0; k < folder->getSubfolderCount(); ++k) {
            pending.push_back(folder->getPath() + folder->getSubfolderName(k) + "/");
            ++count;
        }
        pending.pop_front();
    }
    if (buildStopRequested)
        root->getDatabase()->execute("INSERT INTO unfinishedfolders (path, recursive) VALUES ('" +
                                     quoteSqlText(root->getPath()) + "', 1)");
    const std::string line = "Building tag cache for " + uintToText(count) + " folders (" +
                             root->getPath() + " and sub-folders).\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void TagCache::requestCleanup() {
    const double progress = cleanupProgress;
    if (progress >= 0.05 && progress < 1.0) return;  // a pass is running
    cleanupRequested = true;
    startWorker();
}

void TagCache::deleteFileRows(SQLDatabase& db, const std::string& fileId) {
    db.execute("DELETE FROM files WHERE ID=" + fileId);
    db.execute("DELETE FROM frames WHERE file=" + fileId);
    db.execute("DELETE FROM waveforms WHERE file=" + fileId);
    db.execute("DELETE FROM storedtags WHERE file=" + fileId);
}

namespace {

// The folder above a folder path ("/a/b/" gives "/a/"); empty above "/".
std::string parentFolder(const std::string& folder) {
    if (folder.size() < 2) return {};
    return getFolder(folder.substr(0, folder.size() - 1));
}

// Tells whether the rows of something missing from a folder may go. The disk is trusted
// only where a folder that is there says so: a drive or share that is not mounted (or a
// tree moved away) looks exactly like deleted files, so a missing tree root keeps every
// row, and so does a folder that is there but empty, which is what an unmounted mount
// point leaves behind.
class CleanupJudge {
public:
    explicit CleanupJudge(std::set<std::string> roots) : roots(std::move(roots)) {}

    // The rows of a missing file or folder inside folder (a path ending with "/").
    bool mayDropFrom(const std::string& folder) {
        if (folder.empty() || folder[0] != '/') return false;
        auto known = decided.find(folder);
        if (known != decided.end()) return known->second;
        bool drop;
        if (isDirectory(folder)) {
            drop = folderHoldsAnything(folder);
            if (!drop) kept.insert(folder);
        } else if (roots.count(folder)) {
            drop = false;
            kept.insert(folder);
        } else {
            drop = mayDropFrom(parentFolder(folder));
        }
        decided[folder] = drop;
        return drop;
    }
    // A missing folder's own row and its files' rows.
    bool mayDropFolder(const std::string& folder) {
        if (roots.count(folder)) {
            kept.insert(folder);
            return false;
        }
        return mayDropFrom(parentFolder(folder));
    }
    // Where rows were kept because the disk could not be trusted, outermost only.
    std::vector<std::string> keptPlaces() const {
        std::vector<std::string> out;
        for (const std::string& place : kept)
            if (out.empty() || !startsWith(place, out.back())) out.push_back(place);
        return out;
    }

private:
    std::set<std::string> roots;
    std::map<std::string, bool> decided;
    std::set<std::string> kept;  // sorted, so a place comes before those under it
};

}  // namespace

void TagCache::cleanup() {
    cleanupRequested = false;
    cleanupProgress = 0.05;
    log("*** Starting tag database cleanup\n");
    std::vector<std::pair<SQLDatabase*, std::string>> owned;
    {
        std::lock_guard<std::mutex> hold(databaseListLock);
        for (size_t k = 0; k < databases.size(); ++k)
            owned.emplace_back(databases[k].get(), roots[k]);
    }
    unsigned removedFiles = 0, removedFolders = 0, bpmUpdates = 0;
    for (const auto& [db, mountRoot] : owned) {
        // The roots of the trees in this database: the trees added as a whole, the drive's
        // mount point, and every folder row without a row for a folder above it.
        std::vector<SQLRow> folders;
        db->queryRows("SELECT ID, path FROM folders", folders);
        std::set<std::string> folderPaths;
        for (const SQLRow& row : folders)
            if (row.size() >= 2) folderPaths.insert(row[1]);
        std::set<std::string> treeRoots;
        if (!mountRoot.empty()) treeRoots.insert(mountRoot);
        std::vector<SQLRow> added;
        db->queryRows("SELECT path FROM tagcachefolders", added);
        for (const SQLRow& row : added) {
            if (row.empty() || row[0].empty()) continue;
            treeRoots.insert(endsWith(row[0], "/") ? row[0] : row[0] + "/");
        }
        for (const std::string& path : folderPaths) {
            bool top = true;
            for (std::string up = parentFolder(path); top && !up.empty(); up = parentFolder(up))
                top = folderPaths.count(up) == 0;
            if (top) treeRoots.insert(path);
        }
        CleanupJudge judge(std::move(treeRoots));

        // What goes is decided first, from the disk; the rows then go in one transaction,
        // so a crash part way leaves none of a file's rows without the others.
        std::vector<std::string> goneFolders;
        std::set<std::string> goneFiles;
        for (const SQLRow& row : folders) {
            if (row.size() < 2) continue;
            const std::string& path = row[1];
            // Audio CDs and online lists have rows that no folder listing can confirm.
            if (path.empty() || path[0] != '/') continue;
            if (endsWith(path, "/")) {
                // "/" itself stays "/": the root is a folder too.
                if (isDirectory(path.size() > 1 ? path.substr(0, path.size() - 1) : path)) continue;
                if (!judge.mayDropFolder(path)) continue;
            } else {
                // A playlist's row: it goes like a file.
                if (fileExists(path) || !judge.mayDropFrom(getFolder(path))) continue;
            }
            goneFolders.push_back(row[0]);
            std::vector<SQLRow> files;
            db->queryRows("SELECT ID FROM files WHERE folder=" + row[0], files);
            for (const SQLRow& file : files)
                if (!file.empty()) goneFiles.insert(file[0]);
        }

        cleanupProgress = 0.3;
        std::vector<SQLRow> files;
        db->queryRows("SELECT ID, name FROM files", files);
        for (const SQLRow& file : files) {
            if (file.size() < 2 || goneFiles.count(file[0]) || fileExists(file[1])) continue;
            if (judge.mayDropFrom(getFolder(file[1]))) goneFiles.insert(file[0]);
        }
        for (const std::string& place : judge.keptPlaces())
            log("Rows under " + place +
                " kept: the folder is not there or is empty (a drive or share not mounted?)\n");

        db->beginTransaction();
        for (const std::string& fileId : goneFiles) deleteFileRows(*db, fileId);
        for (const std::string& folderId : goneFolders)
            db->execute("DELETE FROM folders WHERE ID=" + folderId);
        removedFiles += static_cast<unsigned>(goneFiles.size());
        removedFolders += static_cast<unsigned>(goneFolders.size());

        cleanupProgress = 0.6;
        std::vector<SQLRow> bpms;
        db->queryRows("SELECT ID, value FROM frames WHERE name='TBPM' AND value>450", bpms);
        for (const SQLRow& frame : bpms) {
            if (frame.size() < 2) continue;
            double value = parseDouble(frame[1]);
            while (value > 450.0) value /= 10.0;
            const std::string text = doubleToTextFixed(2, value);
            // Frame values are blobs, which sort above every number: every TBPM row comes
            // back. Only a value that changes is written and counted.
            if (text == frame[1]) continue;
            db->executeWithBlob("UPDATE frames SET value=? WHERE ID=" + frame[0], text);
            ++bpmUpdates;
        }
        db->commitTransaction();

        cleanupProgress = 0.8;
        db->execute("ANALYZE");
        cleanupProgress = 0.9;
        db->execute("VACUUM");
    }
    log(uintToText(removedFiles) + " files removed, " + uintToText(removedFolders) +
        " folders removed, " + uintToText(bpmUpdates) + " bpms updates.\n");
    log("*** Tag database cleanup finished\n");
    cleanupProgress = 1.0;
}

std::string TagCache::moveFileRows(SQLDatabase& from, SQLDatabase& to, const std::string& fileId,
                                   const std::string& newFolderId, const std::string& newPath) {
    // The file's rows are copied through an attached view of the old database; the
    // attachment's path is bound, never spliced into the statement.
    if (!to.executeWithText("ATTACH DATABASE ? AS movesource", from.getPath())) return {};
    to.beginTransaction();
    to.executeWithText(
        "INSERT INTO files (name, folder, fullsearch, creationdate, modifieddate, lastplayeddate, "
        "playcount, type, incomplete, namekey) SELECT ?, " +
            newFolderId +
            ", fullsearch, creationdate, modifieddate, lastplayeddate, playcount, type, "
            "incomplete, "
            "'" +
            quoteSqlText(fileNameKey(newPath)) +
            "' "
            "FROM movesource.files WHERE ID=" +
            fileId,
        newPath);
    const std::string newId = to.queryString("SELECT ID FROM files WHERE folder=" + newFolderId +
                                             " AND name='" + quoteSqlText(newPath) + "'");
    if (!newId.empty()) {
        to.execute("INSERT INTO frames (file, name, value, incomplete) SELECT " + newId +
                   ", name, value, incomplete FROM movesource.frames WHERE file=" + fileId);
        to.execute(
            "INSERT INTO waveforms (file, nbStripes, waveform, waveform_inverse, maxheight, "
            "wf_low, wf_mid, wf_high, incomplete) SELECT " +
            newId +
            ", nbStripes, waveform, waveform_inverse, maxheight, wf_low, wf_mid, wf_high, "
            "incomplete FROM movesource.waveforms WHERE file=" +
            fileId);
        to.execute("INSERT INTO storedtags (file, filename, updatedate, tag) SELECT " + newId +
                   ", filename, updatedate, tag FROM movesource.storedtags WHERE file=" + fileId);
        to.execute("INSERT INTO playlog (file, filename, playdate) SELECT " + newId +
                   ", filename, playdate FROM movesource.playlog WHERE file=" + fileId);
    }
    to.commitTransaction();
    to.execute("DETACH DATABASE movesource");
    if (newId.empty()) return {};
    deleteFileRows(from, fileId);
    from.execute("DELETE FROM playlog WHERE file=" + fileId);
    return newId;
}

void TagCache::renameFile(const std::string& oldPath, const std::string& newPath) {
    SQLDatabase* db = getDatabaseForPath(oldPath);
    const std::string fileId =
        db->queryString("SELECT ID FROM files WHERE name='" + quoteSqlText(oldPath) + "'");
    if (fileId.empty()) return;
    TagCacheDirectory* target = findCachedDirectory(getFolder(newPath));
    TagCacheDirectory* source = findCachedDirectory(getFolder(oldPath));
    if (!target) target = getDirectory(getFolder(newPath), true, true, false, 2);
    const std::string& folderId = target->getFolderId();
    if (folderId.empty() || folderId == "-1") return;  // no folder row to move it under

    SQLDatabase* owner = db;
    if (target->getDatabase() == db) {
        db->execute("UPDATE files SET folder=" + folderId + ", name='" + quoteSqlText(newPath) +
                    "', namekey='" + quoteSqlText(fileNameKey(newPath)) + "' WHERE ID=" + fileId);
    } else {
        // Another drive's database: the rows move there, under the new folder's row.
        owner = target->getDatabase();
        if (moveFileRows(*db, *owner, fileId, folderId, newPath).empty()) return;
    }
    if (source) source->removeEntry(oldPath, -1);
    owner->execute("UPDATE storedtags SET filename='" + quoteSqlText(newPath) +
                   "' WHERE filename='" + quoteSqlText(oldPath) + "'");
    lastChange = getTimeMs();
}

void TagCache::deleteFile(const std::string& path) {
    for (SQLDatabase* db : getDatabaseList()) {
        const std::string fileId =
            db->queryString("SELECT ID FROM files WHERE name='" + quoteSqlText(path) + "'");
        if (fileId.empty()) continue;
        TagCacheDirectory* folder = findCachedDirectory(getFolder(path));
        deleteFileRows(*db, fileId);
        if (folder) removeCachedEntry(folder, path);
    }
}

CID3v2Tag* TagCache::findMovedFile(const std::string& path) {
    const std::string name = getFileName(path);
    if (name.empty()) return nullptr;
    // The rows of the same file name (in any case) through the name key's index, oldest
    // first: a list of a thousand moved files is one index probe per line, not a pass
    // over every row.
    const std::string key = quoteSqlText(fileNameKey(name));
    for (SQLDatabase* db : getDatabaseList()) {
        std::vector<SQLRow> rows;
        db->queryRows("SELECT name FROM files WHERE namekey='" + key + "' ORDER BY ID", rows);
        for (const SQLRow& row : rows) {
            if (row.empty()) continue;
            if (equalsNoCase(getFileName(row[0]), name) && fileExists(row[0]))
                return getFileTag(row[0]);
        }
    }
    return nullptr;
}
