// Per-file data besides tags: the overview waveform with its three band strips, and
// stored tag snapshots. Every lookup compares the path exactly.
#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

// The lookup takes two steps: the folder's row by its path, then the file's row by that folder's
// ID. The name column is compared with the whole path, not with the last part of it. The result is
// the ID as text, ready to be put into further SQL, and empty when either row is missing. A caller
// that already holds a connection passes it in, so that the lookup runs there, as
// storeWaveformRows needs inside its transaction.
std::string TagCache::getFileId(const std::string& path, SQLDatabase* database) {
    SQLDatabase* db = database ? database : getDatabaseForPath(path);
    const std::string folderId = db->queryString("SELECT ID FROM folders WHERE path='" +
                                                 quoteSqlText(getFolder(path)) + "'");
    // An empty ID would turn the next query into "WHERE folder= AND name=", which is not valid
    // SQL.
    if (folderId.empty()) return {};
    return db->queryString("SELECT ID FROM files WHERE folder=" + folderId + " AND name='" +
                           quoteSqlText(path) + "'");
}

std::string TagCache::loadWaveform(const std::string& path, int stripes, double* maxHeight,
                                   std::string* low, std::string* mid, std::string* high,
                                   int* incomplete) {
    SQLDatabase* db = getDatabaseForPath(path);
    const std::string fileId = getFileId(path, db);
    SQLRow row;
    if (!fileId.empty()) {
        std::string sql =
            "SELECT waveforms.waveform, waveforms.maxheight, waveforms.incomplete, "
            "waveforms.wf_low, waveforms.wf_mid, waveforms.wf_high FROM waveforms WHERE "
            "waveforms.file=" +
            fileId;
        // With zero or less the count is left out of the query, so a waveform of any stripe count
        // will do.
        if (stripes > 0) sql += " AND waveforms.nbStripes=" + intToText(stripes);
        row = db->queryRow(sql);
    }
    // A known file without a waveform of this stripe count ends here too. None of the output
    // arguments has been written yet, so the caller's values stay.
    if (row.size() < 3) {
        // Not in the library yet: its folder gets read, so the next load finds it.
        getDirectory(getFolder(path), true, false, false, 1);
        return {};
    }
    // Each strip is optional: a null pointer just skips it.
    if (row.size() >= 6) {
        if (low) *low = row[3];
        if (mid) *mid = row[4];
        if (high) *high = row[5];
    }
    if (maxHeight) *maxHeight = parseDouble(row[1]);
    if (incomplete) *incomplete = parseInt(row[2]);
    return row[0];
}

void TagCache::storeWaveform(const std::string& path, int stripes, const std::string& waveform,
                             double maxHeight, const std::string& low, const std::string& mid,
                             const std::string& high) {
    SQLDatabase* db = getDatabaseForPath(path);
    // The look for the row and its insert or update are one step: two threads storing
    // the same file's waveform at once leave one row, not two.
    db->beginTransaction();
    // The helper works on the connection that holds the transaction. It may return early without
    // writing, for a file that has no ID, and the commit below still closes the transaction then.
    storeWaveformRows(*db, path, stripes, waveform, maxHeight, low, mid, high);
    db->commitTransaction();
}

// Rows are told apart by file and stripe count together: storing 800 stripes for a file that has a
// row with 400 adds a second row and leaves the first alone. The caller must have begun the
// transaction on this same connection.
void TagCache::storeWaveformRows(SQLDatabase& database, const std::string& path, int stripes,
                                 const std::string& waveform, double maxHeight,
                                 const std::string& low, const std::string& mid,
                                 const std::string& high) {
    SQLDatabase* db = &database;
    const std::string fileId = getFileId(path, db);
    if (fileId.empty()) return;
    const std::string count = intToText(stripes);
    const std::string find =
        "SELECT ID FROM waveforms WHERE file=" + fileId + " AND nbStripes=" + count;
    const std::string height = doubleToText(maxHeight);
    // An empty ID means there is no row for this pair yet. Only the main waveform is written in
    // this step, as each statement carries a single blob.
    if (db->queryString(find).empty()) {
        db->executeWithBlob(
            "INSERT INTO waveforms (file, waveform, maxheight, incomplete, "
            "nbStripes) VALUES (" +
                fileId + ", ?, " + height + ", 1, " + count + ")",
            waveform);
    } else {
        db->executeWithBlob("UPDATE waveforms SET waveform=?, maxheight=" + height +
                                ", incomplete=1 WHERE file=" + fileId + " AND nbStripes=" + count,
                            waveform);
    }
    // The same query runs again because a row that was just inserted has an ID not known before.
    // The three strips are then written by that ID.
    const std::string rowId = db->queryString(find);
    if (rowId.empty()) return;
    db->executeWithBlob("UPDATE waveforms SET wf_low=? WHERE ID=" + rowId, low);
    db->executeWithBlob("UPDATE waveforms SET wf_mid=? WHERE ID=" + rowId, mid);
    db->executeWithBlob("UPDATE waveforms SET wf_high=? WHERE ID=" + rowId, high);
}

