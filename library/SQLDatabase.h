#pragma once
// SQLDatabase: the program's one way to talk to SQLite. One object wraps one database
// file: the main library, a drive's library, the purchases store.
//
// Threads: SQLite runs serialized, so every call is safe on its own from any thread.
// `lock` serialises transactions only: between the outermost beginTransaction and its
// commitTransaction the calling thread holds it, other threads' plain statements still
// run (inside that transaction). interrupt() is for a thread other than the one running
// the query.
//
// Errors: only execute() reports them, as "SQL Error: ..." on standard output; every
// other call fails with an empty or false result. A file that failed to open behaves as
// an empty connection (isOpen() tells).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/Lock.h"

struct sqlite3;
struct sqlite3_stmt;

using SQLRow = std::vector<std::string>;

class SQLDatabase {
public:
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kBusyTimeoutMs = 3000;

    // Opens (creating a missing file) and installs the Unicode SQL functions.
    explicit SQLDatabase(const std::string& path);
    // Finalizes every statement still open, then closes the file.
    virtual ~SQLDatabase();
    SQLDatabase(const SQLDatabase&) = delete;
    SQLDatabase& operator=(const SQLDatabase&) = delete;

    bool isOpen() const { return handle != nullptr; }
    sqlite3* getHandle() const { return handle; }
    const std::string& getPath() const { return path; }

    // Column 0 of the first row; empty on no row, a NULL, or any error.
    std::string queryString(const std::string& sql);
    // The same, telling errors apart: false when the query failed (busy, damaged, bad
    // SQL), true with an empty value when it found no row. error gets SQLite's message.
    bool tryQueryString(const std::string& sql, std::string& value, std::string* error = nullptr);

    // Every row of a query, read to the end before anything else runs on the connection
    // (an UPDATE while the same table is being stepped may show rows twice). False when
    // the query failed part way; rows keeps what was read.
    bool queryRows(const std::string& sql, std::vector<SQLRow>& rows);
    // The first row; empty on no row or any error.
    SQLRow queryRow(const std::string& sql);

    // A statement for fetchRow/fetchRowInto, or null on error. The caller finalizes it.
    sqlite3_stmt* prepare(const std::string& sql);
    // The next row as texts (NULL gives an empty text); an empty row at the end, on an
    // error or an interruption, and for a null statement.
    SQLRow fetchRow(sqlite3_stmt* statement);
    bool fetchRowInto(sqlite3_stmt* statement, SQLRow& row);
    // False when the statement's last step failed (so an empty row was an error, not
    // the end of the rows).
    bool finalize(sqlite3_stmt* statement);

    // Runs one or more statements; prints "SQL Error: <message>\n  query: <sql>\n" on
    // failure.
    bool execute(const std::string& sql);
    // One statement whose parameter 1 is bound to the bytes without a copy; true when
    // it ran to completion. executeWithBlob binds a blob, executeWithText a text (a
    // blob never compares equal to a text, so values looked up by "=" go in as text).
    bool executeWithBlob(const std::string& sql, const std::string& blob);
    bool executeWithText(const std::string& sql, const std::string& text);

    // Nested transactions: only the outermost pair issues BEGIN and COMMIT. There is
    // no rollback: a transaction always ends with COMMIT.
    void beginTransaction();
    void commitTransaction();

    // Stops the statement running on this connection (on another thread) at its next
    // check; that thread's fetchRow returns an empty row. Every thread's statement on
    // the connection stops: to stop one thread's work, use StopStatementsWhile.
    void interrupt();
    // Closes the file once no call runs on it and no transaction is open (statements
    // still prepared keep it until they are finalized); the object then behaves as a
    // connection that failed to open. For a drive's database unmounted while other
    // threads may still hold its pointer: the object outlives them.
    void retire();

    // How many virtual machine steps a statement runs between looks at its thread's
    // stop flag.
    static constexpr int kStopCheckSteps = 1000;

private:
    friend class SQLStatement;
    // One statement kept prepared, and who runs it now.
    struct KeptStatement {
        std::mutex inUse;
        sqlite3_stmt* statement = nullptr;
    };
    bool executeWithParameter(const std::string& sql, const std::string& bytes, bool asBlob);
    // The kept statement of a text (made on first use, prepared by its first user).
    KeptStatement& keptStatement(const std::string& sql);
    // useLock held exclusively.
    void finalizeKeptStatements();

    std::string path;
    sqlite3* handle = nullptr;
    int transactionDepth = 0;  // guarded by lock
    CriticalSection lock;
    // Shared by every call that uses the handle, exclusive for retire().
    mutable std::shared_mutex useLock;
    std::mutex keptLock;  // guards the table, not the statements
    std::unordered_map<std::string, std::unique_ptr<KeptStatement>> kept;
};

// One run of a statement the connection keeps prepared for its whole life: a scan runs
// the same few statements once per file, and preparing one costs more than running it.
// Values are bound, never spliced into the text. One thread at a time runs a kept
// statement; a second user meanwhile (another thread, or the same thread nesting) gets
// a statement of its own for its run, so nothing waits and nothing deadlocks.
//
// While alive it holds the connection in use (as every call does for its length): no
// transaction is begun or ended inside its scope, and it is kept for a few steps only.
class SQLStatement {
public:
    SQLStatement(SQLDatabase& database, const std::string& sql);
    // Resets the statement and clears its values for the next user.
    ~SQLStatement();
    SQLStatement(const SQLStatement&) = delete;
    SQLStatement& operator=(const SQLStatement&) = delete;

    // False when the statement could not be prepared (bad SQL, a closed connection).
    bool isReady() const { return statement != nullptr; }
    // Parameters count from 1. Texts and blobs are not copied: they stay alive and
    // unchanged until the last step.
    SQLStatement& bind(int index, int64_t value);
    SQLStatement& bindText(int index, const std::string& text);
    SQLStatement& bindBlob(int index, const std::string& bytes);
    // The next row: true while there is one.
    bool step();
    // Runs to the end: true when it completed.
    bool run();
    // Back to the first row with the same values (to run again with new ones).
    void reset();
    // Columns of the current row count from 0; NULL reads as 0 or "".
    int64_t columnInt64(int column) const;
    std::string columnText(int column) const;
    // The column's bytes as a view valid until the next step (empty for NULL).
    const char* columnBytes(int column, size_t& size) const;

private:
    std::shared_lock<std::shared_mutex> use;
    SQLDatabase::KeptStatement* keptRun = nullptr;  // null: own statement
    sqlite3_stmt* statement = nullptr;
};

// While alive, the statements the constructing thread runs (on any connection) stop,
// as if interrupted, once flag is set; other threads' statements run on. A fill holds
// one with its cancel request, so that stopping it leaves the shared connection alone.
class StopStatementsWhile {
public:
    explicit StopStatementsWhile(const std::atomic<bool>& flag);
    ~StopStatementsWhile();
    StopStatementsWhile(const StopStatementsWhile&) = delete;
    StopStatementsWhile& operator=(const StopStatementsWhile&) = delete;

private:
    const std::atomic<bool>* previous;
};
