#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/Files.h"
#include "dsp/VolumeRamp.h"
#include "engine/CorvaneCore.h"
#include "engine/track/InMemoryTagCache.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"

using testsupport::largestStep;
using testsupport::runCommand;
using testsupport::TempDir;

namespace {

using TestCore = testsupport::FourDeckCore;

// A recorded slot of `frames` frames of a known pattern at `rate`.
void recordSlot(SamplerBank& bank, int slot, double rate, int frames) {
    bank.prepareSlotBuffer(slot, rate, frames);
    for (int i = 0; i < frames; ++i) bank.appendFrame(slot, int16_t(i), int16_t(-i));
}

std::string makeWav(const TempDir& dir, const std::string& name, int rate, double seconds) {
    const std::string path = dir.file(name);
    runCommand("sox -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path + "' synth " +
               std::to_string(seconds) + " sine 440 2>&1");
    return path;
}

// A tone of `frames` frames at 44.1 kHz in the slot, at 12000 on the 16-bit scale: 34.25
// periods, so that it ends at a crest where it began at zero.
void toneSlot(SamplerBank& bank, int slot, int frames) {
    bank.prepareSlotBuffer(slot, 44100, frames);
    const double hz = 34.25 * 44100 / frames;
    for (int i = 0; i < frames; ++i) {
        const auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100)));
        bank.appendFrame(slot, v, v);
    }
}

// The master's left channel as the mixer step takes the slots, block by block; `between`
// runs before each block with the block's first frame.
template <class Between>
std::vector<float> mixSlots(SamplerBank& bank, int frames, Between between) {
    constexpr int kBlock = 512;
    std::vector<float> out;
    std::vector<float> left(kBlock), right(kBlock), cueLeft(kBlock), cueRight(kBlock);
    for (int at = 0; at < frames; at += kBlock) {
        between(at);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        float* master[2] = {left.data(), right.data()};
        float* cue[2] = {cueLeft.data(), cueRight.data()};
        bank.mixSlots(master, cue, kBlock);
        out.insert(out.end(), left.begin(), left.end());
    }
    return out;
}

}  // namespace

TEST(Sampler, SlotDescriptorHasItsElevenLines) {
    TestCore core;
    SamplerBank& bank = *core.sampler;
    recordSlot(bank, 2, 48000, 100);
    bank.setSlotProperty(2, kPropRepeatAtEnd, 1);
    bank.setSlotVolume(2, 0.5);
    bank.setSlotCueVolume(2, 0.25);
    bank.setSlotOutputChannel(2, 1);
    bank.setSlotTargetDeck(2, 3);
    bank.setSlotEq(2, 0.75, 0);
    bank.setSlotEq(2, 1.5, 1);
    bank.setSlotEq(2, 2, 3);
    EXPECT_EQ(bank.slotDescriptorText(2),
              "\"SOURCEFILE\",\"\"\n"
              "\"LOOPSAMPLE\",\"true\"\n"
              "\"VOLUME\",0.5000\n"
              "\"VOLUME_CUE\",0.2500\n"
              "\"OUTPUTCHANNEL\",1\n"
              "\"OUTPUTTOPLAYER\",3\n"
              "\"EQ_LOW\",0.7500\n"
              "\"EQ_MID\",1.5000\n"
              "\"EQ_HIGH\",2.0000\n"
              "\"SOURCELOOP_START\",0.0000\n"
              "\"SOURCELOOP_END\",0.0000\n");
}

