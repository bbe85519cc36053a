/*
 * Applies the mapping editor's text commands to one selected element of a live device definition.
 * run parses a command and either sets fields and patterns itself or hands over to a helper that
 * works through the device's groups and tabs. An element may have a twin in the output lists:
 * edits made by run are repeated on it, and moving or deleting takes it along. Tabs list elements
 * as raw pointers, so they must be unlinked before they are freed. suggestions turns the device's
 * ring of learnt messages into rows that carry such commands.
 */
#include "controllers/MappingEditor.h"

#include <algorithm>

#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

bool startsWith(const std::string& text, const std::string& prefix, bool noCase = false) {
    if (text.size() < prefix.size()) return false;
    return noCase ? equalsNoCase(text.substr(0, prefix.size()), prefix)
                  : text.compare(0, prefix.size(), prefix) == 0;
}

// Presets that addNew gives an element created on a keyboard; on other devices it keeps what the
// constructor set.
constexpr int32_t kButtonType = 2;
constexpr int32_t kKeyboardValue = 250;

// " click HidLearn,"command+pattern" %player%"
std::string clickLine(const std::string& command, const std::string& pattern) {
    return " click HidLearn,\"" + command + pattern + "\" %player%";
}

// For press "90 10 NZ" and release "80 10 00" the script clicks type:Button, bytes_down:90 10 NZ
// and bytes_up:80 10 00 in turn. Both patterns survive, because run clears the value bytes for
// either of them but not the other half.
std::string buttonScript(const std::string& type, const std::string& press,
                         const std::string& release) {
    return "script:click HidLearn,type:" + type + " \n" + clickLine("bytes_down:", press) + " \n" +
           clickLine("bytes_up:", release);
}

}  // namespace

// Does nothing without an element or a twin. With patterns true it copies the three patterns of
// the given slot; otherwise it copies the fields set by the type, value, valuespecifier and player
// commands and ignores slot. A command that sets a further field needs its line here too, or the
// pair drifts apart.
void MappingEditor::copyToTwin(bool patterns, int slot) {
    HIDObject* twin = element ? element->twin : nullptr;
    if (!twin) return;
    if (patterns) {
        for (int k : {kPatternUp, kPatternDown, kPatternValueBytes})
            twin->patterns[slot][k] = element->patterns[slot][k];
        return;
    }
    twin->objectType = element->objectType;
    twin->valueId = element->valueId;
    twin->specifier = element->specifier;
    twin->player = element->player;
    twin->playerKind = element->playerKind;
    twin->playerGiven = element->playerGiven;
}

// A slot out of range falls back to 0. True means the command was recognised, not that something
// changed: "tab:" with an unknown name still returns true.
bool MappingEditor::run(const std::string& command, int slot) {
    if (slot < 0 || slot >= kPatternSets) slot = 0;
    SkinInterface* skin = device ? device->skinInterface : nullptr;
    // Tried before the element check, as adding needs only a device.
    if (command == "addnew") {
        if (!device) return false;
        addNew();
        return true;
    }
    if (!element) return false;
    // "type:Slider" gives "Slider". Call it only once the prefix has matched: substr throws when
    // the start lies past the end.
    auto after = [&](const char* prefix) { return command.substr(std::string(prefix).size()); };
    if (startsWith(command, "type:")) {
        element->objectType = skin ? skin->objectTypeFromName(after("type:")) : 0;
    } else if (startsWith(command, "value:")) {
        element->valueId = skin ? skin->valueIdFromName(after("value:")) : 0;
    } else if (startsWith(command, "valuespecifier:")) {
        // This command does not match "value:" above, since its sixth character is "s" and not the
        // colon.
        element->specifier = after("valuespecifier:");
    } else if (startsWith(command, "player:")) {
        const int n = parseInt(after("player:"));
        element->player = n;
        // "player:-1" selects kPlayerActive and "player:2" selects kPlayerNumber; zero counts as a
        // number.
        element->playerKind = n < 0 ? kPlayerActive : kPlayerNumber;
        element->playerGiven = true;
    } else if (startsWith(command, "bytes_up:", true) || startsWith(command, "bytes_down:", true) ||
               startsWith(command, "bytes:", true)) {
        // Splits at the first colon, so later ones stay in the pattern text. The prefix matched
        // without regard to case, hence the lower-casing before the comparisons below.
        const size_t colon = command.find(':');
        const std::string which = toLowerCase(command.substr(0, colon));
        const std::string text = command.substr(colon + 1);
        BytePattern* set = element->patterns[slot];
        // A slot holds either a value-byte pattern or an up/down pair, so setting one kind empties
        // the other.
        if (which == "bytes") {
            BytePattern::parse(text, set[kPatternValueBytes], element, false);
            set[kPatternUp].values.clear();
            set[kPatternDown].values.clear();
        } else {
            const bool down = which == "bytes_down";
            BytePattern::parse(text, set[down ? kPatternDown : kPatternUp], element, down);
            set[kPatternValueBytes].values.clear();
        }
        // Pattern edits use the other copy mode and so return here instead of reaching the copy at
        // the end.
        copyToTwin(true, slot);
        return true;
    } else if (startsWith(command, "tab:")) {
        if (device) moveToTab(after("tab:"));
        return true;
    } else if (command == "delete") {
        if (!device) return false;
        removeElement();
        return true;
    } else if (command == "inputoutput") {
        if (!device) return false;
        pair();
        return true;
    } else {
        return false;
    }
    copyToTwin(false, slot);
    return true;
}

