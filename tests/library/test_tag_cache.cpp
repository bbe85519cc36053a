// The tag cache: its path form, the work queue with a worker held at its fill point,
// progress, what closing leaves for the next start, drive databases, and the per-file
// storage and upkeep, every row read back by the sqlite3 shell.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/LibraryShell.h"
#include "tests/library/TagCacheGate.h"
#include "tests/support/TestSupport.h"
#include "tests/tags/TagTestUtil.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::TempDir;

// quoteSqlText treats only the inside of the text; the enclosing quotes are added here, so callers
// must not add their own. Folder names such as o'neil reach the shell's SQL through this.
std::string sqlText(const std::string& text) {
    return "'" + quoteSqlText(text) + "'";
}

// A short WAV made by sox, the library's smallest real media file.
void makeWav(const std::string& path) {
    // Starts at a failing value, so a command that never sets its status cannot pass for a
    // success.
    int status = -1;
    std::string quoted = "'";
    // Inside single quotes the shell has no escape, so each apostrophe closes the quote, adds an
    // escaped one and opens it again: it's becomes 'it'\''s. The last closing quote is part of the
    // command on the next line.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    runCommand("sox -n -r 8000 -c 1 -b 16 " + quoted + "' synth 0.05 sine 440 2>&1", &status);
    // In a helper, ASSERT returns from the helper alone. The calling test is marked failed but
    // runs on without the file.
    ASSERT_EQ(status, 0) << path;
}

// Each test gets its own temporary folder with a library database in it, opened before the body
// and checked for damage after it. A test may close and reopen the cache as it likes: TearDown
// copes with an empty pointer, and the check reads the database file, not the cache.
class TagCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache = openLibrary(dbPath); }
    void TearDown() override {
        // The gate has to open before the cache goes. Destroying the cache waits for the worker,
        // and a worker still held at the gate would not end.
        if (gate) gate->open();
        cache.reset();
        expectIntact(dbPath);
    }
    // Makes missing parents too and accepts a folder that exists. The result ends in a slash, the
    // form getPath gives, so it can be compared with cache paths directly and have file names
    // appended.
    std::string folder(const std::string& name) {
        fs::create_directories(dir.file(name));
        return dir.file(name) + "/";
    }
    // Call this before the request whose fill is to be held. A second call builds the new gate
    // while the old one still exists and then destroys the old one, so a reference from the
    // earlier call must not be used afterwards.
    WorkerGate& holdWorker() {
        gate = std::make_unique<WorkerGate>(*cache);
        return *gate;
    }
    // Reads the database file from outside the cache, so it sees what was really written and
    // nothing that is only in memory. The shell ends each row with a newline, which the expected
    // strings include.
    std::string sql(const std::string& statement) { return shell(dbPath, statement); }

    // Declared before dbPath, whose initialiser calls it; members are initialised in the order of
    // their declaration.
    TempDir dir{"cvn-tagcache"};
    const std::string dbPath = dir.file("tagcache.db");
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<WorkerGate> gate;
};

TEST(TagCachePaths, Normalisation) {
    // Rules that are easy to miss: a leading pair of slashes survives only if no other run of
    // slashes follows, so //share//b loses both. Playlist files get no closing slash, and their
    // extension is recognised in any case while its spelling is kept. Of the prefixed forms,
    // itunes: gains a slash but search:, vidalto: and medianet: do not. An empty path stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"/music", "/music/"},
        {"/music/", "/music/"},
        {"/Music", "/Music/"},  // paths are exact: another folder than /music/
        {"/a//b///c", "/a/b/c/"},
        {"//share/b", "//share/b/"},  // a leading pair alone stays
        {"//share//b", "/share/b/"},
        {"recurse:recurse:recurse:/m", "recurse:/m/"},
        {"recurse:/m/", "recurse:/m/"},
        {"/lists/Party.M3U", "/lists/Party.M3U"},
        {"/lists/party.m3u8", "/lists/party.m3u8"},
        {"/lists/party.WPL", "/lists/party.WPL"},
        {"/lists/smart.spl", "/lists/smart.spl"},
        {"search:abba", "search:abba"},
        {"vidalto:top", "vidalto:top"},
        {"medianet:x", "medianet:x"},
        {"itunes:", "itunes:/"},
        {"", ""},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the others; the input is printed
    // to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(TagCache::normalisePath(c.in), c.out) << c.in;
}

// After the path, getDirectory takes four settings: whether to use the queue, whether the request
// is urgent, whether to refresh a filled folder, and the wait mode. The tests below pass them as
// bare literals in this order.
TEST_F(TagCacheTest, OneObjectPerPathAndTheWaitModes) {
    const std::string a = folder("a");
    makeWav(a + "x.wav");
    fs::create_directories(a + "sub");

    // Wait mode 2: made, not listed, not queued.
    TagCacheDirectory* made = cache->getDirectory(a.substr(0, a.size() - 1), true, false, false, 2);
    // The path went in without its closing slash and comes back with it.
    EXPECT_EQ(made->getPath(), a);
    EXPECT_FALSE(made->isListingComplete());
    EXPECT_TRUE(cache->getQueuedPaths().empty());
    EXPECT_FALSE(cache->isWorkerRunning());
    // The doubled slash normalises to the same path, and objects are kept by normalised path, so
    // the same pointer must come back.
    EXPECT_EQ(cache->getDirectory(a + "/", true, false, false, 2), made);
    // findCachedDirectory only looks: an unknown path gives null and makes no object.
    EXPECT_EQ(cache->findCachedDirectory(a), made);
    EXPECT_EQ(cache->findCachedDirectory(dir.file("elsewhere")), nullptr);

    // Wait mode 0: listed before the call returns, then filled by the worker.
    WorkerGate& g = holdWorker();
    // With the worker held, the state between listing and filling can be observed: names and
    // subfolders are known while the tags are still to be read.
    EXPECT_EQ(cache->getDirectory(a, true, false, false, 0), made);
    EXPECT_TRUE(made->isListingComplete());
    EXPECT_EQ(made->getSubfolderCount(), 1);
    EXPECT_EQ(made->getFileNameCount(), 1);
    ASSERT_TRUE(g.waitArrived(1));
    g.open();
    ASSERT_TRUE(waitIdle(*cache));
    EXPECT_EQ(made->getProgress(), 1.0);
    // The listing counted file names; entries exist once the fill has read the files.
    EXPECT_EQ(made->getEntryCount(), 1);

    // Filled: asked again, it is neither queued nor filled again.
    EXPECT_EQ(cache->getDirectory(a, true, false, false, 1), made);
    EXPECT_TRUE(cache->getQueuedPaths().empty());
    // The gate records every fill the worker starts, so a list that has not grown proves that no
    // second fill began.
    EXPECT_EQ(g.arrivedPaths().size(), 1u);
    // Refreshed: filled again.
    cache->getDirectory(a, true, false, true, 1);
    ASSERT_TRUE(waitIdle(*cache));
    EXPECT_EQ(g.arrivedPaths().size(), 2u);
    // The second fill found the existing row and used it again instead of adding another for the
    // same name.
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE name=" + sqlText(a + "x.wav") + ";"), "1\n");

    // Queue off: filled on this thread, never by the worker.
    const std::string b = folder("b");
    TagCacheDirectory* here = cache->getDirectory(b, false, false, false, 1);
    // Checked with no wait before it: with the queue off, the folder is complete when the call
    // returns.
    EXPECT_EQ(here->getProgress(), 1.0);
    EXPECT_EQ(g.arrivedPaths().size(), 2u);
}

