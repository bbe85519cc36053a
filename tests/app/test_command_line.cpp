/*
 * Feeds command lines to the main object and checks what each file name and switch leads to. Three
 * of the tests go through StandIns, whose hooks append a line of text per request to one shared
 * list, so both the requests and their order can be compared. The hooks must be set before a line
 * is parsed, because their entries are expected as soon as the call returns. The last two tests
 * leave the library real and look at its state, its log and a list's folder object instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/Corvane.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "library/TagCacheDirectory.h"
#include "skin/interface/NullSkinInterface.h"
#include "tags/ID3v2Tag.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;

namespace {

// A main object whose decks, browser and scripts are stood in for, recording what the
// command line asked of them.
struct StandIns {
    // Members are destroyed in reverse order, so the folder declared first outlives c, which keeps
    // its user folder, log included, inside it.
    testsupport::TempDir dir{"cvn-cmdline"};
    std::unique_ptr<Corvane> c;
    std::array<std::string, 4> deckTrack;
    std::vector<std::string> effects;

    StandIns() {
        c = std::make_unique<Corvane>(dir.file("user"), dir.file("program"));
        c->secretStore = std::make_unique<secret::MemorySecretStore>();
        Corvane::CommandLineHooks& h = c->commandLineHooks;
        // A deck counts as occupied once its deckTrack entry is non-empty, and loadSong fills that
        // entry. Together the two hooks let one command line fill decks in turn: the first file
        // finds deck 0 free, the second finds it taken and moves on to deck 1.
        h.deckHasTrack = [this](int d) { return !deckTrack[d].empty(); };
        h.loadSong = [this](int d, const std::string& p) {
            deckTrack[d] = p;
            effects.push_back("deck " + std::to_string(d + 1) + ": " + p);
        };
        h.addToPlaylist = [this](const std::string& p, int pane) {
            effects.push_back("list " + std::to_string(pane) + ": " + p);
        };
        // The pane's playlist is read at the moment of the call, so the entry also shows that the
        // new list was stored in the pane settings before the refresh was asked for.
        h.refreshPlaylistPane = [this](int pane) {
            effects.push_back("refresh " + std::to_string(pane) + ": " +
                              c->paneSettings(pane).currentPlaylist);
        };
        h.runScriptFile = [this](const std::string& p) { effects.push_back("script " + p); };
        h.startStressTest = [this] { effects.push_back("stress"); };
        h.cleanUpLibrary = [this] { effects.push_back("cleanup"); };
        h.setupVinylControl = [this](int d, int kind, int input) {
            // The numbers stay zero-based and stand side by side without a separator: deck 1, kind
            // 1, input 1 gives "vinyl 111".
            effects.push_back("vinyl " + std::to_string(d) + std::to_string(kind) +
                              std::to_string(input));
        };
    }
    std::string file(const std::string& name) {
        // One byte is enough, since the loading hook merely notes the path, but the file has to
        // exist: names without a file are expected to lead to no request.
        writeFileAtomic(dir.file(name), "x");
        return dir.file(name);
    }
};

}  // namespace

TEST(CommandLine, MediaFilesSwitchesAndPlaylistsByHandOverToo) {
    for (bool handedOver : {false, true}) {
        SCOPED_TRACE(handedOver ? "handed over by a second start" : "this start");
        StandIns r;
        NullSkinInterface ui;  // "-quit" raises its quit flag
        const std::string a = r.file("a track.mp3"), b = r.file("b.FLAC"), d = r.file("d.ogg");
        const std::string list = r.file("set list.m3u");
        // Starts from off, so the check after parsing shows that "-LOGALL" turned it on, upper
        // case included.
        r.c->appLog().setDetailed(false);
        // Quotes keep a name with a blank in one piece. The absent files, the .txt script and the
        // unknown "-bogus" are expected to leave no entry and not to stop the switches behind
        // them.
        const std::string line = "/opt/corvane/corvane \"" + a + "\" " + b + " -LOGALL " + d +
                                 " \"" + list + "\" " + r.dir.file("missing.m3u") + " " +
                                 r.dir.file("missing.mp3") + " -script:/s/run.CVSCRIPT" +
                                 " -Script:/s/two.cvnscript -script:/s/notes.txt -bogus" +
                                 " -stability -cleanup -vinylcontrol -quit";
        if (handedOver)
            r.c->receiveCommandLine(line);
        else
            r.c->parseCommandLine(line);
        EXPECT_EQ(r.effects,
                  (std::vector<std::string>{"deck 1: " + a, "deck 2: " + b, "list 0: " + d,
                                            "refresh 0: " + list, "script /s/run.CVSCRIPT",
                                            "script /s/two.cvnscript", "stress", "cleanup",
                                            "vinyl 010", "vinyl 111"}));
        EXPECT_TRUE(r.c->detailedLog());
        EXPECT_TRUE(ui.quitRequested);
        EXPECT_EQ(r.c->paneSettings(0).currentPlaylist, list);
    }
}

TEST(CommandLine, RemoteListenerOnLoopbackAndARefusedPortIsReported) {
    StandIns r;
    NetworkConnection holder;  // holds a port
    // Port "0" lets the system pick a free port. holder keeps it occupied, which makes the first
    // "-lantrel" fail in a predictable way.
    ASSERT_EQ(holder.listen("0", NetworkConnection::kTcp4), 0);
    r.c->remotePort = std::to_string(holder.boundPort());
    r.c->parseCommandLine("corvane -lantrel");
    ASSERT_NE(r.c->remoteConnection, nullptr);  // kept, without a client
    EXPECT_FALSE(r.c->remoteConnection->isConnected());
    const std::string log = readFileToString(r.dir.file("user/log_dx.txt"));
    EXPECT_NE(log.find("Remote control: cannot listen on 127.0.0.1 port " + r.c->remotePort),
              std::string::npos)
        << log;

    // The same object tries again after the refusal. The setting itself stays "0", so the port to
    // connect to has to be asked of the connection.
    r.c->remotePort = "0";
    r.c->parseCommandLine("corvane -lantrel");
    const int port = r.c->remoteConnection->boundPort();
    ASSERT_GT(port, 0);
    NetworkConnection client;
    ASSERT_EQ(client.connect("127.0.0.1", std::to_string(port)), 0);
    // A connect can succeed before the listening side has taken the client in, hence the polling
    // for up to five seconds instead of a single check.
    const double deadline = getTimeMs() + 5000;
    while (!r.c->remoteConnection->isConnected() && getTimeMs() < deadline) sleepMs(2);
    EXPECT_TRUE(r.c->remoteConnection->isConnected());
}

TEST(CommandLine, LoadToFreeDeckScores) {
    struct Deck {
        bool track, playing;
        double volume;
    };
    struct Case {
        const char* why;
        Deck one, two;
        bool karaoke;
        int expected;  // deck index, -1 none
    };
    const Case cases[] = {
        {"empty deck 1 first", {false, false, 1}, {false, false, 1}, false, 0},
        {"deck 1 plays silently, deck 2 paused: the paused one",
         {true, true, 0},
         {true, false, 1},
         false,
         1},
        {"both play, deck 1 silently", {true, true, 0}, {true, true, 1}, false, 0},
        {"both play audibly: none", {true, true, 0.5}, {true, true, 1}, false, -1},
        {"karaoke mode takes deck 1 only", {true, true, 1}, {false, false, 1}, true, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        StandIns r;
        // These hooks replace the ones that look at deckTrack, so a deck can hold a track, play or
        // be silent without any load. loadSong from StandIns stays and records the choice.
        const Deck decks[2] = {k.one, k.two};
        Corvane::CommandLineHooks& h = r.c->commandLineHooks;
        h.deckHasTrack = [&](int d) { return decks[d].track; };
        h.deckIsPlaying = [&](int d) { return decks[d].playing; };
        h.deckVolume = [&](int d) { return decks[d].volume; };
        h.karaokeMode = [&] { return k.karaoke; };
        r.c->loadToFreeDeck("/m/x.mp3");
        // With -1 the whole list must be empty: loadToFreeDeck neither loads a deck nor falls back
        // to the playlist by itself.
        if (k.expected < 0)
            EXPECT_TRUE(r.effects.empty());
        else
            EXPECT_EQ(r.effects, std::vector<std::string>{"deck " + std::to_string(k.expected + 1) +
                                                          ": /m/x.mp3"});
    }
}

// Without stand-ins, "-logall" and "-cleanup" reach the library itself.
TEST(CommandLine, LibrarySwitchesReachTheLibrary) {
    testsupport::TempDir dir;
    auto c = std::make_unique<Corvane>(dir.file("user"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    EXPECT_FALSE(c->library->logAll);
    // No program name stands in front here, unlike in the first test; a handed-over line is
    // understood either way.
    c->receiveCommandLine("-logall -cleanup");
    EXPECT_TRUE(c->library->logAll);
    // Nothing is gone: the row of today's history list, opened at start, stays with its file.
    EXPECT_EQ(readFileToString(dir.file("user/dblogfile.txt")),
              "*** Starting tag database cleanup\n0 files removed, 0 folders removed, 0 bpms "
              "updates.\n*** Tag database cleanup finished\n");
}

// A media file that no deck takes joins pane 0's playlist (the wait list at first), in the
// list's folder object, which is then written back at exit.
TEST(CommandLine, MediaFileWithoutAFreeDeckJoinsThePlaylist) {
    testsupport::TempDir dir{"cvn-cmdline-list"};
    auto c = std::make_unique<Corvane>(dir.file("user"), dir.file("program"));
    c->secretStore = std::make_unique<secret::MemorySecretStore>();
    c->commandLineHooks.deckHasTrack = [](int) { return true; };
    const std::string track = dir.file("tone.wav");
    int status = -1;
    // Writes a real sound file of 400 samples (0.05 s at 8000 Hz), as the library is not stood in
    // for here. The test fails at the status check if sox cannot be run.
    testsupport::runCommand("sox -n -r 8000 -c 1 '" + track + "' synth 0.05 sine 440 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    // The path is passed without quotes, which relies on the temporary folder's path having no
    // blank in it.
    c->parseCommandLine("/opt/corvane/corvane " + track);
    TagCacheDirectory* list = c->library->getDirectory(c->waitlistPath(), false, true, false, 0);
    ASSERT_EQ(list->getEntryCount(), 1);
    EXPECT_EQ(list->getEntry(0)->path, track);
    EXPECT_TRUE(list->isModified());
}
