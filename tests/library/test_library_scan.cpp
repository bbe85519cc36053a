// Tree scans over generated trees: the folder count against find(1), one files row per
// media file, a link loop, a scan stopped by closing and resumed by the next start, and
// a scanning process killed outright.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tests/library/LibraryShell.h"
#include "tests/library/TagCacheGate.h"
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

}  // namespace
