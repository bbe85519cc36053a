// Setting the application's values through real decks: numbers, positions on their curves,
// texts and defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "dsp/EffectGroup.h"
#include "engine/player/Player.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/ValueRig.h"

using namespace valuetest;

namespace {

// A deck holding a 20 s tone at 120 BPM.
CorvanePlayer& deckAt120(ValueRig& rig, int i) {
    // The deck number goes into the file name, so decks filled by this helper hold different
    // tracks.
    const std::string path = rig.makeTrack("tone" + std::to_string(i) + ".wav", "synth 20 sine 440 vol 0.1");
    CorvanePlayer& d = rig.load(i, path);
    // A steady tone has no beats to detect, so the tempo is given by hand. At 120 BPM one beat
    // lasts 60000 / 120 = 500 ms, the figure behind the beat lengths in the tests that use this
    // deck.
    d.setBpm(120, false);
    d.bpmLockLevel = 200;
    return d;
}

// Reads the deck's effect chain directly instead of going through the skin's getter, so a setter
// and a getter that shared one wrong conversion could not hide it from each other.
double chainValue(CorvanePlayer& d, int effect, int parameter) {
    return d.getMainEffects()->getParameter(effect, parameter);
}

}  // namespace

// The steps share one rig and build on each other: the deck needs its tempo before any length in
// beats is set, and the tempo effect goes on only after the key has been seen to move the pitch.
TEST(ValueSettings, MixerPitchAndEffectLengths) {
    ValueRig rig;
    corvane::Corvane& app = *rig.app;
    // A direct set moves both the fader's position (false) and its target (true). The set through
    // kCrossfaderTo further down moves the target alone.
    rig.ui->setValue(kCrossfader, "", 0, 0.3);
    EXPECT_EQ(app.getCrossfader(false), 0.3);
    EXPECT_EQ(app.getCrossfader(true), 0.3);
    rig.ui->setValue(kCrossfaderTo, "", 0, 0.8);
    EXPECT_EQ(app.getCrossfader(false), 0.3);  // the tick glides it there
    EXPECT_EQ(app.getCrossfader(true), 0.8);

    CorvanePlayer& d = deckAt120(rig, 0);
    // Stops the test here if the tempo is wrong, since the brake, echo and loop lengths below are
    // all worked out from it.
    ASSERT_NEAR(d.getBpm(true, true), 120, 1e-9);
    // Two beats of 500 ms make a ramp of 1000 ms. The number of beats is kept beside the ramp, and
    // the default stays 0 because this form is temporary.
    rig.ui->setValue(kPitchBrakeSpeed, "TempBeats", 0, 2);
    EXPECT_NEAR(d.brakeRamp, 1000, 1e-9);
    EXPECT_EQ(d.brakeSecondValue, 2);
    EXPECT_EQ(d.brakeRampDefault, 0);
    // The plain form takes milliseconds, becomes the new default as well, and clears the beat
    // count that the call before left at 2.
    rig.ui->setValue(kPitchBrakeSpeed, "", 0, 700);
    EXPECT_EQ(d.brakeRamp, 700);
    EXPECT_EQ(d.brakeRampDefault, 700);
    EXPECT_EQ(d.brakeSecondValue, 0);
    // The 300 goes in unconverted, as it is in milliseconds already; only the default is spared.
    rig.ui->setValue(kPitchStartupSpeed, "temp", 0, 300);
    EXPECT_EQ(d.startRamp, 300);
    EXPECT_EQ(d.startRampDefault, 0);

    // Typed lengths snap to beat fractions: 0.7 beats become 3/4 (18000 samples at the
    // main object's 48 kHz and 120 BPM), 13.4 beats a loop of 13.
    const double beat = 60.0 / 120 * app.getMasterSampleRate();
    rig.ui->setValue(kEffectBpmAligned, "echo_length", 0, 0.7);
    // The chain holds samples and kEffectBpm gives the same length in beats. A beat is 0.5 x 48000
    // = 24000 samples, so 18000 samples read back as 0.75.
    EXPECT_NEAR(chainValue(d, EffectGroup::kEcho, 1), 0.75 * beat, 1e-6);
    EXPECT_NEAR(rig.get(kEffectBpm, "echo_length"), 0.75, 1e-9);
    rig.ui->setValue(kEffectBpmAligned, "loop_length", 0, 13.4);
    EXPECT_NEAR(d.getLoopLengthBeats(), 13, 1e-9);

    // A key of 2.4 semitones rounds to 2; without the tempo effect the pitch moves.
    rig.ui->setValue(kMusicalKey, "", 0, 2.4);
    // getPitch gives a factor, while the kPitch value reads in percent. Two semitones are 2^(2/12)
    // = 1.12246, which is 12.246 percent above normal speed.
    EXPECT_NEAR((d.getPitch(false) - 1) * 100, (std::pow(2.0, 2.0 / 12) - 1) * 100, 1e-9);
    EXPECT_NEAR(rig.get(kPitch, ""), 12.246, 1e-3);
    d.tempoEffectOn = true;
    // Twelve semitones down is one octave, 2^(-12/12) = 0.5. With the tempo effect on, the key
    // lands in the effect's factor.
    rig.ui->setValue(kMusicalKey, "", 0, -12);
    EXPECT_NEAR(d.tempoEffectFactor, 0.5, 1e-12);

    // Deck values take players 0 to 3; the sampler's slots 0 to 7.
    const double before = rig.deck(1).volume;
    // Deck 1 is the one watched because player 5 would land on it if the number were wrapped round
    // the four decks.
    rig.ui->setValue(kVolumePlayer, "", 5, 0.2);
    EXPECT_EQ(rig.deck(1).volume, before);
    rig.ui->setValue(kSamplerCc, "volume", 5, 0.2);
    EXPECT_NEAR(app.sampler->getSlotVolume(5), 0.2, 1e-12);
    // The "rear" specifier sets the deck's second volume, which is a separate field from the
    // volume the plain specifier sets.
    rig.ui->setValue(kVolumePlayer, "rear", 2, 0.6);
    EXPECT_EQ(rig.deck(2).secondVolume, 0.6);
}

