#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "common/Lock.h"
#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/track/InMemoryTagCache.h"
#include "engine/track/TagLookup.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"
#include "tags/ID3v2Tag.h"
#include "test_deck_load_support.h"
#include "tests/support/BeatTracks.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The main object as a deck sees it: a real tag lookup over the in-memory library, a
// log the test reads, an injected memory size and questions the test answers.
struct LoadOwner : DeckOwner {
    InMemoryTagCache library;
    TagLookup tags{&library, [this](const std::string& line) { log(line); }};
    int memoryMb = 16000;
    std::string historyList;
    // What the browser's lists were told: highlighted paths, and stamps as
    // "path|HH:MM|changed wait list"; the paths of the tags handed over as played.
    std::vector<std::string> highlighted, stamps, played;
    std::vector<std::function<void()>> questions;
    std::function<void()> beforeTag;  // runs on the load thread when a load asks for its tag

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    double getMasterSampleRate() override { return 44100; }
    void log(const std::string& text) override {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(text);
        changed.notify_all();
    }
    CID3v2Tag* getTag(const std::string& path, bool allowMissing) override {
        if (beforeTag) beforeTag();
        return tags.getTag(path, allowMissing);
    }
    TrackLibrary* getLibrary() override { return &library; }
    int getTotalMemoryMb() override { return memoryMb; }
    void askQuestion(const std::string&, int, std::function<void()> onYes) override {
        questions.push_back(std::move(onYes));
    }
    std::string getHistoryListPath() override { return historyList; }
    std::string playlistsFolder;
    std::string getPlaylistsFolder() override { return playlistsFolder; }
    void highlightInBrowserLists(const std::string& path) override {
        std::lock_guard<std::mutex> hold(mutex);
        highlighted.push_back(path);
    }
    void stampInBrowserLists(const std::string& path, const std::string& timePlayed,
                             const std::string& changedWaitlist) override {
        std::lock_guard<std::mutex> hold(mutex);
        stamps.push_back(path + "|" + timePlayed + "|" + changedWaitlist);
    }
    void addPlayedTag(CID3v2Tag* tag) override {
        std::lock_guard<std::mutex> hold(mutex);
        played.push_back(tag->path);
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(mutex);
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    size_t countEnding(const std::string& suffix) {
        std::lock_guard<std::mutex> hold(mutex);
        size_t n = 0;
        for (const std::string& l : lines)
            if (l.size() >= suffix.size() &&
                l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
                ++n;
        return n;
    }
    // Waits (bounded) until the predicate holds over the log.
    bool waitUntil(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] {
            hold.unlock();
            const bool d = done();
            hold.lock();
            return d;
        });
    }
};

// Its whole-track engine catches a thread that reads the loop-in point.
struct GatedOwner : LoadOwner {
    testsupport::GatedEngine* engine = nullptr;
    Player* createEngine(int kind) override {
        if (kind != kEngineWholeTrack) return LoadOwner::createEngine(kind);
        engine = new testsupport::GatedEngine(kPropLoopIn);
        return engine;
    }
};

// Two tagged MP3s (timing events as makeTaggedMp3 takes them) and a whole-track deck
// holding the first.
struct TwoTrackDeck {
    TempDir dir;
    const std::string first = dir.file("first.mp3"), second = dir.file("second.mp3");
    GatedOwner owner;
    std::unique_ptr<CorvanePlayer> deck;
    bool load(const std::string& firstEvents, const std::string& secondEvents) {
        if (!deckload::makeTaggedMp3(first, firstEvents) ||
            !deckload::makeTaggedMp3(second, secondEvents))
            return false;
        owner.deckSettings.streamingMode = 0;
        deck = std::make_unique<CorvanePlayer>(&owner, 0);
        deck->loadSong(first, false, false, false);
        return deck->getTag() != nullptr;
    }
};

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

// While one load runs, two more requests come: the first and the newest load, the one
// in between never does.
TEST(DeckLoad, ABurstLoadsTheFirstAndTheNewest) {
    TempDir dir;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), c = dir.file("c.wav");
    for (const std::string& f : {a, b, c}) ASSERT_TRUE(deckload::makeWav(f, 0.5));
    LoadOwner owner;
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = false;
    owner.beforeTag = [&] {
        std::unique_lock<std::mutex> hold(gateLock);
        gateOpened.wait_for(hold, std::chrono::seconds(60), [&] { return gateOpen; });
    };
    CorvanePlayer deck(&owner, 0);

    deck.loadSong(a, false, false, true);
    ASSERT_TRUE(owner.waitUntil([&] { return !owner.linesStartingWith("--- LoadSong").empty(); }));
    deck.loadSong(b, false, false, true);
    deck.loadSong(c, false, false, true);
    {
        std::lock_guard<std::mutex> hold(gateLock);
        gateOpen = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(owner.waitUntil([&] { return owner.countEnding(" ms at end of loadSong") == 2; }));

    EXPECT_EQ(owner.linesStartingWith("--- LoadSong "),
              (std::vector<std::string>{"--- LoadSong 0: " + a, "--- LoadSong 0: " + c}));
    ASSERT_NE(deck.getTag(), nullptr);
    EXPECT_EQ(deck.getTag()->path, c);
    EXPECT_TRUE(deck.trackLoaded.get());
}

