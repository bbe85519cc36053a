// Deck controls driven through the deck's own operations, with a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dsp/EffectGroup.h"
#include "dsp/VolumeRamp.h"
#include "engine/deck/CalibrationPicture.h"
#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "engine/player/VinylControl.h"
#include "tags/ID3v2Tag.h"
#include "tests/engine/SyntheticTrack.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"

using namespace enginetest;

namespace {

constexpr double kRate = 44100;

struct TestCore : CorvaneCore {
    void log(const std::string& text) override { lines.push_back(text); }
    // Engines play synthetic PCM; with no PCM given they decode files.
    Player* createEngine(int kind) override {
        if (kind != kEngineWholeTrack) return nullptr;
        if (pcm.empty()) return new Player();
        return new Player(std::make_unique<SyntheticSource>(format, pcm));
    }
    std::vector<std::string> lines;
    TrackFormat format;
    std::vector<int16_t> pcm;

    // The skin and the browser as the deck update reaches them: the timecode quality
    // value, the values the modulator sets, and a file list whose rows are store items
    // ("medianet:<row>"), so that a load ends in startDownload without decoding a file.
    double deckValuePercent(const std::string& name, int) override {
        return name == "vinylcontrol_quality" ? quality : 0;
    }
    struct PercentSet {
        int32_t value;
        std::string specifier;
        int deck;
        double share;
    };
    void setDeckValuePercent(int32_t value, const std::string& specifier, int deck,
                             double share) override {
        percentSet.push_back({value, specifier, deck, share});
    }
    void moveBrowserSelection(int rows) override { selectedRow += rows; }
    std::string selectedBrowserFile() override {
        return selectedRow < 0 ? std::string() : "medianet:" + std::to_string(selectedRow);
    }
    void startDownload(const std::string& path) override {
        std::lock_guard<std::mutex> hold(downloadLock);
        downloads.push_back(path);
        downloadAsked.notify_all();
    }
    // Waits (bounded) until `n` downloads were asked for; the list then.
    std::vector<std::string> waitForDownloads(size_t n) {
        std::unique_lock<std::mutex> hold(downloadLock);
        downloadAsked.wait_for(hold, std::chrono::seconds(30), [&] { return downloads.size() >= n; });
        return downloads;
    }
    double quality = 0;
    std::vector<PercentSet> percentSet;
    int selectedRow = -1;
    std::mutex downloadLock;
    std::condition_variable downloadAsked;
    std::vector<std::string> downloads;
};

// Four decks on a core whose clock the test sets; deck 0 (and any other asked for) holds
// a loaded track. The loading thread is held: nothing changes behind the test's back.
struct Rig {
    explicit Rig(double seconds = 60, int tracks = 1) {
        core.format = TrackFormat{uint32_t(seconds * kRate), 1};
        core.pcm.assign(core.format.frames, 0);
        core.createDecks();
        core.setControlClock([this] { return now; }, [this] { return wall; });
        for (int i = 0; i < tracks; ++i) load(*core.players[size_t(i)]);
    }
    ~Rig() { core.destroyDecks(); }

    static void load(CorvanePlayer& deck) {
        Player* e = deck.useEngine(kEngineWholeTrack);
        ASSERT_NE(e, nullptr);
        const int bytes = e->open("synthetic.wav", 13, 0, 0);
        ASSERT_GT(bytes, 0);
        ASSERT_TRUE(deck.allocatePcmBuffer(bytes / 2));
        ScopedLock render(e->getRenderLock());
        ScopedLock decoding(e->getDecoderLock());
        e->setBuffer(deck.getPcmBuffer(), uint32_t(bytes));
        std::vector<int16_t> silence(e->getLengthFrames() * e->getChannels(), 0);
        e->appendPcm(silence.data(), e->getLengthFrames());
        deck.bpm = 120;
        deck.bpmLockLevel = 200;
    }
    CorvanePlayer& deck(int i = 0) { return *core.players[size_t(i)]; }
    // One audio block: fades, deferred seeks and play changes take effect.
    void block(int i = 0, int frames = 256) {
        float l, r;
        for (int n = 0; n < frames; ++n) deck(i).getEngine()->renderFrame(l, r);
    }
    void tick(double ms) {
        now += ms;
        for (int i = 0; i < 4; ++i) deck(i).update();
    }

    TrackLoadingHold hold;
    double now = 1000000;
    int64_t wall = 1700000000;
    TestCore core;
};

double frames(double ms) {
    return ms * kRate / 1000;
}

}  // namespace

// Every tick hands the deck's tempo (with pitch) and its lock level to the main chain, so
// plug-ins follow a pitch move at once; a live input does not (its chain listens itself).
TEST(DeckControls, EachTickGivesTheChainTheDeckTempo) {
    Rig rig;
    CorvanePlayer& deck = rig.deck();
    EffectGroup& chain = *deck.getMainEffects();
    deck.bpmLockLevel = 150;
    deck.bpm = 124;
    rig.tick(20);
    EXPECT_EQ(chain.getTempo(), 124);
    EXPECT_EQ(chain.getTempoConfidence(), 150);
    deck.setEngineValue(kPropPitch, 1.05, 0);
    rig.tick(20);
    EXPECT_NEAR(chain.getTempo(), 124 * 1.05, 1e-9);
    // Deck 1 has no engine: its chain keeps the tempo it starts with.
    EXPECT_EQ(rig.deck(1).getMainEffects()->getTempo(), 50);
    deck.liveInput = true;
    deck.bpm = 90;
    rig.tick(20);
    EXPECT_NEAR(chain.getTempo(), 124 * 1.05, 1e-9);
}

