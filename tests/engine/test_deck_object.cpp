#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "dsp/EffectGroup.h"
#include "dsp/VolumeRamp.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "engine/player/VinylControl.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/DeckTestDoubles.h"

namespace {

struct TestOwner : DeckOwner {
    double getMasterSampleRate() override { return 48000; }
    void log(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// What the teardown did, in order.
using Events = std::vector<std::string>;

// An engine that, when destroyed, reads the whole buffer it was given (ASan reports a
// read of a freed buffer) and records that it went.
struct ProbeEngine : Player {
    ProbeEngine(int k, Events& e) : kind(k), events(e) {}
    ~ProbeEngine() override {
        if (given) {
            int sum = 0;
            for (uint32_t i = 0; i < givenSamples; ++i) sum += given[i];
            EXPECT_EQ(sum, 0);
        }
        events.push_back("engine " + std::to_string(kind));
    }
    void give(int16_t* samples, int count) {
        given = samples;
        givenSamples = uint32_t(count);
        setBuffer(samples, uint32_t(count) * 2);
    }
    int16_t* heldBuffer() const { return buffer; }
    int kind;
    Events& events;
    int16_t* given = nullptr;
    uint32_t givenSamples = 0;
};

struct ProbeOwner : TestOwner {
    Player* createEngine(int kind) override { return new ProbeEngine(kind, events); }
    Events events;
};

struct ProbeTable : FinalScratch {
    explicit ProbeTable(Events& e) : events(e) {}
    ~ProbeTable() override { events.push_back("table decoder"); }
    double getTimecodeLength() override { return 0; }
    double getPosition() override { return 0; }
    double getValue(int, int) override { return 0; }
    int getMode() override { return 0; }
    double getPositionMs() override { return 0; }
    double getSamplesPerCycle() override { return 0; }
    double getSpeed() override { return 0; }
    bool hasNewCycle() override { return false; }
    bool hasNewPosition() override { return false; }
    bool hasNewStableSpeed() override { return false; }
    double getStableSpeed() override { return 0; }
    Events& events;
};

struct ProbeSignal : testsupport::StillSignalDecoder {
    explicit ProbeSignal(Events& e) : events(e) {}
    ~ProbeSignal() override { events.push_back("signal decoder"); }
    double getValue(int, int) override { return 0; }
    Events& events;
};

bool aligned16(const void* p) {
    return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

}  // namespace

TEST(DeckObject, ConstructionGivesTheDefaults) {
    TestOwner owner;
    const double before = getTimeMs();
    CorvanePlayer deck(&owner, 2);
    const double after = getTimeMs();

    struct Row {
        const char* field;
        double actual, expected;
    };
    const Row rows[] = {
        {"index", double(deck.getIndex()), 2},
        {"engine kind", double(deck.engineKind.get()), 0},
        {"PCM capacity", double(deck.getPcmCapacity()), 0},
        {"volume", deck.volume, 1},
        {"second volume", deck.secondVolume, 0},
        {"cue level", deck.cueLevel, 0},
        {"last cue level", deck.lastCueLevel, 1},
        {"pan left/right", deck.panLeftRight, 0.5},
        {"pan front/rear", deck.panFrontRear, 0},
        {"ReplayGain factor", deck.replayGainFactor, 1},
        {"ReplayGain done", double(deck.replayGainDone), 1},
        {"input gain", deck.inputGain, 10000},
        {"pitch", deck.pitch, 1},
        {"pitch target", deck.pitchTarget, 1},
        {"held pitch", deck.heldPitch, 0},
        {"BPM", deck.bpm, 50},
        {"BPM lock level", double(deck.bpmLockLevel), 0},
        {"pitch range", deck.pitchRange, 8},
        {"keylock on", double(deck.keylockOn), 0},
        {"keylock reference pitch", deck.keylockPitch, 1},
        {"keylock blend", deck.keylockBlend, 1},
        {"control state", double(deck.controlState), 0},
        {"loop length", deck.loopLength, 4},
        {"pending loop in", deck.pendingLoopIn, -1},
        {"modulator on", double(deck.modulator.on), 0},
        {"spectrum peak", double(deck.spectrumPeak), double(0.00001f)},
        {"cue point", deck.cuePoint, 0},
        {"track loaded", double(deck.trackLoaded.get()), 0},
        {"start found", double(deck.startFound), 1},
        {"end found", double(deck.endFound), 1},
        {"input channel", double(deck.inputChannel), -1},
        {"timecode kind", double(deck.timecodeKind), 0},
        {"record generation", double(deck.recordGeneration), 4},
        {"timecode gain", deck.timecodeGain, 1},
        {"pitch variance", deck.pitchVariance, 0.0003},
        {"speed multiplier", deck.speedMultiplier, 1},
        {"timecode lead-in", deck.timecodeLeadIn, 2000},
        {"expected code rate", double(deck.expectedCodeRate), 150},
    };
    for (const Row& r : rows) EXPECT_EQ(r.actual, r.expected) << r.field;

    EXPECT_EQ(deck.getOwner(), &owner);
    EXPECT_EQ(deck.getEngine(), nullptr);
    for (int kind = 0; kind <= 5; ++kind) EXPECT_EQ(deck.getEngineOfKind(kind), nullptr) << kind;
    EXPECT_EQ(deck.getPcmBuffer(), nullptr);
    EXPECT_EQ(deck.getTag(), nullptr);
    EXPECT_EQ(deck.tableDecoder, nullptr);
    EXPECT_EQ(deck.signalDecoder, nullptr);
    EXPECT_EQ(deck.liveTrackData, nullptr);
    EXPECT_EQ(deck.followedDeck, nullptr);
    EXPECT_TRUE(deck.cuePoints.empty() && deck.loopSlots.empty() && deck.userBeatMarks.empty());
    EXPECT_TRUE(deck.pendingLoadName.empty() && deck.tapTimes.empty());
    for (const auto& m : deck.movementHistory)
        EXPECT_TRUE(m.deviceTimeMs == 0 && m.arrivalTimeMs == 0 && m.delta == 0 && m.position == 0);

    // The scan and timecode timers start at the construction time.
    for (double t : {deck.soundScanTime, deck.codeCheckTime, deck.calibrationStart}) {
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
    }

    // Four ramps, all made; they start silent.
    for (int r = 0; r < CorvanePlayer::kRampCount; ++r) {
        ASSERT_NE(deck.getRamp(r), nullptr) << r;
        EXPECT_EQ(deck.getRamp(r)->getCurrent(), 0) << r;
    }

    // Main chain: the four standing effects on besides the meter, the gain stage set up;
    // second chain: its meter off.
    EffectGroup* main = deck.getMainEffects();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->getSampleRate(), 48000);
    for (int effect : {0, 6, 8, 4, 15}) EXPECT_TRUE(main->isEnabled(effect)) << effect;
    for (int effect : {1, 2, 3, 5, 7}) EXPECT_FALSE(main->isEnabled(effect)) << effect;
    EXPECT_EQ(main->getParameter(4, 8), 0);
    EffectGroup* second = deck.getSecondEffects();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, main);
    EXPECT_EQ(second->getSampleRate(), 48000);
    EXPECT_FALSE(second->isEnabled(0));

