// A library scan: 2,000 tagged MP3 files in 40 folders, read by a tree scan until the
// worker is idle, beside a plain loop in the same run that reads the same tags and
// inserts the same kind of rows in one SQLite transaction. Then an unchanged rescan,
// beside a plain loop that looks every file's row up and compares its date.
// Pairs "<job>/ours" and "<job>/plain"; the ratio plain/ours is printed at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "common/Files.h"
#include "library/TagCache.h"
#include "tags/ID3v2Tag.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;
const char* const kFrames[] = {"TIT2", "TPE1", "TALB", "TCON", "TLEN", "TBPM"};

struct Tree {
    std::string folder;  // everything of the run lives below it
    std::string root;
    std::vector<std::string> files;
};

// One short MP3 tagged by ffmpeg, copied under every name.
Tree makeTree() {
    Tree tree;
    char pattern[] = "/tmp/cvn-bench-scan-XXXXXX";
    tree.folder = mkdtemp(pattern) ? pattern : "/tmp";
    tree.root = tree.folder + "/music";
    const std::string sample = tree.folder + "/sample.mp3";
    const std::string command =
        "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 -metadata "
        "title='A title' -metadata artist='An artist' -metadata album='An album' -metadata "
        "genre=House -metadata TBPM=128 -id3v2_version 3 '" +
        sample + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = tree.root + "/folder " + std::to_string(f);
        fs::create_directories(folder);
        for (int k = 0; k < kFilesPerFolder; ++k) {
            tree.files.push_back(folder + "/track " + std::to_string(k) + ".mp3");
            fs::copy_file(sample, tree.files.back());
        }
    }
    return tree;
}

const Tree& tree() {
    static const Tree t = makeTree();
    return t;
}

void waitIdle(TagCache& cache) {
    while (cache.getQueueLength() > 0 || cache.isWorkerRunning() ||
           TagCache::getBuildThreadCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void scanOnce(const std::string& db) {
    TagCache cache(db);
    cache.buildTagCache(tree().root);
    waitIdle(cache);
}

void firstScanOurs(benchmark::State& state) {
    const std::string db = tree().folder + "/ours.db";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(db);
        state.ResumeTiming();
        scanOnce(db);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

void exec(sqlite3* db, const char* sql) {
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void firstScanPlain(benchmark::State& state) {
    const std::string path = tree().folder + "/plain.db";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        exec(db,
             "CREATE TABLE files (ID INTEGER PRIMARY KEY, name TEXT, modifieddate TEXT);"
             "CREATE TABLE frames (ID INTEGER PRIMARY KEY, file INTEGER, name TEXT, value BLOB);"
             "BEGIN");
        sqlite3_stmt* file = nullptr;
        sqlite3_stmt* frame = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO files (name, modifieddate) VALUES (?, ?)", -1, &file,
                           nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO frames (file, name, value) VALUES (?, ?, ?)", -1,
                           &frame, nullptr);
        for (const std::string& name : tree().files) {
            CID3v2Tag tag;
            tag.readFromFile(name);
            sqlite3_bind_text(file, 1, name.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(file, 2, getFileModifiedTime(name));
            sqlite3_step(file);
            sqlite3_reset(file);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            for (const char* id3 : kFrames) {
                const std::string value = tag.getFrameText(id3);
                if (value.empty()) continue;
                sqlite3_bind_int64(frame, 1, id);
                sqlite3_bind_text(frame, 2, id3, -1, SQLITE_STATIC);
                sqlite3_bind_blob(frame, 3, value.data(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_step(frame);
                sqlite3_reset(frame);
            }
        }
        sqlite3_finalize(file);
        sqlite3_finalize(frame);
        exec(db, "COMMIT");
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

void rescanOurs(benchmark::State& state) {
    const std::string db = tree().folder + "/ours.db";
    if (!fs::exists(db)) scanOnce(db);
    for (auto _ : state) scanOnce(db);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

void rescanPlain(benchmark::State& state) {
    const std::string path = tree().folder + "/plain.db";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT modifieddate FROM files WHERE name=?", -1, &find, nullptr);
        int64_t changed = 0;
        for (const std::string& name : tree().files) {
            sqlite3_bind_text(find, 1, name.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(find) != SQLITE_ROW ||
                sqlite3_column_int64(find, 0) != getFileModifiedTime(name))
                ++changed;
            sqlite3_reset(find);
        }
        sqlite3_finalize(find);
        sqlite3_close(db);
        benchmark::DoNotOptimize(changed);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

}  // namespace

int main(int argc, char** argv) {
    tree();
    benchmark::RegisterBenchmark("firstscan/ours", firstScanOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("firstscan/plain", firstScanPlain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescan/ours", rescanOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescan/plain", rescanPlain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("plain");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    fs::remove_all(tree().folder);
    return 0;
}
