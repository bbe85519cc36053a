#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Files.h"
#include "dsp/EffectGroup.h"
#include "dsp/fft.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"

namespace {

// A table decoder that keeps what it is set to.
using FakeTableDecoder = testsupport::StillTableDecoder;

class InputCore : public testsupport::FourDeckCore {
public:
    InputCore() : FourDeckCore(48000) {}
    void openRecordInput() override { ++reopened; }
    void lockAudioDevices() override { ++locked; }
    void unlockAudioDevices() override { --locked; }
    FinalScratch* createTableDecoder(double) override { return new FakeTableDecoder(); }
    bool loadTimecodeTable(int kind, const std::string&) override {
        tablesLoaded.push_back(kind);
        return true;
    }
    std::vector<int> tablesLoaded;
    int reopened = 0;
    int locked = 0;
};

}  // namespace

TEST(MixerInputs, RecordDeckHoldsNineHundredSecondsOfStereo) {
    InputCore core;
    CorvanePlayer& deck = *core.players[1];
    deck.cuePoints.resize(3);
    deck.openRecordDeck(2);
    // 900 s x 48000 frames x 2 samples, and the engine may fill all of it.
    EXPECT_EQ(deck.getPcmCapacity(), 900 * 48000 * 2);
    EXPECT_EQ(deck.getEngineValue(kPropLength, 0), 900.0 * 48000);
    EXPECT_EQ(deck.getEngineValue(kPropDecodedFrames, 0), 0);
    EXPECT_EQ(deck.engineKind, kEngineWholeTrack);
    EXPECT_TRUE(deck.recordingDeck);
    EXPECT_TRUE(deck.trackLoaded);
    EXPECT_EQ(deck.inputChannel, 2);
    EXPECT_TRUE(deck.cuePoints.empty());
    EXPECT_EQ(core.reopened, 1);

    // Again, now with the engine existing: swapped under the device locks, buffer kept.
    const int16_t* buffer = deck.getPcmBuffer();
    deck.openRecordDeck(2);
    EXPECT_EQ(deck.getPcmBuffer(), buffer);
    EXPECT_EQ(core.locked, 0);
    EXPECT_EQ(core.reopened, 2);
}

// A recording deck draws its waveforms as the user set them: the main object's settings,
// not the defaults a deck owner starts with.
TEST(MixerInputs, RecordDeckTakesTheUsersWaveformColours) {
    for (bool coloured : {false, true}) {
        SCOPED_TRACE(coloured);
        InputCore core;
        core.waveformColored = coloured;
        core.waveformOverviewColored = coloured;
        CorvanePlayer& deck = *core.players[0];
        deck.openRecordDeck(1);
        EXPECT_EQ(deck.getEngineValue(kPropOverviewBands, 0), coloured ? 1 : 0);
        EXPECT_EQ(deck.getEngineValue(kPropWaveformBands, 0), coloured ? 1 : 0);
    }
}

TEST(MixerInputs, InputDeckTogglesAndTimecodeSwitchesReopenTheInput) {
    InputCore core;
    CorvanePlayer& deck = *core.players[0];
    deck.openInputDeck(1);
    EXPECT_TRUE(deck.liveInput);
    EXPECT_TRUE(deck.trackLoaded);
    ASSERT_NE(deck.liveTrackData, nullptr);
    EXPECT_NE(deck.getEngine(), nullptr);
    deck.openInputDeck(1);
    EXPECT_FALSE(deck.liveInput);
    EXPECT_FALSE(deck.trackLoaded);
    deck.openInputDeck(0);
    deck.openInputDeck(1);  // another channel switches over rather than off
    EXPECT_TRUE(deck.liveInput);
    EXPECT_EQ(deck.inputChannel, 1);
    EXPECT_EQ(core.reopened, 4);

    deck.setupVinylControl(true, 3);
    EXPECT_TRUE(deck.timecodeActive);
    EXPECT_EQ(deck.inputChannel, 3);
    deck.setupVinylControl(false, 3);
    EXPECT_FALSE(deck.timecodeActive);
    EXPECT_EQ(core.reopened, 6);
}

TEST(MixerInputs, TimecodeModeAndSensitivityOfTheTableDecoder) {
    struct Case {
        bool tableFile, relative;
        double gain, minSensitivity;
        double mode, sensitivity;
        std::vector<int> tables;
    };
    const Case cases[] = {
        {false, false, 1, -1, 1, 350, {}},  // no table: the new decoder stays relative
        {true, false, 12, -1, 0, 100, {2}},
        {true, true, 1, 200, 1, 200, {2}},  // relative mode asked for; sensitivity as set
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir("cvn-timecode");
        if (c.tableFile)
            if (FILE* f = openFileUtf8(dir.file("ssl_binary.dat"), "wb")) fclose(f);
        InputCore core;
        core.vinylControlFolder = dir.path();
        core.vcMinSensitivity = c.minSensitivity;
        CorvanePlayer& deck = *core.players[1];
        deck.timecodeKind = 2;
        deck.relativeMode = c.relative;
        deck.timecodeGain = c.gain;
        deck.setupVinylControl(true, 0);
        auto* decoder = static_cast<FakeTableDecoder*>(deck.tableDecoder);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(decoder->values[3], c.mode) << c.tableFile << c.relative;
        EXPECT_EQ(decoder->values[23], c.sensitivity) << c.gain;
        EXPECT_EQ(decoder->values[22], 2);
        EXPECT_EQ(core.tablesLoaded, c.tables);
        EXPECT_TRUE(deck.timecodeActive);
    }
}

// A live input's tempo comes from what its main chain hears: a click track at 128 BPM.
TEST(MixerInputs, LiveInputDeckReadsItsTempoFromTheChain) {
    if (testsupport::runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    testsupport::TempDir dir;
    const std::string clicks = dir.file("clicks.raw");
    // A 10 ms 1 kHz click every 60/128 s (0.46875 s), 40 s long, at the deck's 48000 Hz.
    int status = -1;
    testsupport::runCommand("sox -D -n -r 48000 -c 1 -b 16 -e signed -t raw " + clicks +
                                " synth 0.01 sine 1000 vol 0.8 pad 0 0.45875 repeat 84 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    const std::string bytes = readFileToString(clicks);
    ASSERT_GT(bytes.size(), size_t(48000 * 2 * 30));

    InputCore core;
    CorvanePlayer& deck = *core.players[0];
    deck.openInputDeck(1);
    ASSERT_TRUE(deck.liveInput);
    EffectGroup& chain = *deck.getMainEffects();
    EXPECT_TRUE(chain.isEnabled(EffectGroup::kAnalyser));
    std::vector<float> left(512), right(512);
    for (size_t at = 0; at + 2 * 512 <= bytes.size(); at += 2 * 512) {
        for (size_t i = 0; i < 512; ++i) {
            int16_t v;
            std::memcpy(&v, bytes.data() + at + 2 * i, 2);
            left[i] = right[i] = v;
        }
        float* pair[2] = {left.data(), right.data()};
        chain.process(pair, 512);
    }
    EXPECT_NEAR(deck.getBpm(false, true), 128, 0.5);
    EXPECT_GT(chain.getFft()->getBpmConfidence(), 12);
    EXPECT_NEAR(deck.bpm, 128, 0.5);  // confident enough to be taken over
}
