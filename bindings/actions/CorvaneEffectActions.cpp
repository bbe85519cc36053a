// The effect buttons of a deck's chains and of the master chain: built-in effects on and
// off, the equaliser kills, parameters by name, the automatic gain control, the plug-in
// slots with their presets and menu, the touch pad and LFO bindings; and the video
// effect, transition, source and crop buttons.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "dsp/VstPlugin.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/deck/CuePoint.h"
#include "engine/player/Player.h"
#include "platform/capture/CaptureReader.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinWindow.h"
#include "video/VideoCapture.h"
#include "video/VideoPlayerAVCodec.h"

namespace corvane::actions {

using namespace appvalues;

namespace effectactions {

// Used in the slot menu for the rows that show state: the slot's title and the name of its current
// program.
constexpr uint32_t kGrey = rgbColour(0x7f7f7f);

// Null when the action has no player; the callers test the result before they use it.
EffectGroup* mainChain(ActionCall& c) {
    CorvanePlayer* d = c.player();
    return d ? d->getMainEffects() : nullptr;
}

// Switches one named effect of the deck's chain. The name is lower-cased in the skin object
// itself, so the object keeps the lower-case form after the press; the comparisons below are exact
// and rely on it. A name that matches nothing is ignored.
bool effectOnOffPress(ActionCall& c) {
    c.object.valueSpecifier = toLowerCase(c.object.valueSpecifier);
    const std::string& name = c.object.valueSpecifier;
    CorvanePlayer* d = c.player();
    EffectGroup* chain = mainChain(c);
    if (!d || !chain) return true;
    // Both equaliser names lead to the same effect, so a skin may use either.
    static const struct {
        const char* name;
        int effect;
    } kToggles[] = {{"filter", EffectGroup::kFilterPair},
                    {"bitcrusher", EffectGroup::kBitCrusher},
                    {"flanger", EffectGroup::kFlanger},
                    {"gapper", EffectGroup::kGate},
                    {"reverb", EffectGroup::kReverb},
                    {"equalizer", EffectGroup::kEqualiser},
                    {"3-band equalizer", EffectGroup::kEqualiser}};
    for (const auto& t : kToggles)
        if (name == t.name) {
            chain->setEnabled(t.effect, chain->isEnabled(t.effect) ? 0 : 1);
            return true;
        }
    if (name == "tempocontrol") {
        if (d->keylockOn) {
            d->keylockOn = false;
        } else {
            // A playing deck locks at the pitch it has now, a stopped one at 1.0. Switching off
            // leaves this value alone, since the next switch-on sets it afresh.
            d->keylockPitch = d->isPlaying() ? d->getPitch(false) : 1.0;
            d->keylockOn = true;
        }
        // Needed for both directions, as the branches above change the deck's fields and nothing
        // else.
        d->updateKeylock();
    } else if (name == "echo") {
        // Full feedback with no input holds what the echo has.
        const bool holding = c.ui.getValue(kEffect, "echo_echo", c.deck) > 0.01;
        // Feedback and input change together. From rest, feedback goes to 0.999 and the source to
        // 0; the next press reads 0.999, which is above 0.01, and puts back 0 and 1. A remainder
        // of 0.01 or less counts as not holding.
        c.ui.setValue(kEffect, "echo_echo", c.deck, holding ? 0 : 0.999);
        c.ui.setValue(kEffect, "echo_source", c.deck, holding ? 1 : 0);
    }
    return true;
}

// Tries three readings of the specifier in turn: a kill name, then "name|value", then a bare
// parameter name. The kills go straight to the chain, the other two through the skin interface's
// values.
bool effectPress(ActionCall& c) {
    static const struct {
        const char* name;
        int parameter;
    } kKills[] = {{"eq_low_kill", 2}, {"eq_mid_kill", 5}, {"eq_high_kill", 8}};
    for (const auto& k : kKills)
        if (c.spec == k.name) {
            // The kill is held as 0 or 1, so one minus the value flips it. Without a chain the
            // press still ends here and does not fall through to the parameter names.
            if (EffectGroup* chain = mainChain(c))
                chain->setParameter(
                    EffectGroup::kEqualiserKills, k.parameter, 0,
                    1 - chain->getParameter(EffectGroup::kEqualiserKills, k.parameter));
            return true;
        }
    const size_t bar = c.spec.find('|');
    if (bar == std::string::npos) {
        // Mirrors the parameter within its range: 0 becomes 1 and 1 becomes 0, but a knob at 0.25
        // goes to 0.75. It works as an on/off switch for a parameter that stands at one of its
        // ends.
        c.ui.setValuePercent(kEffect, c.spec, c.deck,
                             1 - c.ui.getValuePercent(kEffect, c.spec, c.deck));
    } else {
        // The number is set as a plain value, not as a share of the range as in the branch above.
        // Spaces around the bar are dropped, so "name | 0.5" sets "name" to 0.5.
        c.ui.setValue(kEffect, trimSpaces(c.spec.substr(0, bar)), c.deck,
                      parseDouble(trimSpaces(c.spec.substr(bar + 1))));
    }
    return true;
}

// Mirrors a surround parameter within its range, as a bare name does in effectPress.
bool surroundEffectPress(ActionCall& c) {
    auto flip = [&c](const std::string& name) {
        c.ui.setValuePercent(kSurroundEffect, name, c.deck,
                             1 - c.ui.getValuePercent(kSurroundEffect, name, c.deck));
    };
    flip(c.spec);
    // The end of the echo source takes its start along. Each is mirrored from its own value, so
    // neither is copied from the other.
    if (c.spec == "echo_source_end") flip("echo_source");
    return true;
}

// Takes "name|value" and ignores a specifier without a bar. The name is passed on as written,
// spaces included.
bool effectBpmPress(ActionCall& c) {
    const size_t bar = c.spec.find('|');
    if (bar != std::string::npos)
        c.ui.setValue(kEffectBpm, c.spec.substr(0, bar), c.deck,
                      parseDouble(c.spec.substr(bar + 1)));
    return true;
}

// Binds one axis of the deck's touch pad to a value and its specifier, given as "value|specifier".
// Exactly one bar is accepted; with none or with two the present binding stays.
bool touchPadAxisPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    const size_t bar = c.spec.find('|');
    if (!d || bar == std::string::npos || c.spec.find('|', bar + 1) != std::string::npos)
        return true;
    // Both axes share this handler, so the pressed object's own value tells which one is meant:
    // index 0 for X, 1 otherwise.
    const size_t axis = c.object.value == kTouchPadX ? 0 : 1;
    d->touchPadValue[axis] = c.ui.valueIdFromName(c.spec.substr(0, bar));
    d->touchPadSpecifier[axis] = c.spec.substr(bar + 1);
    return true;
}

bool lfoEnabledPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->modulator.on = !d->modulator.on;
    return true;
}

