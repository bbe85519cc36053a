// A DJ's set through the remote session of the real program with its default skin "velmar"
// on a JACK server with the dummy driver: real music (recordings Debian ships, made into
// MP3, Ogg Vorbis, FLAC and WAV files with ffmpeg) is loaded into each deck; the mix is
// recorded while deck 1 plays alone, the crossfader moves deck 2 in and deck 1 out, deck 3
// plays, loops 4 beats and leaves the loop, and deck 4 plays last. Every deck's solo
// stretch of the recording is found in its own source with a correlation above 0.9, in the
// order the decks played; soxi reads the recording; the looping deck's position stays in
// its loop.
//
// Every step waits on what the status records say (a deck playing, its position moved so
// far), never on the clock, so a busy machine only makes the session longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

const std::string kMusic = "/usr/share/asterisk/moh/";

struct Track {
    const char* source;  // in kMusic
    const char* name;
    const char* codec;  // ffmpeg's arguments for the file's format
};

const Track kTracks[4] = {
    {"macroform-cold_day.wav", "Cold Day.mp3", "-c:a libmp3lame -b:a 192k"},
    {"macroform-robot_dity.wav", "Robot Dity.ogg", "-c:a libvorbis -q:a 6"},
    {"macroform-the_simplicity.wav", "The Simplicity.flac", "-c:a flac"},
    {"reno_project-system.wav", "System.wav", "-c:a pcm_s16le"},
};

// How long each deck plays alone, in its own track's time.
constexpr double kSoloMs = 2500;

bool haveTools(std::string& missing) {
    for (const char* tool : {"Xvfb", "ffmpeg", "soxi"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null 2>&1 && echo y") != "y\n") {
            missing = tool;
            return false;
        }
    return true;
}

// A stretch of one deck's track during which it was the only deck heard.
struct Solo {
    double fromMs = 0, toMs = 0;
};

class Session {
public:
    explicit Session(RemoteProgram& p) : program(p) {}
    RemoteProgram& program;

    bool send(const std::string& line) { return program.send(line); }
    double position(int deck) const { return program.deck(deck).positionMs; }

    // Waits until the deck plays and its position moved past where it was; the stretch
    // starts there, so the time a busy machine takes to start it is not counted.
    bool startedMoving(int deck, double* at) {
        const double before = position(deck);
        if (!program.waitFor(
                [&] { return program.deck(deck).playing && position(deck) > before + 20; },
                60000))
            return false;
        *at = position(deck);
        return true;
    }
    // Waits until the deck's position moved this far from `from`.
    bool movedBy(int deck, double from, double ms) {
        return program.waitFor([&] { return position(deck) >= from + ms; }, 60000);
    }
    // Sends the line and waits until a few records of every deck came after it, so what
    // it changed shows in the readings.
    bool settle(const std::string& line) {
        const size_t from = program.records.size();
        if (!send(line)) return false;
        return program.waitFor([&] { return program.records.size() >= from + 4 * 6; }, 30000);
    }
};

}  // namespace

