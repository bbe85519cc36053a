// The library schema: new files, upgrades of files written by the sqlite3 shell, the
// move of a drive database to a new mount root, the re-read marks, and what happens
// when the version cannot be read. Every result is read back by the sqlite3 shell.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LogHook.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "tests/library/LibraryShell.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The schema as SQLite stores it, in creation order.
const std::vector<std::string> kSchema = {
    "CREATE TABLE properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT)",
    "CREATE TABLE sqlite_sequence(name,seq)",
    "CREATE TABLE folders (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT, updatedate "
    "TEXT, incomplete INTEGER, parent INTEGER DEFAULT -1, top INTEGER DEFAULT 0, isopen INTEGER "
    "DEFAULT 0, timetoupdate REAL DEFAULT 0)",
    "CREATE INDEX folder_parent ON folders (parent)",
    "CREATE INDEX folder_path ON folders (path)",
    "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder INTEGER, "
    "fullsearch TEXT, creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, playcount "
    "INTEGER DEFAULT 0, type INTEGER, incomplete INTEGER DEFAULT 0, namekey TEXT)",
    "CREATE INDEX files_folder ON files (folder, name)",
    "CREATE INDEX files_namekey ON files (namekey)",
    "CREATE TABLE frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name TEXT, value "
    "BLOB, incomplete INTEGER)",
    "CREATE INDEX frames_file ON frames (file, name)",
    "CREATE TABLE waveforms (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, nbStripes "
    "INTEGER, waveform BLOB, waveform_inverse BLOB, maxheight REAL, wf_low BLOB, wf_mid BLOB, "
    "wf_high BLOB, incomplete INTEGER)",
    "CREATE INDEX waveforms_file ON waveforms (file, nbStripes)",
    "CREATE TABLE tagcachefolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, adddate TEXT, "
    "updatedate TEXT)",
    "CREATE TABLE unfinishedfolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, recursive "
    "INTEGER)",
    "CREATE TABLE storedtags (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, "
    "updatedate TEXT, tag BLOB)",
    "CREATE INDEX storedtags_file ON storedtags (file)",
    "CREATE INDEX storedtags_filename ON storedtags (filename)",
    "CREATE TABLE playlog (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, filename TEXT, "
    "playdate INTEGER)",
    "CREATE INDEX playlog_file ON playlog (file, playdate)",
    "CREATE INDEX playlog_playdate ON playlog (playdate)",
};

// The sqlite_sequence entry is left out because SQLite makes that table itself for AUTOINCREMENT
// and refuses a CREATE for a name starting with "sqlite_". The script sets no version; callers add
// the properties rows they need. The properties table must stay the first statement, since
// UnreadableVersionRunsNoUpgrade cuts the script after its first semicolon to replace that table.
std::string currentSchemaScript() {
    std::string script;
    for (const std::string& statement : kSchema)
        if (statement.find("sqlite_sequence") == std::string::npos) script += statement + ";\n";
    return script;
}

// Records what the open sequence hands on to the worker and the tree scan.
struct RecordingScanner : LibraryScanner {
    // Kept in call order, so a test can check the sequence as well as the paths.
    std::vector<std::string> queued, scanned;
    // The path is recorded and nothing is filled, so file rows change through the open sequence
    // alone.
    void queueFolder(const std::string& path) override { queued.push_back(path); }
    void scanTree(const std::string& path) override { scanned.push_back(path); }
};

// Log lines written while a test runs.
struct LogCapture {
    // Guards the lines, which the sink may append from another thread while a test searches them.
    // As a function-local static it can be reached from the sink without a capture.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    LogCapture() {
        setLogSink([](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex());
            lines().push_back(line);
        });
    }
    // Takes the sink out again when the test's scope ends, also after a failed ASSERT.
    ~LogCapture() { setLogSink(nullptr); }
    // Matches part of a line, so a test need not know what the log puts around the message.
    bool contains(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
};

