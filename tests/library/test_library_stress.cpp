// The library under many hands at once: decks playing and asking for tags, the browser
// refilling, sorting and reading folders and searches, files coming and going, a drive
// mounted and unmounted (a tmpfs in a private mount namespace) and waveforms stored
// twice at once. Run by the ThreadSanitizer preset as well; afterwards every play is
// counted once, every waveform has one row, and the drive has all its rows.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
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

// A library of a few folders and a drive whose file system lives at "disk" and is seen
// at its mount point "drive" (a bind mount), so that unmounting the point keeps the
// files for the next mount.
class LibraryStress : public ::testing::Test {
protected:
    void SetUp() override {
        int status = -1;
        runCommand("sox -n -r 8000 -c 1 -b 16 " + quoted(wav) + " synth 0.05 sine 440 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        if (gate) gate->open();
        cache.reset();
        if (mounted) {
            umount(point.c_str());
            umount(disk.c_str());
        }
    }
    // A folder of n copies of the one sound; its path with "/".
    std::string folderOf(const std::string& path, int n) {
        fs::create_directories(path);
        for (int k = 0; k < n; ++k)
            fs::copy_file(wav, path + "/" + std::to_string(k) + ".wav",
                          fs::copy_options::overwrite_existing);
        return path + "/";
    }
    // The disk, its drive folders and the mount point.
    void makeDrive() {
        fs::create_directories(disk);
        fs::create_directories(point);
        ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m"), 0);
        mounted = true;
        ASSERT_EQ(mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0);
        for (const char* name : {"d0", "d1"})
            driveFolders.push_back(folderOf(point + "/" + name, 3));
    }
    void plugIn() { ASSERT_EQ(mount(disk.c_str(), point.c_str(), nullptr, MS_BIND, nullptr), 0); }
    void pullOut() { ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0); }
    // The drive's rows as the sqlite3 shell reads them.
    std::string driveRows() {
        return shell(driveDb,
                     "SELECT 'folders', path FROM folders ORDER BY path;"
                     "SELECT 'files', name FROM files ORDER BY name;");
    }
    // Every folder filled now, on this thread.
    void fillAll(const std::vector<std::string>& folders) {
        for (const std::string& f : folders) cache->getDirectory(f, false, false, false, 0);
    }

    TempDir dir{"cvn-stress"};
    const std::string wav = dir.file("one.wav");
    const std::string dbPath = dir.file("tagcache.db");
    const std::string driveDb = dir.file("drive.db");
    const std::string disk = dir.file("disk");
    const std::string point = dir.file("drive");
    const std::string root = point + "/";
    bool mounted = false;
    std::vector<std::string> driveFolders;
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<WorkerGate> gate;
};

// The drive is pulled out while the worker reads its root for the first time: the
// mount point is then an empty folder, which says nothing about the drive's files, and
// the unmount that follows waits for the worker. Every row of the drive is kept.
TEST_F(LibraryStress, AnUnmountDuringAScanOfTheDriveLosesNoRows) {
    CVN_RUN_IN_PRIVATE_MOUNTS();
    makeDrive();
    folderOf(point, 2);  // files in the drive's root too
    driveFolders.push_back(folderOf(point + "/d0/deep", 2));
    cache = openLibrary(dbPath);
    cache->mount(driveDb, root);
    driveFolders.push_back(root);
    fillAll(driveFolders);
    cache->unmount(root);
    const std::string before = driveRows();
    ASSERT_NE(before.find(root + "d0/deep/1.wav"), std::string::npos) << before;
    ASSERT_NE(before.find(root + "1.wav"), std::string::npos) << before;

    cache->mount(driveDb, root);
    gate = std::make_unique<WorkerGate>(*cache);
    cache->getDirectory(root, true, false, false, 1);
    ASSERT_TRUE(gate->waitArrived(1));
    pullOut();
    std::thread unmounting([&] { cache->unmount(root); });
    gate->open();
    unmounting.join();
    ASSERT_TRUE(waitIdle(*cache));
    EXPECT_EQ(cache->getDatabaseCount(), 1);
    EXPECT_EQ(driveRows(), before);

    // Back again, the drive lists what it had.
    plugIn();
    cache->mount(driveDb, root);
    TagCacheDirectory* back = cache->getDirectory(root, false, false, true, 0);
    EXPECT_EQ(entryPaths(*back), (std::vector<std::string>{root + "0.wav", root + "1.wav"}));
    EXPECT_EQ(driveRows(), before);
}

