// The whole path from a file to a recording: the main object opens a JACK server as its
// sound device, loads a file into deck 1, records the mix to a WAV while the deck plays,
// and stops. The WAV holds the track (cross-correlated with ffmpeg's decode of the same
// file) and the CUE sheet beside it, read by cueprint, names the track.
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
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::bestCorrelation;
using testsupport::decodeLeft;

namespace {

std::string quoted(const std::string& s) {
    return "'" + s + "'";  // paths made by the test: no quotes inside
}

}  // namespace

TEST(EndToEndRecording, FileToDeckToRecording) {
    if (runCommand("for t in sox ffmpeg cueprint; do command -v $t; done | wc -l") != "3\n")
        GTEST_SKIP() << "sox, ffmpeg and cueprint are needed";
    jacktest::JackServer server("e2e", 44100, 256);
    CVN_JACK_OR_SKIP(server);

    TempDir dir;
    // Five seconds of pink noise: no two stretches alike, so only the right lag correlates.
    // Its lowest octaves are cut: the master's DC blocker shifts their phase.
    const std::string track = dir.file("Test Artist - Test Title.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(track) + " synth 5 pinknoise vol 0.3 highpass 100 2>&1",
               &status);
    ASSERT_EQ(status, 0);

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
    app->stopRecording();
    app->closeAudioDevices(false);

    const std::vector<float> source = decodeLeft(track);
    const std::vector<float> recorded = decodeLeft(recording);
    ASSERT_GT(recorded.size(), 44100u * 2);
    // Eight stretches from 1 s into the recording are found in the track: the recording
    // holds the track, whole. Where each lies is not pinned: on a machine too busy for
    // the deck's cycles the engine renders silence while its locks are busy or its ring
    // is not yet filled, which shifts what follows. So the first stretch is looked for in
    // the track's first three seconds, and each later one within a quarter of a second
    // of where the one before it was found.
    long lag = 0;
    int found = 0;
    std::string seen;
    for (int w = 0; w < 8; ++w) {
        const size_t at = 44100 + size_t(w) * 11025;
        const std::vector<float> window(recorded.begin() + long(at),
                                        recorded.begin() + long(at) + 1024);
        const long from = w == 0 ? 0 : lag;
        const long to = w == 0 ? 3 * 44100 : lag + 2 * 11025;
        long foundAt = lag;
        const double c = bestCorrelation(source, window, from, to, &foundAt);
        if (c > 0.95) {
            ++found;
            lag = foundAt;
        } else if (w > 0) {
            lag += 11025;  // a stretch not found: the next is looked for where it should be
        }
        seen += std::to_string(c) + " at " + std::to_string(foundAt) + ", ";
    }
    EXPECT_GE(found, 7) << "correlations: " << seen;

    ASSERT_TRUE(announced) << "no CUE sheet";
    EXPECT_EQ(runCommand("cueprint -d '' -t '%n|%t|%p\n' " + quoted(dir.file("set.cue"))),
              "1|Test Title|Test Artist\n");
}