TEST(LibrarySchema, NewFileHasTheWholeSchemaAndVersion) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // Capture starts before the open, since any upgrade output would appear inside the
    // constructor.
    testing::internal::CaptureStdout();
    {
        TagCache cache(path);
        // A power loss cannot damage it: the write-ahead log, synced at its checkpoints.
        EXPECT_EQ(cache.getMainDatabase()->queryString("PRAGMA journal_mode;"), "wal");
        // Unlike the journal mode, this setting belongs to the connection and is not stored in the
        // file, so it has to be asked through the cache's own connection; the shell would report
        // its own value. 1 is NORMAL.
        EXPECT_EQ(cache.getMainDatabase()->queryString("PRAGMA synchronous;"), "1");
    }
    // A new file gets the current schema without running an upgrade: nothing printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    expectIntact(path);
    // SQLite returns these rows in creation order here, so the order of kSchema counts as well as
    // the text. Each statement has to stay on one line for the split to work.
    EXPECT_EQ(lines(shell(path, "SELECT sql FROM sqlite_master;")), kSchema);
    // A new file starts with the current algoversion values, so no re-read of m4a or mp4 files is
    // due on it.
    EXPECT_EQ(shell(path, "SELECT key || '=' || value FROM properties ORDER BY ID;"),
              "major_version=17\nminor_version=1\nalgoversion_m4a=2\nalgoversion_mp4=2\n");

    // Opening again changes nothing and prints nothing.
    testing::internal::CaptureStdout();
    { TagCache cache(path); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Still four rows: the second open did not insert its properties again.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM properties;"), "4\n");
}

// One row for each thing an upgrade may touch or must keep: a real and a search folder, an
// incomplete and a complete file with play counts 5 and 3, a frame, a stored tag and two plays.
// The namekey column is not named, so the rows also fit the version 16 layout.
const char* const kFilledRows =
    "INSERT INTO folders (ID, name, path) VALUES (1, 'm', '/m/'), (2, 'q', 'search:abc');\n"
    "INSERT INTO files (ID, name, folder, modifieddate, playcount, incomplete) VALUES "
    "(1, '/m/a.mp3', 1, '123', 5, 1), (2, '/m/b.mp3', 1, '456', 3, 0);\n"
    "INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', 'A');\n"
    "INSERT INTO storedtags (file, filename, tag) VALUES (1, '/m/a.mp3', x'00');\n"
    "INSERT INTO playlog (file, filename, playdate) VALUES (1, '/m/a.mp3', 10), (2, '/m/b.mp3', 20);\n";

TEST(LibrarySchema, Version12UpgradeKeepsThePlayLog) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // The algoversion values are already current, so a modifieddate that changes was changed by
    // the version upgrade and not by the m4a re-read.
    shell(path, currentSchemaScript() + kFilledRows +
                    "INSERT INTO properties (key, value) VALUES ('major_version', '12'), "
                    "('minor_version', '0'), ('algoversion_m4a', '2'), ('algoversion_mp4', '2');");
    // The returned cache is not kept, so it is destroyed at the end of this statement and the file
    // is closed before the shell reads it.
    openLibrary(path);

    expectIntact(path);
    EXPECT_EQ(shell(path, "SELECT path FROM folders;"), "/m/\n");  // search folder gone
    // The first file was incomplete, so its date goes from 123 to 0; the second was complete and
    // keeps 456. The counts 5 and 3 both become 0.
    EXPECT_EQ(shell(path, "SELECT name, modifieddate, playcount FROM files ORDER BY ID;"),
              "/m/a.mp3|0|0\n/m/b.mp3|456|0\n");  // incomplete marked, play counts reset
    // Stored tags are emptied by this upgrade, while the plays and the frame checked below must
    // survive it.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM storedtags;"), "0\n");
    EXPECT_EQ(shell(path, "SELECT count(*) FROM playlog;"), "2\n");
    EXPECT_EQ(shell(path, "SELECT count(*) FROM frames;"), "1\n");
    EXPECT_EQ(shell(path, "SELECT value FROM properties WHERE key IN ('major_version', "
                          "'minor_version') ORDER BY key;"),
              "17\n1\n");
}

