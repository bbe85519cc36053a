// A disk folder: its listing, the disk pass that brings the entries and rows in line
// with the disk, and the database pass that lists the folder from its rows first.
//
// Rows are deleted only when the folder that held the missing file or sub-folder is
// itself there: a drive or share that is merely not mounted (or a tree renamed away)
// keeps its rows, waveforms and stored tags for the day it comes back. An unmounted
// drive leaves its mount point behind as an empty folder, so an empty folder tells
// nothing of its sub-folders, nor of a drive database's files: a drive pulled out while
// its folders are being read keeps its rows too.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "common/Clock.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "platform/cdrom/CdromDevice.h"
#include "tags/ID3v2Tag.h"
#include "utils/modules/AudioDecoder/CdTrackPath.h"

namespace {

// Case-blind first, so listings come in a stable order the user expects; names that
// differ only in case then fall back to their bytes.
bool listingOrder(const std::string& a, const std::string& b) {
    const int c = compareNoCase(a, b);
    return c != 0 ? c < 0 : a < b;
}

// "TrackNN.cda" for every audio track of the disc in the drive or image.
std::vector<std::string> listCdTracks(const std::string& device) {
    std::vector<std::string> names;
    std::unique_ptr<CdromDevice> cd = CdromDevice::open(device);
    CdToc toc;
    if (!cd || !cd->readToc(toc)) return names;
    for (const CdTocTrack& track : toc.tracks) {
        if (track.number < 1 || track.number > 99 || !track.audio) continue;
        names.push_back(getFileName(makeCdTrackPath(device, track.number)));
    }
    return names;
}

std::vector<SQLRow> readAllRows(SQLDatabase& db, const std::string& sql) {
    std::vector<SQLRow> rows;
    db.queryRows(sql, rows);
    return rows;
}

bool hasRowId(const std::string& id) {
    return !id.empty() && id != "-1";
}

// One look at a listed entry through the open folder: its type, times and size.
bool lookAtEntry(int folder, const char* name, mode_t& mode, ListedFile& file) {
    struct statx info {};
    if (statx(folder, name, 0, STATX_BASIC_STATS | STATX_BTIME, &info) == 0) {
        mode = info.stx_mode;
        file.modified = info.stx_mtime.tv_sec;
        file.created =
            (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
        file.size = info.stx_size;
        return true;
    }
    // Kernels or sandboxes without statx: a plain look, without birth times.
    if (errno != ENOSYS && errno != EPERM) return false;
    struct stat plain {};
    if (fstatat(folder, name, &plain, 0) != 0) return false;
    mode = plain.st_mode;
    file.modified = file.created = plain.st_mtim.tv_sec;
    file.size = static_cast<uint64_t>(plain.st_size);
    return true;
}

}  // namespace

bool folderHoldsAnything(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        found = true;
        break;
    }
    closedir(dir);
    return found;
}

void TagCacheDirectory::readFilesAndFoldersFromDisk() {
    if (kind != DiskFolder) return;
    const double start = getTimeMs();
    if (logAll()) log("*** readfilesAndFoldersFromDisk: " + path + " - ");
    subfolderNames.clear();
    fileNames.clear();
    fileStats.clear();

    if (startsWithLiteralNoCase(path, kCdTrackScheme)) {
        const std::string scheme = kCdTrackScheme;
        fileNames = listCdTracks(path.substr(scheme.size(), path.size() - scheme.size() - 1));
        std::sort(fileNames.begin(), fileNames.end(), listingOrder);
    } else if (DIR* dir = opendir(path.c_str())) {
        const int fd = dirfd(dir);
        std::vector<std::string> names;
        std::vector<ListedFile> looks;
        while (const dirent* item = readdir(dir)) {
            const char* name = item->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            // Links are followed; devices, sockets, pipes and dangling links are passed over
            // as the system's own items are. This one look serves the whole pass.
            mode_t mode = 0;
            ListedFile look;
            if (!lookAtEntry(fd, name, mode, look)) continue;
            if (S_ISDIR(mode)) {
                subfolderNames.emplace_back(name);
            } else if (S_ISREG(mode) && (name[0] != '.' || !isSafeWriteTempName(name))) {
                // A killed write's temp file is no track, however it is named.
                names.emplace_back(name);
                looks.push_back(look);
            }
        }
        closedir(dir);
        // The names sorted, each look kept beside its name.
        std::vector<uint32_t> order(names.size());
        for (uint32_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return listingOrder(names[a], names[b]); });
        fileNames.reserve(names.size());
        fileStats.reserve(names.size());
        for (uint32_t k : order) {
            fileNames.push_back(std::move(names[k]));
            fileStats.push_back(looks[k]);
        }
    }
    std::sort(subfolderNames.begin(), subfolderNames.end(), listingOrder);

    listingComplete = true;
    if (logAll()) log("finished " + doubleToTextFixed(2, getTimeMs() - start) + " ms\n");
}

