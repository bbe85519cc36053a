/*
 * Wraps one SQLite connection that several threads can use, and the prepared statements that run
 * on it. Calls that need the handle hold useLock shared, while retire() takes it exclusively and
 * closes the connection, after which they fail or return empty results. A SQLStatement holds that
 * shared lock for its whole life and borrows a statement kept for its SQL text, or prepares a
 * private one when the kept one is busy. Raw statements from prepare() must be handed to
 * finalize(). Transactions nest by a depth counter, and their lock is held from begin to commit.
 */
#include "library/SQLDatabase.h"

#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "common/LogHook.h"
#include "library/UnicodeSql.h"

namespace {

// Connections are shared between threads; that is only safe in SQLite's serialized
// mode, which the system library is built with. Said once if it is not.
void checkThreadingMode() {
    // The mode belongs to the library and not to a connection, so one message per process is
    // enough.
    static std::once_flag once;
    std::call_once(once, [] {
        if (sqlite3_threadsafe() != 1)
            logToSink("SQLite is not built for serialized use (threadsafe=" +
                      std::to_string(sqlite3_threadsafe()) +
                      "); sharing a library connection between threads is unsafe");
    });
}

// The cancel flag of the statements this thread runs now (StopStatementsWhile).
thread_local const std::atomic<bool>* threadStopFlag = nullptr;

// SQLite's progress callback: a statement stops (as if interrupted) once the flag of
// the thread running it is set.
int stopWhenAsked(void*) {
    // SQLite calls this on the thread that is stepping the statement, so the thread-local pointer
    // finds that thread's own flag. Relaxed order is enough because no other data is read on the
    // strength of the flag.
    return threadStopFlag && threadStopFlag->load(std::memory_order_relaxed) ? 1 : 0;
}

// Appends to row, so the caller passes an empty one. A NULL column becomes an empty string and
// cannot be told from empty text afterwards.
void copyRow(sqlite3_stmt* statement, SQLRow& row) {
    const int columns = sqlite3_column_count(statement);
    row.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        // The text must be fetched before the byte count: the call may convert the value, and the
        // count is then that of the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        const int bytes = sqlite3_column_bytes(statement, i);
        row.emplace_back(text ? std::string(text, static_cast<size_t>(bytes)) : std::string());
    }
}

}  // namespace

SQLDatabase::SQLDatabase(const std::string& path) : path(path) {
    checkThreadingMode();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It carries the error
        // message and must still be closed.
        logToSink("Cannot open the database " + path + ": " +
                  (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        return;
    }
    // Set only after a successful open, so a null handle is the sign of an unusable database that
    // the other methods test for.
    handle = db;
    // Another program (or a second instance) holding the file briefly must not turn
    // our reads into failures.
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    sqlite3_progress_handler(handle, kStopCheckSteps, &stopWhenAsked, nullptr);
    registerUnicodeSqlFunctions(handle);
}

StopStatementsWhile::StopStatementsWhile(const std::atomic<bool>& flag)
    : previous(threadStopFlag) {
    // Only the address is stored, so the flag must outlive this object. Objects may nest on a
    // thread, as each puts the previous flag back when it ends.
    threadStopFlag = &flag;
}

StopStatementsWhile::~StopStatementsWhile() {
    threadStopFlag = previous;
}

void SQLDatabase::retire() {
    // This order matches beginTransaction, which enters lock and then takes useLock in execute().
    // Taken the other way round, the two could wait for each other for ever. It also lets a
    // transaction of another thread finish first.
    ScopedLock transactions(lock);
    std::unique_lock<std::shared_mutex> hold(useLock);
    if (!handle) return;
    finalizeKeptStatements();
    // Statements still prepared keep the connection until they are finalized.
    sqlite3_close_v2(handle);
    handle = nullptr;
}

SQLDatabase::~SQLDatabase() {
    if (handle) {
        finalizeKeptStatements();
        // sqlite3_close refuses to close while statements exist, so those still left are finalized
        // first. No lock is taken here: no other thread may be using the object any more.
        while (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr))
            sqlite3_finalize(statement);
        sqlite3_close(handle);
        handle = nullptr;
    }
    sqlite3_reset_auto_extension();
}