// Each case starts paused at 8000 ms (or at the cue point 5000 ms) and presses buttons:
// P = CUE down, R = CUE up, T = play; a block of audio follows each press.
TEST(DeckControls, CueModesAtAndAwayFromTheCuePoint) {
    struct Case {
        int mode;
        bool startPlaying;
        double start;
        const char* presses;
        bool playing;
        double position;  // ms; < 0: not checked (the deck moves)
        double cue;
    } cases[] = {
        // Mode 0: away goes to the cue point, a second press there goes to the start.
        {0, false, 8000, "P", false, 5000, 5000},
        {0, false, 8000, "PRP", false, 0, 5000},
        {0, true, 8000, "P", false, 5000, 5000},
        // Modes 1 to 3: at the cue point CUE plays while held, and returns on release
        // unless play was pressed meanwhile; away it moves the cue point and stays.
        {1, false, 5000, "P", true, -1, 5000},
        {1, false, 5000, "PR", false, 5000, 5000},
        {2, false, 5000, "PTR", true, -1, 5000},
        {3, false, 8000, "P", false, 8000, 8000},
        {3, false, 8000, "PR", false, 8000, 8000},
        {1, true, 8000, "P", false, 5000, 5000},
        {2, true, 8000, "PR", false, 5000, 5000},
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        rig.core.cueMode = c.mode;
        d.cuePoint = 5000;
        d.seekMs(false, c.start);
        if (c.startPlaying) d.togglePlay();
        rig.block();
        for (const char* p = c.presses; *p; ++p) {
            if (*p == 'P') d.pressCue();
            if (*p == 'R') d.releaseCue();
            if (*p == 'T') d.togglePlay();
            rig.block();
        }
        const std::string what = std::to_string(c.mode) + " " + c.presses;
        EXPECT_EQ(d.isPlaying(), c.playing) << what;
        if (c.position >= 0) {
            EXPECT_NEAR(d.getPositionMs(), c.position, 0.01) << what;
        }
        EXPECT_NEAR(d.cuePoint, c.cue, 0.01) << what;
    }
}

// While playing, a snapped seek jumps by whole units of 2 beats (4 from 150 BPM), doubled
// beyond 30 s, so the deck keeps its phase.
TEST(DeckControls, SnappedSeekWhilePlayingKeepsThePhase) {
    struct Case {
        double bpm, target, expected;
    } cases[] = {
        // 128 BPM: beat 468.75 ms, unit 4 beats = 1875 ms; 40300 ms holds 21 of them.
        {128, 50300, 10000 + 21 * 1875.0},
        // 150 BPM: beat 400 ms, unit 8 beats = 3200 ms; 40300 ms holds 12.
        {150, 50300, 10000 + 12 * 3200.0},
        // Within 30 s the unit is 2 beats (937.5 ms): 10 of them in 9999 ms.
        {128, 19999, 10000 + 10 * 937.5},
        // Backwards, cut toward zero: -6000 ms holds -3.75 units of 1600 ms at 150 BPM.
        {150, 4000, 10000 - 3 * 1600.0},
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.bpm = c.bpm;
        d.seekMs(false, 10000);
        d.togglePlay();
        rig.block();
        const double from = d.getPositionMs();
        d.seekMs(true, c.target);
        EXPECT_NEAR(d.getPositionMs(), c.expected + (from - 10000), 0.01)
            << c.bpm << " " << c.target;
    }
}

// Paused, a snapped seek lands on the strongest onset within six beats: here the start of
// a tone at 4000 ms after silence.
TEST(DeckControls, SnappedSeekWhilePausedFindsTheOnset) {
    Rig rig(1, 0);
    rig.core.format = TrackFormat{uint32_t(10 * kRate), 1};
    rig.core.pcm = makePcm(rig.core.format.frames, 1, [](uint32_t i, int) {
        return int16_t(i < 4 * kRate ? 0
                                     : std::lround(12000 * std::sin(2 * M_PI * 440 * i / kRate)));
    });
    CorvanePlayer& d = rig.deck();
    Player* e = d.useEngine(kEngineWholeTrack);
    const int bytes = e->open("synthetic.wav", 13, 0, 0);
    ASSERT_TRUE(d.allocatePcmBuffer(bytes / 2));
    e->setBuffer(d.getPcmBuffer(), uint32_t(bytes));
    int guard = 0;
    while (e->fillBuffer(0) != 0 && ++guard < 1000000) {
    }
    d.bpm = 120;
    d.bpmLockLevel = 200;
    for (double target : {2500.0, 3700.0, 5200.0}) {
        d.seekMs(true, target);
        EXPECT_NEAR(d.getPositionMs(), 4000, 30) << target;
    }
}

TEST(DeckControls, AutoLoopOfFourBeatsAt120Bpm) {
    struct Case {
        bool playing, loopSetStart;
        double in, out;  // ms
    } cases[] = {
        {true, false, 8000, 10000},    // ends where the deck is
        {true, true, 10000, 12000},    // the setting makes it start there
        {false, false, 10000, 12000},  // a paused deck's loop starts there
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        rig.core.loopSetStart = c.loopSetStart;
        d.seekMs(false, 10000);
        rig.block();
        if (c.playing) d.togglePlay();
        const double at = d.getPositionMs();
        d.startAutoLoop();
        EXPECT_TRUE(d.isLooping());
        EXPECT_NEAR(d.getEngineValue(kPropLoopIn, 0), frames(c.in + at - 10000), 0.5);
        EXPECT_NEAR(d.getEngineValue(kPropLoopOut, 0), frames(c.out + at - 10000), 0.5);
        EXPECT_NEAR(d.getLoopLengthBeats(), 4, 1e-9);
        EXPECT_EQ(d.pendingLoopIn, -1);
    }
}