    // Without an engine the forwarders read 0 and ignore writes.
    EXPECT_EQ(deck.getEngineValue(kPropLength, 0), 0);
    deck.setEngineValue(kPropRepeatAtEnd, 1, 0);
    EXPECT_TRUE(owner.lines.empty());
}

// Each kind's engine is made on first use and kept; a kind the owner cannot make leaves
// the current engine as it was.
TEST(DeckObject, EnginesAreMadePerKindOnDemand) {
    TrackLoadingHold hold;
    TestOwner owner;
    CorvanePlayer deck(&owner, 0);

    Player* whole = deck.useEngine(kEngineWholeTrack);
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(whole->isStreaming());
    EXPECT_EQ(deck.getEngine(), whole);
    EXPECT_EQ(deck.engineKind.get(), kEngineWholeTrack);
    EXPECT_EQ(deck.getEngineOfKind(kEngineStreaming), nullptr);

    Player* stream = deck.useEngine(kEngineStreaming);
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(dynamic_cast<FModPlayer*>(stream), nullptr);
    EXPECT_EQ(deck.getEngine(), stream);
    EXPECT_EQ(deck.engineKind.get(), kEngineStreaming);
    EXPECT_EQ(deck.getEngineOfKind(kEngineWholeTrack), whole);  // kept, idle

    EXPECT_EQ(deck.useEngine(kEngineWholeTrack), whole);  // the same object again
    EXPECT_EQ(deck.getEngine(), whole);

    for (int kind : {int(kEngineVideo), int(kEngineCdg), int(kEngineNone), 5}) {
        EXPECT_EQ(deck.useEngine(kind), nullptr) << kind;
        EXPECT_EQ(deck.getEngine(), whole) << kind;
        EXPECT_EQ(deck.engineKind.get(), kEngineWholeTrack) << kind;
    }
    EXPECT_EQ(owner.lines.size(), 2u);  // the two kinds not available here

    // The forwarders reach the current engine.
    deck.setEngineValue(kPropRepeatAtEnd, 1, 0);
    EXPECT_EQ(deck.getEngineValue(kPropRepeatAtEnd, 0), whole->getProperty(kPropRepeatAtEnd, 0));
    EXPECT_EQ(deck.getEngineValue(kPropRepeatAtEnd, 0), 1);
    EXPECT_EQ(stream->getProperty(kPropRepeatAtEnd, 0), 0);
}

TEST(DeckObject, PcmBufferIsAlignedAndCountedInSamples) {
    TrackLoadingHold hold;
    ProbeOwner owner;
    CorvanePlayer deck(&owner, 1);

    ASSERT_TRUE(deck.allocatePcmBuffer(1001));  // an odd count: the size is not rounded
    EXPECT_EQ(deck.getPcmCapacity(), 1001);
    EXPECT_TRUE(aligned16(deck.getPcmBuffer()));
    for (int i = 0; i < 1001; ++i) deck.getPcmBuffer()[i] = int16_t(i);  // ASan: all in bounds

    // Replacing the buffer takes it away from the engine that plays from it first.
    auto* engine = static_cast<ProbeEngine*>(deck.useEngine(kEngineWholeTrack));
    engine->setBuffer(deck.getPcmBuffer(), 1001 * 2);
    ASSERT_TRUE(deck.allocatePcmBuffer(4096));
    EXPECT_EQ(engine->heldBuffer(), nullptr);
    EXPECT_EQ(deck.getPcmCapacity(), 4096);

    EXPECT_FALSE(deck.allocatePcmBuffer(0));
    EXPECT_EQ(deck.getPcmBuffer(), nullptr);
    EXPECT_EQ(deck.getPcmCapacity(), 0);
}

// The streaming ring by total memory: 100 MiB from 2501 MB, 50 MiB from 1501 MB, else
// 22 MiB; the capacity counts 16-bit samples, half the bytes.
TEST(DeckObject, RingSizeFollowsTheMachinesMemory) {
    const int MiB = 1024 * 1024;
    struct Case {
        int memoryMb, bytes;
    };
    const Case cases[] = {{16384, 100 * MiB}, {2501, 100 * MiB}, {2500, 50 * MiB},
                          {1501, 50 * MiB},   {1500, 22 * MiB},  {0, 22 * MiB}};
    for (const Case& c : cases)
        EXPECT_EQ(CorvanePlayer::ringSamplesForMemory(c.memoryMb), c.bytes / 2) << c.memoryMb;

    TestOwner owner;
    CorvanePlayer deck(&owner, 0);
    ASSERT_TRUE(deck.allocateRingBuffer(2000));
    EXPECT_EQ(deck.getPcmCapacity(), 50 * MiB / 2);
    EXPECT_TRUE(aligned16(deck.getPcmBuffer()));
    // A deck that has a buffer keeps it.
    int16_t* ring = deck.getPcmBuffer();
    ASSERT_TRUE(deck.allocateRingBuffer(8000));
    EXPECT_EQ(deck.getPcmBuffer(), ring);
    EXPECT_EQ(deck.getPcmCapacity(), 50 * MiB / 2);
}

// Teardown: the track is closed (the tag reference dropped), the engines go in the order
// 3, 4, 2, 1 while their buffer is still alive, then the buffer, the ramps, the table and
// the signal decoder and the chains. Leaks show under LeakSanitizer.
TEST(DeckObject, DestructionOrder) {
    TrackLoadingHold hold;
    ProbeOwner owner;
    const int tagsBefore = CID3v2Tag::getLiveTagCount();
    auto* tag = new CID3v2Tag();  // made with one reference: the test's, as a cache's
    {
        CorvanePlayer deck(&owner, 3);
        ASSERT_TRUE(deck.allocatePcmBuffer(2 * 44100));
        for (int i = 0; i < deck.getPcmCapacity(); ++i) deck.getPcmBuffer()[i] = 0;
        for (int kind : {kEngineWholeTrack, kEngineStreaming, kEngineCdg, kEngineVideo}) {
            auto* e = static_cast<ProbeEngine*>(deck.useEngine(kind));
            ASSERT_NE(e, nullptr);
            e->give(deck.getPcmBuffer(), deck.getPcmCapacity());
        }
        deck.tableDecoder = new ProbeTable(owner.events);
        deck.signalDecoder = new ProbeSignal(owner.events);
        deck.setTag(tag);
        EXPECT_EQ(tag->getRefCount(), 2);
        deck.trackLoaded = true;
    }
    EXPECT_EQ(owner.events, (Events{"engine 3", "engine 4", "engine 2", "engine 1", "table decoder",
                                    "signal decoder"}));
    EXPECT_EQ(tag->getRefCount(), 1);
    tag->release();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), tagsBefore);
}

// Replacing the tag drops the old reference; setting the same tag twice keeps one.
TEST(DeckObject, TagReferenceFollowsTheLoadedTrack) {
    TestOwner owner;
    CorvanePlayer deck(&owner, 0);
    auto* first = new CID3v2Tag();
    auto* second = new CID3v2Tag();  // each made with the test's reference
    deck.setTag(first);
    deck.setTag(first);
    EXPECT_EQ(first->getRefCount(), 2);
    deck.setTag(second);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
    deck.closeSong();  // closing keeps the tag until the next load
    EXPECT_EQ(deck.getTag(), second);
    EXPECT_EQ(second->getRefCount(), 2);
    deck.setTag(nullptr);
    EXPECT_EQ(second->getRefCount(), 1);
    first->release();
    second->release();
}
