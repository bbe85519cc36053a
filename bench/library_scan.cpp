// A library scan of 20,000 tagged MP3 files in 200 folders, made by the bench, timed
// side by side in one run:
// - firstscan: our tree scan into a new library, against an independent reader (mutagen,
//   run by the system's Python) storing the same frames in one SQLite transaction;
// - rescan: our unchanged rescan with a new library object, against a plain walk with
//   one look per file and a row lookup by name;
// - movedlist: opening a 1,000-line playlist whose files all moved, on a library of
//   100,000 file rows (the tree's plus 80,000 of files elsewhere), against the same list
//   with its files in place.
// The rows the first scan wrote are checked (count, a sample of titles) before anything
// is reported. Pairs "<job>/ours" and "<job>/plain"; the ratio plain/ours is printed at
// the end.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kOtherRows = 80000;  // rows of files elsewhere: 100,000 rows in all
constexpr int kListLines = 1000;

struct Tree {
    std::string folder;  // everything of the run lives below it
    std::string root;
    std::vector<std::string> files;
};

std::string titleOf(int folder, int file) {
    return "Title " + std::to_string(folder) + "-" + std::to_string(file);
}

std::string quotedWord(const std::string& text) {
    return "'" + text + "'";  // the bench's own paths hold no quote
}

// One short MP3 made by ffmpeg, copied under every name; then every copy gets its own
// title from mutagen, so the sample of titles read back tells the files apart.
Tree makeTree() {
    Tree tree;
    char pattern[] = "/tmp/cvn-bench-scan-XXXXXX";
    tree.folder = mkdtemp(pattern) ? pattern : "/tmp";
    tree.root = tree.folder + "/music";
    const std::string sample = tree.folder + "/sample.mp3";
    const std::string command =
        "ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 -metadata "
        "title='A title' -metadata artist='An artist' -metadata album='An album' -metadata "
        "genre=House -metadata TBPM=128 -id3v2_version 3 " +
        quotedWord(sample);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = tree.root + "/folder " + std::to_string(f);
        fs::create_directories(folder);
        for (int k = 0; k < kFilesPerFolder; ++k) {
            tree.files.push_back(folder + "/f" + std::to_string(f) + " t" + std::to_string(k) +
                                 ".mp3");
            fs::copy_file(sample, tree.files.back());
        }
    }
    const std::string script = tree.folder + "/titles.py";
    std::ofstream(script) << "import sys\n"
                             "from mutagen.id3 import ID3, TIT2\n"
                             "root = sys.argv[1]\n"
                          << "for f in range(" << kFolders << "):\n"
                          << "    for k in range(" << kFilesPerFolder << "):\n"
                          << "        p = '%s/folder %d/f%d t%d.mp3' % (root, f, f, k)\n"
                             "        t = ID3(p)\n"
                             "        t.add(TIT2(encoding=3, text='Title %d-%d' % (f, k)))\n"
                             "        t.save(p, v2_version=3)\n";
    if (std::system(("/usr/bin/python3 " + quotedWord(script) + " " + quotedWord(tree.root))
                        .c_str()) != 0)
        std::fprintf(stderr, "mutagen could not title the files\n");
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

std::string oursDb() {
    return tree().folder + "/ours.db";
}
std::string plainDb() {
    return tree().folder + "/plain.db";
}

void scanOnce(const std::string& db) {
    TagCache cache(db);
    cache.buildTagCache(tree().root);
    waitIdle(cache);
}

