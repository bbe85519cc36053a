// A library scan of 20,000 tagged MP3 files in 200 folders, made by the bench, timed
// side by side in one run, each pair's runs interleaved (the machine is shared) and
// each figure the median of its runs, in wall-clock milliseconds:
// - firstscan: our tree scan into a new library, against an independent reader (mutagen,
//   run by the system's Python) storing the same rows in one SQLite transaction: a
//   folder row per folder, a file row per file and a frame row per text, URL, comment
//   and rating frame, in tables and indexes made by the same statements as ours;
// - rescan: our unchanged rescan with a new library object, against a plain walk over
//   the same rows: every folder listed, one look per file through the open folder, its
//   row looked up by folder and name and its date compared;
// - movedlist: opening a 1,000-line playlist whose files all moved, on a library of
//   100,000 file rows (the tree's plus 80,000 of files elsewhere), beside the same list
//   with its files in place.
// Before anything is reported, the rows of our first scan are checked (their count and
// a sample of titles) and compared with the independent reader's, so that both did the
// same work. The goals are printed at the end: first scan at most the reader's time,
// rescan at most 1.5 times the plain walk and under a second, the moved list under a
// second.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medians.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kOtherRows = 80000;  // rows of files elsewhere: 100,000 rows in all
constexpr int kListLines = 1000;
constexpr int kScanRounds = 3;
constexpr int kRescanRounds = 7;
constexpr int kListRounds = 5;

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

std::string oursDb() {
    return tree().folder + "/ours.db";
}
std::string plainDb() {
    return tree().folder + "/plain.db";
}

void removeDatabase(const std::string& db) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db + suffix);
}

double millisecondsOf(const std::function<void()>& job) {
    const auto start = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// CPU seconds of this process's threads and of its waited-for children (the reader).
double cpuOfProcessAndChildren() {
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) + double(children.ru_utime.tv_sec) +
           double(children.ru_stime.tv_sec) +
           1e-6 * double(children.ru_utime.tv_usec + children.ru_stime.tv_usec);
}

// A job's wall-clock milliseconds under name, and the CPU milliseconds it took (every
// thread, and a child process) under name with "_cpu": on a loaded machine the wall
// clock waits for other programs, the CPU time does not.
void timeJob(Medians& m, const std::string& name, const std::function<void()>& job) {
    const double cpu = cpuOfProcessAndChildren();
    m.add(name + "_ms", millisecondsOf(job));
    m.add(name + "_cpu_ms", 1000 * (cpuOfProcessAndChildren() - cpu));
}

void waitIdle(TagCache& cache) {
    while (cache.getQueueLength() > 0 || cache.isWorkerRunning() ||
           TagCache::getBuildThreadCount() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A whole scan by a new library object: the open sequence, the tree and the close.
void scanOnce(const std::string& db) {
    TagCache cache(db);
    cache.buildTagCache(tree().root);
    waitIdle(cache);
}

// --- the independent reader ------------------------------------------------------------------

// The statements that make our tables and indexes, read from a new library, so that the
// reader writes into the same layout (and updates the same indexes) as our scan.
std::string librarySchemaFile() {
    const std::string made = tree().folder + "/schema.db";
    const std::string out = tree().folder + "/schema.sql";
    {
        TagCache cache(made);
        sqlite3_stmt* statement = nullptr;
        std::ofstream file(out);
        sqlite3_prepare_v2(cache.getMainDatabase()->getHandle(),
                           "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT "
                           "LIKE 'sqlite_%' ORDER BY type DESC",
                           -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW)
            file << reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)) << ";\n";
        sqlite3_finalize(statement);
    }
    removeDatabase(made);
    return out;
}

// mutagen reads every file's frames; Python's sqlite3 stores the folder, file and frame
// rows our scan stores, all in one transaction. Python's start is in the time.
std::string readerCommand() {
    static const std::string command = [] {
        const std::string script = tree().folder + "/plain.py";
        std::ofstream(script)
            << "import os, sqlite3, sys\n"
               "from mutagen.id3 import ID3\n"
               "root, path, schema = sys.argv[1], sys.argv[2], sys.argv[3]\n"
               "lower = str.maketrans('ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
               "'abcdefghijklmnopqrstuvwxyz')\n"
               "db = sqlite3.connect(path)\n"
               "db.executescript(open(schema).read())\n"
               "ids = {}\n"
               "for folder, dirs, names in os.walk(root):\n"
               "    folder = folder.rstrip('/') + '/'\n"
               "    parent = ids.get(os.path.dirname(folder[:-1]) + '/', -1)\n"
               "    ids[folder] = db.execute('INSERT INTO folders (name, path, parent) "
               "VALUES (?, ?, ?)',\n"
               "        (os.path.basename(folder[:-1]), folder, parent)).lastrowid\n"
               "    for n in names:\n"
               "        p = folder + n\n"
               "        look = os.stat(p)\n"
               "        tag = ID3(p)\n"
               "        file = db.execute('INSERT INTO files (name, folder, type, modifieddate, "
               "creationdate, namekey) VALUES (?, ?, 1, ?, ?, ?)',\n"
               "            (p, ids[folder], str(int(look.st_mtime)), str(int(look.st_ctime)),\n"
               "             n.translate(lower))).lastrowid\n"
               "        for frame in tag.values():\n"
               "            kind = frame.FrameID\n"
               "            if kind[0] in 'TW' or kind in ('COMM', 'POPM', 'PCNT'):\n"
               "                db.execute('INSERT INTO frames (file, name, value, incomplete) "
               "VALUES (?, ?, ?, 0)',\n"
               "                           (file, kind, str(frame).encode()))\n"
               "db.commit()\n";
        return "/usr/bin/python3 " + quotedWord(script) + " " + quotedWord(tree().root) + " " +
               quotedWord(plainDb()) + " " + quotedWord(librarySchemaFile());
    }();
    return command;
}

