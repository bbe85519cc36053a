// Browser folder objects over a real tree: audio made by sox, tags written by eyeD3,
// id3v2, mutagen and metaflac, zips by Info-ZIP. What a fill leaves in the database is
// read back by the sqlite3 shell and compared with what mutagen reads from the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/LibraryShell.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::TempDir;



// An SQL string literal for the shell.
std::string sqlText(const std::string& text) {
    return "'" + quoteSqlText(text) + "'";
}


std::vector<std::string> subfolders(const TagCacheDirectory& folder) {
    std::vector<std::string> out;
    for (int k = 0; k < folder.getSubfolderCount(); ++k) out.push_back(folder.getSubfolderName(k));
    return out;
}

class FolderTest : public ::testing::Test {
protected:
    void SetUp() override { cache = openLibrary(dbPath); }

    void TearDown() override {
        folders.clear();
        cache.reset();
        expectIntact(dbPath);
    }

    // A folder object as the tag cache makes it; queue off fills it here and now.
    TagCacheDirectory* open(const std::string& path, bool queue = false, bool deferred = false,
                            bool probeLengths = false) {
        folders.push_back(std::make_unique<TagCacheDirectory>(
            path, cache->getMainDatabase(), cache.get(), queue, probeLengths, deferred));
        return folders.back().get();
    }

    std::string sql(const std::string& statement) { return shell(dbPath, statement); }

    TempDir dir{"cvn-folders"};
    const std::string dbPath = dir.file("tagcache.db");
    std::unique_ptr<TagCache> cache;
    std::vector<std::unique_ptr<TagCacheDirectory>> folders;
};

class TreeTest : public FolderTest {
protected:
    void SetUp() override {
        FolderTest::SetUp();
        fs::create_directory(music);
        int status = 0;
        const std::string out = runCommand(
            quoted(kFixtures + "library_make_tree.sh") + " " + quoted(music) + " 2>&1", &status);
        ASSERT_EQ(status, 0) << out;
    }

    std::string fileId(const std::string& path) {
        const std::string out = sql("SELECT ID FROM files WHERE name=" + sqlText(path) + ";");
        return out.empty() ? out : out.substr(0, out.size() - 1);
    }

    // Counts of every table a folder's rows live in, and of the stored tags beside them.
    std::string rowCounts() {
        return sql(
            "SELECT (SELECT count(*) FROM folders), (SELECT count(*) FROM files), "
            "(SELECT count(*) FROM frames), (SELECT count(*) FROM waveforms), "
            "(SELECT count(*) FROM storedtags);");
    }

    const std::string music = dir.path() + "/music/";
};

// --- the kind rule ---------------------------------------------------------------------------

