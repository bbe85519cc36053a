// Setting the application's values: numbers, 0 to 1 positions with their curves, texts and
// defaults. One row per value; setters write a field or call one setter of a deck or the
// main object.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <iterator>

#include "app/Corvane.h"
#include "bindings/values/CorvaneOptions.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueAccess.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"
#include "engine/player/Player.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

namespace {

using namespace appvalues;
using namespace valueaccess;

using Change = ValueAddress;

using Setter = void (*)(const Change&, double);

// Pairs a value id with the one function that applies a number to it. setValue checks and
// addresses the change before it calls set, so a setter can use the number and the deck as they
// come.
struct SettingRow {
    int32_t id;
    Setter set;
};

// --- curves --------------------------------------------------------------------------------

// The beat lengths a 0 to 1 position steps through, in tenths of the range.
constexpr double kAlignedBeats[] = {1.0 / 32, 1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2,
                                    3.0 / 4,  1,        2,        4,        8};

// Rounds to the nearest of the ten steps: position 0.5 gives 9 * 0.5 + 0.5 = 5, the entry 3/4. An
// index outside the table gives 4 beats instead of reading past the array.
double alignedBeatsAt(double position) {
    const int k = static_cast<int>(9 * position + 0.5);
    return k >= 0 && k <= 9 ? kAlignedBeats[k] : 4;
}

double alignedPosition(double beats) {
    for (int k = 0; k < 9; ++k)
        if (beats <= kAlignedBeats[k]) return k / 9.0;
    return 1;
}

// A typed length snapped to the beat fractions a DJ uses.
double snapToBeats(double v) {
    // Each pair is an exclusive upper limit and the length it snaps to, in rising order because
    // the first match wins: 0.7 is below 0.88 and becomes 0.75, 5 becomes 4.
    constexpr double kSteps[][2] = {{0.13, 0.125}, {0.33, 0.25}, {0.66, 0.5}, {0.88, 0.75},
                                    {1.5, 1},      {3, 2},       {6, 4},      {12, 8}};
    for (const auto& step : kSteps)
        if (v < step[0]) return step[1];
    // From 12 beats up, the length is only rounded to a whole number of beats, so 12.6 becomes 13.
    return static_cast<int>(v + 0.5);
}

double fourthPower(double p) { return p * p * p * p; }
double fourthRoot(double p) { return std::pow(p, 0.25); }
double square(double p) { return p * p; }
double squareRoot(double p) { return std::sqrt(p); }

// The amp: unity gain (times the ReplayGain factor g) at the middle, max at the end.
double ampValue(double p, double g, double max) {
    // The halves meet at g when p is 0.5. With g = 1 and max = 4, position 0.25 gives 0.5,
    // position 0.75 gives 1 + 0.5 * 3 = 2.5, and position 1 gives 4. Here max is a factor on top
    // of g, not the final gain.
    return p <= 0.5 ? g * 2 * p : g * (1 + (p - 0.5) * 2 * (max - 1));
}

// Inverse of ampValue: the ReplayGain factor is divided out first, then each half is undone, so
// 2.5 with g = 1 and max = 4 gives 0.5 + 0.5 * 1.5 / 3 = 0.75. A factor that is not positive
// cannot be divided out and gives position 0.
double ampPosition(double value, double g, double max) {
    const double a = g > 0 ? value / g : 0;
    return a <= 1 ? a / 2 : 0.5 + 0.5 * (a - 1) / (max - 1);
}

// A curve and its inverse, both working on 0 to 1. toRange turns a slider position into the share
// of the range it covers; toPosition goes back.
struct PowerCurve {
    double (*toRange)(double);
    double (*toPosition)(double);
};

// Returns null for a curve that is not a plain power, the amp's included; callers test for the amp
// first and leave the rest to the base class. The pairs are static, so the pointers stay valid
// after the return.
const PowerCurve* powerCurveOf(ValueCurve curve) {
    static constexpr PowerCurve kFourth{fourthPower, fourthRoot};
    static constexpr PowerCurve kSquare{square, squareRoot};
    switch (curve) {
    case ValueCurve::kFourthPower: return &kFourth;
    case ValueCurve::kSquare: return &kSquare;
    default: return nullptr;
    }
}

// A motorised platter's 14-bit signed position of a reading in hundredths of a percent.
double signed14Bit(double v) {
    if (v >= 0) return (v >= 8192 ? 8191 : v) / 16384;
    return (v <= -8192 ? -8191 : v) / 16384 + 1;
}

// --- setters -------------------------------------------------------------------------------

void setMasterVolume(const Change& c, double v) { c.app.setMasterVolume(v); }
void setCueMasterVolume(const Change& c, double v) { c.app.setCueMasterVolume(v); }
// Only the exact specifier "rear" selects the second gain; any other one, an empty one included,
// sets the first.
void setDeckVolume(const Change& c, double v) { c.deck->updateGains(c.spec == "rear" ? 1 : 0, v); }
void setCueLevel(const Change& c, double v) { c.deck->setCueLevel(v); }
void setCueLevelAll(const Change& c, double v) { c.app.setCueLevelAll(v); }

// The flag chooses between the position and the target that setCrossfaderTarget writes. Both are
// set here, so no older target remains that differs from the new position.
void setCrossfader(const Change& c, double v) {
    c.app.setCrossfader(false, v);
    c.app.setCrossfader(true, v);
}

void setCrossfaderTarget(const Change& c, double v) { c.app.setCrossfader(true, v); }
void setCrossfaderSpeed(const Change& c, double v) { c.app.crossfaderSpeed = v; }
void setCrossfaderAssign(const Change& c, double v) { c.deck->setCrossfaderAssign(int(v)); }
void setVideoAssign(const Change& c, double v) { c.deck->setVideoCrossfaderAssign(int(v)); }

void setCrossfaderCurve(const Change& c, double v) {
    c.app.crossfaderShape = v;
    // The gains follow the new curve at the same position.
    c.app.setCrossfader(false, c.app.getCrossfader(false));
}

void setPanLeftRight(const Change& c, double v) { c.deck->setPanLeftRight(v); }
void setPanFrontRear(const Change& c, double v) { c.deck->setPanFrontRear(v); }
// The value is in percent and the deck takes a speed factor: 8 becomes 1.08, and -100 becomes 0, a
// stop.
void setPitch(const Change& c, double v) { c.deck->setPitch(v / 100 + 1, true); }
void setPitchTarget(const Change& c, double v) { c.deck->setPitchTarget(v / 100 + 1); }
void setPitchRange(const Change& c, double v) { c.deck->pitchRange = v; }

// A specifier that starts with "temp", in any letter case, changes the ramp in use but writes 0 to
// the matching default field.
bool temporary(const std::string& spec) { return startsWithLiteralNoCase(spec, "temp"); }

void setBrakeTime(const Change& c, double v) {
    CorvanePlayer& d = *c.deck;
    d.brakeRampDefault = temporary(c.spec) ? 0 : v;
    // A length in beats is turned into milliseconds at the deck's tempo: 2 beats at 120 BPM give 2
    // * 60000 / 120 = 1000. Without a known tempo the ramp is 0, which also avoids a division by
    // zero.
    if (endsWithNoCase(c.spec, "beats")) {
        const double bpm = d.getBpm(true, true);
        d.brakeRamp = bpm > 0 ? v * 60000 / bpm : 0;
        d.brakeSecondValue = v;
    } else {
        d.brakeRamp = v;
        // Clears the beat count of an earlier call, so that a non-zero brakeSecondValue goes only
        // with a ramp that was given in beats.
        d.brakeSecondValue = 0;
    }
}

void setStartupTime(const Change& c, double v) {
    c.deck->startRamp = v;
    c.deck->startRampDefault = temporary(c.spec) ? 0 : v;
}

void setElapsed(const Change& c, double v) { c.deck->seekMs(c.spec == "aligned", v); }

// A pad axis has no value of its own: it passes its position on to whatever value id the deck has
// bound to it, through setValuePercent, so that value's own curve and checks still apply.
void setTouchPad(const Change& c, double v) {
    const size_t axis = c.id == kTouchPadX ? 0 : 1;
    // Both axes are refused as targets, not just the same one, because X bound to Y and Y bound to
    // X would also call each other forever.
    const int32_t bound = c.deck->touchPadValue[axis];
    // An axis bound to an axis would set itself without end.
    if (bound == kTouchPadX || bound == kTouchPadY) return;
    c.ui.setValuePercent(bound, c.deck->touchPadSpecifier[axis], c.player, std::clamp(v, 0.0, 1.0));
}

// Moves the whole loop so that it starts at v milliseconds, keeping its length. The engine counts
// in samples: at 44100 Hz a loop start moved from 1000 to 1500 ms goes from 44100 to 66150, and
// the end moves by the same 22050.
void moveLoop(const Change& c, double v) {
    CorvanePlayer& d = *c.deck;
    const double perMs = d.getSampleRate() / 1000;
    // Written as a negated comparison so that a NaN rate is refused along with zero; the rate is a
    // divisor below.
    if (!(perMs > 0)) return;
    // Both ends are read before either is written, since the shift of the end is worked out from
    // the old start.
    const double in = d.getEngineValue(kPropLoopIn, 0) / perMs;
    const double out = d.getEngineValue(kPropLoopOut, 0);
    d.setEngineValue(kPropLoopIn, v * perMs, 0);
    d.setEngineValue(kPropLoopOut, out + (v - in) * perMs, 0);
}

// Looks up the parameter by its specifier and writes it to the deck; an unknown specifier changes
// nothing. The beat setters also end here, once they have turned beats into samples.
void setEffect(const Change& c, double v) {
    const EffectParameterRow* row = findEffectParameter(c.spec);
    if (!row) return;
    CorvanePlayer& d = *c.deck;
    writeEffectParameter(d, *row, v);
    // The second effect group, where the deck has one, gets the same echo length, so the two
    // echoes stay in step.
    if (c.spec == "echo_length") {
        if (EffectGroup* second = d.getSecondEffects())
            second->setParameter(row->effect, row->parameter, 0, v);
    } else if (c.spec == "amp_set" && c.app.cuePreFx) {
        // The volume itself is unchanged; the call makes the deck work out its gains again after
        // the amp has changed. It has to come after writeEffectParameter.
        d.updateGains(0, d.volume);
    }
}

// The specifier names both the plug-in slot and its parameter, and pluginChain resolves them
// together with the chain that holds them. A null chain means there is nothing to set. Slots are
// counted from 0 and follow kFirstSlot in the group's own numbering.
void setEffectVst(const Change& c, double v) {
    int slot = 0, parameter = 0;
    if (EffectGroup* chain = pluginChain(c.app, *c.deck, c.spec, &slot, &parameter))
        chain->setParameter(EffectGroup::kFirstSlot + slot, parameter, 0, v);
}

// Turns beats into samples and hands them to setEffect under the same specifier. One beat at 120
// BPM and 44100 Hz is 60 / 120 * 44100 = 22050 samples. With no usable tempo the parameter keeps
// its old value.
void setEffectBeats(const Change& c, double beats) {
    CorvanePlayer& d = *c.deck;
    double samples = 0;
    // Loop lengths are counted at the deck's sample rate, the other effects at the master's, and
    // each takes its tempo from a different source. Mixing the two would give wrong lengths
    // whenever the rates differ.
    if (startsWithLiteral(c.spec, "loop")) {
        const double bpm = d.getBpm(false, true);
        if (!(bpm > 0)) return;
        samples = 60 / bpm * beats * d.getSampleRate();
    } else {
        const double bpm = heldPitchBpm(d);
        if (!(bpm > 0)) return;
        samples = 60 / bpm * beats * c.app.getMasterSampleRate();
    }
    setEffect(c, samples);
}

// For lengths given as numbers. A slider position does not come this way: setValuePercent picks a
// step itself and sends it to kEffectBpm.
void setEffectBeatsAligned(const Change& c, double v) { setEffectBeats(c, snapToBeats(v)); }

void setSurroundEffect(const Change& c, double v) {
    CorvanePlayer& d = *c.deck;
    EffectGroup* second = d.getSecondEffects();
    EffectGroup* main = d.getMainEffects();
    // Both groups are needed because the echo settings are shared between them, so nothing is
    // switched on unless both exist.
    if (!second || !main || c.spec.empty()) return;
    // The equaliser and the echo are enabled before the specifier is looked at, so any specifier
    // that is not empty turns them on, even one that matches no branch below.
    second->setEnabled(EffectGroup::kEqualiser, 1);
    second->setEnabled(EffectGroup::kEcho, 1);
    constexpr int kEq = EffectGroup::kEqualiserKills, kEcho = EffectGroup::kEcho;
    if (c.spec == "filter_position") {
        second->setEnabled(EffectGroup::kFilterPair, 1);
        second->setParameter(EffectGroup::kFilterPair, EffectGroup::kFilterPosition, 0, v);
    } else if (c.spec == "eq_low") {
        // The three bands sit at parameters 0, 3 and 6 of this effect, not at consecutive numbers.
        second->setParameter(kEq, 0, 0, v);
    } else if (c.spec == "eq_mid") {
        second->setParameter(kEq, 3, 0, v);
    } else if (c.spec == "eq_high") {
        second->setParameter(kEq, 6, 0, v);
    } else if (c.spec == "echo_length") {
        main->setParameter(kEcho, 1, 0, v);
        second->setParameter(kEcho, 1, 0, v);
    } else if (c.spec == "echo_echo") {
        // Parameter 1 is the echo length. It is copied from the main group first, so the second
        // echo repeats at the same length even if echo_length was never set here.
        second->setParameter(kEcho, 1, 0, main->getParameter(kEcho, 1));
        second->setParameter(kEcho, 2, 0, v);
    } else if (c.spec == "echo_source") {
        second->setParameter(kEcho, 3, 0, v);
    } else if (c.spec == "echo_source_end") {
        second->setParameter(kEcho, 9, 0, v);
    }
}

// The field holds the square of the value, so a value of 3 is stored as 9. The default in
// kDefaults is a square root for that reason.
void setWaveformZoom(const Change& c, double v) { c.app.waveformZoomSquared = v * v; }
void setBothWaveformsZoom(const Change& c, double v) { c.app.bothWaveformsZoomSquared = v * v; }

// For this value the player number is a sampler slot, not a deck, and c.deck may be null, so it
// must not be used here. Unknown specifiers are ignored.
void setSamplerControl(const Change& c, double v) {
    SamplerBank& bank = *c.app.sampler;
    const int slot = c.player;
    if (c.spec == "volume") bank.setSlotVolume(slot, v);
    else if (c.spec == "volume_cue") bank.setSlotCueVolume(slot, v);
    else if (c.spec == "eq_low") bank.setSlotEq(slot, v, 0);
    else if (c.spec == "eq_mid") bank.setSlotEq(slot, v, 1);
    else if (c.spec == "eq_high") bank.setSlotEq(slot, v, 3);
    else if (c.spec == "pitch") bank.setSlotProperty(slot, kPropPitch, v);
    else if (c.spec == "outputtoplayer") bank.setSlotTargetDeck(slot, int(v));
    else if (c.spec == "outputchannel") bank.setSlotOutputChannel(slot, int(v));
}

// Rounds to whole semitones and turns them into a speed factor: 7 gives 2^(7/12), about 1.498.
// With the tempo effect on, the factor goes to that effect; otherwise it becomes a pitch of about
// 49.8 percent. An octave up gives exactly 100 percent, the edge of the range valueRange allows
// for the pitch.
void setMusicalKey(const Change& c, double v) {
    const double f = std::pow(2.0, std::floor(v + 0.5) / 12);
    if (c.deck->tempoEffectOn)
        c.ui.setValue(kEffect, "tempo_tempo", c.player, f);
    else
        c.ui.setValue(kPitch, std::string(), c.player, (f - 1) * 100);
}

// As with the audio crossfader, position and target are set together so that they agree.
void setVideoCrossfader(const Change& c, double v) {
    c.app.setVideoCrossfader(false, v);
    c.app.setVideoCrossfader(true, v);
}

void setVideoCrossfaderTarget(const Change& c, double v) { c.app.setVideoCrossfader(true, v); }
void setVideoEffectStrength(const Change& c, double v) { c.deck->videoEffectStrength = v; }
void setMasterVideoFader(const Change& c, double v) { c.app.masterVideoFader = v; }
void setSpeedMultiplier(const Change& c, double v) { c.deck->setVinylSpeedMultiplier(v); }
void setAutomixStart(const Change& c, double v) { c.app.automixStartPosition = v; }
void setLfoOn(const Change& c, double v) { c.deck->modulator.on = v > 0.5; }
// Cuts the range into three shapes: below 0.3 is shape 0, below 0.6 is shape 1, the rest is shape
// 2.
void setLfoShape(const Change& c, double v) { c.deck->modulator.shape = v < 0.3 ? 0 : v < 0.6 ? 1 : 2; }
void setLfoSpeed(const Change& c, double v) { c.deck->modulator.period = v; }
void setLfoLow(const Change& c, double v) { c.deck->modulator.low = v; }
void setLfoHigh(const Change& c, double v) { c.deck->modulator.high = v; }

// Only the rating frame takes a number here; the other tag fields arrive as texts in setTagText.
void setTagRating(const Change& c, double v) {
    if (c.spec == "POPM" && c.app.tagEditorTag) c.app.tagEditorTag->setRating(int64_t(v));
}

void setHyperdrive(const Change& c, double v) { c.app.hyperdrive = v; }

// Runs the switching action only when the wanted state differs from the present one, so setting
// the same state twice does nothing the second time. Exactly 0.5 changes nothing.
void setAutoAdvance(const Change& c, double v) {
    if ((v > 0.5 && !c.app.automixRunning) || (v < 0.5 && c.app.automixRunning))
        c.ui.executeAction(kValueAutoAdvance, std::string(), c.player);
}

// To add a value, give it one row here, and list its id in kRangedValues as well if numbers beyond
// its range are to be clamped. Ids such as kTimeElapsed and kLoopMove have a setter but no range.
const SettingRow kRows[] = {
    {kValueAutoAdvance, setAutoAdvance},
    {kVolumeMaster, setMasterVolume},
    {kVolumeMasterTo, setMasterVolume},
    {kVolumeCueMaster, setCueMasterVolume},
    {kVolumePlayer, setDeckVolume},
    {kVolumeCue, setCueLevel},
    {kVolumeCueAllChannels, setCueLevelAll},
    {kCrossfader, setCrossfader},
    {kCrossfaderTo, setCrossfaderTarget},
    {kCrossfaderSpeed, setCrossfaderSpeed},
    {kCrossfaderSelection, setCrossfaderAssign},
    {kVideoCrossfaderSelection, setVideoAssign},
    {kCrossfaderCurve, setCrossfaderCurve},
    {kPanLeftRight, setPanLeftRight},
    {kPanFrontRear, setPanFrontRear},
    {kPitch, setPitch},
    {kPitchTo, setPitchTarget},
    {kPitchRange, setPitchRange},
    {kPitchBrakeSpeed, setBrakeTime},
    {kPitchStartupSpeed, setStartupTime},
    {kTimeElapsed, setElapsed},
    {kTouchPadX, setTouchPad},
    {kTouchPadY, setTouchPad},
    {kLoopMove, moveLoop},
    {kEffect, setEffect},
    {kEffectVst, setEffectVst},
    {kEffectBpm, setEffectBeats},
    {kEffectBpmAligned, setEffectBeatsAligned},
    {kSurroundEffect, setSurroundEffect},
    {kWaveformZoom, setWaveformZoom},
    {kBothWaveformsZoom, setBothWaveformsZoom},
    {kSamplerCc, setSamplerControl},
    {kMusicalKey, setMusicalKey},
    {kVideoCrossfader, setVideoCrossfader},
    {kVideoCrossfaderTo, setVideoCrossfaderTarget},
    {kVideoEffectStrength, setVideoEffectStrength},
    {kMasterVideoCrossfader, setMasterVideoFader},
    {kVinylControlSpeedMultiplier, setSpeedMultiplier},
    {kAutoPlayStartPosition, setAutomixStart},
    {kLfoEnabled, setLfoOn},
    {kLfoShape, setLfoShape},
    {kLfoSpeed, setLfoSpeed},
    {kLfoMinValue, setLfoLow},
    {kLfoMaxValue, setLfoHigh},
    {kTagEditField, setTagRating},
    {kHyperdrive, setHyperdrive},
};

// The index is built on the first call and kept for the life of the program. An id without a row
// gives null, and setValue then turns to the base class.
const SettingRow* settingRowOf(int32_t id) {
    static const RowIndex<SettingRow> index(kRows);
    return index.find(id);
}

// The application's own values (and the automix switch it takes over).
bool isApplicationValue(int32_t id) {
    // Both ends of the id range are included. Any id this refuses is handled by the base class, so
    // a new application value must lie within the range or be named here.
    return id == kSearchField || id == kValueAutoAdvance || (id >= kFirstDeckValue && id <= kLastValue);
}

// --- texts ---------------------------------------------------------------------------------

using TextSetter = void (*)(const Change&, const std::string&);

// The counterpart of SettingRow for texts. An id may appear in both tables: kTagEditField takes
// the rating as a number and the other frames as text.
struct TextRow {
    int32_t id;
    TextSetter set;
};

void nameCuePoint(const Change& c, const std::string& t) {
    // Cue numbers start at 1, so "3" names index 2. The number and the text are captured by copy
    // because the edit may run after this call has returned, and the bounds are checked inside it,
    // against the list that is really being edited.
    const int n = parseInt(c.spec);
    // The cue list is the track's: named now, or on the track a load is bringing.
    c.deck->editRecords([n, t](CorvanePlayer& d) {
        if (n >= 1 && n <= static_cast<int>(d.cuePoints.size())) d.cuePoints[size_t(n - 1)].name = t;
    });
}

void setVideoText(const Change& c, const std::string& t) {
    // The overlay keeps a marker for "cleared" so an empty text is told from none given.
    c.app.videoText = t.empty() ? "xclearx" : t;
}

// Writes to the tag open in the editor and does nothing when there is none. Comments have a method
// of their own; every other specifier is used as the frame's id.
void setTagText(const Change& c, const std::string& t) {
    CID3v2Tag* tag = c.app.tagEditorTag;
    if (!tag) return;
    if (c.spec == "COMM") tag->setComment(t);
    else tag->setFrameText(c.spec, t, 3, 0);
    if (c.spec != "TBPM") return;
    // A new tempo also goes to each deck whose track uses this very tag object, so that deck and
    // tag agree. Entries in the player list may be null.
    for (CorvanePlayer* d : c.app.players)
        if (d && d->getTag() == tag) d->setBpm(parseDouble(t), false);
}

void setStreamingText(const Change& c, const std::string& t) {
    if (c.spec == "server") c.app.shoutcastServer = t;
    else if (c.spec == "port") c.app.shoutcastServerPort = t;
    else if (c.spec == "description") c.app.shoutcastDescription = t;
    else if (c.spec == "mount") c.app.shoutcastMount = t;
    else if (c.spec == "password") {
        // Kept in memory and in protected storage, never in the settings file.
        c.app.shoutcastPassword = t;
        c.app.storeCredentials();
    }
}

// The purchase form's fields in the order of the main object's purchase details.
constexpr const char* kPurchaseFields[kPurchaseDetailCount] = {
    "firstname", "lastname",  "address1",         "address2",          "city",
    "state",     "zipcode",   "country",          "phonenumber",       "email",
    "creditcardnumber", "creditexpiremonth", "creditexpireyear"};

// Field names match in any letter case, which is why the names in kPurchaseFields must be all
// lower case. The card code and the output folder return before the call to storeCredentials; the
// listed details are followed by it. Unknown names are ignored.
void setPurchaseText(const Change& c, const std::string& t) {
    const std::string field = toLowerCase(c.spec);
    if (field == "ccv") {
        c.app.purchaseCardCode = t;  // for this purchase only
        return;
    }
    if (field == "outputdir") {
        c.app.purchaseOutputFolder = t;
        return;
    }
    for (int k = 0; k < kPurchaseDetailCount; ++k)
        if (field == kPurchaseFields[k]) {
            // The index in kPurchaseFields is also the index in purchaseDetails, so reordering one
            // without the other would put texts in the wrong fields.
            c.app.purchaseDetails[size_t(k)] = t;
            c.app.storeCredentials();
            return;
        }
}

void setSmartListText(const Change& c, const std::string& t) {
    Corvane& app = c.app;
    if (c.spec == "currentline") {
        // The current line may lie past the end of the list, for example when the list is empty;
        // the text is then dropped.
        if (app.smartListLine < app.smartListLines.size()) app.smartListLines[app.smartListLine] = t;
    } else if (c.spec == "a" || c.spec == "b" || c.spec == "c") {
        // The letters a, b and c map to parts 0, 1 and 2.
        app.smartListParts[size_t(c.spec[0] - 'a')] = t;
    }
}

// The mapping editor's specifier field: the element and its output twin.
void setLearnText(const Change& c, const std::string& t) {
    HIDObject* e = c.app.learnObject;
    if (!e || c.spec != "valuespecifier") return;
    e->specifier = t;
    // An element that is both input and output has a twin that must carry the same specifier, or
    // the two directions would address different values.
    if (e->isInputOutput && e->twin) e->twin->specifier = t;
}

constexpr TextRow kTextRows[] = {
    {kSplEditor, setSmartListText},
    {kHidLearn, setLearnText},
    {kCuePointName, nameCuePoint},
    {kVideoTextOverlay, setVideoText},
    {kTagEditField, setTagText},
    {kShoutcast, setStreamingText},
    {kPurchaseSongDetails, setPurchaseText},
};

// --- defaults ------------------------------------------------------------------------------

struct DefaultRow {
    int32_t id;
    double value;
};

// These are values, not slider positions, and resetValue sends them through setValue, so they pass
// the same checks as any other change. The zoom default of sqrt(40) is stored as 40, because its
// setter squares it.
const DefaultRow kDefaults[] = {
    {kVolumeMaster, 1.0},      {kVolumeMasterTo, 1.0},       {kVolumePlayer, 0.99},
    {kCrossfader, 0.5},        {kCrossfaderTo, 0.5},         {kVideoCrossfader, 0.5},
    {kVideoCrossfaderTo, 0.5}, {kCrossfaderSpeed, 5.0},      {kPanLeftRight, 0.5},
    {kPanFrontRear, 0.5},      {kBothWaveformsZoom, std::sqrt(40.0)},
    {kWaveformZoom, std::sqrt(40.0)}, {kVinylControlSpeedMultiplier, 1.0},
};

// Values whose setter takes exactly the range their reading gives: a number beyond it is
// clamped there.
constexpr int32_t kRangedValues[] = {
    kVolumeMaster,       kVolumeMasterTo,      kVolumeCueMaster,
    kVolumePlayer,       kVolumeCue,           kVolumeCueAllChannels,
    kCrossfader,         kCrossfaderTo,        kCrossfaderSpeed,
    kCrossfaderSelection, kVideoCrossfaderSelection, kCrossfaderCurve,
    kPanLeftRight,       kPanFrontRear,        kPitchRange,
    kPitchBrakeSpeed,    kPitchStartupSpeed,   kTouchPadX,
    kTouchPadY,          kEffect,              kEffectVst,
    kEffectBpm,          kEffectBpmAligned,    kSurroundEffect,
    kWaveformZoom,       kBothWaveformsZoom,   kSamplerCc,
    kMusicalKey,         kVideoCrossfader,     kVideoCrossfaderTo,
    kVideoEffectStrength, kMasterVideoCrossfader, kVinylControlSpeedMultiplier,
    kLfoEnabled,         kLfoShape,            kLfoSpeed,
    kLfoMinValue,        kLfoMaxValue,         kHyperdrive,
};

// The pitch may pass its fader's range (a key change, a relative slider), never the widest
// range a deck offers: from a stop to twice the speed, in percent.
constexpr double kWidestPitch = 100;

// The deck of a change, or null when the player addresses nothing this value can change.
bool addressed(Corvane& app, int32_t id, int player, CorvanePlayer** deck) {
    // A sampler value is accepted without a deck, and *deck is then null; for any other value a
    // true result guarantees a deck. That is why deck setters can use c.deck without testing it.
    if (!playerInRange(id, player)) return false;
    *deck = deckOf(app, player);
    return *deck || isSamplerValue(id);
}

}  // namespace

