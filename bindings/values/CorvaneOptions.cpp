// The settings a skin shows and changes by name (the value "option"): numeric settings
// with their bounds, reset and text, settings shown as words, the device routing texts and
// the switches. One row per name; names compare exactly, except for the lit state, which
// ignores case.
#include "bindings/values/CorvaneOptions.h"

#include <cmath>
#include <limits>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "common/Strings.h"
#include "engine/player/VinylControl.h"
#include "skin/interface/SkinValueIds.h"

namespace corvane::options {

namespace {

using Text = std::optional<std::string>;

// The deck an option addresses; null when the player names none.
CorvanePlayer* deckOf(Corvane& app, int player) { return app.getDeck(player); }

// Only the ASCII letters A to Z are folded, so the result does not depend on the locale. The walk
// follows name: "AutoCue" matches "autocue", while "auto" fails at the fifth letter because text
// has run out.
bool sameNoCase(const std::string& text, const char* name) {
    size_t i = 0;
    for (; name[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char a = text[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    // A longer text agrees on every letter of name and is turned down here: "autocue2" against
    // "autocue" stops with i at 7 and a size of 8.
    return i == text.size();
}

// --- numeric settings ------------------------------------------------------------------

using NumberGet = double (*)(Corvane&, CorvanePlayer&);
using NumberSet = void (*)(Corvane&, CorvanePlayer&, double);
using NumberText = Text (*)(double);

// The value a slider at the middle gives: 1 (normal) for the sensitivities.
enum class Curve { kLinear, kSplitAtOne };

// Get and set are plain function pointers, so the lambdas in the table may capture nothing. Each
// gets both the program and a deck and uses the one its setting lives in.
struct NumericRow {
    const char* name;
    bool perDeck;  // the player selects the deck
    NumberGet get;
    NumberSet set;  // null: the setting is read-only
    double min, max;
    // Whether a reset exists is separate from its value, so a row could reset to 0 and still count
    // as having one.
    std::optional<double> reset;  // none: the skin engine's reset (setValue with 0)
    NumberText text;              // null: the skin engine's text
    Curve curve = Curve::kLinear;
};

// Each bound belongs to the band above it: 4999 is too low, 5000 is low and 8500 is already
// perfect. The words start with " - " because they are put straight after the number.
std::string signalRating(double v) {
    if (v < 5000) return " - Too Low!";
    if (v < 8500) return " - Low";
    if (v < 15500) return " - Perfect";
    if (v < 25000) return " - Good";
    if (v < 40000) return " - High";
    return " - Too High!";
}

// A number cut toward zero into the int range; NaN gives nothing.
std::optional<int> cutToInt(double v) {
    // This test has to come first: NaN fails both comparisons below and would reach the cast, and
    // casting NaN to int is undefined.
    if (std::isnan(v)) return std::nullopt;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    // The clamp comes before the cast because casting a double outside the int range is undefined.
    // With a 32-bit int, 1e12 becomes 2147483647; -2.7 becomes -2.
    return static_cast<int>(std::trunc(v < low ? low : v > high ? high : v));
}

// The bounds are what getMinValue and getMaxValue report, and max also scales the split curve;
// setValue in this namespace passes its number on without comparing it with them. The text
// functions turn the stored unit into the shown one: a gain of 1 is 0 dB and of 10 is 20 dB, a
// pitch variance of 0.0003 shows as 0.03 percent, and a lead-in of 2000 as 2 seconds.
const NumericRow kNumeric[] = {
    {"vc_gain", true, [](Corvane&, CorvanePlayer& d) { return d.timecodeGain; },
     [](Corvane&, CorvanePlayer& d, double v) { d.setVinylGain(v); }, 0.1, 100, 1,
     [](double v) -> Text { return doubleToTextFixed(1, 20 * std::log10(v)) + " dB"; }},
    {"vc_pitchvariance", true, [](Corvane&, CorvanePlayer& d) { return d.pitchVariance; },
     [](Corvane&, CorvanePlayer& d, double v) { d.setVinylPitchVariance(v); }, 0, 0.1, 0.0003,
     [](double v) -> Text { return doubleToTextFixed(3, v * 100) + "%"; }},
    {"vc_speedmultiplier", true, [](Corvane&, CorvanePlayer& d) { return d.speedMultiplier; },
     [](Corvane&, CorvanePlayer& d, double v) { d.setVinylSpeedMultiplier(v); }, 0.1, 3, 1,
     [](double v) -> Text { return doubleToTextFixed(3, v); }},
    {"vc_signalstrength", true,
     [](Corvane&, CorvanePlayer& d) { return d.getVinylValue(kVinylSignalLevel); }, nullptr, 0,
     65536, std::nullopt,
     [](double v) -> Text { return doubleToTextFixed(0, v) + signalRating(v); }},
    {"vc_leadin", true, [](Corvane&, CorvanePlayer& d) { return d.timecodeLeadIn; },
     [](Corvane&, CorvanePlayer& d, double v) { d.setVinylLeadIn(v); }, -25000, 60000, 2000,
     [](double v) -> Text { return doubleToTextFixed(2, v / 1000) + " s"; }},
    {"buffersize", false, [](Corvane& c, CorvanePlayer&) { return double(c.bufferSize); },
     [](Corvane& c, CorvanePlayer&, double v) {
         // A script may give any number: out of the int range it is cut to the range.
         if (const std::optional<int> frames = cutToInt(v)) c.bufferSize = *frames;
     },
     0, 8192, std::nullopt,
     [](double v) -> Text { return v < 1 ? std::string("Auto") : intToText(static_cast<int>(v)); }},
    {"jogscratchsensitivity", false,
     [](Corvane& c, CorvanePlayer&) { return c.hidJogWheelScratchSensitivity; },
     [](Corvane& c, CorvanePlayer&, double v) { c.hidJogWheelScratchSensitivity = v; }, 0.01, 10,
     1, [](double v) -> Text { return doubleToTextFixed(2, v); }, Curve::kSplitAtOne},
    {"jogbendsensitivity", false,
     [](Corvane& c, CorvanePlayer&) { return c.hidJogWheelBendSensitivity; },
     [](Corvane& c, CorvanePlayer&, double v) { c.hidJogWheelBendSensitivity = v; }, 0.01, 10, 1,
     [](double v) -> Text { return doubleToTextFixed(2, v); }, Curve::kSplitAtOne},
    {"skinresize", false, [](Corvane& c, CorvanePlayer&) { return c.skinZoom; },
     [](Corvane& c, CorvanePlayer&, double v) { c.skinZoom = v; }, -2, 10, std::nullopt,
     [](double v) -> Text {
         // The values -2, -1 and 1 have words of their own and must match exactly; they are tested
         // before the percentage, which would otherwise show -2 as a negative zoom.
         if (v == -2) return std::string("Scale to fit screen");
         if (v == -1) return std::string("Automatic scaling");
         if (v == 1) return std::string("100% - Original Size");
         // Adding 0.5 before the cast rounds a positive zoom to the nearest percent: 1.256 gives
         // 125.6, then 126.1, and shows as 126%.
         return intToText(static_cast<int>(v * 100 + 0.5)) + "%";
     }},
    {"replaygain_preamp", false, [](Corvane& c, CorvanePlayer&) { return c.replayGainPreamp; },
     [](Corvane& c, CorvanePlayer&, double v) { c.replayGainPreamp = v; }, 0, 32, 6, nullptr},
};

// The row of a numeric setting and the deck it addresses (deck 0 for a setting of the
// whole program, which the accessors ignore); null when the name or the player fits none.
const NumericRow* numericRow(Corvane& app, const std::string& name, int player,
                             CorvanePlayer** deck) {
    // The first row with the name decides, so a name must stand in the table once; a second row
    // would never be reached.
    for (const NumericRow& row : kNumeric) {
        if (name != row.name) continue;
        *deck = deckOf(app, row.perDeck ? player : 0);
        // A row comes back only together with a deck, so callers may dereference the deck once
        // they have checked the row. This holds for whole-program settings too: the accessors take
        // a deck by reference, so deck 0 must exist even where it is ignored.
        return *deck ? &row : nullptr;
    }
    return nullptr;
}

// --- settings shown as words -------------------------------------------------------------

using IntGet = int (*)(Corvane&, CorvanePlayer&);

// The stored integer is the index into words, so the order of the words must follow the numbers
// the program uses. Entries a row leaves out are null and count as values without a word.
struct WordRow {
    const char* name;
    bool perDeck;
    IntGet get;
    // The size 8 is repeated as a bound in getValueText; change both together.
    const char* words[8];  // by value; null: no word
    bool numberFallback;   // a value without a word shows as its number
};

// A nullptr inside a list keeps the later words at their index. For "defaultmatchmode" the value 2
// has no text and 3 is "Sync Mode"; for "DefaultVinylType" the value 5 has no word either, but its
// number fallback shows "5".
const WordRow kWords[] = {
    {"streamingmode", false, [](Corvane& c, CorvanePlayer&) { return c.streamingMode; },
     {"No", "Yes", "Smart"}, false},
    {"cuemode", false, [](Corvane& c, CorvanePlayer&) { return c.cueMode; },
     {"Corvane", "CDJ", "LUMO A", "LUMO B"}, false},
    {"eqtype", false, [](Corvane& c, CorvanePlayer&) { return c.eqType; },
     {"Shelving", "Passing", "Full Spectrum"}, false},
    {"defaultseekmode", false, [](Corvane& c, CorvanePlayer&) { return c.hidSeekMode; },
     {"Continuous Beats", "Continuous Time", "Fixed steps"}, true},
    {"defaultmatchmode", false, [](Corvane& c, CorvanePlayer&) { return c.defaultMatchMode; },
     {"Single", "Sync Beats", nullptr, "Sync Mode"}, false},
    {"pldoubleclickaction", false,
     [](Corvane& c, CorvanePlayer&) { return c.plFileDoubleClickAction; },
     {"Load Song to free deck", "Add to current playlist", "No action", "Preview song"}, false},
    {"vc_loopbehavior", false, [](Corvane& c, CorvanePlayer&) { return c.vcLoopBehavior; },
     {"Stay in current mode", "Switch to relative mode", "Exit Vinyl Control"}, false},
    {"DefaultVinylType", true, [](Corvane&, CorvanePlayer& d) { return d.timecodeKind; },
     {"Final Scratch", "VirtualDJ", "Serato Scratch Live", "MsPinky", "Corvane", nullptr,
      "Traktor Scratch", "Serato Scratch Live CD"},
     true},
};

// --- switches ----------------------------------------------------------------------------

using FlagOf = bool* (*)(Corvane&, CorvanePlayer&);

// This chooses the text only. A kNone switch gives no text, yet isActive still answers for it.
enum class FlagText { kNone, kYesNo, kWords };

// The flag function returns a pointer to the live switch, so each query reads its present state. A
// kWords row must give both texts, because getValueText builds a std::string from the chosen one
// and that must not be null.
struct FlagRow {
    const char* name;  // as skins write it
    bool perDeck;
    FlagOf flag;
    FlagText text;
    const char* onText = nullptr;  // kWords
    const char* offText = nullptr;
};

// Makes the accessor for a bool member of the program object. Switches kept on a deck need a
// lambda written out in the row, since this one ignores its deck.
#define CORVANE_FLAG(member) [](Corvane& c, CorvanePlayer&) -> bool* { return &c.member; }

// The spelling here counts for the text but not for the lit state: "externalmixer" can be lit, yet
// only "ExternalMixer" finds "External Mixer" or "Internal Mixer". Two names that differ only in
// case would share the first row's lit state.
const FlagRow kFlags[] = {
    {"column mode", false, CORVANE_FLAG(columnMode), FlagText::kYesNo},
    {"sidepicturemode", false, CORVANE_FLAG(sidePictureMode), FlagText::kYesNo},
    {"Warn When Loading New Track", false, CORVANE_FLAG(warnWhenLoadingTrack), FlagText::kYesNo},
    {"ExternalMixer", false, CORVANE_FLAG(useExternalMixer), FlagText::kWords, "External Mixer",
     "Internal Mixer"},
    {"vc_relativemode", true, [](Corvane&, CorvanePlayer& d) { return &d.relativeMode; },
     FlagText::kWords, "Relative mode", "Absolute mode"},
    // One switch for every deck: deck 0's.
    {"vc_superrelativemode", false, [](Corvane&, CorvanePlayer& d) { return &d.superRelative; },
     FlagText::kYesNo},
    {"multicoloredwaveform", false, CORVANE_FLAG(waveformColored), FlagText::kYesNo},
    {"multicoloredwaveformoverview", false, CORVANE_FLAG(waveformOverviewColored),
     FlagText::kYesNo},
    {"folderopenclosemode", false, CORVANE_FLAG(folderOpenCloseMode), FlagText::kNone},
    {"automatchbpm", false, CORVANE_FLAG(autoMatchBpm), FlagText::kYesNo},
    {"autocue", false, CORVANE_FLAG(autoCue), FlagText::kNone},
    {"hotcues", false, CORVANE_FLAG(hotCues), FlagText::kNone},
    {"msnstatusupdates", false, CORVANE_FLAG(msnStatusUpdates), FlagText::kNone},
    {"loopsetsstartofloop", false, CORVANE_FLAG(loopSetStart), FlagText::kYesNo},
    {"tempocontrol_enableonstartup", false, CORVANE_FLAG(tempoControlEnableOnStartup),
     FlagText::kYesNo},
    {"tempocontrol_dynamicquality", false, CORVANE_FLAG(tempoControlDynamicQuality),
     FlagText::kNone},
    {"jogbackspindetection", false, CORVANE_FLAG(hidJogBackspinDetection), FlagText::kYesNo},
    {"jogforwardspindetection", false, CORVANE_FLAG(hidJogForwardSpinDetection),
     FlagText::kYesNo},
    {"midipitchsliderrelative", false, CORVANE_FLAG(hidRelativePitchSlider), FlagText::kYesNo},
    {"readlengthwhilebrowsing", false, CORVANE_FLAG(readLengthWhileBrowsing), FlagText::kYesNo},
    {"disablecrossfader", false, CORVANE_FLAG(crossfaderDisabled), FlagText::kYesNo},
    {"accuratemp3time", false, CORVANE_FLAG(accurateMp3Time), FlagText::kYesNo},
    {"writetags", false, CORVANE_FLAG(writeTags), FlagText::kYesNo},
    {"overwritereadonlyfiles", false, CORVANE_FLAG(overwriteReadOnlyFiles), FlagText::kYesNo},
    {"deletefromwaitlistonload", false, CORVANE_FLAG(deleteFromWaitlistOnLoad), FlagText::kYesNo},
    {"loadfirstcuepointonload", false, CORVANE_FLAG(loadFirstCuePointOnLoad), FlagText::kYesNo},
    {"replaygain", false, CORVANE_FLAG(useReplayGain), FlagText::kNone},
    // "tooltips" is the skin engine's own switch.
};

#undef CORVANE_FLAG

// The switch of a row for the player; null when the player names no deck.
bool* flagOf(Corvane& app, const FlagRow& row, int player) {
    // As with the numeric rows, a whole-program switch borrows deck 0 to have a deck to pass, so
    // it is found whatever player is given.
    CorvanePlayer* deck = deckOf(app, row.perDeck ? player : 0);
    return deck ? row.flag(app, *deck) : nullptr;
}

// --- device routing texts ------------------------------------------------------------------

bool validRouting(int n) { return n >= 0 && n < CorvaneCore::kDeckCount; }

// Channels are stored from 0 and shown from 1, so {0, 1} reads "1/2". The text is empty only when
// both are negative; with one negative the pair is still shown, {2, -1} as "3/0".
std::string channelsText(const std::array<int, 2>& pair) {
    if (pair[0] < 0 && pair[1] < 0) return std::string();
    return intToText(pair[0] + 1) + "/" + intToText(pair[1] + 1);
}

// What the top bar and the Options window say about the sound, short enough for a narrow
// field: which output device plays, and which could not open and in a word or two why.
// The device's own error text, with the sound libraries' details, is in the log. The first
// row whose marker the error text holds answers.
struct SoundProblem {
    // Searched for anywhere in the error text, with case counting.
    const char* marker;
    const char* words;
};
// Order matters because the first marker found wins. The broad "ASIO device" stands last, so a
// text that also holds an earlier marker gets that marker's words.
constexpr SoundProblem kSoundProblems[] = {
    {"AUDCLNT_E_DEVICE_INVALIDATED", "not found"},
    {"AUDCLNT_E_ENDPOINT_CREATE_FAILED", "not found"},
    {"Unable to find device", "not found"},
    {"Unable to activate device", "not found"},
    {"Device not found", "not found"},
    {"AUDCLNT_E_DEVICE_IN_USE", "in use"},
    {"AUDCLNT_E_SERVICE_NOT_RUNNING", "server not running"},
    {"ASIO device", "not running"},
};
// Used for an error text that holds none of the markers, an empty one included.
constexpr const char* kDeviceFailed = "did not open";
constexpr const char* kNoSoundDevice = "No sound device open";

// For example, an error text containing "AUDCLNT_E_DEVICE_IN_USE" is cut down to "in use",
// whatever else stands around it.
std::string soundProblemWords(const std::string& error) {
    for (const SoundProblem& p : kSoundProblems)
        if (error.find(p.marker) != std::string::npos) return p.words;
    return kDeviceFailed;
}

// The first device that fits both the name and the direction gives the answer, even if it is
// closed; later matches are not tried. The result is empty when no device fits.
std::string deviceInfo(Corvane& app, const std::string& name, bool output) {
    for (CorvaneAudioDevice* d : app.soundDevices.audioDevices) {
        if (!d || !(output ? d->isOutput : d->acceptsInput) || !d->matchesName(name)) continue;
        // A restart's worker is still writing what the device says about itself.
        if (d->restarting()) return "Not connected";
        // Being open is tested before openFailed, so a device that is running is described by its
        // format even if the failure mark is set.
        if (d->isOpen())
            return intToText(output ? d->outputChannelCount : d->inputChannelCount) + " chans, " +
                   roundDoubleToText(d->sampleRate.load()) + "Hz, " + intToText(d->bitsPerSample) +
                   " bits";
        // The Options window's field is narrow: the reason in a few words (the whole text
        // is in the log).
        if (d->openFailed) return "Failed: " + soundProblemWords(d->errorText);
        // Reached by a device that is neither open nor marked as failed.
        return "Not connected";
    }
    return std::string();
}

// A device as the settings name it ("<back end> - <device>"), which its own name may lack.
std::string settingsName(Corvane& app, const CorvaneAudioDevice& d) {
    // Empty names are routings with no device set and are skipped, so they cannot be taken for
    // this device's name.
    for (const std::string& name : app.outputDeviceNames)
        if (!name.empty() && d.matchesName(name)) return name;
    return d.getName();
}

// "<device>: playing" while every output device plays; "<device>: <why>" for the first
// that failed, and after it the one that plays, if any.
std::string soundStatus(Corvane& app) {
    // One pass keeps the first failed and the first playing output device; the text is put
    // together afterwards, so the order of the two in the list does not matter.
    const CorvaneAudioDevice* failed = nullptr;
    const CorvaneAudioDevice* playing = nullptr;
    for (CorvaneAudioDevice* d : app.soundDevices.audioDevices) {
        // Input-only devices are left out: their failure does not show in this status.
        if (!d || !d->isOutput) continue;
        if (d->isOpen()) {
            if (!playing) playing = d;
        } else if (!d->restarting() && d->openFailed && !failed) {
            failed = d;  // a restarting device's worker may be writing the error text
        }
    }
    // With no failure noted there are two outcomes: a device plays, or none is open. The second
    // also covers devices that are restarting or were not marked as failed.
    if (!failed) return playing ? settingsName(app, *playing) + ": playing" : kNoSoundDevice;
    // With a device A that is in use elsewhere and a device B that is open, the whole text reads
    // "A: in use; B plays".
    std::string text = settingsName(app, *failed) + ": " + soundProblemWords(failed->errorText);
    if (playing) text += "; " + settingsName(app, *playing) + " plays";
    return text;
}

// The same number reads differently with the mixer setting: 0 is "Deck 1" with an external mixer
// and "Master" without.
std::string routingName(Corvane& app, int n) {
    constexpr const char* kDecks[] = {"Deck 1", "Deck 2", "Deck 3"};
    constexpr const char* kOutputs[] = {"Master", "Headphones", "Output 3"};
    if (n >= 0 && n < 3) return app.useExternalMixer ? kDecks[n] : kOutputs[n];
    // Numbers past the named three are counted from 1, so 3 gives "Deck 4" or "Output 4".
    // deviceText keeps negative numbers away from here.
    return (app.useExternalMixer ? "Deck " : "Output ") + intToText(n + 1);
}

// For the routing names, n is the player number used as a routing index. "Skin" and "SoundStatus"
// ignore it and so must be answered before the range check.
Text deviceText(Corvane& app, const std::string& name, int n) {
    if (name == "Skin") return app.skinName;
    if (name == "OutputName") return n >= 0 ? Text(routingName(app, n)) : std::nullopt;
    if (name == "SoundStatus") return soundStatus(app);
    // Everything below indexes the routing arrays, so this check must stay above those lines.
    // "OutputName" stands before it because it can name outputs beyond the deck count.
    if (!validRouting(n)) return std::nullopt;
    const size_t i = size_t(n);
    if (name == "OutputDevice") return app.outputDeviceNames[i];
    if (name == "InputDevice") return app.inputDeviceNames[i];
    if (name == "OutputChannels") return channelsText(app.outputChannels[i]);
    if (name == "InputChannels") return channelsText(app.inputChannels[i]);
    if (name == "OutputDeviceInfo") return deviceInfo(app, app.outputDeviceNames[i], true);
    if (name == "InputDeviceInfo") return deviceInfo(app, app.inputDeviceNames[i], false);
    return std::nullopt;
}

// An apply button stays lit this long after the devices were opened.
constexpr double kApplyLitMs = 3000;

}  // namespace

// Nothing means that the name is no numeric setting or that its deck does not exist. A setting
// shown as words, such as "cuemode", gives nothing here too.
std::optional<double> getValue(CorvaneSkinInterface& ui, const std::string& name, int player) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    if (!row) return std::nullopt;
    return row->get(ui.app(), *deck);
}

// The result tells whether the name was recognised, not whether anything changed.
bool setValue(CorvaneSkinInterface& ui, const std::string& name, int player, double value) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    if (!row) return false;
    // "vc_signalstrength" has no setter, so writing to it does nothing and still returns true.
    if (row->set) row->set(ui.app(), *deck, value);
    return true;
}

// The bound is the row's constant, but the lookup still needs the deck: a per-deck setting gives
// nothing for a player without one.
std::optional<double> getMinValue(CorvaneSkinInterface& ui, const std::string& name, int player) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    return row ? std::optional<double>(row->min) : std::nullopt;
}

// Follows the same lookup as getMinValue, so for a given name and player both give a bound or
// neither does.
std::optional<double> getMaxValue(CorvaneSkinInterface& ui, const std::string& name, int player) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    return row ? std::optional<double>(row->max) : std::nullopt;
}

