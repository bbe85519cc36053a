// Lit states and controller LEDs of the application's values, with the clock the test moves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "engine/player/Player.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinValueIds.h"
#include "tests/bindings/ValueRig.h"

using namespace valuetest;

namespace {

// One question to isActive and the answer it should give. The label in what is printed when the
// answer is wrong, since the id and specifier alone would not tell the cases apart.
struct LitCase {
    const char* what;
    int32_t id;
    const char* spec;
    bool lit;
};

// Asks with no window, so the answers rest on the application's values and the deck alone. The
// player counts from zero: 1 stands for deck 2. A wrong answer does not stop the cases after it.
void expectLit(ValueRig& rig, int player, std::initializer_list<LitCase> cases) {
    for (const LitCase& c : cases)
        EXPECT_EQ(rig.ui->isActive(c.id, c.spec, player, nullptr), c.lit) << c.what;
}

}  // namespace

// The play and pause LEDs of a playing deck blink faster as the track runs out.
TEST(LitStates, PlayButtonLed) {
    ValueRig rig;
    CorvanePlayer& d =
        rig.load(0, rig.makeTrack("forty.wav", "synth 40 sine 440 vol 0.1"));
    const double length = d.getLengthMs();
    ASSERT_NEAR(length, 40000, 0.05);
    d.togglePlay();
    ASSERT_TRUE(rig.ui->isActive(kPlay, "", 0, nullptr));
    struct Case {
        double left;
        bool lit;
    };
    // 9950 % 400 = 350 and 25450 % 1000 = 450 light; 9690 % 400 = 90 and 25000 % 1000 = 0 not.
    for (const Case c : {Case{9950, true}, Case{9690, false}, Case{25450, true}, Case{25000, false},
                         Case{59000, false}, Case{55700, true}, Case{60500, true}}) {
        // A time left longer than the track would need a seek before its start, such as 40000 -
        // 59000 = -19000, so such a case is passed over.
        if (c.left > length) continue;
        // Seeks count from the start of the track while the blink counts from its end: 9950 ms
        // left is position 30050.
        d.seekMs(false, length - c.left);
        // A position off by some milliseconds could land on the other side of a blink edge, so the
        // seek is checked before the LEDs are read.
        ASSERT_NEAR(length - d.getPositionMs(), c.left, 0.05);
        EXPECT_EQ(rig.ui->getLedState(kPlay, "", 0), c.lit) << c.left;
        EXPECT_EQ(rig.ui->getLedState(kPause, "", 0), c.lit) << c.left;
    }

    // Stopped after a first start: the LUMO modes blink at 1 Hz, the CDJ mode stays dark.
    d.togglePlay();
    // The deck must have stopped and still remember its first start, as the blink below depends on
    // both.
    ASSERT_FALSE(rig.ui->isActive(kPlay, "", 0, nullptr));
    ASSERT_TRUE(d.hasPlayed.get());
    rig.app->cueMode = 3;  // "LUMO_B"
    // The blink now follows the clock instead of the track: 300 ms into a second is lit, 700 ms is
    // dark.
    rig.now = 2000300;
    EXPECT_TRUE(rig.ui->getLedState(kPlay, "", 0));
    rig.now = 2000700;
    EXPECT_FALSE(rig.ui->getLedState(kPlay, "", 0));
    rig.app->cueMode = 1;  // "CDJ"
    // The same clock reading that lit the LED above, so the cue mode is what keeps it dark.
    rig.now = 2000300;
    EXPECT_FALSE(rig.ui->getLedState(kPlay, "", 0));
    // Mode and clock are again those of the lit case, which leaves the missing first start as the
    // reason for the dark LED.
    d.hasPlayed = false;
    rig.app->cueMode = 3;
    EXPECT_FALSE(rig.ui->getLedState(kPlay, "", 0));
}

