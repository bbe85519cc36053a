// What finished tasks lead to: purchase rows (read back by the sqlite3 shell), the
// analysis of a converted song, pane refreshes posted to the UI thread, and the
// unpacking of a vinyl-control download made by Info-ZIP.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "browser/CorvaneBackgroundWorker.h"
#include "browser/PurchasesDatabase.h"
#include "browser/TaskCompletion.h"
#include "common/Files.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tests/support/TestSupport.h"

using corvane::BackgroundTask;
using corvane::CorvaneBackgroundWorker;
using corvane::TaskCompletionServices;
using testsupport::runCommand;

namespace {

// Runs the query in a separate sqlite3 process, so it sees what is stored in the file and not what
// the open PurchasesDatabase holds in memory. The SQL sits inside double quotes on the shell
// command line, so literals in it must use single quotes.
std::string sqlite(const std::string& db, const std::string& sql) {
    int status = -1;
    std::string out = runCommand("sqlite3 -batch '" + db + "' \"" + sql + "\"", &status);
    EXPECT_EQ(status, 0);
    return out;
}

// Puts a task straight into its finished state, so a test can hand it to completeBackgroundTask
// without a worker having run it.
void finish(BackgroundTask& task, corvane::BackgroundTaskKind kind, const std::string& src,
            const std::string& dst, bool failed = false) {
    task.kind = kind;
    task.src = src;
    task.dst = dst;
    task.failed = failed;
    task.done = true;
}

}  // namespace

TEST(PurchasesDatabase, RowsAreBoundAndOnePerKey) {
    testsupport::TempDir dir{"cvn-purchases"};
    const std::string db = dir.file("vidalto.db");
    corvane::PurchasesDatabase purchases(db);
    std::vector<std::string> logged;
    TaskCompletionServices s;
    s.purchases = &purchases;
    s.log = [&](const std::string& line) { logged.push_back(line); };

    BackgroundTask bought;
    // One source with two ids gives two rows for the same file. From "123:clip" only the part
    // before the colon reaches the key, giving "vidalto:123", and the upper-case tag is read as
    // well. The apostrophes in the second id and in the path would end an SQL literal early if
    // they were pasted into the statement.
    finish(bought, corvane::kTaskVidaltoDownload, "<id>123:clip</id><ID>4'56</ID>",
           "/videos/It's Here.mp4");
    corvane::completeBackgroundTask(s, bought);
    EXPECT_EQ(sqlite(db, "SELECT key, filename FROM purchases ORDER BY ID;"),
              "vidalto:123|/videos/It's Here.mp4\nvidalto:4'56|/videos/It's Here.mp4\n");
    EXPECT_EQ(purchases.getPurchasedFile("vidalto:4'56"), "/videos/It's Here.mp4");
    EXPECT_EQ(purchases.getPurchasedFile("VIDALTO:123"), "");  // keys compare exactly
    // Pasted into the query, this text would make the condition true for every row and return some
    // filename. As a bound value it is only a key that has no row.
    EXPECT_EQ(purchases.getPurchasedFile("' OR '1'='1"), "");

    // Writing an existing key again replaces its filename instead of adding a second row.
    purchases.setPurchasedFile("vidalto:123", "/videos/new.mp4");
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM purchases WHERE key='vidalto:123';"), "1\n");
    EXPECT_EQ(purchases.getPurchasedFile("vidalto:123"), "/videos/new.mp4");

    BackgroundTask failed;
    finish(failed, corvane::kTaskVidaltoDownload, "<id>9</id>", "/videos/x.mp4", true);
    failed.errorText = "Card declined";
    corvane::completeBackgroundTask(s, failed);
    EXPECT_EQ(logged, std::vector<std::string>{"Card declined\n"});
    // Still the two rows from the first task: the rewrite of 123 added none, and the failed task
    // only logged its text with a newline.
    EXPECT_EQ(sqlite(db, "SELECT count(*) FROM purchases;"), "2\n");
    EXPECT_EQ(sqlite(db, "PRAGMA integrity_check;"), "ok\n");
}