TEST(LibrarySchema, Version16UpgradeKeysEveryFileByItsName) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // The version 16 layout is today's script without the namekey column and its index. Both
    // replacements need the exact text from kSchema: if that text changes, they match nothing and
    // the file is no longer an old one.
    std::string script = replaceAll(currentSchemaScript(), ", namekey TEXT", "");
    script = replaceAll(script, "CREATE INDEX files_namekey ON files (namekey);\n", "");
    // The doubled quote is SQL's escape, so the stored name is "/m/It's A.MP3". It tests upper
    // case and a quote in the same key.
    shell(path, script + kFilledRows +
                    "INSERT INTO files (name, folder) VALUES ('/m/It''s A.MP3', 1);\n"
                    "INSERT INTO properties (key, value) VALUES ('major_version', '16'), "
                    "('minor_version', '1'), ('algoversion_m4a', '2'), ('algoversion_mp4', '2');");
    testing::internal::CaptureStdout();
    { TagCache cache(path); }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    expectIntact(path);
    // The same tables and indexes as a new file (the new index comes last).
    std::vector<std::string> upgraded = lines(shell(path, "SELECT sql FROM sqlite_master;"));
    // Sorting both lists takes creation order out of the comparison. The statement text still has
    // to match, which it can because namekey is the last column of files, where ALTER TABLE ADD
    // COLUMN puts a new one.
    std::vector<std::string> fresh = kSchema;
    std::sort(upgraded.begin(), upgraded.end());
    std::sort(fresh.begin(), fresh.end());
    EXPECT_EQ(upgraded, fresh);
    // The key is the name without its folder, in lower case: "/m/It's A.MP3" gives "it's a.mp3".
    EXPECT_EQ(shell(path, "SELECT namekey FROM files ORDER BY ID;"), "a.mp3\nb.mp3\nit's a.mp3\n");
    EXPECT_EQ(shell(path, "SELECT value FROM properties WHERE key='major_version';"), "17\n");
    // A row another program adds without a key gets one on the next open.
    shell(path, "INSERT INTO files (name, folder) VALUES ('/m/C.mp3', 1);");
    // The file is already at version 17, so this key cannot come from the version upgrade; the
    // open itself has to look for rows without one.
    openLibrary(path);
    EXPECT_EQ(shell(path, "SELECT namekey FROM files WHERE name='/m/C.mp3';"), "c.mp3\n");
    expectIntact(path);
}

TEST(LibrarySchema, Version9UpgradeKeepsOnlyTheProperties) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // An older schema: files without play counts, no play log.
    shell(path,
          "CREATE TABLE properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, value TEXT);\n"
          "CREATE TABLE folders (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, path TEXT);\n"
          "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder INTEGER, "
          "modifieddate TEXT);\n"
          "CREATE TABLE frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name TEXT, "
          "value BLOB);\n"
          "CREATE TABLE waveforms (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER);\n"
          "CREATE TABLE tagcachefolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT);\n"
          "CREATE TABLE unfinishedfolders (ID INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, "
          "recursive INTEGER);\n"
          "CREATE TABLE storedtags (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, "
          "filename TEXT, updatedate TEXT, tag BLOB);\n"
          "INSERT INTO folders (path) VALUES ('/m/');\n"
          "INSERT INTO files (name, folder, modifieddate) VALUES ('/m/a.mp3', 1, '1');\n"
          "INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', 'A');\n"
          "INSERT INTO waveforms (file) VALUES (1);\n"
          "INSERT INTO tagcachefolders (path) VALUES ('/m/');\n"
          "INSERT INTO unfinishedfolders (path, recursive) VALUES ('/m/', 1);\n"
          "INSERT INTO storedtags (file, filename) VALUES (1, '/m/a.mp3');\n"
          "INSERT INTO properties (key, value) VALUES ('major_version', '9'), ('skin', 'x');");
    // Passed in so that the test can see whether the '/m/' row in unfinishedfolders still starts a
    // scan.
    RecordingScanner scanner;
    openLibrary(path, &scanner);

    expectIntact(path);
    // The old file had no playlog table, so its count of 0 also shows that the table was created.
    for (const char* table : {"folders", "files", "frames", "waveforms", "tagcachefolders",
                              "unfinishedfolders", "storedtags", "playlog"})
        EXPECT_EQ(shell(path, std::string("SELECT count(*) FROM ") + table + ";"), "0\n") << table;
    // Index 5 is the files table in kSchema; a statement inserted before it shifts the index. The
    // match shows that the table was rebuilt and not just emptied.
    EXPECT_EQ(shell(path, "SELECT sql FROM sqlite_master WHERE name = 'files';"), kSchema[5] + "\n");
    // A property the schema code has no use for must come through as well.
    EXPECT_EQ(shell(path, "SELECT value FROM properties WHERE key = 'skin';"), "x\n");
    EXPECT_TRUE(scanner.scanned.empty());  // the unfinished scan went with its table
}