// The specifier means something else for each value: a number to match, a side, a bound value with
// its own specifier, or nothing at all.
TEST(LitStates, SpecifierTests) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(1);
    // The range need not equal the named number: 8.05 still counts as 8, while 8.2 below does not.
    d.pitchRange = 8.05;
    d.setCrossfaderAssign(1);
    expectLit(rig, 1,
              {
                  {"range 8 at 8.05", kPitchRange, "8", true},
                  {"range 16 at 8.05", kPitchRange, "16", false},
                  {"left side", kCrossfaderSelection, "leftdeck", true},
                  {"right side", kCrossfaderSelection, "rightdeck", false},
                  {"no side named", kCrossfaderSelection, "", false},
                  {"a feature", 44, "anything", true},
                  {"no feature named", 44, "", true},
                  {"touch-pad unbound", kTouchPadX, "pitch|", false},
              });
    d.pitchRange = 8.2;
    expectLit(rig, 1, {{"range 8 at 8.2", kPitchRange, "8", false}});
    // Entry 1 is the Y axis. A button lights when both the bound value and its specifier match;
    // letter case and the blanks around the bar do not count, but an empty specifier does not
    // stand for "rear".
    d.touchPadValue[1] = kVolumePlayer;
    d.touchPadSpecifier[1] = "rear";
    expectLit(rig, 1,
              {
                  {"bound axis", kTouchPadY, "Volume_Player | rear", true},
                  {"other specifier", kTouchPadY, "volume_player|", false},
              });

    // Disc-mode blinks follow the clock.
    d.discMode = 2;
    // The two readings are one millisecond apart and pin the edge of the blink: 351 ms past 700000
    // is lit, 350 ms is still dark.
    rig.now = 7000 * 100 + 351;
    expectLit(rig, 1, {{"disc blink on", kDiscMode, "", true}});
    rig.now = 7000 * 100 + 350;
    expectLit(rig, 1, {{"disc blink off", kDiscMode, "", false}});
}

// Loops, cue points and saved loops at the edges of their tolerances.
TEST(LitStates, LoopsAndCuePoints) {
    ValueRig rig;
    CorvanePlayer& d = rig.load(2, rig.makeTrack("loop.wav", "synth 30 sine 440 vol 0.1"));
    // Loop lengths in beats need a tempo. At 120 BPM a beat is 500 ms, so at normal speed 0.52
    // beats are 260 ms and 0.54 beats are 270 ms.
    d.setBpm(120, false);
    d.bpmLockLevel = 200;
    d.seekMs(false, 5000);
    d.setLoopLengthBeats(0.52);
    d.startAutoLoop();
    ASSERT_TRUE(d.isLooping());
    // The lit and the dark case differ by just 0.02 beats, so the length the deck really took is
    // checked before the button.
    ASSERT_NEAR(d.getLoopLengthBeats(), 0.52, 1e-3);
    expectLit(rig, 2, {{"loop 0.5 at 0.52", kLoop, "0.5", true}, {"any loop", kLoop, "", true}});
    // The first loop is left before the next starts, so that the new length belongs to a new loop.
    // At 0.04 beats from 0.5 it no longer counts as that length.
    d.exitLoop();
    d.setLoopLengthBeats(0.54);
    d.startAutoLoop();
    ASSERT_NEAR(d.getLoopLengthBeats(), 0.54, 1e-3);
    expectLit(rig, 2, {{"loop 0.5 at 0.54", kLoop, "0.5", false}});

    // A saved loop is the running one within 2 ms at each end.
    const double perMs = d.getSampleRate() / 1000;
    // The engine gives the loop's ends in samples and the slots hold milliseconds. At 44100 Hz,
    // for example, perMs is 44.1.
    const double in = d.getEngineValue(kPropLoopIn, 0) / perMs;
    const double out = d.getEngineValue(kPropLoopOut, 0) / perMs;
    // Specifiers count slots from 1, so "1" is loopSlots[0]. With two slots, "3" lies past the end
    // and has to read as dark.
    d.loopSlots.resize(2);
    d.loopSlots[0] = CuePoint{in + 2, out - 2, 1, "", 0, true};
    // The out point is exact and the in point 2.01 ms off: one end outside the tolerance is
    // enough. The store button still lights, as it asks whether the slot is filled and not whether
    // it runs.
    d.loopSlots[1] = CuePoint{in + 2.01, out, 1, "", 0, true};
    expectLit(rig, 2,
              {
                  {"saved loop 1 runs", kLoopRetrieveActive, "1", true},
                  {"saved loop 2 off by 2.01 ms", kLoopRetrieveActive, "2", false},
                  {"saved loop 3 missing", kLoopRetrieveActive, "3", false},
                  {"slot 2 stored", kLoopStore, "2", true},
              });
    d.exitLoop();
    expectLit(rig, 2, {{"saved loop 1 without a loop", kLoopRetrieveActive, "1", false}});

    // Read once, after the loop is left, so that the cue and the stored point keep the same
    // distance from one position.
    const double p = d.getPositionMs();
    d.cuePoint = p + 9.99;
    d.cuePoints.resize(1);
    d.cuePoints[0] = CuePoint{p + 9.99, 0, 0, "", 0, true};
    expectLit(rig, 2,
              {
                  {"at the cue", kCuePointActive, "", true},
                  {"cue point 1 is the cue", kCuePointActive, "1", true},
                  {"cue point 2 missing", kCuePointActive, "2", false},
                  {"cue button", kCue, "", true},
              });
    // Ten milliseconds is already too far, 9.99 was not. The stored point stays at p + 9.99, yet
    // its button goes dark along with the cue's.
    d.cuePoint = p + 10;
    expectLit(rig, 2,
              {
                  {"10 ms from the cue", kCuePointActive, "", false},
                  {"cue point 1 is not the cue", kCuePointActive, "1", false},
              });
}