bool TagCacheDirectory::findListedFile(const std::string& filePath, ListedFile& file) const {
    if (fileStats.size() != fileNames.size() || filePath.size() <= path.size() ||
        filePath.compare(0, path.size(), path) != 0 ||
        filePath.find('/', path.size()) != std::string::npos)
        return false;
    const std::string name = filePath.substr(path.size());
    const auto at = std::lower_bound(fileNames.begin(), fileNames.end(), name, listingOrder);
    file = ListedFile{};
    if (at != fileNames.end() && *at == name) file = fileStats[size_t(at - fileNames.begin())];
    return true;
}

bool TagCacheDirectory::isFolderPresent(const std::string& filePath,
                                        const SQLDatabase* db) const {
    const std::string folder = getFolder(filePath);
    const bool onDrive = tagCache && db != tagCache->getMainDatabase();
    if (!(onDrive ? folderHoldsAnything(folder) : isDirectory(folder))) return false;
    // The caller found the file missing before this look at its folder: a drive plugged
    // in between shows its folder now, and the file again.
    return !fileExists(filePath);
}

void TagCacheDirectory::deleteFileRows(const std::string& fileId) {
    database->execute("DELETE FROM waveforms WHERE file=" + fileId);
    database->execute("DELETE FROM frames WHERE file=" + fileId);
    database->execute("DELETE FROM files WHERE ID=" + fileId);
}