TEST(ValueSettings, Texts) {
    ValueRig rig;
    corvane::Corvane& app = *rig.app;
    // An empty text is stored as a marker word of its own, not as an empty string.
    rig.ui->setValueText(kVideoTextOverlay, "", 0, "");
    EXPECT_EQ(app.videoText, "xclearx");
    rig.ui->setValueText(kVideoTextOverlay, "", 0, "Tonight");
    EXPECT_EQ(app.videoText, "Tonight");

    // The edited tag's BPM reaches every deck that shows it.
    const std::string path = rig.makeTrack("shared.wav", "synth 5 sine 440 vol 0.1");
    CorvanePlayer& a = rig.load(0, path);
    CorvanePlayer& b = rig.load(2, path);
    // Both decks must share one tag object. If they held separate copies, the BPM checks on the
    // second deck would test something else.
    ASSERT_EQ(a.getTag(), b.getTag());
    // The field values below act on whatever tag the editor holds, so it has to be set before
    // them. It is let go again once the tag checks are done.
    app.tagEditorTag = a.getTag();
    rig.ui->setValueText(kTagEditField, "TBPM", 0, "128.5");
    EXPECT_EQ(a.getTag()->getFrameText("TBPM"), "128.5");
    EXPECT_NEAR(a.bpm.get(), 128.5, 1e-9);
    EXPECT_NEAR(b.bpm.get(), 128.5, 1e-9);
    // The rating goes in as a number, not a text, and comes back unscaled: 196 stays 196.
    rig.ui->setValue(kTagEditField, "POPM", 0, 196);
    EXPECT_EQ(a.getTag()->getRating(), 196);
    EXPECT_EQ(rig.get(kTagEditField, "POPM"), 196);
    app.tagEditorTag = nullptr;

    app.smartListLines = {"artist contains a", "bpm above 120"};
    // The line number counts from 0, so 1 is the second line, the one about the BPM.
    app.smartListLine = 1;
    rig.ui->setValueText(kSplEditor, "currentline", 0, "bpm above 124");
    rig.ui->setValueText(kSplEditor, "b", 0, "contains");
    // With two lines, 2 is one past the end. The text sent there is dropped: the list neither
    // grows nor has another line overwritten.
    app.smartListLine = 2;
    rig.ui->setValueText(kSplEditor, "currentline", 0, "beyond the lines");
    EXPECT_EQ(app.smartListLines, (std::vector<std::string>{"artist contains a", "bpm above 124"}));
    EXPECT_EQ(app.smartListParts[1], "contains");

    a.cuePoints.resize(2);
    // Cue points are named from 1, so "2" reaches cuePoints[1]. With two cue points "3" has no
    // target, and the check afterwards shows that it did not replace the second one's name.
    rig.ui->setValueText(kCuePointName, "2", 0, "Drop");
    rig.ui->setValueText(kCuePointName, "3", 0, "Nowhere");
    EXPECT_EQ(a.cuePoints[1].name, "Drop");

    // Credentials go to memory and protected storage, never to the settings file.
    rig.ui->setValueText(kShoutcast, "password", 0, "hackme");
    rig.ui->setValueText(kShoutcast, "server", 0, "radio.example");
    rig.ui->setValueText(kPurchaseSongDetails, "FirstName", 0, "Ada");
    // The card code is kept in a field of its own, apart from the list that holds the first name.
    rig.ui->setValueText(kPurchaseSongDetails, "ccv", 0, "123");
    EXPECT_EQ(app.shoutcastPassword, "hackme");
    EXPECT_EQ(app.shoutcastServer, "radio.example");
    EXPECT_EQ(app.purchaseDetails[0], "Ada");
    EXPECT_EQ(app.purchaseCardCode, "123");
    // A missing entry turns into an empty string here, so it fails the comparison instead of
    // throwing.
    EXPECT_EQ(app.secretStore->load("Corvane broadcast password").value_or(""), "hackme");
    EXPECT_NE(app.secretStore->load("Corvane purchase details").value_or("").find("Ada"),
              std::string::npos);
}