TEST_F(TagCacheTest, UrgentRequestsJumpTheQueueAndCancelTheRunningFill) {
    const std::string a = folder("a"), b = folder("b"), c = folder("c"), d = folder("d");
    WorkerGate& g = holdWorker();
    TagCacheDirectory* running = cache->getDirectory(a, true, false, false, 1);
    // The worker must have taken the first folder out of the queue before more are added;
    // otherwise the queue compared below could still contain it.
    ASSERT_TRUE(g.waitArrived(1));
    EXPECT_EQ(cache->getCurrentDirectory(), running);
    cache->getDirectory(b, true, false, false, 1);
    cache->getDirectory(c, true, false, false, 1);
    cache->getDirectory(b, true, false, false, 1);  // queued once only
    // The folder being filled is not part of the queue, so a is absent here.
    EXPECT_EQ(cache->getQueuedPaths(), (std::vector<std::string>{b, c}));

    cache->getDirectory(d, true, true, false, 1);
    EXPECT_TRUE(running->cancelRequested);
    // The urgent folder goes to the front and the cancelled one to the back: b, c becomes d, b, c,
    // a. The interrupted folder is thus finished later, not lost.
    EXPECT_EQ(cache->getQueuedPaths(), (std::vector<std::string>{d, b, c, a}));
    // Already queued and urgent: swaps with the first.
    cache->getDirectory(c, true, true, false, 1);
    // An exchange of two places, not a move to the front: d, b, c, a becomes c, b, d, a. A move
    // would have given c, d, b, a.
    EXPECT_EQ(cache->getQueuedPaths(), (std::vector<std::string>{c, b, d, a}));

    g.open();
    ASSERT_TRUE(waitIdle(*cache));
    // Folder a appears twice, first for the fill that was cancelled and last for the one that
    // completed it.
    EXPECT_EQ(g.arrivedPaths(), (std::vector<std::string>{a, c, b, d, a}));
    for (const std::string& path : {a, b, c, d})
        EXPECT_EQ(cache->findCachedDirectory(path)->getProgress(), 1.0) << path;
}

// The loop runs the same steps for both kinds of running fill, and only the queue left behind
// differs: a search is not put back, while a smart list returns to the end like a folder.
TEST_F(TagCacheTest, AnUrgentRequestDropsARunningSearchAndRequeuesASmartList) {
    const std::string a = folder("a");
    const std::string smart = dir.file("list.spl");
    std::ofstream(smart) << "";
    for (const std::string& query : {std::string("search:anything"), smart}) {
        // Each pass needs a fresh gate, since the one from the pass before has been opened and
        // would hold nothing.
        WorkerGate& g = holdWorker();
        TagCacheDirectory* running = cache->getDirectory(query, true, false, true, 1);
        ASSERT_TRUE(g.waitArrived(1));
        // Refresh is set because the first pass has already filled this folder; without it the
        // second pass would find it complete and queue nothing.
        cache->getDirectory(a, true, true, true, 1);
        EXPECT_TRUE(running->cancelRequested);
        const bool search = query == "search:anything";
        const std::vector<std::string> expected =
            search ? std::vector<std::string>{a} : std::vector<std::string>{a, query};
        // For the search the queue is a alone; for the smart list it is a followed by the list's
        // own path.
        EXPECT_EQ(cache->getQueuedPaths(), expected);
        g.open();
        ASSERT_TRUE(waitIdle(*cache));
        running->cancelRequested = false;
    }
}

TEST_F(TagCacheTest, ProgressFollowsTheQueueAgainstItsPeak) {
    // An idle cache reports the cleanup's progress, which is 1.0 while no cleanup has been
    // started.
    EXPECT_EQ(cache->getProgress(), 1.0);  // nothing queued: the cleanup's progress
    std::vector<std::string> paths;
    for (int k = 0; k < 10; ++k) paths.push_back(folder("f" + std::to_string(k)));
    WorkerGate& g = holdWorker();
    for (const std::string& path : paths) cache->getDirectory(path, true, false, false, 1);
    ASSERT_TRUE(g.waitArrived(1));
    // Ten folders were requested and the worker has taken one out, which leaves nine.
    EXPECT_EQ(cache->getQueueLength(), 9);
    EXPECT_EQ(cache->getQueuePeak(), 9);
    // Lets five held fills pass. The worker then takes a sixth and stops again, so the queue
    // stands still at 10 - 6 = 4 while it is measured.
    g.allow(5);  // five fills done, the sixth held: four still queued
    ASSERT_TRUE(g.waitArrived(6));
    EXPECT_EQ(cache->getQueueLength(), 4);
    // Here that is 6 / 10 = 0.6. The peak is the yardstick, and the added one on both sides counts
    // the folder in work, so progress is above zero even with the queue at its peak.
    EXPECT_DOUBLE_EQ(cache->getProgress(), (9.0 - 4.0 + 1.0) / (9.0 + 1.0));
    g.open();
    ASSERT_TRUE(waitIdle(*cache));
    // The peak falls back to zero once the queue has drained, so the next batch is measured
    // against its own size and not against this one.
    EXPECT_EQ(cache->getQueuePeak(), 0);
    EXPECT_EQ(cache->getProgress(), 1.0);
}

