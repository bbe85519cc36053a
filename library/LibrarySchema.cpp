// The library schema: the open sequence every library database runs, its upgrades from
// older schema versions, the move of a drive database's paths to its mount root, and
// the properties.
#include <utility>

#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/System.h"
#include "library/TagCache.h"

namespace {

const char* const kCreateProperties =
    "CREATE TABLE IF NOT EXISTS properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, "
    "value TEXT)";

// Each step runs on a database older than its version, newest first. A statement that
// meets an existing column fails harmlessly. A new file gets none of them.
struct UpgradeStep {
    int belowVersion;
    std::vector<const char*> statements;
};
const UpgradeStep kUpgradeSteps[] = {
    {17, {"ALTER TABLE files ADD COLUMN namekey TEXT"}},
    {16,
     {"DELETE FROM folders WHERE path LIKE 'search:%'",
      "UPDATE files SET modifieddate='0' WHERE incomplete=1"}},
    {14, {"DELETE FROM storedtags", "VACUUM"}},
    {13, {"UPDATE files SET playcount=0"}},
    {12,
     {"ALTER TABLE files ADD COLUMN lastplayeddate INTEGER",
      "ALTER TABLE files ADD COLUMN playcount INTEGER DEFAULT 0", "DROP TABLE IF EXISTS playlog",
      "VACUUM"}},
    {10,
     {"DROP TABLE IF EXISTS folders", "DROP TABLE IF EXISTS files", "DROP TABLE IF EXISTS frames",
      "DROP TABLE IF EXISTS waveforms", "DROP TABLE IF EXISTS unfinishedfolders",
      "DROP TABLE IF EXISTS tagcachefolders", "VACUUM"}},
};

const char* const kCreateSchema[] = {
    "CREATE TABLE IF NOT EXISTS folders (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path "
    "TEXT, updatedate TEXT, incomplete INTEGER, parent INTEGER DEFAULT -1, top INTEGER DEFAULT "
    "0, isopen INTEGER DEFAULT 0, timetoupdate REAL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS folder_parent ON folders (parent)",
    "CREATE INDEX IF NOT EXISTS folder_path ON folders (path)",
    "CREATE TABLE IF NOT EXISTS files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder "
    "INTEGER, fullsearch TEXT, creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, "
    "playcount INTEGER DEFAULT 0, type INTEGER, incomplete INTEGER DEFAULT 0, namekey TEXT)",
    "CREATE INDEX IF NOT EXISTS files_folder ON files (folder, name)",
    "CREATE INDEX IF NOT EXISTS files_namekey ON files (namekey)",
    "CREATE TABLE IF NOT EXISTS frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name "
    "TEXT, value BLOB, incomplete INTEGER)",
    "CREATE INDEX IF NOT EXISTS frames_file ON frames (file, name)",
    "CREATE TABLE IF NOT EXISTS waveforms (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, "
    "nbStripes INTEGER, waveform BLOB, waveform_inverse BLOB, maxheight REAL, wf_low BLOB, "
    "wf_mid BLOB, wf_high BLOB, incomplete INTEGER)",
    "CREATE INDEX IF NOT EXISTS waveforms_file ON waveforms (file, nbStripes)",
    "CREATE TABLE IF NOT EXISTS tagcachefolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, "
    "adddate TEXT, updatedate TEXT)",
    "CREATE TABLE IF NOT EXISTS unfinishedfolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path "
    "TEXT, recursive INTEGER)",
    "CREATE TABLE IF NOT EXISTS storedtags (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, "
    "filename TEXT, updatedate TEXT, tag BLOB)",
    "CREATE INDEX IF NOT EXISTS storedtags_file ON storedtags (file)",
    "CREATE INDEX IF NOT EXISTS storedtags_filename ON storedtags (filename)",
    "CREATE TABLE IF NOT EXISTS playlog (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, "
    "filename TEXT, playdate INTEGER)",
    "CREATE INDEX IF NOT EXISTS playlog_file ON playlog (file, playdate)",
    "CREATE INDEX IF NOT EXISTS playlog_playdate ON playlog (playdate)",
};

// True when the file holds any table of the library yet: a new (or empty) file gets the
// current schema and is never upgraded. A failed look counts as holding them.
bool holdsLibraryTables(SQLDatabase& database) {
    std::string count;
    if (!database.tryQueryString("SELECT count(*) FROM sqlite_master WHERE type='table' AND name "
                                 "IN ('folders', 'files', 'frames', 'waveforms', 'storedtags', "
                                 "'playlog', 'tagcachefolders', 'unfinishedfolders')",
                                 count))
        return true;
    return count != "0";
}

// File systems that share a file between machines: SQLite's write-ahead log needs memory
// shared by every process that opens the file, which these cannot give.
bool onNetworkFileSystem(const std::string& path) {
    static const char* const kNetworkTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs",
                                                "9p",  "afs",  "ceph", "glusterfs", "fuse.sshfs",
                                                "fuse.davfs", "davfs", "fuse.glusterfs"};
    const std::string root = getPathRoot(getFolder(path));
    std::string type;
    for (const MountEntry& mount : readMountTable())
        if (mount.mountPoint == root) type = mount.fsType;  // the last mount there is seen
    for (const char* network : kNetworkTypes)
        if (type == network) return true;
    return false;
}