TEST(LibrarySchema, OpenResumesUnfinishedFoldersAndMarksM4aFilesOnce) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // No algoversion rows are written, so the re-read of m4a and mp4 files is due although the
    // schema version is current.
    shell(path, currentSchemaScript() +
                    "INSERT INTO properties (key, value) VALUES ('major_version', '17');\n"
                    "INSERT INTO folders (ID, path) VALUES (1, '/m/'), (2, '/n/'), (3, '/o/');\n"
                    "INSERT INTO files (name, folder, modifieddate) VALUES ('/m/a.M4A', 1, '100'), "
                    "('/n/b.mp4', 2, '100'), ('/o/c.mp3', 3, '100'), ('/m/d.m4a', 1, '100');\n"
                    "INSERT INTO unfinishedfolders (path, recursive) VALUES ('/q/', 0), "
                    "('/r/', 1);");
    {
        // Declared before the cache, so it is destroyed after it and the cache's pointer stays
        // valid while the cache closes.
        RecordingScanner scanner;
        auto cache = openLibrary(path, &scanner);
        // The unfinished folder that is not recursive comes first, then the folders of the marked
        // files. '/m/' holds two such files but is queued once, and '/o/' with its mp3 is not
        // queued.
        EXPECT_EQ(scanner.queued, (std::vector<std::string>{"/q/", "/m/", "/n/"}));
        // The row with recursive set to 1 goes to the tree scan and not to the queue.
        EXPECT_EQ(scanner.scanned, (std::vector<std::string>{"/r/"}));
        // The rows stay while the library is open; closing it records what is still
        // queued in their place (nothing here: the scanner took the folders).
        EXPECT_EQ(shell(path, "SELECT count(*) FROM unfinishedfolders;"), "2\n");
    }
    // A date of 0 is the mark for reading again. The extension is matched in either case, so
    // "a.M4A" is marked too, while the mp3 keeps 100.
    EXPECT_EQ(shell(path, "SELECT name || '=' || modifieddate FROM files ORDER BY ID;"),
              "/m/a.M4A=0\n/n/b.mp4=0\n/o/c.mp3=100\n/m/d.m4a=0\n");
    // Read after the block has closed the cache, which is when the two rows are replaced by what
    // is still queued, here nothing.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM unfinishedfolders;"), "0\n");

    // Marked once: the next open leaves the files alone.
    shell(path, "UPDATE files SET modifieddate = '200';");
    // A new recorder, so the folders queued by the first open do not count here.
    RecordingScanner again;
    openLibrary(path, &again);
    EXPECT_TRUE(again.queued.empty());
    EXPECT_EQ(shell(path, "SELECT count(*) FROM files WHERE modifieddate = '200';"), "4\n");
    expectIntact(path);
}

