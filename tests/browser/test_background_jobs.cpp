// The background jobs on files and the library: conversion (checked by flac, metaflac
// and ffprobe), analysis with a scripted and with the real analyser, the folder walk,
// and CD burning with a burner double.
#include <gtest/gtest.h>

#include <memory>

#include "browser/CorvaneBackgroundWorker.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "audio_io/burner/DiscBurner.h"
#include "tags/ID3v2Tag.h"
#include "tests/browser/WorkerDoubles.h"
#include "tests/support/TestSupport.h"
#include "tests/tags/Mp4TestUtil.h"

using corvane::BackgroundTask;
using corvane::CorvaneBackgroundWorker;
using testsupport::runCommand;
using namespace workertest;

namespace {

// Writes a 16-bit stereo tone at 44100 Hz and half of full scale, a level the peak checks below
// depend on. status starts at -1 so that a command that never reports one counts as failed. A
// failed ASSERT leaves this helper but not the calling test, which goes on without the file.
void sox(const std::string& path, double seconds) {
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                   " sine 440 vol 0.5 2>&1",
               &status);
    ASSERT_EQ(status, 0) << path;
}

// Goes through a WAV file beside the target because lame encodes from it. Deleting that file
// matters: it lies in the music folder and would otherwise be picked up when the library scans it.
void mp3(const std::string& path, double seconds) {
    sox(path + ".wav", seconds);
    int status = -1;
    runCommand("lame --quiet '" + path + ".wav' '" + path + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
    deleteFile(path + ".wav", false);
}

// Returns ffprobe's duration as text without the newline, so two files are compared to the last
// printed digit and not within a tolerance.
std::string probeDuration(const std::string& path) {
    return trimSpaces(runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                 path + "'"));
}

// The worker uses the library through a plain pointer, while the fixture owns it. TearDown
// therefore clears the pointer before closing the library. The folder is declared first and so
// destroyed last, after the database in it.
struct JobFixture : ::testing::Test {
    testsupport::TempDir dir{"cvn-jobs"};
    std::unique_ptr<TagCache> library;
    CorvaneBackgroundWorker w;
    void SetUp() override {
        makeDirectory(dir.file("music"));
        library = std::make_unique<TagCache>(dir.file("tagcache.db"));
        w.tagCache = library.get();
        w.autoStart = false;
        // No pause between two looks at the analyser, so scripted analyses finish at full speed.
        w.analysisPollMs = 0;
    }
    void TearDown() override {
        w.tagCache = nullptr;
        library->close();
    }
    BackgroundTask* run(corvane::BackgroundTaskKind kind, const std::string& src,
                        const std::string& dst = "", const std::string& settings = "") {
        BackgroundTask* t = w.addTask(kind, src, dst, settings);
        // Runs tasks until this one is done or nothing is left to run. It stops right after its
        // own task, so any work that remains in the queue is not run here.
        while (w.runNextTask()) {
            if (t->done.load()) break;
        }
        return t;
    }
    std::string music(const std::string& name) { return dir.file("music/" + name); }
};

}  // namespace

TEST_F(JobFixture, ConvertsToFlacWithTheTagAndToAiffKeepingTheTagInTheLibrary) {
    const std::string src = music("Sunrise.wav");
    sox(src, 1.5);
    {
        // The block ends the tag object's life before the conversion opens the same file.
        CID3v2Tag tag;
        tag.readFromFile(src);
        tag.setFrameText("TIT2", "Sunrise", 3, 0);
        tag.setFrameText("TPE1", "Ann O'Neil", 3, 0);
        ASSERT_TRUE(tag.writeToFile(src));
    }
    BackgroundTask* flac = run(corvane::kTaskConvertSong, src, music("Sunrise.flac"));
    EXPECT_FALSE(flac->failed.load()) << flac->errorText;
    EXPECT_EQ(flac->statusText, "Converting song Sunrise.wav to Sunrise.flac");
    int status = -1;
    runCommand("flac -s -t '" + music("Sunrise.flac") + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string tags = runCommand("metaflac --export-tags-to=- '" + music("Sunrise.flac") + "'");
    // Field names in FLAC comments have no fixed case, so the output is lowered before the title
    // is searched. The artist is matched exactly, which also shows that the apostrophe survives.
    EXPECT_NE(toLowerCase(tags).find("title=sunrise"), std::string::npos) << tags;
    EXPECT_NE(tags.find("Ann O'Neil"), std::string::npos) << tags;
    EXPECT_EQ(probeDuration(music("Sunrise.flac")), probeDuration(src));

    BackgroundTask* aiff = run(corvane::kTaskConvertSong, src, music("Sunrise.aif"));
    EXPECT_FALSE(aiff->failed.load()) << aiff->errorText;
    EXPECT_EQ(probeDuration(music("Sunrise.aif")), probeDuration(src));
    // The AIFF writer takes no tags: the song's details stay with the library.
    library->getDirectory(dir.file("music/"), false, false, true, 0);
    // The stored tag is given back through release() and not delete, hence the custom deleter. The
    // folder was scanned again just before, so the title must also survive a scan of an AIFF file
    // that holds no tag itself.
    std::unique_ptr<CID3v2Tag, void (*)(CID3v2Tag*)> stored(
        library->loadStoredTag(music("Sunrise.aif")), [](CID3v2Tag* t) {
            if (t) t->release();
        });
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->getFrameText("TIT2"), "Sunrise");
}