// Which engine a file gets: by extension, the streaming argument, "STREAMINGMODE" and,
// in smart mode, the machine's memory and whether the library holds the waveform.
TEST(DeckLoad, EngineKindRules) {
    struct Case {
        const char* path;
        int mode;  // 0 no, 1 yes, 2 smart
        int memoryMb;
        bool storedWaveform;
        bool streamingArgument;
        int kind;
    };
    const Case cases[] = {
        {"/m/a.mp3", 0, 16000, false, false, kEngineWholeTrack},
        {"/m/a.mp3", 0, 16000, false, true, kEngineStreaming},  // the argument wins
        {"/m/a.mp3", 1, 16000, false, false, kEngineStreaming},
        {"/m/a.mp3", 2, 1000, false, false, kEngineStreaming},  // small machine: always
        {"/m/a.mp3", 2, 1199, false, false, kEngineStreaming},
        {"/m/a.mp3", 2, 1200, false, false, kEngineWholeTrack},  // waveform still to compute
        {"/m/a.mp3", 2, 16000, true, false, kEngineStreaming},   // waveform known
        {"/m/CLIP.MKV", 0, 16000, false, false, kEngineVideo},
        {"/m/clip.webm", 1, 16000, false, false, kEngineVideo},
        {"/m/song.cdg", 0, 16000, false, false, kEngineCdg},
        {"/m/song.zip", 2, 1000, false, false, kEngineCdg},
    };
    for (const Case& c : cases) {
        LoadOwner owner;
        owner.deckSettings.streamingMode = c.mode;
        owner.memoryMb = c.memoryMb;
        if (c.storedWaveform) owner.library.storeWaveform(c.path, 300, StoredWaveform());
        CorvanePlayer deck(&owner, 0);
        const bool stream = deck.decideStreaming(c.path, c.streamingArgument);
        EXPECT_EQ(CorvanePlayer::chooseEngineKind(c.path, stream), c.kind)
            << c.path << " mode " << c.mode << " memory " << c.memoryMb;
    }
}

// A 30-minute WAV decodes to more than 200 MiB: the whole-track engine gives it up and
// the load runs again with the streaming engine, which keeps a ring sized by memory.
TEST(DeckLoad, ALongTrackStreams) {
    TempDir dir;
    const std::string path = dir.file("long mix.wav");
    ASSERT_TRUE(deckload::makeLongSilentWav(path, 30 * 60));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    owner.memoryMb = 2000;
    CorvanePlayer deck(&owner, 1);
    deck.loadSong(path, false, false, false);

    EXPECT_EQ(deck.engineKind.get(), kEngineStreaming);
    EXPECT_EQ(deck.getPcmCapacity(), CorvanePlayer::kMediumRingSamples);
    EXPECT_EQ(owner.linesStartingWith("--- LoadSong ").size(), 2u);
    EXPECT_EQ(owner.countEnding(" ms after opening song (pt=2, result=0)"), 1u);
    // The music end is the track's length: 30 minutes.
    EXPECT_NEAR(deck.musicEnd, 30 * 60 * 1000.0, 1);
}

// The streaming rerun of a track too long for the whole-track engine: the track before it
// was closed (its waveform stored) when the load began, and is not closed a second time
// once the engine holds the new file, which would store the new file's empty overview
// under the old track's name.
TEST(DeckLoad, TheStreamingRerunKeepsThePreviousTracksWaveform) {
    TempDir dir;
    const std::string first = dir.file("first.wav"), longMix = dir.file("long mix.wav");
    ASSERT_TRUE(deckload::makeWav(first, 1));
    ASSERT_TRUE(deckload::makeLongSilentWav(longMix, 30 * 60));
    TrackLoadingHold hold;  // the test makes the first track's fill steps itself
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(first, false, false, false);
    Player* e = deck.getEngine();
    ASSERT_NE(e, nullptr);
    const double points = e->getProperty(kPropWaveformPointCount, 0);
    ASSERT_EQ(points, 300);
    for (int guard = 0; guard < 100000 && e->getProperty(kPropWaveformProgress, 0) + 1 < points;
         ++guard)
        e->fillBuffer(0);

    deck.loadSong(longMix, false, false, false);
    ASSERT_EQ(deck.engineKind.get(), kEngineStreaming);
    EXPECT_EQ(deck.getTag()->path, longMix);
    StoredWaveform stored;
    ASSERT_TRUE(owner.library.loadWaveform(first, 300, stored));
    ASSERT_EQ(stored.waveform.size(), 300u);
    // The first track is a steady full-scale sine: its overview is level near the top
    // (bytes run from 1 to 255); an empty one would be 1 throughout.
    const auto high = std::count_if(stored.waveform.begin(), stored.waveform.end(),
                                    [](char b) { return uint8_t(b) > 200; });
    EXPECT_GE(high, 290);
}

// The timing lines of a load, in order, with their exact texts.
TEST(DeckLoad, LogLinesOfALoad) {
    TempDir dir;
    const std::string path = dir.file("one.wav");
    ASSERT_TRUE(deckload::makeWav(path, 1));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer deck(&owner, 2);
    deck.loadSong(path, false, false, false);

    const std::vector<std::regex> expected = {
        std::regex("--- LoadSong 2: " + path),
        std::regex("[0-9]+\\.[0-9]{2} ms after closeSong"),
        // 1 s of 16-bit stereo at 44.1 kHz: 176400 bytes, 172 kB.
        std::regex("New buffer \\(172kb\\) [0-9]+\\.[0-9]{2} ms"),
        std::regex("[0-9]+\\.[0-9]{2} ms after opening song \\(pt=1, result=0\\)"),
        std::regex("[0-9]+\\.[0-9]{2} ms at end of loadSong"),
    };
    std::vector<std::string> lines;
    for (const std::string& l : owner.lines)
        if (l.find("after check mode") == std::string::npos &&
            l.find("after create objects") == std::string::npos &&
            l.find("searching tag") == std::string::npos &&
            l.find("retrieving waveforms") == std::string::npos)
            lines.push_back(l);
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(owner.lines);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], expected[i])) << lines[i];
}