// A manual loop at 120 BPM (beat 500 ms) is quantised to 1/8, 1/4, 1/2 or whole beats.
TEST(DeckControls, LoopOutQuantisesTheLength) {
    struct Case {
        double beats, expected;
    } cases[] = {{0.3, 0.25}, {0.8, 1}, {1.4, 1}, {1.6, 2}, {0.1, 0.125}, {0.6, 0.5}};
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.seekMs(false, 4000);
        rig.block();
        d.setLoopIn(false, false);
        EXPECT_EQ(d.pendingLoopIn, 4000);
        d.seekMs(false, 4000 + c.beats * 500);
        rig.block();
        d.setLoopOut(true, true, true);
        EXPECT_TRUE(d.isLooping()) << c.beats;
        EXPECT_NEAR(d.getEngineValue(kPropLoopIn, 0), frames(4000), 0.5);
        EXPECT_NEAR(d.getEngineValue(kPropLoopOut, 0), frames(4000 + c.expected * 500), 0.5)
            << c.beats;
    }
    // Loop in pressed twice without replace cancels it; a loop then needs a new one.
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.setLoopIn(false, false);
    d.setLoopIn(false, false);
    EXPECT_EQ(d.pendingLoopIn, -1);
    d.seekMs(false, 1000);
    rig.block();
    d.setLoopOut(false, false, true);
    EXPECT_FALSE(d.isLooping());
}

// Touching the jog of a paused deck plays it (a scratch); releasing it stops the deck at
// the next tick and leaves the cue point where it stopped.
TEST(DeckControls, JogTouchOnAPausedDeck) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.seekMs(false, 3000);
    rig.block();
    d.setJogTouch(false);
    rig.block();
    EXPECT_EQ(d.controlState, 3);
    EXPECT_TRUE(d.isPlaying());
    rig.tick(33);
    EXPECT_TRUE(d.isPlaying());  // still touched
    d.setJogTouch(true);
    // The hand held the platter near where it was touched; once the pull back to that
    // spot is slower than a spin, the scratch ends.
    for (int i = 0; i < 60 && d.controlState != 0; ++i) {
        rig.tick(33);
        rig.block(0, 1455);
    }
    EXPECT_EQ(d.controlState, 0);
    EXPECT_FALSE(d.isPlaying());
    EXPECT_NEAR(d.cuePoint, d.getPositionMs(), 1);
}

// A bend of 10 % with a 150 ms fade falls linearly after the last call and then ends.
TEST(DeckControls, BendFadesOutAndEnds) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.togglePlay();
    rig.block();
    d.setControlState(10, 150, 0, 1);
    EXPECT_EQ(d.controlState, 1);
    EXPECT_NEAR(d.getPitch(false), 1.1, 1e-9);
    EXPECT_NEAR(d.getPitch(true), 1.0, 1e-9);
    struct Step {
        double atMs, pitch;
        int state;
    } steps[] = {{30, 1.08, 1}, {75, 1.05, 1}, {120, 1.02, 1}, {151, 1.0, 0}};
    double clock = 0;
    for (const Step& s : steps) {
        rig.tick(s.atMs - clock);
        clock = s.atMs;
        EXPECT_NEAR(d.getPitch(false), s.pitch, 1e-9) << s.atMs;
        EXPECT_EQ(d.controlState, s.state) << s.atMs;
    }
    // Keylock was switched on for the bend only.
    EXPECT_FALSE(d.keylockOn);
}

// The tempo ratio nearest 1 wins: half-time and double-time tracks sync without doubling.
TEST(DeckControls, BeatSyncPicksTheRatioNearestOne) {
    struct Case {
        double own, master, pitch;
    } cases[] = {{70, 140, 1.0}, {100, 150, 0.75}, {120, 126, 1.05}, {140, 65, 65.0 * 2 / 140}};
    for (const Case& c : cases) {
        Rig rig(60, 2);
        CorvanePlayer& d = rig.deck(0);
        CorvanePlayer& master = rig.deck(1);
        d.bpm = c.own;
        master.bpm = c.master;
        d.syncToDeck(&master, false, false, 4);
        EXPECT_NEAR(d.getPitch(false), c.pitch, 1e-9) << c.own << " to " << c.master;
        EXPECT_NEAR(d.getPitchTarget(), c.pitch, 1e-9);
    }
}

TEST(DeckControls, PitchTargetIsReachedByTheIdleGlide) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.setPitchTarget(1.01);
    for (int i = 0; i < 300; ++i) rig.tick(33);  // 9.9 s
    EXPECT_LT(d.getPitch(false), 1.01);
    EXPECT_NEAR(d.getPitch(false), 1.0099, 1e-6);
    for (int i = 0; i < 5; ++i) rig.tick(33);
    EXPECT_EQ(d.getPitch(false), 1.01);
}

