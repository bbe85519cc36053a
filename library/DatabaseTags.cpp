// Tags built from the library's rows instead of the media file, and the play log.
#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

// Turns stored file and frame rows into tag objects, and records plays in both the database and
// the listed entries. loadTagFromDatabase settles on a file row, takes times and size from the
// caller or the disk, then builds the tag with newTagOfRow and addFrameOfRow, the same builders
// loadFileRows uses for a whole folder. With a date check the disk decides first: a missing file
// yields null, and one whose time differs from its row is read anew and stored.
int64_t earlierCreationTime(int64_t onDisk, int64_t stored) {
    // A stored time of 0 or less counts as unknown: disk 500 with stored 300 gives 300, disk 500
    // with stored 0 gives 500, and disk 0 with stored 300 gives 300.
    return stored > 0 && (onDisk <= 0 || stored < onDisk) ? stored : onDisk;
}

CID3v2Tag* TagCacheDirectory::newTagOfRow(const std::string& filePath, const ListedFile& file,
                                          bool incomplete, int playCount, int64_t lastPlayed,
                                          int64_t storedCreation) {
    auto* tag = new CID3v2Tag();
    tag->path = filePath;
    tag->modificationTime = file.modified;
    tag->creationTime = earlierCreationTime(file.created, storedCreation);
    // A modification time of 0 marks a file that was not found, so its size is not taken over.
    if (file.modified != 0) tag->fileSize = file.size;
    tag->incomplete = incomplete;
    tag->playCount = playCount;
    tag->lastPlayed = lastPlayed;
    return tag;
}

// The columns from first on must be name, value and incomplete. loadTagFromDatabase passes 0;
// loadFileRows passes 1 because its column 0 holds the file ID.
void TagCacheDirectory::addFrameOfRow(CID3v2Tag& tag, const SQLStatement& row, int first) {
    size_t nameBytes = 0, valueBytes = 0;
    const char* name = row.columnBytes(first, nameBytes);
    const char* value = row.columnBytes(first + 1, valueBytes);
    // Built with explicit lengths, so a zero byte inside a value does not cut it short.
    auto* frame = new CID3Frame(std::string(name, nameBytes), std::string(value, valueBytes),
                                std::string(1, char(kEncodingUtf8)));
    frame->incomplete = row.columnInt64(first + 2) == 1;
    tag.addFrame(frame);
}

CID3v2Tag* TagCacheDirectory::loadTagFromDatabase(const std::string& fileIdGiven,
                                                  const std::string& filePath, bool dateCheck,
                                                  const std::string& folderIdOfFile,
                                                  SQLDatabase* db, const ListedFile* known) {
    SQLDatabase& source = db ? *db : *database;
    std::string folder = folderIdOfFile;
    int64_t fileRow = fileIdGiven.empty() ? 0 : parseInt64(fileIdGiven);
    if (fileIdGiven.empty()) {
        if (folder.empty()) {
            // Only a file directly in this folder is under this folder's row.
            const std::string fileFolder = getFolder(filePath);
            if (fileFolder == path) {
                folder = folderId;
            } else {
                SQLStatement find(source, "SELECT ID FROM folders WHERE path=?");
                find.bindText(1, fileFolder);
                if (find.step()) folder = find.columnText(0);
            }
        }
        if (!folder.empty()) {
            fileRow = findFileRow(source, parseInt64(folder), filePath);
        } else {
            // Without a folder row the full path alone has to find the file; files.name holds
            // whole paths.
            SQLStatement find(source, "SELECT ID FROM files WHERE name=?");
            find.bindText(1, filePath);
            if (find.step()) fileRow = find.columnInt64(0);
        }
        if (fileRow == 0) return nullptr;
    }

    ListedFile file;
    if (known)
        file = *known;
    else
        getFileInfo(filePath, &file.modified, &file.created, &file.size);
    bool incomplete = false;
    int playCount = 0;
    int64_t lastPlayed = 0, stored = 0, created = 0;
    {
        SQLStatement row(source,
                         "SELECT incomplete, playcount, lastplayeddate, modifieddate, "
                         "creationdate FROM files WHERE ID=?");
        row.bind(1, fileRow);
        // If the ID has no row the defaults stay, so stored is 0 and a date check treats any file
        // that is present as changed.
        if (row.step()) {
            incomplete = row.columnInt64(0) == 1;
            playCount = static_cast<int>(row.columnInt64(1));
            lastPlayed = row.columnInt64(2);
            stored = row.columnInt64(3);
            created = row.columnInt64(4);
        }
    }
    CID3v2Tag* tag = newTagOfRow(filePath, file, incomplete, playCount, lastPlayed, created);

    if (dateCheck) {
        if (tag->modificationTime == 0) {
            // Gone: its rows go only when its folder is there to say so.
            if (isFolderPresent(filePath, &source)) {
                // isFolderPresent has also looked for the file again, so one that reappeared in
                // the meantime keeps its rows.
                const std::string fileId = int64ToText(fileRow);
                source.execute("DELETE FROM frames WHERE file=" + fileId);
                source.execute("DELETE FROM files WHERE ID=" + fileId);
                source.execute("DELETE FROM waveforms WHERE file=" + fileId);
            }
            tag->release();
            return nullptr;
        }
        // Any difference counts, not just a newer time: a file replaced by an older copy is read
        // again too.
        if (tag->modificationTime != stored) {
            // Changed since it was stored (or never stored with a time): read and store again.
            tag->readFromFile(filePath);
            tag->path = filePath;
            storeFile(tag, folder, false, database);
            // Returns here because going on would add the frames from the rows to a tag just read
            // from the file.
            return tag;
        }
    }

    // Without a date check this is reached even for a missing file, whose tag then has a
    // modification time of 0.
    SQLStatement frames(source, "SELECT name, value, incomplete FROM frames WHERE file=?");
    frames.bind(1, fileRow);
    while (frames.step()) addFrameOfRow(*tag, frames, 0);
    return tag;
}

void TagCacheDirectory::logPlay(const std::string& filePath, int64_t playTime) {
    const std::string name = quoteSqlText(filePath);
    // A folder without a row ID gives 0: nothing is written to the database, but the listed entry
    // below still counts the play.
    const int64_t fileRow = folderId.empty() || folderId == "-1"
                                ? 0
                                : findFileRow(*database, parseInt64(folderId), filePath);
    if (fileRow != 0) {
        const std::string fileId = int64ToText(fileRow);
        const std::string time = int64ToText(playTime);
        database->execute("INSERT INTO playlog (file, filename, playdate) VALUES (" + fileId +
                          ", '" + name + "', " + time + ")");
        // The count is raised inside the statement, so it builds on the stored value and not on a
        // tag's copy.
        database->execute("UPDATE files SET lastplayeddate=" + time +
                          ", playcount=playcount+1 WHERE ID=" + fileId);
    }
    // The list shows the play at once.
    EntriesHold hold(*this);
    for (CID3v2Tag* tag : entries) {
        if (tag->path != filePath) continue;
        tag->playCount += 1;
        tag->lastPlayed = playTime;
        break;
    }
}