// Cue points, loops and beat marks come from the tag's timing events; closing writes
// back only what changed, and the exit writes the modified tag into the file.
TEST(DeckLoad, MarkersComeFromTheTagAndGoBackWhenChanged) {
    TempDir dir;
    const std::string path = dir.file("cues.mp3");
    ASSERT_TRUE(deckload::makeTaggedMp3(path, "224:1000 224:3000 225:4000 226:8000 227:500"));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    {
        CorvanePlayer deck(&owner, 0);
        deck.loadSong(path, false, false, false);
        CID3v2Tag* tag = deck.getTag();
        ASSERT_NE(tag, nullptr);
        ASSERT_EQ(deck.cuePoints.size(), 2u);
        EXPECT_EQ(deck.cuePoints[0].start, 1000);
        EXPECT_EQ(deck.cuePoints[1].start, 3000);
        EXPECT_TRUE(deck.cuePoints[0].set);
        ASSERT_EQ(deck.loopSlots.size(), 1u);
        EXPECT_EQ(deck.loopSlots[0].start, 4000);
        EXPECT_EQ(deck.loopSlots[0].end, 8000);
        EXPECT_EQ(deck.loopSlots[0].kind, 1);
        EXPECT_EQ(deck.userBeatMarks, std::vector<double>{500});

        deck.closeSong();
        EXPECT_FALSE(tag->modified) << "an untouched track stays unmodified";

        deck.cuePoints[0].start = 2000.7;  // tags hold whole ms
        deck.closeSong();
        EXPECT_TRUE(tag->modified);
        EXPECT_EQ(tag->getEventTime(kTagEventCuePoint, 0), 2000);
        EXPECT_EQ(tag->getEventTime(kTagEventCuePoint, 1), 3000);
        EXPECT_EQ(tag->getEventTime(kTagEventCuePoint, 2), -1);
        EXPECT_EQ(tag->getEventTime(kTagEventLoopStart, 0), 4000);
    }
    // The next load of the file finds the moved cue point in memory already.
    owner.tags.writeModifiedTags(true, false);
    EXPECT_EQ(trim(deckload::readEvents(path)), "224:2000 224:3000 225:4000 226:8000 227:500");
}