TEST(DeckControls, TapTempo) {
    struct Case {
        std::vector<double> taps;
        double bpm;
    } cases[] = {
        {{0, 500, 1000, 1500}, 120},
        {{0, 500, 1500, 2000}, 120},  // a missed tap: the 1000 ms gap holds two beats
        {{0, 400, 800, 1200, 1600}, 150},
        // No interval between 200 and 1500 ms: the BPM stays usable (unchanged).
        {{0, 100, 200, 300}, 93},
        {{0, 2000, 4000, 5999}, 93},
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.bpm = 93;
        d.bpmLockLevel = 0;
        const double start = rig.now + 10000;
        for (double t : c.taps) {
            rig.now = start + t;
            d.tapTempo();
        }
        EXPECT_NEAR(d.bpm, c.bpm, 1e-9) << c.taps.size() << " taps";
        EXPECT_TRUE(std::isfinite(d.getBpm(false, true)));
    }
    // Taps more than 6 s apart start a new sequence.
    Rig rig;
    CorvanePlayer& d = rig.deck();
    for (double t : {0.0, 500.0, 1000.0, 7100.0, 7600.0, 8100.0}) {
        rig.now = 2000000 + t;
        d.tapTempo();
    }
    EXPECT_EQ(d.tapTimes.size(), 3u);
}

TEST(DeckControls, PitchRangeStepping) {
    struct Case {
        const char* list;
        double from;
        bool down;
        double to;
    } cases[] = {
        {"", 4, false, 8},
        {"", 8, false, 16},
        {"", 100, false, 4},
        {"", 4, true, 100},
        {"", 8, true, 4},
        {"", 16, true, 8},
        {"", 50, true, 25},
        {"10, 20, 40", 30, false, 40},
        {"10, 20, 40", 40, false, 10},
        {"10, 20, 40", 10, true, 20},
    };
    for (const Case& c : cases) {
        Rig rig(1);
        CorvanePlayer& d = rig.deck();
        d.pitchRange = c.from;
        d.selectNextListValue(c.list, c.down);
        EXPECT_EQ(d.pitchRange, c.to) << c.list << " from " << c.from;
    }
}

// BPM from the user's bar marks around the play position (1000 ms), and the floor.
TEST(DeckControls, BpmFromUserMarksAndFloor) {
    struct Case {
        double stored;
        std::vector<double> marks;
        double bpm;
    } cases[] = {
        {120, {0, 2000}, 120},
        {120, {0, 8100}, 60000 / (8100.0 / 16)},  // four bars of a slightly slower track
        {120, {1000, 1000}, 120},                 // two marks at one time: the stored BPM stays
        {120, {0, 100}, 120},                     // closer than half a bar
        {0, {}, 10},                              // a track whose BPM reads 0
        {0, {0, 2000}, 10},
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.seekMs(false, 1000);
        rig.block();
        d.bpm = c.stored;
        d.userBeatMarks = c.marks;
        EXPECT_NEAR(d.getBpm(false, true), c.bpm, 1e-9) << c.stored << " " << c.marks.size();
        // Everything measured in beats stays finite.
        EXPECT_TRUE(std::isfinite(d.getLoopLengthMs()));
    }
}

// A held skip control at rate 1 and 120 BPM jumps one beat every 230 ms, growing 5 % per
// jump: the 16th jump (1.05^15 > 2) and those after it move two beats.
TEST(DeckControls, HeldSkipGrowsToTwoBeats) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.repeatJumpRate = 1;
    std::vector<double> jumps;
    for (int i = 0; i < 17; ++i) {
        const double before = d.getPositionMs();
        rig.tick(i == 0 ? 0 : 231);
        jumps.push_back(d.getPositionMs() - before);
    }
    for (int k = 0; k < 15; ++k) EXPECT_NEAR(jumps[size_t(k)], 500, 1e-6) << k + 1;
    EXPECT_NEAR(jumps[15], 1000, 1e-6);
    EXPECT_NEAR(jumps[16], 1000, 1e-6);
    // Between jumps nothing moves.
    const double at = d.getPositionMs();
    rig.tick(100);
    EXPECT_EQ(d.getPositionMs(), at);
}

// A paused deck at the track end returns to the cue point at the next tick; CUE level -1
// toggles the headphones off and back to the level before.
TEST(DeckControls, TrackEndAndCueLevelToggle) {
    Rig rig(10);
    CorvanePlayer& d = rig.deck();
    d.cuePoint = 2500;
    d.seekMs(false, 10000);
    rig.block();
    rig.tick(33);
    EXPECT_NEAR(d.getPositionMs(), 2500, 1e-6);

    d.setCueLevel(0.7);
    const double levels[] = {0, 0.7, 0};
    for (double expected : levels) {
        d.setCueLevel(-1);
        EXPECT_EQ(d.cueLevel, expected);
        EXPECT_NEAR(d.getRamp(CorvanePlayer::kCueRamp)->getTarget(), expected, 1e-9);
    }
}

// A seek past the loop's end from inside the loop leaves it; one inside stays looping.
TEST(DeckControls, SeekBeyondTheLoopLeavesIt) {
    struct Case {
        double target;
        bool looping;
    } cases[] = {{5500, true}, {9000, false}};
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.seekMs(false, 4000);
        rig.block();
        d.startAutoLoop();  // paused: 4000 to 6000 ms
        d.seekMs(false, 5000);
        d.seekMs(false, c.target);
        EXPECT_EQ(d.isLooping(), c.looping) << c.target;
        EXPECT_NEAR(d.getPositionMs(), c.target, 1e-6);
    }
}