TEST_F(TagCacheTest, ClosingRecordsTheQueueAndTheNextStartFillsIt) {
    std::vector<std::string> paths;
    for (int k = 0; k < 4; ++k) {
        paths.push_back(folder("q" + std::to_string(k)));
        makeWav(paths.back() + "song.wav");
    }
    WorkerGate& g = holdWorker();
    for (const std::string& path : paths) cache->getDirectory(path, true, false, false, 1);
    // Makes sure the first folder is in the worker's hands; the order of the recorded rows further
    // down depends on it.
    ASSERT_TRUE(g.waitArrived(1));
    // Taken now because the cache pointer belongs to the closing thread from its start until the
    // join; the loop below reads the folder object only.
    TagCacheDirectory* filling = cache->getCurrentDirectory();
    ASSERT_NE(filling, nullptr);

    // The destructor stops the worker; the held fill is let go once it is cancelled.
    std::thread closer([&] { cache.reset(); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The time limit turns a cancel that never comes into a failed check instead of a test that
    // hangs.
    while (!filling->cancelRequested && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(filling->cancelRequested);
    // Must run even if the check above failed: the closing thread waits for the worker, so the
    // join would block for as long as the gate is shut.
    g.open();
    closer.join();
    // The three waiting folders come first in queue order, and the cancelled one follows them, as
    // it does when an urgent request interrupts a fill.
    EXPECT_EQ(sql("SELECT path || '|' || recursive FROM unfinishedfolders ORDER BY ID;"),
              paths[1] + "|0\n" + paths[2] + "|0\n" + paths[3] + "|0\n" + paths[0] + "|0\n");

    // Nothing is requested after reopening. The fills that follow can come only from the recorded
    // rows.
    cache = openLibrary(dbPath);
    ASSERT_TRUE(waitIdle(*cache));
    for (const std::string& path : paths) {
        TagCacheDirectory* folder = cache->findCachedDirectory(path);
        ASSERT_NE(folder, nullptr) << path;
        EXPECT_EQ(folder->getProgress(), 1.0);
    }
    // One song in each of four folders: the fill that was broken off and later repeated left no
    // second row.
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "4\n");
}

// A search has no folder of its own to watch, so its fill time is compared with the cache's
// lastChange: while the last change is not later than the fill, the stored result is handed out
// again.
TEST_F(TagCacheTest, ASearchIsFilledAgainAfterTheLibraryChanged) {
    const std::string a = folder("a");
    makeWav(a + "x.wav");
    // The queue is off, so the search is already filled when its time is read on the next line.
    TagCacheDirectory* search = cache->getDirectory("search:x", false, false, false, 1);
    const double filled = search->getFillTime();
    EXPECT_EQ(cache->getDirectory("search:x", false, false, false, 1)->getFillTime(), filled);
    while (cache->lastChange <= filled) cache->lastChange = filled + 1;
    // lastChange now lies after the first fill, so the very same request fills the search again
    // and its time moves on.
    EXPECT_GT(cache->getDirectory("search:x", false, false, false, 1)->getFillTime(), filled);
}

TEST_F(TagCacheTest, TheFirstLogLineOfARunEmptiesTheFile) {
    std::ofstream(dir.file("dblogfile.txt")) << "old run\n";
    cache->log("Mounting ");
    // The second call appends and adds no line break of its own: the two pieces join into one
    // line, and the break comes from the caller's text.
    cache->log("x\n");
    EXPECT_EQ(readFileToString(dir.file("dblogfile.txt")), "Mounting x\n");
}

// --- drive databases ------------------------------------------------------------------------

TEST_F(TagCacheTest, DriveDatabasesOwnThePathsUnderTheirRoots) {
    // The roots end in a slash, which is how the cache expects a drive's root to be compared with
    // the start of a file's path.
    const std::string rootE = folder("mnt/e"), rootF = folder("mnt/f");
    const std::string songE = folder("mnt/e/Music") + "e.wav";
    const std::string songF = folder("mnt/f/Music") + "f.wav";
    const std::string songMain = folder("home") + "m.wav";
    for (const std::string& song : {songE, songF, songMain}) makeWav(song);
    const std::string dbE = rootE + "tagcache.db", dbF = rootF + "tagcache.db";

    cache->mount(dbE, rootE);
    cache->mount(dbF, rootF);
    EXPECT_EQ(readFileToString(dir.file("dblogfile.txt")), "Mounting " + dbE + "Mounting " + dbF);
    // The main database counts as well: one main and two drives.
    EXPECT_EQ(cache->getDatabaseCount(), 3);
    EXPECT_EQ(cache->getDatabaseForPath(songE)->getPath(), dbE);
    EXPECT_EQ(cache->getDatabaseForPath(songF)->getPath(), dbF);
    EXPECT_EQ(cache->getDatabaseForPath(songMain), cache->getMainDatabase());

    // Asking for a tag is enough to create the file's row, and the row goes into the database that
    // owns the path. Each database must therefore hold its own song and neither of the others.
    for (const std::string& song : {songE, songF, songMain}) cache->getFileTag(song);
    EXPECT_EQ(shell(dbE, "SELECT name FROM files;"), songE + "\n");
    EXPECT_EQ(shell(dbF, "SELECT name FROM files;"), songF + "\n");
    EXPECT_EQ(sql("SELECT name FROM files;"), songMain + "\n");

    // Unmounting takes the drive's folder objects, and only those, out of the cache; they
    // are destroyed with the cache, as another thread may still hold one.
    const int live = TagCacheDirectory::getLiveDirectoryCount();
    TagCacheDirectory* held = cache->findCachedDirectory(getFolder(songE));
    // The folder object was made by getFileTag above, on the way to the song's tag.
    ASSERT_NE(held, nullptr);
    const std::string heldPath = held->getPath();
    cache->unmount(rootE);
    EXPECT_EQ(TagCacheDirectory::getLiveDirectoryCount(), live);
    // Before the unmount every live folder object was also in the cache, so the live count serves
    // as the base: one object left the cache while none was destroyed.
    EXPECT_EQ(cache->getCachedDirectoryCount(), live - 1);
    EXPECT_EQ(held->getPath(), heldPath);  // a holder reads it safely
    EXPECT_EQ(cache->findCachedDirectory(getFolder(songE)), nullptr);
    EXPECT_NE(cache->findCachedDirectory(getFolder(songF)), nullptr);
    // With the drive gone, its paths fall to the main database, as does any path under no mounted
    // root.
    EXPECT_EQ(cache->getDatabaseForPath(songE), cache->getMainDatabase());
    cache->unmount(rootE);  // not mounted: nothing, not even a log line
    EXPECT_EQ(readFileToString(dir.file("dblogfile.txt")),
              "Mounting " + dbE + "Mounting " + dbF + "Unmounting " + rootE);

    // Mounting a mounted root again unmounts it first.
    cache->mount(dbF, rootF);
    // Unmounting the first drive had left the main database and this one; mounting it again
    // replaces it, so the count stays two.
    EXPECT_EQ(cache->getDatabaseCount(), 2);
    // Shows that the drive really was unmounted in between: its folder objects left the cache,
    // although its root is mounted again.
    EXPECT_EQ(cache->findCachedDirectory(getFolder(songF)), nullptr);
    // TearDown checks the main database only, so the drives' files are checked here.
    expectIntact(dbE);
    expectIntact(dbF);
}

TEST_F(TagCacheTest, ADriveDatabaseRunsNoneOfOurFunctionsFromItsSchema) {
    const std::string root = folder("mnt/u");
    const std::string drive = root + "tagcache.db";
    // A hostile drive: a view that calls one of the program's SQL functions.
    shell(drive,
          "CREATE TABLE t (x TEXT); INSERT INTO t VALUES ('A');"
          "CREATE VIEW v AS SELECT unaccent(x) AS y FROM t;");
    // Whatever is printed on standard output during these queries is captured and dropped; no
    // check depends on it.
    testing::internal::CaptureStdout();
    cache->mount(drive, root);
    SQLDatabase* db = cache->getDatabaseForPath(root + "x");
    // The view does hold a row, so an empty answer means that the call inside the view was
    // refused, not that there was nothing to read.
    EXPECT_EQ(db->queryString("SELECT y FROM v"), "");
    // The counterpart to the line above: the function is registered and works on this same
    // connection when the statement itself names it.
    EXPECT_EQ(db->queryString("SELECT unaccent('A')"), "A");  // our own statements may
    testing::internal::GetCapturedStdout();
}

// --- waveforms and stored tags --------------------------------------------------------------

TEST_F(TagCacheTest, WaveformsOneRowPerStripeCount) {
    // The name carries an apostrophe for the SQL quoting and the two LIKE wildcards, underscore
    // and percent, for the lookups at the end of the test.
    const std::string a = folder("it's_100%");
    const std::string song = a + "song.wav";
    makeWav(song);
    // These odd starting values show whether the call wrote to its outputs; zero and an empty
    // string could not be told from a cleared result.
    double height = 7;
    std::string low = "unchanged";
    // No row yet: nothing, the outputs untouched, the folder queued.
    EXPECT_EQ(cache->loadWaveform(song, 300, &height, &low, nullptr, nullptr, nullptr), "");
    EXPECT_EQ(height, 7);
    EXPECT_EQ(low, "unchanged");
    ASSERT_TRUE(waitIdle(*cache));
    // No tag was asked for: the row exists because the failed load above queued the folder and the
    // worker has filled it.
    const std::string id = cache->getFileId(song, nullptr);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(sql("SELECT ID FROM files WHERE name=" + sqlText(song) + ";"), id + "\n");

    const std::string w300(300, '\x10'), w600(600, '\x20'), bands(300, '\x01');
    // The song and the stripe count together identify a row. The second store with 300 stripes
    // therefore replaces the first, bytes and height alike, while the store with 600 adds a row.
    cache->storeWaveform(song, 300, std::string(300, '\x05'), 1.5, bands, bands, bands);
    cache->storeWaveform(song, 300, w300, 2.25, bands, bands, bands);
    cache->storeWaveform(song, 600, w600, 3, "", "", "");
    // Two rows are expected. The 300 row shows 1010 and 2.25, both from the second store, where
    // the first would have given 0505 and 1.5. The 600 row has a band length of 0, because empty
    // bands are stored as empty.
    EXPECT_EQ(sql("SELECT nbStripes || '|' || length(waveform) || '|' || maxheight || '|' || "
                  "incomplete || '|' || hex(substr(waveform,1,2)) || '|' || length(wf_low) FROM "
                  "waveforms WHERE file=" +
                  id + " ORDER BY nbStripes;"),
              "300|300|2.25|1|1010|300\n600|600|3.0|1|2020|0\n");

    int incomplete = 0;
    std::string mid;
    // Outputs the caller does not want are passed as null and skipped.
    EXPECT_EQ(cache->loadWaveform(song, 300, &height, &low, &mid, nullptr, &incomplete), w300);
    EXPECT_EQ(height, 2.25);
    EXPECT_EQ(incomplete, 1);
    EXPECT_EQ(low, bands);
    // A stripe count of zero asks for no particular size; with both sizes stored, the 300 row is
    // the one returned.
    EXPECT_EQ(cache->loadWaveform(song, 0, &height, nullptr, nullptr, nullptr, nullptr), w300);
    StoredWaveform stored;
    EXPECT_TRUE(cache->loadWaveform(song, 600, stored));
    EXPECT_EQ(stored.waveform, w600);
    EXPECT_FLOAT_EQ(stored.scale, 3);
    // Another file's name that only LIKE would match finds nothing.
    EXPECT_EQ(cache->getFileId(a + "SONG.wav", nullptr), "");
    EXPECT_EQ(cache->getFileId(dir.file("it's_1000/song.wav"), nullptr), "");
}

TEST_F(TagCacheTest, StoredTagsByExactPath) {
    const std::string a = folder("o'neil");
    const std::string song = a + "song.wav";
    makeWav(song);
    // Tags are counted references: one made with new is given up with release, never with delete.
    auto* tag = new CID3v2Tag();
    tag->path = song;
    tag->setFrameText("TIT2", "Edited title", 3, -1);
    EXPECT_TRUE(cache->storeTagSnapshot(tag));
    // The last argument picks the frame: -1 added one above, and 0 rewrites that first one. The
    // tag keeps a single title, so one TIT2 row is expected further down.
    tag->setFrameText("TIT2", "Edited again", 3, 0);
    EXPECT_TRUE(cache->storeTagSnapshot(tag));
    tag->release();
    // The second snapshot replaced the first, since there is one stored tag for each path.
    EXPECT_EQ(sql("SELECT count(*), min(filename) FROM storedtags;"), "1|" + song + "\n");
    // No tag of this song was asked for beforehand, so storing the snapshot must itself have made
    // the file's row to link to.
    EXPECT_EQ(sql("SELECT storedtags.file = files.ID FROM storedtags, files WHERE files.name=" +
                  sqlText(song) + ";"),
              "1\n");
    EXPECT_EQ(sql("SELECT CAST(value AS TEXT) FROM frames WHERE name='TIT2';"), "Edited again\n");
    // The text is kept twice, as a frame row and inside the stored tag itself, and both must show
    // the last edit.
    EXPECT_NE(sql("SELECT CAST(tag AS TEXT) FROM storedtags;").find("Edited again"),
              std::string::npos);

    CID3v2Tag* back = cache->loadStoredTag(song);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getFrameText("TIT2"), "Edited again");
    EXPECT_EQ(back->path, song);
    // The loaded tag belongs to the caller, who gives it back; compare getFileTag, whose result
    // stays with the folder.
    back->release();
    EXPECT_EQ(cache->loadStoredTag(a + "SONG.wav"), nullptr);
    CID3v2Tag given;
    given.path = "kept";
    // This form fills a tag the caller supplies. When nothing is stored it returns false and
    // leaves that tag as it was.
    EXPECT_FALSE(cache->loadStoredTag(a + "other.wav", &given));
    EXPECT_EQ(given.path, "kept");

    cache->deleteStoredTag(a + "SONG.wav");
    EXPECT_EQ(sql("SELECT count(*) FROM storedtags;"), "1\n");
    cache->deleteStoredTag(song);
    EXPECT_EQ(sql("SELECT count(*) FROM storedtags;"), "0\n");
}

TEST_F(TagCacheTest, FileTagsAndPlaysGoThroughTheFolder) {
    const std::string a = folder("a");
    makeWav(a + "x.wav");
    // Two files whose names differ only in case. The test therefore needs a file system that tells
    // them apart.
    makeWav(a + "X.wav");
    CID3v2Tag* lower = cache->getFileTag(a + "x.wav");
    CID3v2Tag* upper = cache->getFileTag(a + "X.wav");
    EXPECT_NE(lower, upper);
    // The same object each time: the folder's entry owns the tag and lends it out, so the caller
    // does not release it.
    EXPECT_EQ(cache->getFileTag(a + "x.wav"), lower);
    EXPECT_EQ(upper->path, a + "X.wav");
    cache->logPlay(a + "x.wav", 1700000000);
    EXPECT_EQ(sql("SELECT filename || '|' || playdate FROM playlog;"), a + "x.wav|1700000000\n");
    EXPECT_EQ(sql("SELECT playcount FROM files WHERE name=" + sqlText(a + "x.wav") + ";"), "1\n");
    // A play is counted in the row and in the tag already handed out, so a holder sees the new
    // count without asking again.
    EXPECT_EQ(lower->playCount, 1);
}

// A deck plays from a folder (the tag cache hands its tags out) while files leave it:
// the erased entries' tags are given back, none outlives the library.
TEST_F(TagCacheTest, TagsOfFilesGoneFromAPlayedFolderAreGivenBack) {
    // Counted before the cache has made any tag, so the final comparison finds every one that was
    // not given back.
    const int liveBefore = CID3v2Tag::getLiveTagCount();
    const std::string a = folder("a");
    for (int k = 0; k < 6; ++k) makeWav(a + std::to_string(k) + ".wav");
    ASSERT_EQ(cache->getDirectory(a, false, false, false, 0)->getEntryCount(), 6);
    for (int round = 1; round < 6; ++round) {
        CID3v2Tag* playing = cache->getFileTag(a + "0.wav");
        // The refill below may drop the folder's references. With one of its own, the pointer
        // stays valid whatever the refill does.
        playing->addRef();  // the deck's own reference
        fs::remove(a + std::to_string(round) + ".wav");
        // With the queue off and refresh on, the folder is read again on this thread, so the entry
        // count can be checked at once.
        TagCacheDirectory* refilled = cache->getDirectory(a, false, false, true, 0);
        // One file goes in each round: five entries are left after the first and one after the
        // fifth. The playing file, number 0, is not touched.
        EXPECT_EQ(refilled->getEntryCount(), 6 - round);
        EXPECT_EQ(playing->path, a + "0.wav");
        playing->release();
    }
    // The remaining entry still owns its tag, so the cache has to be destroyed before the count
    // can return to where it began.
    cache.reset();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), liveBefore);
}