void MappingEditor::moveToTab(const std::string& name) {
    HIDTab* source = nullptr;
    HIDTab* destination = nullptr;
    for (const auto& group : device->groups)
        for (const auto& tab : group->tabs) {
            if (std::find(tab->inputs.begin(), tab->inputs.end(), element) != tab->inputs.end())
                source = tab.get();
            if (equalsNoCase(tab->name, name)) destination = tab.get();
        }
    // Without this test a move to the same tab would erase the element and append it again,
    // changing its place in the list.
    if (!source || !destination || source == destination) return;
    // Appends only what it found, so a twin missing from the source's outputs is not added to the
    // destination.
    auto move = [](std::vector<HIDObject*>& from, std::vector<HIDObject*>& to, HIDObject* e) {
        auto it = std::find(from.begin(), from.end(), e);
        if (it == from.end()) return;
        from.erase(it);
        to.push_back(e);
    };
    move(source->inputs, destination->inputs, element);
    if (element->twin) move(source->outputs, destination->outputs, element->twin);
}

void MappingEditor::removeElement() {
    HIDObject* twin = element->twin;
    for (const auto& group : device->groups)
        for (const auto& tab : group->tabs) {
            auto in = std::find(tab->inputs.begin(), tab->inputs.end(), element);
            if (in != tab->inputs.end()) tab->inputs.erase(in);
            if (!twin) continue;
            auto out = std::find(tab->outputs.begin(), tab->outputs.end(), twin);
            if (out != tab->outputs.end()) tab->outputs.erase(out);
        }
    // Called while the element still exists; the deletes must stay after it.
    device->forgetElement(element);
    // No list holds them any longer: nothing else would free them.
    device->stopMidiClockOf(twin);
    delete twin;
    delete element;
    // From here run refuses everything but "addnew" until an element is selected again.
    element = nullptr;
}

void MappingEditor::addNew() {
    HIDTab* target = nullptr;
    if (!device->groups.empty() && !device->groups.front()->tabs.empty())
        target = device->groups.front()->tabs.front().get();
    const bool keyboard = device->type == kControllerKeyboard;
    // With nothing selected on a keyboard, a tab named "kb_default" replaces the first tab of the
    // first group as the target.
    if (keyboard && !element)
        for (const auto& group : device->groups)
            for (const auto& tab : group->tabs)
                if (tab->name == "kb_default") target = tab.get();
    // A definition without any tab has nowhere to put it.
    if (!target) return;
    auto* added = new HIDObject(device, device->skinInterface, "", false, false);
    if (keyboard) {
        added->objectType = kButtonType;
        added->valueId = kKeyboardValue;
    }
    target->addInput(added);
    // Selects the new element, so the commands that follow edit it.
    element = added;
}

