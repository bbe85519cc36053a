// Whether an application value is lit: buttons, text objects, script conditions, popup
// conditions and controller LEDs. One row per value; blinks read the skin interface's clock.
#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneOptions.h"
#include "bindings/values/CorvaneValueAccess.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "browser/BrowserRows.h"
#include "browser/PlaylistEditing.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "dsp/VstPlugin.h"
#include "engine/deck/SyncRatio.h"
#include "engine/player/Player.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane {

namespace {

using namespace appvalues;
using namespace valueaccess;
using Lit = std::optional<bool>;

// The rule has no answer, and isActive then asks the base class. This differs from false, which is
// final: returning false where a rule now returns kBase would cut off the base class for that
// specifier.
constexpr Lit kBase = std::nullopt;
constexpr double kCueHitMs = 10;
// The skin engine's feature test: every feature it may ask about is built in.
constexpr int32_t kHasFeature = 44;

// Adds the asking window and one reading of the clock to the value's address. A rule that blinks
// uses this reading, so its tests within one call see the same moment.
struct Ask : ValueAddress {
    SkinWindow* window;
    int64_t now;  // ms
};

using LitRule = Lit (*)(const Ask&);

struct LitRow {
    int32_t id;
    LitRule lit;
};

bool playing(CorvanePlayer& d) { return d.getEngineValue(kPropPlaying, 0) > 0.5; }
int number(const Ask& a) { return parseInt(a.spec); }
double decimal(const Ask& a) { return parseDouble(a.spec); }

// A skin tab, or a tab of the same name that an open controller shows for this deck.
Lit tabSelected(const Ask& a) {
    if (a.spec.empty()) return false;
    // The qualified call goes straight to the base class. A plain a.ui.isActive would find this
    // rule in the table again and recurse without end.
    if (a.ui.SkinInterface::isActive(a.id, a.spec, a.player, a.window)) return true;
    for (const auto& device : a.app.liveDevices)
        if (device->isOpen() && device->isTabSelected(a.spec, a.player, false)) return true;
    return false;
}

Lit devicePlayerMap(const Ask& a) {
    if (a.app.liveDevices.empty()) return kBase;
    if (a.spec.empty()) return false;
    // The device last in the list answers for the value. The test for an empty list above is what
    // makes back() valid.
    return a.app.liveDevices.back()->deckMap[a.player] == number(a);
}

Lit autoAdvance(const Ask& a) {
    if (!a.app.automixRunning) return false;
    if (a.spec == "onedeck") return a.app.automixMode == 1;
    if (a.spec == "basic") return a.app.automixMode == 0;
    return true;
}

// Play and pause share this rule, so both are lit while the deck plays. Controller LEDs for the
// two ids go through getLedState instead, which makes them blink near the end.
Lit deckPlays(const Ask& a) { return playing(*a.deck); }

Lit atCue(const Ask& a) {
    return std::fabs(a.deck->getPositionMs() - a.deck->cuePoint) < kCueHitMs;
}

Lit cueStoreMode(const Ask& a) { return a.deck->cueStoreMode; }
Lit cueDeleteMode(const Ask& a) { return a.deck->cueDeleteMode; }

Lit cuePointSet(const Ask& a) {
    const int n = number(a);
    // Without a record number the deck's current cue point is meant, and it counts as set above 0
    // ms, so a cue at the very start reads as not set. A number past the list leaves the answer to
    // the base class.
    if (a.spec.empty() || n < 1) return a.deck->cuePoint > 0;
    ScopedLock hold(a.deck->recordsLock);
    if (n > static_cast<int>(a.deck->cuePoints.size())) return kBase;
    return a.deck->cuePoints[size_t(n - 1)].set;
}

Lit cuePointActive(const Ask& a) {
    const int n = number(a);
    CorvanePlayer& d = *a.deck;
    if (a.spec.empty() || n < 1) return std::fabs(d.cuePoint - d.getPositionMs()) < kCueHitMs;
    ScopedLock hold(d.recordsLock);
    if (n > static_cast<int>(d.cuePoints.size())) return false;
    // Compares exactly, unlike the 10 ms window used without a number: the question here is
    // whether the deck's cue is this stored point, not whether playback stands near it.
    return d.cuePoint > 0 && d.cuePoint == d.cuePoints[size_t(n - 1)].start;
}

Lit crossfaderSpeed(const Ask& a) { return a.app.crossfaderSpeed == decimal(a); }

// Matches by prefix, so text after the side's name is ignored. The numbers are those sideName
// turns into text: 0 none, 1 left, 2 right, 3 mute.
Lit sideIs(const std::string& spec, int assign) {
    if (spec.empty()) return false;
    if (startsWithLiteral(spec, "left")) return assign == 1;
    if (startsWithLiteral(spec, "right")) return assign == 2;
    if (startsWithLiteral(spec, "none")) return assign == 0;
    if (startsWithLiteral(spec, "mute")) return assign == 3;
    return false;
}

Lit crossfaderSide(const Ask& a) { return sideIs(a.spec, a.deck->getCrossfaderAssign()); }
Lit videoCrossfaderSide(const Ask& a) { return sideIs(a.spec, a.deck->getVideoCrossfaderAssign()); }
Lit videoCrossfaderAuto(const Ask& a) { return a.app.videoCrossfaderAuto; }

Lit pitchRange(const Ask& a) {
    if (a.spec.empty()) return kBase;
    return std::fabs(a.deck->pitchRange - number(a)) < 0.1;
}

Lit motorRamp(const Ask& a) {
    const int state = a.deck->controlState;
    return state == 5 || state == 6;
}

// A ratio of 1 is unchanged pitch, and the window is a tenth of a percent: 1.0005 still lights,
// 1.002 does not.
Lit pitchAtZero(const Ask& a) { return std::fabs(a.deck->getPitchTarget() - 1) < 0.001; }
Lit reversing(const Ask& a) { return a.deck->controlState == 7; }
// Shares control state 7 with reversing, so the reverse button is lit during a dump as well. A
// return position of 0 or more is what tells the two apart.
Lit dumping(const Ask& a) { return a.deck->controlState == 7 && a.deck->dumpReturnMs >= 0; }

Lit muteOnReverse(const Ask& a) {
    const double mute = a.deck->getEngineValue(kPropDirectionMute, 0);
    const int n = number(a);
    return n > 0 ? mute == n : mute > 0;
}

Lit jogTouched(const Ask& a) { return a.deck->jogTouched; }

Lit discMode(const Ask& a) {
    switch (a.deck->discMode) {
    case 0: return false;
    case 1: return true;
    // Modes 2 and 3 blink by the clock at different rates: mode 2 is dark for the first 351 ms of
    // each 700 and then lit, mode 3 is lit from 401 ms to the end of each second.
    case 2: return a.now % 700 > 350;
    case 3: return a.now % 1000 > 400;
    default: return kBase;
    }
}

Lit motorizedJog(const Ask& a) {
    CorvanePlayer& d = *a.deck;
    if (a.spec == "motoronoff") {
        const bool on = playing(d) && !d.motorOff;
        // Asking has a side effect: when the motor state differs from the last one reported, the
        // time and pitch of the change are stored on the deck. Repeated questions with the same
        // state leave that record as it is.
        if (on != d.reportedMotorOn) {
            d.reportedMotorOn = on;
            d.reportedTimeMs = static_cast<double>(a.now);
            d.reportedPitch = d.reportedPitchBefore = d.getPitch(true);
        }
        return on;
    }
    if (a.spec == "direction") return d.getPitch(true) >= 0;
    return kBase;
}

Lit touchPadBinding(const Ask& a) {
    // The specifier is "value|specifier" with exactly one bar; none or two leave the answer to the
    // base class. Both parts are trimmed, so blanks round the bar do no harm.
    const size_t bar = a.spec.find('|');
    if (bar == std::string::npos || a.spec.find('|', bar + 1) != std::string::npos) return kBase;
    const size_t axis = a.id == kTouchPadX ? 0 : 1;
    return a.deck->touchPadValue[axis] == a.ui.valueIdFromName(trimSpaces(a.spec.substr(0, bar))) &&
           a.deck->touchPadSpecifier[axis] == trimSpaces(a.spec.substr(bar + 1));
}

// The last minute of a track blinks faster as its audible end nears.
Lit endOfTrack(const Ask& a) {
    CorvanePlayer& d = *a.deck;
    const double p = d.getPositionMs();
    // The end of the music is used when it has been found, so trailing silence does not delay the
    // warning. Live input falls back on the deck's length.
    const bool audibleEnd = d.endFound && d.musicEnd > 0 && !d.liveInput;
    const double remaining = (audibleEnd ? d.musicEnd.get() : d.getLengthMs()) - p;
    // The blinking runs on the track position, not the clock, so it stands still when the deck
    // does. With 8000 ms left, position 100300 gives 300 of 400 and is lit; 100500 gives 100 and
    // is dark. The tests go from the shortest limit up, because a longer one would catch the
    // shorter cases first.
    const int64_t at = static_cast<int64_t>(p);
    if (remaining < 10000) return at % 400 > 200;
    if (remaining < 30000) return at % 1000 > 500;
    if (remaining < 60000) return at % 5000 < 800;
    return false;
}

Lit showsRemaining(const Ask& a) { return a.deck->showRemainingTime; }

Lit loopOfLength(const Ask& a) {
    CorvanePlayer& d = *a.deck;
    if (!d.isLooping()) return kBase;
    // Without a usable number the question is just whether the deck loops, which the test above
    // has settled.
    const double x = parseNumberOrDefault(a.spec, 0);
    if (x <= 0) return true;
    // Short loops lie close together and need the narrower window. A loop of 0.125 beats is 0.0625
    // away from a button for 0.0625: within 0.1, which would light the wrong button, but outside
    // 0.03.
    return std::fabs(d.getLoopLengthBeats() - x) < (x > 1 ? 0.1 : 0.03);
}

Lit loopInPending(const Ask& a) { return a.deck->pendingLoopIn != -1; }

Lit loopOut(const Ask& a) {
    if (!a.deck->isLooping()) return false;
    if (a.spec == "beatsdisablenewout") return a.now % 400 > 200;
    return true;
}

Lit trackRepeats(const Ask& a) { return a.deck->getEngineValue(kPropRepeatAtEnd, 0) > 0.5; }
Lit synchronizedLoop(const Ask& a) { return a.app.synchronizedLoop; }
Lit loopSetStart(const Ask& a) { return a.app.loopSetStart; }

// A copy: a load may replace the deck's loops meanwhile.
std::optional<CuePoint> loopSlot(const Ask& a) {
    const int n = number(a);
    ScopedLock hold(a.deck->recordsLock);
    if (n < 1 || n > static_cast<int>(a.deck->loopSlots.size())) return std::nullopt;
    const CuePoint& slot = a.deck->loopSlots[size_t(n - 1)];
    if (!slot.set) return std::nullopt;
    return slot;
}

Lit loopSlotSet(const Ask& a) { return loopSlot(a) ? Lit(true) : kBase; }

Lit loopSlotPlaying(const Ask& a) {
    const std::optional<CuePoint> slot = loopSlot(a);
    CorvanePlayer& d = *a.deck;
    // The engine gives loop points in samples and the slots hold milliseconds. At 44100 Hz this is
    // 44.1 samples per ms, so 441000 becomes 10000 ms. A rate of zero is refused before the
    // division, and the negated test refuses a NaN too.
    const double perMs = d.getSampleRate() / 1000;
    if (!slot || !d.isLooping() || !(perMs > 0)) return kBase;
    const double in = d.getEngineValue(kPropLoopIn, 0) / perMs;
    const double out = d.getEngineValue(kPropLoopOut, 0) / perMs;
    if (std::fabs(in - slot->start) <= 2 && std::fabs(out - slot->end) <= 2) return true;
    return kBase;
}

Lit slipMode(const Ask& a) { return a.deck->slipMode; }

Lit eqKill(const Ask& a) {
    EffectGroup* chain = a.deck->getMainEffects();
    int parameter = -1;
    if (a.spec == "eq_low_kill") parameter = 2;
    else if (a.spec == "eq_mid_kill") parameter = 5;
    else if (a.spec == "eq_high_kill") parameter = 8;
    if (!chain || parameter < 0) return kBase;
    return chain->getParameter(EffectGroup::kEqualiserKills, parameter) > 0.5;
}

Lit effectBeats(const Ask& a) {
    const bool named = startsWithLiteralNoCase(a.spec, "flanger_speed") ||
                       startsWithLiteralNoCase(a.spec, "echo_length") ||
                       startsWithLiteralNoCase(a.spec, "gapper_length");
    const size_t bar = a.spec.find('|');
    // A specifier such as "echo_length|0.5" asks whether the named length now stands at that many
    // beats. The part before the bar goes to getValue, the part after it is the number compared.
    if (!named || bar == std::string::npos) return kBase;
    const double beats = a.ui.getValue(kEffectBpm, trimSpaces(a.spec.substr(0, bar)), a.player);
    return std::fabs(beats - parseDouble(a.spec.substr(bar + 1))) < 0.1;
}

struct NamedEffect {
    const char* name;
    int effect;
};
// The names are in lower case because effectOn lowers the specifier before it compares. The
// equaliser has two names for one effect.
constexpr NamedEffect kSwitchedEffects[] = {
    {"filter", EffectGroup::kFilterPair}, {"bitcrusher", EffectGroup::kBitCrusher},
    {"flanger", EffectGroup::kFlanger},   {"gapper", EffectGroup::kGate},
    {"equalizer", EffectGroup::kEqualiser}, {"3-band equalizer", EffectGroup::kEqualiser},
    {"reverb", EffectGroup::kReverb},
};

Lit effectOn(const Ask& a) {
    CorvanePlayer& d = *a.deck;
    EffectGroup* chain = d.getMainEffects();
    const std::string name = toLowerCase(a.spec);
    for (const NamedEffect& e : kSwitchedEffects)
        if (name == e.name) return chain && chain->isEnabled(e.effect);
    // The press toggles keylock, so the button lights with keylock.
    if (name == "tempocontrol") return d.keylockOn;
    // The echo is judged by two of its parameters instead of isEnabled, and either one above its
    // limit lights it.
    if (name == "echo")
        return chain && (chain->getParameter(EffectGroup::kEcho, 2) > 0.01 ||
                         chain->getParameter(EffectGroup::kEcho, 3) > 0.9);
    if (name == "loop") return d.isLooping();
    return kBase;
}

Lit cuePreFx(const Ask& a) { return a.app.cuePreFx; }

// "nmain": plug-in slot n of the master chain; "n": of the deck's chain.
EffectGroup* vstSlot(const Ask& a, int* slot) {
    const bool master = endsWithNoCase(a.spec, "main");
    *slot = parseInt(master ? a.spec.substr(0, a.spec.size() - 4) : a.spec);
    // The slot is written before this test, so after a null result it may hold a number out of
    // range. Callers test the chain before they use it.
    if (*slot < 0 || *slot >= EffectGroup::kSlots) return nullptr;
    return master ? a.app.masterEffects.get() : a.deck->getMainEffects();
}

Lit vstEnabled(const Ask& a) {
    int slot = 0;
    EffectGroup* chain = vstSlot(a, &slot);
    return chain && chain->isEnabled(EffectGroup::kFirstSlot + slot);
}

Lit vstEditorShown(const Ask& a) {
    int slot = 0;
    EffectGroup* chain = vstSlot(a, &slot);
    VstPlugin* plugin = chain ? chain->getVstPlugin(EffectGroup::kFirstSlot + slot) : nullptr;
    return plugin && plugin->isEditorOpen();
}

Lit bpmConfident(const Ask& a) { return a.deck->detectionConfidence >= 60; }

Lit bpmMatched(const Ask& a) {
    // The partner is deck 0 for player 1 and deck 1 for the others. A digit at the end of the
    // specifier overrides this and is taken as the index itself, so "2" means getDeck(2). The cast
    // is needed because isdigit is undefined for negative characters.
    int other = a.player == 1 ? 0 : 1;
    if (!a.spec.empty() && std::isdigit(static_cast<unsigned char>(a.spec.back())))
        other = a.spec.back() - '0';
    if (startsWithLiteral(a.spec, "syncmode"))
        return a.deck->syncMaster >= 0 && a.deck->syncMaster < CorvaneCore::kDeckCount;
    CorvanePlayer* o = a.app.getDeck(other);
    if (!o) return false;
    // Two decks that know no tempo are not matched.
    const double own = a.deck->getBpm(true, true), theirs = o->getBpm(true, true);
    if (own < kSyncableBpm || theirs < kSyncableBpm) return false;
    return std::fabs(own - theirs) < 0.1;
}

Lit beatLed(const Ask& a) {
    if (a.spec.empty()) return kBase;
    return a.deck->beatInBar == number(a);
}

Lit automaticGain(const Ask& a) { return a.deck->automaticGainControl; }
Lit audioOverloaded(const Ask& a) { return a.app.getAudioLoad() > 0.9; }
// Blinks while the record button's save dialog waits for a name.
Lit recording(const Ask& a) {
    if (a.app.isRecording()) return true;
    return a.ui.isDialogOpenFor(kRecordQuick) && a.now % 1000 < 500;
}

Lit samplerSlot(const Ask& a) {
    const SamplerBank& bank = *a.app.sampler;
    const int slot = a.player;
    const std::string& s = a.spec;
    if (s.empty()) return false;
    if (s == "play" || s == "playfromstart") return bank.getSlotProperty(slot, kPropPlaying) > 0.5;
    const bool repeats = bank.getSlotProperty(slot, kPropRepeatAtEnd) > 0.5;
    if (s == "loop_sample") return repeats;
    // A repeating slot blinks, lit for 500 ms of each 700, without a look at its length. Other
    // slots are steadily lit once their length is above 1.
    if (s == "loaded") return repeats ? a.now % 700 < 500 : bank.getSlotProperty(slot, kPropLength) > 1;
    if (s == "loadsamplesetonstartup") return a.app.loadSampleSetOnStartup;
    if (s == "opensampler") return a.ui.isActive(skinvalues::kShowWindow, "_sampler", 0, a.window);
    if (s == "volume_cue") return bank.getSlotCueVolume(slot) > 0;
    for (const char* which : {"outputchannel", "outputtoplayer"}) {
        // The colon is part of the prefix: "outputchannel:3" matches and compares the slot's
        // current value with 3, while the bare name falls through to kBase.
        const std::string prefix = std::string(which) + ":";
        if (startsWith(s, prefix))
            return a.ui.getValue(kSamplerCc, which, slot) == parseDouble(s.substr(prefix.size()));
    }
    return kBase;
}

bool videoEngine(const CorvanePlayer& d) {
    return d.engineKind.get() == kEngineVideo || d.engineKind.get() == kEngineCdg;
}

Lit playerVideo(const Ask& a) { return videoEngine(*a.deck); }

Lit anyVideo(const Ask& a) {
    for (CorvanePlayer* d : a.app.players)
        if (d && videoEngine(*d)) return true;
    return false;
}

Lit crossfadersLock(const Ask& a) { return a.app.crossfadersLock; }
// The test for an empty specifier matters: a deck without an effect has an empty name, which would
// otherwise equal it and light the button.
Lit videoEffect(const Ask& a) { return !a.spec.empty() && a.deck->videoEffectName == a.spec; }
Lit videoTransition(const Ask& a) { return !a.spec.empty() && a.app.videoTransitionName == a.spec; }

Lit videoTextShown(const Ask& a) {
    return !a.app.videoText.empty() && a.app.videoText != "xclearx";
}

Lit videoTrackOverlay(const Ask& a) { return a.app.videoTrackOverlay; }
Lit lineInput(const Ask& a) { return a.deck->liveInput.get() && a.deck->inputChannel >= 0; }
Lit recordInput(const Ask& a) { return a.deck->recordingDeck.get() && a.deck->inputChannel >= 0; }
Lit vinylControl(const Ask& a) { return a.deck->timecodeActive; }

Lit vinylMode(const Ask& a) {
    if (a.deck->timecodeActive) return a.deck->getVinylValue(3) < 0.5;
    return a.deck->vinylModeStored;
}

Lit calibrating(const Ask& a) { return a.deck->calibrating; }
Lit superRelative(const Ask& a) { return a.deck->superRelative; }

Lit speedMultiplier(const Ask& a) {
    if (a.spec.empty()) return kBase;
    return a.deck->speedMultiplier == decimal(a);
}

Lit learning(const Ask& a) { return a.spec == "learn" ? Lit(a.app.learnArmed) : kBase; }
Lit fading(const Ask& a) { return a.app.getCrossfader(false) != a.app.getCrossfader(true); }
Lit automixShuffle(const Ask& a) { return a.app.automixShuffle; }
Lit automixRepeat(const Ask& a) { return a.app.automixRepeat; }

Lit automixMode(const Ask& a) {
    // The place in the array is the mode's number, so the order must not change: "beatmatching" is
    // mode 2. autoAdvance relies on the same numbers for 0 and 1.
    constexpr const char* kModes[] = {"basic", "onedeck", "beatmatching", "fullyautomatic"};
    for (int mode = 0; mode < 4; ++mode)
        if (a.spec == kModes[mode]) return a.app.automixMode == mode;
    return kBase;
}

Lit automixStart(const Ask& a) {
    if (a.spec.empty()) return kBase;
    return a.app.automixStartPosition == decimal(a);
}

Lit karaokeMode(const Ask& a) { return a.app.karaokeMode; }
Lit lfoSpeed(const Ask& a) { return std::fabs(a.deck->modulator.period - decimal(a)) < 0.1; }

// Which of the asking pane's lists is the active one: 1 its playlist list, 2 its file list,
// 3 its folder tree. A pane without that list stands for pane 0's, the one the keyboard's
// list actions use then.
Lit activeListIs(const Ask& a, int which) {
    if (!a.app.browserPanes || !a.app.playlistEditing) return kBase;
    // Pointers to members, in the order of the numbers 1 to 3, let one piece of code read the same
    // kind of list from the asking pane and then from pane 0.
    BrowserListRows* BrowserPane::*kinds[] = {&BrowserPane::playlistList, &BrowserPane::fileList,
                                              &BrowserPane::tree};
    if (which < 1 || which > 3) return kBase;
    BrowserListRows* BrowserPane::*kind = kinds[which - 1];
    const auto& panes = a.app.browserPanes->panes;
    BrowserListRows* list = panes[size_t(a.player)].*kind;
    if (!list) list = panes[0].*kind;
    BrowserListRows* active = a.app.playlistEditing->activeList;
    // The null test keeps a missing active list from matching a list that is missing in both
    // panes.
    return active && active == list;
}

Lit keyboard(const Ask& a) {
    // "action parameter", as the keyboard action reads it.
    const std::string spec = trimSpaces(a.spec);
    const size_t blank = spec.find(' ');
    const std::string name = spec.substr(0, blank);
    if (name == "pl_active_switch" && blank != std::string::npos)
        return activeListIs(a, parseInt(trimSpaces(spec.substr(blank))));
    if (name == "pl_active_markplayed") {
        const std::string path = actions::activeListFirstFile(a.app);
        return !path.empty() && a.app.isMarkedPlayed(path);
    }
    if (a.spec == "pl_previewtrack") return a.app.isPreviewing();
    if (a.spec == "mixnow") return fading(a);
    return kBase;
}

// The browser's file-type filter: one kind's switch, all of them, or one kind alone.
Lit fileTypeFilter(const Ask& a) {
    if (!a.app.browserPanes) return kBase;
    const RowContext& f = a.app.browserPanes->rowContext;
    const std::string& s = a.spec;
    if (s == "audio") return f.showAudio;
    if (s == "video") return f.showVideo;
    if (s == "karaoke") return f.showKaraoke;
    // The "only" forms also require the other kinds to be off. With audio and video on and karaoke
    // off, "audio" and "video" are lit, while "showall" and "audioonly" are dark.
    if (s == "showall") return f.showAudio && f.showVideo && f.showKaraoke;
    if (s == "audioonly") return f.showAudio && !f.showVideo && !f.showKaraoke;
    if (s == "videoonly") return !f.showAudio && f.showVideo && !f.showKaraoke;
    if (s == "karaokeonly") return !f.showAudio && !f.showVideo && f.showKaraoke;
    return kBase;
}

// The deck a window button names: the specifier's number, else the asking player.
int namedDeck(const Ask& a) { return a.spec.empty() ? a.player : number(a); }

Lit playlistShown(const Ask& a) {
    // The window id has no row in this table, so the call passes through to the base class, which
    // answers for the "playlist" window. The deck and effect rules below go the same way.
    return a.ui.isActive(skinvalues::kShowWindow, "playlist", a.player, a.window);
}

Lit deckShown(const Ask& a) {
    return a.ui.isActive(skinvalues::kShowWindow, "player", namedDeck(a), a.window);
}

Lit deckEffectsShown(const Ask& a) {
    return a.ui.isActive(skinvalues::kShowWindow, "fx", namedDeck(a), a.window);
}

Lit effectsShown(const Ask& a) {
    // Leads back into the table: with an empty specifier deckEffectsShown takes the asking player
    // as its deck, so this button follows the effects window of that deck.
    return a.ui.isActive(kButtonShowFxOneDeck, std::string(), a.player, a.window);
}

// Ids without a row here are answered by the base class. Where ids share a rule they light
// together, unless the rule reads a.id, as touchPadBinding does for its axis.
const LitRow kRows[] = {
    {skinvalues::kTabSelect, tabSelected},
    {skinvalues::kTabSelectTemporary, tabSelected},
    {skinvalues::kDevicePlayerMap, devicePlayerMap},
    {kValueAutoAdvance, autoAdvance},
    {kPlay, deckPlays},
    {kPause, deckPlays},
    {kCue, atCue},
    {kCueRec, cueStoreMode},
    {kCueDel, cueDeleteMode},
    {kCuePoint, cuePointSet},
    {kCuePointSet, cuePointSet},
    {kCuePointAligned, cuePointSet},
    {kCuePointDelete, cuePointSet},
    {kCuePointActive, cuePointActive},
    {kCrossfaderSpeed, crossfaderSpeed},
    {kCrossfaderSelection, crossfaderSide},
    {kVideoCrossfaderSelection, videoCrossfaderSide},
    {kVideoCrossfaderAuto, videoCrossfaderAuto},
    {kPitchRange, pitchRange},
    {kPitchBrakeSpeed, motorRamp},
    {kPitchStartupSpeed, motorRamp},
    {kPitchReset, pitchAtZero},
    {kPitchReverse, reversing},
    {kDump, dumping},
    {kMuteOnReverse, muteOnReverse},
    {kJogWheelTouch, jogTouched},
    {kDiscMode, discMode},
    {kMotorizedJogWheel, motorizedJog},
    {kTouchPadX, touchPadBinding},
    {kTouchPadY, touchPadBinding},
    {kTimeInfo, endOfTrack},
    {kTimeRemaining, endOfTrack},
    {kTimeElapsed, endOfTrack},
    {kTimeElapsedRemaining, showsRemaining},
    {kLoop, loopOfLength},
    {kLoopSetIn, loopInPending},
    {kLoopReloop, loopInPending},
    {kLoopSetOut, loopOut},
    {kLoopTrack, trackRepeats},
    {kSynchronizedLoop, synchronizedLoop},
    {kLoopSetStart, loopSetStart},
    {kLoopStore, loopSlotSet},
    {kLoopRetrieve, loopSlotSet},
    {kLoopRetrieveActive, loopSlotPlaying},
    {kSlipMode, slipMode},
    {kEffect, eqKill},
    {kEffectBpm, effectBeats},
    {kEffectOnOff, effectOn},
    {kCuePreFx, cuePreFx},
    {kEffectVstEnable, vstEnabled},
    {kEffectVstShow, vstEditorShown},
    {kBpm, bpmConfident},
    {kMatchBpm, bpmMatched},
    {kBeatLeds, beatLed},
    {kAutomaticGainControl, automaticGain},
    {kCpuUsage, audioOverloaded},
    {kRecordQuick, recording},
    {kSampler, samplerSlot},
    {kPlayerVideo, playerVideo},
    {kVideoMix, anyVideo},
    {kCrossfadersLock, crossfadersLock},
    {kVideoEffect, videoEffect},
    {kVideoTransition, videoTransition},
    {kVideoTextOverlay, videoTextShown},
    {kVideoTrackOverlay, videoTrackOverlay},
    {kLineInput, lineInput},
    {kRecordInput, recordInput},
    {kVinylControl, vinylControl},
    {kVinylMode, vinylMode},
    {kVinylControlCallibrate, calibrating},
    {kVinylControlSuperRelativeMode, superRelative},
    {kVinylControlSpeedMultiplier, speedMultiplier},
    {kHidLearn, learning},
    {kMixNow, fading},
    {kAutoPlayShuffle, automixShuffle},
    {kAutoPlayRepeat, automixRepeat},
    {kAutoPlayMode, automixMode},
    {kAutoPlayStartPosition, automixStart},
    {kKaraokeMode, karaokeMode},
    {kLfoSpeed, lfoSpeed},
    {kKeyboard, keyboard},
    {kFileTypeFilter, fileTypeFilter},
    {kButtonShowPl, playlistShown},
    {kButtonShowDeck, deckShown},
    {kButtonShowFxOneDeck, deckEffectsShown},
    {kButtonShowFx, effectsShown},
};

const LitRow* litRowOf(int32_t id) {
    static const RowIndex<LitRow> index(kRows);
    return index.find(id);
}

// The play and pause LEDs blink faster as the track runs out; stopped after a first start
// in the LUMO cue modes they blink at 1 Hz.
bool playButtonLed(CorvanePlayer& d, int cueMode, int64_t now) {
    if (playing(d)) {
        // While playing, the blink is taken from the remaining time, so it follows playback. With
        // 5000 ms left, 5000 % 400 is 200 and the LED is lit; at 4850 it is 50 and dark. The
        // stopped blink below uses the clock, as the position then stands still.
        const int64_t r = static_cast<int64_t>(d.getLengthMs() - d.getPositionMs());
        if (r < 10000) return r % 400 > 100;
        if (r < 30000) return r % 1000 > 400;
        if (r < 60000) return r % 5000 > 700;
        return true;
    }
    return (cueMode == 2 || cueMode == 3) && d.hasPlayed.get() && now % 1000 < 500;
}

}  // namespace

