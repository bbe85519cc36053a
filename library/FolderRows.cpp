// The writers of a folder's `folders` row and of a file's `files` and `frames` rows.
// Every text goes into the SQL between quotes with its quotes doubled (paths, folder
// names and frame ids alike); frame values are bound as blobs. Paths are looked up by
// "=" only: two files whose names differ only in case are two rows.
#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace {

// Texts this long are cut in the database (the frame row and the file row say so).
constexpr size_t kLongFrameBytes = 1024;
constexpr size_t kStoredPrefixBytes = 512;

// Text, URL, comment, rating and play-counter frames; pictures, events and private
// data stay in the file.
bool isStorableFrame(const std::string& id) {
    return !id.empty() &&
           (id[0] == 'T' || id[0] == 'W' || id == "COMM" || id == "POPM" || id == "PCNT");
}

bool isAbsentId(const std::string& id) {
    return id.empty() || id == "-1";
}

std::string folderIdOfPath(SQLDatabase& db, const std::string& folderPath) {
    return db.queryString("SELECT ID FROM folders WHERE path='" + quoteSqlText(folderPath) + "'");
}

}  // namespace

std::string TagCacheDirectory::storeFolder(const std::string& folderPath,
                                           const std::string& parentId) {
    if (kind == QueryList) return "-1";
    const std::string id = folderIdOfPath(*database, folderPath);
    if (!id.empty()) {
        if (!isAbsentId(parentId))
            database->execute("UPDATE folders SET parent=" + parentId + " WHERE ID=" + id);
        return id;
    }

    const std::string withoutLast =
        folderPath.substr(0, folderPath.empty() ? 0 : folderPath.size() - 1);
    std::string parent = parentId;
    if (isAbsentId(parent)) {
        parent = folderIdOfPath(*database, getFolder(withoutLast));
        if (parent.empty()) parent = "-1";
    }
    std::string name = ::getFileName(withoutLast);
    if (folderPath.size() > 4 && endsWithNoCase(folderPath, ".m3u"))
        name = ::getFileName(folderPath);
    database->execute("INSERT INTO folders (name, path, parent) VALUES ('" + quoteSqlText(name) +
                      "','" + quoteSqlText(folderPath) + "'," + parent + ")");
    return folderIdOfPath(*database, folderPath);
}

std::string TagCacheDirectory::storeFile(CID3v2Tag* tag, const std::string& folderIdOfFile,
                                         bool keepFrames, SQLDatabase* db) {
    SQLDatabase& target = db ? *db : *database;
    std::string folder = folderIdOfFile;
    if (isAbsentId(folder)) {
        folder = folderIdOfPath(target, getFolder(tag->path));
        if (folder.empty()) return {};
    }

    const std::string name = quoteSqlText(tag->path);
    const std::string lookup =
        "SELECT ID FROM files WHERE folder=" + folder + " AND name='" + name + "'";
    const std::string modifiedOnDisk = int64ToText(getFileModifiedTime(tag->path));
    std::string fileId = target.queryString(lookup);
    if (fileId.empty()) {
        target.execute(
            "INSERT INTO files (name, folder, type, modifieddate, creationdate, namekey) VALUES "
            "('" + name + "'," + folder + ", 1, '" + modifiedOnDisk + "', '" +
            int64ToText(tag->creationTime) + "', '" + quoteSqlText(fileNameKey(tag->path)) +
            "')");
        fileId = target.queryString(lookup);
        if (fileId.empty()) return {};
    } else {
        // The frames are replaced below: the row is incomplete again only when the new
        // ones are, or when the tag itself came partly from the library.
        target.execute("UPDATE files SET modifieddate='" + modifiedOnDisk +
                       "', incomplete=" + (tag->incomplete ? "1" : "0") + " WHERE ID=" + fileId);
        const SQLRow row = target.queryRow(
            "SELECT incomplete, playcount, lastplayeddate FROM files WHERE ID=" + fileId);
        if (row.size() >= 3) {
            tag->playCount = parseInt(row[1]);
            tag->lastPlayed = parseInt64(row[2]);
        }
        target.execute("DELETE FROM frames WHERE file=" + fileId);
    }

    const std::string markIncomplete = "UPDATE files SET incomplete=1 WHERE ID=" + fileId;
    for (int k = 0; k < tag->getFrameCount();) {
        CID3Frame* frame = tag->getFrameAt(k);
        if (isStorableFrame(frame->id)) {
            const std::string& text = frame->getText();
            const std::string insert =
                "INSERT INTO frames (file, name, value, incomplete) VALUES (" + fileId + ", '" +
                quoteSqlText(frame->id) + "', ?, ";
            if (text.size() < kLongFrameBytes && !frame->incomplete) {
                target.executeWithBlob(insert + "'0')", text);
            } else {
                // A frame read back from a cut row is stored as it is, still marked.
                target.executeWithBlob(insert + "'1')", text.substr(0, kStoredPrefixBytes));
                target.execute(markIncomplete);
            }
        } else {
            target.execute(markIncomplete);
            if (!keepFrames) {
                tag->removeFrameAt(k);
                tag->incomplete = true;
                continue;
            }
        }
        ++k;
    }
    noteLibraryChange();
    return fileId;
}