// A power loss or a crash must not damage the library: the write-ahead log with syncs at
// its checkpoints, or, where the log is refused (a network share, a read-only medium, a
// file another program holds), a rollback journal synced on every commit.
void chooseJournal(SQLDatabase& database) {
    std::string mode;
    if (!onNetworkFileSystem(database.getPath()))
        database.tryQueryString("PRAGMA journal_mode = WAL;", mode);
    if (mode != "wal") database.tryQueryString("PRAGMA journal_mode;", mode);
    if (mode == "wal") {
        database.execute("PRAGMA synchronous = NORMAL;");
        return;
    }
    database.tryQueryString("PRAGMA journal_mode = TRUNCATE;", mode);
    database.execute("PRAGMA synchronous = FULL;");
}

std::string propertyQuery(const std::string& key) {
    return "SELECT value FROM properties WHERE key='" + quoteSqlText(key) + "'";
}

// One row per key. When the lookup itself fails nothing is written: an insert then
// could leave a second, stale row for the key.
bool writeProperty(SQLDatabase& database, const std::string& key, const std::string& value) {
    std::string id;
    if (!database.tryQueryString("SELECT ID FROM properties WHERE key='" + quoteSqlText(key) + "'",
                                 id))
        return false;
    if (id.empty())
        return database.execute("INSERT INTO properties (key, value) VALUES ('" +
                                quoteSqlText(key) + "', '" + quoteSqlText(value) + "')");
    return database.execute("UPDATE properties SET value='" + quoteSqlText(value) +
                            "' WHERE ID=" + id);
}

// Moves every path of one column that begins with the old root to the new root. The
// new paths are bound as text so that the exact lookups ("path='...'") find them.
bool movePaths(SQLDatabase& database, const std::string& table, const std::string& column,
               const std::string& oldRoot, const std::string& newRoot) {
    std::vector<SQLRow> rows;
    if (!database.queryRows("SELECT ID, " + column + " FROM " + table, rows)) return false;
    bool ok = true;
    for (const SQLRow& row : rows) {
        if (row.size() < 2 || !startsWith(row[1], oldRoot)) continue;
        if (!database.executeWithText("UPDATE " + table + " SET " + column + "=? WHERE ID=" + row[0],
                                      newRoot + row[1].substr(oldRoot.size())))
            ok = false;
    }
    return ok;
}

}  // namespace

std::string quoteSqlText(const std::string& text) {
    return replaceAll(text, "'", "''");
}

std::string TagCache::getProperty(const std::string& key) {
    return getMainDatabase()->queryString(propertyQuery(key));
}

void TagCache::setProperty(const std::string& key, const std::string& value) {
    writeProperty(*getMainDatabase(), key, value);
}