bool TagCache::loadWaveform(const std::string& path, int points, StoredWaveform& out) {
    double height = out.scale;
    std::string waveform =
        loadWaveform(path, points, &height, &out.low, &out.mid, &out.high, nullptr);
    if (waveform.empty()) return false;
    out.scale = static_cast<float>(height);
    out.waveform = std::move(waveform);
    return true;
}

void TagCache::storeWaveform(const std::string& path, int points, const StoredWaveform& w) {
    storeWaveform(path, points, w.waveform, w.scale, w.low, w.mid, w.high);
}

// There is one snapshot for each path: an existing row gets new text, otherwise a row is inserted.
bool TagCache::storeTagSnapshot(CID3v2Tag* tag) {
    const std::string path = tag->path;
    SQLDatabase* db = getDatabaseForPath(path);
    const SQLRow row =
        db->queryRow("SELECT ID, file FROM storedtags WHERE filename='" + quoteSqlText(path) + "'");
    const std::string snapshotId = row.size() >= 2 ? row[0] : std::string();

    // The file itself is stored before its snapshot, because the ID that storeFile returns can
    // serve as the new row's file column.
    TagCacheDirectory* folder = getDirectory(getFolder(path), true, false, false, 2);
    // The user's frames are kept in the tag even where the rows cannot hold them.
    const std::string storedId = folder->storeFile(tag, folder->getFolderId(), true, db);
    std::string fileId = row.size() >= 2 ? row[1] : std::string();
    if (fileId.empty() || fileId == "-1") fileId = storedId;
    if (fileId.empty()) fileId = getFileId(path, db);
    // The ID goes into the INSERT without quotes, so it must not be empty. "-1" stands for a file
    // without a row, and the test above treats it like a missing ID.
    if (fileId.empty()) fileId = "-1";

    const std::string text = tag->toCacheText();
    if (!snapshotId.empty())
        return db->executeWithBlob("UPDATE storedtags SET tag=? WHERE ID=" + snapshotId, text);
    return db->executeWithBlob(
        "INSERT INTO storedtags (tag, file, filename, updatedate) VALUES (?, " + fileId + ", '" +
            quoteSqlText(path) + "', " + int64ToText(tag->modificationTime) + ")",
        text);
}

bool TagCache::loadStoredTag(const std::string& path, CID3v2Tag* into) {
    const std::string text = getDatabaseForPath(path)->queryString(
        "SELECT tag FROM storedtags WHERE filename='" + quoteSqlText(path) + "'");
    if (text.empty()) return false;
    into->fromCacheText(text);
    // The path is set after the text is read, so the requested path holds whatever the text put
    // there. When there is no snapshot, the tag is left untouched.
    into->path = path;
    return true;
}

// On success the new tag is handed to the caller. On failure it is given up here with release(),
// and the result is null.
CID3v2Tag* TagCache::loadStoredTag(const std::string& path) {
    auto* tag = new CID3v2Tag();
    if (loadStoredTag(path, tag)) return tag;
    tag->release();
    return nullptr;
}

// Only the snapshot goes; the file's own row and its waveforms are not touched.
void TagCache::deleteStoredTag(const std::string& path) {
    getDatabaseForPath(path)->execute("DELETE FROM storedtags WHERE filename='" +
                                      quoteSqlText(path) + "'");
}