// Nothing touches the database between its construction and the two loops, so either thread may be
// the first to use it.
TEST(PurchasesDatabase, FirstUseFromTwoThreadsOpensItOnce) {
    testsupport::TempDir dir{"cvn-purchases"};
    corvane::PurchasesDatabase purchases(dir.file("vidalto.db"));
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) purchases.setPurchasedFile("vidalto:" + std::to_string(i), "/f");
    });
    // The results are ignored because whether a key is already there depends on timing. Only the
    // 50 distinct keys counted after the join are certain.
    for (int i = 0; i < 50; ++i) purchases.getPurchasedFile("vidalto:" + std::to_string(i));
    writer.join();
    EXPECT_EQ(sqlite(dir.file("vidalto.db"), "SELECT count(*) FROM purchases;"), "50\n");
}

TEST(TaskCompletion, ConversionQueuesTheAnalysisOfAFileThatExists) {
    testsupport::TempDir dir{"cvn-complete"};
    CorvaneBackgroundWorker w;
    // The queue is inspected below, so the analysis task has to stay in it rather than be started.
    w.autoStart = false;
    double stripes = 450.9;
    TaskCompletionServices s;
    s.worker = &w;
    s.waveformStripes = [&] { return stripes; };
    writeFileAtomic(dir.file("out.flac"), "x");

    BackgroundTask gone, failed, made;
    // Each of the first two tasks breaks one condition only: this one succeeded but its output is
    // missing, the next one failed although its output exists. Only the third may queue an
    // analysis.
    finish(gone, corvane::kTaskConvertSong, "/in.wav", dir.file("missing.flac"));
    finish(failed, corvane::kTaskConvertSong, "/in.wav", dir.file("out.flac"), true);
    finish(made, corvane::kTaskConvertSong, "/in.wav", dir.file("out.flac"));
    for (BackgroundTask* t : {&gone, &failed, &made}) corvane::completeBackgroundTask(s, *t);
    ASSERT_EQ(w.getTasks().size(), 1u);
    // The conversion's destination becomes the source of the analysis. The stripe count 450.9 is
    // cut to 450, not rounded to 451.
    EXPECT_EQ(w.getTasks()[0]->toXml(), "<task><type>analyzesong</type><src>" + dir.file("out.flac") +
                                            "</src><dst></dst><settings><nbstripes>450</nbstripes>"
                                            "</settings></task>");
}

TEST(TaskCompletion, RebuiltFolderRefreshesPanesOnTheUiThreadOnly) {
    testsupport::TempDir dir{"cvn-complete"};
    TagCache library(dir.file("tagcache.db"));
    const std::string folder = dir.file("music/");
    makeDirectory(folder);
    std::vector<std::function<void()>> posted;
    std::vector<TagCacheDirectory*> refreshed;
    const std::thread::id ui = std::this_thread::get_id();
    TaskCompletionServices s;
    s.library = &library;
    s.postToUiThread = [&](std::function<void()> action) { posted.push_back(std::move(action)); };
    s.refreshPanesShowing = [&](TagCacheDirectory* f) {
        // The test's own thread plays the UI thread, so a refresh called directly from the worker
        // fails here.
        EXPECT_EQ(std::this_thread::get_id(), ui);
        refreshed.push_back(f);
    };
    // A second directory covering the same folder, created beforehand so that the rebuild has two
    // panes' worth of contents to refresh.
    TagCacheDirectory* recursive = library.getDirectory("recurse:" + folder, false, false, false, 2);

    // The completion runs on the worker thread; the refreshes wait for the UI thread.
    std::thread worker([&] {
        BackgroundTask built;
        finish(built, corvane::kTaskBuildTagCache, folder, "");
        corvane::completeBackgroundTask(s, built);
        BackgroundTask failed;
        finish(failed, corvane::kTaskBuildTagCache, folder, "", true);
        corvane::completeBackgroundTask(s, failed);
    });
    // The worker appends to a plain vector without a lock, so it must be joined before that vector
    // is read.
    worker.join();
    EXPECT_TRUE(refreshed.empty());
    ASSERT_EQ(posted.size(), 2u);
    for (auto& action : posted) action();
    EXPECT_EQ(refreshed, (std::vector<TagCacheDirectory*>{library.findCachedDirectory(folder),
                                                           recursive}));
    library.close();
}