// Every tag write replaces the file, and the new file's birth time is the write's: the
// list kept showing the track as new (for a week) after the BPM found by an analysis was
// written into it. The library keeps the earliest creation time it saw for the path.
TEST_F(TagCacheTest, ATagWriteKeepsTheAgeTheListShows) {
    const std::string a = folder("a");
    const std::string song = a + "song.wav";
    makeWav(song);
    ASSERT_EQ(cache->getDirectory(a, false, false, false, 0)->getEntryCount(), 1);
    // Closed so that the edit below is made to the file alone and the next start has to read it
    // from there.
    cache.reset();
    // As if the library had first listed the file long ago.
    const int64_t seen = 1600000000;
    sql("UPDATE files SET creationdate='" + std::to_string(seen) + "';");
    // The age the folder's row shows at the next start.
    auto shown = [&] {
        // Each call is one whole run of the program: open, list, close. Afterwards the cache is
        // empty again, which lets the test change the rows between two calls.
        cache = openLibrary(dbPath);
        TagCacheDirectory* listed = cache->getDirectory(a, false, false, false, 0);
        EXPECT_EQ(listed->getEntryCount(), 1);
        // The check above does not stop the lambda, so an empty listing is answered with -1
        // instead of reading an entry that is not there.
        const int64_t age = listed->getEntryCount() == 1 ? listed->getEntry(0)->creationTime : -1;
        cache.reset();
        return age;
    };
    EXPECT_EQ(shown(), seen);  // an unchanged file's row

    CID3v2Tag tag;
    tag.readFromFile(song);
    tag.setBpm(128);
    ASSERT_TRUE(tag.writeToFile(song));
    // A condition for the rest: the file itself now reports a later time, so the old one can only
    // come from the library's row.
    ASSERT_GT(getFileCreatedTime(song), seen);
    // The file changed (even within the second of its listing): read and stored again.
    sql("UPDATE files SET modifieddate='1';");
    // The altered date no longer matches the file, so its row is not trusted and the file is read
    // again. Storing the fresh result must not overwrite the earlier creation time.
    EXPECT_EQ(shown(), seen);
    EXPECT_EQ(shown(), seen);  // and built from its row once more
    EXPECT_EQ(sql("SELECT creationdate FROM files;"), std::to_string(seen) + "\n");
}