TEST_F(JobFixture, ConversionFailuresSayWhatWentWrong) {
    const std::string src = music("a.wav");
    sox(src, 0.2);
    BackgroundTask* missing = run(corvane::kTaskConvertSong, music("none.wav"), music("x.flac"));
    EXPECT_TRUE(missing->failed.load());
    // The text is compared up to the minus sign only, which leaves the exact error code open.
    EXPECT_TRUE(startsWith(missing->errorText, "Unable to open file " + music("none.wav") +
                                                   " Error code: -"))
        << missing->errorText;
    // The source opens in this case and the next, so the message must be about the destination:
    // first an extension without a writer, then a folder that does not exist.
    BackgroundTask* badDst = run(corvane::kTaskConvertSong, src, music("a.unknown"));
    EXPECT_TRUE(badDst->failed.load());
    EXPECT_EQ(badDst->errorText, "Unable to open destination file " + music("a.unknown"));
    BackgroundTask* noFolder = run(corvane::kTaskConvertSong, src, dir.file("gone/a.flac"));
    EXPECT_EQ(noFolder->errorText, "Unable to open destination file " + dir.file("gone/a.flac"));
}

TEST_F(JobFixture, AnalysisResultsGoIntoTheTagByTheirRules) {
    struct Case {
        const char* why;
        const char* bpmBefore;  // "" = no TBPM frame
        double confidence;
        double gain;
        double bpmAfter;  // 0 = still no TBPM frame
        bool rgad;
    };
    // The rows sit on both sides of two limits. With a tempo already in the tag, confidence 98
    // keeps 100 and 99 replaces it with the analyser's 128; with none, 15 writes nothing and 16 is
    // enough. The gain follows its own rule: 0 leaves out the RGAD frame, while -6 and 2.5 each
    // write one, even where the tempo is rejected.
    const Case cases[] = {
        {"a weak tempo keeps the existing one", "100", 98, -6, 100, true},
        {"a confident tempo replaces it", "100", 99, -6, 128, true},
        {"a fair tempo fills a missing one", "", 16, 0, 128, false},
        {"too weak a tempo fills nothing", "", 15, 2.5, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string src = music("song.mp3");
        mp3(src, 0.5);
        if (*c.bpmBefore) {
            CID3v2Tag tag;
            tag.readFromFile(src);
            tag.setFrameText("TBPM", c.bpmBefore, 0, 0);
            ASSERT_TRUE(tag.writeToFile(src));
        }
        library->getDirectory(dir.file("music/"), false, false, true, 0);
        ScriptedAnalyser::Script script;
        script.length = 88200;
        // 88200 is not a multiple of 30000, so the end of the song falls inside the third step and
        // not on a step boundary.
        script.step = 30000;
        script.confidence = c.confidence;
        script.gain = c.gain;
        // The double works on the script by reference and records in it what the job asked for,
        // which is how requestedPoints and stopped can be read after the run. The script must
        // therefore outlive the task, and each case installs a new factory before it runs.
        w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(script); };
        BackgroundTask* t = run(corvane::kTaskAnalyzeSong, src, "", "<nbstripes>11</nbstripes>");
        EXPECT_FALSE(t->failed.load()) << t->errorText;
        EXPECT_EQ(script.requestedPoints, 11);
        EXPECT_TRUE(script.stopped);

        CID3v2Tag after;
        after.readFromFile(src);
        EXPECT_EQ(after.findFrame("TBPM", false, 0) != nullptr, c.bpmAfter > 0);
        if (c.bpmAfter > 0) {
            EXPECT_DOUBLE_EQ(after.getBpm(), c.bpmAfter);
        }
        EXPECT_EQ(after.getFrameText("TLEN"), "2000");  // 88200 frames at 44100 Hz
        EXPECT_EQ(after.findFrame("RGAD", false, 0) != nullptr, c.rgad);
        if (c.rgad) {
            float track = 0, album = 0, peak = 0;
            after.getReplayGain(track, album, peak);
            // RGAD holds the gain in tenths of a decibel, so the tolerance is slightly more than
            // one step.
            EXPECT_NEAR(track, c.gain, 0.11);
            EXPECT_NEAR(peak, 0.5, 0.01);  // 16383 / 32767
        }
        // Values 0, 0.5 and 1 as bytes 1, 128 and 255; bands 0.25, 0.5, 0.75 likewise.
        double max = 0;
        std::string low, mid, high;
        int incomplete = 0;
        // Three points are loaded although the settings asked for 11, because the double delivers
        // three values whatever was requested. In the band checks 0x40, 0x80 and 0xbf are 64, 128
        // and 191, about a quarter, a half and three quarters of 255. The lowest wave byte is 1,
        // which keeps zero out of the stored string.
        EXPECT_EQ(library->loadWaveform(src, 3, &max, &low, &mid, &high, &incomplete),
                  std::string("\x01\x80\xff", 3));
        EXPECT_EQ(low, "\x40\x40\x40");
        EXPECT_EQ(mid, "\x80\x80\x80");
        EXPECT_EQ(high, "\xbf\xbf\xbf");
        EXPECT_DOUBLE_EQ(max, 1234);
        // The next case uses the same path and must start from a new file, without the frames this
        // one wrote.
        deleteFile(src, false);
    }
}

