// SQLDatabase: one-value queries, rows, errors on standard output, parameters, nested
// transactions across threads, interruption and closing with open statements.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "library/SQLDatabase.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Waits for a flag another thread sets; false when the bound passes.
bool waitFor(const std::atomic<bool>& flag, std::chrono::seconds bound = 20s) {
    // The steady clock keeps the deadline fixed even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Open file descriptors of this process that point at the path.
int openDescriptorsOf(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor can close between being listed and being read. With the error code,
        // read_symlink then returns an empty path instead of throwing, and the entry is not
        // counted. The comparison is exact, so the path has to be spelled as the kernel reports
        // it: absolute and with symlinks resolved.
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec).string() == path) ++count;
    }
    return count;
}

TEST(SQLDatabase, QueriesGiveEmptyResultsAndPrintOnlyFromExecute) {
    SQLDatabase db(":memory:");
    ASSERT_TRUE(db.isOpen());
    ASSERT_TRUE(db.execute("CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES (NULL, 'x');"
                           "INSERT INTO t VALUES ('y', 'z');"));
    // One capture spans all the failing calls up to prepare, so output from any of them breaks the
    // single check at its end.
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.queryString("SELECT a FROM t WHERE b = 'none'"), "");  // no row
    EXPECT_EQ(db.queryString("SELEC a FROM t"), "");                   // syntax error
    EXPECT_EQ(db.queryString("SELECT a FROM t WHERE b = 'x'"), "");    // NULL
    EXPECT_EQ(db.queryString("SELECT a FROM t WHERE b = 'z'"), "y");
    EXPECT_EQ(db.prepare("SELEC 1"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::string value, error;
    // A query without rows still succeeds. Only one that cannot run returns false and fills in
    // SQLite's message.
    EXPECT_TRUE(db.tryQueryString("SELECT a FROM t WHERE b = 'none'", value, &error));
    EXPECT_FALSE(db.tryQueryString("SELECT missing FROM t", value, &error));
    EXPECT_EQ(error, "no such column: missing");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(db.execute("SELEC 1"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SQL Error: near \"SELEC\": syntax error\n  query: SELEC 1\n");
}

TEST(SQLDatabase, RowsKeepEveryByteAndEndWithAnEmptyRow) {
    SQLDatabase db(":memory:");
    sqlite3_stmt* statement =
        db.prepare("SELECT CAST(x'610062' AS TEXT), NULL, 42 UNION ALL SELECT 'b', 'c', 1.5");
    ASSERT_NE(statement, nullptr);
    // The explicit length 3 matters: built from the bare literal, the string would stop at the
    // zero byte and hold just "a". NULL arrives as an empty string and the number 42 as text.
    EXPECT_EQ(db.fetchRow(statement), (SQLRow{std::string("a\0b", 3), "", "42"}));
    // Starting with old content shows that a fetch replaces the row rather than appending to it.
    SQLRow row{"stale"};
    EXPECT_TRUE(db.fetchRowInto(statement, row));
    EXPECT_EQ(row, (SQLRow{"b", "c", "1.5"}));
    // Running out of rows also clears the row, so a caller can't mistake the previous values for
    // new ones.
    EXPECT_FALSE(db.fetchRowInto(statement, row));
    EXPECT_TRUE(row.empty());
    EXPECT_TRUE(db.finalize(statement));
    EXPECT_TRUE(db.fetchRow(nullptr).empty());
    EXPECT_FALSE(db.fetchRowInto(nullptr, row));
}

TEST(SQLDatabase, ParametersBindAsBlobOrText) {
    SQLDatabase db(":memory:");
    // Column v has no declared type, so SQLite stores each value in the class it was bound with,
    // and typeof can tell blob from text.
    ASSERT_TRUE(db.execute("CREATE TABLE t (id INTEGER, v)"));
    const std::string bytes("x\0y'z", 5);
    EXPECT_TRUE(db.executeWithBlob("INSERT INTO t VALUES (1, ?)", bytes));
    EXPECT_TRUE(db.executeWithText("INSERT INTO t VALUES (2, ?)", "/m/a.mp3"));
    EXPECT_FALSE(db.executeWithBlob("INSERT INTO nowhere VALUES (?)", bytes));
    // For a blob, length counts all bytes, including the zero byte: "blob" joined with 5 gives
    // "blob5".
    EXPECT_EQ(db.queryString("SELECT typeof(v) || length(v) FROM t WHERE id = 1"), "blob5");
    EXPECT_EQ(db.queryString("SELECT v FROM t WHERE id = 1"), bytes);
    // A text parameter is found by an exact text comparison; a blob never is.
    EXPECT_EQ(db.queryString("SELECT id FROM t WHERE v = '/m/a.mp3'"), "2");
    EXPECT_TRUE(db.executeWithBlob("INSERT INTO t VALUES (3, ?)", "/m/b.mp3"));
    EXPECT_EQ(db.queryString("SELECT id FROM t WHERE v = '/m/b.mp3'"), "");
}

TEST(SQLDatabase, AFileThatCannotOpenIsAnEmptyConnection) {
    SQLDatabase db("/nonexistent-folder/for/sure/tagcache.db");
    EXPECT_FALSE(db.isOpen());
    // On a connection that never opened, even execute stays silent, although it prints the errors
    // of an open one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(db.queryString("SELECT 1"), "");
    EXPECT_EQ(db.prepare("SELECT 1"), nullptr);
    EXPECT_FALSE(db.execute("SELECT 1"));
    EXPECT_FALSE(db.executeWithBlob("SELECT ?", "x"));
    SQLRow row;
    EXPECT_FALSE(db.fetchRowInto(nullptr, row));
    db.interrupt();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SQLDatabase, DestroyingWithOpenStatementsClosesTheFile) {
    testsupport::TempDir dir;
    const std::string path = dir.file("tagcache.db");
    {
        SQLDatabase db(path);
        ASSERT_TRUE(db.execute("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));
        sqlite3_stmt* stepped = db.prepare("SELECT x FROM t");
        // The table has two rows, so fetching one leaves this statement in the middle of its read.
        // The next one is prepared but never stepped, so closing has to cope with both states.
        ASSERT_FALSE(db.fetchRow(stepped).empty());
        ASSERT_NE(db.prepare("SELECT count(*) FROM t"), nullptr);
        EXPECT_EQ(openDescriptorsOf(path), 1);
    }
    EXPECT_EQ(openDescriptorsOf(path), 0);
}

// A kept statement runs again with new values; a second use of the same text while one
// runs (here the same thread nesting) gets a statement of its own; retiring the
// connection finalizes the kept statements and closes the file.
TEST(SQLDatabase, KeptStatementsRunAgainNestAndCloseWithTheConnection) {
    testsupport::TempDir dir;
    const std::string path = dir.file("tagcache.db");
    SQLDatabase db(path);
    ASSERT_TRUE(db.execute("CREATE TABLE t (x INTEGER, y TEXT); INSERT INTO t VALUES (1, 'a'), "
                           "(2, 'b');"));
    struct Case {
        int x;
        const char* y;
    };
    // Each pass destroys its SQLStatement before the next asks for the same text. The value 3 has
    // no row yet, and the repeated 1 shows that a run without a result leaves nothing behind for
    // the next.
    for (const Case& c : {Case{1, "a"}, Case{2, "b"}, Case{3, ""}, Case{1, "a"}}) {
        SQLStatement find(db, "SELECT y FROM t WHERE x=?");
        ASSERT_TRUE(find.isReady());
        find.bind(1, c.x);
        // The column is read only after step reports a row; a missing row becomes the empty
        // string.
        EXPECT_EQ(find.step() ? find.columnText(0) : std::string(), c.y) << c.x;
    }
    {
        SQLStatement outer(db, "SELECT x FROM t ORDER BY x");
        ASSERT_TRUE(outer.step());
        SQLStatement inner(db, "SELECT x FROM t ORDER BY x");
        // If both objects shared one SQLite statement, this step would move on to row 2 instead of
        // starting at row 1, and the outer loop's position would be lost.
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(inner.columnInt64(0), 1);
        ASSERT_TRUE(inner.step());
        EXPECT_EQ(inner.columnInt64(0), 2);
        ASSERT_TRUE(outer.step());
        EXPECT_EQ(outer.columnInt64(0), 2);
    }
    {
        const std::string text = "c";
        SQLStatement insert(db, "INSERT INTO t VALUES (?, ?)");
        // Parameters are numbered from 1, while the columns read above are numbered from 0.
        EXPECT_TRUE(insert.bind(1, 3).bindText(2, text).run());
        SQLStatement bad(db, "SELEC 1");
        EXPECT_FALSE(bad.isReady());
        EXPECT_FALSE(bad.step());
    }
    EXPECT_EQ(db.queryString("SELECT y FROM t WHERE x=3"), "c");
    EXPECT_EQ(openDescriptorsOf(path), 1);
    db.retire();
    EXPECT_EQ(openDescriptorsOf(path), 0);
    // This text was kept and ran before, yet after retiring it can't be made ready again.
    SQLStatement after(db, "SELECT y FROM t WHERE x=?");
    EXPECT_FALSE(after.isReady());
    EXPECT_FALSE(after.step());
}

// Collects the statements SQLite runs on a connection.
struct StatementTrace {
    std::mutex mutex;
    std::vector<std::string> statements;

    // SQLite holds on to the address of this object, so it must stay in place while traced
    // statements run.
    void attach(sqlite3* db) {
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT,
                         [](unsigned, void* self, void* statement, void*) {
                             auto* trace = static_cast<StatementTrace*>(self);
                             // The expanded text has bound values filled in. SQLite allocates it
                             // and may return null when memory runs out, hence the fallback below
                             // and the release with sqlite3_free.
                             char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
                             std::lock_guard<std::mutex> lock(trace->mutex);
                             trace->statements.emplace_back(sql ? sql : "");
                             sqlite3_free(sql);
                             return 0;
                         },
                         this);
    }
};

TEST(SQLDatabase, NestedTransactionsIssueOneBeginAndCommitAndExcludeOtherThreads) {
    testsupport::TempDir dir;
    SQLDatabase db(dir.file("tagcache.db"));
    ASSERT_TRUE(db.execute("CREATE TABLE t (x)"));
    StatementTrace trace;
    // Attached after the table is created, so that statement stays out of the expected list.
    trace.attach(db.getHandle());

    db.beginTransaction();
    db.beginTransaction();
    std::atomic<bool> otherStarting{false}, otherBegan{false};
    std::thread other([&] {
        // Set before the call that should block, so the main thread learns only that the other one
        // is about to begin.
        otherStarting = true;
        db.beginTransaction();
        otherBegan = true;
        db.execute("INSERT INTO t VALUES (2)");
        db.commitTransaction();
    });
    ASSERT_TRUE(waitFor(otherStarting));
    db.execute("INSERT INTO t VALUES (1)");
    // This ends the inner level only: no COMMIT reaches SQLite and the other thread stays shut
    // out. The check has to come before the second commit, which lets that thread in.
    db.commitTransaction();
    EXPECT_FALSE(otherBegan.load()) << "another thread began inside the outer transaction";
    db.commitTransaction();
    // After the join no other thread adds to the trace, so it can be read without its mutex.
    other.join();

    EXPECT_EQ(trace.statements,
              (std::vector<std::string>{"BEGIN TRANSACTION", "INSERT INTO t VALUES (1)",
                                        "COMMIT TRANSACTION", "BEGIN TRANSACTION",
                                        "INSERT INTO t VALUES (2)", "COMMIT TRANSACTION"}));
    EXPECT_EQ(db.queryString("SELECT group_concat(x) FROM t"), "1,2");
}

TEST(SQLDatabase, InterruptFromAnotherThreadEndsARunningFetch) {
    SQLDatabase db(":memory:");
    std::atomic<bool> running{false};
    // Reports that the endless query below is stepping, so the interrupt lands inside it.
    sqlite3_create_function(
        db.getHandle(), "mark_running", 1, SQLITE_UTF8, &running,
        [](sqlite3_context* context, int, sqlite3_value** argv) {
            static_cast<std::atomic<bool>*>(sqlite3_user_data(context))->store(true);
            // Passing the argument through unchanged keeps the filter's meaning: x starts at 1 and
            // grows, so it is never below 0, and the count never finishes.
            sqlite3_result_value(context, argv[0]);
        },
        nullptr, nullptr);
    sqlite3_stmt* statement = db.prepare(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
        "SELECT count(*) FROM c WHERE mark_running(x) < 0");
    ASSERT_NE(statement, nullptr);
    auto fetch = std::async(std::launch::async, [&] { return db.fetchRow(statement); });
    // SQLite's interrupt affects only statements already running, so one sent before the first
    // step would be lost.
    ASSERT_TRUE(waitFor(running));
    db.interrupt();
    ASSERT_EQ(fetch.wait_for(60s), std::future_status::ready) << "the query was not interrupted";
    EXPECT_TRUE(fetch.get().empty());
    // Finalizing reports the error of the last step, here the interruption, so false is the
    // expected result.
    EXPECT_FALSE(db.finalize(statement));
    // The connection stays usable.
    EXPECT_EQ(db.queryString("SELECT 7"), "7");
}

}  // namespace