bool SQLDatabase::tryQueryString(const std::string& sql, std::string& value, std::string* error) {
    std::shared_lock<std::shared_mutex> use(useLock);
    value.clear();
    if (!handle) {
        if (error) *error = "the database is not open";
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                                &statement, nullptr);
    // Empty SQL or a bare comment prepares to a null statement without an error. That counts as
    // success with an empty value, as does a query without rows.
    if (rc == SQLITE_OK && statement) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW && sqlite3_column_count(statement) > 0) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            if (text)
                value.assign(text, static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
        }
    }
    const bool ok = rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
    // Read before sqlite3_finalize, a further call on the connection that can change the message.
    if (!ok && error) *error = sqlite3_errmsg(handle);
    sqlite3_finalize(statement);
    return ok;
}

// A failure, no row and a NULL value all come back as an empty string. Use tryQueryString where
// the difference matters.
std::string SQLDatabase::queryString(const std::string& sql) {
    std::string value;
    if (!tryQueryString(sql, value)) value.clear();
    return value;
}

// The caller owns the result. useLock is released on return, so the database may be retired while
// the statement still exists; it then can no longer be stepped through fetchRowInto but must still
// be finalized.
sqlite3_stmt* SQLDatabase::prepare(const std::string& sql) {
    std::shared_lock<std::shared_mutex> use(useLock);
    if (!handle) return nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size() + 1), &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

SQLRow SQLDatabase::fetchRow(sqlite3_stmt* statement) {
    SQLRow row;
    fetchRowInto(statement, row);
    return row;
}

bool SQLDatabase::fetchRowInto(sqlite3_stmt* statement, SQLRow& row) {
    std::shared_lock<std::shared_mutex> use(useLock);
    row.clear();
    // False means the end of the rows, an error or a retired database. An error of the last step
    // shows up again in the result of finalize().
    if (!statement || !handle || sqlite3_step(statement) != SQLITE_ROW) return false;
    copyRow(statement, row);
    return true;
}

bool SQLDatabase::queryRows(const std::string& sql, std::vector<SQLRow>& rows) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return false;
    // One row object serves all rounds, since fetchRowInto clears it before use, also after its
    // content was moved away. Rows are added to what the caller's vector already holds.
    SQLRow row;
    while (fetchRowInto(statement, row)) rows.push_back(std::move(row));
    return finalize(statement);
}

SQLRow SQLDatabase::queryRow(const std::string& sql) {
    sqlite3_stmt* statement = prepare(sql);
    SQLRow row = fetchRow(statement);
    if (statement) finalize(statement);
    return row;
}

bool SQLDatabase::finalize(sqlite3_stmt* statement) {
    // Needs no lock or handle: retire() closes with sqlite3_close_v2, which keeps the connection
    // alive for statements like this one. The result repeats the error of the last step, and a
    // null statement gives true.
    return sqlite3_finalize(statement) == SQLITE_OK;
}

bool SQLDatabase::execute(const std::string& sql) {
    std::shared_lock<std::shared_mutex> use(useLock);
    if (!handle) return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    printf("SQL Error: %s\n  query: %s\n", message ? message : sqlite3_errstr(rc), sql.c_str());
    fflush(stdout);
    // The message is allocated by SQLite and has to go back to its own allocator; null is allowed.
    sqlite3_free(message);
    return false;
}