// Gives the slider position from 0 to 1 for the split-curve settings, the inverse of
// setValuePercent. Linear rows give nothing.
std::optional<double> getValuePercent(CorvaneSkinInterface& ui, const std::string& name,
                                      int player) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    if (!row || row->curve != Curve::kSplitAtOne) return std::nullopt;
    const double v = row->get(ui.app(), *deck);
    // Values up to 1 fill the left half and values from 1 to max the right half, meeting at 0.5.
    // With a max of 10, the value 5.5 gives 4.5 / 9 * 0.5 + 0.5 = 0.75. A max of 1 would divide by
    // zero, so split rows need a larger one.
    return v <= 1 ? v * 0.5 : (v - 1) / (row->max - 1) * 0.5 + 0.5;
}

bool setValuePercent(CorvaneSkinInterface& ui, const std::string& name, int player,
                     double position) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    if (!row || row->curve != Curve::kSplitAtOne) return false;
    // Undoes the formula in getValuePercent, and the two must change together: with a max of 10,
    // position 0.75 gives 0.25 * 2 * 9 + 1 = 5.5, and position 0.5 gives exactly 1.
    const double v = position <= 0.5 ? 2 * position : (position - 0.5) * 2 * (row->max - 1) + 1;
    // The value is handed to the skin interface under its option name instead of being written
    // through the row's setter; resetValue does the same.
    ui.setValue(skinvalues::kOption, name, player, v);
    return true;
}

