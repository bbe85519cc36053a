// Library searches and a smart list as the browser runs them, over 100,000 generated
// files (four frames each): our compiled SQL on our connection (the Unicode LIKE)
// beside the same SQL on a plain connection (SQLite's own ASCII LIKE), in one run.
// Pairs "<job>/ours" and "<job>/sqlite"; the ratio sqlite/ours is printed at the end.
// Frame values are stored as text here: SQLite's own LIKE never matches a blob.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

#include "bench/SqlitePair.h"
#include "library/QueryLanguage.h"

namespace {

// IDs run from 1 up to and including this number, so the frames table ends with 400,000 rows.
constexpr int kFiles = 100000;

std::string makeLibraryFile() {
    static const char* const words[] = {
        "Night", "Drive", "Silver", "Sound", "Second", "Toughest", "Remix", "Edit",
        "Daft",  "Punk",  "Massive", "Attack", "Dig",  "Your",     "Own",   "Hole",
        "Blue",  "Moon",  "River",  "Band",   "Rock",  "Jazz",     "Pop",   "House"};
    static const char* const genres[] = {"Rock", "Pop", "House", "Jazz", "Techno", "Soul"};
    // mkdtemp writes the folder's real name over the six X's, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/cvn-bench-search-XXXXXX";
    const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
    const std::string path = folder + "/tagcache.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The closing BEGIN puts every insert below into one transaction, ended by the COMMIT after
    // the loop. Without it each of the 500,000 inserts would commit on its own and building the
    // file would take far longer.
    sqlite3_exec(db,
                 "CREATE TABLE files (ID INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, folder "
                 "INTEGER, creationdate TEXT, modifieddate TEXT, lastplayeddate INTEGER, "
                 "playcount INTEGER DEFAULT 0);"
                 "CREATE TABLE frames (ID INTEGER PRIMARY KEY AUTOINCREMENT, file INTEGER, name "
                 "TEXT, value BLOB, incomplete INTEGER);"
                 "CREATE INDEX frames_file ON frames (file, name); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* file = nullptr;
    sqlite3_stmt* frame = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO files (ID, name, modifieddate) VALUES (?, ?, ?)", -1,
                       &file, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO frames (file, name, value) VALUES (?, ?, ?)", -1, &frame,
                       nullptr);
    // The fixed seed gives the same words, genres, tempos and date offsets on every run, so row
    // counts and times can be compared between runs. Adding, removing or reordering a draw changes
    // all the data after it.
    std::mt19937 random(7);
    // Words are drawn with replacement, so one phrase can hold the same word twice. The space goes
    // before every word but the first: phrase(3) may give "Night Drive Remix".
    auto phrase = [&](int count) {
        std::string value;
        for (int w = 0; w < count; ++w)
            value += std::string(w ? " " : "") + words[random() % (sizeof words / sizeof *words)];
        return value;
    };
    const int64_t now = std::time(nullptr);
    for (int i = 1; i <= kFiles; ++i) {
        sqlite3_bind_int(file, 1, i);
        const std::string name = "/music/" + std::to_string(i % 500) + "/" + std::to_string(i) + ".mp3";
        sqlite3_bind_text(file, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        // The dates spread over the 400 days before now, so the smart list's limit of 200 days
        // falls in the middle of them. The column is declared TEXT, so SQLite stores the bound
        // integer as its decimal text.
        sqlite3_bind_int64(file, 3, now - static_cast<int64_t>(random() % (400 * 86400)));
        sqlite3_step(file);
        sqlite3_reset(file);
        // A braced list is evaluated from left to right, which keeps the order of the random draws
        // fixed. TBPM runs from 80 to 179, as the remainder is 0 to 99, so the smart list's bound
        // of 120 splits the files.
        const std::string values[][2] = {
            {"TPE1", phrase(2)},
            {"TIT2", phrase(3)},
            {"TCON", genres[random() % (sizeof genres / sizeof *genres)]},
            {"TBPM", std::to_string(80 + random() % 100)}};
        for (const auto& [id, value] : values) {
            sqlite3_bind_int(frame, 1, i);
            sqlite3_bind_text(frame, 2, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(frame, 3, value.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(frame);
            // A stepped statement must be reset before it can be bound again. The reset keeps the
            // old bindings, but all three are replaced on the next turn.
            sqlite3_reset(frame);
        }
    }
    // Both statements are finalized before the close, because sqlite3_close refuses a connection
    // that still has prepared statements.
    sqlite3_finalize(file);
    sqlite3_finalize(frame);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

const std::string& searchLibraryFile() {
    // The file is built on the first call only; later calls return the same path, so both sides of
    // a pair read the same data.
    static const std::string path = makeLibraryFile();
    return path;
}

// Steps the query to its end, as a list load does; the number of rows.
long countRows(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // Preparing is part of the measured time, as this runs once per iteration. If the SQL does not
    // compile, the statement stays null, the first step returns an error instead of a row, and the
    // count is 0, which run reports.
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    long rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
    return rows;
}

void run(benchmark::State& state, sqlite3* db, const std::string& sql) {
    long rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = countRows(db, sql));
    // A query that matches nothing would give a fast but meaningless time, so it is marked as an
    // error. The count is that of the last iteration.
    if (rows <= 0) state.SkipWithError("the query returned no row");
    state.counters["rows"] = static_cast<double>(rows);
}


}  // namespace

int main(int argc, char** argv) {
    // Compiled once, before the jobs are registered, so both sides of the pair run the identical
    // string with the same current time.
    const std::string smartList =
        compileSmartList("genre is rock OR genre is pop\nbpm >= 120\nmodifieddays < 200", false,
                         "", std::time(nullptr))
            .mainQuery;
    const std::pair<const char*, std::string> jobs[] = {
        {"search1", compileSearch("night")},
        {"search2", compileSearch("night drive")},
        {"search3", compileSearch("night drive remix")},
        {"smartlist3", smartList},
    };
    for (const auto& [name, sql] : jobs) {
        // The lambdas run later, inside runPairs, when this turn's variables are gone, so each
        // keeps its own copy of the SQL.
        const std::string query = sql;
        benchmark::RegisterBenchmark((std::string(name) + "/ours").c_str(),
                                     [query](benchmark::State& s) {
                                         // The timed loop sits inside the callback, so what the
                                         // helper does before and after it is not measured.
                                         runOnOurConnection(searchLibraryFile(), [&](sqlite3* db) {
                                             run(s, db, query);
                                         });
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(name) + "/sqlite").c_str(),
                                     [query](benchmark::State& s) {
                                         runOnPlainConnection(searchLibraryFile(), [&](sqlite3* db) {
                                             run(s, db, query);
                                         });
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    // The argument is evaluated before the call, so the library file is complete before the first
    // benchmark starts.
    return runPairs(argc, argv, searchLibraryFile());
}