// Gives the limits a number for this value must keep to. A false result means there is no range to
// apply, and low and high are then not to be used.
bool CorvaneSkinInterface::valueRange(int32_t valueId, const std::string& specifier, int player,
                                      double& low, double& high) {
    // An option checks its own range; it cuts a number to an int, which holds these.
    if (valueId == skinvalues::kOption) {
        low = double(INT_MIN);
        high = double(INT_MAX);
        return true;
    }
    if (!isApplicationValue(valueId))
        return SkinInterface::valueRange(valueId, specifier, player, low, high);
    if (valueId == kPitch || valueId == kPitchTo) {
        low = -kWidestPitch;
        high = kWidestPitch;
        return true;
    }
    // Values outside the list, such as a time to seek to, report no range at all, so their numbers
    // are not held to the limits of their reading.
    if (std::find(std::begin(kRangedValues), std::end(kRangedValues), valueId) ==
        std::end(kRangedValues))
        return false;
    CorvanePlayer* deck = nullptr;
    if (!addressed(app_, valueId, player, &deck)) return false;
    low = getMinValue(valueId, specifier, player);
    high = getMaxValue(valueId, specifier, player);
    // Some readings may run from high to low; the caller gets them in rising order, which
    // std::clamp, for one, requires.
    if (low > high) std::swap(low, high);
    // The amp turns down to silence, and its top is its factor times the track's ReplayGain,
    // which may raise it.
    if (valueId == kEffect && deck)
        if (const EffectParameterRow* row = findEffectParameter(specifier))
            if (row->curve == ValueCurve::kAmp) {
                // With a top factor of 4, a ReplayGain factor of 1.5 raises the limit to 6, the
                // very value ampValue gives at the end position. A factor below 1 leaves the limit
                // at 4.
                low = 0;
                high *= std::max(1.0, deck->getReplayGainFactor());
            }
    return true;
}