void TagCacheDirectory::updateFromDisk(bool checkTags) {
    const double start = getTimeMs();
    if (logAll()) log("*** updateFromDisk: " + path + "\n");
    database->beginTransaction();
    if (!listingComplete) readFilesAndFoldersFromDisk();

    // Files come in the order of the previous pass, so a known file is usually the
    // entry after the one found last. The entry lock is held for each look only: the
    // file is read without it.
    size_t knownCount = 0;
    {
        EntriesHold hold(*this);
        knownCount = entries.size();
    }
    size_t position = 0;
    bool graphicsSeen = false;
    const size_t count = fileNames.size();
    for (size_t o = 0; o < count; ++o) {
        int mediaKind = 0;
        if (isSupportedMediaFile(path + fileNames[o], &mediaKind)) {
            const std::string full = path + fileNames[o];
            bool listed = false;
            {
                EntriesHold hold(*this);
                const size_t now = std::min(knownCount, entries.size());
                listed = position < now && entries[position]->path == full;
                for (size_t k = 0; k < now && !listed; ++k) {
                    listed = entries[k]->path == full;
                    if (listed) position = k;
                }
            }
            if (listed) {
                ++position;
            } else {
                sorted = false;
                addFile(full, false, diskUpdate);
            }
            if (mediaKind == kMediaCdg) graphicsSeen = true;
        }
        progress = std::max(progress.load(), static_cast<double>(o) / static_cast<double>(count));
        if (cancelRequested) {
            listingComplete = true;
            break;
        }
    }

    // Tags the tag cache handed out (diskUpdate) may not carry their holder's reference
    // yet: those are given back only when the next fill begins (retireEntry).
    if (checkTags) {
        const std::vector<CID3v2Tag*> listed = takeEntrySnapshot();
        for (CID3v2Tag* tag : listed) {
            if (cancelRequested) break;
            const int64_t modifiedTime = getFileModifiedTime(tag->path);
            if (modifiedTime == 0) {
                if (isFolderPresent(tag->path, database)) {
                    const std::string fileId =
                        database->queryString("SELECT ID FROM files WHERE folder=" + folderId +
                                              " AND name='" + quoteSqlText(tag->path) + "'");
                    if (!fileId.empty()) deleteFileRows(fileId);
                }
                retireTag(tag);
            } else if (modifiedTime != tag->modificationTime) {
                tag->readFromFile(tag->path);
                storeFile(tag, folderId, false, database);
            }
        }
        for (CID3v2Tag* tag : listed) tag->release();
    }

    if (getEntryCountHeld() == 0 && count < 100 && !cancelRequested) {
        for (const std::string& name : fileNames) {
            if (endsWithNoCase(name, ".cda")) {
                fillFromAudioCd();
                break;
            }
        }
    }

    // A karaoke pair (song.mp3 beside song.cdg) is listed once, as its graphics file.
    if (graphicsSeen) {
        const std::vector<CID3v2Tag*> listed = takeEntrySnapshot();
        for (CID3v2Tag* tag : listed) {
            const std::string& entryPath = tag->path;
            if (!endsWithNoCase(entryPath, ".cdg") &&
                fileExists(entryPath.substr(0, entryPath.size() - 3) + "cdg"))
                retireTag(tag);
        }
        for (CID3v2Tag* tag : listed) tag->release();
    }

    if (cancelRequested) {
        cancelRequested = false;
        progress = 0;
        if (hasRowId(folderId))
            database->execute("UPDATE folders SET incomplete=1 WHERE ID=" + folderId);
    } else {
        if (hasRowId(folderId))
            database->execute("UPDATE folders SET incomplete=0, updatedate='" + getUnixTimeText() +
                              "' WHERE ID=" + folderId);
        fillComplete = true;
        progress = 1.0;
    }
    database->commitTransaction();

    const double elapsed = getTimeMs() - start;
    const int listedCount = getEntryCountHeld();
    if ((elapsed > 20 || listedCount > 300) && logAll()) {
        const std::string line = "Update from disk " + intToText(listedCount) + " items took " +
                                 doubleToTextFixed(2, elapsed) + " ms\n";
        log(line);
        std::fputs(line.c_str(), stdout);
    }
}

namespace {

// A file's row as the database pass reads it, and what the pass makes of it.
struct FileRow {
    int64_t id = 0;
    std::string name;
    std::string modified;  // as stored: a text of seconds
    bool incomplete = false;
    int playCount = 0;
    int64_t lastPlayed = 0;
    int64_t created = 0;  // the earliest creation time the library saw; 0 when none
    ListedFile look;
    CID3v2Tag* tag = nullptr;  // an unchanged file's, built from the rows
};

}  // namespace