// Chooses what the deck's LFO drives, in two parts: the value and that value's specifier. A press
// with a specifier stores the choice; one without opens a popup whose rows send the same action
// again with the chosen name, which then takes the storing branch.
bool lfoTargetPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    c.ui.loadSupportLists(c.app.programFolder() + "/settings");
    const bool isValue = c.object.value == kLfoControlValue;
    if (!c.spec.empty()) {
        if (isValue)
            d->modulator.valueId = c.ui.valueIdFromName(c.spec);
        else
            d->modulator.specifier = c.spec;
        return true;
    }
    SkinListBox* list = beginPopup(c);
    if (!list) return true;
    // The spaces at both ends make the search match whole words, so " slider " is not found in "
    // sliders ". The value list is narrowed to entries for sliders, the specifier list to those
    // that name the value already chosen; the value should therefore be picked first.
    const std::string wanted =
        isValue ? " slider " : " " + toLowerCase(c.ui.getValueName(d->modulator.valueId)) + " ";
    const auto& entries = isValue ? c.ui.objectValueList : c.ui.objectSpecifierList;
    const char* value = isValue ? "LFO_ControlValue" : "LFO_ControlValueSpecifier";
    for (const SupportListEntry& e : entries)
        if (e.context.find(wanted) != std::string::npos)
            addPopupRow(*list, e.name, value, e.name, c.deck);
    showPopup(c, *list);
    return true;
}

