// The main object: first run, tag lookup, tags written at exit, the stress test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Corvane.h"
#include "audio_io/devices/CorvaneAudioDevice.h"
#include "audio_io/devices/VirtualDevice.h"
#include "bindings/CorvaneSkinInterface.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/LogHook.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "platform/secret/MemorySecretStore.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/CoverArt.h"
#include "tags/ID3v2Tag.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/engine/test_deck_load_support.h"
#include "tests/library/LibraryShell.h"
#include "tests/support/TestSupport.h"

using corvane::BrowserListItem;
using corvane::BrowserListRows;
using corvane::Corvane;
using testsupport::TempDir;

namespace {

std::unique_ptr<Corvane> makeMainObject(const TempDir& dir) {
    auto c = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    return c;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// A first start under an empty home: the folder tree and files, the keyboard controller
// and this machine's default sound devices in our back ends' names.
TEST(MainObject, FirstRunMakesTheFolderTree) {
    TempDir dir;
    const std::string user = dir.file("user/Corvane");
    // What the system's own tool lists decides which back end the defaults name.
    const bool alsaOutputs = !testsupport::runCommand("aplay -L 2>/dev/null").empty();
    const bool alsaInputs = !testsupport::runCommand("arecord -L 2>/dev/null").empty();
    // No JACK server of the name a client reaches by default.
    testsupport::ScopedEnv noJack("JACK_DEFAULT_SERVER", "cvn-no-such-server");
    {
        auto c = makeMainObject(dir);
        EXPECT_TRUE(c->firstRun);
        for (const char* folder : {"", "/skins", "/devices", "/vinylcontrol", "/piccache",
                                   "/playlists", "/playlists/logs"})
            EXPECT_TRUE(isDirectory(user + folder)) << folder;
        const std::string history =
            user + "/playlists/logs/" + formatLocalTime("%y-%m-%d") + ".m3u";
        for (const std::string& file : {history, user + "/playlists/waitlist.m3u"}) {
            EXPECT_TRUE(fileExists(file)) << file;
            EXPECT_EQ(getFileSize(file), 0) << file;
        }
        EXPECT_EQ(c->historyListPath, history);

        if (alsaOutputs) {
            EXPECT_EQ(c->outputDeviceNames[0], "ALSA - Default Output");
        } else {
            EXPECT_EQ(c->outputDeviceNames[0].rfind("PulseAudio - ", 0), 0u);
        }
        EXPECT_EQ(c->outputDeviceNames[1], c->outputDeviceNames[0]);
        if (alsaInputs) {
            EXPECT_EQ(c->inputDeviceNames[0], "ALSA - Default Input");
        }
        ASSERT_EQ(c->stored.deviceConfigs.size(), 1u);
        EXPECT_EQ(c->stored.deviceConfigs[0].deviceName, "Keyboard");
        EXPECT_EQ(c->stored.deviceConfigs[0].deviceNumber, "0");
        EXPECT_EQ(c->stored.deviceConfigs[0].configName, "keyboard_default.xml");
        for (CorvanePlayer* deck : c->players) ASSERT_NE(deck, nullptr);
        EXPECT_EQ(c->players[0]->getCrossfaderAssign(), 1);
        EXPECT_EQ(c->players[1]->getCrossfaderAssign(), 2);
        EXPECT_TRUE(fileExists(user + "/crashlog.txt"));
    }
    // The exit writes the settings with the first-run values and ends the crash marker.
    const std::string config = readFileToString(user + "/config.xml");
    EXPECT_NE(config.find("keyboard_default.xml"), std::string::npos);
    EXPECT_FALSE(fileExists(user + "/crashlog.txt"));
    auto second = makeMainObject(dir);
    EXPECT_FALSE(second->firstRun);
    EXPECT_EQ(second->stored.deviceConfigs.size(), 1u);
}

// A first start while the DJ's JACK server runs plays through that server, not through
// ALSA's default device (which the server holds), and the top bar says which device plays.
TEST(MainObject, FirstStartPlaysThroughARunningJackServer) {
    jacktest::JackServer server("first", 44100, 256);
    CVN_JACK_OR_SKIP(server);
    testsupport::ScopedEnv jack("JACK_DEFAULT_SERVER", server.name());
    TempDir dir;
    auto c = makeMainObject(dir);
    ASSERT_TRUE(c->firstRun);
    const std::string name = "JACK - " + server.name();
    EXPECT_EQ(c->outputDeviceNames[0], name);
    EXPECT_EQ(c->outputDeviceNames[1], name);
    c->openAudioDevices();
    CorvaneAudioDevice* main = c->soundDevices.mainDevice();
    ASSERT_TRUE(jacktest::waitUntilOpen(main)) << (main ? main->errorText : "no device");
    win::HeadlessWindowSystem windows;
    corvane::CorvaneSkinInterface ui(*c, windows);
    EXPECT_EQ(ui.getValueText(skinvalues::kOption, "SoundStatus", 0), name + ": playing");
    c->closeAudioDevices(false);
}

namespace {

// A device that leaves a line through the helper library's log when it closes, as a
// device whose audio thread is stuck does.
class ClosingDevice : public VirtualDevice {
public:
    using VirtualDevice::VirtualDevice;
    void close() override {
        logToSink("Closing test device " + name);
        VirtualDevice::close();
    }
};

}  // namespace

// The helper library's lines reach the log from the main object's first part to its
// last, whether or not it is the program's main object yet or still.
TEST(MainObject, HelperLibraryLinesReachTheLogDuringTeardown) {
    TempDir dir;
    const std::string user = dir.file("user/Corvane");
    auto c = makeMainObject(dir);
    // Built, and not yet the program's main object (start-up sets that afterwards).
    logToSink("built");
    c->soundDevices.audioDevices.push_back(new ClosingDevice("tail", &c->soundDevices));
    c.reset();
    const std::string log = readFileToString(user + "/log_dx.txt");
    EXPECT_NE(log.find("built\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Closing test device tail\r\n"), std::string::npos) << log;
    // Gone with the main object: a later line goes nowhere.
    logToSink("after the main object");
    EXPECT_EQ(readFileToString(user + "/log_dx.txt"), log);
}

// One path gives one tag object; names that differ only in case are two files here. A
// tag stored in the library wins over the file's own.
TEST(MainObject, TagLookup) {
    TempDir dir;
    for (const char* name : {"Song.wav", "song.wav", "stored.wav"})
        ASSERT_TRUE(deckload::makeWav(dir.file(name), 0.2));
    auto c = makeMainObject(dir);
    CID3v2Tag* upper = c->getTag(dir.file("Song.wav"), false);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(c->getTag(dir.file("Song.wav"), false), upper);
    CID3v2Tag* lower = c->getTag(dir.file("song.wav"), false);
    ASSERT_NE(lower, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(lower->path, dir.file("song.wav"));

    EXPECT_EQ(c->getTag(dir.file("missing.wav"), false), nullptr);
    CID3v2Tag* missing = c->getTag(dir.file("missing.wav"), true);
    ASSERT_NE(missing, nullptr);

    auto* stored = new CID3v2Tag();
    stored->path = dir.file("stored.wav");
    stored->setFrameText("TIT2", "From the library", 3, -1);
    c->library->storeTag(stored);
    stored->release();
    CID3v2Tag* fromDb = c->getTag(dir.file("stored.wav"), false);
    ASSERT_NE(fromDb, nullptr);
    EXPECT_EQ(fromDb->getFrameText("TIT2"), "From the library");
    EXPECT_EQ(c->getLoadedTagCount(), 4u);
    const std::string log = readFileToString(c->appLog().logPath());
    EXPECT_NE(log.find("Using tag from db for " + dir.file("stored.wav")), std::string::npos);
}

// Every tag stays for the run, but the cover decoded for a deck goes once its track has
// left the decks: a set of many loads keeps as many covers as decks show. A track that is
// on a deck again by the time the UI thread looks keeps its cover.
TEST(MainObject, ATrackThatLeftTheDecksGivesBackItsCover) {
    TempDir dir;
    constexpr int kTracks = 6;
    std::vector<std::string> tracks;
    for (int i = 0; i < kTracks; ++i) {
        const std::string base = dir.file("track" + std::to_string(i));
        ASSERT_TRUE(deckload::makeWav(base + ".wav", 0.2));
        int status = -1;
        testsupport::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48 -frames:v 1 '" +
                                    base + ".jpg' 2>&1",
                                &status);
        ASSERT_EQ(status, 0);
        tracks.push_back(base + ".wav");
    }
    auto c = makeMainObject(dir);
    const int before = CID3v2Tag::getHeldCoverCount();
    auto showOn = [&](int deck, const std::string& path) {
        c->players[size_t(deck)]->loadSong(path, true, false, false);
        CID3v2Tag* tag = c->players[size_t(deck)]->getTag();
        return tag ? tag->getCoverPicture(32, 32) : nullptr;
    };
    for (int i = 0; i < kTracks; ++i) {
        ASSERT_NE(showOn(i % 2, tracks[size_t(i)]), nullptr) << i;
        c->runQueuedActions();
    }
    EXPECT_EQ(CID3v2Tag::getHeldCoverCount() - before, 2);

    // Deck 0 shows track 4; it moves to deck 2 before the UI thread runs the queue.
    CoverPicture* kept = c->players[0]->getTag()->getCoverPicture(32, 32);
    showOn(0, tracks[0]);
    showOn(2, tracks[4]);
    c->runQueuedActions();
    EXPECT_EQ(c->players[2]->getTag()->getCoverPicture(32, 32), kept);
    EXPECT_EQ(CID3v2Tag::getHeldCoverCount() - before, 3);
}

// At exit a tag changed during the run goes into its file; a read-only file only when
// the setting allows overwriting it (and it stays writable afterwards).
TEST(MainObject, ExitWritesChangedTags) {
    struct Case {
        bool readOnly, overwriteReadOnly;
        const char* eventsAfter;
    };
    const Case cases[] = {
        {false, false, "224:2500 224:3000"},
        {true, false, "224:1000 224:3000"},
        {true, true, "224:2500 224:3000"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("track.mp3");
        ASSERT_TRUE(deckload::makeTaggedMp3(path, "224:1000 224:3000"));
        if (c.readOnly) chmod(path.c_str(), 0444);
        {
            auto app = makeMainObject(dir);
            app->overwriteReadOnlyFiles = c.overwriteReadOnly;
            CorvanePlayer* deck = app->players[0];
            deck->loadSong(path, false, false, false);
            ASSERT_EQ(deck->cuePoints.size(), 2u);
            deck->cuePoints[0].start = 2500;
        }
        EXPECT_EQ(trim(deckload::readEvents(path)), c.eventsAfter)
            << c.readOnly << c.overwriteReadOnly;
        if (c.readOnly) {
            EXPECT_EQ(isReadOnly(path), !c.overwriteReadOnly);
        }
    }
}

namespace {

// A file list of one row naming `path`, as pane 0's list shows a file.
void holdOneFile(BrowserListRows& files, const std::string& path) {
    files.columns = {"FileName"};
    files.rows.push_back(std::make_unique<BrowserListItem>());
    files.rows[0]->texts = {path};
}

}  // namespace

// The stress test's deck actions run on the thread that runs the queue; the exit stops
// and joins its thread before the decks go, even in the middle of its work.
TEST(MainObject, StressTestActsThroughTheQueueAndStops) {
    TempDir dir;
    const std::string path = dir.file("stress.wav");
    ASSERT_TRUE(deckload::makeWav(path, 1));
    // Pane 0's file list as the skin would have bound it; it outlives the main object.
    BrowserListRows files;
    holdOneFile(files, path);
    files.setProgress(1.0, false);  // filled to its end
    auto c = makeMainObject(dir);
    ASSERT_TRUE(c->browserPanes);
    c->browserPanes->panes[0].fileList = &files;
    // Every draw hits: search, then load, play and seek on deck 1.
    c->stressRandom = [] { return 0; };
    c->startStressTest();
    ASSERT_TRUE(c->waitForQueuedAction(60000));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c->waitForQueuedAction(60000));
        c->runQueuedActions();
    }
    // The queued load runs on the loading thread; its line shows it reached the deck.
    const std::string logPath = dir.file("user/Corvane/log_dx.txt");
    const std::string loaded = "--- LoadSong 0: " + path;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readFileToString(logPath).find(loaded) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    c.reset();  // stops the thread while it still queues
    EXPECT_NE(readFileToString(logPath).find(loaded), std::string::npos);
}

// The stress test searches pane 0 for a tag value of the library longer than three
// characters; a library without one sends the pane from its search back to its folder.
TEST(MainObject, StressTestSearchesALibraryValueInPaneZero) {
    struct Case {
        std::vector<std::string> values;  // the library's frame values
        std::string search;               // the value searched; empty: none
        const char* why;
    } cases[] = {
        {{"ab", "Nightcall", "xyz"}, "Nightcall", "the one value longer than three characters"},
        {{"ab", "xyz"}, "", "no value long enough: the pane leaves its search"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        TempDir dir;
        const std::string folder = dir.file("music") + "/";
        ASSERT_TRUE(makeDirectories(folder));
        auto c = makeMainObject(dir);
        ASSERT_TRUE(c->library && c->browserPanes);
        SQLDatabase* db = c->library->getMainDatabase();
        for (const std::string& value : k.values)
            ASSERT_TRUE(db->executeWithText(
                "INSERT INTO frames (file, name, value) VALUES (1, 'TIT2', ?)", value));
        // Pane 0 shows a search begun in the folder.
        c->browserPanes->browseTo(0, folder);
        c->browserPanes->browseTo(0, "search:old");
        // The first draw searches; every later one misses every step.
        c->stressRandom = [draws = 0]() mutable { return draws++ == 0 ? 0 : 1; };
        c->startStressTest();
        ASSERT_TRUE(c->waitForQueuedAction(60000));
        c->runQueuedActions();
        c->stopStressTest();
        EXPECT_EQ(c->browserPanes->location(0), k.search.empty() ? folder : "search:" + k.search);
        EXPECT_EQ(c->lastStressSearch(), k.search);
    }
}

// A file list still filling is left alone: its rows may be cleared under the pick.
TEST(MainObject, StressTestLoadsNothingFromAListStillFilling) {
    TempDir dir;
    const std::string path = dir.file("stress.wav");
    ASSERT_TRUE(deckload::makeWav(path, 1));
    BrowserListRows files;
    holdOneFile(files, path);
    files.setProgress(0.9, true);
    auto c = makeMainObject(dir);
    ASSERT_TRUE(c->browserPanes);
    c->browserPanes->panes[0].fileList = &files;
    // The first pass loads (draws 1 to 3: the load, its row and deck 1); nothing else hits.
    c->stressRandom = [draws = 0]() mutable {
        const int n = draws++;
        return n >= 1 && n <= 3 ? 0 : 1;
    };
    c->startStressTest();
    ASSERT_TRUE(c->waitForQueuedAction(60000));
    c->runQueuedActions();
    c->stopStressTest();
    // A load would have counted its thread before the action returned, and logged its line
    // before the thread ended.
    const std::string logPath = dir.file("user/Corvane/log_dx.txt");
    EXPECT_FALSE(c->players[0]->isLoading());
    EXPECT_EQ(readFileToString(logPath).find("--- LoadSong"), std::string::npos);
}

// A deck switched to the signal timecode kind gets the main object's signal decoder, set
// up from the deck's record generation and the decoder settings.
TEST(MainObject, SignalTimecodeDeckGetsTheSignalDecoder) {
    TempDir dir;
    auto c = makeMainObject(dir);
    CorvanePlayer& deck = *c->players[0];
    deck.timecodeKind = kTimecodeKindSignal;
    deck.recordGeneration = 1;
    c->vcMpBufferSize = 128;
    deck.setupVinylControl(true, 0);
    ASSERT_NE(deck.signalDecoder, nullptr);
    EXPECT_EQ(deck.signalDecoder->getParameter(kVinylBlockSize, 0), 128);
    // Generation 1's records are 18 minutes long.
    EXPECT_EQ(deck.signalDecoder->getTimecodeLength(), 1080000);
    EXPECT_EQ(deck.signalDecoder->getSignalQuality(), -1);
}

// The library keeps a loaded track's rows and, once it is closed, its waveform; a tag
// changed during the run and not written into the file comes back from the library at
// the next start.
TEST(MainObject, TheLibraryKeepsTracksAcrossRestarts) {
    TempDir dir;
    const std::string path = dir.file("track.wav");
    ASSERT_TRUE(deckload::makeWav(path, 1));
    const std::string db = dir.file("user/Corvane/tagcache.db");
    std::string waveform;
    {
        auto c = makeMainObject(dir);
        c->writeTags = false;
        CorvanePlayer* deck = c->players[0];
        deck->loadSong(path, false, false, false);
        ASSERT_NE(deck->getTag(), nullptr);
        // The loading thread analyses the track in the background; the waveform the close
        // stores is whole only once it has.
        Player* engine = deck->getEngine();
        ASSERT_NE(engine, nullptr);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // (The overview follows the analysis by a few stripes: both have to be through.)
        const auto through = [&] {
            return engine->getAnalysisPosition() >= 44100 && engine->getWaveformPosition() >= 44100;
        };
        while (!through() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(through()) << engine->getAnalysisPosition() << " "
                               << engine->getWaveformPosition();
        deck->getTag()->setFrameText("TIT2", "Kept by the library", 3, 0);
        deck->closeSong();
        EXPECT_EQ(shell(db, "SELECT count(*) FROM files WHERE name='" + quoteSqlText(path) + "';"),
                  "1\n");
        StoredWaveform stored;
        ASSERT_TRUE(c->library->loadWaveform(path, 0, stored));
        waveform = stored.waveform;
        EXPECT_EQ(shell(db, "SELECT length(waveform) = nbStripes FROM waveforms;"), "1\n");
    }
    EXPECT_EQ(shell(db, "SELECT filename FROM storedtags;"), path + "\n");

    auto c = makeMainObject(dir);
    CID3v2Tag* tag = c->getTag(path, false);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->getFrameText("TIT2"), "Kept by the library");
    const std::string log = readFileToString(c->appLog().logPath());
    EXPECT_NE(log.find("Using tag from db for " + path), std::string::npos);
    StoredWaveform stored;
    ASSERT_TRUE(c->library->loadWaveform(path, 0, stored));
    EXPECT_EQ(stored.waveform, waveform);
}

// The decks reach the lists bound to the panes, on the UI thread: a loaded file's row is
// highlighted; a played file's rows are stamped, except in a list that shows the wait list
// that just lost the file, which is filled again from it.
TEST(MainObject, DecksHighlightAndStampTheBoundLists) {
    TempDir dir;
    BrowserListRows files, playlist;  // outlive the main object, as bound lists do
    for (BrowserListRows* list : {&files, &playlist}) {
        list->columns = {"FileName", "Played"};
        list->columnIds = {"FileName", "TimePlayed"};
        for (const char* path : {"/m/a.mp3", "/m/b.mp3"}) {
            list->rows.push_back(std::make_unique<BrowserListItem>());
            list->rows.back()->texts = {path, ""};
        }
    }
    auto c = makeMainObject(dir);
    ASSERT_TRUE(c->browserPanes);
    corvane::BrowserPane& pane = c->browserPanes->panes[1];
    pane.fileList = &files;
    pane.playlistList = &playlist;
    EXPECT_EQ(c->getBrowserList(1, true), &files);
    EXPECT_EQ(c->getBrowserList(1, false), &playlist);
    EXPECT_EQ(c->getBrowserList(2, true), nullptr);

    c->highlightInBrowserLists("/m/b.mp3");
    EXPECT_EQ(files.highlighted, -1) << "highlighted by the UI thread";
    c->runQueuedActions();
    EXPECT_EQ(files.highlighted, 1);
    EXPECT_EQ(playlist.highlighted, 1);

    c->stampInBrowserLists("/m/b.mp3", "21:05", "");
    EXPECT_EQ(files.rows[1]->texts[1], "") << "stamped by the UI thread";
    c->runQueuedActions();
    EXPECT_EQ(files.rows[1]->texts[1], "21:05");
    EXPECT_EQ(playlist.rows[1]->texts[1], "21:05");
    EXPECT_EQ(files.rows[0]->texts[1], "");

    // The pane's playlist list shows the (empty) wait list: it is filled again from it.
    pane.currentPlaylist = c->waitlistPath();
    c->browserPanes->refreshPlaylistPane(1);
    ASSERT_NE(pane.shownPlaylist, nullptr);
    playlist.rows.push_back(std::make_unique<BrowserListItem>());
    playlist.rows.back()->texts = {"/m/a.mp3", ""};
    c->stampInBrowserLists("/m/a.mp3", "21:09", c->waitlistPath());
    c->runQueuedActions();
    EXPECT_EQ(playlist.count(), 0u);
    EXPECT_EQ(files.rows[0]->texts[1], "21:09");
}

// Once the panes exist they hold their locations: automix asks them, and a playlist named
// on the command line is shown by pane 0's playlist list.
TEST(MainObject, PanesHoldTheirLocationsForAutomixAndTheCommandLine) {
    TempDir dir;
    const std::string list = dir.file("set.m3u");
    ASSERT_TRUE(writeFileAtomic(list, ""));
    BrowserListRows playlist;  // outlives the main object, as a bound list does
    auto c = makeMainObject(dir);
    ASSERT_TRUE(c->browserPanes);
    c->browserPanes->panes[0].playlistList = &playlist;
    c->browserPanes->setLocation(1, dir.path() + "/");
    EXPECT_EQ(c->automix.paneLocation(1, false), dir.path() + "/");

    c->parseCommandLine("corvane \"" + list + "\"");
    EXPECT_EQ(c->paneSettings(0).currentPlaylist, list);
    EXPECT_EQ(c->automix.paneLocation(0, true), list);
    ASSERT_NE(c->browserPanes->panes[0].shownPlaylist, nullptr);
    EXPECT_EQ(c->browserPanes->panes[0].shownPlaylist->getPath(), list);
}