// A toggle: removes and frees an existing twin, or creates one in the outputs of the tab that
// lists the element.
void MappingEditor::pair() {
    if (element->twin) {
        HIDObject* twin = element->twin;
        for (const auto& group : device->groups)
            for (const auto& tab : group->tabs)
                tab->outputs.erase(std::remove(tab->outputs.begin(), tab->outputs.end(), twin),
                                   tab->outputs.end());
        // Cleared before the delete, as copyToTwin would otherwise write into a freed object.
        element->twin = nullptr;
        device->stopMidiClockOf(twin);
        delete twin;
    } else {
        for (const auto& group : device->groups)
            for (const auto& tab : group->tabs) {
                if (std::find(tab->inputs.begin(), tab->inputs.end(), element) == tab->inputs.end())
                    continue;
                // The twin starts from the element's written text; later edits through run reach
                // it by copyToTwin.
                auto* out = new HIDObject(device, device->skinInterface, element->write(), true, true);
                out->twin = element;
                element->twin = out;
                tab->addOutput(out);
            }
    }
    element->isInputOutput = !element->isInputOutput;
}

std::string MappingEditor::saveAs(const std::string& name, const std::string& devicesFolder) {
    if (!device) return std::string();
    // The name comes from an input box: it must stay a file name inside the folder.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find("..") != std::string::npos) {
        if (device->skinInterface && device->skinInterface->logMessage)
            device->skinInterface->logMessage("Mapping not saved: \"" + name +
                                              "\" is not a plain file name");
        return std::string();
    }
    // Folder "devices" and name "Deck" give "devices/Deck.xml".
    const std::string path = devicesFolder + "/" + name + ".xml";
    return device->writeDefinition(path) ? path : std::string();
}

// Works on pattern slot 0 only. The "bytes_down" and "bytes_up" fields ignore keyCode, released
// and the modifiers; "bytes" takes presses with a non-zero key code.
bool MappingEditor::learnKey(const std::string& field, const std::string& keyName, int keyCode,
                             bool released, bool ctrl, bool alt, bool shift) {
    if (!device || !element || device->type != kControllerKeyboard) return false;
    BytePattern* set = element->patterns[0];
    if (field == "bytes_down" || field == "bytes_up") {
        const bool down = field == "bytes_down";
        BytePattern::parse(keyName, set[down ? kPatternDown : kPatternUp], element, down);
        return true;
    }
    if (field != "bytes" || released || keyCode == 0) return false;
    constexpr int kShift = 16, kCtrl = 17, kAlt = 18;
    // Ctrl wins over Alt and Alt over Shift. A modifier pressed alone does not count as its own
    // layer: key 16 with only shift held goes to "kb_default".
    const char* layer = ctrl && keyCode != kCtrl    ? "kb_ctrl"
                        : alt && keyCode != kAlt     ? "kb_alt"
                        : shift && keyCode != kShift ? "kb_shift"
                                                     : "kb_default";
    // Without such a tab the element stays where it is and still gets its patterns. Removing it
    // first keeps it from being listed in two tabs.
    if (HIDTab* tab = device->findTab(layer)) {
        device->removeObject(element);
        tab->addInput(element);
    }
    set[kPatternValueBytes].values.clear();
    // One key serves as both press and release, so the same name is parsed into both patterns.
    BytePattern::parse(keyName, set[kPatternDown], element, true);
    BytePattern::parse(keyName, set[kPatternUp], element, false);
    return true;
}