TEST_F(JobFixture, AnalysisEndsWhenTheAnalyserStopsShortOrFails) {
    const std::string src = music("short.mp3");
    mp3(src, 0.3);
    ScriptedAnalyser::Script truncated;
    truncated.length = 441000;  // the header promised 10 s
    // At 44100 Hz, 441000 frames are 10 s and 13230 are 0.3 s. With steps of 4410 the analyser
    // gets there in three and then stands still, far from the promised length, so the job cannot
    // wait for the length alone.
    truncated.stopsAt = 13230;  // the file held 0.3 s
    truncated.step = 4410;
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(truncated); };
    // The worker runs the task by itself here while the test waits with a limit. Through run(), a
    // job that never ended would hang the test instead of failing it.
    w.autoStart = true;
    BackgroundTask* t = w.addTask(corvane::kTaskAnalyzeSong, src, "", "");
    ASSERT_TRUE(waitUntil([&] { return t->done.load(); })) << "the analysis never ended";
    EXPECT_FALSE(t->failed.load());
    EXPECT_TRUE(truncated.stopped);

    w.autoStart = false;
    ScriptedAnalyser::Script unopened;
    unopened.startResult = -4;
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(unopened); };
    BackgroundTask* bad = run(corvane::kTaskAnalyzeSong, src);
    EXPECT_EQ(bad->errorText, "Failed to open file " + src + " (Error: -4)");
    ScriptedAnalyser::Script empty;
    // The open succeeds with result 0 but reports no frames. That counts as a failed open too, and
    // the 0 appears in the message.
    empty.length = 0;
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(empty); };
    EXPECT_EQ(run(corvane::kTaskAnalyzeSong, src)->errorText,
              "Failed to open file " + src + " (Error: 0)");
    // A missing song: the open's message replaces the first one.
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(unopened); };
    EXPECT_EQ(run(corvane::kTaskAnalyzeSong, music("gone.mp3"))->errorText,
              "Failed to open file " + music("gone.mp3") + " (Error: -4)");
}

// A tag the writer refuses shows why in the task's text, the one the screen shows.
TEST_F(JobFixture, AnalysisSaysWhyTheTagWasNotWritten) {
    using mp4test::atom;
    const std::string src = music("clip.m4a");
    // A small MP4 layout with an empty udta atom, followed by three bytes that are too few for
    // another atom header. The writer refuses such a file, and the last check of this test shows
    // that the refusal leaves every byte as it was.
    const std::string file =
        atom("ftyp", "M4A ") + atom("moov", atom("udta", "")) + atom("mdat", "MEDIA") + "xyz";
    tagtest::writeFile(src, file);
    library->getDirectory(dir.file("music/"), false, false, true, 0);
    ScriptedAnalyser::Script script;  // a confident tempo: the tag changes
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(script); };
    BackgroundTask* t = run(corvane::kTaskAnalyzeSong, src);
    EXPECT_TRUE(t->failed.load());
    EXPECT_EQ(t->errorText, "Failed to write tag for " + src + ": the file ends in 3 stray bytes");
    EXPECT_EQ(tagtest::readFile(src), file);
}