bool resetValue(CorvaneSkinInterface& ui, const std::string& name, int player) {
    CorvanePlayer* deck = nullptr;
    const NumericRow* row = numericRow(ui.app(), name, player, &deck);
    // False covers both an unknown name and a row without a reset, such as "buffersize" or
    // "skinresize".
    if (!row || !row->reset) return false;
    ui.setValue(skinvalues::kOption, name, player, *row->reset);
    return true;
}

// The tables are tried in turn: numbers, words, switches, then notices and device texts. The first
// table that knows the name settles it, even with no text: "replaygain_preamp" ends here with
// nothing and is not looked for further on.
std::optional<std::string> getValueText(CorvaneSkinInterface& ui, const std::string& name,
                                        int player) {
    Corvane& app = ui.app();
    CorvanePlayer* deck = nullptr;
    if (const NumericRow* row = numericRow(app, name, player, &deck))
        return row->text ? row->text(row->get(app, *deck)) : std::nullopt;
    for (const WordRow& row : kWords) {
        if (name != row.name) continue;
        CorvanePlayer* owner = deckOf(app, row.perDeck ? player : 0);
        if (!owner) return std::nullopt;
        const int v = row.get(app, *owner);
        // The range test must come before the lookup, because the stored number may lie outside
        // the eight entries.
        if (v >= 0 && v < 8 && row.words[v]) return std::string(row.words[v]);
        return row.numberFallback ? Text(intToText(v)) : std::nullopt;
    }
    for (const FlagRow& row : kFlags) {
        if (name != row.name) continue;
        const bool* flag = flagOf(app, row, player);
        // Nothing is returned for a missing deck as well as for a switch that has no text.
        if (!flag || row.text == FlagText::kNone) return std::nullopt;
        if (row.text == FlagText::kWords) return std::string(*flag ? row.onText : row.offText);
        // Yes and No come from the interface's lit state for this option, while the kWords rows
        // above read the flag itself.
        return std::string(ui.isActive(skinvalues::kOption, name, player, nullptr) ? "Yes" : "No");
    }
    if (name == "DeckNotice") return ui.deckNotice(player);
    // A running notice takes the place of the sound state. Once it has run out the text is empty,
    // and the call falls through to deviceText, which answers the same name with soundStatus.
    if (name == "SoundStatus") {
        if (std::string notice = ui.statusNotice(); !notice.empty()) return notice;
    }
    return deviceText(app, name, player);
}