TEST(TaskCompletion, VinylControlZipIsUnpackedInsideItsFolderAndDeleted) {
    testsupport::TempDir dir{"cvn-complete"};
    const std::string user = dir.file("Corvane");
    const std::string vinyl = user + "/vinylcontrol/";
    makeDirectories(vinyl + "work/inner");
    // Info-ZIP keeps a "../" entry as written.
    writeFileAtomic(vinyl + "outside.tbl", "escape");
    writeFileAtomic(vinyl + "work/inner/deep.tbl", "deep");
    writeFileAtomic(vinyl + "work/table.tbl", "table");
    int status = -1;
    runCommand("cd '" + vinyl + "work' && zip -q ../x.zip table.tbl inner/deep.tbl ../outside.tbl", &status);
    ASSERT_EQ(status, 0);
    // Makes sure the entry really kept its "../". Without it, finding nothing in the parent folder
    // later would prove nothing.
    ASSERT_NE(runCommand("unzip -l '" + vinyl + "x.zip'").find("../outside.tbl"), std::string::npos);
    // The originals go away so that whatever is found later can only have come out of the archive.
    removeTree(vinyl + "work");
    deleteFile(vinyl + "outside.tbl", false);
    copyFile(vinyl + "x.zip", vinyl + "y.ZIP");

    TaskCompletionServices s;
    s.userDataFolder = user;
    BackgroundTask upper, zip, elsewhere;
    // The same bytes as x.zip under an upper-case extension: the file is neither unpacked nor
    // deleted.
    finish(upper, corvane::kTaskGenericDownload, "http://h/y", vinyl + "y.ZIP");
    corvane::completeBackgroundTask(s, upper);
    EXPECT_TRUE(fileExists(vinyl + "y.ZIP"));
    EXPECT_FALSE(fileExists(vinyl + "table.tbl"));

    finish(zip, corvane::kTaskGenericDownload, "http://h/x", vinyl + "x.zip");
    corvane::completeBackgroundTask(s, zip);
    EXPECT_FALSE(fileExists(vinyl + "x.zip"));
    EXPECT_EQ(readFileToString(vinyl + "table.tbl"), "table");
    // Entries lose their folder part: "inner/deep.tbl" lands directly in vinylcontrol, and
    // "../outside.tbl" lands beside it instead of one level up.
    EXPECT_EQ(readFileToString(vinyl + "deep.tbl"), "deep");
    EXPECT_EQ(readFileToString(vinyl + "outside.tbl"), "escape");
    EXPECT_FALSE(fileExists(user + "/outside.tbl"));

    // Outside the vinyl-control folder nothing is unpacked.
    copyFile(vinyl + "y.ZIP", dir.file("z.zip"));
    finish(elsewhere, corvane::kTaskGenericDownload, "http://h/z", dir.file("z.zip"));
    corvane::completeBackgroundTask(s, elsewhere);
    EXPECT_TRUE(fileExists(dir.file("z.zip")));
}

TEST(TaskCompletion, ArchiveUnpackingStopsAtTheSizeCap) {
    testsupport::TempDir dir{"cvn-complete"};
    makeDirectories(dir.file("src"));
    writeFileAtomic(dir.file("src/a.bin"), std::string(600, 'a'));
    writeFileAtomic(dir.file("src/b.bin"), std::string(600, 'b'));
    writeFileAtomic(dir.file("src/c.bin"), std::string(100, 'c'));
    int status = -1;
    // With -0 the files are stored uncompressed, so their archived and unpacked sizes are both
    // 600, 600 and 100 bytes.
    runCommand("cd '" + dir.file("src") + "' && zip -q -0 ../big.zip a.bin b.bin c.bin", &status);
    ASSERT_EQ(status, 0);
    makeDirectories(dir.file("out"));
    // 600 + 100 fit below 1000; the second 600 would not.
    EXPECT_EQ(corvane::unpackArchive(dir.file("big.zip"), dir.file("out"), 1000), 2);
    EXPECT_TRUE(fileExists(dir.file("out/a.bin")));
    EXPECT_FALSE(fileExists(dir.file("out/b.bin")));
    EXPECT_TRUE(fileExists(dir.file("out/c.bin")));
}
