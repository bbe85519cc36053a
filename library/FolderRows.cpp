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
// data stay in the file, and so do iTunes' own figures in comment frames: a row keeps no
// description, and they would read as the track's comment.
bool isStorableFrame(const CID3Frame& frame) {
    const std::string& id = frame.id;
    if (id == "COMM") return !startsWithLiteralNoCase(commentDescription(frame), "iTun");
    return !id.empty() && (id[0] == 'T' || id[0] == 'W' || id == "POPM" || id == "PCNT");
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

int64_t findFileRow(SQLDatabase& db, int64_t folderRow, const std::string& filePath) {
    SQLStatement find(db, "SELECT ID FROM files WHERE folder=? AND name=?");
    find.bind(1, folderRow).bindText(2, filePath);
    return find.step() ? find.columnInt64(0) : 0;
}

std::string TagCacheDirectory::storeFile(CID3v2Tag* tag, const std::string& folderIdOfFile,
                                         bool keepFrames, SQLDatabase* db) {
    SQLDatabase& target = db ? *db : *database;
    std::string folder = folderIdOfFile;
    if (isAbsentId(folder)) {
        folder = folderIdOfPath(target, getFolder(tag->path));
        if (folder.empty()) return {};
    }
    const int64_t folderRow = parseInt64(folder);
    const std::string modifiedOnDisk = int64ToText(getFileModifiedTime(tag->path));

    // The statements are kept prepared: a scan runs them once per file (inside its
    // folder's transaction; a single store runs in none, so that it never waits for a
    // folder being filled).
    int64_t fileRow = findFileRow(target, folderRow, tag->path);
    if (fileRow == 0) {
        const std::string created = int64ToText(tag->creationTime);
        const std::string key = fileNameKey(tag->path);
        SQLStatement insert(target,
                            "INSERT INTO files (name, folder, type, modifieddate, creationdate, "
                            "namekey) VALUES (?, ?, 1, ?, ?, ?) RETURNING ID");
        insert.bindText(1, tag->path).bind(2, folderRow).bindText(3, modifiedOnDisk);
        insert.bindText(4, created).bindText(5, key);
        if (insert.step()) fileRow = insert.columnInt64(0);
    } else {
        // The frames are replaced below: the row is incomplete again only when the new
        // ones are, or when the tag itself came partly from the library.
        {
            SQLStatement update(target,
                                "UPDATE files SET modifieddate=?, incomplete=? WHERE ID=?");
            update.bindText(1, modifiedOnDisk).bind(2, tag->incomplete ? 1 : 0).bind(3, fileRow);
            update.run();
        }
        {
            SQLStatement plays(target,
                               "SELECT playcount, lastplayeddate, creationdate FROM files "
                               "WHERE ID=?");
            plays.bind(1, fileRow);
            if (plays.step()) {
                tag->playCount = static_cast<int>(plays.columnInt64(0));
                tag->lastPlayed = plays.columnInt64(1);
                // A tag write replaces the file, whose birth time becomes the write's: the
                // track keeps the age the library first saw, so an edit never makes it new.
                const int64_t stored = plays.columnInt64(2);
                tag->creationTime = earlierCreationTime(tag->creationTime, stored);
                if (tag->creationTime != stored) {
                    SQLStatement age(target, "UPDATE files SET creationdate=? WHERE ID=?");
                    age.bindText(1, int64ToText(tag->creationTime)).bind(2, fileRow).run();
                }
            }
        }
        SQLStatement drop(target, "DELETE FROM frames WHERE file=?");
        drop.bind(1, fileRow).run();
    }
    if (fileRow == 0) return {};

    bool incompleteRow = false;
    for (int k = 0; k < tag->getFrameCount();) {
        CID3Frame* frame = tag->getFrameAt(k);
        if (isStorableFrame(*frame)) {
            const std::string& text = frame->getText();
            SQLStatement insert(
                target, "INSERT INTO frames (file, name, value, incomplete) VALUES (?, ?, ?, ?)");
            insert.bind(1, fileRow).bindText(2, frame->id);
            if (text.size() < kLongFrameBytes && !frame->incomplete) {
                insert.bindBlob(3, text).bind(4, 0).run();
            } else {
                // A frame read back from a cut row is stored as it is, still marked.
                const std::string prefix = text.substr(0, kStoredPrefixBytes);
                insert.bindBlob(3, prefix).bind(4, 1).run();
                incompleteRow = true;
            }
        } else {
            incompleteRow = true;
            if (!keepFrames) {
                tag->removeFrameAt(k);
                tag->incomplete = true;
                continue;
            }
        }
        ++k;
    }
    if (incompleteRow) {
        SQLStatement mark(target, "UPDATE files SET incomplete=1 WHERE ID=?");
        mark.bind(1, fileRow).run();
    }
    noteLibraryChange();
    return int64ToText(fileRow);
}