// The number is checked first, then options, the base class's values and the application's own are
// told apart in that order. Other code in this file that changes a value by its id calls this too,
// so the checks hold for it as well.
void CorvaneSkinInterface::setValue(int32_t valueId, const std::string& specifier, int player,
                                    double value) {
    if (!admitValue(valueId, specifier, player, value)) return;
    if (valueId == skinvalues::kOption && options::setValue(*this, specifier, player, value)) return;
    if (!isApplicationValue(valueId)) {
        SkinInterface::setValue(valueId, specifier, player, value);
        return;
    }
    CorvanePlayer* deck = nullptr;
    if (!addressed(app_, valueId, player, &deck)) return;
    if (const SettingRow* row = settingRowOf(valueId)) {
        // The address is built for this one call. A setter that puts work off must copy what it
        // needs, as nameCuePoint does.
        row->set(Change{*this, app_, valueId, specifier, player, deck}, value);
        return;
    }
    if (valueId == kValueAutoAdvance) return;
    SkinInterface::setValue(valueId, specifier, player, value);
}

void CorvaneSkinInterface::setValuePercent(int32_t valueId, const std::string& specifier,
                                           int player, double position) {
    if (!admitNumber(valueId, specifier, position)) return;
    if (valueId == skinvalues::kOption && options::setValuePercent(*this, specifier, player, position))
        return;
    CorvanePlayer* deck = nullptr;
    if (valueId == kEffectBpmAligned && addressed(app_, valueId, player, &deck)) {
        // The step goes to kEffectBpm, not back to the aligned id, because snapToBeats would
        // change it: 1/32 is below 0.13 and would become 0.125.
        setValue(kEffectBpm, specifier, player, alignedBeatsAt(position));
        return;
    }
    const EffectParameterRow* row = valueId == kEffect ? findEffectParameter(specifier) : nullptr;
    if (row && addressed(app_, valueId, player, &deck)) {
        const double low = getMinValue(valueId, specifier, player);
        const double high = getMaxValue(valueId, specifier, player);
        if (row->curve == ValueCurve::kAmp) {
            // Here high is the bare factor from getMaxValue; ampValue multiplies it by the
            // ReplayGain factor. Taking the widened limit from valueRange would apply that factor
            // twice.
            setValue(valueId, specifier, player, ampValue(position, deck->getReplayGainFactor(), high));
            return;
        }
        if (const PowerCurve* curve = powerCurveOf(row->curve)) {
            // The curve bends the position before it is spread over the range: with limits 0 and
            // 1000 and the fourth power, position 0.5 gives 62.5.
            setValue(valueId, specifier, player, low + (high - low) * curve->toRange(position));
            return;
        }
    }
    SkinInterface::setValuePercent(valueId, specifier, player, position);
}

