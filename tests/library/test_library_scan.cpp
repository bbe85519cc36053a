// Tree scans over generated trees: the folder count against find(1), one files row per
// media file, a link loop, a scan stopped by closing and resumed by the next start, and
// a scanning process killed outright. The cleanup of a library whose tree or disk is
// away, and of files really deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/Files.h"
#include "common/System.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/LibraryShell.h"
#include "tests/library/TagCacheGate.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::TempDir;

// depth levels of `width` sub-folders each, every folder holding `files` WAV copies
// and a text file the library passes over.
void copyTree(const std::string& root, int depth, int width, int files, const std::string& sample) {
    fs::create_directories(root);
    for (int k = 0; k < files; ++k)
        fs::copy_file(sample, root + "/song " + std::to_string(k) + ".wav");
    std::ofstream(root + "/notes.txt") << "not media";
    if (depth == 0) return;
    for (int k = 0; k < width; ++k)
        copyTree(root + "/d" + std::to_string(k), depth - 1, width, files, sample);
}

// The tree under root, its files copies of one short WAV made by sox beside it.
void makeTree(const std::string& root, int depth, int width, int files) {
    const std::string sample = root + "-sample.wav";
    runCommand("sox -n -r 8000 -c 1 -b 16 '" + sample + "' synth 0.02 sine 440 2>&1");
    copyTree(root, depth, width, files, sample);
}

std::string countOf(const std::string& command) {
    std::string out = runCommand(command + " | wc -l");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

bool waitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Scans root with a fresh library and returns what the scan printed.
std::string scan(TagCache& cache, const std::string& root) {
    testing::internal::CaptureStdout();
    cache.buildTagCache(root);
    EXPECT_TRUE(waitIdle(cache));
    return testing::internal::GetCapturedStdout();
}

// Scans root while the worker is held on another folder, so that the walk lists the
// whole tree before any fill; meanwhile runs once the walk is done, before the fills.
void scanWithWorkerHeld(TagCache& cache, const std::string& root, const std::string& elsewhere,
                        const std::function<void()>& meanwhile = {}) {
    WorkerGate gate(cache);
    fs::create_directory(elsewhere);
    cache.getDirectory(elsewhere, true, false, false, 1);
    ASSERT_TRUE(gate.waitArrived(1));
    testing::internal::CaptureStdout();
    cache.buildTagCache(root);
    const bool walked = waitFor([] { return TagCache::getBuildThreadCount() == 0; });
    if (walked && meanwhile) meanwhile();
    gate.open();
    EXPECT_TRUE(walked);
    EXPECT_TRUE(waitIdle(cache));
    testing::internal::GetCapturedStdout();
    cache.workerPausePoint = nullptr;
}

TEST(LibraryScan, ATreeGetsOneRowPerMediaFile) {
    TempDir dir{"cvn-scan"};
    const std::string root = dir.file("music");
    makeTree(root, 2, 3, 2);
    const std::string db = dir.file("tagcache.db");
    auto cache = openLibrary(db);
    const std::string out = scan(*cache, root);
    EXPECT_EQ(out, "Building tag cache for " + countOf("find '" + root + "' -type d") +
                       " folders (" + root + "/ and sub-folders).\n");
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files;"),
              countOf("find '" + root + "' -name '*.wav'") + "\n");
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files WHERE name LIKE '%.txt';"), "0\n");
    EXPECT_EQ(shell(db, "SELECT path FROM tagcachefolders;"), root + "\n");

    // Unchanged, a second scan adds no row.
    EXPECT_EQ(scan(*cache, root), out);
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files;"),
              countOf("find '" + root + "' -name '*.wav'") + "\n");
    EXPECT_EQ(shell(db, "SELECT count(*) FROM tagcachefolders;"), "1\n");
    cache.reset();
    expectIntact(db);
}