// Works in steps: the option lookup may answer first, then the value's row is found, the player
// and deck are checked, and the rule is asked. An answer from the rule is final, and kBase hands
// the question to the base class. The checks come before the rule because rules use the deck, and
// index by player, without tests of their own; sampler rules are the exception and may get a null
// deck.
bool CorvaneSkinInterface::isActive(int32_t valueId, const std::string& specifier, int player,
                                    SkinWindow* window) {
    if (valueId == kHasFeature) return true;
    if (valueId == skinvalues::kOption)
        if (const auto lit = options::isActive(*this, specifier, player)) return *lit;
    const LitRow* row = litRowOf(valueId);
    if (!row) return SkinInterface::isActive(valueId, specifier, player, window);
    // A negative player (a script or controller file may give one) addresses nothing.
    if (player < 0) return false;
    // A player that is too high goes to the base class, unlike a negative one, which has just been
    // refused.
    if (!playerInRange(valueId, player))
        return SkinInterface::isActive(valueId, specifier, player, window);
    CorvanePlayer* deck = valueaccess::deckOf(app_, player);
    if (!deck && !isSamplerValue(valueId)) return false;
    const Ask ask{{*this, app_, valueId, specifier, player, deck}, window,
                  static_cast<int64_t>(clockMs())};
    if (const Lit lit = row->lit(ask)) return *lit;
    return SkinInterface::isActive(valueId, specifier, player, window);
}

// Play and pause have LED patterns of their own and are dark without a deck. The other ids take
// the base class's LED state.
bool CorvaneSkinInterface::getLedState(int32_t valueId, const std::string& specifier,
                                       int player) {
    if (valueId == kPlay || valueId == kPause) {
        CorvanePlayer* deck = valueaccess::deckOf(app_, player);
        if (!deck) return false;
        return playButtonLed(*deck, app_.cueMode, static_cast<int64_t>(clockMs()));
    }
    return SkinInterface::getLedState(valueId, specifier, player);
}

}  // namespace corvane
