// The texts of the deck values: times, cue points, pitch, BPM, track information, loops,
// effects, plug-ins, timecode, LFO, key and sampler slots. One row per value; each text is
// made from the deck's live state on every call.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueAccess.h"
#include "bindings/values/CorvaneValueIds.h"
#include "bindings/values/CorvaneValueTexts.h"
#include "browser/BrowserPanes.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "dsp/MusicalKey.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "tags/ID3v2Tag.h"

namespace corvane::valuetexts {

// Takes milliseconds and hands formatDuration seconds, so 90500 ms goes in as 90.5. The decimals
// come second here and first there.
std::string duration(double ms, int decimals) { return formatDuration(decimals, ms / 1000); }

namespace {

using namespace appvalues;
using Query = valueaccess::ValueAddress;
using Writer = Text (*)(const Query&);

struct TextRow {
    int32_t id;
    Writer text;
};

// The answer "no text from this table". It differs from an empty string, which is itself a text
// and reads as blank, so a writer that returns one in place of the other changes what the caller
// gets.
constexpr std::optional<std::string> kBase = std::nullopt;
constexpr double kCueHitMs = 10;

// The number a specifier gives, and whether it names a numbered record (1 and up).
int numberOf(const std::string& spec) { return parseInt(spec); }
// Callers turn the number into a size_t and index with n - 1, so an empty specifier, zero or a
// negative number has to be refused here; otherwise the index would wrap to a huge value.
bool namesRecord(const std::string& spec) { return !spec.empty() && numberOf(spec) >= 1; }

std::string yesNo(bool on) { return on ? "Yes" : "No"; }

// Asks the skin interface rather than the deck, so a text such as "On" agrees with the lit state
// of a button that has the same id and specifier.
bool lit(const Query& q, int32_t id, const std::string& spec) {
    return q.ui.isActive(id, spec, q.player, nullptr);
}

// --- times -------------------------------------------------------------------------------

double remainingOf(CorvanePlayer& d) { return d.getLengthMs() - d.getPositionMs(); }

Text timeInfo(const Query& q) {
    CorvanePlayer& d = *q.deck;
    const double length = d.getLengthMs();
    std::string text = d.showRemainingTime ? "-" + duration(length - d.getPositionMs(), 1)
                                           : duration(d.getPositionMs(), 1);
    text += '/';
    text += duration(length, 0);
    return text;
}

// Past one hour the running times drop their tenths. At exactly 3600000 ms they still have them,
// because the tests compare strictly.
constexpr double kHourMs = 3600000;

std::string remainingText(CorvanePlayer& d, const std::string& spec) {
    const double r = remainingOf(d);
    if (spec == "mm:ss:ff") return duration(r, 2);
    return "-" + duration(r, r > kHourMs ? 0 : 1);
}

std::string elapsedText(CorvanePlayer& d, const std::string& spec) {
    const double p = d.getPositionMs();
    if (spec == "mm:ss:ff") return duration(p, 2);
    return duration(p, p > kHourMs ? 0 : 1);
}

Text timeRemaining(const Query& q) { return remainingText(*q.deck, q.spec); }
Text timeElapsed(const Query& q) { return elapsedText(*q.deck, q.spec); }

Text timeElapsedRemaining(const Query& q) {
    // The comparison works as an exclusive or: "opposite" turns the deck's own choice round, and
    // other specifiers keep it. With showRemainingTime true and "opposite", true != true is false,
    // so the elapsed time is shown.
    const bool remaining = q.deck->showRemainingTime != (q.spec == "opposite");
    return remaining ? remainingText(*q.deck, q.spec) : elapsedText(*q.deck, q.spec);
}

Text trackLength(const Query& q) { return duration(q.deck->getLengthMs(), 0); }

// --- cue points ------------------------------------------------------------------------------

Text cuePoint(const Query& q) {
    CorvanePlayer& d = *q.deck;
    if (!namesRecord(q.spec)) return duration(d.cuePoint, 1);
    const size_t n = size_t(numberOf(q.spec));
    // Held over both the size check and the read, so that a change made under the same lock cannot
    // shorten the list between them.
    ScopedLock hold(d.recordsLock);
    if (n > d.cuePoints.size()) return std::string("n.a.");
    return duration(d.cuePoints[n - 1].start, 1);
}

Text cuePointName(const Query& q) {
    CorvanePlayer& d = *q.deck;
    ScopedLock hold(d.recordsLock);
    if (namesRecord(q.spec)) {
        const size_t n = size_t(numberOf(q.spec));
        if (n > d.cuePoints.size()) return std::string("n.a.");
        return d.cuePoints[n - 1].name;
    }
    // The first match in list order wins, and unset records are passed over. With the current cue
    // at 1000 ms a record at 1009 ms matches and one at 1010 ms does not. No match gives a blank,
    // not "n.a.".
    for (const CuePoint& c : d.cuePoints)
        if (c.set && std::fabs(c.start - d.cuePoint) < kCueHitMs) return c.name;
    return std::string();
}

Text beatGrid(const Query& q) {
    const double v = q.ui.getValue(q.id, q.spec, q.player);
    if (v < 0) return std::string("No beat set");
    return duration(v, 2);
}

// --- mixer and pitch ---------------------------------------------------------------------------

std::string sideName(int side) {
    // The same numbering as sideIs in the lit table, where 3 is mute. The default branch takes 3
    // and also every number outside 0 to 3.
    switch (side) {
    case 0: return "None";
    case 1: return "Left";
    case 2: return "Right";
    default: return "Mute";
    }
}

Text crossfaderSelection(const Query& q) { return sideName(q.deck->getCrossfaderAssign()); }
Text videoCrossfaderSelection(const Query& q) {
    return sideName(q.deck->getVideoCrossfaderAssign());
}

Text pitchRange(const Query& q) {
    // The fraction of the range is cut off, not rounded. The specifier's length, not its content,
    // sets the width: a range of 8 with the specifier "000" becomes "008%", and with none "8%".
    const std::string range = intToText(static_cast<int>(q.deck->pitchRange));
    return (q.spec.empty() ? range : padWithZeros(range, q.spec.size())) + "%";
}

Text pitch(const Query& q) {
    const double v = q.ui.getValue(kPitch, std::string(), q.player);
    // The sign is added after the absolute value has been padded, so the zeros land between sign
    // and digits: -3.5 becomes "3.50", then "03.50", then "-03.50". Zero counts as positive.
    if (q.spec == "+00.00")
        return (v >= 0 ? "+" : "-") + padWithZeros(doubleToTextFixed(2, std::fabs(v)), 5);
    // The nudge of 0.01 away from zero lets a value just short of a whole number reach it before
    // the cast cuts the fraction: 2.997 becomes 3.007 and shows "3". For -0.4 the cast gives 0,
    // which would lose the sign, so "-0" is written instead.
    if (q.spec == "coarse_only") {
        if (v >= 0) return intToText(static_cast<int>(v + 0.01));
        const int t = static_cast<int>(v - 0.01);
        return t == 0 ? std::string("-0") : intToText(t);
    }
    // Taking the last two digits drops the sign along with the point: -3.27 leaves -0.27, which is
    // formatted as "-0.27" and gives "27".
    if (q.spec == "fine_only") {
        const std::string fraction = doubleToTextFixed(2, v - std::trunc(v));
        return fraction.substr(fraction.size() - 2);
    }
    return doubleToTextFixed(2, v) + "%";
}

Text rampSeconds(const Query& q) {
    return doubleToTextFixed(1, q.ui.getValue(q.id, std::string(), q.player) / 1000);
}

Text discMode(const Query& q) {
    constexpr const char* kModes[] = {"bend", "scratch", "browse", "search"};
    // The text comes from jogMode, while the lit rule for the same id reads the deck's discMode
    // field. A mode outside 0 to 3 gives no text instead of reading past the array.
    const int mode = q.deck->jogMode;
    return mode >= 0 && mode < 4 ? Text(kModes[mode]) : kBase;
}

// --- track information ---------------------------------------------------------------------

// The text of a named column of a row; empty when the list has no such column.
std::string columnOf(const BrowserListRows& list, const BrowserListItem& row, const char* name) {
    // Column k of the list belongs to text k of the row. A row may hold fewer texts than the list
    // has columns, so the index is checked against the row too.
    for (size_t k = 0; k < list.columns.size(); ++k)
        if (list.columns[k] == name) return k < row.texts.size() ? row.texts[k] : std::string();
    return std::string();
}

BrowserListRows* activeList(Corvane& app) {
    return app.playlistEditing ? app.playlistEditing->activeList : nullptr;
}

// The row of the active list "pl_active" names, with an offset when the specifier ends with
// a sign and a digit ("pl_active+1").
Text activeRowText(const Query& q) {
    BrowserListRows* list = activeList(q.app);
    if (!list) return kBase;
    // The list's own lock: the browser's update pass may refill its rows meanwhile.
    std::unique_lock<std::mutex> hold(list->lock);
    if (list->selected.empty()) {
        // Asking has a side effect: a filled list with nothing selected gets its first row
        // selected. This call still gives no text; the next one finds the selection. An empty list
        // is left alone, having no row 0.
        if (!list->rows.empty()) list->selected.assign(1, 0);
        return kBase;
    }
    int index = list->selected.front();
    const std::string& spec = q.spec;
    // The last two characters are read as a signed number: "pl_active-2" with row 5 selected gives
    // row 3. The size test keeps the access to the character before the last inside the string.
    if (spec.size() >= 2 && (spec[spec.size() - 2] == '+' || spec[spec.size() - 2] == '-'))
        index += parseInt(spec.substr(spec.size() - 2));
    if (index < 0 || index >= static_cast<int>(list->rows.size())) return std::string();
    const BrowserListItem& row = *list->rows[size_t(index)];
    const std::string artist = columnOf(*list, row, "Artist");
    const std::string title = columnOf(*list, row, "Title");
    if (!artist.empty() && !title.empty()) return title + " - " + artist;
    std::string name = columnOf(*list, row, "Name");
    return name.empty() ? kBase : Text(std::move(name));
}

// A named column of the first selected row of a list; empty without one.
std::string selectedColumn(BrowserListRows* list, const char* name, const char* fallback) {
    if (!list) return std::string();
    std::unique_lock<std::mutex> hold(list->lock);
    if (list->selected.empty()) return std::string();
    const int index = list->selected.front();
    if (index < 0 || index >= static_cast<int>(list->rows.size())) return std::string();
    const BrowserListItem& row = *list->rows[size_t(index)];
    std::string text = columnOf(*list, row, name);
    if (text.empty() && fallback) text = columnOf(*list, row, fallback);
    return text;
}

// The prefix test ignores case and lets an offset follow, so "PL_Active+1" reaches the list row.
// The artist and title writers compare the whole specifier exactly and take no offset. trackFormat
// repeats this condition and has to change with it.
Text trackInfo(const Query& q) {
    if (!q.spec.empty() && startsWithLiteralNoCase(q.spec, "pl_active")) return activeRowText(q);
    return q.deck->formatDisplay("%[Artist] - %[Title]");
}

Text trackInfoArtist(const Query& q) {
    if (q.spec == "pl_active") return selectedColumn(activeList(q.app), "Artist", "Name");
    return q.deck->formatDisplay("%[Artist]");
}

Text trackInfoTitle(const Query& q) {
    if (q.spec == "pl_active") {
        std::string title = selectedColumn(activeList(q.app), "Title", "Name");
        return title.empty() ? kBase : Text(std::move(title));
    }
    if (q.spec == "pl_folder") {
        BrowserPanes* panes = q.app.browserPanes.get();
        if (!panes) return kBase;
        std::string name;
        // The player number doubles as the pane number, so it is checked before indexing. If that
        // pane has no tree, no selection or no name to give, the folder selected in pane 0 is
        // used.
        if (q.player >= 0 && q.player < kPaneCount)
            name = selectedColumn(panes->panes[size_t(q.player)].tree, "Name", nullptr);
        if (name.empty()) name = selectedColumn(panes->panes[0].tree, "Name", nullptr);
        return name.empty() ? kBase : Text(std::move(name));
    }
    return q.deck->formatDisplay("%[Title]");
}

Text trackInfoCustom(const Query& q) { return q.deck->formatDisplay(q.spec); }

// --- loops ---------------------------------------------------------------------------------

// A copy: a load may replace the deck's loops while the text is made.
std::optional<CuePoint> loopSlot(const Query& q) {
    if (!namesRecord(q.spec)) return std::nullopt;
    const size_t n = size_t(numberOf(q.spec));
    ScopedLock hold(q.deck->recordsLock);
    if (n > q.deck->loopSlots.size()) return std::nullopt;
    const CuePoint& slot = q.deck->loopSlots[n - 1];
    // An unset slot is treated like a missing one, so the loop writers give no text for it rather
    // than the times left in the record.
    if (!slot.set) return std::nullopt;
    return slot;
}

Text loopStart(const Query& q) {
    if (q.spec.empty()) return duration(q.deck->getLoopInMs(), 1);
    const std::optional<CuePoint> slot = loopSlot(q);
    return slot ? Text(duration(slot->start, 1)) : kBase;
}

Text loopLengthOf(CorvanePlayer& d) { return duration(d.getLoopLengthMs(), 1); }

Text loopLength(const Query& q) {
    if (q.spec.empty()) return loopLengthOf(*q.deck);
    const std::optional<CuePoint> slot = loopSlot(q);
    return slot ? Text(duration(slot->end - slot->start, 1)) : kBase;
}

// Short loops need the second decimal: a quarter beat shows as "0.25", which one decimal would
// lose. From one beat up a single decimal is used, so four beats show as "4.0".
std::string beatsText(double beats) { return doubleToTextFixed(beats < 1 ? 2 : 1, beats); }

Text loopBeats(const Query& q) { return beatsText(q.deck->getLoopLengthBeats()); }

// --- BPM -----------------------------------------------------------------------------------

Text bpm(const Query& q) {
    // An empty deck has no tempo; the floor the deck reports would read as one.
    if (!q.deck->getTag() && !q.deck->liveInput) return std::string();
    const double b = q.deck->getBpm(true, false);
    // A form of fixed width without a point: 98.5 becomes "98.50", is padded to "098.50" and ends
    // as " 09850", while 128.5 gives " 12850". The leading blank belongs to the form.
    if (q.spec == " 00000") {
        std::string text = " " + padWithZeros(doubleToTextFixed(2, b), 6);
        text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
        return text;
    }
    if (q.spec == "0.00") return doubleToTextFixed(2, b);
    if (q.spec == "0.000") return doubleToTextFixed(3, b);
    if (q.spec == "0") return doubleToTextFixed(0, b);
    return doubleToTextFixed(1, b);
}

Text bpmDetection(const Query& q) {
    CorvanePlayer& d = *q.deck;
    std::string text = doubleToTextFixed(1, d.getBpm(true, true));
    // A deck without an engine has no detector to be confident about.
    if (!d.getEngine()) return text;
    return text + " (" + roundDoubleToText(d.detectionConfidence) + "%)";
}

// --- deck effects --------------------------------------------------------------------------

std::string frequencyText(double f) {
    return f < 1000 ? doubleToTextFixed(0, f) + " Hz" : doubleToTextFixed(1, f / 1000) + " kHz";
}

bool isLength(const std::string& spec) { return spec == "gapper_length" || spec == "echo_length"; }

// The order of the branches matters. Loop length, beat lengths and the listed frequencies come
// from the deck or the skin interface and need no effect chain here; the filter and gate texts
// read the chain and so stand after the null test.
Text effect(const Query& q) {
    const std::string& s = q.spec;
    if (s == "loop_length") return loopLengthOf(*q.deck);
    if (isLength(s)) return beatsText(q.ui.getValue(q.id, s, q.player));
    if (s == "eq_lowfreq" || s == "eq_midfreq" || s == "eq_highfreq" || s == "echo_lowpass" ||
        s == "echo_highpass")
        return doubleToTextFixed(0, q.ui.getValue(q.id, s, q.player)) + " Hz";
    EffectGroup* chain = q.deck->getMainEffects();
    if (!chain) return kBase;
    if (s == "filter_position") {
        const double f = chain->getParameter(EffectGroup::kFilterPair, 0);
        const double p = chain->getParameter(EffectGroup::kFilterPair, EffectGroup::kFilterPosition);
        // Near the middle, between 0.45 and 0.55, a dash replaces the frequency. Beyond that the
        // arrow tells the side: position 0.6 at 1500 Hz gives ">1.5 kHz", and position 0.3 starts
        // with "<".
        if (p > 0.45 && p < 0.55) return std::string(" - ");
        return (p > 0.5 ? ">" : "<") + frequencyText(f);
    }
    if (s == "gapper_shape")
        return std::string(chain->getParameter(EffectGroup::kGate, 3) < 0.5 ? "Square" : "Sine");
    return kBase;
}

Text effectBeats(const Query& q) {
    if (q.spec == "loop_length") return beatsText(q.deck->getLoopLengthBeats());
    if (isLength(q.spec)) return beatsText(q.ui.getValue(q.id, q.spec, q.player));
    return kBase;
}

Text effectOnOff(const Query& q) { return std::string(lit(q, q.id, q.spec) ? "On" : "Off"); }
Text switchYesNo(const Query& q) { return yesNo(lit(q, q.id, q.spec)); }

// --- plug-ins --------------------------------------------------------------------------------

Text vstParameter(const Query& q) {
    int slot = 0, parameter = 0;
    EffectGroup* chain = valueaccess::pluginChain(q.app, *q.deck, q.spec, &slot, &parameter);
    if (!chain) return std::string();
    const int id = EffectGroup::kFirstSlot + slot;
    if (q.id == kEffectVstParamName) return chain->getVstParameterName(id, parameter);
    return chain->getVstParameterDisplay(id, parameter) + " " +
           chain->getVstParameterLabel(id, parameter);
}

// "n" names plug-in slot n of the deck's chain, "nmain" (any case) of the master chain.
EffectGroup* namedSlot(const Query& q, int* id) {
    const bool master = endsWithNoCase(q.spec, "main");
    const int slot = parseInt(master ? q.spec.substr(0, q.spec.size() - 4) : q.spec);
    if (slot < 0 || slot >= EffectGroup::kSlots) return nullptr;
    *id = EffectGroup::kFirstSlot + slot;
    EffectGroup* chain = master ? q.app.masterEffects.get() : q.deck->getMainEffects();
    // A chain whose slot is empty also gives null, so vstName can ask for names without testing
    // for the plug-in again.
    return chain && chain->getVstPlugin(*id) ? chain : nullptr;
}

Text vstName(const Query& q) {
    if (q.spec.empty()) return kBase;
    int id = 0;
    EffectGroup* chain = namedSlot(q, &id);
    if (!chain) return std::string();
    if (q.id == kEffectVstName) return chain->getVstPluginName(id);
    return chain->getVstProgramName(id, chain->getVstProgram(id));
}

// --- timecode and line input -------------------------------------------------------------------

Text vinylControl(const Query& q) {
    CorvanePlayer& d = *q.deck;
    if (d.liveInput.get()) return std::string("LINE IN");
    if (!d.timecodeActive) return std::string();
    constexpr const char* kKinds[] = {"FS ", "VDJ ", "SSL ", "MSP ", "CVN ", "MV ", "TS "};
    // Kind and mode arrive as numbers: kind 1 with mode 1 gives "VDJ REL". A kind outside the
    // array adds no prefix, and the mode still shows.
    const int kind = static_cast<int>(d.getVinylValue(::kVinylKind));
    std::string text = kind >= 0 && kind < 7 ? kKinds[kind] : "";
    text += d.getVinylValue(::kVinylMode) > 0.5 ? "REL" : "ABS";
    return text;
}

Text vinylQuality(const Query& q) {
    CorvanePlayer& d = *q.deck;
    if (!d.timecodeActive) return std::string("-Enable VC-");
    // With a decoder for this kind the text is its own quality figure to three decimals. Otherwise
    // it is a percentage, so 0.87 reads "87%".
    if (d.timecodeKind == kTimecodeKindSignal && d.signalDecoder)
        return doubleToTextFixed(3, d.signalDecoder->getSignalQuality());
    return doubleToTextFixed(0, q.ui.getValuePercent(q.id, q.spec, q.player) * 100) + "%";
}

Text vinylCalibrate(const Query& q) {
    return std::string(q.deck->calibrating ? "Callibrating..." : "Callibrate...");
}

Text vinylSuperRelative(const Query& q) {
    return std::string(q.deck->superRelative ? "Super Relative Mode Enabled"
                                             : "Super Relative Mode Disabled");
}

// --- LFO, key, sampler and video ---------------------------------------------------------------

Text lfoValue(const Query& q) {
    q.ui.loadSupportLists(q.app.programFolder() + "/settings");
    return q.ui.getValueName(q.deck->modulator.valueId);
}

Text lfoSpecifier(const Query& q) { return q.deck->modulator.specifier; }

Text lfoShape(const Query& q) {
    constexpr const char* kShapes[] = {"Sine", "Triangle", "Square"};
    const int shape = q.deck->modulator.shape;
    return shape >= 0 && shape < 3 ? Text(kShapes[shape]) : kBase;
}

Text musicalKey(const Query& q) {
    CorvanePlayer& d = *q.deck;
    const double f = lit(q, kEffectOnOff, "tempocontrol")
                         ? q.ui.getValue(kEffect, "tempo_tempo", q.player)
                         : d.getPitch(true);
    // Turns the speed ratio into whole semitones, rounded to the nearest: 1.06 gives about 1.01,
    // so 1, and 0.5 gives -12. The logarithm is not defined for zero or below, so ratios up to
    // 0.01 take -80, which is also what 0.01 itself rounds to.
    const int shift = f <= 0.01 ? -80 : static_cast<int>(std::floor(12 * std::log2(f) + 0.5));
    CID3v2Tag* tag = d.getTag();
    const std::string key = tag ? tag->getFrameText("TKEY") : std::string();
    // A skin that shows the key and the shift apart: "shift" is always the shift, "track"
    // the tag's own key unshifted ("-" without one), so neither is read as the other.
    if (q.spec == "shift" || (key.empty() && q.spec != "track"))
        return (shift > 0 ? "+" : "") + intToText(shift);
    if (q.spec == "track") return key.empty() ? std::string("-") : musicalKeyText(key);
    int minor = 0;
    // A shift can leave the octave, so the index is wrapped into twelve: 11 plus 2 is 13 and
    // becomes 1. Minor or major stays as parseMusicalKey found it, since a shift does not alter
    // it.
    const int index = wrapIndex(parseMusicalKey(key, &minor) + shift, 12);
    if (q.spec == "key") return getMusicalKeyName(index, minor);
    if (q.spec == "cam") return getCamelotCode(index, minor);
    return musicalKeyText(getMusicalKeyName(index, minor));
}

Text samplerControl(const Query& q) {
    if (q.spec != "pitch") return kBase;
    return doubleToTextFixed(2, (q.ui.getValue(q.id, q.spec, q.player) - 1) * 100) + "%";
}

Text samplerText(const Query& q) {
    SamplerBank& bank = *q.app.sampler;
    // For this value the player number is a sampler slot. Do not reach for q.deck here: deckText
    // lets sampler values through without a deck, so it may be null.
    const int slot = q.player;
    if (q.spec.empty() || !bank.getSlotPlayer(slot)) return std::string();
    const SamplerSlot& record = bank.getSlot(slot);
    if (!record.tag && !record.fileName.empty() && q.app.library) {
        // Asked once per file: a file the library cannot read is not asked again each frame.
        std::string& asked = q.ui.samplerTagAsked[size_t(slot)];
        if (asked != record.fileName) {
            // Noted before the lookup, so a lookup that brings no tag still counts as asked.
            // Another file in the slot has a different name and is asked for afresh.
            asked = record.fileName;
            bank.setSlotTag(slot, q.app.library->getFileTag(record.fileName));
        }
    }
    CID3v2Tag* tag = record.tag;
    if (!tag) return std::string();
    if (q.spec == "title") return tag->getFrameText("TIT2");
    if (q.spec == "artist") return tag->getFrameText("TPE1");
    if (q.spec == "trackinfo") {
        std::string text;
        fillFieldFormat(text, "%[TPE1] - %[TIT2]", [tag](const std::string& frame, std::string& value) {
            value = tag->getFrameText(frame);
            return true;
        });
        return text;
    }
    if (q.spec == "bpm") return doubleToTextFixed(2, bank.getSlotBpm(slot, true));
    return std::string();
}

Text videoEffect(const Query& q) {
    const std::string& name = q.deck->videoEffectName;
    if (name.empty()) return std::string("None");
    return endsWith(name, ".ps") ? name.substr(0, name.size() - 3) : name;
}

// deckText finds its rows here by id. A writer may use q.deck without a null test unless its id is
// a sampler value, and one that serves several ids reads q.id where they differ.
const TextRow kRows[] = {
    {kTimeInfo, timeInfo},
    {kTimeRemaining, timeRemaining},
    {kTimeElapsed, timeElapsed},
    {kTimeElapsedRemaining, timeElapsedRemaining},
    {kTrackLength, trackLength},
    {kCuePoint, cuePoint},
    {kCuePointActive, cuePoint},
    {kCuePointAligned, cuePoint},
    {kCuePointName, cuePointName},
    {kBeatGridSetBeat, beatGrid},
    {kBeatGridRemoveBeat, beatGrid},
    {kCrossfaderSelection, crossfaderSelection},
    {kVideoCrossfaderSelection, videoCrossfaderSelection},
    {kPitchRange, pitchRange},
    {kPitch, pitch},
    {kPitchBrakeSpeed, rampSeconds},
    {kPitchStartupSpeed, rampSeconds},
    {kDiscMode, discMode},
    {kTrackInfo, trackInfo},
    {kTrackInfoArtist, trackInfoArtist},
    {kTrackInfoTitle, trackInfoTitle},
    {kTrackInfoCustom, trackInfoCustom},
    {kLoopMove, loopStart},
    {kLoopMoveBeats, loopStart},
    {kLoopMoveMultiply, loopStart},
    {kLoopStore, loopStart},
    {kLoopRetrieve, loopStart},
    {kLoopRetrieveActive, loopStart},
    {kLoopLengthMultiply, loopLength},
    {kLoopLengthMove, loopLength},
    {kLoopLengthMoveBeats, loopBeats},
    {kBpm, bpm},
    {kBpmDetection, bpmDetection},
    {kEffect, effect},
    {kEffectBpm, effectBeats},
    {kEffectBpmAligned, effectBeats},
    {kEffectOnOff, effectOnOff},
    {kCuePreFx, switchYesNo},
    {kSynchronizedLoop, switchYesNo},
    {kMatchBpm, switchYesNo},
    {kSlipMode, switchYesNo},
    {kEffectVst, vstParameter},
    {kEffectVstParamName, vstParameter},
    {kEffectVstName, vstName},
    {kEffectVstPreset, vstName},
    {kVinylControl, vinylControl},
    {kLineInput, vinylControl},
    {kVinylControlQuality, vinylQuality},
    {kVinylControlCallibrate, vinylCalibrate},
    {kVinylControlSuperRelativeMode, vinylSuperRelative},
    {kLfoControlValue, lfoValue},
    {kLfoControlValueSpecifier, lfoSpecifier},
    {kLfoShape, lfoShape},
    {kMusicalKey, musicalKey},
    {kSamplerCc, samplerControl},
    {kSamplerText, samplerText},
    {kVideoEffect, videoEffect},
};

// The display format of a track information value read from the deck's tag; null when the
// specifier reads a list instead.
const std::string* trackFormat(int32_t id, const std::string& spec) {
    // The function returns pointers, so the fixed formats are static and outlive the call. For the
    // custom value it returns the caller's own specifier, which stays valid just as long as that
    // string does.
    static const std::string kArtistTitle = "%[Artist] - %[Title]", kArtist = "%[Artist]",
                             kTitle = "%[Title]";
    switch (id) {
        case kTrackInfo:
            return !spec.empty() && startsWithLiteralNoCase(spec, "pl_active") ? nullptr
                                                                               : &kArtistTitle;
        case kTrackInfoArtist:
            return spec == "pl_active" ? nullptr : &kArtist;
        case kTrackInfoTitle:
            return spec == "pl_active" || spec == "pl_folder" ? nullptr : &kTitle;
        case kTrackInfoCustom:
            return &spec;
        default:
            return nullptr;
    }
}

}  // namespace

// Formats the deck's tag texts straight into the caller's string. It returns false and leaves out
// untouched for other ids, for specifiers that read a list, and when the player is out of range or
// has no deck. Its formats must stay equal to those of the track information writers, or the two
// routes would show different texts.
bool readDeckText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player,
                  std::string& out) {
    const std::string* format = trackFormat(id, spec);
    if (!format || !valueaccess::playerInRange(id, player)) return false;
    CorvanePlayer* deck = valueaccess::deckOf(ui.app(), player);
    if (!deck) return false;
    deck->formatDisplayInto(out, *format);
    return true;
}

Text deckText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player) {
    static const valueaccess::RowIndex<TextRow> index(kRows);
    const TextRow* row = index.find(id);
    if (!row || !valueaccess::playerInRange(id, player)) return kBase;
    CorvanePlayer* deck = valueaccess::deckOf(ui.app(), player);
    // Writers use the deck without a test, so a missing one has to stop here. Sampler values pass,
    // because their player is a slot and need not match a deck.
    if (!deck && !valueaccess::isSamplerValue(id)) return kBase;
    return row->text(Query{ui, ui.app(), id, spec, player, deck});
}

}  // namespace corvane::valuetexts