bool lfoSpeedPress(ActionCall& c) {
    c.ui.setValue(kLfoSpeed, std::string(), c.deck, parseDouble(c.spec));
    return true;
}

// One setting for the whole program, so the deck of the button plays no part.
bool cuePreFxPress(ActionCall& c) {
    c.app.cuePreFx = !c.app.cuePreFx;
    return true;
}

// The gain stage's full level.
constexpr double kFullGain = 10000;

// Switching on first brings the gain to full and then sets the flag, so the control starts from a
// known level. Switching off clears the flag alone and leaves the gain where it was.
bool agcPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    EffectGroup* chain = mainChain(c);
    if (!d) return true;
    if (d->automaticGainControl) {
        d->automaticGainControl = false;
        return true;
    }
    // The level is kept twice, in the deck and in the chain's gain effect, and both are set to the
    // same figure. A deck without a chain still gets its own copy and the flag.
    d->inputGain = kFullGain;
    if (chain) chain->setParameter(EffectGroup::kGainEffect, 0, 0, kFullGain);
    d->automaticGainControl = true;
    return true;
}

// --- plug-in slots ----------------------------------------------------------------------------

// A slot specifier: two digits, then " main" for the master chain.
struct SlotRef {
    // Not owned. Null stands for a bad slot number as well as for a missing chain, so callers need
    // just this one test.
    EffectGroup* chain = nullptr;
    int slot = 0;  // 0..3
    // The chain numbers its plug-in slots on from kFirstSlot, so slot 2 is effect kFirstSlot + 2.
    int id() const { return EffectGroup::kFirstSlot + slot; }
    VstPlugin* plugin() const { return chain ? chain->getVstPlugin(id()) : nullptr; }
    bool loaded() const {
        VstPlugin* p = plugin();
        return p && p->isLoaded();
    }
};

// Turns a specifier into a chain and slot: "03 main" gives slot 3 of the master chain, "03" slot 3
// of the action's deck. By default the suffix is " main" with its space, in either case; with
// mainWithoutCase false it must be lower-case "main", and the space is not required.
SlotRef slotOf(ActionCall& c, const std::string& spec, bool mainWithoutCase = true) {
    SlotRef r;
    r.slot = spec.size() >= 2 ? parseInt(spec.substr(0, 2)) : parseInt(spec);
    const bool master =
        mainWithoutCase ? endsWith(toLowerCase(spec), " main") : endsWith(spec, "main");
    // A slot out of range returns an empty reference with no chain, so no caller can reach past
    // the slots.
    if (r.slot < 0 || r.slot >= EffectGroup::kSlots) return SlotRef{};
    // A negative deck means the master chain even when the suffix is absent.
    if (master || c.deck < 0)
        r.chain = c.app.masterEffects.get();
    else
        r.chain = mainChain(c);
    return r;
}

// Showing and loading both find the window by this name, so they must pass the same deck and the
// same specifier text. Deck 0 with "01" gives "_vstwindow001".
std::string vstWindowName(int deck, const std::string& spec) {
    return "_vstwindow" + std::to_string(deck) + spec;
}

// Where plug-ins are looked for when none was loaded yet.
std::string defaultVstFolder() {
    const char* home = std::getenv("HOME");
    const std::string candidates[] = {std::string(home ? home : "") + "/.vst", "/usr/lib/vst",
                                      "/usr/local/lib/vst"};
    // The first folder that exists wins, the user's own before the system's.
    for (const std::string& f : candidates)
        if (isDirectory(f)) return f + "/";
    // With no such folder the result is empty, and the load dialog is opened without a starting
    // folder.
    return std::string();
}