// A load hands the track's records over, it never shares them: an edit made while a load
// runs waits for it and lands on the new track's records (the old track's records reach its
// tag untouched by it); with no load running, an edit applies at once.
TEST(DeckLoad, AnEditDuringALoadLandsOnTheNewTrack) {
    TwoTrackDeck t;
    ASSERT_TRUE(t.load("224:1000", "224:2000 225:4000 226:8000 227:500"));
    CorvanePlayer& deck = *t.deck;
    LoadOwner& owner = t.owner;
    const std::string& second = t.second;
    CID3v2Tag* firstTag = deck.getTag();

    // The second load stops where it asks for the new tag: the old track is closed and
    // the new records are not in yet.
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool gateOpen = false;
    owner.beforeTag = [&] {
        owner.log("at the gate");
        std::unique_lock<std::mutex> hold(gateLock);
        gateOpened.wait_for(hold, std::chrono::seconds(60), [&] { return gateOpen; });
    };
    deck.loadSong(second, false, false, true);
    ASSERT_TRUE(owner.waitUntil([&] { return !owner.linesStartingWith("at the gate").empty(); }));
    EXPECT_TRUE(deck.recordsBeingReplaced());
    deck.editRecords([](CorvanePlayer& d) {
        d.cuePoints.resize(3);
        d.cuePoints[2] = {7000, 0, 0, "", 0, true};
        d.userBeatMarks.push_back(9000);
    });
    {
        ScopedLock hold(deck.recordsLock);
        ASSERT_EQ(deck.cuePoints.size(), 1u) << "the edit waits for the load";
        EXPECT_EQ(deck.cuePoints[0].start, 1000);
    }
    {
        std::lock_guard<std::mutex> hold(gateLock);
        gateOpen = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(owner.waitUntil([&] { return owner.countEnding(" ms at end of loadSong") == 2; }));
    {
        std::unique_lock<std::mutex> hold(deck.pendingLock);
        ASSERT_TRUE(deck.threadEnded.wait_for(hold, std::chrono::seconds(60),
                                              [&] { return deck.loadThreads == 0; }));
    }

    EXPECT_FALSE(deck.recordsBeingReplaced());
    EXPECT_EQ(deck.getTag()->path, second);
    ASSERT_EQ(deck.cuePoints.size(), 3u);
    EXPECT_EQ(deck.cuePoints[0].start, 2000);
    EXPECT_FALSE(deck.cuePoints[1].set);
    EXPECT_EQ(deck.cuePoints[2].start, 7000);
    ASSERT_EQ(deck.loopSlots.size(), 1u);
    EXPECT_EQ(deck.loopSlots[0].start, 4000);
    EXPECT_EQ(deck.userBeatMarks, (std::vector<double>{500, 9000}));
    EXPECT_EQ(firstTag->getEventTime(kTagEventCuePoint, 0), 1000);
    EXPECT_EQ(firstTag->getEventTime(kTagEventCuePoint, 1), -1);

    deck.editRecords([](CorvanePlayer& d) { d.cuePoints[1] = {3000, 0, 0, "", 0, true}; });
    EXPECT_TRUE(deck.cuePoints[1].set) << "no load runs: the edit applies at once";
}

// A loop stored while a load replaces the deck's loop slots: the store read the engine with
// a slot of the old list in hand and wrote into it after the load had freed that list.
// Now the store reads the engine first and its edit lands on the new track's slots.
TEST(DeckLoad, ALoopStoredWhileALoadReplacesTheSlotsLandsOnTheNewTrack) {
    TwoTrackDeck t;
    ASSERT_TRUE(t.load("225:400 226:800", "225:1000 226:1500"));
    CorvanePlayer& deck = *t.deck;
    GatedOwner& owner = t.owner;
    const std::string& second = t.second;
    ASSERT_NE(owner.engine, nullptr);
    ASSERT_EQ(deck.loopSlots.size(), 1u);
    deck.setEngineValue(kPropLoopIn, 22050, 0);
    deck.setEngineValue(kPropLoopOut, 44100, 0);
    deck.setEngineValue(kPropLoopActive, 1, 0);
    ASSERT_TRUE(deck.isLooping());

    std::thread ui([&] {
        owner.engine->caught = std::this_thread::get_id();
        deck.saveLoopSlot(3);
    });
    const bool caught = owner.engine->waitUntilCaught();
    if (caught) deck.loadSong(second, true, false, false);
    owner.engine->openGate();
    ui.join();
    ASSERT_TRUE(caught) << "the store never read the engine";

    EXPECT_EQ(deck.getTag()->path, second);
    ASSERT_EQ(deck.loopSlots.size(), 3u);
    EXPECT_EQ(deck.loopSlots[0].start, 1000);
    EXPECT_EQ(deck.loopSlots[0].end, 1500);
    EXPECT_FALSE(deck.loopSlots[1].set);
    EXPECT_TRUE(deck.loopSlots[2].set);
    EXPECT_EQ(deck.loopSlots[2].kind, 1);
}

// A question before loading over a playing track; Yes loads the file with force, and a
// file name holding quotes and script words is loaded as it stands.
TEST(DeckLoad, LoadingOverAPlayingTrackAsksFirst) {
    TempDir dir;
    const std::string first = dir.file("first.wav");
    const std::string odd = dir.file("odd \" %player% \"; quit.wav");
    ASSERT_TRUE(deckload::makeWav(first, 0.5));
    ASSERT_TRUE(deckload::makeWav(odd, 0.5));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer deck(&owner, 1);
    deck.loadSong(first, false, false, false);
    deck.setEngineValue(kPropPlaying, 1, 0);
    ASSERT_GT(deck.getEngineValue(kPropPlaying, 0), 0.5);

    deck.loadSong(odd, false, false, false);
    EXPECT_EQ(deck.getTag()->path, first) << "nothing loads before the answer";
    ASSERT_EQ(owner.questions.size(), 1u);
    owner.questions[0]();  // Yes
    ASSERT_TRUE(owner.waitUntil([&] { return owner.countEnding(" ms at end of loadSong") == 2; }));
    EXPECT_EQ(deck.getTag()->path, odd);
    EXPECT_EQ(owner.questions.size(), 1u) << "the forced load does not ask again";
}

// Playing more than 40 s marks the track when it closes: today's history list gains it
// and every row of the file shows the start time.
TEST(DeckLoad, PlayPastTheThresholdMarksThePlay) {
    TempDir dir;
    const std::string path = dir.file("played.wav");
    ASSERT_TRUE(deckload::makeWav(path, 0.5));
    struct Case {
        int64_t playedSeconds;
        bool marked;
    };
    for (const Case c : {Case{39, false}, Case{41, true}}) {
        LoadOwner owner;
        owner.deckSettings.streamingMode = 0;
        owner.historyList = dir.file("history-" + std::to_string(c.playedSeconds) + ".m3u");
        CorvanePlayer deck(&owner, 0);
        const int64_t now = 1700000000;
        deck.wallSeconds = [now] { return now; };
        deck.loadSong(path, false, false, false);
        deck.hasPlayed = true;
        deck.playStartTime = now - c.playedSeconds;
        deck.closeSong();

        EXPECT_EQ(deck.markedAsPlayed, c.marked) << c.playedSeconds;
        const std::vector<InMemoryTagCache::Entry> history =
            owner.library.getPlaylist(owner.historyList);
        ASSERT_EQ(history.size(), c.marked ? 1u : 0u);
        if (c.marked) {
            EXPECT_EQ(history[0].path, path);
            EXPECT_EQ(history[0].playTime, now - c.playedSeconds);
        }
        char hhmm[8] = "";
        const time_t start = time_t(now - c.playedSeconds);
        std::strftime(hhmm, sizeof hhmm, "%H:%M", std::localtime(&start));
        const std::vector<std::string> stamps =
            c.marked ? std::vector<std::string>{path + "|" + hhmm + "|"}
                     : std::vector<std::string>{};
        EXPECT_EQ(owner.stamps, stamps);
        // The track joins the tracks played since the start (their rows show it played).
        EXPECT_EQ(owner.played,
                  c.marked ? std::vector<std::string>{path} : std::vector<std::string>{});
        EXPECT_EQ(owner.highlighted, std::vector<std::string>{path}) << "the load's row";
        EXPECT_EQ(owner.library.getPlayLog().size(), c.marked ? 1u : 0u);
    }

    // With "DELETEFROMWAITLISTONLOAD" the play leaves the wait list, and the lists are
    // told which list changed (a list showing it is refilled rather than stamped).
    LoadOwner owner;
    owner.deckSettings.deleteFromWaitlistOnLoad = true;
    owner.playlistsFolder = dir.path();
    const std::string waitlist = dir.file("waitlist.m3u");
    owner.library.appendPlaylistEntry(waitlist, dir.file("before.wav"), 0);
    owner.library.appendPlaylistEntry(waitlist, path, 0);
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(path, false, false, false);
    CorvanePlayer::markAsPlayed(nullptr, &deck, 1700000000);
    const std::vector<InMemoryTagCache::Entry> left = owner.library.getPlaylist(waitlist);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, dir.file("before.wav"));
    ASSERT_EQ(owner.stamps.size(), 1u);
    EXPECT_EQ(owner.stamps[0].substr(owner.stamps[0].rfind('|') + 1), waitlist);
    // A file the wait list does not hold changes no list.
    CorvanePlayer::markAsPlayed(nullptr, &deck, 1700000000);
    ASSERT_EQ(owner.stamps.size(), 2u);
    EXPECT_EQ(owner.stamps[1].back(), '|');
}

