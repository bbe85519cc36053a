// The in-program mapping editor's buttons (value "hidlearn"): the popups that choose an
// element's type, value, specifier, player and tab, pattern suggestions from the messages
// the controller sent last, saving under a new name, and the editing commands themselves
// (MappingEditor). The mapping list shows the definition being edited.
// UI thread: the editor changes the live definition on the thread that matches it.
#include <algorithm>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "controllers/HIDTab.h"
#include "controllers/MappingEditor.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

using namespace appvalues;

namespace actions {

namespace mappingeditoractions {

constexpr const char* kLearnValue = "HidLearn";
constexpr int32_t kTabSelect = 2, kTabSelectTemporary = 23;

bool startsWithText(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void loadSupportLists(ActionCall& c) {
    c.ui.loadSupportLists(c.app.programFolder() + "/settings");
}

// One popup row per support-list row that fits; the row equal to the current one is
// highlighted.
template <typename Fits, typename Current>
void supportPopup(ActionCall& c, const std::vector<SupportListEntry>& entries, const char* command,
                  Fits fits, Current current, const std::vector<std::string>& more = {}) {
    SkinListBox* list = beginPopup(c);
    if (!list) return;
    auto add = [&](const std::string& name, bool isCurrent) {
        addPopupRow(*list, name, kLearnValue, command + name, c.deck);
        if (isCurrent) list->setHighlightedRow(int(list->getItemCount()) - 1);
    };
    for (const SupportListEntry& e : entries)
        if (fits(e)) add(e.name, current(e));
    for (const std::string& name : more) add(name, false);
    showPopup(c, *list);
}

void typePopup(ActionCall& c, HIDObject& e) {
    loadSupportLists(c);
    supportPopup(
        c, c.ui.objectTypeList, "type:",
        [](const SupportListEntry& s) { return s.context.find("midi") != std::string::npos; },
        [&](const SupportListEntry& s) { return s.id == e.objectType; });
}

void valuePopup(ActionCall& c, HIDObject& e) {
    loadSupportLists(c);
    const std::string type = " " + toLowerCase(c.ui.getObjectTypeName(e.objectType)) + " ";
    supportPopup(
        c, c.ui.objectValueList, "value:",
        [&](const SupportListEntry& s) {
            return s.context.find(type) != std::string::npos &&
                   s.description.find("Deprecated") == std::string::npos;
        },
        [&](const SupportListEntry& s) { return s.id == e.valueId; });
}

void specifierPopup(ActionCall& c, HIDObject& e, HIDDevice* device) {
    loadSupportLists(c);
    const std::string value = " " + toLowerCase(c.ui.getValueName(e.valueId)) + " ";
    // Tab buttons name the device's own tabs.
    std::vector<std::string> tabs;
    if (device && (e.valueId == kTabSelect || e.valueId == kTabSelectTemporary))
        for (const auto& group : device->groups)
            for (const auto& tab : group->tabs)
                if (!tab->name.empty()) tabs.push_back(tab->name);
    supportPopup(
        c, c.ui.objectSpecifierList, "valuespecifier:",
        [&](const SupportListEntry& s) { return s.context.find(value) != std::string::npos; },
        [&](const SupportListEntry& s) { return s.name == e.specifier; }, tabs);
}

void playerPopup(ActionCall& c, HIDObject& e) {
    SkinListBox* list = beginPopup(c);
    if (!list) return;
    for (int n = -1; n <= 3; ++n) {
        addPopupRow(*list, n < 0 ? "Active" : std::to_string(n + 1), kLearnValue,
                    "player:" + std::to_string(n), c.deck);
        const bool active = e.playerKind == kPlayerActive;
        if ((active && n < 0) || (!active && e.player == n))
            list->setHighlightedRow(int(list->getItemCount()) - 1);
    }
    showPopup(c, *list);
}

void tabPopup(ActionCall& c, HIDObject& e, HIDDevice& device) {
    SkinListBox* list = beginPopup(c);
    if (!list) return;
    for (const auto& group : device.groups) {
        addPopupHeading(*list, "---", kPopupGrey);
        for (const auto& tab : group->tabs) {
            addPopupRow(*list, tab->name, kLearnValue, "tab:" + tab->name, c.deck);
            if (std::find(tab->inputs.begin(), tab->inputs.end(), &e) != tab->inputs.end())
                list->setHighlightedRow(int(list->getItemCount()) - 1);
        }
    }
    showPopup(c, *list);
}

void suggestionPopup(ActionCall& c, HIDDevice& device) {
    SkinListBox* list = beginPopup(c);
    if (!list) return;
    MappingEditor editor{&device, c.app.learnObject};
    for (const MappingEditorRow& row : editor.suggestions(c.spec)) {
        if (row.heading) addPopupHeading(*list, row.text, kPopupGrey);
        else addPopupRow(*list, row.text, row.value, row.specifier, c.deck);
    }
    showPopup(c, *list);
}

// The name offered for saving: the definition's file name without its extension.
std::string offeredName(const HIDDevice& device) {
    const std::string file = getFileName(device.definitionPath);
    return file.size() > 4 ? file.substr(0, file.size() - 4) : std::string();
}

// Writes the definition into the user's devices folder; every configuration that used the
// old file uses the saved one from now on.
void saveMapping(ActionCall& c, HIDDevice& device, const std::string& name) {
    const std::string folder = c.app.userDataFolder() + "/devices";
    makeDirectories(folder);
    loadSupportLists(c);
    const std::string oldFile = getFileName(device.definitionPath);
    MappingEditor editor{&device, c.app.learnObject};
    const std::string path = editor.saveAs(name, folder);
    if (path.empty()) return;
    for (DeviceConfig& d : c.app.deviceConfigs)
        if (!oldFile.empty() && equalsNoCase(d.configName, oldFile)) d.configName = getFileName(path);
    c.app.refreshDeviceList();
}

// "save:" writes the edited definition into the user's devices folder.
bool learnTouchesFiles(const std::string& spec) {
    return startsWithText(spec, "save:");
}

bool learnPress(ActionCall& c) {
    Corvane& app = c.app;
    HIDObject* e = app.learnObject;
    HIDDevice* device = app.learnDevice;
    const std::string& s = c.spec;
    if (s == "learn") {
        app.learnArmed = e ? !app.learnArmed : false;
    } else if (s == "type") {
        if (e) typePopup(c, *e);
    } else if (s == "value") {
        if (e) valuePopup(c, *e);
    } else if (s == "valuespecifier") {
        if (e) specifierPopup(c, *e, device);
    } else if (s == "player") {
        if (e) playerPopup(c, *e);
    } else if (s == "tab") {
        if (e && device) tabPopup(c, *e, *device);
    } else if (s == "save") {
        if (device)
            c.ui.showInputBox(kHidLearn, "save:%value%", c.deck, "Enter name of mapping to save",
                              offeredName(*device));
    } else if (startsWithText(s, "save:")) {
        if (device) saveMapping(c, *device, s.substr(5));
    } else if (s == "bytes_up" || s == "bytes_down" || s == "bytes" || s == "lastmessage") {
        if (device) suggestionPopup(c, *device);
    } else {
        MappingEditor editor{device, e};
        if (!editor.run(s, c.deck)) return true;
        app.learnObject = editor.element;
        if (startsWithText(s, "tab:") || s == "addnew" || s == "delete") app.fillMappingList();
    }
    return true;
}

// A release does nothing: every command is a press.
bool learnRelease(ActionCall&) { return true; }

}  // namespace mappingeditoractions

}  // namespace actions

SkinListBox* CorvaneSkinInterface::controllerListBox(SkinObject* object) {
    SkinListBox* list = NullSkinInterface::getListBox(object);
    if (!list) return nullptr;
    if (object->value == kMidiDevices) {
        if (app_.controllerList != list) {
            app_.controllerList = list;
            app_.refreshDeviceList();
        }
        return list;
    }
    // The mapping list follows the device being edited.
    if (app_.mappingList != list || mappingListDevice != app_.learnDevice) {
        app_.mappingList = list;
        mappingListDevice = app_.learnDevice;
        app_.fillMappingList();
    }
    return list;
}

}  // namespace corvane