// The switches are tried first, then three names with rules of their own. Nothing means an unknown
// name or a switch whose deck does not exist, which differs from false, a known one that is not
// lit.
std::optional<bool> isActive(CorvaneSkinInterface& ui, const std::string& name, int player) {
    Corvane& app = ui.app();
    for (const FlagRow& row : kFlags)
        if (sameNoCase(name, row.name)) {
            const bool* flag = flagOf(app, row, player);
            return flag ? std::optional<bool>(*flag) : std::nullopt;
        }
    // Lit for the value 1 ("Yes") alone; 2 ("Smart") is not lit.
    if (sameNoCase(name, "streamingmode")) return app.streamingMode == 1;
    // The player is a routing index here. One that is out of range gives false, not nothing, and
    // is checked before the array is read.
    if (sameNoCase(name, "inputdevice"))
        return validRouting(player) && !app.inputDeviceNames[size_t(player)].empty();
    if (sameNoCase(name, "applyaudiosettings")) {
        const double opened = app.soundDevices.lastDeviceOpenTime;
        // An open time of 0 or less counts as never opened; without that test the button would be
        // lit while the clock itself is still below 3000. Opened at 10000, it is lit up to 12999
        // and dark from 13000.
        return opened > 0 && app.clockMs() - opened < kApplyLitMs;
    }
    return std::nullopt;
}

}  // namespace corvane::options