// The editor window of a slot: the plug-in's editor over the whole window under a title bar.
std::string vstWindowText(const std::string& name, const std::string& spec, int deck) {
    // The editor object carries the slot specifier and the deck. The title bar comes after it in
    // the text and has a fixed height of 15, while the editor takes the full width and height.
    return "<WINDOW><NAME>" + name +
           "</NAME><OBJECT><NAME>vsteditor</NAME><TYPE>Special</TYPE><VALUE>VSTEditor</"
           "VALUE><VALUESPECIFIER>" +
           spec + "</VALUESPECIFIER><PLAYER>" + std::to_string(deck) +
           "</PLAYER><POSITION><X>0</X><Y>0</Y><WIDTHPRCNT>100</WIDTHPRCNT><HEIGHTPRCNT>100</"
           "HEIGHTPRCNT></POSITION></OBJECT>" +
           "<OBJECT><TYPE>TitleBar</TYPE><VALUE>TitleBar</VALUE><LEFT-ACTION>default</"
           "LEFT-ACTION><POSITION><X>0</X><Y>0</Y><WIDTHPRCNT>100</WIDTHPRCNT><HEIGHT>15</HEIGHT></"
           "POSITION></OBJECT></WINDOW>";
}

// Shows or hides the editor of a loaded plug-in. The window is made at the first showing and found
// again by name afterwards, so it keeps the place the user gave it.
bool vstShowPress(ActionCall& c) {
    SlotRef r = slotOf(c, c.spec);
    Skin* skin = c.ui.skin;
    if (!r.loaded() || !skin) return true;
    const std::string name = vstWindowName(c.deck, c.spec);
    SkinWindow* w = skin->findWindow(name);
    if (!w) {
        // The window is built before the lock is taken, which keeps the lock to the moment the
        // list changes. The plain pointer stays good after the move, because the list takes over
        // the same object.
        auto made = std::make_unique<SkinWindow>(skin, vstWindowText(name, c.spec, c.deck));
        w = made.get();
        ScopedLock lock(skinLock());
        skin->windows.push_back(std::move(made));
    }
    // The master chain's deck of -1 is brought to instance 0, since the result is used as an
    // index.
    const size_t instance = size_t(std::clamp(c.deck, 0, kWindowInstances - 1));
    if (!w->instances[instance]) return true;
    SkinWindowInstance& place = *w->instances[instance];
    VstPlugin* p = r.plugin();
    if (p->isEditorOpen()) {
        place.wanted = 0;
        p->closeEditor();
        c.ui.windowsChanged = true;
        return true;
    }
    // The editor is opened in the instance's own window before its size is asked for; the window
    // then takes that size.
    p->openEditor(reinterpret_cast<void*>(place.windowHandle));
    VstPlugin::EditorRect size;
    if (!p->getEditorRect(size)) return true;
    place.wanted = 1;
    w->width = float(size.right - size.left);
    w->height = float(size.bottom - size.top);
    // A place of 0, 0 is taken to mean not placed yet, and the window starts at the position of
    // the button pressed.
    if (place.x == 0 && place.y == 0 && c.object.position) {
        place.x = c.object.position->x;
        place.y = c.object.position->y;
    }
    // Back inside the monitor it is on.
    if (c.ui.monitors)
        for (const PopupMonitor& m : c.ui.monitors()) {
            // The monitor is the one that holds the window's top left corner; right and bottom
            // edges belong to the next one. If no monitor holds it, the place is left as it is.
            if (place.x < float(m.full[0]) || place.x >= float(m.full[2]) ||
                place.y < float(m.full[1]) || place.y >= float(m.full[3]))
                continue;
            // On a monitor from 0 to 1920, a window 400 wide at 1800 moves to 1520. One wider than
            // the monitor is put at its left edge, so that its start stays in view.
            if (place.x + w->width > float(m.full[2]))
                place.x = std::max(float(m.full[0]), float(m.full[2]) - w->width);
            if (place.y + w->height > float(m.full[3]))
                place.y = std::max(float(m.full[1]), float(m.full[3]) - w->height);
            break;
        }
    w->layout(w->width, w->height);
    c.ui.windowsChanged = true;
    return true;
}

// A plug-in is a program: loading one from a path runs its code.
bool vstLoadTouchesFiles(const std::string& spec) {
    // The "++" form is the one that carries a path; without it the press opens the file dialog.
    return spec.find("++") != std::string::npos;
}

