// The whole path from a file to a recording: the main object opens a JACK server as its
// sound device, loads a file into deck 1, records the mix to a WAV while the deck plays,
// and stops. The WAV follows the track (ffmpeg's decode of the same file) block by block
// from where the track starts in it, and the CUE sheet beside it, read by cueprint, names
// the track. The check of the recording is shown first on recordings made here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;
using testsupport::decodeLeft;
using testsupport::followTrack;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::TrackFollowing;

namespace {

// The test server's period: the program renders, mixes and records one block of this many
// frames a cycle.
constexpr int kBlock = 256;

std::string quoted(const std::string& s) {
    return "'" + s + "'";  // paths made by the test: no quotes inside
}

bool haveTools() {
    return runCommand("for t in sox ffmpeg cueprint; do command -v $t; done | wc -l") == "3\n";
}

// Five seconds of pink noise: no two stretches alike, so only the right lag correlates.
// Its lowest octaves are cut: the master's DC blocker shifts their phase. The same noise
// every time (sox's repeatable mode).
bool makeTrack(const std::string& path) {
    int status = -1;
    runCommand("sox -R -n -r 44100 -c 2 -b 16 " + quoted(path) +
                   " synth 5 pinknoise vol 0.3 highpass 100 2>&1",
               &status);
    return status == 0;
}

}  // namespace

// The recording check on recordings made here from the track at a fader's level: it lets
// through a start moved later and further into the track (a starved deck), and fails on
// one block cut out, played twice, silenced or paused for, saying where.
TEST(EndToEndRecording, TheCheckFailsOnOneBlockLostOrRepeated) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and cueprint are needed";
    TempDir dir;
    const std::string path = dir.file("track.wav");
    ASSERT_TRUE(makeTrack(path));
    const std::vector<float> track = decodeLeft(path);
    ASSERT_EQ(track.size(), 5u * 44100);

    enum Edit { kNone, kCut, kRepeat, kSilence, kPause };
    struct Case {
        const char* what;
        long silenceBefore;  // frames before the track starts in the recording
        long trackFrom;      // where in the track the recording takes it up
        Edit edit;           // made two seconds into the recording
        bool follows;
    };
    const Case cases[] = {
        {"clean", 11025, 0, kNone, true},
        {"start moved", 57330, 17640, kNone, true},
        {"one block cut out", 11025, 0, kCut, false},
        {"one block played twice", 11025, 0, kRepeat, false},
        {"one block silenced", 11025, 0, kSilence, false},
        {"one block of silence put in", 11025, 0, kPause, false},
    };
    constexpr long kAt = 2 * 44100;
    for (const Case& c : cases) {
        std::vector<float> recording(size_t(c.silenceBefore), 0.0f);
        for (size_t i = size_t(c.trackFrom); i < track.size(); ++i)
            recording.push_back(0.8f * track[i]);
        const auto at = recording.begin() + kAt;
        switch (c.edit) {
            case kNone:
                break;
            case kCut:
                recording.erase(at, at + kBlock);
                break;
            case kRepeat: {
                const std::vector<float> again(at - kBlock, at);
                recording.insert(at, again.begin(), again.end());
                break;
            }
            case kSilence:
                std::fill(at, at + kBlock, 0.0f);
                break;
            case kPause:
                recording.insert(at, size_t(kBlock), 0.0f);
                break;
        }
        const TrackFollowing f = followTrack(track, recording, kBlock, 44100);
        EXPECT_EQ(f.follows(), c.follows) << c.what << ": " << f.report();
        EXPECT_NEAR(f.start, c.silenceBefore, kBlock) << c.what;
        EXPECT_EQ(f.offset, c.silenceBefore - c.trackFrom) << c.what;
        EXPECT_EQ(f.shortBreaks, 0) << c.what << ": " << f.report();
        if (c.follows) {
            EXPECT_GE(f.end, long(recording.size()) - kBlock) << c.what << ": " << f.report();
        } else {
            ASSERT_EQ(f.breaks.size(), 1u) << c.what << ": " << f.report();
            EXPECT_THAT(f.breaks[0], testing::ContainsRegex("^at 2\\.00[01] s of the recording"))
                << c.what;
        }
    }
}

TEST(EndToEndRecording, FileToDeckToRecording) {
    if (!haveTools()) GTEST_SKIP() << "sox, ffmpeg and cueprint are needed";
    jacktest::JackServer server("e2e", 44100, kBlock);
    CVN_JACK_OR_SKIP(server);

    TempDir dir;
    const std::string track = dir.file("Test Artist - Test Title.wav");
    ASSERT_TRUE(makeTrack(track));

    auto app = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
    app->secretStore = std::make_unique<secret::MemorySecretStore>();
    app->outputDeviceNames[0] = "JACK - " + server.name();
    app->outputChannels[0] = {0, 1};
    app->outputChannels[1] = {-1, -1};
    app->outputChannels[2] = {-1, -1};
    app->outputChannels[3] = {-1, -1};
    app->recorderSampleRate = 44100;
    app->openAudioDevices();
    CorvaneAudioDevice* main = app->soundDevices.mainDevice();
    ASSERT_TRUE(jacktest::waitUntilOpen(main)) << (main ? main->errorText : "no device");
    EXPECT_EQ(main->sampleRate, 44100);

    CorvanePlayer* deck = app->players[0];
    deck->loadSong(track, false, false, false);
    ASSERT_TRUE(deck->trackLoaded);
    const std::string recording = dir.file("set.wav");
    app->startRecording(recording);
    ASSERT_TRUE(app->isRecording()) << app->recordingStatusText();
    deck->togglePlay();

    Recorder* r = app->getActiveRecorder();
    // On a busy machine the device's cycles come late, so the bound is on stillness: the
    // test gives up when the recording has not grown for 30 s, or after five minutes.
    const double giveUp = getTimeMs() + 300000;
    double stillSince = getTimeMs();
    long lastLength = -1;
    bool announced = false;
    while (getTimeMs() < giveUp && getTimeMs() - stillSince < 30000 &&
           (r->getStatus(4) < 3000 || !announced)) {
        app->pollSoundDevices();
        announced = fileExists(dir.file("set.cue"));
        if (long(r->getStatus(4)) != lastLength) {
            lastLength = long(r->getStatus(4));
            stillSince = getTimeMs();
        }
        sleepMs(50);
    }
    ASSERT_GE(r->getStatus(4), 3000) << app->recordingStatusText();
    EXPECT_EQ(app->recordingStatusText().rfind("Recording 00:0", 0), 0u);
    EXPECT_EQ(main->getBlockSize(), kBlock);
    app->stopRecording();
    app->closeAudioDevices(false);

    const std::vector<float> source = decodeLeft(track);
    const std::vector<float> recorded = decodeLeft(recording);
    ASSERT_GT(recorded.size(), 44100u * 2);
    // From where the track starts in the recording (a starved start may put it late), the
    // recording follows it block by block: none lost, played twice or silenced.
    const TrackFollowing following = followTrack(source, recorded, kBlock, 44100);
    EXPECT_TRUE(following.follows()) << following.report();
    EXPECT_GE(following.end - following.start, 44100 * 3 / 2) << following.report();

    ASSERT_TRUE(announced) << "no CUE sheet";
    EXPECT_EQ(runCommand("cueprint -d '' -t '%n|%t|%p\n' " + quoted(dir.file("set.cue"))),
              "1|Test Title|Test Artist\n");
}