// iTunes keeps its Sound Check and gapless figures in described COMM frames. A row keeps
// no description, so stored as rows they read as the track's comment in the list.
TEST_F(TagCacheTest, ITunesFiguresAreNotStoredAsTheComment) {
    using namespace tagtest;
    const std::string a = folder("a");
    const std::string song = a + "itunes.mp3";
    // Builds the body of a COMM frame: an encoding byte (0 for Latin-1), a three-letter language,
    // the description, a zero that ends it, and the text. An empty description marks the ordinary
    // comment.
    auto comm = [](const std::string& description, const std::string& text) {
        return frame("COMM", bytes({0}) + "eng" + description + bytes({0}) + text);
    };
    // The user's comment stands last on purpose: code that took the first COMM frame would pick up
    // the iTunNORM figures.
    writeFile(song, id3tag(3, frame("TIT2", bytes({0}) + "Title") +
                                  comm("iTunNORM", " 0000021C 00000209 00001B8A") +
                                  comm("iTunPGAP", "0") + comm("", "mine")) +
                        std::string(4096, '\x55'));
    ASSERT_EQ(cache->getDirectory(a, false, false, false, 0)->getEntryCount(), 1);
    EXPECT_EQ(sql("SELECT CAST(value AS TEXT) FROM frames WHERE name='COMM';"), "mine\n");
    cache.reset();
    cache = openLibrary(dbPath);
    TagCacheDirectory* listed = cache->getDirectory(a, false, false, false, 0);
    ASSERT_EQ(listed->getEntryCount(), 1);
    // After the restart the entry is built from the stored rows, where a described frame could no
    // longer be told from the comment.
    EXPECT_EQ(listed->getEntry(0)->getComment(), "mine");
}

