// A deck's effect chain on the whole path: the main object plays a file of three tones on
// deck 1 into a JACK server and records the mix; the deck's filter knob shapes the
// recording as the cookbook low-pass at its corner does (levels measured by sox).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "app/Corvane.h"
#include "audio_io/recorder/Recorder.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "dsp/EffectGroup.h"
#include "platform/secret/MemorySecretStore.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/CookbookResponse.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;
using testsupport::runCommand;
using testsupport::TempDir;

namespace {

constexpr double kRate = 44100;

std::string quoted(const std::string& s) {
    return "'" + s + "'";  // paths made by the test: no quotes inside
}

// Deck 1 plays `track` with `setUp` applied while the mix is recorded to `recording`.
void recordDeck(const TempDir& dir, jacktest::JackServer& server, const std::string& track,
                const std::string& recording, const std::function<void(CorvanePlayer&)>& setUp) {
    auto app = std::make_unique<Corvane>(dir.file("user/Corvane"), dir.file("program"));
    app->secretStore = std::make_unique<secret::MemorySecretStore>();
    app->outputDeviceNames[0] = "JACK - " + server.name();
    app->outputChannels[0] = {0, 1};
    for (int i = 1; i < 4; ++i) app->outputChannels[i] = {-1, -1};
    app->recorderSampleRate = int(kRate);
    app->openAudioDevices();
    CorvaneAudioDevice* main = app->soundDevices.mainDevice();
    ASSERT_TRUE(jacktest::waitUntilOpen(main)) << (main ? main->errorText : "no device");
    CorvanePlayer* deck = app->players[0];
    deck->loadSong(track, false, false, false);
    ASSERT_TRUE(deck->trackLoaded);
    setUp(*deck);
    // The recording starts once the deck is audibly playing, so that a slow start on a
    // busy machine cannot put silence into the measured window of one recording only.
    deck->togglePlay();
    double deadline = getTimeMs() + 30000;
    while (getTimeMs() < deadline && deck->getPositionMs() < 300) {
        app->pollSoundDevices();
        sleepMs(10);
    }
    ASSERT_GE(deck->getPositionMs(), 300);
    app->startRecording(recording);
    ASSERT_TRUE(app->isRecording()) << app->recordingStatusText();
    Recorder* r = app->getActiveRecorder();
    // The recording grows as fast as the sound device's thread keeps up, which a sanitizer
    // and a busy machine slow several times over.
    deadline = getTimeMs() + 30000 * testsupport::sanitizerStretch() *
                                 testsupport::machineLoadStretch();
    while (getTimeMs() < deadline && r->getStatus(4) < 3500) {
        app->pollSoundDevices();
        sleepMs(50);
    }
    ASSERT_GE(r->getStatus(4), 3500) << app->recordingStatusText();
    app->stopRecording();
    app->closeAudioDevices(false);
}

// The RMS level in dB of the recording's left channel from 0.5 s to 2.5 s, band-passed by sox.
double bandLevelDb(const std::string& recording, const std::string& band) {
    const std::string out =
        runCommand("sox " + quoted(recording) + " -n trim 0.5 2 remix 1 sinc " + band + " stat 2>&1");
    const size_t at = out.find("RMS     amplitude:");
    if (at == std::string::npos) return NAN;
    return 20 * std::log10(std::stod(out.substr(at + 18)));
}

double cookbookDb(bool lowPass, double f0, double octaves, double f) {
    return testsupport::cookbookPassDb(lowPass, kRate, f0, octaves, f);
}

}  // namespace

TEST(EndToEndEffects, TheDeckFilterShapesTheRecordingLikeTheCookbookLowPass) {
    if (runCommand("for t in sox ffmpeg; do command -v $t; done | wc -l") != "2\n")
        GTEST_SKIP() << "sox and ffmpeg are needed";
    jacktest::JackServer server("fx", int(kRate), 256);
    CVN_JACK_OR_SKIP(server);

    TempDir dir;
    const std::string track = dir.file("Tones - Three.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(track) +
                   " synth 6 sine 200 sine 1000 sine 12000 remix 1,2,3 1,2,3 vol 0.25 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    const std::string open = dir.file("open.wav"), filtered = dir.file("filtered.wav");
    recordDeck(dir, server, track, open, [](CorvanePlayer&) {});
    recordDeck(dir, server, track, filtered,
               [](CorvanePlayer& deck) { deck.getMainEffects()->setParameter(15, 100, 0, 0.2); });
    const double corner = float(std::pow(0.2 / 0.45, 3) * 17500);
    struct Band {
        double hz;
        const char* sinc;
    };
    for (const Band& b : {Band{200, "-n 16384 150-250"}, Band{1000, "-n 16384 800-1200"},
                          Band{12000, "-n 16384 11000-13000"}}) {
        const double change = bandLevelDb(filtered, b.sinc) - bandLevelDb(open, b.sinc);
        EXPECT_NEAR(change, cookbookDb(true, corner, 1, b.hz), 0.5) << b.hz << " Hz";
    }
}

// In the "passing" mode the low kill is the equaliser's low band turned high-pass (two
// octaves wide at the 200 Hz low frequency), fully wet: a 50 Hz tone drops by the cookbook
// high-pass at 50 Hz.
TEST(EndToEndEffects, TheLowKillInPassingModeDropsA50HzTone) {
    if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    jacktest::JackServer server("kill", int(kRate), 256);
    CVN_JACK_OR_SKIP(server);
    TempDir dir;
    const std::string track = dir.file("Tone - Fifty.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 " + quoted(track) + " synth 6 sine 50 vol 0.4 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    const std::string open = dir.file("open.wav"), killed = dir.file("killed.wav");
    auto passing = [](CorvanePlayer& deck) { deck.getMainEffects()->setParameter(6, 8, 0, 1); };
    recordDeck(dir, server, track, open, passing);
    recordDeck(dir, server, track, killed, [&](CorvanePlayer& deck) {
        passing(deck);
        deck.getMainEffects()->setParameter(18, 2, 0, 1);
    });
    const double change =
        bandLevelDb(killed, "-n 16384 30-70") - bandLevelDb(open, "-n 16384 30-70");
    EXPECT_NEAR(change, cookbookDb(false, 200, 2, 50), 0.5);
}