// Closing stores the waveform in the library; in "smart" mode the next load of the file
// can then stream, and gets the stored overview at once.
TEST(DeckLoad, ClosingStoresTheWaveformForTheNextLoad) {
    TempDir dir;
    const std::string path = dir.file("wave.wav");
    ASSERT_TRUE(deckload::makeWav(path, 1));
    LoadOwner owner;
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(path, false, false, false);
    EXPECT_EQ(deck.engineKind.get(), kEngineWholeTrack);
    deck.closeSong();
    StoredWaveform stored;
    ASSERT_TRUE(owner.library.loadWaveform(path, 300, stored));
    ASSERT_EQ(stored.waveform.size(), 300u);
    EXPECT_EQ(stored.low.size(), 300u);
    for (char b : stored.waveform + stored.low + stored.mid + stored.high)
        EXPECT_GE(uint8_t(b), 1) << "stored bytes run from 1 to 255";

    deck.loadSong(path, false, false, false);
    EXPECT_EQ(deck.engineKind.get(), kEngineStreaming);
}

// Beat marks reach the engine's grid; the beat position counts from the nearest bar.
TEST(DeckBeats, BeatPositionFromAUserMark) {
    TempDir dir;
    const std::string path = dir.file("beats.wav");
    ASSERT_TRUE(deckload::makeWav(path, 3));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer deck(&owner, 0);
    deck.loadSong(path, false, false, false);
    deck.bpm = 120;
    deck.bpmLockLevel = 200;
    deck.userBeatMarks = {1000};
    deck.pushBeatMarkers();
    // Half a beat (250 ms at 120 BPM) after the bar marker at 1000 ms, which is beat 1.
    deck.setEngineValue(kPropPosition, 1.25 * 44100, 0);
    EXPECT_NEAR(deck.getBeatPosition(), 1.5, 1e-6);
}

// ReplayGain: pre-amplified, the peak capped at 1.5, tiny factors ignored.
TEST(DeckBeats, ReplayGainFactor) {
    struct Case {
        float gain, peak;
        double factor;
    };
    const Case cases[] = {
        {-8, 0.9f, std::pow(10.0, -0.1)},  // -8 + 6 dB
        {10, 0.95f, 1.5 / 0.95},           // 10^0.8 would take the peak past 1.5
        {6, 0, 1.5},                       // peak 0 counts as 1: 10^0.6 capped
        {-40, 1, 1},                       // below 0.1: left alone
        {NAN, 1, 1},                       // a broken tag value
    };
    for (const Case& c : cases) {
        LoadOwner owner;
        CorvanePlayer deck(&owner, 0);
        deck.applyReplayGain(c.gain, c.peak);
        EXPECT_NEAR(deck.getReplayGainFactor(), c.factor, 1e-6) << c.gain << " " << c.peak;
        EXPECT_NEAR(deck.getMainEffects()->getParameter(4, 0), c.factor, 1e-6);
        EXPECT_TRUE(deck.replayGainDone);
    }
    LoadOwner owner;
    CorvanePlayer deck(&owner, 0);
    EXPECT_EQ(deck.getBeatPosition(), 0) << "no engine";
}