// Works in two presses. The first, with just a slot, opens the dialog; the chosen path takes the
// place of %value% and comes back as "slot++path", which the rest of the method loads.
bool vstLoadPress(ActionCall& c) {
    const size_t plus = c.spec.find("++");
    if (plus == std::string::npos) {
        if (c.app.vstFolder.empty()) c.app.vstFolder = defaultVstFolder();
        c.ui.showFileDialog(kEffectVstLoad, c.spec + "++%value%", c.deck, "Select VST effect",
                            std::string(), c.app.vstFolder, true, "VST Plugins (*.so)|*.so");
        return true;
    }
    // The split is at the first "++", so a path may hold more of them: "01 main++/a/b++.so" gives
    // "01 main" and "/a/b++.so".
    std::string slotText = c.spec.substr(0, plus);
    const std::string path = c.spec.substr(plus + 2);
    int deck = c.deck;
    EffectGroup* chain = nullptr;
    // Taken before the "main" suffix is cut off, since the window was named with the full
    // specifier.
    const std::string windowName = vstWindowName(c.deck, slotText);
    if (endsWith(toLowerCase(slotText), "main")) {
        chain = c.app.masterEffects.get();
        // Cuts the four letters of "main" and leaves "01 " with its space, which is trimmed before
        // the number is read.
        slotText = slotText.substr(0, slotText.size() - 4);
        deck = -1;
    } else {
        CorvanePlayer* d = c.player();
        chain = deck < 0 ? c.app.masterEffects.get() : d ? d->getMainEffects() : nullptr;
    }
    if (!chain) return true;
    // The window of the old plug-in is marked as not wanted before the slot gets its new one. The
    // master chain has deck -1 by now and skips this step.
    if (deck >= 0 && c.ui.skin)
        if (SkinWindow* w = c.ui.skin->findWindow(windowName);
            w && deck < kWindowInstances && w->instances[size_t(deck)])
            w->instances[size_t(deck)]->wanted = 0;
    const int slot = parseInt(trimSpaces(slotText));
    if (slot < 0 || slot >= EffectGroup::kSlots) return true;
    chain->loadVst(EffectGroup::kFirstSlot + slot, path);
    // The next load dialog opens where this plug-in came from.
    c.app.vstFolder = getFolder(path);
    return true;
}

bool vstUnloadPress(ActionCall& c) {
    SlotRef r = slotOf(c, c.spec);
    // An empty path is the request to empty the slot.
    if (r.chain) r.chain->loadVst(r.id(), std::string());
    return true;
}

// Moves on through the programs: "01|3" goes three further in slot 1, "01" goes one. A step below
// 1 is raised to 1, so this action does not step backwards.
bool vstScrollPresetPress(ActionCall& c) {
    const size_t bar = c.spec.find('|');
    SlotRef r = slotOf(c, bar == std::string::npos ? c.spec : c.spec.substr(0, bar));
    if (!r.loaded()) return true;
    int step = bar == std::string::npos ? 1 : parseInt(c.spec.substr(bar + 1));
    if (step < 1) step = 1;
    r.chain->setVstProgram(r.id(), r.chain->getVstProgram(r.id()) + step);
    return true;
}

bool vstEnablePress(ActionCall& c) {
    SlotRef r = slotOf(c, c.spec);
    // Asks for a chain but not for a loaded plug-in, so the switch of an empty slot can be changed
    // too.
    if (r.chain) r.chain->setEnabled(r.id(), r.chain->isEnabled(r.id()) ? 0 : 1);
    return true;
}

// Picks a program or lists them. "02++5" selects program 5 of slot 2; "02" opens a popup whose
// rows add "++" and their number, and so come back in the first form.
bool vstPresetPress(ActionCall& c) {
    if (c.spec.size() < 2) return true;
    const size_t plus = c.spec.find("++");
    SlotRef r = slotOf(c, plus == std::string::npos ? c.spec : c.spec.substr(0, plus), false);
    if (!r.loaded()) return true;
    if (plus != std::string::npos) {
        r.chain->setVstProgram(r.id(), parseInt(c.spec.substr(plus + 2)));
        return true;
    }
    SkinListBox* list = beginPopup(c);
    if (!list) return true;
    const int count = r.chain->getVstProgramCount(r.id());
    const int current = r.chain->getVstProgram(r.id());
    for (int n = 0; n < count; ++n) {
        const std::string name = r.chain->getVstProgramName(r.id(), n);
        // The list stops at the first unnamed program instead of skipping it, so that row n is
        // always program n and the highlight falls on the right row.
        if (name.empty()) break;
        addPopupRow(*list, name, "EffectVSTPreset", c.spec + "++" + std::to_string(n), c.deck);
        if (n == current) list->setHighlightedRow(n);
    }
    showPopup(c, *list);
    return true;
}