// The drive's folders here hold files only: a folder read for the first time while the
// drive is pulled out between its look at itself and at its sub-folders still takes
// those sub-folders for deleted.
TEST_F(LibraryStress, PlaysRefillsChurnMountsAndWaveformsAtOnce) {
    CVN_RUN_IN_PRIVATE_MOUNTS();
    makeDrive();
    std::vector<std::string> folders, songs;
    for (int f = 0; f < 3; ++f) {
        folders.push_back(folderOf(dir.file("music/f" + std::to_string(f)), 4));
        for (int k = 0; k < 4; ++k) songs.push_back(folders.back() + std::to_string(k) + ".wav");
    }
    const std::string churn = folderOf(dir.file("music/churn"), 2);
    cache = openLibrary(dbPath);
    cache->mount(driveDb, root);
    fillAll(folders);
    fillAll(driveFolders);
    fillAll({churn});
    const std::string driveBefore = driveRows();
    ASSERT_NE(driveBefore.find(root + "d1/2.wav"), std::string::npos) << driveBefore;

    constexpr int kRounds = 12;
    std::atomic<int> plays{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> hands;
    // Two decks: each asks for a tag, plays it and reads its counters.
    for (int deck = 0; deck < 2; ++deck) {
        hands.emplace_back([&, deck] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t k = deck; k < songs.size(); k += 2) {
                    CID3v2Tag* tag = cache->getFileTag(songs[k]);
                    if (tag->path != songs[k]) failed = true;
                    cache->logPlay(songs[k], 1700000000 + round);
                    ++plays;
                    if (tag->playCount < 0 || tag->lastPlayed < 0) failed = true;
                }
            }
        });
    }
    // The browser: urgent refreshes, sorts and reads of folders, a search over every
    // database, and the drive's folders as they come and go.
    hands.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (const std::string& f : folders) {
                TagCacheDirectory* folder = cache->getDirectory(f, true, round % 2 == 0, true, 0);
                folder->sortBy(round % 3 == 0 ? "Shuffle" : "Playcount", false);
                EntriesHold hold(*folder);
                for (int e = 0; e < folder->getEntryCount(); ++e)
                    if (folder->getEntry(e)->path.compare(0, f.size(), f) != 0) failed = true;
            }
            TagCacheDirectory* search = cache->getDirectory("search:wav", true, true, true, 1);
            {
                EntriesHold hold(*search);
                for (int e = 0; e < search->getEntryCount(); ++e)
                    if (search->getEntry(e)->path.empty()) failed = true;
            }
            cache->getDirectory(driveFolders[round % driveFolders.size()], true, true, true, 1);
            cache->getDirectory(churn, true, false, true, 1);
        }
    });
    // Files come and go.
    hands.emplace_back([&] {
        for (int round = 0; round < kRounds * 2; ++round) {
            const std::string name = churn + "c" + std::to_string(round % 5) + ".wav";
            if (fs::exists(name)) {
                fs::remove(name);
                cache->deleteFile(name);
            } else {
                fs::copy_file(wav, name);
                cache->getFileTag(name);
            }
        }
    });
    // The drive is pulled out and plugged in, with its folders queued around it.
    hands.emplace_back([&] {
        for (int round = 0; round < kRounds / 2; ++round) {
            for (const std::string& f : driveFolders) cache->getDirectory(f, true, true, true, 1);
            pullOut();
            cache->unmount(root);
            plugIn();
            cache->mount(driveDb, root);
        }
    });
    // Two hands store the same waveforms at once.
    for (int hand = 0; hand < 2; ++hand) {
        hands.emplace_back([&, hand] {
            for (int round = 0; round < kRounds; ++round)
                for (const std::string& song : songs)
                    cache->storeWaveform(song, 100 + round % 3, std::string(4, char('a' + hand)),
                                         1.0, "l", "m", "h");
        });
    }
    for (std::thread& hand : hands) hand.join();
    EXPECT_FALSE(failed);
    ASSERT_TRUE(waitIdle(*cache));

    // Every play counted once, in the log and on its file's row.
    EXPECT_EQ(shell(dbPath, "SELECT count(*) FROM playlog;"), std::to_string(plays.load()) + "\n");
    EXPECT_EQ(shell(dbPath, "SELECT sum(playcount) FROM files;"),
              std::to_string(plays.load()) + "\n");
    // The drive's paths, used while it was not mounted, are plain folders of the main
    // library then; the music folders' rows are each there once.
    const std::string music = dir.file("music/f");
    EXPECT_EQ(
        shell(dbPath, "SELECT count(*), count(DISTINCT name) FROM files WHERE substr(name, 1, " +
                          std::to_string(music.size()) + ")='" + quoteSqlText(music) + "';"),
        "12|12\n");
    // One waveform row per file and count of stripes.
    EXPECT_EQ(shell(dbPath,
                    "SELECT count(*), count(DISTINCT file || '/' || nbStripes) FROM "
                    "waveforms;"),
              std::to_string(songs.size() * 3) + "|" + std::to_string(songs.size() * 3) + "\n");
    cache.reset();
    expectIntact(dbPath);
    expectIntact(driveDb);
    EXPECT_EQ(driveRows(), driveBefore);
}

}  // namespace