namespace {

// A file made by sox: a tone after `silence` seconds of leading silence.
std::string makePaddedTone(const std::string& folder, double silence) {
    const std::string path = folder + "/padded.wav";
    const std::string cmd = "sox -n -r 44100 -c 2 -b 16 " + path +
                            " synth 4 sine 440 vol 0.5 pad " + std::to_string(silence) +
                            " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

}  // namespace

TEST(DeckControls, MusicStartSetsTheCuePoint) {
    struct Case {
        double silence;
        bool cueSet;
    } cases[] = {{3, true}, {16, false}};
    for (const Case& c : cases) {
        testsupport::TempDir folder("cvn-deck-controls");
        ASSERT_FALSE(folder.path().empty());
        const std::string path = makePaddedTone(folder.path(), c.silence);
        ASSERT_FALSE(path.empty()) << "sox failed";
        Rig rig(1, 0);
        rig.core.pcm.clear();  // the engine decodes the file
        CorvanePlayer& d = rig.deck();
        Player* e = d.useEngine(kEngineWholeTrack);
        const int bytes = e->open(path, 13, 0, 0);
        ASSERT_GT(bytes, 0);
        ASSERT_TRUE(d.allocatePcmBuffer(bytes / 2));
        e->setBuffer(d.getPcmBuffer(), uint32_t(bytes));
        d.startFound = false;
        d.endFound = false;
        d.bpm = 120;
        d.bpmLockLevel = 200;
        int guard = 0;
        while (e->fillBuffer(0) != 0 && ++guard < 1000000) {
        }
        rig.tick(600);
        EXPECT_TRUE(d.startFound) << c.silence;
        EXPECT_TRUE(d.endFound) << c.silence;
        if (c.cueSet) {
            EXPECT_NEAR(d.cuePoint, 3000, 50);
            EXPECT_NEAR(d.musicStart, 3000, 50);
            rig.block();
            EXPECT_NEAR(d.getPositionMs(), 3000, 50);  // a paused deck moves there
        } else {
            EXPECT_EQ(d.cuePoint, 0);
        }
        EXPECT_NEAR(d.musicEnd, (c.silence + 4) * 1000, 60) << c.silence;
    }
}

TEST(DeckControls, DisplayText) {
    Rig rig(1);
    CorvanePlayer& d = rig.deck();
    // Without a tag only a format with the title says so.
    EXPECT_EQ(d.formatDisplay("%[Artist] - %[Title]"), "- No track loaded -");
    EXPECT_EQ(d.formatDisplay("%[Artist]"), "");

    CID3v2Tag* tag = new CID3v2Tag();
    tag->setFrameText("TIT2", "Song", 3, -1);
    tag->setFrameText("TPE1", "Band", 3, -1);
    // Two line breaks between the words: four blanks, collapsed once to two.
    tag->setComment("one\r\n\r\ntwo ");
    tag->path = "/music/a/Band - Song.flac";
    d.setTag(tag);
    tag->release();
    d.bpm = 127.456;
    struct Case {
        const char* format;
        const char* text;
    } cases[] = {
        {"%[Artist] - %[Title]", "Band - Song"},
        {"[%[Comments]]", "[one  two]"},
        {"%[BPM] %[BPM0] %[BPM00]", "127 127.5 127.46"},
        {"%[FileNameOnly] in %[FileName]", "Band - Song.flac in /music/a/Band - Song.flac"},
        {"%[Title]%[Title]", "SongSong"},
    };
    // Into a string that held a longer text, as a frame's reading reuses one.
    std::string reused = "%[Title] a stale text, longer than any of the cases";
    for (const Case& c : cases) {
        EXPECT_EQ(d.formatDisplay(c.format), c.text) << c.format;
        d.formatDisplayInto(reused, c.format);
        EXPECT_EQ(reused, c.text) << c.format << " (into reused storage)";
    }
    // A track without an artist shows its title alone.
    CID3v2Tag* untitled = new CID3v2Tag();
    untitled->setFrameText("TIT2", "Song", 3, -1);
    d.setTag(untitled);
    untitled->release();
    EXPECT_EQ(d.formatDisplay("%[Artist] - %[Title]"), "Song");
}

// Control states that start playback stop it again, unless the DJ pressed play meanwhile;
// a pitch change during a state waits for the state to end.
TEST(DeckControls, ControlStatesGiveThePlayStateBack) {
    {  // play pressed while scratching: the deck keeps playing after the release
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.setJogTouch(false);
        d.togglePlay();
        EXPECT_FALSE(d.playStartedByControl);
        d.setJogTouch(true);
        for (int i = 0; i < 60 && d.controlState != 0; ++i) {
            rig.tick(33);
            rig.block(0, 1455);
        }
        EXPECT_EQ(d.controlState, 0);
        EXPECT_TRUE(d.isPlaying());
    }
    {  // search on a paused deck plays it; leaving the state pauses it again
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.setControlState(50, 0, 0, 9);
        rig.block();
        EXPECT_TRUE(d.isPlaying());
        EXPECT_NEAR(d.getPitch(false), 1.5, 1e-9);
        d.setControlState(-50, 0, 0, 9);  // backwards: -(1 + 0.5)
        EXPECT_NEAR(d.getPitch(false), -1.5, 1e-9);
        d.setControlState(0, 0, 0, 0);
        rig.block();
        EXPECT_FALSE(d.isPlaying());
        EXPECT_EQ(d.getPitch(false), 1);
    }
    {  // a pitch change during a bend lands when the bend ends
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.togglePlay();
        d.setControlState(5, 0, 0, 1);
        d.setPitch(0.9, true);
        EXPECT_NEAR(d.getPitch(false), 1.05, 1e-9);
        EXPECT_EQ(d.getPitch(true), 0.9);
        d.setControlState(0, 0, 0, 0);
        EXPECT_EQ(d.getPitch(false), 0.9);
    }
    {  // a motor stop over 1 s falls linearly and pauses at the end
        Rig rig;
        CorvanePlayer& d = rig.deck();
        d.togglePlay();
        rig.block();
        d.brakeRamp = 1000;
        d.togglePlay();
        EXPECT_EQ(d.controlState, 5);
        EXPECT_TRUE(d.isPlaying());
        rig.tick(250);
        EXPECT_NEAR(d.getPitch(false), 0.75, 1e-9);
        rig.tick(760);
        rig.block();
        EXPECT_EQ(d.controlState, 0);
        EXPECT_FALSE(d.isPlaying());
        EXPECT_EQ(d.getPitch(false), 1);
    }
}

// A motor stop, a motor start or a backspin asked for with no duration ends at once (the
// stop and the backspin pause, the start is at full speed) and never hands the engine a
// pitch that is no number, which would carry the play position with it: the deck plays
// on from where it was.
TEST(DeckControls, TimedStatesWithoutADurationEndAtOnce) {
    struct Case {
        int state;
        bool playing;
        const char* why;
    } cases[] = {{5, false, "motor stop"}, {6, true, "motor start"}, {8, false, "backspin"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Rig rig;
        CorvanePlayer& d = rig.deck();
        Player& e = *d.getEngine();
        d.togglePlay();
        rig.block();
        d.setControlState(0, 0, 0, c.state);
        rig.block();
        rig.tick(33);
        rig.block();
        EXPECT_EQ(d.controlState, 0);
        EXPECT_EQ(d.isPlaying(), c.playing);
        EXPECT_EQ(d.getPitch(false), 1);
        EXPECT_EQ(e.getProperty(kPropPitch, 0), 1);
        ASSERT_TRUE(std::isfinite(e.getPosition()));
        if (!d.isPlaying()) d.togglePlay();
        const double before = e.getPosition();
        rig.block();
        EXPECT_NEAR(e.getPosition() - before, 256 * e.getSpeed(), 1e-6);
    }
}

namespace {

// A table decoder with a steady signal that records what the deck sets.
struct SteadyDecoder : testsupport::StillTableDecoder {
    SteadyDecoder() { values[kVinylSignalLevel] = 80; }
};

}  // namespace

// A calibration run measures for 9 s: a strong signal sets the input gain to 16000 over the
// strength and keeps the measured pitch variance (twice the engine's, 0.0035 unmeasured).
TEST(DeckControls, TimecodeCalibrationRun) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    auto* decoder = new SteadyDecoder;
    d.tableDecoder = decoder;  // the deck owns it
    d.timecodeActive = true;
    d.timecodeKind = 1;
    d.startVinylCalibration();
    EXPECT_TRUE(d.calibrating);
    EXPECT_EQ(decoder->values[kVinylCalibrate], 1);
    for (int i = 0; i < 89; ++i) rig.tick(100);
    EXPECT_TRUE(d.calibrating);
    EXPECT_NEAR(decoder->values[kVinylGain], 200, 1e-9);
    rig.tick(100);
    EXPECT_FALSE(d.calibrating);
    EXPECT_NEAR(d.pitchVariance, 0.007, 1e-9);
}

TEST(DeckControls, CuePointsAndLoopSlots) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    d.cuePoints.resize(2);
    d.cuePoints[0].start = 9000;
    d.cuePoints[0].set = true;
    // Keeping the phase at 120 BPM: whole beats (500 ms) toward the cue point.
    d.seekMs(false, 1250);
    d.gotoCuePoint(1, true);
    EXPECT_NEAR(d.getPositionMs(), 1250 + 15 * 500, 1e-6);
    EXPECT_EQ(d.cuePoint, 9000);
    d.gotoCuePoint(1, false);
    EXPECT_NEAR(d.getPositionMs(), 9000, 1e-6);
    d.gotoCuePoint(5, false);  // no such cue point: the start
    EXPECT_NEAR(d.getPositionMs(), 0, 1e-6);