TEST_F(JobFixture, AnalysisStoppedPartWayIsQueuedAgainForTheNextStart) {
    const std::string src = music("long.mp3");
    mp3(src, 0.2);
    ScriptedAnalyser::Script endless;
    endless.step = 0;  // never gets anywhere
    w.createAnalyser = [&] { return std::make_unique<ScriptedAnalyser>(endless); };
    // A short pause between polls, as this analysis never gets further and would otherwise keep a
    // processor busy.
    w.analysisPollMs = 1;
    w.autoStart = true;
    w.addTask(corvane::kTaskAnalyzeSong, src, "", "<nbstripes>300</nbstripes>");
    // Several polls prove that the job is under way. Without the wait, writeTasks could see a task
    // that had not started, which is not the case under test.
    ASSERT_TRUE(waitUntil([&] { return endless.polls > 3; }));
    // The running task is written like a waiting one, with its source and settings, so the next
    // start can analyse the song from the beginning.
    EXPECT_EQ(w.writeTasks(),
              "<task><type>analyzesong</type><src>" + src +
                  "</src><dst></dst><settings><nbstripes>300</nbstripes></settings></task>");
}

TEST_F(JobFixture, RealAnalyserTakesStripeCountsAboveTen) {
    const std::string src = music("tone.wav");
    sox(src, 1.0);
    library->getDirectory(dir.file("music/"), false, false, true, 0);
    // No factory is set, so the worker's own analyser runs. A setting of 10 is not used as it
    // stands and gives 300 stripes, while 11 is taken literally. The second pass analyses the same
    // song again, so its 11 stripes must replace the 300 stored before.
    for (const auto& [stripes, expected] : {std::pair{10, 300}, std::pair{11, 11}}) {
        BackgroundTask* t = run(corvane::kTaskAnalyzeSong, src, "",
                                "<nbstripes>" + std::to_string(stripes) + "</nbstripes>");
        EXPECT_FALSE(t->failed.load()) << t->errorText;
        const std::string wave = library->loadWaveform(src, expected, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr);
        EXPECT_EQ(wave.size(), static_cast<size_t>(expected)) << "nbstripes " << stripes;
        // As in the scripted analysis, silence is stored as 1 and not 0, so a zero byte would mean
        // a stripe that was never filled in.
        EXPECT_EQ(wave.find('\0'), std::string::npos);
    }
    CID3v2Tag tag;
    tag.readFromFile(src);
    float track = 0, album = 0, peak = 0;
    tag.getReplayGain(track, album, peak);
    EXPECT_NEAR(peak, 0.5, 0.02);  // sox wrote the sine at half scale
}

TEST_F(JobFixture, FolderAnalysisQueuesSongsDepthFirstEachFolderThenItsRebuild) {
    const std::string root = dir.file("music/");
    for (const char* folder : {"A", "A/X", "B"}) makeDirectory(root + folder);
    for (const char* song : {"r1.wav", "A/a1.wav", "A/X/x1.wav", "B/b1.wav", "B/b2.wav"})
        sox(root + song, 0.05);
    BackgroundTask* t = w.addTask(corvane::kTaskAnalyzeSong, root, "/out", "<nbstripes>50</nbstripes>");
    // One call runs the folder task alone: it walks the tree and queues work without analysing a
    // song, so the queue can be inspected as the walk left it.
    ASSERT_TRUE(w.runNextTask());
    EXPECT_FALSE(t->failed.load()) << t->errorText;
    std::vector<std::string> queued;
    for (BackgroundTask* q : w.getTasks()) {
        // The folder's own task is still listed after it has run, and it is not part of the
        // expected order.
        if (q == t) continue;
        queued.push_back(std::string(corvane::backgroundTaskKindName(q->kind)) + " " +
                         q->src.substr(root.size()));
        EXPECT_EQ(q->dst, "/out");
        // The target is handed on to every queued task, but the stripe setting goes to the
        // analyses alone; the rebuilds get empty settings.
        EXPECT_EQ(q->settings, q->kind == corvane::kTaskAnalyzeSong ? "<nbstripes>50</nbstripes>" : "");
    }
    // Subfolders come before a folder's own songs, and its rebuild comes last. A/X is therefore
    // finished before a1.wav, and the root's r1.wav and rebuild end the list. The root's path is
    // cut off the front, which leaves the last entry with nothing after the space.
    EXPECT_EQ(queued, (std::vector<std::string>{
                          "analyzesong A/X/x1.wav", "buildtagcache A/X/", "analyzesong A/a1.wav",
                          "buildtagcache A/", "analyzesong B/b1.wav", "analyzesong B/b2.wav",
                          "buildtagcache B/", "analyzesong r1.wav", "buildtagcache "}));

    // This worker has no library, so the task has to fail with a message before the playlist
    // matters; the file is never created.
    CorvaneBackgroundWorker bare;
    bare.autoStart = false;
    bare.addTask(corvane::kTaskAnalyzeSong, root + "list.M3U", "", "");
    bare.runNextTask();
    EXPECT_EQ(bare.getTasks()[0]->errorText, "Tag Cache not set");
}