TEST(EndToEndVelmarSession, FourDecksPlayCrossfadeLoopAndRecord) {
    std::string missing;
    if (!haveTools(missing)) GTEST_SKIP() << "no " << missing;
    if (!fileExists(kMusic + kTracks[0].source))
        GTEST_SKIP() << "the music of asterisk-moh-opsound-wav is not installed";
    RemoteProgram::Options options;
    options.screen = "1280x720x24";
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    // The session names the recording's file: the user lets the session write files.
    options.settings = "<SKIN>velmar</SKIN><REMOTEALLOWFILECOMMANDS>true</REMOTEALLOWFILECOMMANDS>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    Session session(program);

    // 45 seconds from each recording, at the deck's rate, in stereo. The lowest octaves
    // are cut: the master's DC blocker shifts their phase.
    std::string paths[4];
    for (int d = 0; d < 4; ++d) {
        paths[d] = program.folder().file(kTracks[d].name);
        int status = -1;
        runCommand("ffmpeg -v error -ss 20 -t 45 -i '" + kMusic + kTracks[d].source +
                       "' -map_metadata -1 -af highpass=f=100,volume=0.5 -ar 44100 -ac 2 " +
                       kTracks[d].codec + " '" + paths[d] + "' 2>&1",
                   &status);
        ASSERT_EQ(status, 0) << kTracks[d].name;
        ASSERT_TRUE(session.send("loadsong " + std::to_string(d) + " \"" + paths[d] + "\""));
    }
    // The record after a load names the file and its length once.
    const auto named = [&](int d) -> const testsupport::RemoteDeckStatus* {
        for (const auto& r : program.records)
            if (r.deck == d && r.hasFileName && r.fileName == paths[d]) return &r;
        return nullptr;
    };
    ASSERT_TRUE(program.waitFor(
        [&] { return named(0) && named(1) && named(2) && named(3); }, 120000))
        << program.log();
    for (int d = 0; d < 4; ++d) EXPECT_NEAR(named(d)->lengthMs, 45000, 100) << d;

    // Deck 1 on the crossfader's left, deck 2 on its right (the first start's sides); the
    // crossfader starts at the left end.
    ASSERT_TRUE(session.settle("setrel crossfader,,0 0"));
    EXPECT_GT(program.deck(0).volume, 0);
    EXPECT_EQ(program.deck(1).volume, 0);

    const std::string recording = program.folder().file("My Set.wav");
    ASSERT_TRUE(session.send("click record_quick,\"" + recording + "\""));
    ASSERT_TRUE(program.waitFor([&] { return fileExists(recording); }, 30000)) << program.log();

    Solo solo[4];
    // Deck 1 alone.
    ASSERT_TRUE(session.send("click play 0"));
    ASSERT_TRUE(session.startedMoving(0, &solo[0].fromMs)) << program.log();
    ASSERT_TRUE(session.movedBy(0, solo[0].fromMs, kSoloMs));
    solo[0].toMs = session.position(0);

    // Deck 2 starts under it and the crossfader moves across in steps.
    ASSERT_TRUE(session.send("click play 1"));
    double deck2From = 0;
    ASSERT_TRUE(session.startedMoving(1, &deck2From));
    int lastLeft = program.deck(0).volume, lastRight = program.deck(1).volume;
    for (const char* step : {"0.25", "0.5", "0.75", "1"}) {
        ASSERT_TRUE(session.settle(std::string("setrel crossfader,,0 ") + step));
        // The left deck only falls and the right one only rises.
        EXPECT_LE(program.deck(0).volume, lastLeft) << step;
        EXPECT_GE(program.deck(1).volume, lastRight) << step;
        lastLeft = program.deck(0).volume;
        lastRight = program.deck(1).volume;
    }
    EXPECT_EQ(program.deck(0).volume, 0);
    EXPECT_GT(program.deck(1).volume, 0);
    EXPECT_TRUE(program.deck(0).playing);
    ASSERT_TRUE(session.settle("click pause 0"));
    EXPECT_FALSE(program.deck(0).playing);
    // Deck 2 alone from here.
    solo[1].fromMs = session.position(1);
    ASSERT_TRUE(session.movedBy(1, solo[1].fromMs, kSoloMs));
    solo[1].toMs = session.position(1);
    ASSERT_TRUE(session.settle("click pause 1"));

    // Deck 3 (on neither side of the crossfader) alone, then a loop of 4 beats.
    ASSERT_TRUE(session.send("click play 2"));
    ASSERT_TRUE(session.startedMoving(2, &solo[2].fromMs));
    ASSERT_TRUE(session.movedBy(2, solo[2].fromMs, kSoloMs));
    solo[2].toMs = session.position(2);
    ASSERT_TRUE(program.waitFor([&] { return program.deck(2).bpm > 0; }, 120000))
        << "the track's tempo was not found";
    const double bpm = program.deck(2).bpm;
    const double loopMs = 4 * 60000 / bpm;
    const size_t loopFrom = program.records.size();
    ASSERT_TRUE(session.send("click loop,4 2"));
    // Positions of deck 3 from the record after the command on; the loop is shown once
    // the position jumped back twice.
    std::vector<double> positions;
    size_t seen = loopFrom;
    int wraps = 0;
    const bool wrapped = program.waitFor(
        [&] {
            for (; seen < program.records.size(); ++seen) {
                if (program.records[seen].deck != 2) continue;
                const double p = program.records[seen].positionMs;
                if (!positions.empty() && p < positions.back() - loopMs / 2) ++wraps;
                if (wraps > 0) positions.push_back(p);
                else positions.assign(1, p);
            }
            return wraps >= 3;
        },
        60000);
    ASSERT_TRUE(wrapped) << "the position jumped back " << wraps << " times at " << bpm << " BPM";
    EXPECT_TRUE(program.deck(2).playing);
    // After the first jump back every position lies within one loop length.
    const auto [low, high] = std::minmax_element(positions.begin() + 1, positions.end());
    EXPECT_LE(*high - *low, loopMs + 50) << "loop of " << loopMs << " ms at " << bpm << " BPM";
    EXPECT_GE(*high - *low, loopMs / 2);
    // The loop began at or before where the deck was when it was asked for.
    EXPECT_LE(*low, solo[2].toMs + loopMs);
    ASSERT_TRUE(session.settle("click loop 2"));
    const double leftLoopAt = session.position(2);
    ASSERT_TRUE(session.movedBy(2, leftLoopAt, loopMs + 500)) << "the deck stays in the loop";
    ASSERT_TRUE(session.settle("click pause 2"));

    // Deck 4 (on neither side) alone, last.
    ASSERT_TRUE(session.send("click play 3"));
    ASSERT_TRUE(session.startedMoving(3, &solo[3].fromMs));
    ASSERT_TRUE(session.movedBy(3, solo[3].fromMs, kSoloMs));
    solo[3].toMs = session.position(3);

    ASSERT_TRUE(session.send("click record_quick"));
    EXPECT_FALSE(program.malformed());
    EXPECT_EQ(program.quit(), 0) << program.log() << program.output();
    for (const char* fault : {"Skin picture not found: ", "Unknown skin value: ",
                              "Unknown object type: ", "Unknown action: "})
        EXPECT_EQ(program.log().find(fault), std::string::npos) << fault << "\n" << program.log();

    // soxi reads the recording: the deck rate, in stereo, and at least as long as the
    // decks played alone.
    EXPECT_EQ(runCommand("soxi -r '" + recording + "'"), "44100\n");
    EXPECT_EQ(runCommand("soxi -c '" + recording + "'"), "2\n");
    const double seconds = std::atof(runCommand("soxi -D '" + recording + "'").c_str());
    EXPECT_GT(seconds, 4 * kSoloMs / 1000) << runCommand("soxi '" + recording + "' 2>&1");

    const std::vector<float> full = testsupport::decodeLeft(recording, 44100);
    const std::vector<float> coarse = testsupport::decodeLeft(recording, 2205);
    ASSERT_FALSE(full.empty());
    long previous = -1;
    for (int d = 0; d < 4; ++d) {
        long at = 0;
        const double c = testsupport::findInRecording(paths[d], full, coarse, solo[d].fromMs,
                                                     solo[d].toMs, &at);
        EXPECT_GT(c, 0.9) << "deck " << d + 1 << " alone from " << solo[d].fromMs << " to "
                          << solo[d].toMs << " ms";
        EXPECT_GT(at, previous) << "deck " << d + 1 << " is heard before the deck before it";
        previous = at;
    }
}