    d.seekMs(false, 4000);
    d.startAutoLoop();  // paused: 4000 to 6000 ms
    d.saveLoopSlot(2);
    ASSERT_EQ(d.loopSlots.size(), 2u);
    EXPECT_FALSE(d.loopSlots[0].set);
    EXPECT_NEAR(d.loopSlots[1].start, 4000, 1e-6);
    EXPECT_NEAR(d.loopSlots[1].end, 6000, 1e-6);
    d.exitLoop();
    d.seekMs(false, 20000);
    d.recallLoopSlot(1);  // unset: nothing
    EXPECT_FALSE(d.isLooping());
    d.recallLoopSlot(2);
    EXPECT_TRUE(d.isLooping());
    EXPECT_NEAR(d.getPositionMs(), 4000, 1e-6);
    EXPECT_NEAR(d.getLoopLengthMs(), 2000, 1e-6);
}

namespace {

// A steady signal whose calibration capture holds a positive left and a negative right
// channel: left 2000, right -3000 in every frame.
struct CapturingDecoder : SteadyDecoder {
    double getParameter(int id, int index) override {
        if (id == kVinylCalibrate) return index % 2 == 0 ? 2000 : -3000;
        return SteadyDecoder::getParameter(id, index);
    }
};

}  // namespace

// The end of a run writes "callibrate_<deck>.jpg" into the user data folder over an older
// file: 500 × 1024, white text lines from y = 30, the channel guides at x = 125 and 375,
// and the right channel's dots at 375 - 125 (its sample is the peak, negative).
TEST(DeckControls, TimecodeCalibrationPicture) {
    testsupport::TempDir dir;
    Rig rig;
    rig.core.userDataFolder = dir.path();
    const std::string path = dir.file("callibrate_1.jpg");
    { std::ofstream(path) << "an older picture"; }
    CorvanePlayer& d = rig.deck();
    d.tableDecoder = new CapturingDecoder;
    d.timecodeActive = true;
    d.timecodeKind = 1;
    d.startVinylCalibration();
    for (int i = 0; i < 91; ++i) rig.tick(100);
    ASSERT_FALSE(d.calibrating);

    int status = 0;
    EXPECT_EQ(testsupport::runCommand("identify -format '%m %wx%h' '" + path + "'", &status),
              "JPEG 500x1024");
    const std::string rgb = testsupport::runCommand("convert '" + path + "' rgb:-", &status);
    ASSERT_EQ(rgb.size(), size_t(500 * 1024 * 3));
    auto at = [&rgb](int x, int y, int c) { return uint8_t(rgb[size_t((y * 500 + x) * 3 + c)]); };
    auto light = [&](int x, int y) {
        return at(x, y, 0) > 200 && at(x, y, 1) > 200 && at(x, y, 2) > 200;
    };
    auto lightIn = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 500; ++x) n += light(x, y);
        return n;
    };
    EXPECT_GT(lightIn(30, 50), 30);    // "Signal Strength: ..."
    EXPECT_GT(lightIn(130, 150), 30);  // "Deck: 1"
    EXPECT_EQ(lightIn(0, 30), 0);
    EXPECT_EQ(lightIn(160, 1024), 0);
    for (int y : {300, 700, 1000}) {
        for (int x : {125, 375}) {
            EXPECT_GT(at(x, y, 1), 150) << x << "," << y;  // guide 0x80C080
            EXPECT_LT(at(x + 6, y, 1), 40) << x << "," << y;
        }
        EXPECT_GT(at(250, y, 1), 100) << y;  // the right dot, 0x40C020
    }
}