TEST_F(FolderTest, PathChoosesKindAndRow) {
    struct Case {
        const char* path;
        const char* stored;  // the folder's path after construction
        DirectoryKind kind;
        const char* rowName;  // name of its folders row; null: no row
    };
    const Case cases[] = {
        {"/m/Music", "/m/Music/", DiskFolder, "Music"},
        {"/m/Music/", "/m/Music/", DiskFolder, "Music"},  // the same row again
        {"itunes:Library", "itunes:Library/", ItunesList, "itunes:Library"},
        {"/l/a.M3U", "/l/a.M3U", PlaylistFile, "a.M3U"},
        {"/l/b.m3u8", "/l/b.m3u8", PlaylistFile, "b.m3u"},
        {"/l/c.WPL", "/l/c.WPL", PlaylistFile, "c.WP"},
        {"/l/x.spl", "/l/x.spl", PlaylistFile, "x.sp"},
        {"/l/x.spl/Rock", "/l/x.spl/Rock", PlaylistFile, "Roc"},  // a smart list's group
        {"search:abc", "search:abc", QueryList, nullptr},
        {"Search:abc", "Search:abc/", DiskFolder, "Search:abc"},  // keywords keep their case
        {"recurse:/m/", "recurse:/m/", QueryList, nullptr},
        {"vidalto:top", "vidalto:top", VideoStore, "vidalto:to"},
        {"medianet:q", "medianet:q", MusicStore, "medianet:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TagCacheDirectory* folder = open(c.path, true, true);
        EXPECT_EQ(folder->getKind(), c.kind);
        EXPECT_EQ(folder->getPath(), c.stored);
        if (!c.rowName) {
            EXPECT_EQ(folder->getFolderId(), "-1");
            continue;
        }
        EXPECT_EQ(
            sql("SELECT ID || '|' || name FROM folders WHERE path=" + sqlText(c.stored) + ";"),
            folder->getFolderId() + "|" + c.rowName + "\n");
    }
    EXPECT_EQ(sql("SELECT count(*) FROM folders;"), "10\n");

    // Kinds with nothing to list here (no service configured, an empty library) fill
    // as empty, complete lists.
    for (TagCacheDirectory* folder : {folders[2].get(), folders[3].get(), folders[8].get(),
                                      folders[11].get(), folders[12].get()}) {
        SCOPED_TRACE(folder->getPath());
        folder->fill();
        EXPECT_TRUE(folder->isComplete());
        EXPECT_EQ(folder->getProgress(), 1.0);
        EXPECT_EQ(folder->getEntryCount(), 0);
    }

    TagCacheDirectory* empty = open("");
    EXPECT_EQ(empty->getKind(), DiskFolder);
    EXPECT_EQ(empty->getFolderId(), "");
    EXPECT_EQ(empty->getEntryCount(), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM folders;"), "10\n");
}

TEST_F(FolderTest, AudioCdRootListsItsTracks) {
    int status = 0;
    runCommand("sh " + quoted(kFixtures + "decoder_make_cd_image.sh") + " " + quoted(dir.path()),
               &status);
    ASSERT_EQ(status, 0);
    TagCacheDirectory* disc = open("cdda:" + dir.file("disc.cue"));
    EXPECT_EQ(disc->getKind(), AudioCd);
    EXPECT_EQ(disc->getPath(), "cdda:" + dir.file("disc.cue") + "/");
    ASSERT_EQ(disc->getFileNameCount(), 2);
    EXPECT_EQ(disc->getFileName(0), "Track01.cda");
    EXPECT_EQ(disc->getFileName(1), "Track02.cda");
    EXPECT_EQ(disc->getProgress(), 1.0);

    // A drive without a disc lists no files, which still reads as an audio CD.
    EXPECT_EQ(open("cdda:" + dir.file("none.cue"))->getKind(), AudioCd);
}

TEST(MediaFiles, SupportedTable) {
    TempDir dir;
    int status = 0;
    runCommand("cd " + quoted(dir.path()) +
                   " && printf x > a.mp3 && printf x > A.CDG && zip -q with.zip a.mp3 A.CDG &&"
                   " zip -q without.zip a.mp3",
               &status);
    ASSERT_EQ(status, 0);
    struct Case {
        std::string path;
        bool supported;
        int kind;
    };
    const Case cases[] = {
        {"/x/a.MP3", true, kMediaAudio},
        {"/x/a.mp4", true, kMediaAudio},
        {"/x/a.wave", true, kMediaAudio},
        {"/x/a.m4v", true, kMediaVideo},
        {"/x/a.WebM", true, kMediaVideo},
        {"/x/a.cdg", true, kMediaCdg},
        {"/x/a.cue", true, kMediaCueSheet},
        {"/x/a.txt", false, 0},
        {"mp3", false, 0},
        {"/x/missing.zip", true, kMediaKaraokeZip},
        {dir.file("with.zip"), true, kMediaKaraokeZip},
        {dir.file("without.zip"), false, kMediaKaraokeZip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int kind = -1;
        EXPECT_EQ(isSupportedMediaFile(c.path, &kind), c.supported);
        EXPECT_EQ(kind, c.kind);
    }
}

// --- entries ---------------------------------------------------------------------------------

TEST_F(FolderTest, EntryEditingKeepsInfosAndReferences) {
    const int liveBefore = CID3v2Tag::getLiveTagCount();
    TagCacheDirectory* list = open("", true, true);
    auto append = [&](const std::string& path) {
        auto* tag = new CID3v2Tag();
        tag->path = path;
        list->appendEntry(tag);
        return tag;
    };
    std::vector<CID3v2Tag*> tags;
    for (int k = 0; k < 10; ++k) tags.push_back(append("/p/" + std::to_string(k) + ".mp3"));
    for (int k = 0; k < 10; ++k) EXPECT_EQ(list->getEntryInfo(k)->id, k + 1);
    EXPECT_EQ(list->getEntryInfo(10), nullptr);

    list->setEntryText(3, "Singer");
    list->setEntryText(42, "nobody");
    EXPECT_EQ(list->getEntryText(3), "Singer");
    EXPECT_EQ(list->getEntryText(4), "");
    EXPECT_EQ(list->getEntryText(-1), "");

    list->moveEntry(5, 99);  // to the end; 6..9 move up one place
    const std::vector<std::string> moved = {"/p/0.mp3", "/p/1.mp3", "/p/2.mp3", "/p/3.mp3",
                                            "/p/4.mp3", "/p/6.mp3", "/p/7.mp3", "/p/8.mp3",
                                            "/p/9.mp3", "/p/5.mp3"};
    EXPECT_EQ(entryPaths(*list), moved);
    EXPECT_EQ(list->getEntryInfo(9)->id, 6);
    EXPECT_EQ(list->getEntryInfo(5)->id, 7);
    list->moveEntry(-1, 3);
    list->moveEntry(10, 3);
    EXPECT_EQ(entryPaths(*list), moved);
    list->moveEntry(9, 0);
    EXPECT_EQ(list->getEntry(0)->path, "/p/5.mp3");
    EXPECT_EQ(list->getEntryText(4), "Singer");  // the singer travelled with its entry
    list->moveEntry(0, 9);

    // A hint at another file removes the first entry of the path; an empty path removes
    // the hinted entry; of two entries of one file, the hinted one goes.
    tags[2]->addRef();
    list->removeEntry("/p/2.mp3", 0);
    EXPECT_EQ(tags[2]->getRefCount(), 1);  // the list gave its reference back
    tags[2]->release();
    list->removeEntry("", 0);
    EXPECT_EQ(list->getEntry(0)->path, "/p/1.mp3");
    tags[7]->addRef();
    list->appendEntry(tags[7]);  // a second entry of 7, borrowed with a reference
    list->setEntryText(list->getEntryCount() - 1, "second");
    list->removeEntry("/p/7.mp3", list->getEntryCount() - 1);
    EXPECT_EQ(list->getEntryCount(), 8);
    EXPECT_EQ(list->getEntryText(list->getEntryCount() - 1), "");
    EXPECT_EQ(entryPaths(*list),
              (std::vector<std::string>{"/p/1.mp3", "/p/3.mp3", "/p/4.mp3", "/p/6.mp3", "/p/7.mp3",
                                        "/p/8.mp3", "/p/9.mp3", "/p/5.mp3"}));
    list->removeEntry("/p/none.mp3", 3);
    EXPECT_EQ(list->getEntryCount(), 8);
    EXPECT_TRUE(list->isModified());

    list->clear(false);
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), liveBefore);
    append("/p/new.mp3");
    EXPECT_EQ(list->getEntryInfo(0)->id, 1);
    folders.clear();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), liveBefore);
}