void TagCacheDirectory::loadFileRows(bool useListing) {
    const int64_t folderRow = parseInt64(folderId);
    std::vector<FileRow> rows;
    {
        SQLStatement read(*database,
                          "SELECT ID, name, modifieddate, incomplete, playcount, lastplayeddate, "
                          "creationdate FROM files WHERE folder=?");
        read.bind(1, folderRow);
        while (read.step()) {
            FileRow& row = rows.emplace_back();
            row.id = read.columnInt64(0);
            row.name = read.columnText(1);
            row.modified = read.columnText(2);
            row.incomplete = read.columnInt64(3) == 1;
            row.playCount = static_cast<int>(read.columnInt64(4));
            row.lastPlayed = read.columnInt64(5);
            row.created = read.columnInt64(6);
        }
    }
    // The listing tells each file's times; a file it did not see is looked at once more
    // (it may have come since the listing).
    for (FileRow& row : rows) {
        if (cancelRequested) break;
        if (!useListing || !findListedFile(row.name, row.look) || row.look.modified == 0)
            getFileInfo(row.name, &row.look.modified, &row.look.created, &row.look.size);
        if (row.look.modified != 0 && int64ToText(row.look.modified) == row.modified)
            row.tag = newTagOfRow(row.name, row.look, row.incomplete, row.playCount,
                                  row.lastPlayed, row.created);
    }
    // Every frame of the folder's files in one statement (a join through the indexes,
    // without a temporary table), each given to its file's row found by ID.
    std::vector<std::pair<int64_t, size_t>> byId;
    byId.reserve(rows.size());
    for (size_t k = 0; k < rows.size(); ++k)
        if (rows[k].tag) byId.emplace_back(rows[k].id, k);
    std::sort(byId.begin(), byId.end());
    if (!byId.empty()) {
        SQLStatement frames(*database,
                            "SELECT frames.file, frames.name, frames.value, frames.incomplete "
                            "FROM files JOIN frames ON frames.file=files.ID WHERE files.folder=?");
        frames.bind(1, folderRow);
        while (frames.step()) {
            const auto at = std::lower_bound(byId.begin(), byId.end(),
                                             std::make_pair(frames.columnInt64(0), size_t(0)));
            if (at != byId.end() && at->first == frames.columnInt64(0))
                addFrameOfRow(*rows[at->second].tag, frames, 1);
        }
    }
    // Listed in the listing's order, so that the disk pass meets its files in step.
    std::sort(rows.begin(), rows.end(), [](const FileRow& a, const FileRow& b) {
        return listingOrder(a.name, b.name);
    });
    for (FileRow& row : rows) {
        if (cancelRequested) {
            if (row.tag) row.tag->release();
            continue;
        }
        if (row.tag) {
            appendEntry(row.tag);
        } else if (row.look.modified == 0) {
            if (isFolderPresent(row.name, database)) deleteFileRows(int64ToText(row.id));
        } else {
            addFile(row.name, false, false);
        }
        const size_t listedCount = static_cast<size_t>(getEntryCountHeld());
        if (listedCount < fileNames.size())
            progress =
                0.8 * static_cast<double>(listedCount) / static_cast<double>(fileNames.size());
    }
}

bool TagCacheDirectory::beginFillFromRows() {
    clear(true);
    if (!listingComplete) {
        fileNames.clear();
        fileStats.clear();
    }
    database->beginTransaction();

    // Whether the folder is there and holds anything, looked at once and only when asked.
    int present = -1;
    auto folderPresent = [&] {
        if (present < 0) present = folderHoldsAnything(path) ? 1 : 0;
        return present == 1;
    };
    // A folder that is there is listed first: the listing's one look at each file then
    // tells every row whether its file changed, instead of a look per row and another
    // per entry. A listing taken before this fill (the folder was opened, or a tree scan
    // reached it, while the worker was busy) is as good as one taken now. One that found
    // anything shows the folder there; an empty one may be an unmounted drive's mount
    // point, so the disk is asked. Rows go only after a look made now (below).
    if (!listingComplete && folderPresent()) readFilesAndFoldersFromDisk();
    const bool fromDisk =
        listingComplete && (!fileNames.empty() || !subfolderNames.empty() || folderPresent());
    if ((fromDisk || !listingComplete) && hasRowId(folderId)) {
        if (!fromDisk) subfolderNames.clear();
        for (const SQLRow& row :
             readAllRows(*database, "SELECT path, ID FROM folders WHERE parent=" + folderId)) {
            if (row.size() < 2 || row[0].empty()) continue;
            const std::string subfolder = row[0].substr(0, row[0].size() - 1);
            if (isDirectory(subfolder)) {
                if (!fromDisk) subfolderNames.push_back(::getFileName(subfolder));
                continue;
            }
            if (!folderPresent()) continue;
            const std::string& id = row[1];
            database->execute("DELETE FROM folders WHERE ID=" + id);
            database->execute("DELETE FROM folders WHERE parent=" + id);
            for (const SQLRow& file :
                 readAllRows(*database, "SELECT ID FROM files WHERE folder=" + id)) {
                database->execute("DELETE FROM frames WHERE file=" + file[0]);
                database->execute("DELETE FROM waveforms WHERE file=" + file[0]);
            }
            database->execute("DELETE FROM files WHERE folder=" + id);
        }
    }
    return fromDisk;
}