// Other programs' cue lists: well-formed entries are read, cut-off or oversized ones end
// the list without reading past the data.
TEST(DeckLoad, ImportedCueLists) {
    auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    auto traktorEntry = [&](const std::string& name, double startMs) {
        std::string e = le32(0) + le32(uint32_t(name.size()));
        for (char ch : name) e += std::string{ch, 0};
        e += std::string(8, '\0');
        uint64_t bits;
        std::memcpy(&bits, &startMs, 8);
        e += le32(uint32_t(bits)) + le32(uint32_t(bits >> 32));
        return e + std::string(16, '\0');
    };
    const std::string peuc =
        le32(2) + traktorEntry("Drop", 61250.5) + traktorEntry("Out", 90000) + std::string(8, '\0');
    std::vector<CuePoint> cues = CorvanePlayer::readTraktorCues(peuc);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].name, "Drop");
    EXPECT_EQ(cues[0].start, 61250.5);
    EXPECT_EQ(cues[1].name, "Out");
    // A name length far beyond the data, and data cut short, end the list.
    std::string huge = le32(1) + le32(0) + le32(0x7FFFFFFF) + std::string(60, 'x');
    EXPECT_TRUE(CorvanePlayer::readTraktorCues(huge).empty());
    EXPECT_EQ(CorvanePlayer::readTraktorCues(peuc.substr(0, 60)).size(), 1u);

    // Serato: a count of 3 in 7-bit bytes; a cue at 1000 ms (colour 0x7F), a loop
    // 2000-3000, and a cue whose start is "not set".
    auto pos = [](uint32_t v) {
        return std::string{char((v >> 28) & 0x0F), char((v >> 21) & 0x7F), char((v >> 14) & 0x7F),
                           char((v >> 7) & 0x7F), char(v & 0x7F)};
    };
    auto entry = [&](uint32_t start, uint32_t end, int type) {
        return pos(start) + pos(end) + std::string(6, '\0') + std::string{0, 0, 0, 0x7F} +
               std::string{char(type), 0};
    };
    const std::string unset(5, 0x7F);
    const std::string serato = std::string{2, 5, 0, 0, 0, 3} + entry(1000, 0xFFFFFFFF, 1) +
                               entry(2000, 3000, 3) + unset + unset + std::string(10, '\0') +
                               std::string{1, 0};
    std::vector<CuePoint> sCues, sLoops;
    CorvanePlayer::readSeratoMarkers(serato, sCues, sLoops);
    ASSERT_EQ(sCues.size(), 1u);
    EXPECT_EQ(sCues[0].start, 1000);
    EXPECT_EQ(sCues[0].colour, 0x7F);
    ASSERT_EQ(sLoops.size(), 1u);
    EXPECT_EQ(sLoops[0].start, 2000);
    EXPECT_EQ(sLoops[0].end, 3000);
    sCues.clear();
    sLoops.clear();
    CorvanePlayer::readSeratoMarkers(serato.substr(0, 20), sCues, sLoops);
    EXPECT_TRUE(sCues.empty());
}

// A copy takes the source's track (one tag object for both), its markers, play state
// and ReplayGain stage.
TEST(DeckLoad, CopyFromDeck) {
    TempDir dir;
    const std::string path = dir.file("copy.mp3");
    ASSERT_TRUE(deckload::makeTaggedMp3(path, "224:1000 225:4000 226:8000"));
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer source(&owner, 0), copy(&owner, 1);
    source.loadSong(path, false, false, false);
    source.cuePoints.push_back({1500, 0, 0, "", 0, true});
    source.applyReplayGain(-3, 0.5);
    source.setEngineValue(kPropPlaying, 1, 0);

    copy.copyFromDeck(&source);
    EXPECT_EQ(copy.getTag(), source.getTag());
    ASSERT_EQ(copy.cuePoints.size(), 2u);
    EXPECT_EQ(copy.cuePoints[1].start, 1500);
    ASSERT_EQ(copy.loopSlots.size(), 1u);
    EXPECT_GT(copy.getEngineValue(kPropPlaying, 0), 0.5);
    // The chain's gain stage holds a float.
    EXPECT_NEAR(copy.getMainEffects()->getParameter(4, 0), std::pow(10.0, 3.0 / 20), 1e-6);
}

namespace {

// A file takes this long to open, as from a slow disk or a network share.
constexpr auto kSlowOpen = std::chrono::seconds(1);
// The stress below presses for this long in all, and this many times at least: on a busy
// machine (or under ThreadSanitizer) a round takes longer, and the rounds are what count.
constexpr auto kPressingTime = std::chrono::seconds(20);
constexpr int kLeastRounds = 8;

struct SlowOpenEngine : Player {
    explicit SlowOpenEngine(std::atomic<int>& openCount) : opens(openCount) {}
    // Out of the loading thread's table before this part of the engine goes.
    ~SlowOpenEngine() override { retireFromLoading(); }
    int open(const std::string& name, int taps, int option, int flag) override {
        // An engine opened without a file (a record deck's) reads nothing from the disk.
        if (name.empty()) return Player::open(name, taps, option, flag);
        ++opens;
        std::this_thread::sleep_for(kSlowOpen);
        return Player::open(name, taps, option, flag);
    }
    std::atomic<int>& opens;
};

// The engine-level main object with the real tag lookup, the sampler and whole-track
// engines that open slowly; it counts the opens begun and the tags asked for, so a test
// knows how far a load has come.
struct SlowDiskCore : testsupport::FourDeckCore {
    SlowDiskCore() { streamingMode = 0; }
    ~SlowDiskCore() override { destroyDecks(); }  // while the tag lookup is still here
    Player* createEngine(int kind) override {
        if (kind != kEngineWholeTrack) return FourDeckCore::createEngine(kind);
        return new SlowOpenEngine(opens);
    }
    CID3v2Tag* getTag(const std::string& path, bool allowMissing) override {
        ++tagsAsked;
        // With slowTags a file's tag comes from the slow disk as well (an input deck's tag
        // has no file to read).
        if (slowTags && fileExists(path)) std::this_thread::sleep_for(kSlowOpen);
        return tags.getTag(path, allowMissing);
    }
    InMemoryTagCache library;
    TagLookup tags{&library, [](const std::string&) {}};
    std::atomic<int> opens{0}, tagsAsked{0};
    std::atomic<bool> slowTags{false};
};

}  // namespace

