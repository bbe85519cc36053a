// The sampler's buttons: play and stop, bends, cue volume and repeat, captures from a deck,
// sample sets, output routing and tempo matching. The slot is the object's player.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/sampler/Sampler.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"

namespace corvane::actions {

using namespace appvalues;

namespace sampleractions {

// A slot counts as loaded above this length; tempos at or below the floor are not used.
constexpr double kLoadedLength = 100;
constexpr double kLowestBpm = 10;
constexpr double kBendPercent = 2.0;

std::string sampleSetsFolder(Corvane& app) {
    return app.userDataFolder() + "/samplesets";
}

// The tempo of a deck as the match rows show it; 0 outside 0..3.
double deckBpm(Corvane& app, int deck) {
    // getDeck gives null for a number outside 0..3, and the resulting 0 lies under kLowestBpm, so
    // a match to such a deck changes nothing.
    CorvanePlayer* d = app.getDeck(deck);
    return d ? d->getBpm(true, true, false, 0) : 0;
}

// "createfromloop:", "createfromdeck:" and "createfromloopordeck:" on deck c.deck.
void capture(ActionCall& c, bool fromLoop, bool fromDeck) {
    CorvanePlayer* d = c.player();
    SamplerBank& bank = *c.app.sampler;
    if (!d || c.spec.empty()) return;
    // Only the last character names the slot, counted from 0: "createfromdeck:3" gives 3. The deck
    // comes from c.deck instead.
    const int slot = c.spec.back() - '0';
    if (slot < 0 || slot >= SamplerBank::kSlotCount) return;
    const bool loaded = d->trackLoaded && d->getEngine();
    // With both flags the state of the deck decides: a running loop is captured, otherwise the
    // track's file is loaded, without the position, loop and pitch that "createfromdeck:" copies.
    if (fromLoop && fromDeck) {
        if (!loaded) return;
        if (d->isLooping())
            bank.captureLoop(slot, d->getEngine());
        else if (d->getTag())
            bank.loadSample(d->getTag()->path, slot);
    } else if (fromLoop) {
        if (d->getEngine()) bank.captureLoop(slot, d->getEngine());
    } else {
        // The load comes last in this test, so it runs only for a loaded deck with a tag. If it
        // fails, the deck's settings must not be copied onto whatever the slot holds.
        if (!loaded || !d->getTag() || !bank.loadSample(d->getTag()->path, slot)) return;
        // The slot takes over the deck's state. Playing is copied last, so position, loop and
        // pitch are already set when the slot starts.
        for (int id :
             {kPropPosition, kPropLoopIn, kPropLoopOut, kPropLoopActive, kPropPitch, kPropPlaying})
            bank.setSlotProperty(slot, id, d->getEngineValue(id, 0));
    }
}

// A sample set saved into a folder writes the filled slots' descriptors (and recorded
// sounds) there and deletes those of the empty slots; both lists of sample sets make
// their folder.
bool samplerTouchesFiles(const std::string& spec) {
    // The prefix covers both the bare "savesampleset" and "savesampleset:" with a name, while
    // "loadsampleset" must match whole, so loading a named set gives false.
    return startsWith(spec, "savesampleset") || spec == "loadsampleset";
}

// Bare specifiers such as "match" open a popup whose rows carry the longer forms, such as
// "match:02", handled by later branches. Branches placed after the slotValid test may use the slot
// unchecked; those before it must not rely on it.
bool samplerPress(ActionCall& c) {
    SamplerBank& bank = *c.app.sampler;
    const std::string& s = c.spec;
    // The same field is a sampler slot here and a deck in capture, which reads it through
    // c.player().
    const int slot = c.deck;
    const bool slotValid = slot >= 0 && slot < SamplerBank::kSlotCount;

    if (startsWith(s, "createfromloopordeck:"))
        capture(c, true, true);
    else if (startsWith(s, "createfromloop:"))
        capture(c, true, false);
    else if (startsWith(s, "createfromdeck:"))
        capture(c, false, true);
    else if (s == "opensampler")
        c.ui.executeAction(skinvalues::kShowWindow, "_sampler", 0);
    else if (startsWith(s, "loadsampleset:"))
        c.app.loadSampleSet(s.substr(14));
    else if (startsWith(s, "savesampleset:"))
        c.app.saveSampleSet(s.substr(14));
    else if (s == "loadsampleset") {
        const std::string folder = sampleSetsFolder(c.app);
        if (!isDirectory(folder)) makeDirectory(folder);
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        std::vector<std::string> names;
        std::error_code error;
        // Given an error code, the iterator yields an empty range when the folder cannot be
        // opened, instead of throwing.
        for (const auto& e : std::filesystem::directory_iterator(folder, error))
            if (e.is_directory(error)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted for a stable menu.
        std::sort(names.begin(), names.end());
        const std::string current = getFileName(c.app.sampleSetName);
        for (const std::string& name : names) {
            addPopupRow(*list, name, "Sampler", "loadsampleset:" + name, slot);
            // The row just added is the last one, hence count minus 1. Only the file name part of
            // the current set is compared, ignoring case.
            if (equalsNoCase(name, current)) list->setHighlightedRow(int(list->getItemCount()) - 1);
        }
        showPopup(c, *list);
    } else if (s == "savesampleset") {
        const std::string folder = sampleSetsFolder(c.app);
        if (!isDirectory(folder)) makeDirectory(folder);
        // Nothing is saved yet: the box is handed a specifier with the "savesampleset:" prefix,
        // which the branch above handles.
        c.ui.showInputBox(kSampler, "savesampleset:" + folder + "/%value%", slot,
                          "Enter name of the sampleset", getFileName(c.app.sampleSetName));
    } else if (s == "loadsamplesetonstartup") {
        c.app.loadSampleSetOnStartup = !c.app.loadSampleSetOnStartup;
    } else if (s == "outputchannel") {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        // Labels count from 1 and specifiers from 0: "Output #3" carries "outputchannel:02", which
        // is parsed back to 2.
        for (int i = 0; i < 4; ++i)
            addPopupRow(*list, "Output #" + std::to_string(i + 1), "Sampler",
                        "outputchannel:" + twoDigits(i), slot);
        showPopup(c, *list);
    } else if (startsWith(s, "outputchannel:")) {
        c.ui.setValue(kSamplerCc, "outputchannel", slot, parseDouble(s.substr(14)));
    } else if (startsWith(s, "outputtoplayer:")) {
        c.ui.setValue(kSamplerCc, "outputtoplayer", slot, parseDouble(s.substr(15)));
    } else if (s == "match") {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        for (int i = 0; i < 4; ++i) {
            CorvanePlayer* d = c.app.getDeck(i);
            // Only playing decks are offered, so the list can end up with sampler slots alone or
            // with no rows.
            if (!d || !(d->getEngineValue(kPropPlaying, 0) > 0.5)) continue;
            addPopupRow(*list,
                        "Match to player #" + std::to_string(i + 1) + " (" +
                            std::to_string(int(std::lround(deckBpm(c.app, i)))) + " bpm)",
                        "Sampler", "match:" + twoDigits(i), slot);
        }
        for (int j = 0; j < SamplerBank::kSlotCount; ++j) {
            if (!(bank.getSlotProperty(j, kPropLength) > kLoadedLength)) continue;
            // The S sets slots apart from decks: slot 5 is labelled #6 and carries "match:S05".
            // The tempo is rounded for the label only; the match itself reads it afresh.
            addPopupRow(*list,
                        "Match to sampler slot #" + std::to_string(j + 1) + " (" +
                            std::to_string(int(std::lround(bank.getSlotBpmValue(j, 0)))) + " bpm)",
                        "Sampler", "match:S" + twoDigits(j), slot);
        }
        showPopup(c, *list);
    } else if (startsWith(s, "match:")) {
        if (!slotValid) return true;
        double target = 0;
        if (startsWith(s, "match:S")) {
            const int other = parseInt(s.substr(7));
            if (other < 0 || other >= SamplerBank::kSlotCount) return true;
            target = bank.getSlotBpm(other, true);
        } else {
            target = deckBpm(c.app, parseInt(s.substr(6)));
        }
        const double own = bank.getSlotBpm(slot, false);
        // Both tempos must exceed the floor, which also keeps an unknown tempo of 0 out of the
        // division. The pitch is a ratio: a target of 126 over an own tempo of 120 sets 1.05.
        if (target > kLowestBpm && own > kLowestBpm)
            bank.setSlotProperty(slot, kPropPitch, target / own);
    } else if (!slotValid) {
        // From here on each branch acts on the slot itself, so a number outside the bank ends the
        // press.
        return true;
    } else if (s == "play") {
        // Playing is held as 0 or 1, so 1 minus the value toggles it.
        bank.setSlotProperty(slot, kPropPlaying, 1 - bank.getSlotProperty(slot, kPropPlaying));
    } else if (s == "playfromstart") {
        // Rewinding before starting keeps the old position from being heard.
        bank.setSlotProperty(slot, kPropPosition, 0);
        bank.setSlotProperty(slot, kPropPlaying, 1);
    } else if (s == "stop") {
        // Here the order is reversed: the slot is silenced first, so the jump to the start is not
        // heard.
        bank.setSlotProperty(slot, kPropPlaying, 0);
        bank.setSlotProperty(slot, kPropPosition, 0);
    } else if (s == "bendup" || s == "benddown") {
        bank.setTempoOffset(s == "bendup" ? kBendPercent : -kBendPercent, slot);
    } else if (s == "volume_cue") {
        // A toggle between silence and the application's cue level; a volume of 0.01 or less
        // counts as off.
        if (bank.getSlotCueVolume(slot) > 0.01)
            bank.setSlotCueVolume(slot, 0);
        else
            bank.setSlotCueVolume(slot, c.app.getCueLevelAll());
    } else if (s == "loop_sample") {
        bank.setSlotProperty(slot, kPropRepeatAtEnd,
                             1 - bank.getSlotProperty(slot, kPropRepeatAtEnd));
    }
    // An unknown specifier ends here too, and gives the same result as a handled one.
    return true;
}

}  // namespace sampleractions

}  // namespace corvane::actions