// Every default: reset, then read what it set.
TEST(ValueSettings, Defaults) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(1);
    struct Case {
        const char* what;
        int32_t id;
        const char* spec;
        // A function rather than a number, because the table is built before any reset has run.
        // Each row is read only after its own reset.
        std::function<double()> read;
        double expected;
    };
    corvane::Corvane& app = *rig.app;
    const std::vector<Case> cases = {
        {"master", kVolumeMaster, "", [&] { return app.getMasterVolume(); }, 1.0},
        {"master to", kVolumeMasterTo, "", [&] { return app.getMasterVolume(); }, 1.0},
        {"deck volume", kVolumePlayer, "", [&] { return d.volume; }, 0.99},
        {"crossfader", kCrossfader, "", [&] { return app.getCrossfader(false); }, 0.5},
        {"crossfader to", kCrossfaderTo, "", [&] { return app.getCrossfader(true); }, 0.5},
        {"video fader", kVideoCrossfader, "", [&] { return app.getVideoCrossfader(false); }, 0.5},
        {"video fader to", kVideoCrossfaderTo, "", [&] { return app.getVideoCrossfader(true); }, 0.5},
        {"fader speed", kCrossfaderSpeed, "", [&] { return app.crossfaderSpeed; }, 5.0},
        {"pan", kPanLeftRight, "", [&] { return d.getPanLeftRight(); }, 0.5},
        {"pan rear", kPanFrontRear, "", [&] { return d.getPanFrontRear(); }, 0.5},
        {"both zoom", kBothWaveformsZoom, "", [&] { return app.bothWaveformsZoomSquared; }, 40},
        {"zoom", kWaveformZoom, "", [&] { return app.waveformZoomSquared; }, 40},
        {"speed multiplier", kVinylControlSpeedMultiplier, "", [&] { return d.speedMultiplier; }, 1},
        {"flanger speed", kEffect, "flanger_speed", [&] { return chainValue(d, 9, 3); }, 35520},
        {"eq low freq", kEffect, "eq_lowfreq", [&] { return chainValue(d, 18, 1); }, 180},
        {"filter", kEffect, "filter_position", [&] { return chainValue(d, 15, 100); }, 0.5},
        {"echo source", kEffect, "echo_source", [&] { return chainValue(d, 8, 3); }, 1},
        {"echo highpass", kEffect, "echo_highpass", [&] { return chainValue(d, 8, 5); }, 5},
        {"flanger offset", kEffect, "flanger_stereo_offset", [&] { return chainValue(d, 9, 4); }, 0},
        {"amp", kEffect, "amp_set", [&] { return chainValue(d, 4, 0); }, 1},
        {"tempo", kEffect, "tempo_tempo", [&] { return d.tempoEffectFactor; }, 1},
        {"tempo amount", kEffect, "tempo_amount", [&] { return d.tempoEffectAmount; }, 1},
        {"eq low", kEffect, "eq_low", [&] { return chainValue(d, 18, 0); }, 0},
        {"pitch (the engine's default)", kPitch, "", [&] { return d.getPitch(false); }, 1},
    };
    for (const Case& c : cases) {
        // Moves the value first, so that the reset has something to undo. No row expects 0.123, so
        // a value left there would fail.
        rig.ui->setValue(c.id, c.spec, 1, 0.123);
        rig.ui->resetValue(c.id, c.spec, 1);
        EXPECT_NEAR(c.read(), c.expected, 1e-3) << c.what;
    }
    // Slot 6 lies beyond the four decks, so this also shows that the sampler's resets go by slot
    // number.
    rig.ui->resetValue(kSamplerCc, "volume", 6);
    EXPECT_EQ(app.sampler->getSlotVolume(6), 1);
    // The setter takes slot, value, band, while the getter below takes slot, band. Band 0 is the
    // one "eq_low" resets.
    app.sampler->setSlotEq(6, 0.7, 0);
    rig.ui->resetValue(kSamplerCc, "eq_low", 6);
    EXPECT_NEAR(app.sampler->getSlotEq(6, 0), 0, 1e-9);
}