// Reads three forms: "deck|slot", where a negative deck means the master chain, so "-1|2" is
// master slot 2; a slot alone, on the action's deck; and nothing at all, which is master slot 0.
bool vstMenuPress(ActionCall& c) {
    const size_t bar = c.spec.find('|');
    int deck = c.deck;
    int slot = 0;
    bool master = false;
    if (bar != std::string::npos) {
        deck = parseInt(c.spec.substr(0, bar));
        slot = parseInt(c.spec.substr(bar + 1));
        master = deck < 0;
    } else if (!c.spec.empty()) {
        slot = parseInt(c.spec);
    } else {
        master = true;
    }
    if (slot < 0 || slot >= EffectGroup::kSlots) return true;
    EffectGroup* chain = nullptr;
    if (master)
        chain = c.app.masterEffects.get();
    else if (CorvanePlayer* d = c.app.getDeck(deck))
        chain = d->getMainEffects();
    if (!chain) return true;
    SkinListBox* list = beginPopup(c);
    if (!list) return true;
    const int id = EffectGroup::kFirstSlot + slot;
    // Written back in the form slotOf reads, whatever form came in: slot 2 of the master chain
    // becomes "02 main".
    const std::string spec = twoDigits(slot) + (master ? " main" : "");
    VstPlugin* p = chain->getVstPlugin(id);
    const bool loaded = p && p->isLoaded();
    // The title row has no action. Slots count from 0 in the code but from 1 for the user, so an
    // empty slot 0 reads "VST Slot #1".
    addPopupRow(*list,
                loaded ? chain->getVstPluginName(id) : "VST Slot #" + std::to_string(slot + 1),
                std::string(), spec, c.deck, kGrey);
    addPopupRow(*list, "Load...", "EffectVSTLoad", spec, c.deck);
    // These rows act on a plug-in, so an empty slot offers loading alone.
    if (loaded) {
        addPopupRow(*list, "Unload", "EffectVSTUnLoad", spec, c.deck);
        addPopupRow(*list, chain->isEnabled(id) ? "Disable VST effect" : "Enable VST effect",
                    "EffectVSTEnable", spec, c.deck);
        addPopupRow(*list, "Select Preset...", "EffectVSTPreset", spec, c.deck);
        const std::string program = chain->getVstProgramName(id, chain->getVstProgram(id));
        if (!program.empty()) addPopupRow(*list, program, "EffectVSTPreset", spec, c.deck, kGrey);
        addPopupRow(*list, p->isEditorOpen() ? "Hide GUI..." : "Show GUI...", "EffectVSTShow", spec,
                    c.deck);
    }
    showPopup(c, *list);
    return true;
}

// --- video ------------------------------------------------------------------------------------

// The ".ps" pixel shaders of a support folder, in name order.
std::vector<std::string> shaderFiles(const std::string& folder) {
    std::vector<std::string> names;
    // With an error code given, a folder that cannot be opened yields an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && endsWith(toLowerCase(name), ".ps"))
            names.push_back(name);
    }
    // A directory is read in no particular order, so the sort is what keeps the menu the same from
    // one opening to the next.
    std::sort(names.begin(), names.end());
    return names;
}