// Either way round: the worker fills a folder before the walk lists it, or the walk has
// listed it first (the worker busy elsewhere), which once left a deleted folder's rows.
TEST(LibraryScan, ARescanNoticesChangedNewAndDeletedFilesAndFolders) {
    for (const bool listedFirst : {false, true}) {
        SCOPED_TRACE(listedFirst ? "listed before its fill" : "filled at once");
        TempDir dir{"cvn-scan"};
        const std::string root = dir.file("music");
        makeTree(root, 1, 2, 2);
        const std::string db = dir.file("tagcache.db");
        scan(*openLibrary(db), root);
        ASSERT_EQ(shell(db, "SELECT count(*) FROM files;"), "6\n");

        // One file changed (a later date), one added, one deleted, a folder deleted.
        const fs::path changed = root + "/song 0.wav";
        fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::hours(1));
        fs::copy_file(root + "/d0/song 0.wav", root + "/d0/new.wav");
        fs::remove(root + "/song 1.wav");
        fs::remove_all(root + "/d1");
        {
            auto cache = openLibrary(db);
            if (listedFirst) {
                scanWithWorkerHeld(*cache, root, dir.file("elsewhere"));
            } else {
                scan(*cache, root);
            }
        }
        expectIntact(db);
        EXPECT_EQ(shell(db, "SELECT name FROM files ORDER BY name;"),
                  root + "/d0/new.wav\n" + root + "/d0/song 0.wav\n" + root + "/d0/song 1.wav\n" +
                      root + "/song 0.wav\n");
        EXPECT_EQ(shell(db, "SELECT modifieddate FROM files WHERE name='" + root + "/song 0.wav';"),
                  std::to_string(getFileModifiedTime(changed.string())) + "\n");
        EXPECT_EQ(shell(db, "SELECT count(*) FROM folders WHERE path LIKE '%/d1/';"), "0\n");
    }
}

// A rescan brings the rows in step without holding a tag of every unchanged file; a
// folder opened afterwards, and one asked for while it waits for the scan, still list
// every file from their rows.
TEST(LibraryScan, ARescanHoldsNoTagsOfUnchangedFilesYetOpenedFoldersListThemAll) {
    TempDir dir{"cvn-scan"};
    const std::string root = dir.file("music");
    makeTree(root, 1, 2, 3);
    const std::string db = dir.file("tagcache.db");
    scan(*openLibrary(db), root);
    const std::string rows = shell(db, "SELECT ID, name, modifieddate FROM files ORDER BY ID;");

    auto cache = openLibrary(db);
    // The browser asks for d1 while it waits for the scan's fill.
    scanWithWorkerHeld(*cache, root, dir.file("elsewhere"),
                       [&] { cache->getDirectory(root + "/d1", true, false, false, 1); });
    EXPECT_EQ(shell(db, "SELECT ID, name, modifieddate FROM files ORDER BY ID;"), rows);
    TagCacheDirectory* scanned = cache->findCachedDirectory(root + "/d0");
    ASSERT_NE(scanned, nullptr);
    EXPECT_EQ(scanned->getEntryCountHeld(), 0);
    EXPECT_EQ(cache->findCachedDirectory(root + "/d1")->getEntryCountHeld(), 3);

    for (const std::string& folder : {root + "/d0", root}) {
        TagCacheDirectory* opened = cache->getDirectory(folder, false, false, false, 0);
        ASSERT_EQ(opened, cache->findCachedDirectory(folder));
        EXPECT_TRUE(opened->isComplete());
        ASSERT_EQ(opened->getEntryCountHeld(), 3) << folder;
        EXPECT_EQ(opened->getEntry(0)->path, folder + "/song 0.wav");
    }
    EXPECT_EQ(shell(db, "SELECT ID, name, modifieddate FROM files ORDER BY ID;"), rows);
}

TEST(LibraryScan, ALinkLoopEnds) {
    TempDir dir{"cvn-scan"};
    const std::string root = dir.file("music");
    makeTree(root, 1, 2, 1);
    fs::create_directory_symlink(root, root + "/d0/back");
    auto cache = openLibrary(dir.file("tagcache.db"));
    EXPECT_EQ(scan(*cache, root),
              "Building tag cache for 3 folders (" + root + "/ and sub-folders).\n");
}