// --- disk folders and their rows --------------------------------------------------------------

TEST_F(TreeTest, FillAgreesWithMutagen) {
    // Items that are not files or folders are passed over; other files are listed.
    ASSERT_EQ(mkfifo((music + "pipe.mp3").c_str(), 0600), 0);
    fs::create_symlink(music + "gone.mp3", music + "dangling.mp3");
    std::ofstream(music + "notes.txt") << "x";

    TagCacheDirectory* root = open(music);
    EXPECT_EQ(subfolders(*root), (std::vector<std::string>{"100%_off*", "Blank Folder", "case",
                                                           "flac", "It's \"quoted\"", "karaoke"}));
    ASSERT_EQ(root->getFileNameCount(), 1);
    EXPECT_EQ(root->getFileName(0), "notes.txt");
    EXPECT_EQ(root->getEntryCount(), 0);
    EXPECT_TRUE(root->isComplete());

    const std::vector<std::string> names = {"Blank Folder/", "It's \"quoted\"/", "100%_off*/",
                                            "flac/", "case/"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TagCacheDirectory* folder = open(music + name);
        EXPECT_EQ(folder->getProgress(), 1.0);
        EXPECT_EQ(sql("SELECT parent || '|' || name || '|' || incomplete FROM folders WHERE ID=" +
                      folder->getFolderId() + ";"),
                  root->getFolderId() + "|" + name.substr(0, name.size() - 1) + "|0\n");
        for (const std::string& path : entryPaths(*folder)) files.push_back(path);
    }
    // Two files whose names differ only in case are two entries with two rows.
    EXPECT_NE(fileId(music + "case/Song.mp3"), fileId(music + "case/song.mp3"));
    EXPECT_EQ(sql("SELECT hex(value) FROM frames WHERE name='TIT2' AND file=" +
                  fileId(music + "case/Song.mp3") + ";"),
              "5570706572\n");  // "Upper"
    ASSERT_EQ(files.size(), 7u);
    // The cut comment of long.mp3 has a test of its own.
    files.erase(std::find(files.begin(), files.end(), music + "100%_off*/long.mp3"));

    // Every frame mutagen reads that the library keeps is in the frames rows, and
    // nothing else is.
    std::string arguments;
    for (const std::string& path : files) arguments += " " + quoted(path);
    int status = 0;
    const std::vector<std::string> expected = lines(runCommand(
        "/usr/bin/python3 " + quoted(kFixtures + "library_mutagen_frames.py") + arguments,
        &status));
    ASSERT_EQ(status, 0);
    std::vector<std::string> stored = lines(
        sql("SELECT f.name || '|' || r.name || '|' || hex(r.value) FROM frames r JOIN files f ON "
            "f.ID = r.file WHERE f.name NOT LIKE '%/long.mp3';"));
    // The tag model keeps the terminator mutagen writes after a user text's value.
    for (std::string& row : stored) {
        if (row.find("|TXXX|") != std::string::npos && row.size() > 2 &&
            row.compare(row.size() - 2, 2, "00") == 0)
            row.resize(row.size() - 2);
    }
    std::multiset<std::string> remaining(stored.begin(), stored.end());
    auto rowsLeft = [&] {
        std::string out;
        for (const std::string& row : remaining) out += "\n  row: " + row;
        return out;
    };
    for (const std::string& line : expected) {
        if (line.back() == '*') {
            const std::string prefix = line.substr(0, line.size() - 1);
            auto it = std::find_if(remaining.begin(), remaining.end(), [&](const std::string& s) {
                return s.compare(0, prefix.size(), prefix) == 0;
            });
            ASSERT_NE(it, remaining.end()) << line;
            remaining.erase(it);
            continue;
        }
        auto it = remaining.find(line);
        ASSERT_NE(it, remaining.end()) << line << rowsLeft();
        remaining.erase(it);
    }
    EXPECT_TRUE(remaining.empty()) << rowsLeft();

    // File rows: the full path, type 1, the modification time on disk.
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(
            sql("SELECT type || '|' || modifieddate FROM files WHERE name=" + sqlText(path) + ";"),
            "1|" + std::to_string(getFileModifiedTime(path)) + "\n");
    }
}