// Shared by the effect and the transition buttons: "current" is the caller's own setting and is
// changed in place, "valueName" the action the rows send back. "None" clears the setting, a name
// ending in ".ps" becomes it, and any other specifier opens the popup.
void shaderChoice(ActionCall& c, std::string& current, const char* valueName, const char* folder) {
    if (c.spec == "None") {
        current.clear();
        return;
    }
    if (endsWith(toLowerCase(c.spec), ".ps")) {
        current = c.spec;
        return;
    }
    SkinListBox* list = beginPopup(c);
    if (!list) return;
    addPopupRow(*list, "None", valueName, "None", c.deck);
    if (current.empty()) list->setHighlightedRow(0);
    for (const std::string& name : shaderFiles(c.app.programFolder() + "/support/" + folder)) {
        // The row shows the name without its three-character ending but sends the whole file name,
        // as the ending is what marks a choice when the press comes back.
        addPopupRow(*list, name.substr(0, name.size() - 3), valueName, name, c.deck);
        if (equalsNoCase(name, current)) list->setHighlightedRow(int(list->getItemCount()) - 1);
    }
    showPopup(c, *list);
}

bool videoEffectPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player())
        shaderChoice(c, d->videoEffectName, "VideoEffect", "effects");
    return true;
}

// The transition belongs to the program, unlike the effect, which each deck keeps for itself; it
// can be chosen without a player.
bool videoTransitionPress(ActionCall& c) {
    shaderChoice(c, c.app.videoTransitionName, "VideoTransition", "transitions");
    return true;
}

// The camera names in the order the system lists them.
std::vector<std::string> cameraNames(Corvane& app) {
    capture::V4l2Backend v4l2;
    // The program's own capture backend is used when one is set; otherwise the local V4L2 one
    // serves for this call. The names are copied out, so nothing refers to it afterwards.
    capture::Backend& backend = app.captureBackend ? *app.captureBackend : v4l2;
    std::vector<std::string> names;
    for (const capture::DeviceInfo& device : backend.listDevices()) names.push_back(device.name);
    return names;
}

// The camera source: the capture object made when there is none, the device opened by name.
void openCamera(Corvane& app) {
    // The camera object is made once and kept. Opening is done at each call, so a newly chosen
    // device replaces the one before on the same object.
    if (!app.camera) app.camera = std::make_shared<VideoCapture>(app.captureBackend);
    app.camera->openVideo("capture:" + app.webcamSource);
}

// Marks an overlay that is on; the rows pass 0 for one that is off, which leaves the popup's own
// colour.
constexpr uint32_t kOverlayOn = rgbColour(0xc00000);

// An empty specifier or "main" opens the menu, anything else is a choice. The modes are 0 default,
// 1 slide show, 2 webcam and 3 visuals; the last has no row in the menu but can be set by a
// button.
bool videoSourcePress(ActionCall& c) {
    Corvane& app = c.app;
    if (c.spec.empty() || c.spec == "main") {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        const std::string& s = c.spec;
        addPopupRow(*list, "Default", "VideoSource", s + "Default", c.deck);
        if (app.videoSourceMode == 0) list->setHighlightedRow(0);
        addPopupRow(*list, "Slide Show", "VideoSource", s + "Slide Show", c.deck);
        if (app.videoSourceMode == 1) {
            list->setHighlightedRow(1);
            addPopupRow(*list, "  Select Source...", "PictureSlideShow_Folder", std::string(),
                        c.deck);
        }
        std::string webcam = "Webcam";
        if (!app.webcamSource.empty()) webcam += " (" + app.webcamSource + ")";
        addPopupRow(*list, webcam, "VideoSource", s + "Webcam", c.deck);
        // The webcam row is the third or the fourth, depending on whether the slide show added its
        // source row, so its index is taken from the count.
        if (app.videoSourceMode == 2) list->setHighlightedRow(int(list->getItemCount()) - 1);
        addPopupRow(*list, "  Select Source...", "VideoSource", s + "webcamsource", c.deck);
        addPopupRow(
            *list, "Text Overlay...", "VideoTextOverlay", std::string(), c.deck,
            c.ui.isActive(kVideoTextOverlay, std::string(), c.deck, nullptr) ? kOverlayOn : 0);
        addPopupRow(*list, "Track Overlay", "VideoTrackOverlay", std::string(), c.deck,
                    app.videoTrackOverlay ? kOverlayOn : 0);
        showPopup(c, *list);
        return true;
    }
    std::string spec = c.spec;
    // Rows opened from "main" send it in front of their choice, as in "mainWebcam"; it is taken
    // off here so that both kinds of button share the cases below.
    if (startsWithNoCase(spec, "main")) spec = spec.substr(4);
    const std::string lower = toLowerCase(spec);
    if (lower == "default")
        app.videoSourceMode = 0;
    else if (lower == "visuals")
        app.videoSourceMode = 3;
    else if (lower == "slide show")
        app.videoSourceMode = 1;
    else if (lower == "webcam") {
        app.videoSourceMode = 2;
        openCamera(app);
    } else if (lower == "webcamsource") {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        for (const std::string& name : cameraNames(app))
            addPopupRow(*list, name, "VideoSource", "webcamsource:" + name, c.deck);
        showPopup(c, *list);
    } else if (startsWith(lower, "webcamsource:")) {
        // Cut from the specifier as it came, not from the lower-case copy, because the device is
        // opened by its exact name. The prefix "webcamsource:" is 13 characters long.
        app.webcamSource = spec.substr(13);
        app.videoSourceMode = 2;
        openCamera(app);
    }
    return true;
}

