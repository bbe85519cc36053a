// The library's LIKE (case- and accent-insensitive over the BMP) beside SQLite's own
// ASCII-only LIKE, on the same 100,000 tag-frame values in the same run. Every library
// search runs this matcher over every row, so this is what a search costs.
// Pairs "<job>/ours" and "<job>/sqlite"; the ratio sqlite/ours is printed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench/RatioReporter.h"
#include "library/SQLDatabase.h"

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

void run(benchmark::State& state, sqlite3* db, const char* pattern) {
    long matches = 0;
    for (auto _ : state) benchmark::DoNotOptimize(matches = countMatches(db, pattern));
    if (matches <= 0) state.SkipWithError("the search matched no row");
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void likeOurs(benchmark::State& state, const char* pattern) {
    SQLDatabase db(libraryFile());
    run(state, db.getHandle(), pattern);
}

// A plain connection: SQLite's built-in LIKE.
void likeSqlite(benchmark::State& state, const char* pattern) {
    sqlite3* db = nullptr;
    sqlite3_open(libraryFile().c_str(), &db);
    run(state, db, pattern);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    struct Job {
        const char* name;
        const char* pattern;
    } const jobs[] = {
        {"ascii", "%creme%"},
        {"accented", "%crème%"},
        {"prefix", "night%"},
    };
    for (const Job& job : jobs) {
        const char* pattern = job.pattern;
        benchmark::RegisterBenchmark((std::string(job.name) + "/ours").c_str(),
                                     [pattern](benchmark::State& s) { likeOurs(s, pattern); });
        benchmark::RegisterBenchmark((std::string(job.name) + "/sqlite").c_str(),
                                     [pattern](benchmark::State& s) { likeSqlite(s, pattern); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("sqlite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(libraryFile()).parent_path());
    return 0;
}
