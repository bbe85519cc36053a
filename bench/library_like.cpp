// The library's LIKE (case- and accent-insensitive over the BMP) beside SQLite's own
// ASCII-only LIKE, on the same 100,000 tag-frame values in the same run. Every library
// search runs this matcher over every row, so this is what a search costs.
// Pairs "<job>/ours" and "<job>/sqlite"; the ratio sqlite/ours is printed at the end.
// Both sides of a pair must return the same rows: SQLite's LIKE folds ASCII only, so the
// accented search is given to it as the pattern that finds the same rows in this
// collection ('_' for the accented letter). Before a pair is timed both sides' rows are
// read and compared; a pair whose rows differ fails instead of timing.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/SqlitePair.h"

namespace {

constexpr int kRows = 100000;

// Artist and title values shaped like a collection: mostly ASCII, some accented.
std::string makeLibraryFile() {
    static const char* const words[] = {
        "Crème",  "creme",   "Brûlée", "Beyoncé",  "Sigur",   "Rós",    "Mötley", "Crüe",
        "Björk",  "Daft",    "Punk",   "Massive",  "Attack",  "Dig",    "Your",   "Own",
        "Hole",   "Über",    "Alles",  "Straße",   "Señor",   "Coração", "Ærø",   "Łódź",
        "Night",  "Drive",   "Silver", "Sound",    "Second",  "Toughest", "Remix", "Edit"};
    char pattern[] = "/tmp/cvn-bench-like-XXXXXX";
    const std::string folder = mkdtemp(pattern) ? pattern : "/tmp";
    const std::string path = folder + "/frames.db";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE frames (ID INTEGER PRIMARY KEY, value TEXT); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO frames (value) VALUES (?)", -1, &insert, nullptr);
    std::mt19937 random(7);
    for (int i = 0; i < kRows; ++i) {
        std::string value;
        const int count = 2 + static_cast<int>(random() % 4);
        for (int w = 0; w < count; ++w) {
            if (w) value += ' ';
            value += words[random() % (sizeof words / sizeof *words)];
        }
        sqlite3_bind_text(insert, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

const std::string& libraryFile() {
    static const std::string path = makeLibraryFile();
    return path;
}

long countMatches(sqlite3* db, const std::string& pattern) {
    const std::string sql = "SELECT count(*) FROM frames WHERE value LIKE '" + pattern + "'";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    long count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

// The IDs of the rows a pattern matches, in order.
std::vector<long> matchingRows(sqlite3* db, const std::string& pattern) {
    const std::string sql = "SELECT ID FROM frames WHERE value LIKE '" + pattern + "' ORDER BY ID";
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    std::vector<long> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return rows;
}

struct Job {
    const char* name;
    const char* ours;
    const char* sqlite;
};

// True when ours and SQLite's LIKE return the same, non-empty, rows for the job.
bool sameRows(const Job& job) {
    std::vector<long> ours, plain;
    runOnOurConnection(libraryFile(), [&](sqlite3* db) { ours = matchingRows(db, job.ours); });
    runOnPlainConnection(libraryFile(),
                         [&](sqlite3* db) { plain = matchingRows(db, job.sqlite); });
    return !ours.empty() && ours == plain;
}

void run(benchmark::State& state, sqlite3* db, const char* pattern) {
    long matches = 0;
    for (auto _ : state) benchmark::DoNotOptimize(matches = countMatches(db, pattern));
    if (matches <= 0) state.SkipWithError("the search matched no row");
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void likeOurs(benchmark::State& state, const char* pattern) {
    runOnOurConnection(libraryFile(), [&](sqlite3* db) { run(state, db, pattern); });
}

// A plain connection: SQLite's built-in LIKE.
void likeSqlite(benchmark::State& state, const char* pattern) {
    runOnPlainConnection(libraryFile(), [&](sqlite3* db) { run(state, db, pattern); });
}

}  // namespace

int main(int argc, char** argv) {
    const Job jobs[] = {
        {"ascii", "%punk%", "%punk%"},
        {"accented", "%crème%", "%cr_me%"},
        {"prefix", "night%", "night%"},
    };
    for (const Job& job : jobs) {
        const bool same = sameRows(job);
        auto guarded = [same](void (*side)(benchmark::State&, const char*), const char* pattern) {
            return [same, side, pattern](benchmark::State& s) {
                if (!same) {
                    s.SkipWithError("ours and SQLite return different rows");
                    return;
                }
                side(s, pattern);
            };
        };
        benchmark::RegisterBenchmark((std::string(job.name) + "/ours").c_str(),
                                     guarded(likeOurs, job.ours));
        benchmark::RegisterBenchmark((std::string(job.name) + "/sqlite").c_str(),
                                     guarded(likeSqlite, job.sqlite));
    }
    return runPairs(argc, argv, libraryFile());
}
