// The real program driven through its remote session on its own X display and JACK
// server: a track in a folder whose name has capitals and a blank loads by script, its
// name and length come once, it plays when clicked (even with the click cut across two
// segments), commands in one segment run in order, the mix is recorded to a WAV that
// holds the track, a web request carrying commands runs none of them, and
// "click quit,force" ends the program cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

bool haveTools() {
    return runCommand("for t in sox soxi ffmpeg; do command -v $t; done | wc -l") == "3\n";
}

bool haveCurl() {
    return !runCommand("command -v curl").empty();
}

// How many records of a deck named a file.
int fileNameRecords(const RemoteProgram& program, int deck) {
    int n = 0;
    for (const auto& r : program.records) n += r.deck == deck && r.hasFileName;
    return n;
}

}  // namespace

TEST(RemoteEndToEnd, LoadPlayRecordAndQuitThroughTheSession) {
    if (!haveTools() || !haveCurl()) GTEST_SKIP() << "sox, soxi, ffmpeg and curl are needed";
    // The session names the recording's file: the user lets the session write files.
    RemoteProgram::Options options;
    options.settings = "<REMOTEALLOWFILECOMMANDS>true</REMOTEALLOWFILECOMMANDS>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);

    // Pink noise: no two stretches alike, so only the right lag correlates. Its lowest
    // octaves are cut: the master's DC blocker shifts their phase.
    const std::string folder = program.folder().file("My Music Folder");
    ASSERT_TRUE(makeDirectories(folder));
    const std::string track = folder + "/Pink Noise.wav";
    int status = -1;
    runCommand(
        "sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 20 pinknoise vol 0.3 highpass 100 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    const double seconds = std::atof(runCommand("soxi -D '" + track + "'").c_str());
    ASSERT_GT(seconds, 19.9);

    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    ASSERT_TRUE(program.waitFor([&] { return fileNameRecords(program, 0) > 0; }, 60000))
        << program.log();
    const auto named = std::find_if(program.records.begin(), program.records.end(),
                                    [](const auto& r) { return r.deck == 0 && r.hasFileName; });
    EXPECT_EQ(named->fileName, track);
    EXPECT_NEAR(named->lengthMs, seconds * 1000, 1);

    // "click play" cut across two segments plays once (twice would pause again).
    ASSERT_TRUE(program.sendRaw("<cmd>click pl"));
    const size_t before = program.records.size();
    ASSERT_TRUE(program.waitFor([&] { return program.records.size() >= before + 3; }))
        << "no records while the command is unfinished\n" << program.report();
    EXPECT_FALSE(program.deck(0).playing);
    ASSERT_TRUE(program.sendRaw("ay</cmd>"));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).playing; })) << program.log();
    const double started = program.deck(0).positionMs;
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).positionMs > started + 500; }));
    EXPECT_TRUE(program.deck(0).playing);

    // Commands of one segment run in order: the last volume wins.
    auto volumeAfter = [&](const std::string& commands) {
        const size_t from = program.records.size();
        program.sendRaw(commands + "<cmd>setvar done 1</cmd>");
        // Settled once several records in a row agree.
        int last = -1, same = 0;
        const bool settled = program.waitFor([&] {
            for (size_t i = from; i < program.records.size(); ++i) {
                if (program.records[i].deck != 0) continue;
                same = program.records[i].volume == last ? same + 1 : 0;
                last = program.records[i].volume;
            }
            return same >= 10;
        });
        EXPECT_TRUE(settled) << commands << "\n" << program.report();
        return last;
    };
    const int quiet = volumeAfter("<cmd>setrel volume_player,,0 0.25</cmd>");
    const int loud = volumeAfter("<cmd>setrel volume_player,,0 0.75</cmd>");
    ASSERT_LT(quiet, loud);
    const int middle = volumeAfter(
        "<cmd>setrel volume_player,,0 0.75</cmd><CMD>setrel volume_player,,0 0.5</CMD>");
    EXPECT_GT(middle, quiet);
    EXPECT_LT(middle, loud);
    volumeAfter("<cmd>setrel volume_player,,0 1</cmd>");

    // Recording the mix: record_quick with a file, and again to stop.
    // The program logs nothing when a recording starts: the file tells.
    const std::string recording = program.folder().file("My Set.wav");
    ASSERT_TRUE(program.send("click record_quick,\"" + recording + "\"")) << program.report();
    ASSERT_TRUE(program.waitFor([&] { return fileExists(recording); }, 10000)) << program.report();
    const double recordFrom = program.deck(0).positionMs;
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).positionMs > recordFrom + 3000; }))
        << "at " << program.deck(0).positionMs << " from " << recordFrom << " playing "
        << program.deck(0).playing << "\n"
        << program.log();
    const double stopAt = program.deck(0).positionMs;
    ASSERT_TRUE(program.send("click record_quick")) << program.report();
    EXPECT_EQ(fileNameRecords(program, 0), 1);

    // Any page in the DJ's browser can post to the session's port. The program closes on
    // the request before anything in it runs: the deck plays on at its volume.
    const int volume = program.deck(0).volume;
    program.disconnect();
    ASSERT_TRUE(program.waitForLog("Remote control: the client's connection ended"))
        << program.report();
    int curlStatus = -1;
    const std::string httpCode = runCommand(
        "curl -s -m 30 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: text/plain' "
        "--data '<cmd>click play 0</cmd><cmd>setrel volume_player,,0 0</cmd>' "
        "http://127.0.0.1:" +
            std::to_string(program.port()) + "/",
        &curlStatus);
    EXPECT_EQ(httpCode, "000") << "no answer to the request";
    EXPECT_NE(curlStatus, 0);
    ASSERT_TRUE(
        program.waitForLog("Remote control: dropped a client that did not begin with a "
                           "command (it sent an HTTP request)"))
        << program.report();
    ASSERT_TRUE(program.reconnect()) << program.report();
    const size_t afterRequest = program.records.size();
    ASSERT_TRUE(program.waitFor([&] {
        return program.records.size() > afterRequest + 10 &&
               program.deck(0).positionMs > stopAt + 500;
    })) << program.report();
    EXPECT_TRUE(program.deck(0).playing);
    EXPECT_EQ(program.deck(0).volume, volume);
    EXPECT_FALSE(program.malformed());
    EXPECT_EQ(program.quit(), 0) << program.log() << program.output();

    const std::vector<float> source = testsupport::decodeLeft(track);
    const std::vector<float> recorded = testsupport::decodeLeft(recording);
    ASSERT_GT(recorded.size(), 44100u * 2) << program.log();
    // Stretches of the recording are found in the track, each near where the one before
    // was (the engine may render a frame of silence when its locks are busy).
    long lag = 0;
    int found = 0;
    std::string seen;
    for (int w = 0; w < 6; ++w) {
        const size_t at = 22050 + size_t(w) * 11025;
        const std::vector<float> window(recorded.begin() + long(at),
                                        recorded.begin() + long(at) + 1024);
        // The recording ends where the deck was when it stopped: the first stretch is
        // looked for within a second of where that puts it.
        const long expected =
            w == 0 ? long(stopAt / 1000 * 44100) - long(recorded.size()) + long(at) : lag + 11025;
        const long reach = w == 0 ? 44100 : 1024;
        const double c =
            testsupport::bestCorrelation(source, window, expected - reach, expected + reach, &lag);
        found += c > 0.95;
        seen += std::to_string(c) + " ";
    }
    EXPECT_GE(found, 5) << "correlations: " << seen;
}