TEST(ValueSettings, Curves) {
    ValueRig rig;
    CorvanePlayer& d = deckAt120(rig, 0);
    rig.ui->setValuePercent(kEffect, "eq_lowfreq", 0, 0.5);
    EXPECT_NEAR(chainValue(d, 18, 1), 1259.375, 1e-6);  // 10 + 19990 x 0.5^4
    rig.ui->setValuePercent(kEffect, "amp_set", 0, 1);
    EXPECT_NEAR(chainValue(d, 4, 0), 4, 1e-6);
    rig.ui->setValuePercent(kEffect, "amp_set", 0, 0.25);
    EXPECT_NEAR(chainValue(d, 4, 0), 0.5, 1e-6);
    // The replay gain scales the amp curve. Position 0.25 gave 0.5 with a factor of 1 and now
    // gives 0.8 x 0.5 = 0.4.
    d.replayGainFactor = 0.8;
    rig.ui->setValuePercent(kEffect, "amp_set", 0, 0.25);
    EXPECT_NEAR(chainValue(d, 4, 0), 0.4, 1e-6);
    rig.ui->setValuePercent(kEffect, "amp_set", 0, 0.75);
    // Above the middle the curve climbs from the replay gain factor to four times that factor. At
    // 0.75 it is 0.8 x (1 + 1.5) = 2.
    EXPECT_NEAR(chainValue(d, 4, 0), 0.8 * (1 + 0.25 * 2 * 3), 1e-6);
    // Back to 1, so that the round trips below run on the unscaled amp curve.
    d.replayGainFactor = 1;

    // Positions come back from the fourth-power, square and amp curves; the gate and the
    // echo keep whole samples, so their lengths come back to within a sample.
    struct RoundTrip {
        const char* spec;
        // Measured in position, from 0 to 1, not in the units of the value itself.
        double tolerance;
    };
    for (const RoundTrip r : {RoundTrip{"eq_lowfreq", 1e-9}, RoundTrip{"loop_length", 1e-9},
                              RoundTrip{"amp_set", 1e-9}, RoundTrip{"gapper_length", 1e-4},
                              RoundTrip{"echo_length", 1e-4}})
        for (double p : {0.0, 0.25, 0.5, 1.0}) {
            rig.ui->setValuePercent(kEffect, r.spec, 0, p);
            EXPECT_NEAR(rig.ui->getValuePercent(kEffect, r.spec, 0), p, r.tolerance)
                << r.spec << " " << p;
        }

    // An aligned position does not come back as it was sent: 0.5 snaps to the length of 0.75 beats
    // and then reads as that step's own place, 5/9 or about 0.556.
    rig.ui->setValuePercent(kEffectBpmAligned, "echo_length", 0, 0.5);
    EXPECT_NEAR(rig.get(kEffectBpm, "echo_length"), 0.75, 1e-9);
    EXPECT_NEAR(rig.ui->getValuePercent(kEffectBpmAligned, "echo_length", 0), 5.0 / 9, 1e-12);
}