bool readerScan() {
    removeDatabase(plainDb());
    return std::system(readerCommand().c_str()) == 0;
}

// The plain walk: every folder listed, one look per file through the open folder, its
// folder's row found once and its own row looked up by folder and name (the index our
// rows are found by), its date compared, all in one read transaction (as each of our
// folders is read in one: a lookup on its own would lock and unlock the file each
// time). The count of files whose row is missing or differs.
int64_t plainWalk() {
    sqlite3* db = nullptr;
    sqlite3_open(plainDb().c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* findFolder = nullptr;
    sqlite3_stmt* findFile = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID FROM folders WHERE path=?", -1, &findFolder, nullptr);
    sqlite3_prepare_v2(db, "SELECT modifieddate FROM files WHERE folder=? AND name=?", -1,
                       &findFile, nullptr);
    int64_t changed = 0;
    std::vector<std::string> pending{tree().root + "/"};
    std::string full;
    while (!pending.empty()) {
        const std::string folder = pending.back();
        pending.pop_back();
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        sqlite3_bind_text(findFolder, 1, folder.c_str(), -1, SQLITE_STATIC);
        const sqlite3_int64 folderId =
            sqlite3_step(findFolder) == SQLITE_ROW ? sqlite3_column_int64(findFolder, 0) : -1;
        sqlite3_reset(findFolder);
        while (const dirent* item = readdir(dir)) {
            if (item->d_name[0] == '.') continue;
            struct stat info;
            if (fstatat(dirfd(dir), item->d_name, &info, 0) != 0) continue;
            full.assign(folder).append(item->d_name);
            if (S_ISDIR(info.st_mode)) {
                pending.push_back(full + "/");
                continue;
            }
            sqlite3_bind_int64(findFile, 1, folderId);
            sqlite3_bind_text(findFile, 2, full.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(findFile) != SQLITE_ROW ||
                sqlite3_column_int64(findFile, 0) != info.st_mtim.tv_sec)
                ++changed;
            sqlite3_reset(findFile);
        }
        closedir(dir);
    }
    sqlite3_finalize(findFolder);
    sqlite3_finalize(findFile);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return changed;
}

// --- the checks ------------------------------------------------------------------------------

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

const char* const kCounts =
    "SELECT (SELECT count(*) FROM folders) || ' folders, ' || (SELECT count(*) FROM files) || "
    "' files, ' || (SELECT count(*) FROM frames) || ' frames'";

// The rows of our first scan: one per file, the titles of a sample as written, and as
// many folder, file and frame rows as the independent reader stored.
bool checkRows() {
    removeDatabase(oursDb());
    scanOnce(oursDb());
    if (!readerScan()) {
        std::fprintf(stderr, "the mutagen reader failed\n");
        return false;
    }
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
    const std::string ours = queryText(db, kCounts);
    sqlite3_close(db);
    sqlite3_open(plainDb().c_str(), &db);
    const std::string reader = queryText(db, kCounts);
    sqlite3_close(db);
    std::printf("rows stored: ours %s; the independent reader %s\n", ours.c_str(),
                reader.c_str());
    if (ours != reader) {
        std::fprintf(stderr, "the two scans stored different rows: not the same work\n");
        ok = false;
    }
    return ok;
}

// --- the pairs ---------------------------------------------------------------------------------

// The medians of the last run of each job, for the goals.
struct Figures {
    double ours = 0, plain = 0, oursCpu = 0, plainCpu = 0;
};
std::map<std::string, Figures> figures;

void report(benchmark::State& state, Medians& m, const std::string& job, const char* label) {
    m.report(state);
    figures[job] = {m.median("ours_ms"), m.median("plain_ms"), m.median("ours_cpu_ms"),
                    m.median("plain_cpu_ms")};
    state.SetLabel(label);
}

void firstScan(benchmark::State& state) {
    Medians m;
    for (auto _ : state) {
        removeDatabase(oursDb());
        timeJob(m, "ours", [] { scanOnce(oursDb()); });
        bool readerOk = true;
        timeJob(m, "plain", [&] { readerOk = readerScan(); });
        if (!readerOk) {
            state.SkipWithError("the mutagen reader failed");
            return;
        }
    }
    report(state, m, "firstscan", "plain: mutagen and one transaction");
}

// What an unchanged rescan must leave as it found it: the counts of rows, and the last
// frame row (a file read again gets its frames written anew, under new IDs).
std::string rowsWitness() {
    sqlite3* db = nullptr;
    sqlite3_open(oursDb().c_str(), &db);
    const std::string witness =
        queryText(db, std::string(kCounts) + " || ', last frame ' || (SELECT max(ID) FROM frames)");
    sqlite3_close(db);
    return witness;
}

void rescan(benchmark::State& state) {
    if (!fs::exists(oursDb())) scanOnce(oursDb());
    if (!fs::exists(plainDb())) readerScan();
    const std::string before = rowsWitness();
    Medians m;
    for (auto _ : state) {
        timeJob(m, "ours", [] { scanOnce(oursDb()); });
        int64_t changed = 0;
        timeJob(m, "plain", [&] { changed = plainWalk(); });
        // Each side's result is checked: the walk found every row as it is, and ours
        // left every row as it was (no file read again, none dropped).
        if (changed != 0) {
            state.SkipWithError("the plain walk saw changed or missing rows");
            return;
        }
        if (const std::string after = rowsWitness(); after != before) {
            std::fprintf(stderr, "rows before the rescan: %s; after: %s\n", before.c_str(),
                         after.c_str());
            state.SkipWithError("our rescan changed the rows of an unchanged tree");
            return;
        }
    }
    report(state, m, "rescan", "plain: a walk, a look and a row lookup per file");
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
    TagCache cache(oursDb());  // the schema, whatever the file was
    sqlite3* db = cache.getMainDatabase()->getHandle();
    if (queryText(db, "SELECT count(*) FROM folders WHERE path='/elsewhere/'") != "0") return;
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

// The first open of the list by a library that has not read it yet (a new library
// object, made and closed outside the time); false when a line was not found.
bool openListOnce(const std::string& list, double& ms) {
    auto cache = std::make_unique<TagCache>(oursDb());
    int count = 0;
    ms = millisecondsOf([&] {
        count = cache->getDirectory(list, false, false, false, 0)->getEntryCountHeld();
    });
    return count == kListLines;
}

void movedList(benchmark::State& state) {
    if (!fs::exists(oursDb())) scanOnce(oursDb());
    addOtherRows();
    const std::string moved = writeList("moved.m3u", true);
    const std::string inPlace = writeList("inplace.m3u", false);
    Medians m;
    for (auto _ : state) {
        double ours = 0, plain = 0;
        if (!openListOnce(moved, ours) || !openListOnce(inPlace, plain)) {
            state.SkipWithError("a line was not found");
            return;
        }
        m.add("ours_ms", ours);
        m.add("plain_ms", plain);
    }
    report(state, m, "movedlist", "plain: the same list with its files in place");
}

void printGoal(const char* job, const std::string& text, bool met) {
    std::printf("  %-10s %-72s %s\n", job, text.c_str(), met ? "met" : "NOT MET");
}

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

void printGoals() {
    std::printf("\ngoals (medians of the wall clock, ms; CPU time beside)\n");
    if (figures.count("firstscan")) {
        const Figures f = figures["firstscan"];
        printGoal("firstscan",
                  "ours " + fixed(f.ours) + " <= 1 x mutagen " + fixed(f.plain) + " (CPU " +
                      fixed(f.oursCpu) + ", " + fixed(f.plainCpu) + ")",
                  f.ours <= f.plain);
    }
    if (figures.count("rescan")) {
        const Figures f = figures["rescan"];
        printGoal("rescan",
                  "ours " + fixed(f.ours) + " <= 1.5 x plain walk " + fixed(f.plain) +
                      " and < 1000 (CPU " + fixed(f.oursCpu) + ", " + fixed(f.plainCpu) + ")",
                  f.ours <= 1.5 * f.plain && f.ours < 1000);
    }
    if (figures.count("movedlist")) {
        const Figures f = figures["movedlist"];
        printGoal("movedlist", "ours " + fixed(f.ours) + " < 1000 (in place: " + fixed(f.plain) + ")",
                  f.ours < 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tree();
    if (!checkRows()) {
        std::fprintf(stderr, "the first scan's rows are wrong: nothing reported\n");
        fs::remove_all(tree().folder);
        return 1;
    }
    benchmark::RegisterBenchmark("firstscan", firstScan)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kScanRounds);
    benchmark::RegisterBenchmark("rescan", rescan)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kRescanRounds);
    benchmark::RegisterBenchmark("movedlist", movedList)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kListRounds);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    printGoals();
    benchmark::Shutdown();
    fs::remove_all(tree().folder);
    return 0;
}
