#pragma once
// What the library benchmarks share: one query job run on our connection (the
// program's Unicode SQL functions) and on a plain SQLite connection, and the main
// program's tail that runs the pairs and prints their ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/RatioReporter.h"
#include "library/SQLDatabase.h"

template <typename Job>
void runOnOurConnection(const std::string& file, Job job) {
    SQLDatabase db(file);
    job(db.getHandle());
}

template <typename Job>
void runOnPlainConnection(const std::string& file, Job job) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    job(db);
    sqlite3_close(db);
}

// Runs the registered "<job>/ours" and "<job>/sqlite" pairs, prints the ratios and
// removes the folder of the generated database.
inline int runPairs(int argc, char** argv, const std::string& databaseFile) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("sqlite");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    std::filesystem::remove_all(std::filesystem::path(databaseFile).parent_path());
    return 0;
}