// The motorised platter's pitch as a 14-bit signed position, and the pitch it last reported.
TEST(ValueSettings, MotorizedJogWheelPositions) {
    ValueRig rig;
    CorvanePlayer& d = rig.deck(3);
    // For "pitchabs001" one unit is 0.0001 of pitch, so 1.05 gives 500 of 16384. Negative offsets
    // wrap round from the top: 0.95 is -500, sent as 16384 - 500. Offsets are held to 8191 either
    // way, so 1.9, which would be 9000, stops there.
    struct Case {
        const char* spec;
        double pitch;
        double expected;
    };
    // The two "pitchdenon" forms split the offset by direction, in percent over 127, and each
    // reads 0 for the other's direction. The upward one stops at 100, so 2.5 gives 100 and not
    // 150; the downward one stops at 70, so 0.2 gives 70 and not 80.
    const Case cases[] = {
        {"pitchabs001", 1.05, 500.0 / 16384},
        {"pitchabs001", 0.95, 1 - 500.0 / 16384},
        {"pitchabs001", 1.9, 8191.0 / 16384},
        {"pitchabs001", 0.05, 1 - 8191.0 / 16384},
        {"pitchdenonplus", 2.5, 100.0 / 127},
        {"pitchdenonplus", 1.5, 50.0 / 127},
        {"pitchdenonplus", 0.9, 0},
        {"pitchdenonmin", 0.2, 70.0 / 127},
        {"pitchdenonmin", 0.9, 10.0 / 127},
        {"pitchdenonmin", 1.1, 0},
    };
    for (const Case& c : cases) {
        d.pitch = c.pitch;
        EXPECT_NEAR(rig.ui->getValuePercent(kMotorizedJogWheel, c.spec, 3), c.expected, 1e-9)
            << c.spec << " " << c.pitch;
    }
    rig.now = 5000;
    d.pitch = 1.0504;
    // The result is ignored on purpose: the reading itself is what records the reported pitch and
    // its time.
    rig.ui->getValuePercent(kMotorizedJogWheel, "pitchabs001", 3);
    EXPECT_NEAR(d.reportedPitch, 1.050, 1e-12);  // steps of 0.001
    EXPECT_EQ(d.reportedTimeMs, 5000);
    rig.now = 6000;
    // Rounding to the nearest step would turn 1.0506 into 1.051 and count as a new report at 6000.
    d.pitch = 1.0506;  // the same step: no new report
    rig.ui->getValuePercent(kMotorizedJogWheel, "pitchabs001", 3);
    EXPECT_EQ(d.reportedTimeMs, 5000);
}

// Players below 0 and beyond the decks change nothing, and an axis bound to an axis sets
// nothing; every reading stays as it was.
TEST(ValueSettings, PlayersOutsideChangeNothing) {
    ValueRig rig;
    const char* specs[] = {"", "volume", "eq_low", "echo_length", "rear", "temp", "1", "01x03main"};
    // Reads each value for every valid player with each specifier, so a write that strayed to
    // another deck or slot would show up as a difference.
    auto snapshot = [&] {
        std::vector<double> values;
        for (const corvane::AppName& name : corvane::appValueNames()) {
            if (name.id == kSpectrum) continue;  // the spectrum decays by itself
            const int players = name.id >= kSampler && name.id <= kSamplerText ? 8 : 4;
            for (int player = 0; player < players; ++player)
                for (const char* spec : specs) values.push_back(rig.get(name.id, spec, player));
        }
        return values;
    };
    const std::vector<double> before = snapshot();
    // Player 9 is beyond the sampler's eight slots as well as the four decks, so one list of
    // players is outside for every name.
    for (const corvane::AppName& name : corvane::appValueNames())
        for (int player : {-1, 9, -7})
            for (const char* spec : specs) {
                rig.ui->setValue(name.id, spec, player, 0.37);
                rig.ui->setValuePercent(name.id, spec, player, 0.61);
                rig.ui->setValueText(name.id, spec, player, "7");
                rig.ui->resetValue(name.id, spec, player);
                EXPECT_FALSE(rig.ui->isActive(name.id, spec, player, nullptr))
                    << name.name << " " << player << " " << spec;
            }
    // An exact comparison is right here, because nothing may have been written at all.
    EXPECT_EQ(snapshot(), before);

    CorvanePlayer& d = rig.deck(0);
    // One axis is bound to the other and the other to itself. Following such a binding would lead
    // back to the same axis without end.
    d.touchPadValue = {kTouchPadY, kTouchPadY};
    rig.ui->setValue(kTouchPadX, "", 0, 0.5);
    rig.ui->setValue(kTouchPadY, "", 0, 0.5);
    EXPECT_EQ(snapshot(), before);
    // A real binding sets the bound value's position.
    d.touchPadValue[0] = kVolumePlayer;
    // A position of 1.7 is past the end of the fader and is clamped, so the volume ends at 1.
    rig.ui->setValue(kTouchPadX, "", 0, 1.7);
    EXPECT_EQ(d.volume, 1);
}