// Instant doubles and the sampler's "load to deck" pressed while a track loads into the
// deck from a slow disk, again and again: while the load opens its file, and after, while
// it takes the tag and the markers. Both loaded on the UI thread beside the running load,
// and the two loads closed, opened and swapped the deck's engine, buffer and tag at once.
// A press now waits for the running load, so its track is the one the deck ends with.
// The sanitizer builds report what the two loads did to each other.
TEST(DeckLoad, CopiesAndSamplerLoadsWaitForALoadFromASlowDisk) {
    TempDir dir;
    const std::string source = dir.file("source.wav"), sample = dir.file("sample.wav"),
                      other = dir.file("other.wav");
    for (const std::string& f : {source, sample, other}) ASSERT_TRUE(deckload::makeWav(f, 0.5));
    SlowDiskCore core;
    CorvanePlayer& from = *core.players[0];
    CorvanePlayer& deck = *core.players[1];
    from.loadSong(source, true, false, false);
    ASSERT_NE(from.getTag(), nullptr);
    core.sampler->loadSample(sample, 0);
    ASSERT_EQ(core.sampler->getSlot(0).fileName, sample);

    const auto end = std::chrono::steady_clock::now() + kPressingTime;
    int round = 0;
    for (; round < kLeastRounds || std::chrono::steady_clock::now() < end; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int opens = core.opens, tags = core.tagsAsked;
        deck.loadSong(other, true, false, true);
        const bool duringOpen = round % 4 < 2;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return duringOpen ? core.opens > opens : core.tagsAsked > tags; }, 60000));
        const bool copy = round % 2 == 0;
        if (copy)
            deck.copyFromDeck(&from);
        else
            deck.loadFromSampler(0);
        ASSERT_NE(deck.getTag(), nullptr);
        ASSERT_EQ(deck.getTag()->path, copy ? source : sample);
        EXPECT_TRUE(deck.trackLoaded.get());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !deck.isLoading(); }, 60000));
    }
    RecordProperty("rounds", round);
}

// Every other press that changes what a deck holds, made while a track loads into the deck
// from a slow disk: while the load opens its file, and while it reads the file's tag. The
// record and line-input buttons, a browser rename, move or delete of the loading file and a
// copy from the loading deck changed the deck's engine, buffer and tag beside the load,
// which then put its track back over the press, or lost its tag to the file moved away
// under it. Each now takes its turn after the load, so the DJ's last press is what the
// deck ends with. The sanitizer builds report what the two did to each other.
TEST(DeckLoad, APressDuringALoadFromASlowDiskHasTheLastWord) {
    TempDir dir;
    const std::string earlier = dir.file("earlier.wav"), track = dir.file("track.wav");
    ASSERT_TRUE(deckload::makeWav(earlier, 0.5));
    ASSERT_TRUE(deckload::makeWav(track, 0.5));

    // One press on a core whose deck 0 held `earlier` and is loading `file`; `moved` is
    // a free name beside it.
    struct Round {
        SlowDiskCore& core;
        const std::string &folder, &file, &moved;
        CorvanePlayer& deck() { return *core.players[0]; }
        // The browser's own change on disk: the file and its tag take the new name.
        void move(bool closeReaders) {
            core.moveFileUnderDecks(file, moved, closeReaders, [this] {
                if (!renameFile(file, moved)) return false;
                core.tags.renamePath(file, moved);
                return true;
            });
        }
        void expectLoaded(CorvanePlayer& d, const std::string& path) {
            ASSERT_NE(d.getTag(), nullptr);
            EXPECT_EQ(d.getTag()->path, path);
            ASSERT_NE(d.getEngine(), nullptr);
            EXPECT_TRUE(d.getEngine()->isTrackOpen());
            EXPECT_GT(d.getLengthMs(), 0);
        }
    };
    struct Press {
        const char* name;
        std::function<void(Round&)> press, check;
    };
    const Press presses[] = {
        {"record button", [](Round& r) { r.deck().openRecordDeck(0); },
         [](Round& r) {
             EXPECT_TRUE(r.deck().recordingDeck.get());
             EXPECT_FALSE(r.deck().liveInput.get());
             ASSERT_NE(r.deck().getTag(), nullptr);
             EXPECT_EQ(r.deck().getTag()->path, joinPath(r.folder, "record1.ogg"));
             // The recording's room: 900 s of the devices' rate, stereo.
             EXPECT_EQ(r.deck().getPcmCapacity(), 900 * 44100 * 2);
         }},
        {"line-input button", [](Round& r) { r.deck().openInputDeck(0); },
         [](Round& r) {
             EXPECT_TRUE(r.deck().liveInput.get());
             EXPECT_FALSE(r.deck().recordingDeck.get());
             ASSERT_NE(r.deck().getTag(), nullptr);
             EXPECT_EQ(r.deck().getTag()->path, joinPath(r.folder, "input1.ogg"));
         }},
        {"browser rename", [](Round& r) { r.move(false); },
         [](Round& r) {
             EXPECT_FALSE(fileExists(r.file));
             EXPECT_TRUE(fileExists(r.moved));
             r.expectLoaded(r.deck(), r.moved);
         }},
        {"browser move", [](Round& r) { r.move(true); },
         [](Round& r) {
             EXPECT_FALSE(fileExists(r.file));
             EXPECT_TRUE(fileExists(r.moved));
             r.expectLoaded(r.deck(), r.moved);
         }},
        {"browser delete",
         [](Round& r) {
             r.core.removeFileUnderDecks(r.file, [&r] { return std::remove(r.file.c_str()) == 0; });
         },
         [](Round& r) {
             EXPECT_FALSE(fileExists(r.file));
             ASSERT_NE(r.deck().getEngine(), nullptr);
             EXPECT_FALSE(r.deck().getEngine()->isTrackOpen()) << "the deck plays a deleted file";
         }},
        {"copy from the loading deck", [](Round& r) { r.core.players[1]->copyFromDeck(&r.deck()); },
         [](Round& r) {
             r.expectLoaded(*r.core.players[1], r.file);
             EXPECT_EQ(r.core.players[1]->getTag(), r.deck().getTag());
         }},
    };

    int n = 0;
    for (const Press& p : presses) {
        for (const bool duringTag : {false, true}) {
            SCOPED_TRACE(std::string(p.name) +
                         (duringTag ? ", while reading the tag" : ", while opening"));
            const std::string file = dir.file("track-" + std::to_string(n) + ".wav"),
                              moved = dir.file("moved-" + std::to_string(n) + ".wav");
            ++n;
            ASSERT_TRUE(copyFile(track, file));
            SlowDiskCore core;
            core.inputTagFolder = dir.path();
            Round round{core, dir.path(), file, moved};
            round.deck().loadSong(earlier, true, false, false);
            ASSERT_NE(round.deck().getTag(), nullptr);

            core.slowTags = duringTag;
            const int opens = core.opens, tags = core.tagsAsked;
            round.deck().loadSong(file, true, false, true);
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return duringTag ? core.tagsAsked > tags : core.opens > opens; }, 60000));
            p.press(round);
            ASSERT_TRUE(testsupport::waitUntil(
                [&] {
                    return std::none_of(core.players.begin(), core.players.end(),
                                        [](CorvanePlayer* d) { return d->isLoading(); });
                },
                60000));
            p.check(round);
        }
    }
}