// A drive database made by the shell, with rows under the given root.
void makeDriveDatabase(const std::string& path, const std::string& root, const std::string& prefix) {
    // The root must end in a slash. The second file drops that slash and adds "lsewhere", so
    // "/media/E/" gives "/media/Elsewhere/b.mp3": it shares the root's letters but is not below
    // it, and a move that compares without the slash would wrongly change it.
    std::string sql = currentSchemaScript() +
                      "INSERT INTO folders (ID, path) VALUES (1, '" + root + "Music/'), "
                      "(2, '/other/x/');\n"
                      "INSERT INTO files (ID, name, folder) VALUES (1, '" + root + "Music/a.mp3', 1), "
                      "(2, '" + root.substr(0, root.size() - 1) + "lsewhere/b.mp3', 2);\n";
    // Without a prefix no row is written, which stands for a drive whose root was not recorded
    // yet.
    if (!prefix.empty())
        sql += "INSERT INTO properties (key, value) VALUES ('prefix', '" + prefix + "');\n";
    shell(path, sql);
}

TEST(LibrarySchema, DriveDatabaseMovesItsPathsToTheNewMountRoot) {
    TempDir dir;
    auto cache = openLibrary(dir.file("tagcache.db"));
    const std::string drivePath = dir.file("drive.db");
    makeDriveDatabase(drivePath, "/media/E/", "/media/E/");
    {
        // The test owns the connection and lends it to the cache. The block closes it before the
        // shell reads the file.
        SQLDatabase drive(drivePath);
        cache->openDatabase("/media/F/", &drive);
    }
    expectIntact(drivePath);
    // The first folder moves from E to F; '/other/x/' lies outside the recorded root and stays.
    EXPECT_EQ(shell(drivePath, "SELECT path FROM folders ORDER BY ID;"), "/media/F/Music/\n/other/x/\n");
    EXPECT_EQ(shell(drivePath, "SELECT name FROM files ORDER BY ID;"),
              "/media/F/Music/a.mp3\n/media/Elsewhere/b.mp3\n");
    // Found by the exact queries the library uses.
    EXPECT_EQ(shell(drivePath, "SELECT ID FROM folders WHERE path = '/media/F/Music/';"), "1\n");
    EXPECT_EQ(shell(drivePath, "SELECT ID FROM files WHERE name = '/media/F/Music/a.mp3';"), "1\n");
    // The new root replaces the old one in the drive's own file, and the next mount compares
    // against it.
    EXPECT_EQ(shell(drivePath, "SELECT value FROM properties WHERE key = 'prefix';"), "/media/F/\n");
    EXPECT_EQ(cache->getProperty("prefix"), "");  // the main library records no drive's root

    // Mounted again at the recorded root: no row changes.
    shell(drivePath, "INSERT INTO files (name, folder) VALUES ('/media/E/late.mp3', 1);");
    {
        SQLDatabase drive(drivePath);
        cache->openDatabase("/media/F/", &drive);
    }
    // The row was added under the old root E, while the recorded root is now F and equal to the
    // mount root. Another move from E would have changed this name.
    EXPECT_EQ(shell(drivePath, "SELECT name FROM files WHERE ID = 3;"), "/media/E/late.mp3\n");

    // Roots compare exactly: /media/f/ is another root.
    {
        SQLDatabase drive(drivePath);
        cache->openDatabase("/media/f/", &drive);
    }
    // The folder follows the change of a single letter's case, so the comparison may not ignore
    // case.
    EXPECT_EQ(shell(drivePath, "SELECT path FROM folders WHERE ID = 1;"), "/media/f/Music/\n");
}