void firstScanOurs(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(oursDb());
        fs::remove(oursDb() + "-wal");
        fs::remove(oursDb() + "-shm");
        state.ResumeTiming();
        scanOnce(oursDb());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

// The independent reader: mutagen reads every file's frames, Python's sqlite3 stores
// a row per file and per frame in one transaction. Python's start is in the time.
void firstScanPlain(benchmark::State& state) {
    const std::string script = tree().folder + "/plain.py";
    std::ofstream(script)
        << "import os, sqlite3, sys\n"
           "from mutagen.id3 import ID3\n"
           "root, path = sys.argv[1], sys.argv[2]\n"
           "db = sqlite3.connect(path)\n"
           "db.execute('CREATE TABLE files (ID INTEGER PRIMARY KEY, name TEXT, modifieddate "
           "INTEGER)')\n"
           "db.execute('CREATE INDEX files_name ON files (name)')\n"
           "db.execute('CREATE TABLE frames (ID INTEGER PRIMARY KEY, file INTEGER, name TEXT, "
           "value BLOB)')\n"
           "for folder, dirs, names in os.walk(root):\n"
           "    for n in names:\n"
           "        p = os.path.join(folder, n)\n"
           "        tag = ID3(p)\n"
           "        c = db.execute('INSERT INTO files (name, modifieddate) VALUES (?, ?)',\n"
           "                       (p, int(os.stat(p).st_mtime)))\n"
           "        for frame in ('TIT2', 'TPE1', 'TALB', 'TCON', 'TLEN', 'TBPM'):\n"
           "            if frame in tag:\n"
           "                db.execute('INSERT INTO frames (file, name, value) VALUES (?, ?, ?)',\n"
           "                           (c.lastrowid, frame, str(tag[frame].text[0]).encode()))\n"
           "db.commit()\n";
    const std::string command = "/usr/bin/python3 " + quotedWord(script) + " " +
                                quotedWord(tree().root) + " " + quotedWord(plainDb());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(plainDb());
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("the mutagen reader failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

void rescanOurs(benchmark::State& state) {
    if (!fs::exists(oursDb())) scanOnce(oursDb());
    for (auto _ : state) scanOnce(oursDb());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

// A plain walk: every folder listed, one look per file through the open folder, and
// its row looked up by name and its date compared.
void rescanPlain(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(plainDb().c_str(), &db);
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT modifieddate FROM files WHERE name=?", -1, &find, nullptr);
        int64_t changed = 0;
        std::vector<std::string> pending{tree().root};
        std::string full;
        while (!pending.empty()) {
            const std::string folder = pending.back();
            pending.pop_back();
            DIR* dir = opendir(folder.c_str());
            if (!dir) continue;
            while (const dirent* item = readdir(dir)) {
                if (item->d_name[0] == '.') continue;
                struct stat info;
                if (fstatat(dirfd(dir), item->d_name, &info, 0) != 0) continue;
                full.assign(folder).append("/").append(item->d_name);
                if (S_ISDIR(info.st_mode)) {
                    pending.push_back(full);
                    continue;
                }
                sqlite3_bind_text(find, 1, full.c_str(), -1, SQLITE_STATIC);
                if (sqlite3_step(find) != SQLITE_ROW ||
                    sqlite3_column_int64(find, 0) != info.st_mtim.tv_sec)
                    ++changed;
                sqlite3_reset(find);
            }
            closedir(dir);
        }
        sqlite3_finalize(find);
        sqlite3_close(db);
        if (changed != 0) state.SkipWithError("the plain walk saw changed files");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tree().files.size()));
}

// The list names each file by its old place (another machine's tree) or its real one.
std::string writeList(const std::string& name, bool moved) {
    const std::string list = tree().folder + "/" + name;
    std::ofstream out(list);
    for (int k = 0; k < kListLines; ++k) {
        const std::string& file = tree().files[size_t(k) * tree().files.size() / kListLines];
        out << (moved ? "/media/old disk/music/" + fs::path(file).filename().string() : file)
            << "\n";
    }
    return list;
}

// Rows of files elsewhere, so the library holds 100,000 rows.
void addOtherRows() {
    static bool added = false;
    if (added) return;
    added = true;
    TagCache cache(oursDb());  // the schema, whatever the file was
    sqlite3* db = cache.getMainDatabase()->getHandle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO folders (path) VALUES ('/elsewhere/')", nullptr, nullptr,
                 nullptr);
    const sqlite3_int64 folder = sqlite3_last_insert_rowid(db);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO files (name, folder, modifieddate, namekey) VALUES (?, ?, 1, ?)",
                       -1, &insert, nullptr);
    for (int k = 0; k < kOtherRows; ++k) {
        const std::string name = "song " + std::to_string(k) + ".mp3";
        const std::string path = "/elsewhere/" + name;
        sqlite3_bind_text(insert, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 2, folder);
        sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

void openList(benchmark::State& state, bool moved) {
    addOtherRows();
    const std::string list = writeList(moved ? "moved.m3u" : "inplace.m3u", moved);
    for (auto _ : state) {
        // A library that has not read the list yet: each iteration times its first open.
        state.PauseTiming();
        auto cache = std::make_unique<TagCache>(oursDb());
        state.ResumeTiming();
        TagCacheDirectory* folder = cache->getDirectory(list, false, false, false, 0);
        if (folder->getEntryCount() != kListLines) state.SkipWithError("a line was not found");
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kListLines);
}

void movedListOurs(benchmark::State& state) {
    openList(state, true);
}
void movedListPlain(benchmark::State& state) {
    openList(state, false);
}

std::string queryText(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        const int bytes = sqlite3_column_bytes(statement, 0);
        if (text) out.assign(reinterpret_cast<const char*>(text), size_t(bytes));
    }
    sqlite3_finalize(statement);
    return out;
}

// The rows of our first scan: one per file, and the titles of a sample as written.
bool checkRows() {
    scanOnce(oursDb());
    sqlite3* db = nullptr;
    sqlite3_open(oursDb().c_str(), &db);
    bool ok = true;
    const std::string count = queryText(db, "SELECT count(*) FROM files");
    if (count != std::to_string(tree().files.size())) {
        std::fprintf(stderr, "files rows: %s, files: %zu\n", count.c_str(), tree().files.size());
        ok = false;
    }
    for (int f = 0; f < kFolders; f += 37) {
        for (int k = 0; k < kFilesPerFolder; k += 29) {
            const std::string path = tree().files[size_t(f * kFilesPerFolder + k)];
            const std::string title = queryText(
                db, "SELECT CAST(value AS TEXT) FROM frames JOIN files ON frames.file=files.ID "
                    "WHERE frames.name='TIT2' AND files.name='" +
                        quoteSqlText(path) + "'");
            if (title != titleOf(f, k)) {
                std::fprintf(stderr, "%s: title \"%s\", written \"%s\"\n", path.c_str(),
                             title.c_str(), titleOf(f, k).c_str());
                ok = false;
            }
        }
    }
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    tree();
    if (!checkRows()) {
        std::fprintf(stderr, "the first scan's rows are wrong: nothing reported\n");
        fs::remove_all(tree().folder);
        return 1;
    }
    benchmark::RegisterBenchmark("firstscan/ours", firstScanOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("firstscan/plain", firstScanPlain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescan/ours", rescanOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("rescan/plain", rescanPlain)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("movedlist/ours", movedListOurs)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("movedlist/plain", movedListPlain)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter("plain");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    fs::remove_all(tree().folder);
    return 0;
}