namespace corvane {

namespace {

// Long enough to read a short line after the press that caused it.
constexpr double kNoticeMs = 4000;

}  // namespace

// A new notice replaces the old text and starts the time afresh, so notices do not queue: one
// noted at 10000 is shown until just before 14000, unless another comes.
void CorvaneSkinInterface::note(Notice& notice, const std::string& text) {
    notice = {text, app_.clockMs() + kNoticeMs};
}

// Nothing clears a notice when its time is over; the clock is compared at each reading, and an
// expired one reads as empty.
std::string CorvaneSkinInterface::shown(const Notice& notice) const {
    return app_.clockMs() < notice.shownUntil ? notice.text : std::string();
}

// A deck number outside the array is dropped without a sign to the caller, so it can be passed on
// unchecked.
void CorvaneSkinInterface::noteOnDeck(int deck, const std::string& text) {
    if (deck < 0 || deck >= int(deckNotices_.size())) return;
    note(deckNotices_[size_t(deck)], text);
}

// An empty string stands for a bad deck number, no notice or an expired one alike. getValueText
// passes it on for "DeckNotice" as an empty text, not as nothing.
std::string CorvaneSkinInterface::deckNotice(int deck) const {
    if (deck < 0 || deck >= int(deckNotices_.size())) return std::string();
    return shown(deckNotices_[size_t(deck)]);
}

// There is a single status notice for the whole program, so a later one from any source overwrites
// it.
void CorvaneSkinInterface::noteOnStatusLine(const std::string& text) {
    note(statusNotice_, text);
}

// getValueText relies on the empty result to know when to show the sound state again.
std::string CorvaneSkinInterface::statusNotice() const {
    return shown(statusNotice_);
}

}  // namespace corvane