TEST_F(TreeTest, LongTextsAndPicturesMarkTheTagIncomplete) {
    const std::string folderPath = music + "100%_off*/";
    const std::string before = runCommand("md5sum " + quoted(folderPath) + "*.mp3");
    TagCacheDirectory* folder = open(folderPath);
    ASSERT_EQ(entryPaths(*folder),
              (std::vector<std::string>{folderPath + "long.mp3", folderPath + "mutagen.mp3"}));

    // The comment stays whole in memory; its row holds the first 512 bytes.
    const std::string longId = fileId(folderPath + "long.mp3");
    EXPECT_EQ(folder->getEntry(0)->getComment(), [] {
        std::string s;
        for (int k = 0; k < 200; ++k) s += "0123456789";
        return s;
    }());
    EXPECT_EQ(
        sql("SELECT length(value) || '|' || incomplete FROM frames WHERE name='COMM' AND file=" +
            longId + ";"),
        "512|1\n");
    EXPECT_EQ(sql("SELECT incomplete FROM files WHERE ID=" + longId + ";"), "1\n");
    EXPECT_FALSE(folder->getEntry(0)->incomplete);

    // The picture and timing events leave the tag in memory, which says it lacks them.
    CID3v2Tag* withPicture = folder->getEntry(1);
    EXPECT_TRUE(withPicture->incomplete);
    for (int k = 0; k < withPicture->getFrameCount(); ++k) {
        EXPECT_NE(withPicture->getFrameAt(k)->id, "APIC");
        EXPECT_NE(withPicture->getFrameAt(k)->id, "ETCO");
    }
    EXPECT_EQ(
        sql("SELECT incomplete FROM files WHERE name=" + sqlText(folderPath + "mutagen.mp3") + ";"),
        "1\n");
    EXPECT_EQ(runCommand("md5sum " + quoted(folderPath) + "*.mp3"), before);  // files untouched

    // Read back from the rows, the cut comment keeps its mark.
    TagCacheDirectory* again = open(folderPath);
    CID3v2Tag* fromRows = again->getEntry(0);
    EXPECT_TRUE(fromRows->incomplete);
    EXPECT_EQ(fromRows->getComment().size(), 512u);
}