bool SQLDatabase::executeWithParameter(const std::string& sql, const std::string& bytes,
                                       bool asBlob) {
    sqlite3_stmt* statement = prepare(sql);
    if (!statement) return false;
    // Taken only after prepare() has returned, because that takes useLock itself and a
    // shared_mutex must not be locked twice by one thread. The database can be retired in between,
    // hence the second look at handle.
    std::shared_lock<std::shared_mutex> use(useLock);
    if (!handle) {
        sqlite3_finalize(statement);
        return false;
    }
    if (asBlob)
        sqlite3_bind_blob(statement, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    else
        sqlite3_bind_text(statement, 1, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    // SQLITE_STATIC means the bytes are not copied, which works because they outlive this step.
    // SQL that returns a row gives false, as only SQLITE_DONE counts.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE;
}

bool SQLDatabase::executeWithBlob(const std::string& sql, const std::string& blob) {
    return executeWithParameter(sql, blob, true);
}

bool SQLDatabase::executeWithText(const std::string& sql, const std::string& text) {
    return executeWithParameter(sql, text, false);
}

void SQLDatabase::beginTransaction() {
    // Stays entered until the matching commitTransaction, so both must run on the same thread.
    // transactionDepth is changed only under this lock, and nested pairs take it 0, 1, 2, 1, 0
    // with one BEGIN and one COMMIT.
    lock.enter();
    if (transactionDepth == 0) execute("BEGIN TRANSACTION");
    ++transactionDepth;
}

void SQLDatabase::commitTransaction() {
    --transactionDepth;
    // Runs before the lock is left, so another thread cannot begin while this transaction is still
    // open.
    if (transactionDepth == 0) execute("COMMIT TRANSACTION");
    lock.leave();
}

void SQLDatabase::interrupt() {
    // The shared lock does not wait for running statements, which hold it shared too. Unlike
    // StopStatementsWhile, this stops the statements of all threads on the connection.
    std::shared_lock<std::shared_mutex> use(useLock);
    if (handle) sqlite3_interrupt(handle);
}

// --- kept statements ---------------------------------------------------------------------

SQLDatabase::KeptStatement& SQLDatabase::keptStatement(const std::string& sql) {
    // Guards only the map. The entry is a separate heap object, so the reference stays good after
    // the lock is released; who may use its statement is settled by inUse.
    std::lock_guard<std::mutex> hold(keptLock);
    std::unique_ptr<KeptStatement>& slot = kept[sql];
    if (!slot) slot = std::make_unique<KeptStatement>();
    return *slot;
}

void SQLDatabase::finalizeKeptStatements() {
    // No user is left: each holds useLock shared for its run.
    std::lock_guard<std::mutex> hold(keptLock);
    for (auto& [sql, one] : kept) sqlite3_finalize(one->statement);
    kept.clear();
}

SQLStatement::SQLStatement(SQLDatabase& database, const std::string& sql) : use(database.useLock) {
    sqlite3* handle = database.handle;
    if (!handle) return;
    // An entry stays until the connection is closed, so changing values belong in bind() and not
    // in the SQL text, where each value would add another entry.
    SQLDatabase::KeptStatement& one = database.keptStatement(sql);
    // A busy kept statement is not waited for, since its user may hold it for long. This object
    // prepares a private one below instead.
    if (one.inUse.try_lock()) {
        if (!one.statement)
            sqlite3_prepare_v3(handle, sql.c_str(), static_cast<int>(sql.size() + 1),
                               SQLITE_PREPARE_PERSISTENT, &one.statement, nullptr);
        if (one.statement) {
            keptRun = &one;
            statement = one.statement;
            return;
        }
        // Preparing failed. The entry is released with no statement in it, so the next user tries
        // again, while on this object binding does nothing and step() and run() return false.
        one.inUse.unlock();
        return;
    }
    if (sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size() + 1), &statement,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

SQLStatement::~SQLStatement() {
    if (!keptRun) {
        sqlite3_finalize(statement);
        return;
    }
    // Both calls must come before the unlock, as the next user may step the statement at once. The
    // bindings are cleared because they can point into strings of the caller that are about to go
    // away. useLock is released only after this body, when the members are destroyed.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    keptRun->inUse.unlock();
}

SQLStatement& SQLStatement::bind(int index, int64_t value) {
    if (statement) sqlite3_bind_int64(statement, index, value);
    return *this;
}

// The text is not copied: it must stay alive and unchanged until the last step that uses it.
// Indexes start at 1.
SQLStatement& SQLStatement::bindText(int index, const std::string& text) {
    if (statement)
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
    return *this;
}

SQLStatement& SQLStatement::bindBlob(int index, const std::string& bytes) {
    if (statement)
        sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
    return *this;
}

bool SQLStatement::step() {
    // An error gives false just like the end of the rows; run() is the call that tells them apart.
    return statement && sqlite3_step(statement) == SQLITE_ROW;
}

bool SQLStatement::run() {
    if (!statement) return false;
    int rc;
    // Rows are stepped over unread, so SQL that returns some still runs to its end.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

void SQLStatement::reset() {
    // Makes the statement ready to run again but keeps its bindings, so only the changed ones need
    // to be bound anew.
    if (statement) sqlite3_reset(statement);
}

int64_t SQLStatement::columnInt64(int column) const {
    return statement ? sqlite3_column_int64(statement, column) : 0;
}

std::string SQLStatement::columnText(int column) const {
    size_t size = 0;
    const char* bytes = columnBytes(column, size);
    return std::string(bytes, size);
}

// The pointer belongs to SQLite and is good only until the next step, reset or the end of this
// object. It is never null: without a value it is "" with size 0. Use size for the length, as the
// data may contain zero bytes.
const char* SQLStatement::columnBytes(int column, size_t& size) const {
    size = 0;
    if (!statement) return "";
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!text) return "";
    size = static_cast<size_t>(sqlite3_column_bytes(statement, column));
    return text;
}