TEST(LibraryScan, AScanStoppedByClosingIsFinishedByTheNextStart) {
    TempDir dir{"cvn-scan"};
    const std::string root = dir.file("music");
    makeTree(root, 2, 2, 1);
    const std::string db = dir.file("tagcache.db");
    auto cache = openLibrary(db);
    WorkerGate gate(*cache);
    gate.holdWalkUntilFill = true;
    testing::internal::CaptureStdout();
    cache->buildTagCache(root);
    // The worker is held on the root, so the walk waits for the root's listing.
    ASSERT_TRUE(gate.waitArrived(1));
    TagCacheDirectory* rootFolder = cache->findCachedDirectory(root);
    ASSERT_NE(rootFolder, nullptr);
    std::thread closer([&] { cache.reset(); });
    // Closing stops the walk first, then cancels the held fill.
    ASSERT_TRUE(waitFor([&] { return rootFolder->cancelRequested.load(); }));
    EXPECT_EQ(TagCache::getBuildThreadCount(), 0);
    gate.open();
    closer.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Building tag cache for 1 folders (" + root + "/ and sub-folders).\n");
    EXPECT_EQ(
        shell(db, "SELECT path || '|' || recursive FROM unfinishedfolders ORDER BY recursive;"),
        root + "/|0\n" + root + "/|1\n");

    testing::internal::CaptureStdout();
    cache = std::make_unique<TagCache>(db);  // an existing file: no upgrade errors printed
    ASSERT_TRUE(waitIdle(*cache));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Building tag cache for 7 folders (" + root + "/ and sub-folders).\n");
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files;"), "7\n");
    cache.reset();
    EXPECT_EQ(shell(db, "SELECT count(*) FROM unfinishedfolders;"), "0\n");
    expectIntact(db);
}

TEST(LibraryScan, AScanKilledOutrightLeavesASoundDatabase) {
    TempDir dir{"cvn-scan"};
    const std::string root = dir.file("music");
    makeTree(root, 2, 4, 6);
    const std::string db = dir.file("tagcache.db");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(1);
        auto* cache = new TagCache(db);
        cache->buildTagCache(root);
        for (;;) pause();
    }
    // Until the child made its tables (or while it writes) the shell may fail: asked again.
    EXPECT_TRUE(waitFor([&] {
        const std::string n =
            runCommand("sqlite3 -batch '" + db + "' 'SELECT count(*) FROM files;' 2>/dev/null");
        return !n.empty() && n != "0\n";
    }));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    expectIntact(db);

    auto cache = openLibrary(db);
    scan(*cache, root);
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files;"),
              countOf("find '" + root + "' -name '*.wav'") + "\n");
    EXPECT_EQ(
        shell(db,
              "SELECT count(*) FROM (SELECT name FROM files GROUP BY name HAVING count(*) > 1);"),
        "0\n");
    cache.reset();
    expectIntact(db);
}

// --- cleanup ----------------------------------------------------------------------------------

// Every row the library keeps of its files: folders, files with their play counts,
// frames, waveforms, stored tags and plays.
std::string libraryContent(const std::string& db) {
    return shell(db,
                 "SELECT 'folder', ID, path FROM folders UNION ALL "
                 "SELECT 'file', ID, name || ' played ' || playcount FROM files UNION ALL "
                 "SELECT 'frame', file, name || '=' || CAST(value AS TEXT) FROM frames UNION ALL "
                 "SELECT 'waveform', file, nbStripes || ':' || hex(waveform) FROM waveforms "
                 "UNION ALL SELECT 'stored', file, filename || ':' || hex(tag) FROM storedtags "
                 "UNION ALL SELECT 'play', file, playdate FROM playlog ORDER BY 1, 2, 3;");
}

// What a DJ's work leaves on every file of the tree: a waveform, a stored tag, a play.
void useEveryFile(TagCache& cache, const std::string& root) {
    int k = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".wav") continue;
        const std::string file = entry.path().string();
        cache.storeWaveform(file, 8, std::string(8, static_cast<char>(1 + k % 7)), 1, "", "", "");
        auto* tag = new CID3v2Tag();
        tag->path = file;
        tag->setFrameText("TIT2", "Title " + std::to_string(k), 3, -1);
        EXPECT_TRUE(cache.storeTagSnapshot(tag));
        tag->release();
        cache.logPlay(file, 1700000000 + k);
        ++k;
    }
    ASSERT_GT(k, 0);
}

std::string sqlText(const std::string& text) {
    return "'" + quoteSqlText(text) + "'";
}

std::string countRows(const std::string& db, const std::string& table) {
    return shell(db, "SELECT count(*) FROM " + table + ";");
}