TEST_F(TreeTest, ChangedFileIsReadAgainAndItsFramesReplaced) {
    const std::string folderPath = music + "Blank Folder/";
    const std::string song = folderPath + "eye song.mp3";
    TagCacheDirectory* folder = open(folderPath);
    ASSERT_EQ(folder->getEntryCount(), 1);
    const std::string id = fileId(song);

    auto retag = [&](const std::string& title, const std::string& date) {
        int status = 0;
        runCommand("id3v2 -t " + quoted(title) + " " + quoted(song) + " && touch -d " +
                       quoted(date) + " " + quoted(song),
                   &status);
        ASSERT_EQ(status, 0);
    };
    auto titleRows = [&] {
        return sql("SELECT CAST(value AS TEXT) FROM frames WHERE name='TIT2' AND file=" + id + ";");
    };
    auto modifiedRow = [&] { return sql("SELECT modifieddate FROM files WHERE ID=" + id + ";"); };
    auto stat = [&] { return runCommand("stat -c %Y " + quoted(song)); };

    // The complete folder filled again compares with the disk.
    retag("Second", "2020-01-02 03:04:05 UTC");
    folder->fill();
    EXPECT_EQ(folder->getEntry(0)->getFrameText("TIT2"), "Second");
    EXPECT_EQ(titleRows(), "Second\n");
    EXPECT_EQ(modifiedRow(), stat());
    EXPECT_EQ(modifiedRow(), "1577934245\n");

    // A new object of the folder reads the rows and finds the file changed.
    retag("Third", "2021-05-06 07:08:09 UTC");
    TagCacheDirectory* again = open(folderPath);
    ASSERT_EQ(again->getEntryCount(), 1);
    EXPECT_EQ(again->getEntry(0)->getFrameText("TIT2"), "Third");
    EXPECT_EQ(titleRows(), "Third\n");
    EXPECT_EQ(modifiedRow(), stat());
    EXPECT_EQ(fileId(song), id);  // the same row, rewritten
}

TEST_F(TreeTest, KaraokePairIsListedOnceAsItsGraphics) {
    const std::string folderPath = music + "karaoke/";
    const std::vector<std::string> expected = {folderPath + "solo.cdg", folderPath + "song.cdg",
                                               folderPath + "with.zip"};
    TagCacheDirectory* folder = open(folderPath);
    EXPECT_EQ(entryPaths(*folder), expected);
    EXPECT_EQ(folder->getEntry(1)->getFrameText("TIT2"), "Karaoke");  // the sound's tag
    // Listed from the rows, the pair still comes once.
    EXPECT_EQ(entryPaths(*open(folderPath)), expected);
}