void TagCache::openDatabase(const std::string& root, SQLDatabase* database) {
    SQLDatabase& db = *database;
    chooseJournal(db);
    const bool newFile = !holdsLibraryTables(db);
    db.execute(kCreateProperties);

    // A version that cannot be read (the file is locked by another program, or
    // damaged) is not version 0: upgrading on that guess would drop the whole library.
    std::string version, error;
    if (!getMainDatabase()->tryQueryString(propertyQuery("major_version"), version, &error)) {
        logToSink("Library database " + db.getPath() + ": its schema version cannot be read (" +
                  error + "); opened as it is, without upgrading it");
        return;
    }
    const int major = parseInt(version);
    for (const UpgradeStep& step : kUpgradeSteps) {
        if (newFile || major >= step.belowVersion) continue;
        for (const char* statement : step.statements) db.execute(statement);
    }
    for (const char* statement : kCreateSchema) db.execute(statement);
    fillNameKeys(db);
    setProperty("major_version", std::to_string(kMajorVersion));
    setProperty("minor_version", std::to_string(kMinorVersion));

    if (!root.empty()) moveDriveRoot(root, db);
    resumeUnfinishedFolders(db);
    checkAlgorithmVersion(database, "m4a");
    checkAlgorithmVersion(database, "mp4");
}

// A drive database records, in its own properties, the root it was last mounted at;
// mounted elsewhere, its paths move to the new root. Kept per drive: with one record
// for all drives, each drive would compare against another drive's root.
void TagCache::moveDriveRoot(const std::string& root, SQLDatabase& database) {
    std::string recorded, error;
    if (!database.tryQueryString(propertyQuery("prefix"), recorded, &error)) {
        logToSink("Library database " + database.getPath() +
                  ": its mount root cannot be read (" + error + "); its paths stay as they are");
        return;
    }
    if (recorded == root) return;
    if (recorded.empty()) {
        // Never recorded: the paths are whatever the rows say; only the root is noted.
        writeProperty(database, "prefix", root);
        return;
    }
    // One transaction, so a crash leaves either the old paths with the old root or the
    // new paths with the new one. The root is recorded only when every path moved; a
    // path left behind still begins with the old root and moves on the next mount.
    database.beginTransaction();
    bool moved = movePaths(database, "folders", "path", recorded, root);
    moved = movePaths(database, "files", "name", recorded, root) && moved;
    if (moved) moved = writeProperty(database, "prefix", root);
    database.commitTransaction();
    if (!moved)
        logToSink("Library database " + database.getPath() + ": not every path moved from " +
                  recorded + " to " + root + "; the rest move on the next mount");
}

std::string fileNameKey(const std::string& path) {
    std::string key = getFileName(path);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    return key;
}

// Rows written before the key existed, or by another program, get theirs; the index
// makes the look for them cheap when there are none.
void TagCache::fillNameKeys(SQLDatabase& database) {
    std::vector<SQLRow> rows;
    if (!database.queryRows("SELECT ID, name FROM files WHERE namekey IS NULL", rows) ||
        rows.empty())
        return;
    database.beginTransaction();
    for (const SQLRow& row : rows)
        if (row.size() >= 2)
            database.executeWithText("UPDATE files SET namekey=? WHERE ID=" + row[0],
                                     fileNameKey(row[1]));
    database.commitTransaction();
}

void TagCache::resumeUnfinishedFolders(SQLDatabase& database) {
    std::vector<SQLRow> rows;
    database.queryRows("SELECT path, recursive FROM unfinishedfolders", rows);
    for (const SQLRow& row : rows) {
        if (row.size() < 2) continue;
        if (row[1] == "0")
            queueFolderForReading(row[0]);
        else
            buildTagCache(row[0]);
    }
}

void TagCache::checkAlgorithmVersion(SQLDatabase* database, const std::string& extension) {
    const std::string key = "algoversion_" + extension;
    if (parseInt(getProperty(key)) >= 2) return;
    const std::string match = "name LIKE '%." + quoteSqlText(extension) + "'";
    // Not marked, not recorded: the next open tries again.
    if (!database->execute("UPDATE files SET modifieddate='0' WHERE " + match)) return;
    std::vector<SQLRow> folders;
    database->queryRows("SELECT folder FROM files WHERE " + match + " GROUP BY folder", folders);
    for (const SQLRow& row : folders) {
        if (row.empty()) continue;
        const std::string path =
            database->queryString("SELECT path FROM folders WHERE ID='" + quoteSqlText(row[0]) + "'");
        if (!path.empty()) queueFolderForReading(path);
    }
    setProperty(key, "2");
}