TEST(LibrarySchema, TwoDrivesMountedInTurnEachKeepTheirOwnRoot) {
    TempDir dir;
    auto cache = openLibrary(dir.file("tagcache.db"));
    const std::string a = dir.file("a.db"), b = dir.file("b.db");
    // Drives that never recorded a root keep their paths and record the mount root.
    makeDriveDatabase(a, "/media/A/", "");
    makeDriveDatabase(b, "/media/B/", "");
    // One drive is opened and closed before the next, through the same cache, so a root remembered
    // in the cache instead of in the file would pass from one drive to the other.
    for (const auto& [path, root] : {std::pair{a, "/media/A/"}, std::pair{b, "/media/B/"}}) {
        SQLDatabase drive(path);
        cache->openDatabase(root, &drive);
    }
    EXPECT_EQ(shell(a, "SELECT path FROM folders WHERE ID = 1;"), "/media/A/Music/\n");
    EXPECT_EQ(shell(b, "SELECT path FROM folders WHERE ID = 1;"), "/media/B/Music/\n");

    // Next session: both drives come back under new mount points.
    for (const auto& [path, root] : {std::pair{a, "/run/media/A2/"}, std::pair{b, "/run/media/B2/"}}) {
        SQLDatabase drive(path);
        cache->openDatabase(root, &drive);
    }
    // "/media/A/" is replaced and the rest kept, so "/media/A/Music/a.mp3" becomes
    // "/run/media/A2/Music/a.mp3".
    EXPECT_EQ(shell(a, "SELECT name FROM files WHERE ID = 1;"), "/run/media/A2/Music/a.mp3\n");
    EXPECT_EQ(shell(b, "SELECT name FROM files WHERE ID = 1;"), "/run/media/B2/Music/a.mp3\n");
    expectIntact(a);
    expectIntact(b);
}

TEST(LibrarySchema, UnreadableVersionRunsNoUpgrade) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    // A damaged properties table: the version query fails rather than finding no row.
    shell(path, "CREATE TABLE properties (ID INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, v TEXT);\n" +
                    currentSchemaScript().substr(currentSchemaScript().find(";\n") + 2) + kFilledRows);
    LogCapture log;
    testing::internal::CaptureStdout();
    { TagCache cache(path); }
    // Ends the capture and drops the text; what is printed on a damaged file is not part of this
    // test.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains("schema version cannot be read"));
    // Both folders are still there, including the search folder that the upgrade from version 12
    // removes. The play counts and the stored tag checked below would also be lost if a failed
    // query were taken for an old version.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM folders;"), "2\n");
    EXPECT_EQ(shell(path, "SELECT count(*) FROM files WHERE playcount > 0;"), "2\n");
    EXPECT_EQ(shell(path, "SELECT count(*) FROM storedtags;"), "1\n");
    expectIntact(path);
}

// True when another connection holds a lock on the file that blocks ours: a write lock
// (exclusive false) or one that also blocks reading (exclusive true).
bool lockHeld(const std::string& path, bool exclusive) {
    sqlite3* db = nullptr;
    // A separate connection with no busy timeout, so a lock held elsewhere is reported at once
    // instead of being waited for.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // BEGIN IMMEDIATE asks for the write lock, which a reader does not block. The SELECT needs
    // just a read lock, so it fails when the other side holds the file exclusively.
    int rc = sqlite3_exec(db, exclusive ? "SELECT count(*) FROM sqlite_master" : "BEGIN IMMEDIATE",
                          nullptr, nullptr, nullptr);
    // When the probe itself got the write lock, it is given back at once so that it does not hold
    // up the writer being waited for.
    if (rc == SQLITE_OK && !exclusive) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Other errors, such as a file that cannot be opened, count as not locked, so waitForLock
    // keeps trying until its deadline.
    return rc == SQLITE_BUSY;
}

// The sqlite3 shell with a transaction open until commit().
class ShellTransaction {
public:
    // The caller's SQL must contain the BEGIN. The shell runs as its own process and this returns
    // without waiting for it, so a test has to call waitForLock before it relies on the lock.
    ShellTransaction(const std::string& path, const std::string& sql) {
        shell_ = popen(("sqlite3 -batch " + path + " > /dev/null 2>&1").c_str(), "w");
        // The shell waits out our lock probes instead of failing its BEGIN.
        fputs((".timeout 10000\n" + sql + "\n").c_str(), shell_);
        // The pipe is buffered; without the flush the shell would get its first commands when
        // commit() closes the pipe, and the lock would not be taken in time.
        fflush(shell_);
    }
    // Ends the transaction and the shell process also when a failed ASSERT leaves the test early.
    ~ShellTransaction() { commit(); }
    void commit() {
        // Makes a second call do nothing, as when the destructor runs after an explicit commit().
        if (!shell_) return;
        fputs("COMMIT;\n.quit\n", shell_);
        // Waits for the shell to exit, so its transaction is over and its lock released when
        // commit() returns.
        pclose(shell_);
        shell_ = nullptr;
    }

private:
    FILE* shell_ = nullptr;
};