// --- upkeep ------------------------------------------------------------------------------------

TEST_F(TagCacheTest, CleanupRemovesVanishedRowsAndRepairsBpms) {
    // Both folders lie in a tree the library knows from its root, which stays.
    cache->getDirectory(folder("lib"), true, false, false, 2);
    const std::string kept = folder("lib/kept"), gone = folder("lib/gone");
    for (const char* name : {"1.wav", "2.wav", "3.wav"}) {
        makeWav(gone + name);
        // Asking for the tag is what gives the file and its folder their rows.
        cache->getFileTag(gone + name);
    }
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        makeWav(kept + name);
        cache->getFileTag(kept + name);
    }
    // Both ids are fetched while the rows exist: once the cleanup has run, the one for the
    // vanished file could no longer be looked up.
    const std::string keptId = cache->getFileId(kept + "a.wav", nullptr);
    const std::string goneId = cache->getFileId(gone + "1.wav", nullptr);
    // Gives the vanishing file rows in other tables, so the cleanup has dependants to remove along
    // with it.
    cache->storeWaveform(gone + "1.wav", 10, std::string(10, '\x01'), 1, "", "", "");
    auto* tag = new CID3v2Tag();
    tag->path = gone + "1.wav";
    cache->storeTagSnapshot(tag);
    tag->release();
    // Each pair is a stored text and what the cleanup must make of it. Oversized values lose
    // factors of ten: 1280 / 10 = 128 and 45000 / 100 = 450, while 450 itself is kept. The rest is
    // form, two decimals. The last pair is already right and must not count as an update.
    const std::string bpms[][2] = {{"1280", "128.00"},
                                   {"45000", "450.00"},
                                   {"450", "450.00"},
                                   {"98.5", "98.50"},
                                   {"128.00", "128.00"}};
    // The counter goes into the incomplete column merely as a sort key, so the results can be read
    // back in the order of the table.
    int k = 0;
    for (const auto& bpm : bpms)
        sql("INSERT INTO frames (file, name, value) VALUES (" + keptId + ", 'TBPM', CAST(" +
            sqlText(bpm[0]) + " AS BLOB)); UPDATE frames SET incomplete=" + std::to_string(k++) +
            " WHERE ID=last_insert_rowid();");
    // Playlists have rows too: one that is there keeps it, one deleted loses it.
    for (const char* list : {"here.m3u", "deleted.m3u"}) {
        std::ofstream(kept + list) << "a.wav\n";
        // Wait mode 2 is enough to give the playlist its row; it is neither listed nor filled.
        cache->getDirectory(kept + list, true, false, false, 2);
    }
    fs::remove_all(dir.file("lib/gone"));
    fs::remove(kept + "c.wav");
    fs::remove(kept + "deleted.m3u");

    // Runs on this thread, so the log and the rows can be checked as soon as it returns.
    cache->cleanup();
    EXPECT_EQ(cache->getCleanupProgress(), 1.0);
    // The four files are the three in gone and c.wav. The two folders are gone and the deleted
    // playlist, which shares their table. Four of the five tempos needed rewriting.
    EXPECT_EQ(readFileToString(dir.file("dblogfile.txt")),
              "*** Starting tag database cleanup\n4 files removed, 2 folders removed, 4 bpms "
              "updates.\n*** Tag database cleanup finished\n");
    EXPECT_EQ(sql("SELECT name FROM folders WHERE path LIKE '%.m3u';"), "here.m3u\n");
    EXPECT_EQ(sql("SELECT name FROM files ORDER BY name;"), kept + "a.wav\n" + kept + "b.wav\n");
    EXPECT_EQ(sql("SELECT count(*) FROM folders WHERE path=" + sqlText(gone) + ";"), "0\n");
    for (const char* table : {"frames", "waveforms", "storedtags"})
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + " WHERE file=" + goneId + ";"),
                  "0\n")
            << table;
    std::string expected;
    for (const auto& bpm : bpms) expected += std::string(bpm[1]) + "\n";
    // Sorting by the counter stored above puts the rows in the order of the expected text.
    EXPECT_EQ(sql("SELECT CAST(value AS TEXT) FROM frames WHERE name='TBPM' ORDER BY incomplete;"),
              expected);

    // A request while a pass runs is ignored; after it, one starts on the worker.
    cache->requestCleanup();
    ASSERT_TRUE(waitIdle(*cache));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The log is the sign that the second pass has finished. The first pass wrote 4 files removed,
    // so its line cannot be mistaken for this one.
    while (readFileToString(dir.file("dblogfile.txt")).find("0 files removed") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A second pass finds nothing left to do, which also shows that repaired tempos are not scaled
    // or rewritten again.
    EXPECT_NE(readFileToString(dir.file("dblogfile.txt"))
                  .find("0 files removed, 0 folders removed, 0 bpms updates.\n"),
              std::string::npos);
}