TEST_F(TreeTest, LengthsAreMeasuredWhenTheTagHasNone) {
    const std::string folderPath = music + "lengths/";
    fs::create_directory(folderPath);
    int status = 0;
    runCommand("sox -R -n -r 44100 -c 2 " + quoted(folderPath + "a.aif") + " synth 1.5 sine 440",
               &status);
    ASSERT_EQ(status, 0);
    std::ofstream(folderPath + "broken.mp3") << "not audio at all";
    cache->logAll = true;

    TagCacheDirectory* folder = open(folderPath, false, false, true);
    ASSERT_EQ(entryPaths(*folder),
              (std::vector<std::string>{folderPath + "a.aif", folderPath + "broken.mp3"}));
    // 1.5 s at 44.1 kHz: 66150 frames, 1500 ms.
    EXPECT_EQ(folder->getEntry(0)->getFrameText("TLEN"), "1500");
    EXPECT_EQ(sql("SELECT CAST(value AS TEXT) FROM frames WHERE name='TLEN' AND file=" +
                  fileId(folderPath + "a.aif") + ";"),
              "1500\n");
    EXPECT_EQ(folder->getEntry(1)->getFrameText("TLEN"), "");  // listed all the same

    const std::string log = readFileToString(dir.file("dblogfile.txt"));
    for (const std::string& line :
         {"*** initFromDB: " + folderPath + "\n", "*** updateFromDisk: " + folderPath + "\n",
          "Get Length: " + folderPath + "a.aif : 1500 (insertindb: true)\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

TEST_F(TreeTest, FileWhoseFolderHasNoRowIsFoundByItsName) {
    const std::string folderPath = music + "Blank Folder/";
    const std::string song = folderPath + "eye song.mp3";
    TagCacheDirectory* folder = open(folderPath);
    sql("UPDATE folders SET path='/elsewhere/' WHERE ID=" + folder->getFolderId() + ";");
    TagCacheDirectory* other = open(music + "karaoke/");
    CID3v2Tag* tag = other->loadTagFromDatabase("", song, false, "");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->getFrameText("TIT2"), "Eye Title");
    EXPECT_EQ(tag->getRefCount(), 1);
    tag->release();
    EXPECT_EQ(other->loadTagFromDatabase("", music + "Blank Folder/none.mp3", false, ""), nullptr);
}

// Whether the thread is blocked opening the path: what it waits in is read from the
// kernel's record of its current system call, and the path from its own memory (read as
// another process would, so a stale pointer gives no match rather than a fault).
bool isBlockedOpening(pid_t thread, const std::string& path) {
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    std::string directory, name;
    if (!(in >> number >> directory >> name) || number != SYS_openat) return false;
    std::string seen(path.size() + 1, '\0');
    iovec local{seen.data(), seen.size()};
    iovec remote{reinterpret_cast<void*>(std::stoull(name, nullptr, 16)), seen.size()};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) ==
               static_cast<ssize_t>(seen.size()) &&
           seen == path + std::string(1, '\0');
}

// Runs the folder's fill on a thread and asks it to stop once it is inside the disk
// pass. The fill reads a karaoke file whose sound companion carries this thread's write
// lease: the kernel holds any other open of it until the lease goes. The cancel is set
// while the fill is seen held in that open, and only then is the lease let go, so the
// fill goes on and ends. False when the file system gives no lease (nothing was run).
bool fillCancelledInDiskPass(TagCacheDirectory& folder, const std::string& companion) {
    // The lease's break notice is a signal whose default ends the process.
    struct IgnoreBreakNotice {
        void (*previous)(int) = std::signal(SIGIO, SIG_IGN);
        ~IgnoreBreakNotice() { std::signal(SIGIO, previous); }
    } ignore;
    int lease = ::open(companion.c_str(), O_WRONLY);
    if (lease < 0 || fcntl(lease, F_SETLEASE, F_WRLCK) != 0) {
        if (lease >= 0) ::close(lease);
        return false;
    }
    std::atomic<pid_t> fillThread{0};
    std::atomic<bool> done{false};
    std::thread filler([&] {
        fillThread = gettid();
        folder.fill();
        done = true;
    });
    bool cancelled = false;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done) {
        if (lease >= 0 && fillThread != 0 && isBlockedOpening(fillThread, companion)) {
            folder.cancelRequested = true;
            cancelled = true;
        } else if (lease >= 0 && std::chrono::steady_clock::now() > bound) {
            ADD_FAILURE() << "the fill was not seen waiting in the companion's open";
        }
        if (lease >= 0 && (cancelled || std::chrono::steady_clock::now() > bound)) {
            fcntl(lease, F_SETLEASE, F_UNLCK);
            ::close(lease);
            lease = -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    filler.join();
    if (lease >= 0) ::close(lease);
    EXPECT_TRUE(cancelled) << "the fill never opened the companion";
    return true;
}

TEST_F(TreeTest, CancelledFillsEndAsTheirPassSays) {
    const std::string folderPath = music + "cancel/";
    fs::create_directory(folderPath);
    fs::copy_file(music + "Blank Folder/eye song.mp3", folderPath + "a.mp3");
    TagCacheDirectory* first = open(folderPath);
    ASSERT_TRUE(first->isComplete());
    auto rowIncomplete = [&] {
        return sql("SELECT incomplete FROM folders WHERE ID=" + first->getFolderId() + ";");
    };

    // During the database pass: not complete, progress 0.
    TagCacheDirectory* inRows = open(folderPath, true);
    inRows->cancelRequested = true;
    inRows->fill();
    EXPECT_FALSE(inRows->isComplete());
    EXPECT_EQ(inRows->getProgress(), 0.0);
    EXPECT_FALSE(inRows->cancelRequested);

    // During the disk pass that follows it: the list from the rows stands, complete, and
    // the folder's row says the pass did not finish.
    fs::copy_file(music + "karaoke/song.cdg", folderPath + "song.cdg");
    fs::copy_file(music + "Blank Folder/eye song.mp3", folderPath + "song.mp3");
    TagCacheDirectory* inDisk = open(folderPath, true);
    if (!fillCancelledInDiskPass(*inDisk, folderPath + "song.mp3"))
        GTEST_SKIP() << "the file system gives no leases";
    EXPECT_TRUE(inDisk->isComplete());
    EXPECT_EQ(inDisk->getProgress(), 1.0);
    EXPECT_FALSE(inDisk->cancelRequested);
    EXPECT_EQ(rowIncomplete(), "1\n");

    // A disk pass of a complete folder: still complete, progress 0, row incomplete.
    first->fill();
    EXPECT_EQ(rowIncomplete(), "0\n");
    int status = 0;
    runCommand("touch -d '2022-02-02 UTC' " + quoted(folderPath + "song.cdg"), &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(fillCancelledInDiskPass(*inDisk, folderPath + "song.mp3"));
    EXPECT_TRUE(inDisk->isComplete());
    EXPECT_EQ(inDisk->getProgress(), 0.0);
    EXPECT_EQ(rowIncomplete(), "1\n");
}

TEST_F(TreeTest, RowsStayWhileTheirFolderIsAwayAndGoWithFilesDeletedFromIt) {
    const std::vector<std::string> names = {
        "", "Blank Folder/", "It's \"quoted\"/", "100%_off*/", "flac/", "case/", "karaoke/"};
    for (const std::string& name : names) open(music + name);
    sql("INSERT INTO waveforms (file, nbStripes, waveform) SELECT ID, 100, x'01' FROM files;"
        "INSERT INTO storedtags (file, filename, tag) SELECT ID, name, 'x' FROM files;");
    const std::string counts = rowCounts();
    folders.clear();

    // The tree renamed away (a drive not mounted): its remembered paths fill empty and
    // nothing of the library goes.
    fs::rename(music, dir.path() + "/elsewhere");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TagCacheDirectory* folder = open(music + name);
        EXPECT_EQ(folder->getEntryCount(), 0);
        EXPECT_EQ(folder->getSubfolderCount(), 0);
        EXPECT_EQ(folder->getProgress(), 1.0);
    }
    const std::string song = music + "Blank Folder/eye song.mp3";
    EXPECT_EQ(folders.back()->loadTagFromDatabase("", song, true, ""), nullptr);
    EXPECT_EQ(rowCounts(), counts);
    folders.clear();
    fs::rename(dir.path() + "/elsewhere", music);

    // A file deleted from a present folder, and a folder deleted from a present parent,
    // lose their rows.
    const std::string songId = fileId(song);
    const std::string flacFileId = fileId(music + "flac/a.flac");
    ASSERT_FALSE(songId.empty());
    fs::remove(song);
    fs::remove_all(music + "flac");
    TagCacheDirectory* root = open(music);
    EXPECT_EQ(subfolders(*root), (std::vector<std::string>{"100%_off*", "Blank Folder", "case",
                                                           "It's \"quoted\"", "karaoke"}));
    EXPECT_EQ(open(music + "Blank Folder/")->getEntryCount(), 0);
    for (const std::string& id : {songId, flacFileId}) {
        EXPECT_EQ(sql("SELECT (SELECT count(*) FROM files WHERE ID=" + id +
                      "), (SELECT count(*) FROM frames WHERE file=" + id +
                      "), (SELECT count(*) FROM waveforms WHERE file=" + id + ");"),
                  "0|0|0\n");
    }
    EXPECT_EQ(sql("SELECT count(*) FROM folders WHERE path=" + sqlText(music + "flac/") + ";"),
              "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "9\n");
}

TEST_F(TreeTest, PlaysAreLoggedInRowsAndTheListedTag) {
    const std::string folderPath = music + "It's \"quoted\"/";
    const std::string song = folderPath + "id's.mp3";
    TagCacheDirectory* folder = open(folderPath);
    const std::string id = fileId(song);
    folder->logPlay(song, 1700000000);
    folder->logPlay(song, 1700000600);
    EXPECT_EQ(sql("SELECT file || '|' || filename || '|' || playdate FROM playlog ORDER BY ID;"),
              id + "|" + song + "|1700000000\n" + id + "|" + song + "|1700000600\n");
    EXPECT_EQ(sql("SELECT playcount || '|' || lastplayeddate FROM files WHERE ID=" + id + ";"),
              "2|1700000600\n");
    EXPECT_EQ(folder->getEntry(0)->playCount, 2);
    EXPECT_EQ(folder->getEntry(0)->lastPlayed, 1700000600);

    // A file without a row is not logged; the list still shows the play.
    folder->logPlay(folderPath + "ID's.mp3", 1700001000);
    EXPECT_EQ(sql("SELECT count(*) FROM playlog;"), "2\n");
    EXPECT_EQ(folder->getEntry(0)->playCount, 2);

    TagCacheDirectory* again = open(folderPath);
    EXPECT_EQ(again->getEntry(0)->playCount, 2);
    EXPECT_EQ(again->getEntry(0)->lastPlayed, 1700000600);
}

// An ID3v2.3 tag of text frames, as the bytes a file starts with.
std::string id3v23Tag(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, text] : frames) {
        const uint32_t n = static_cast<uint32_t>(text.size() + 1);
        body += id;
        body +=
            {char(n >> 24), char(n >> 16), char(n >> 8), char(n), 0, 0, 0};  // size, flags, Latin-1
        body += text;
    }
    const uint32_t n = static_cast<uint32_t>(body.size());
    return std::string("ID3\x03\x00\x00", 6) +
           std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F),
                       char(n & 0x7F)} +
           body;
}