// Polls with a new connection each time and gives up after 30 seconds, so a shell that did not
// start fails the test instead of hanging it.
bool waitForLock(const std::string& path, bool exclusive) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!lockHeld(path, exclusive)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Holds the version values a new file gets, so an open finds no upgrade and no re-read to do, and
// any row that disappears was lost wrongly.
void makeCurrentLibrary(const std::string& path) {
    shell(path, currentSchemaScript() + kFilledRows +
                    "INSERT INTO properties (key, value) VALUES ('major_version', '17'), "
                    "('minor_version', '1'), ('algoversion_m4a', '2'), ('algoversion_mp4', '2');");
}

TEST(LibrarySchema, OpeningWhileAnotherProgramWritesLosesNoRow) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    makeCurrentLibrary(path);
    {
        // The new row stays uncommitted while the library opens, and the transaction keeps the
        // write lock. Readers are still let in, so the version can be read.
        ShellTransaction writer(path, "BEGIN IMMEDIATE; INSERT INTO files (name, folder) VALUES "
                                      "('/m/new.mp3', 1);");
        ASSERT_TRUE(waitForLock(path, false));
        // Opened and closed again within this statement, while the other program still holds its
        // lock.
        openLibrary(path);
        writer.commit();
    }
    // Two folders and one stored tag, as before: taking the busy file for a new or old one would
    // have cost rows here.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM folders;"), "2\n");
    // The third name shows that the other program's insert went through too.
    EXPECT_EQ(shell(path, "SELECT name FROM files ORDER BY ID;"), "/m/a.mp3\n/m/b.mp3\n/m/new.mp3\n");
    EXPECT_EQ(shell(path, "SELECT count(*) FROM storedtags;"), "1\n");
    expectIntact(path);
}

TEST(LibrarySchema, ALockedFileOpensAsItIsAndUpgradesLater) {
    TempDir dir;
    const std::string path = dir.file("tagcache.db");
    makeCurrentLibrary(path);
    // Only the version is set back, so the upgrade from 12 is the one change that is due.
    shell(path, "UPDATE properties SET value = '12' WHERE key = 'major_version';");
    LogCapture log;
    {
        // The file was written by the shell alone and is still in rollback-journal mode, where an
        // exclusive transaction blocks readers as well. In write-ahead mode reading would go on,
        // and waitForLock with exclusive set would run into its deadline.
        ShellTransaction writer(path, "BEGIN EXCLUSIVE;");
        ASSERT_TRUE(waitForLock(path, true));
        openLibrary(path);
        writer.commit();
    }
    EXPECT_TRUE(log.contains("schema version cannot be read"));
    // The upgrade from 12 empties this table, so the remaining row shows that it did not run.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM storedtags;"), "1\n");
    // The old number has to stay in the file: if 17 were recorded now, the next open would skip
    // the upgrade.
    EXPECT_EQ(shell(path, "SELECT value FROM properties WHERE key = 'major_version';"), "12\n");

    // Once the file is free, the upgrade runs as usual, and the log is set up.
    EXPECT_EQ(openLibrary(path)->getMainDatabase()->queryString("PRAGMA journal_mode;"), "wal");
    // The count going from 1 to 0 is the sign that the postponed upgrade has run.
    EXPECT_EQ(shell(path, "SELECT count(*) FROM storedtags;"), "0\n");
    EXPECT_EQ(shell(path, "SELECT value FROM properties WHERE key = 'major_version';"), "17\n");
    expectIntact(path);
}

}  // namespace