TEST_F(TagCacheTest, RenameDeleteAndMovedFiles) {
    const std::string a = folder("a"), b = folder("b");
    // sox chooses the format by the file's extension, so this call writes an MP3.
    makeWav(a + "Song.mp3");
    cache->getFileTag(a + "Song.mp3");
    const std::string id = cache->getFileId(a + "Song.mp3", nullptr);
    cache->storeWaveform(a + "Song.mp3", 4, "\x01\x02\x03\x04", 1, "", "", "");
    auto* tag = new CID3v2Tag();
    tag->path = a + "Song.mp3";
    cache->storeTagSnapshot(tag);
    tag->release();

    // Into a folder the cache has not seen: its object and row are made, the row moves.
    fs::rename(a + "Song.mp3", b + "New.mp3");
    // Guards the case under test: the target folder must be unknown to the cache before the
    // rename.
    ASSERT_EQ(cache->findCachedDirectory(b), nullptr);
    cache->renameFile(a + "Song.mp3", b + "New.mp3");
    ASSERT_NE(cache->findCachedDirectory(b), nullptr);
    const std::string bId = sql("SELECT ID FROM folders WHERE path=" + sqlText(b) + ";");
    // The file keeps its ID, and that is what keeps its waveform and stored tag attached. The
    // substr cuts the newline the shell put after the folder's ID.
    EXPECT_EQ(sql("SELECT ID || '|' || folder || '|' || name FROM files;"),
              id + "|" + bId.substr(0, bId.size() - 1) + "|" + b + "New.mp3\n");
    // The stored tag carries its own copy of the path, which has to follow the rename separately
    // from the file's row.
    EXPECT_EQ(sql("SELECT filename FROM storedtags;"), b + "New.mp3\n");
    EXPECT_EQ(sql("SELECT count(*) FROM waveforms WHERE file=" + id + ";"), "1\n");
    cache->renameFile(a + "Unknown.mp3", b + "x.mp3");  // unknown: nothing
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "1\n");

    // Found again by its name, in any case, never by a longer name.
    makeWav(a + "xnew.mp3");
    // A decoy: its name ends in new.mp3, so a comparison of endings alone could return it for
    // NEW.MP3.
    cache->getFileTag(a + "xnew.mp3");
    CID3v2Tag* moved = cache->findMovedFile(dir.file("old/NEW.MP3"));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->path, b + "New.mp3");
    // The reverse trap: ew.mp3 is the end of New.mp3 but not a whole file name.
    EXPECT_EQ(cache->findMovedFile(dir.file("old/ew.mp3")), nullptr);

    // Fills the folder first, so that the deletion below has an entry in memory to remove as well
    // as a row.
    TagCacheDirectory* folderB = cache->getDirectory(b, false, false, false, 1);
    ASSERT_EQ(folderB->getEntryCount(), 1);
    cache->deleteFile(b + "NEW.mp3");  // exact: another file
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "2\n");
    cache->deleteFile(b + "New.mp3");
    // The folder object is updated in place; nothing has been refreshed since the deletion.
    EXPECT_EQ(folderB->getEntryCount(), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE ID=" + id + ";"), "0\n");
    for (const char* table : {"waveforms", "storedtags"})
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + ";"), "0\n") << table;
}

TEST_F(TagCacheTest, AMovedFileIsTheOldestRowOfItsNameThatIsThere) {
    // Rows in the order they are made: the oldest row whose file is there wins.
    const std::vector<std::string> made = {"b/Song.mp3",  "c/song.MP3",  "d/Other.mp3",
                                           "e/other.mp3", "f/xsong.mp3", "g/It's 100%.mp3"};
    // Takes the folder's letter from the front of the name: b/Song.mp3 gives b. This works only
    // while the folder names in the list are one letter long.
    for (const std::string& name : made) {
        folder(getFolder(name).substr(0, 1));
        makeWav(dir.file(name));
        CID3v2Tag* tag = cache->getFileTag(dir.file(name));
        ASSERT_NE(tag, nullptr) << name;
    }
    // Removes the file but leaves its row, so the lookup has to check the disk before it accepts
    // the oldest match.
    fs::remove(dir.file("d/Other.mp3"));
    // The lookup uses the file name alone, so the folder gone need not exist. The names with an
    // underscore or percent would find files if they were used as LIKE patterns: s_ng.mp3 would
    // match Song.mp3, and %.mp3 every row.
    const struct {
        const char* missing;
        const char* found;  // empty: none
    } cases[] = {
        {"/gone/SONG.mp3", "b/Song.mp3"},    // any case; the older of two
        {"/gone/other.mp3", "e/other.mp3"},  // the older row's file is gone
        {"/gone/ong.mp3", ""},               // never by a longer name
        {"/gone/s_ng.mp3", ""},              // no pattern characters
        {"/gone/%.mp3", ""},
        {"/gone/IT'S 100%.MP3", "g/It's 100%.mp3"},
        {"/gone/", ""},
        {"/gone/Nothing.mp3", ""},
    };
    for (const auto& c : cases) {
        CID3v2Tag* moved = cache->findMovedFile(c.missing);
        // An empty string stands for no match expected; the pointer itself is never null.
        if (!*c.found) {
            EXPECT_EQ(moved, nullptr) << c.missing;
        } else {
            ASSERT_NE(moved, nullptr) << c.missing;
            EXPECT_EQ(moved->path, dir.file(c.found)) << c.missing;
        }
    }
}