// A press supersedes a load still waiting behind the running one, as a newer load does:
// the waiting track never loads, over the press or before it.
TEST(DeckLoad, APressSupersedesALoadWaitingItsTurn) {
    TempDir dir;
    const std::string running = dir.file("running.wav"), waiting = dir.file("waiting.wav");
    ASSERT_TRUE(deckload::makeWav(running, 0.5));
    ASSERT_TRUE(deckload::makeWav(waiting, 0.5));
    struct Press {
        const char* name;
        std::function<void(CorvanePlayer&)> press;
        const char* tagFile;
    };
    const Press presses[] = {
        {"record button", [](CorvanePlayer& d) { d.openRecordDeck(0); }, "record1.ogg"},
        {"line-input button", [](CorvanePlayer& d) { d.openInputDeck(0); }, "input1.ogg"},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.name);
        LoadOwner owner;
        owner.deckSettings.streamingMode = 0;
        std::mutex gateLock;
        std::condition_variable gateOpened;
        bool gateOpen = false;
        owner.beforeTag = [&] {
            owner.log("at the gate");
            std::unique_lock<std::mutex> hold(gateLock);
            gateOpened.wait_for(hold, std::chrono::seconds(60), [&] { return gateOpen; });
        };
        CorvanePlayer deck(&owner, 0);
        deck.loadSong(running, true, false, true);
        ASSERT_TRUE(
            owner.waitUntil([&] { return !owner.linesStartingWith("at the gate").empty(); }));
        deck.loadSong(waiting, true, false, true);

        // The press is made on a thread of its own: it waits for the running load.
        std::thread presser([&] { p.press(deck); });
        const bool dropped = testsupport::waitUntil(
            [&] {
                std::lock_guard<std::mutex> hold(deck.pendingLock);
                return deck.pendingLoadName.empty();
            },
            60000);
        {
            std::lock_guard<std::mutex> hold(gateLock);
            gateOpen = true;
        }
        gateOpened.notify_all();
        presser.join();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !deck.isLoading(); }, 60000));

        EXPECT_TRUE(dropped) << "the waiting load was still asked for after the press";
        EXPECT_EQ(owner.linesStartingWith("--- LoadSong "),
                  std::vector<std::string>{"--- LoadSong 0: " + running});
        ASSERT_NE(deck.getTag(), nullptr);
        EXPECT_EQ(getFileName(deck.getTag()->path), p.tagFile);
    }
}

// A deck loading a click track: once its engine has analysed the track, the deck shows
// the detector's tempo and the grid lies on the clicks.
TEST(DeckLoad, AClickTrackGetsItsBpmAndGrid) {
    TempDir dir;
    const auto track = testsupport::makeBeatTrack(120, 40, testsupport::BeatSound::Click);
    std::vector<int16_t> pcm;
    for (float s : track.samples) pcm.push_back(int16_t(std::lround(s)));
    const std::string raw = dir.file("clicks.raw"), path = dir.file("clicks.wav");
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
    int status = 0;
    testsupport::runCommand(
        "sox -t raw -r 44100 -e signed -b 16 -L -c 1 '" + raw + "' -c 2 '" + path + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    LoadOwner owner;
    owner.deckSettings.streamingMode = 0;
    CorvanePlayer deck(&owner, 1);
    deck.loadSong(path, false, false, false);
    Player* engine = deck.getEngine();
    ASSERT_NE(engine, nullptr);
    // The loading thread analyses the track in the background.
    const auto start = std::chrono::steady_clock::now();
    while (engine->getAnalysisPosition() < pcm.size() &&
           std::chrono::steady_clock::now() - start < std::chrono::minutes(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine->getAnalysisPosition(), pcm.size());
    EXPECT_NEAR(deck.getBpm(false, true), 120, 0.5);
    TrackData& td = *engine->getTrackData();
    for (size_t i = 20; i < track.onsetFrames.size(); i += 7) {
        const double click = track.onsetFrames[i];
        const double beat = std::floor(td.findNearestBeat(click, 1));
        EXPECT_NEAR(beat, click, 44100 * 0.025) << "click " << i;
    }
}