// The one gate every number passes on its way to a value, whoever sends it: a NaN or an
// infinity is refused and leaves the value as it was, a huge number is clamped to the
// value's range, and each source gets one log line. A valid number afterwards is taken
// as it is (a NaN deck volume once silenced the deck for good).
TEST(ValueSettings, TheValueGateRefusesNonFiniteAndClampsHugeNumbersFromEverySource) {
    ValueRig rig;
    std::vector<std::string> lines;
    rig.ui->logMessage = [&](const std::string& line) { lines.push_back(line); };
    deckAt120(rig, 0);
    corvane::CorvaneSkinInterface& ui = *rig.ui;
    struct Target {
        int32_t id;
        const char* spec;
        // Sent after the bad numbers to show that the value still accepts input.
        double valid;  // a value inside the range, set last
    };
    const Target targets[] = {{kVolumePlayer, "", 0.7},      {kCrossfader, "", 0.25},
                              {kEffect, "eq_low", -0.5},     {kEffect, "flanger_mode", 0.5},
                              {kEffect, "echo_length", 5000}, {kPitch, "pitch", 4},
                              {kVolumeMaster, "", 0.8}};
    using Setter = std::function<void(const Target&, double)>;
    // Each source reaches the gate through another setter: values, positions, steps and
    // the factor a definition gives a step.
    const std::pair<const char*, Setter> sources[] = {
        {"a script", [&](const Target& t, double v) { ui.setValue(t.id, t.spec, 0, v); }},
        {"controller Knobs",
         [&](const Target& t, double v) { ui.setValuePercent(t.id, t.spec, 0, v); }},
        {"controller Wheel",
         [&](const Target& t, double v) { ui.stepValue(t.id, t.spec, 0, v, 1, -1); }},
        {"controller Slider",
         [&](const Target& t, double v) { ui.stepValuePercent(t.id, t.spec, 0, v); }},
        {"the remote session",
         [&](const Target& t, double v) { ui.stepValue(t.id, t.spec, 0, 1, v, -1); }},
    };
    for (const auto& [source, set] : sources) {
        // Names the sender for as long as the scope lives, which is how the log line below can be
        // matched to its source.
        const ValueSourceScope scope(&ui, source);
        for (const Target& t : targets) {
            for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e300}) {
                // Read afresh before each number, because a huge one may move the value to the
                // edge of its range, and that is then what a refused number must leave alone.
                const double before = ui.getValue(t.id, t.spec, 0);
                set(t, bad);
                const double now = ui.getValue(t.id, t.spec, 0);
                const std::string what = std::string(source) + " " + std::to_string(t.id) +
                                         " " + t.spec + " " + std::to_string(bad);
                // Ends the test at once, as the comparisons below would say nothing useful about a
                // NaN.
                ASSERT_TRUE(std::isfinite(now)) << what;
                if (!std::isfinite(bad)) {
                    EXPECT_EQ(now, before) << what;
                }
                // Pitch is checked against a fixed 100 percent either way instead of its reported
                // range. For the others the lower bound is rounded down, so an echo whose minimum
                // is 88.2 may hold 88.
                if (t.id != kPitch) {
                    // (An echo keeps its length in whole frames.)
                    EXPECT_GE(now, std::floor(ui.getMinValue(t.id, t.spec, 0))) << what;
                    EXPECT_LE(now, ui.getMaxValue(t.id, t.spec, 0) + 1e-9) << what;
                } else {
                    EXPECT_LE(std::fabs(now), 100) << what;
                }
            }
            ui.setValue(t.id, t.spec, 0, t.valid);
            EXPECT_NEAR(ui.getValue(t.id, t.spec, 0), t.valid, 1e-6) << source << " " << t.spec;
        }
        // The lines pile up over all the sources, so only those naming this one are counted. The
        // colon ends the name, so a longer name that begins the same way does not match.
        const auto mentions = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(std::string("from ") + source + ":") != std::string::npos;
        });
        // Seven targets with five bad numbers each make 35 bad sends from a source, yet only one
        // line is logged for it.
        EXPECT_EQ(mentions, 1) << source;
    }
    // What the deck's engine and chain were given is finite too.
    EXPECT_TRUE(std::isfinite(rig.deck(0).getPitch(false)));
    // Parameter 5 of the flanger is "flanger_mode", and 0.5 is the last valid number it was sent.
    EXPECT_NEAR(chainValue(rig.deck(0), EffectGroup::kFlanger, 5), 0.5, 1e-6);
}