TEST_F(TagCacheTest, RenameOntoAnotherDriveMovesTheRowsThere) {
    const std::string root = folder("mnt/e");
    const std::string drive = root + "tagcache.db";
    cache->mount(drive, root);
    const std::string a = folder("home"), b = folder("mnt/e/Music");
    makeWav(a + "s.wav");
    cache->getFileTag(a + "s.wav");
    // Together with the play and the stored tag below, this puts something in every table that has
    // to follow the file.
    cache->storeWaveform(a + "s.wav", 3, "\x07\x08\x09", 2, "", "", "");
    cache->logPlay(a + "s.wav", 1700000000);
    auto* tag = new CID3v2Tag();
    tag->path = a + "s.wav";
    tag->setFrameText("TIT2", "Moved", 3, -1);
    cache->storeTagSnapshot(tag);
    tag->release();

    // The file is moved on disk first and the cache is told afterwards; renameFile is about the
    // rows.
    fs::rename(a + "s.wav", b + "s.wav");
    cache->renameFile(a + "s.wav", b + "s.wav");
    // A move between databases is a copy and a removal, so the main database must be left with
    // nothing of the file.
    for (const char* table : {"files", "frames", "waveforms", "storedtags", "playlog"})
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM ") + table + ";"), "0\n") << table;
    const std::string folderId =
        shell(drive, "SELECT ID FROM folders WHERE path=" + sqlText(b) + ";");
    // The file's ID is looked up again, because the drive's database numbers its own rows. The
    // newline still attached to folderId does no harm, being white space to SQL.
    const std::string id = shell(drive, "SELECT ID FROM files WHERE name=" + sqlText(b + "s.wav") +
                                            " AND folder=" + folderId + ";");
    ASSERT_FALSE(id.empty());
    const std::string fileId = id.substr(0, id.size() - 1);
    EXPECT_EQ(shell(drive, "SELECT hex(waveform) FROM waveforms WHERE file=" + fileId + ";"),
              "070809\n");
    EXPECT_EQ(shell(drive, "SELECT filename FROM storedtags WHERE file=" + fileId + ";"),
              b + "s.wav\n");
    EXPECT_EQ(shell(drive, "SELECT count(*) FROM playlog WHERE file=" + fileId + ";"), "1\n");
    EXPECT_EQ(shell(drive, "SELECT CAST(value AS TEXT) FROM frames WHERE name='TIT2' AND file=" +
                               fileId + ";"),
              "Moved\n");
    // The path alone leads to the drive's database, so the caller need not know that the tag has
    // changed places.
    CID3v2Tag* back = cache->loadStoredTag(b + "s.wav");
    ASSERT_NE(back, nullptr);
    back->release();
    expectIntact(drive);
}

}  // namespace

namespace {

// Decks, the browser and drive arrivals at once: file tags, urgent folder requests and
// mounts of a drive, while the worker fills. Nothing deadlocks, and the rows are whole.
TEST_F(TagCacheTest, DecksBrowserAndDrivesAtOnce) {
    std::vector<std::string> songs;
    for (int f = 0; f < 3; ++f) {
        const std::string path = folder("f" + std::to_string(f));
        for (int k = 0; k < 3; ++k) {
            songs.push_back(path + std::to_string(k) + ".wav");
            makeWav(songs.back());
        }
    }
    const std::string root = folder("mnt/e");
    const std::string driveSong = folder("mnt/e/m") + "d.wav";
    makeWav(driveSong);
    // The threads report through this flag, and the main thread checks it after the joins.
    std::atomic<bool> failed{false};
    std::thread decks([&] {
        for (int round = 0; round < 5; ++round)
            for (const std::string& song : songs)
                if (cache->getFileTag(song)->path != song) failed = true;
    });
    // Rounds 0, 2 and 4 are urgent and round 3 refreshes, so running fills are cancelled and
    // finished folders filled again while the decks ask for the same files.
    std::thread browser([&] {
        for (int round = 0; round < 5; ++round)
            for (int f = 0; f < 3; ++f)
                cache->getDirectory(dir.file("f" + std::to_string(f)), true, round % 2 == 0,
                                    round == 3, 0);
    });
    // The folder is requested without waiting for its fill, so the unmount can arrive while the
    // worker is busy on that very drive.
    std::thread drives([&] {
        for (int round = 0; round < 5; ++round) {
            cache->mount(root + "tagcache.db", root);
            cache->getDirectory(getFolder(driveSong), true, true, false, 1);
            cache->unmount(root);
        }
    });
    // All three threads use the cache, so they must have ended before the queue is waited for and
    // the rows are counted.
    decks.join();
    browser.join();
    drives.join();
    EXPECT_FALSE(failed);
    ASSERT_TRUE(waitIdle(*cache));
    // Three folders of three songs, each stored once although two threads and the worker asked for
    // them. The drive's song would show up here as a tenth row.
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT name) FROM files;"), "9|9\n");
    // Every round ends with an unmount, so only the main database remains.
    EXPECT_EQ(cache->getDatabaseCount(), 1);
    expectIntact(root + "tagcache.db");
}

}  // namespace

namespace {

// A worker that does not end within the wait: closing reports it and keeps the queue
// for the next start; the cache is whole once the worker has ended.
TEST_F(TagCacheTest, AWorkerThatDoesNotEndIsLeftRunning) {
    const std::string a = folder("a");
    makeWav(a + "x.wav");
    WorkerGate& g = holdWorker();
    cache->getDirectory(a, true, false, false, 1);
    ASSERT_TRUE(g.waitArrived(1));
    // Shortens the time close waits for the worker; it has to be set before the call.
    cache->stopWaitMs = 50;
    EXPECT_FALSE(cache->close());
    EXPECT_TRUE(cache->threadsStillRunning());
    // The folder in work is recorded although its fill never got to react to the cancel, so it is
    // not forgotten if the program ends now.
    EXPECT_EQ(sql("SELECT path || '|' || recursive FROM unfinishedfolders;"), a + "|0\n");
    g.open();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (cache->threadsStillRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(cache->threadsStillRunning());
    // A cache that could not be closed can be closed again later, and with the worker gone this
    // call succeeds.
    EXPECT_TRUE(cache->close());
}

}  // namespace