// A DJ's hands on a deck while tracks load into it over the session: cue points, loops and
// the beat grid are set, deleted and read back between and during loads for 20 s. A load
// replaces the deck's records on its loading thread; a record list shared with the buttons
// was freed under them (AddressSanitizer: use after free; a release run read a torn
// record on close). The program must be alive, quit cleanly and have reported nothing.
TEST(RemoteEndToEnd, MarkerButtonsWhileTracksLoadForTwentySeconds) {
    if (!haveTools()) GTEST_SKIP() << "sox, soxi and ffmpeg are needed";
    RemoteProgram::Options options;
    options.settings = "<WARNWHENLOADINGTRACK>no</WARNWHENLOADINGTRACK>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);

    const std::string tracks[] = {program.folder().file("One.wav"),
                                  program.folder().file("Two.wav")};
    for (int i = 0; i < 2; ++i) {
        int status = -1;
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + tracks[i] + "' synth 8 sine " +
                       std::to_string(330 + 110 * i) + " vol 0.2 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
    }
    ASSERT_TRUE(program.send("loadsong 0 \"" + tracks[0] + "\""));
    ASSERT_TRUE(program.waitFor([&] { return fileNameRecords(program, 0) > 0; }, 60000))
        << program.report();
    ASSERT_TRUE(program.send("click play 0"));

    // Each round asks for the other track and presses buttons over the next status records
    // (one a frame), so presses fall both inside and between the loads. A frame's presses
    // run one after another on the UI thread: many in one frame keep the records busy.
    auto presses = [](const std::string& action, int from, int to) {
        std::string batch;
        for (int n = from; n <= to; ++n)
            batch += "<cmd>click " + action + "," + std::to_string(n) + " 0</cmd>";
        return batch;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int round = 0;
    while (std::chrono::steady_clock::now() < end) {
        ++round;
        ASSERT_TRUE(program.send("loadsong 0 \"" + tracks[round % 2] + "\"")) << program.report();
        for (int frame = 0; frame < 3; ++frame) {
            std::string batch = presses("cuepointset", 1, 40) + "<cmd>click loop,4 0</cmd>" +
                                presses("loop_store", 1, 12) +
                                "<cmd>click beatgrid_setbeat 0</cmd>";
            if (frame == 2)
                batch += presses("cuepointdelete", 1, 40) +
                         "<cmd>click beatgrid_removebeat 0</cmd><cmd>click loop 0</cmd>";
            ASSERT_TRUE(program.sendRaw(batch)) << program.report();
            const size_t seen = program.records.size();
            ASSERT_TRUE(program.waitFor([&] { return program.records.size() > seen; }))
                << "round " << round << "\n" << program.report();
        }
    }
    // Every load changed the track: the session names the file on each change.
    EXPECT_GT(fileNameRecords(program, 0), 10) << round << " rounds\n" << program.log();
    EXPECT_FALSE(program.malformed());
    EXPECT_EQ(program.quit(), 0) << program.report();
    const std::string output = program.output();
    EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}