// The wiring warnings from one capture and the pitch, and the dots' colour ramp.
TEST(DeckControls, CalibrationWarningsAndDotColour) {
    const std::string left =
        "Warning: There might be a problem with the left input channel! - Check the wires "
        "and/or needle";
    const std::string right =
        "Warning: There might be a problem with the right input channel! - Check the wires "
        "and/or needle";
    const std::string mono =
        "Warning: Left and right channels look very similar, input signal might be mono but "
        "should be stereo";
    const std::string swap =
        "Warning: Left and right channels appear to be swapped, do you want Corvane to swap "
        "the inputs now?";
    struct Case {
        double l, r, pitch;
        std::string expected;
    } cases[] = {
        {0, 1000, 1, left},       // both checks blame the left channel: named once
        {1000, 200, 1, right},    // right under 30 % of the left
        {0, 0, 1, left + right},  // nothing at all
        {1000, 1000, 1, mono},    // the same signal on both
        {1000, -1000, -1, swap},  // stereo, but the record turns backwards
        {1000, -1000, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<double> samples;
        for (int i = 0; i < 1024; ++i) samples.insert(samples.end(), {c.l, c.r});
        EXPECT_EQ(calibrationWarnings(samples, c.pitch), c.expected) << c.l << " " << c.r;
    }
    // Sample 230: red 0x30 + 1200/100, green 0x5C + 5000/100, blue 0x10 + 800/100.
    EXPECT_EQ(calibrationDotColour(230), uint32_t((0x3C << 16) | (0x8E << 8) | 0x18));
    EXPECT_EQ(calibrationDotColour(179), 0x305C10u);
    EXPECT_EQ(calibrationDotColour(280), 0x40C020u);
}

namespace {

// A signal decoder whose quality figure the test sets.
struct QualityProbe : testsupport::StillSignalDecoder {
    double getSignalQuality() override { return quality; }
    double quality = -1;
};

}  // namespace

// Once a second the signal decoder's quality (smaller is better, negative: none) becomes
// the deck's percentage 100 x (1.6 - quality) / 1.5, held to 0..100.
TEST(DeckControls, SignalQualityBecomesThePercentageOnceASecond) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    auto* decoder = new QualityProbe;
    d.signalDecoder = decoder;  // the deck owns it
    d.timecodeActive = true;
    d.timecodeKind = kTimecodeKindSignal;
    struct Case {
        double quality, percent;
    } const cases[] = {{-1, 0}, {0.85, 50}, {0.1, 100}, {0, 100}, {1.6, 0}, {2.5, 0}, {1.3, 20}};
    for (const Case& c : cases) {
        decoder->quality = c.quality;
        rig.tick(1001);
        EXPECT_NEAR(d.codeRate, c.percent, 1e-4) << c.quality;
        EXPECT_EQ(d.expectedCodeRate, 100);
    }
    // Within the second the figure stays.
    decoder->quality = 0.85;
    rig.tick(500);
    EXPECT_NEAR(d.codeRate, 20, 1e-4);
}