// Sets the picture shape of one window instance. The menu's rows name the window, as in
// "name:16:9"; a button may give "16:9" alone and then means the window it was pressed in.
bool videoOutputAspectPress(ActionCall& c) {
    SkinWindow* window = c.window ? c.window : c.object.window;
    if (c.spec.empty()) {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        const std::string name = window ? window->name : std::string();
        addPopupRow(*list, "Auto", "VideoOutputAspectRatio", name + ":0:1", c.deck);
        addPopupRow(*list, "4:3", "VideoOutputAspectRatio", name + ":4:3", c.deck);
        addPopupRow(*list, "16:9", "VideoOutputAspectRatio", name + ":16:9", c.deck);
        showPopup(c, *list);
        return true;
    }
    const TextList parts = splitString(c.spec, ":");
    size_t first = 0;
    if (parts.size() == 3) {
        window = c.ui.skin ? c.ui.skin->findWindow(parts[0]) : nullptr;
        first = 1;
    }
    if (!window || parts.size() < first + 2) return true;
    const double width = parseDouble(parts[first]), height = parseDouble(parts[first + 1]);
    const int instance = c.deck;
    // The deck number serves as the window instance here, so it is checked against the instances.
    // The height test is written so that a NaN fails it as well as zero.
    if (!(height > 0) || instance < 0 || instance >= kWindowInstances ||
        !window->instances[size_t(instance)])
        return true;
    // "16:9" stores about 1.78. The "Auto" row sends 0:1 and so stores 0.
    window->instances[size_t(instance)]->outputAspect = width / height;
    return true;
}

bool videoPlayerConfigPress(ActionCall& c) {
    const std::string lower = toLowerCase(c.spec);
    if (startsWith(lower, "cropar:")) {
        const std::string ratio = c.spec.substr(7);
        const size_t colon = ratio.find(':');
        if (colon == std::string::npos) return true;
        const double w = parseDouble(ratio.substr(0, colon));
        const double h = parseDouble(ratio.substr(colon + 1));
        CorvanePlayer* d = c.player();
        // Cropping applies to a deck that plays video. The cast after it confirms the engine's
        // type before the ratio is handed over.
        if (!(h > 0) || !d || d->engineKind != kEngineVideo) return true;
        if (auto* video = dynamic_cast<VideoPlayerAVCodec*>(d->getEngine()))
            video->setCropAspect(w / h);
        return true;
    }
    // The bare word opens the menu, whose rows return with a ratio and take the branch above;
    // "None" comes back as 0:1, a ratio of 0.
    if (lower == "cropar") {
        SkinListBox* list = beginPopup(c);
        if (!list) return true;
        addPopupRow(*list, "None", "VideoPlayerConfig", "cropar:0:1", c.deck);
        addPopupRow(*list, "4:3", "VideoPlayerConfig", "cropar:4:3", c.deck);
        addPopupRow(*list, "16:9", "VideoPlayerConfig", "cropar:16:9", c.deck);
        showPopup(c, *list);
    }
    return true;
}

}  // namespace effectactions

}  // namespace corvane::actions