// Window buttons follow the asking deck's windows.
TEST(LitStates, WindowButtons) {
    ValueRig rig;
    Skin skin(rig.ui.get());
    for (const char* name : {"fx", "player", "playlist"})
        skin.windows.push_back(std::make_unique<SkinWindow>(
            &skin, std::string("<window><name>") + name + "</name></window>"));
    SkinWindow& fx = *skin.windows[0];
    // Each window has an instance per deck, counted from zero, so this asks for the fx window of
    // deck 2. A number in the specifier names a deck by the same count and overrides the asking
    // one.
    fx.instances[1]->wanted = 1;
    expectLit(rig, 1,
              {
                  {"fx of deck 2", kButtonShowFx, "", true},
                  {"fx of one deck", kButtonShowFxOneDeck, "", true},
                  {"fx of deck 1 named", kButtonShowFxOneDeck, "0", false},
                  {"deck window", kButtonShowDeck, "", false},
              });
    expectLit(rig, 0, {{"fx of deck 1", kButtonShowFx, "", false}});
    // The asking deck's own player window stays closed, so the light can come only from the deck
    // named by "3".
    skin.windows[1]->instances[3]->wanted = 1;
    expectLit(rig, 0, {{"deck 4 named", kButtonShowDeck, "3", true}});
}