std::string cleanupLog(const std::string& folder) {
    return readFileToString(folder + "/dblogfile.txt");
}

TEST(LibraryCleanup, ATreeMovedAwayKeepsEveryRowAndFilesReallyDeletedGo) {
    TempDir dir{"cvn-cleanup"};
    const std::string root = dir.file("music");
    makeTree(root, 2, 2, 2);  // 7 folders, 14 files
    const std::string db = dir.file("tagcache.db");
    auto cache = openLibrary(db);
    scan(*cache, root);
    useEveryFile(*cache, root);
    const std::string before = libraryContent(db);
    ASSERT_EQ(countRows(db, "files"), "14\n");
    ASSERT_EQ(countRows(db, "waveforms"), "14\n");
    ASSERT_EQ(countRows(db, "storedtags"), "14\n");

    // Away (a disk not plugged in looks the same): nothing goes, one line says why.
    fs::rename(root, root + ".away");
    cache->cleanup();
    EXPECT_EQ(libraryContent(db), before);
    const std::string log = cleanupLog(dir.path());
    EXPECT_NE(log.find("Rows under " + root + "/ kept: the folder is not there or is empty"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("0 files removed, 0 folders removed"), std::string::npos) << log;

    // Back: every row, waveform, stored tag and play count is there.
    fs::rename(root + ".away", root);
    cache->cleanup();
    EXPECT_EQ(libraryContent(db), before);

    // Really deleted from folders that are there: a file, and a folder with its sub-folders.
    fs::remove(root + "/d0/song 1.wav");
    fs::remove_all(root + "/d1");
    cache->cleanup();
    EXPECT_NE(cleanupLog(dir.path()).find("7 files removed, 3 folders removed"), std::string::npos)
        << cleanupLog(dir.path());
    EXPECT_EQ(countRows(db, "folders"), "4\n");
    for (const char* table : {"files", "waveforms", "storedtags"})
        EXPECT_EQ(countRows(db, table), "7\n") << table;
    EXPECT_EQ(shell(db, "SELECT count(*) FROM files WHERE name=" + sqlText(root + "/d0/song 1.wav") +
                            " OR substr(name, 1, " + std::to_string(root.size() + 4) + ")=" +
                            sqlText(root + "/d1/") + ";"),
              "0\n");
    EXPECT_EQ(shell(db, "SELECT count(*) FROM frames WHERE file NOT IN (SELECT ID FROM files);"),
              "0\n");
    cache.reset();
    expectIntact(db);
}

// A disk mounted inside the tree (a tmpfs in a private mount namespace) is unmounted:
// its mount point is left empty, and the cleanup keeps its rows until it is back.
TEST(LibraryCleanup, ADiskUnmountedInsideTheTreeKeepsItsRows) {
    CVN_RUN_IN_PRIVATE_MOUNTS();
    TempDir dir{"cvn-cleanup"};
    const std::string root = dir.file("music");
    makeTree(root, 1, 1, 2);
    // The disk's file system lives at "disk"; the tree sees it at its mount point "stick".
    const std::string disk = dir.file("disk"), point = root + "/stick";
    fs::create_directories(disk);
    fs::create_directories(point);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m"), 0);
    ASSERT_EQ(mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    makeTree(point + "/set", 1, 2, 2);
    const std::string db = dir.file("tagcache.db");
    auto cache = openLibrary(db);
    scan(*cache, root);
    useEveryFile(*cache, root);
    const std::string before = libraryContent(db);
    ASSERT_NE(shell(db, "SELECT count(*) FROM files WHERE substr(name, 1, " +
                            std::to_string(point.size()) + ")=" + sqlText(point) + ";"),
              "0\n");

    ASSERT_EQ(umount(point.c_str()), 0);
    ASSERT_TRUE(fs::is_empty(point));
    cache->cleanup();
    EXPECT_EQ(libraryContent(db), before);
    EXPECT_NE(cleanupLog(dir.path()).find("Rows under " + point + "/ kept"), std::string::npos)
        << cleanupLog(dir.path());

    ASSERT_EQ(mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
    cache->cleanup();
    EXPECT_EQ(libraryContent(db), before);
    cache.reset();
    expectIntact(db);
    umount(point.c_str());
    umount(disk.c_str());
}

}  // namespace