void TagCacheDirectory::initFromDatabase() {
    const double start = getTimeMs();
    if (logAll()) log("*** initFromDB: " + path + "\n");
    const bool fromDisk = beginFillFromRows();
    if (hasRowId(folderId)) loadFileRows(fromDisk);
    if (logAll())
        log("finished " + intToText(getEntryCountHeld()) + " tags in " +
            doubleToTextFixed(2, getTimeMs() - start) + " ms \n");

    if (cancelRequested) {
        database->commitTransaction();
        cancelRequested = false;
        progress = 0;
        return;
    }
    // The disk pass writes in the same transaction: one commit per folder.
    updateFromDisk(false);
    database->commitTransaction();
    // The list read from the rows stands even when a cancel cut the disk pass short; the
    // folder's row then says it is incomplete, and the next fill compares with the disk.
    fillComplete = true;
    progress = 1.0;
}

bool TagCacheDirectory::bringRowsInStep() {
    // A folder of audio CD tracks is listed from the disc: the whole fill does that.
    for (const std::string& name : fileNames)
        if (endsWithNoCase(name, ".cda")) return false;
    const bool fromDisk = beginFillFromRows();
    if (fromDisk && hasRowId(folderId)) {
        // Which listed files have a row, by their place in the listing.
        std::vector<bool> hasRow(fileNames.size(), false);
        std::vector<std::string> changed, gone;
        std::vector<int64_t> goneIds;
        std::string own;
        {
            SQLStatement read(*database, "SELECT ID, name, modifieddate FROM files WHERE folder=?");
            read.bind(1, parseInt64(folderId));
            while (read.step() && !cancelRequested) {
                size_t nameBytes = 0, modifiedBytes = 0;
                const char* name = read.columnBytes(1, nameBytes);
                const char* stored = read.columnBytes(2, modifiedBytes);
                ListedFile look;
                bool listed = false;
                if (nameBytes > path.size() && path.compare(0, path.size(), name, path.size()) == 0) {
                    own.assign(name + path.size(), nameBytes - path.size());
                    const auto at =
                        std::lower_bound(fileNames.begin(), fileNames.end(), own, listingOrder);
                    if (at != fileNames.end() && *at == own) {
                        const size_t index = size_t(at - fileNames.begin());
                        hasRow[index] = true;
                        if (index < fileStats.size()) look = fileStats[index];
                        listed = true;
                    }
                }
                if (listed && look.modified != 0 &&
                    int64ToText(look.modified).compare(0, std::string::npos, stored,
                                                       modifiedBytes) == 0)
                    continue;  // unchanged: its rows stand as they are
                (listed ? changed : gone).emplace_back(name, nameBytes);
                if (!listed) goneIds.push_back(read.columnInt64(0));
            }
        }
        // A file the listing did not see is looked at once more (it may have come since).
        for (size_t k = 0; k < gone.size() && !cancelRequested; ++k) {
            if (getFileModifiedTime(gone[k]) != 0)
                changed.push_back(gone[k]);
            else if (isFolderPresent(gone[k], database))
                deleteFileRows(int64ToText(goneIds[k]));
        }
        for (const std::string& file : changed) {
            if (cancelRequested) break;
            addFile(file, false, false);
        }
        for (size_t k = 0; k < fileNames.size() && !cancelRequested; ++k)
            if (!hasRow[k] && isSupportedMediaFile(path + fileNames[k], nullptr))
                addFile(path + fileNames[k], false, false);
    }
    if (cancelRequested) {
        cancelRequested = false;
        if (hasRowId(folderId))
            database->execute("UPDATE folders SET incomplete=1 WHERE ID=" + folderId);
    } else if (hasRowId(folderId)) {
        database->execute("UPDATE folders SET incomplete=0, updatedate='" + getUnixTimeText() +
                          "' WHERE ID=" + folderId);
    }
    database->commitTransaction();
    // The folder holds the tags of the files read now only: it is not complete, and is
    // filled from its rows when someone opens it.
    rowsInStep = true;
    return true;
}