// Tab buttons light for the skin's tabs and for the tabs an open controller shows for the
// deck; a deck-swap button lights for the deck the last controller gives the player.
TEST(LitStates, ControllerTabsAndDeckMap) {
    constexpr int32_t kTab = skinvalues::kTabSelect, kTemporary = skinvalues::kTabSelectTemporary,
                      kDeckMap = skinvalues::kDevicePlayerMap;
    ValueRig rig;
    Skin skin(rig.ui.get());
    // The window shows its first tab, "p". "Echo" exists here and on the controller but is showing
    // on neither, which tells a tab that exists from one that is shown.
    skin.windows.push_back(std::make_unique<SkinWindow>(
        &skin,
        "<window><name>fx</name><tabs><tab><name>p</name></tab><tab><name>Echo</name>"
        "</tab></tabs></window>"));
    SkinWindow* fx = skin.windows[0].get();
    const std::string definition = rig.dir.file("pad.xml");
    ASSERT_TRUE(
        writeFileAtomic(definition,
                        "<"
                        "MAPPING><NAME>Pad</NAME><TYPE>KEYBOARD</TYPE><tabs><tab><name>main</name>"
                        "</tab><tab><name>Echo</name></tab><tab><name>shift</name></tab></tabs></"
                        "MAPPING>"));
    // The qualified call skips the override and gives the base class's answer, which is what a
    // deck-swap button falls back to without a controller.
    EXPECT_EQ(rig.ui->isActive(kDeckMap, "1", 1, nullptr),
              rig.ui->SkinInterface::isActive(kDeckMap, "1", 1, nullptr))
        << "no controller";
    auto device = std::make_unique<corvane::HIDDevice>(rig.ui.get());
    device->readDefinition(definition);
    // Taken before the pointer is moved into the list. The move hands over ownership and leaves
    // the device where it is, so the reference holds until destroyDevices.
    corvane::HIDDevice& pad = *device;
    rig.app->liveDevices.push_back(std::move(device));
    // The tab is chosen for deck 3 while the controller is still closed; the choice must not light
    // a button until the controller is opened.
    ASSERT_TRUE(pad.selectTab("shift", 2));

    struct Case {
        const char* what;
        int32_t id;
        const char* spec;
        int player;
        bool lit;
    };
    // Passes the fx window, since a skin tab can be looked up only through the window that asks.
    auto expectCases = [&](std::initializer_list<Case> cases) {
        for (const Case& c : cases)
            EXPECT_EQ(rig.ui->isActive(c.id, c.spec, c.player, fx), c.lit) << c.what;
    };
    expectCases({
        {"skin tab", kTab, "p", 2, true},
        {"closed controller's tab", kTab, "shift", 2, false},
    });
    ASSERT_TRUE(pad.open("Keyboard", corvane::kControllerKeyboard, "0"));
    expectCases({
        {"controller tab of the deck", kTab, "shift", 2, true},
        {"temporary tab of the deck", kTemporary, "shift", 2, true},
        {"controller tab of another deck", kTab, "shift", 1, false},
        {"first tab of another deck", kTab, "main", 1, true},
        {"skin tab still", kTab, "p", 2, true},
        {"tab of both, neither showing it", kTab, "Echo", 2, false},
        {"no tab named", kTab, "", 2, false},
    });
    // Player 2 now drives deck 4, with both counted from zero. Player 1 has no change and stays on
    // deck 1.
    pad.deckMap[1] = 3;
    expectCases({
        {"player 2 on deck 4", kDeckMap, "3", 1, true},
        {"player 2 not on deck 2", kDeckMap, "1", 1, false},
        {"no deck named", kDeckMap, "", 1, false},
        {"player 1 on deck 1", kDeckMap, "0", 0, true},
    });
    // The device was built on the rig's interface, so it is ended while that interface still
    // exists.
    rig.app->destroyDevices();
}

// Empty decks know no tempo: their BPM reads nothing and SYNC stays dark between them;
// two loaded decks at one tempo light it and show it.
TEST(LitStates, EmptyDecksShowNoTempoAndNoMatch) {
    ValueRig rig;
    // Different number formats must not turn a missing tempo into a written zero.
    for (const char* spec : {"", "0.00", " 00000"})
        EXPECT_EQ(rig.ui->getValueText(kBpm, spec, 0), "") << '"' << spec << '"';
    expectLit(rig, 0, {{"two empty decks", kMatchBpm, "beatsync", false}});
    const std::string path = rig.makeTrack("tone.wav", "synth 5 sine 440 vol 0.1");
    for (int i : {0, 1}) {
        CorvanePlayer& d = rig.load(i, path);
        // A plain sine has no beats to take a tempo from, so both decks are given one by hand.
        d.bpm = 124;
        d.bpmLockLevel = 200;
    }
    EXPECT_EQ(rig.ui->getValueText(kBpm, "", 0), "124.0");
    expectLit(rig, 0, {{"two decks at one tempo", kMatchBpm, "beatsync", true}});
    // Deck 3 was never loaded: one side without a tempo is enough to keep the button dark.
    expectLit(rig, 2, {{"an empty deck and a loaded one", kMatchBpm, "beatsync0", false}});
}
