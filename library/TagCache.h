#pragma once
// TagCache: the music library as the rest of the program sees it. It holds the main
// library database and the databases of mounted drives, each opened (created or
// upgraded to the current schema) by openDatabase.
//
// So far it owns the databases, the library properties and the log; the folder cache, the
// worker that fills folders and the tree scans are still to come. Until they are, the
// folders the open sequence wants read again go to a LibraryScanner when one is given,
// and otherwise stay recorded in the database (resumed scans stay in
// "unfinishedfolders", re-read marks stay on the files' rows).
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "library/SQLDatabase.h"

// The two requests the open sequence makes of the rest of the library.
class LibraryScanner {
public:
    virtual ~LibraryScanner() = default;
    // Queue one folder for the worker, which reads its changed files again.
    virtual void queueFolder(const std::string& path) = 0;
    // Scan a whole folder tree into the library.
    virtual void scanTree(const std::string& path) = 0;
};

class TagCache {
public:
    // The schema version this program writes; older files are upgraded on open.
    static constexpr int kMajorVersion = 16;
    static constexpr int kMinorVersion = 1;

    // Opens (or creates) the main library database at databasePath and runs the open
    // sequence on it.
    explicit TagCache(const std::string& databasePath, LibraryScanner* scanner = nullptr);
    virtual ~TagCache();
    TagCache(const TagCache&) = delete;
    TagCache& operator=(const TagCache&) = delete;

    // The open sequence of one database: pragmas, upgrade of an older schema, the
    // tables and indexes, the version, and for a drive database (root not empty, a
    // mount point ending with "/") the move of its stored paths to that root; then the
    // folders left unfinished and the files whose tags an older release read
    // differently are handed on to be read again.
    void openDatabase(const std::string& root, SQLDatabase* database);

    // Library properties, kept in the main database.
    std::string getProperty(const std::string& key);
    void setProperty(const std::string& key, const std::string& value);

    // Marks the media files of one extension (without the dot) for re-reading, once per
    // library.
    void checkAlgorithmVersion(SQLDatabase* database, const std::string& extension);

    SQLDatabase* getMainDatabase() const { return databases.front().get(); }
    const std::string& getDatabasePath() const { return databasePath; }

    // Appends the text as it is (no line break added) to "dblogfile.txt" beside the main
    // database; the first line of a run empties the file. Any thread.
    void log(const std::string& text);

    // Handed to every new folder: adding a file measures its length when its tag has none.
    bool readLengthWhileBrowsing = false;
    // The folder code writes its detailed lines to the log ("-logall").
    bool logAll = false;
    // Program clock (ms) of the last change of the library's content: construction,
    // mounts, and every file row stored. Searches older than this are filled again.
    std::atomic<double> lastChange{0.0};

private:
    // Queues a folder for the worker (in full: getDirectory with queue on, wait mode 1).
    void queueFolderForReading(const std::string& path);
    // Starts a tree scan (in full: buildTagCache).
    void buildTagCache(const std::string& path);
    void moveDriveRoot(const std::string& root, SQLDatabase& database);
    void resumeUnfinishedFolders(SQLDatabase& database);

    std::string databasePath;
    // Index 0 is the main database, the others mounted drives in mount order; roots is
    // parallel (empty for the main database).
    std::vector<std::unique_ptr<SQLDatabase>> databases;
    std::vector<std::string> roots;
    LibraryScanner* scanner;
    std::mutex logLock;
    FILE* logFile = nullptr;  // guarded by logLock
};

// A text as an SQL string literal's content: every "'" doubled.
std::string quoteSqlText(const std::string& text);