std::vector<MappingEditorRow> MappingEditor::suggestions(const std::string& command) const {
    std::vector<MappingEditorRow> rows;
    if (!device) return rows;
    const bool any = command == "lastmessage";
    const bool wantRelease = any || command == "bytes_up";
    const bool wantPress = any || command == "bytes_down";
    const bool wantFader = any || command == "bytes";
    std::vector<std::string> recent;
    for (int i = 0; i < device->learntCount; ++i) {
        // Walks the ring of ten backwards from the newest. The second modulo keeps the index
        // positive: newest 1 and i 3 give -2, then 8.
        const int index = ((device->learntNewest - i) % 10 + 10) % 10;
        BytePattern p;
        for (int b : device->learntMessages[index]) p.values.push_back(b);
        recent.push_back(BytePattern::toDeviceText(p, device));
    }
    std::string press, release;
    bool pressFound = false, releaseFound = false, faderFound = false;
    for (int i = 0; i < device->learntCount; ++i) {
        const int index = ((device->learntNewest - i) % 10 + 10) % 10;
        const std::vector<int>& message = device->learntMessages[index];
        std::string t = recent[size_t(i)];
        if (device->type == kControllerMidi) {
            // The tests below read message[2]. Shorter messages still appear among the recent
            // rows.
            if (message.size() < 3) continue;
            // The newest match of each kind wins. A "9" message counts as a release below 32 and
            // as a press from 32 up, so a third byte of 5 is a release and 127 a press.
            if (wantRelease && !releaseFound &&
                (startsWith(t, "8") || (startsWith(t, "9") && message[2] < 32))) {
                release = t;
                releaseFound = true;
            } else if (wantPress && !pressFound && startsWith(t, "9") && message[2] >= 32) {
                press = t;
                pressFound = true;
            } else if (wantFader && !faderFound && startsWith(t, "b", true) && t.size() >= 8) {
                // Replaces the third byte's two digits: "B0 07 45" becomes "B0 07 VV". The size
                // test above guarantees that they exist.
                t.replace(6, 2, "VV");
                rows.push_back({"Slider/Knob (" + t + ")", "HidLearn", "bytes:" + t});
                faderFound = true;
            } else if (wantFader && !faderFound && startsWith(t, "e", true)) {
                t = "EP VL VH";
                rows.push_back({"Pitch Slider (" + t + ")", "HidLearn", "bytes:" + t});
                faderFound = true;
            }
        } else if (device->type == kControllerOsc) {
            // The text reads address==value: 0 is a release, 1 a press, and another value such as
            // "/fader==0.5" suggests a slider on "/fader".
            const size_t split = t.find("==");
            if (message.size() < 3 || split == std::string::npos || split == 0) continue;
            const std::string address = t.substr(0, split);
            const double v = parseDouble(t.substr(split + 2));
            if (v == 0) {
                if (wantRelease && !releaseFound) release = t, releaseFound = true;
            } else if (v == 1.0) {
                if (wantPress && !pressFound) press = t, pressFound = true;
            } else if (wantFader && !faderFound) {
                rows.push_back({"Slider (" + address + ")", "ExecuteScript",
                                "script:click HidLearn,type:Slider \n" + clickLine("bytes:", address)});
                faderFound = true;
            }
        }
    }
    // Both are found only for "lastmessage", as the single fields look for one of them.
    if (pressFound && releaseFound) {
        // With release "80 10 00", press "90 10 7F" becomes "90 10 NZ", also in the Button Down
        // row below. A release such as "90 10 05" leaves the press as it was.
        if (device->type == kControllerMidi &&
            (release.size() >= 2 && (release.compare(release.size() - 2, 2, "00") == 0 ||
                                     startsWith(release, "8", true))) &&
            press.size() >= 2)
            press.replace(press.size() - 2, 2, "NZ");
        rows.push_back({"Button (" + press + "/" + release + ")", "ExecuteScript",
                        buttonScript("Button", press, release)});
        if (device->type == kControllerOsc)
            rows.push_back({"Switch (" + press + "/" + release + ")", "ExecuteScript",
                            buttonScript("Switch", press, release)});
    }
    if (releaseFound) rows.push_back({"Button Up (" + release + ")", "HidLearn", "bytes_up:" + release});
    if (pressFound) rows.push_back({"Button Down (" + press + ")", "HidLearn", "bytes_down:" + press});
    // For "bytes_up" this sends "bytes_up:", which run parses as an empty pattern text.
    rows.push_back({"Clear", "HidLearn", command + ":"});
    rows.push_back({" -- Recent --", "HidLearn", "", true});
    for (const std::string& t : recent) rows.push_back({t, "HidLearn", command + ":" + t});
    return rows;
}

}  // namespace corvane