// The reverse of setValuePercent: each curve used there must be undone here by its inverse, or
// controls would not show the position they were set to.
double CorvaneSkinInterface::getValuePercent(int32_t valueId, const std::string& specifier,
                                             int player) {
    if (valueId == skinvalues::kOption)
        if (const auto position = options::getValuePercent(*this, specifier, player)) return *position;
    CorvanePlayer* deck = nullptr;
    if (!isApplicationValue(valueId) || !addressed(app_, valueId, player, &deck))
        return SkinInterface::getValuePercent(valueId, specifier, player);
    if (valueId == kEffectBpmAligned) return alignedPosition(getValue(valueId, specifier, player));
    if (valueId == kEffect) {
        if (const EffectParameterRow* row = findEffectParameter(specifier)) {
            if (row->curve == ValueCurve::kAmp)
                return ampPosition(getValue(valueId, specifier, player), deck->getReplayGainFactor(),
                                   getMaxValue(valueId, specifier, player));
            if (const PowerCurve* curve = powerCurveOf(row->curve))
                return curve->toPosition(SkinInterface::getValuePercent(valueId, specifier, player));
        }
    }
    // Reading this value also has an effect: the deck notes the pitch that was reported to the
    // platter and when.
    if (valueId == kMotorizedJogWheel && deck) {
        const double now = static_cast<double>(static_cast<int64_t>(clockMs()));
        auto report = [&](double q) {
            // The time is renewed only when the pitch differs from the last one reported, so it
            // marks the last change and not the last reading.
            if (q == deck->reportedPitch) return;
            deck->reportedPitch = q;
            deck->reportedTimeMs = now;
        };
        if (startsWithLiteral(specifier, "pitchabs")) {
            const double v = getValue(valueId, specifier, player);
            double q = deck->getPitch(true);
            // Cuts the noted pitch to three decimals, so 1.0237 counts as 1.023 and smaller
            // movements do not register as a change.
            if (specifier == "pitchabs001") q = std::trunc(q * 1000) / 1000;
            report(q);
            return signed14Bit(v);
        }
        if (specifier == "pitchdenonplus" || specifier == "pitchdenonmin") {
            // The deviation from normal speed in percent, ignoring the direction of play: a pitch
            // of 1.053 gives d = 5.3, while the noted pitch q is cut to whole percents, 1.05.
            const double d = (std::fabs(deck->getPitch(true)) - 1) * 100;
            const double q = static_cast<int>(d) / 100.0 + 1;
            // Plus and minus are two separate outputs, each 0 while the pitch is on the other
            // side. The plus side tops out at 100 / 127 and the minus side at 70 / 127, and only
            // the side that matches the pitch reports it.
            if (specifier == "pitchdenonplus") {
                if (d >= 0) report(q);
                return d <= 0 ? 0 : d >= 100 ? 100.0 / 127 : d / 127;
            }
            if (d <= 0) report(q);
            return d <= -70 ? 70.0 / 127 : d >= 0 ? 0 : -d / 127;
        }
    }
    return SkinInterface::getValuePercent(valueId, specifier, player);
}

