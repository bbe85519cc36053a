// Tags built from the library's rows instead of the media file, and the play log.
#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

CID3v2Tag* TagCacheDirectory::loadTagFromDatabase(const std::string& fileIdGiven,
                                                  const std::string& filePath, bool dateCheck,
                                                  const std::string& folderIdOfFile,
                                                  SQLDatabase* db, const ListedFile* known) {
    SQLDatabase& source = db ? *db : *database;
    const std::string name = quoteSqlText(filePath);
    std::string fileId = fileIdGiven;
    std::string folder = folderIdOfFile;
    if (fileId.empty()) {
        if (folder.empty()) {
            // Only a file directly in this folder is under this folder's row.
            const std::string fileFolder = getFolder(filePath);
            folder = fileFolder == path ? folderId
                                        : source.queryString("SELECT ID FROM folders WHERE path='" +
                                                             quoteSqlText(fileFolder) + "'");
        }
        if (!folder.empty()) {
            fileId = source.queryString("SELECT ID FROM files WHERE folder=" + folder +
                                        " AND name='" + name + "'");
        } else {
            fileId = source.queryString("SELECT ID FROM files WHERE name='" + name + "'");
        }
        if (fileId.empty()) return nullptr;
    }

    auto* tag = new CID3v2Tag();
    tag->path = filePath;
    uint64_t size = 0;
    if (known) {
        tag->modificationTime = known->modified;
        tag->creationTime = known->created;
        if (known->modified != 0) tag->fileSize = known->size;
    } else if (getFileInfo(filePath, &tag->modificationTime, &tag->creationTime, &size)) {
        tag->fileSize = size;
    }

    const SQLRow row = source.queryRow(
        "SELECT incomplete, playcount, lastplayeddate, modifieddate FROM files WHERE ID=" + fileId);
    if (row.size() >= 3) {
        tag->incomplete = row[0] == "1";
        tag->playCount = parseInt(row[1]);
        tag->lastPlayed = parseInt64(row[2]);
    }

    if (dateCheck) {
        const int64_t stored = row.size() >= 4 ? parseInt64(row[3]) : 0;
        if (tag->modificationTime == 0) {
            // Gone: its rows go only when its folder is there to say so.
            if (isFolderPresent(filePath, &source)) {
                source.execute("DELETE FROM frames WHERE file=" + fileId);
                source.execute("DELETE FROM files WHERE ID=" + fileId);
                source.execute("DELETE FROM waveforms WHERE file=" + fileId);
            }
            tag->release();
            return nullptr;
        }
        if (tag->modificationTime != stored) {
            // Changed since it was stored (or never stored with a time): read and store again.
            tag->readFromFile(filePath);
            tag->path = filePath;
            storeFile(tag, folder, false, database);
            return tag;
        }
    }

    std::vector<SQLRow> frames;
    source.queryRows("SELECT name, value, incomplete FROM frames WHERE file=" + fileId, frames);
    for (const SQLRow& frameRow : frames) {
        if (frameRow.size() < 3) continue;
        auto* frame = new CID3Frame(frameRow[0], frameRow[1], std::string(1, char(kEncodingUtf8)));
        frame->incomplete = frameRow[2] == "1";
        tag->addFrame(frame);
    }
    return tag;
}

void TagCacheDirectory::logPlay(const std::string& filePath, int64_t playTime) {
    const std::string name = quoteSqlText(filePath);
    const std::string fileId =
        folderId.empty() ? std::string()
                         : database->queryString("SELECT ID FROM files WHERE folder=" + folderId +
                                                 " AND name='" + name + "'");
    if (!fileId.empty()) {
        const std::string time = int64ToText(playTime);
        database->execute("INSERT INTO playlog (file, filename, playdate) VALUES (" + fileId +
                          ", '" + name + "', " + time + ")");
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