// Past the end of the timecode, turning the record browses pane 0's file list: the speed's
// distance from 1 adds up, and every 5 move the selection a row (forward speed: up). A
// good signal, or a record slower than nominal, is needed. Dropping the needle into the
// first 20 s with a good signal loads the selected row; a browse left lying for 10 s or a
// drop further in loads nothing.
TEST(DeckControls, TimecodeRecordBrowsesTheLibraryAndANeedleDropLoads) {
    Rig rig;
    CorvanePlayer& d = rig.deck();
    auto* decoder = new testsupport::StillTableDecoder;
    d.tableDecoder = decoder;  // the deck owns it
    d.timecodeActive = true;
    d.timecodeKind = 1;
    rig.core.selectedRow = 10;
    auto turn = [&](double pitch, double quality, int ticks) {
        decoder->values[kVinylBeyondEnd] = 1;
        // A timecode deck takes the engine's pitch; the target keeps the idle glide away.
        d.setEngineValue(kPropPitch, pitch, 0);
        d.pitchTarget = pitch;
        rig.core.quality = quality;
        for (int i = 0; i < ticks; ++i) rig.tick(20);
    };
    auto drop = [&](double positionMs, double quality) {
        decoder->values[kVinylBeyondEnd] = 0;
        decoder->values[kVinylPosition] = positionMs;
        rig.core.quality = quality;
        rig.tick(20);
    };

    struct Turn {
        double pitch, quality;
        int ticks, row;
        bool browsing;
    };
    const Turn turns[] = {
        {2, 0.05, 10, 10, false},  // a poor signal at speed: nothing
        {2, 0.5, 11, 8, true},     // +1 a tick: a row up at the 6th and 11th
        {0.25, 0, 9, 9, true},     // slow (a poor signal will do): 1 left, -0.75 a tick
    };
    for (const Turn& t : turns) {
        turn(t.pitch, t.quality, t.ticks);
        EXPECT_EQ(rig.core.selectedRow, t.row) << t.pitch;
        EXPECT_EQ(d.browsing, t.browsing) << t.pitch;
    }
    drop(5000, 0.3);  // no clean signal yet: still browsing, the sum gone
    EXPECT_TRUE(d.browsing);
    EXPECT_EQ(d.recordBrowseSum, 0);
    drop(5000, 0.5);
    EXPECT_FALSE(d.browsing);
    EXPECT_EQ(rig.core.waitForDownloads(1), std::vector<std::string>{"medianet:9"});
    {
        std::unique_lock<std::mutex> hold(d.pendingLock);
        ASSERT_TRUE(d.threadEnded.wait_for(hold, std::chrono::seconds(30),
                                           [&] { return d.loadThreads == 0; }));
    }

    turn(2, 0.5, 6);
    EXPECT_EQ(rig.core.selectedRow, 8);
    drop(25000, 0.5);  // beyond the first 20 s: browsing ends, nothing loads
    EXPECT_FALSE(d.browsing);
    turn(2, 0.5, 1);
    decoder->values[kVinylBeyondEnd] = 0;
    rig.core.quality = 0.3;
    rig.now += 10001;
    rig.tick(20);  // left lying too long
    EXPECT_FALSE(d.browsing);
    drop(5000, 0.5);

    // With track selection by record switched off the record browses nothing.
    rig.core.vcTrackSelectionArea = false;
    turn(2, 0.5, 10);
    EXPECT_EQ(rig.core.selectedRow, 8);
    // No load was started after the first (one that ran has asked by the time it ends).
    EXPECT_EQ(d.loadThreads.load(), 0);
    EXPECT_EQ(rig.core.waitForDownloads(1).size(), 1u);
}

// The modulator sweeps its value between low and high once per period of beats at the
// deck's tempo with pitch, in each shape; a modulator switched off for a while (or whose
// ticks stalled) resumes at the phase it stood at instead of jumping.
TEST(DeckControls, ModulatorSweepsItsValueOnTheBeat) {
    struct Case {
        int shape;
        std::vector<double> sweep;  // c at phases 0, 0.25, 0.5 and 0.75
    };
    const Case cases[] = {
        {0, {0.5, 1, 0.5, 0}},  // sine
        {1, {0, 0.5, 1, 0.5}},  // triangle
        {2, {1, 1, 0, 0}},      // square
        {3, {0, 0, 0, 0}},      // no such shape
    };
    for (const Case& c : cases) {
        Rig rig;
        CorvanePlayer& d = rig.deck();
        CorvanePlayer::Modulator& m = d.modulator;
        m.valueId = 77;
        m.specifier = "fx";
        m.low = 0.2;
        m.high = 0.6;
        m.period = 4;  // beats: 1000 ms at 240 BPM (120 at pitch 2)
        m.shape = c.shape;
        d.setEngineValue(kPropPitch, 2, 0);
        rig.tick(20);
        EXPECT_TRUE(rig.core.percentSet.empty());  // off
        m.on = true;
        std::vector<double> shares;
        for (int i = 0; i < 4; ++i) {
            rig.tick(i == 0 ? 5000 : 250);
            ASSERT_EQ(rig.core.percentSet.size(), size_t(i + 1));
            const TestCore::PercentSet& set = rig.core.percentSet.back();
            EXPECT_EQ(set.value, 77);
            EXPECT_EQ(set.specifier, "fx");
            EXPECT_EQ(set.deck, 0);
            EXPECT_NEAR(set.share, 0.2 + 0.4 * c.sweep[size_t(i)], 1e-9) << c.shape << " " << i;
        }
        m.on = false;
        rig.tick(3000);
        m.on = true;
        rig.tick(250);
        EXPECT_NEAR(rig.core.percentSet.back().share, 0.2 + 0.4 * c.sweep[3], 1e-9) << c.shape;
    }
}