void CorvaneSkinInterface::setValueText(int32_t valueId, const std::string& specifier, int player,
                                        const std::string& text) {
    // A search text that storeSearchText does not take goes on to the base class, since the table
    // has no row for this id.
    if (valueId == kSearchField && storeSearchText(specifier, text)) return;
    for (const TextRow& row : kTextRows) {
        if (row.id != valueId) continue;
        CorvanePlayer* deck = nullptr;
        if (addressed(app_, valueId, player, &deck))
            row.set(Change{*this, app_, valueId, specifier, player, deck}, text);
        // An id found in the table ends here even if the player addresses no deck, so the base
        // class never sees it.
        return;
    }
    SkinInterface::setValueText(valueId, specifier, player, text);
}

// Looks for a default in turn among the options, the fixed table, the effect rows and the sampler
// controls, and leaves the rest to the base class.
void CorvaneSkinInterface::resetValue(int32_t valueId, const std::string& specifier, int player) {
    if (valueId == skinvalues::kOption && options::resetValue(*this, specifier, player)) return;
    for (const DefaultRow& row : kDefaults)
        if (row.id == valueId) {
            setValue(valueId, specifier, player, row.value);
            return;
        }
    if (valueId == kEffect) {
        const EffectParameterRow* row = findEffectParameter(specifier);
        if (!row) return;
        switch (row->reset) {
        case EffectReset::kBase: setValue(valueId, specifier, player, 0); return;
        case EffectReset::kValue: setValue(valueId, specifier, player, row->resetValue); return;
        // This default is a slider position, so it goes through the parameter's curve; in the two
        // cases above, the number is the value itself.
        case EffectReset::kPosition: setValuePercent(valueId, specifier, player, row->resetValue); return;
        }
    }
    // Sampler defaults are positions: full volume, and the middle for the equaliser bands and the
    // pitch. Other sampler controls, such as the outputs, keep their setting.
    if (valueId == kSamplerCc) {
        if (specifier == "volume")
            setValuePercent(valueId, specifier, player, 1);
        else if (specifier == "eq_low" || specifier == "eq_mid" || specifier == "eq_high" ||
                 specifier == "pitch")
            setValuePercent(valueId, specifier, player, 0.5);
        return;
    }
    SkinInterface::resetValue(valueId, specifier, player);
}

}  // namespace corvane