TEST(Sampler, SavedSetKeepsOnlyLoadedSlotsAndReloadsTheRecordingFirst) {
    TempDir dir("cvn-sampler");
    const std::string set = dir.file("myset");
    makeDirectory(set);
    // Stale files of another slot go when the set is saved again.
    for (const char* stale : {"1.ini", "1.wav"})
        if (FILE* f = openFileUtf8(set + "/" + stale, "wb")) fclose(f);

    TestCore core;
    recordSlot(*core.sampler, 3, 22050, 2000);
    core.saveSampleSet(set);
    EXPECT_TRUE(fileExists(set + "/4.ini"));
    EXPECT_FALSE(fileExists(set + "/1.ini"));
    EXPECT_FALSE(fileExists(set + "/1.wav"));
    for (int n : {2, 3, 5, 6, 7, 8})
        EXPECT_FALSE(fileExists(set + "/" + std::to_string(n) + ".ini"));
    const std::string info = runCommand("sox --i '" + set + "/4.wav' 2>&1");
    EXPECT_NE(info.find("Channels       : 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : 22050"), std::string::npos) << info;
    EXPECT_NE(info.find("Precision      : 16-bit"), std::string::npos) << info;
    EXPECT_NE(info.find("2000 samples"), std::string::npos) << info;

    // The descriptor names another file; the recording beside it wins. A set given by name
    // is looked up under the sample-set folder; EQ_HIGH of 100 or more is ignored.
    const std::string other = makeWav(dir, "other.wav", 44100, 0.5);
    const std::string text = "\"SOURCEFILE\",\"" + other +
                             "\"\r\n\"EQ_LOW\",150\n\"EQ_HIGH\",150\n"
                             "\"VOLUME\",0.3\n\"VOLUME_2\",9\nbroken line\n";
    if (FILE* f = openFileUtf8(set + "/4.ini", "wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    makeDirectory(dir.file("samplesets"));
    std::rename(set.c_str(), dir.file("samplesets/myset").c_str());
    TestCore loaded;
    loaded.sampleSetsParentFolder = dir.path();
    loaded.loadSampleSet("myset");
    EXPECT_EQ(loaded.currentSampleSet, dir.file("samplesets/myset"));
    EXPECT_EQ(loaded.sampler->getSlotProperty(3, kPropSourceRate), 22050);
    EXPECT_EQ(loaded.sampler->getSlot(3).fileName, other);
    EXPECT_EQ(loaded.sampler->getSlotEq(3, 0), 150);
    EXPECT_EQ(loaded.sampler->getSlotEq(3, 3), 0);  // untouched: an equaliser starts flat
    EXPECT_EQ(loaded.sampler->getSlotVolume(3), 0.3);
}

TEST(Sampler, PreviewOfTheSameFileTwiceTogglesItOff) {
    TempDir dir("cvn-preview");
    const std::string a = makeWav(dir, "a.wav", 44100, 1);
    const std::string b = makeWav(dir, "b.wav", 44100, 1);
    TestCore core;
    core.previewFile(a);
    EXPECT_TRUE(core.isPreviewing());
    // Headphones only: the cue ramp carries the preview, the master ramp nothing.
    EXPECT_EQ(core.sampler->getSlotRamp(7, 0)->getTarget(), 0);
    EXPECT_EQ(core.sampler->getSlotRamp(7, 1)->getTarget(), 1);
    core.previewFile(a);
    EXPECT_FALSE(core.isPreviewing());
    core.previewFile(b);
    EXPECT_TRUE(core.isPreviewing());
    EXPECT_EQ(core.sampler->getSlot(7).fileName, b);

    // With the decks on their own outputs the preview goes to the highest routed idle deck
    // (decks 0 and 1 are routed by default; none plays); with none routed it is silent.
    core.useExternalMixer = true;
    core.previewFile(a);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(core.sampler->getSlotRamp(7, r)->getTarget(), r == 1 ? 1 : 0) << r;
    core.stopPreview();
    for (auto& pair : core.outputChannels) pair = {-1, -1};
    core.previewFile(a);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(core.sampler->getSlotRamp(7, r)->getTarget(), 0) << r;
}

TEST(Sampler, GainsSeekTempoAndCapture) {
    TestCore core;
    SamplerBank& bank = *core.sampler;
    recordSlot(bank, 0, 44100, 44100);
    recordSlot(bank, 1, 44100, 44100);

    // Output channel 1 sends the volume, not the cue volume, to the cue bus.
    bank.setSlotCueVolume(0, 0.2);
    bank.setMasterVolume(0.5);
    bank.applySlotGains(0, 1, 0.8);
    EXPECT_EQ(bank.getSlotRamp(0, 1)->getTarget(), 0.8 * 0.5);
    EXPECT_EQ(bank.getSlotRamp(0, 0)->getTarget(), 0);
    bank.applySlotGains(0, 2, 0.8);
    EXPECT_EQ(bank.getSlotRamp(0, 2)->getTarget(), 0.8 * 0.5);
    EXPECT_EQ(bank.getSlotRamp(0, 1)->getTarget(), 0.2);

    // No confident BPM: the seek lands on the asked millisecond.
    bank.seekSlotMs(123, 0);
    EXPECT_NEAR(bank.getSlotPositionMs(0), 123, 1e-9);

    // One remembered base speed for the whole bank.
    bank.setSlotProperty(0, kPropPitch, 1.2);
    bank.setTempoOffset(5, 0);
    EXPECT_NEAR(bank.getSlotProperty(0, kPropPitch), 1.25, 1e-12);
    bank.setTempoOffset(10, 1);  // the base stays slot 0's
    EXPECT_NEAR(bank.getSlotProperty(1, kPropPitch), 1.3, 1e-12);
    bank.setTempoOffset(0, 1);
    EXPECT_NEAR(bank.getSlotProperty(1, kPropPitch), 1.2, 1e-12);

    // A loop of 0 frames is not captured; a real one is, sample for sample.
    Player* deckEngine = bank.getSlotPlayer(1);
    deckEngine->setProperty(kPropLoopIn, 500, 0);
    deckEngine->setProperty(kPropLoopOut, 500, 0);
    deckEngine->setProperty(kPropLoopActive, 1, 0);
    bank.captureLoop(5, deckEngine);
    EXPECT_EQ(bank.getSlotPlayer(5), nullptr);
    deckEngine->setProperty(kPropLoopOut, 800, 0);
    deckEngine->setProperty(kPropLoopActive, 1, 0);
    ASSERT_GT(deckEngine->getProperty(kPropLoopActive, 0), 0.5);
    bank.captureLoop(5, deckEngine);
    ASSERT_NE(bank.getSlotPlayer(5), nullptr);
    EXPECT_EQ(bank.getSlotProperty(5, kPropLength), 300);
    EXPECT_EQ(bank.getSlotPlayer(5)->getSample(0, 0), 500);
    EXPECT_EQ(bank.getSlotPlayer(5)->getSample(299, 1), -799);
    EXPECT_EQ(bank.getSlotProperty(5, kPropRepeatAtEnd), 1);
    EXPECT_EQ(bank.getSlot(5).loopStart, 500);
    EXPECT_EQ(bank.getSlot(5).loopEnd, 800);
}

// A loaded slot's overview comes from the library's stored waveform, whatever point count
// it was stored for: each engine point takes the stored byte at the same place, scaled by
// the stored height and by the stored points it stands for. A file the library does not
// hold keeps its overview empty.
TEST(Sampler, LoadedSlotTakesTheLibrarysWaveform) {
    struct LibraryCore : TestCore {
        TrackLibrary* getLibrary() override { return &library; }
        InMemoryTagCache library;
    };
    TempDir dir("cvn-sampler-waveform");
    const std::string stored = makeWav(dir, "stored.wav", 44100, 2);
    const std::string unknown = makeWav(dir, "unknown.wav", 44100, 2);
    StoredWaveform w;
    w.scale = 3;
    for (int j = 0; j < 1500; ++j) w.waveform += char(1 + j % 255);
    TrackLoadingHold hold;  // no decoding adds to the points behind the test
    LibraryCore core;
    core.library.storeWaveform(stored, 1500, w);

    SamplerBank& bank = *core.sampler;
    bank.update(&core);  // the tick hands the bank its owner
    for (const std::string& file : {stored, unknown}) {
        bank.loadSample(file, 4);
        Player* engine = bank.getSlotPlayer(4);
        ASSERT_NE(engine, nullptr);
        TrackData& data = *engine->getTrackData();
        const uint32_t n = data.getWaveformPointCount();
        ASSERT_GT(n, 10u);
        for (uint32_t i : {0u, 1u, n / 3, n - 1}) {
            const double byte = file == stored ? uint8_t(w.waveform[size_t(i * 1500.0 / n)]) : 0;
            EXPECT_NEAR(data.getWaveformPoint(i), 1500.0 / n * 3 * byte / 255, 1e-4)
                << file << " " << i << " of " << n;
        }
    }
}

// A slot that repeats its loop wraps without a step: its last frame and its first do not
// meet (the tone ends at a crest and starts at zero), and the wrap dips for a few
// milliseconds instead of jumping between them. No step over three wraps is larger than
// the tone's own steps.
TEST(Sampler, ARepeatingSlotWrapsWithoutAStep) {
    constexpr int kLoop = 10000;
    TestCore core;
    SamplerBank& bank = *core.sampler;
    toneSlot(bank, 0, kLoop);
    bank.setSlotProperty(0, kPropRepeatAtEnd, 1);
    bank.setSlotVolume(0, 1);
    bank.setSlotProperty(0, kPropPlaying, 1);
    const std::vector<float> out = mixSlots(bank, 4 * kLoop, [](int) {});
    // The tone's own steps, away from the start and the wraps.
    const float own = largestStep(out, 1000, kLoop - 1000);
    ASSERT_GT(own, 200);
    for (int wrap = 1; wrap <= 3; ++wrap)
        EXPECT_LE(largestStep(out, size_t(wrap * kLoop - 500), size_t(wrap * kLoop + 500)),
                  1.5f * own)
            << "wrap " << wrap;
}

// A loop taken from a playing deck starts in its slot where the deck is in the loop: it is
// placed before it plays, so it never sounds from the loop's start and then jumps (a
// crossfade across the two places) when the next block comes.
TEST(Sampler, ALoopTakenFromAPlayingDeckStartsWhereTheDeckIs) {
    TestCore core;
    SamplerBank& bank = *core.sampler;
    toneSlot(bank, 1, 44100);
    Player* deck = bank.getSlotPlayer(1);
    ASSERT_NE(deck, nullptr);
    deck->setProperty(kPropLoopIn, 1000, 0);
    deck->setProperty(kPropLoopOut, 20000, 0);
    deck->setProperty(kPropLoopActive, 1, 0);
    deck->seek(5000);
    bank.setSlotProperty(1, kPropPlaying, 1);
    ASSERT_GT(deck->getProperty(kPropPlaying, 0), 0.5);
    bank.captureLoop(5, deck);
    Player* slot = bank.getSlotPlayer(5);
    ASSERT_NE(slot, nullptr);
    float left, right;
    slot->renderFrame(left, right);
    EXPECT_GT(slot->getProperty(kPropPlaying, 0), 0.5);
    EXPECT_EQ(slot->getCrossfadeLeft(), 0);
    EXPECT_NEAR(slot->getProperty(kPropPosition, 0), 4001, 1);
}