TEST_F(TreeTest, FrameIdsWithQuotesAreStoredAsText) {
    const std::string folderPath = music + "quoted ids/";
    fs::create_directory(folderPath);
    const std::string audio = readFileToString(music + "karaoke/song.mp3");
    const size_t audioStart = 10 + ((size_t(audio[6]) << 21) | (size_t(audio[7]) << 14) |
                                    (size_t(audio[8]) << 7) | size_t(audio[9]));
    std::ofstream(folderPath + "q.mp3", std::ios::binary)
        << id3v23Tag({{"TIT2", "Quoted"}, {"TPE1", "Ids"}, {"T'X1", "v'1"}, {"T');", "x"}})
        << audio.substr(audioStart);
    const std::string schema = sql("SELECT sql FROM sqlite_master;");

    TagCacheDirectory* folder = open(folderPath);
    ASSERT_EQ(folder->getEntryCount(), 1);
    EXPECT_EQ(sql("SELECT name || '=' || CAST(value AS TEXT) FROM frames WHERE file=" +
                  fileId(folderPath + "q.mp3") + " ORDER BY ID;"),
              "TIT2=Quoted\nTPE1=Ids\nT'X1=v'1\nT');=x\n");
    EXPECT_EQ(sql("SELECT sql FROM sqlite_master;"), schema);
    // Read back from the rows, the frame keeps its id.
    EXPECT_EQ(open(folderPath)->getEntry(0)->getFrameText("T'X1"), "v'1");
}

}  // namespace

// A killed write's temp file beside a track is never listed, by the browser's listing or
// by a fill of the folder.
TEST_F(FolderTest, TempFilesOfKilledWritesAreNeverListed) {
    const std::string folder = dir.path() + "/killed/";
    fs::create_directory(folder);
    writeFileAtomic(folder + "song.mp3", "ID3");
    writeFileAtomic(folder + ".song.mp3.corvane-Ab12Z9.tmp", "half a song");
    writeFileAtomic(folder + ".hidden.mp3", "ID3");  // a hidden file of the user's own
    TagCacheDirectory* listing = open(folder);
    listing->fill();
    std::vector<std::string> names;
    for (int k = 0; k < listing->getFileNameCount(); ++k) names.push_back(listing->getFileName(k));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.mp3", "song.mp3"}));
    for (int k = 0; k < listing->getEntryCount(); ++k)
        EXPECT_EQ(listing->getEntry(k)->path.find(".corvane-"), std::string::npos);
}