TEST(BurnJob, ReportsTheBurnersCodes) {
    struct Case {
        int open, burn;
        const char* error;
    };
    // A failed open ends the job with the opener's code, a failed burn with the burner's. The
    // source path need not exist because the double answers from its two preset results.
    const Case cases[] = {
        {0, 0, ""},
        {5, 0, "Error opening source /m/set.wav Error code: 5"},
        {0, -3, "Error burning /m/set.wav Error code: -3"},
    };
    for (const Case& c : cases) {
        CorvaneBackgroundWorker w;
        w.autoStart = false;
        w.createBurner = [&] {
            auto b = std::make_unique<ScriptedBurner>();
            b->openResult = c.open;
            b->burnResult = c.burn;
            return b;
        };
        BackgroundTask* t = w.addTask(corvane::kTaskBurnCd, "/m/set.wav", "", "");
        w.runNextTask();
        EXPECT_EQ(t->errorText, c.error);
        EXPECT_EQ(t->failed.load(), *c.error != 0);
    }
    CorvaneBackgroundWorker noService;
    noService.autoStart = false;
    // With no factory there is no burner to open anything, and the job reports this as a burn
    // error with the code -2.
    noService.createBurner = nullptr;
    BackgroundTask* t = noService.addTask(corvane::kTaskBurnCd, "/m/set.wav", "", "");
    noService.runNextTask();
    EXPECT_EQ(t->errorText, "Error burning /m/set.wav Error code: -2");
}

// The job's own burner: a missing file is refused by the decoder; a real track goes to
// the disc (here an image) with no error text.
TEST(BackgroundJobs, TheBurnJobDrivesTheAudioCdBurner) {
    if (testsupport::runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    testsupport::TempDir dir;
    CorvaneBackgroundWorker w;
    w.autoStart = false;
    BackgroundTask* missing = w.addTask(corvane::kTaskBurnCd, dir.file("gone.wav"), "", "");
    w.runNextTask();
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test that leaves the digits after the minus open.
    EXPECT_EQ(missing->errorText.rfind("Error opening source " + dir.file("gone.wav") +
                                           " Error code: -",
                                       0),
              0u)
        << missing->errorText;

    const std::string wav = dir.file("set.wav"), cue = dir.file("disc.cue");
    testsupport::runCommand("sox -n -r 44100 -c 2 -b 16 " + wav + " synth 0.5 sine 440");
    // Replaces just the device: the real burner logic still decodes the track, but its output goes
    // to an image described by disc.cue, with the audio in disc.bin beside it.
    w.createBurner = [&] { return corvane::makeAudioCdBurner(burn::makeImageBurner(cue)); };
    BackgroundTask* t = w.addTask(corvane::kTaskBurnCd, wav, "", "");
    w.runNextTask();
    EXPECT_EQ(t->errorText, "");
    EXPECT_FALSE(t->failed.load());
    // Half a second is 22050 frames, and a CD sector holds 588 frames in 2352 bytes. That makes
    // 37.5 sectors, which the integer division rounds up to 38, so the image has 89376 bytes with
    // the last sector filled up.
    EXPECT_EQ(getFileSize(dir.file("disc.bin")), (22050 + 587) / 588 * 2352);
}
