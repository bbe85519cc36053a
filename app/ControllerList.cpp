// The configured controllers: the records of the settings file, the live devices made from
// them at start and after every change, the controller list (present devices only) and the
// mapping list of the definition being edited. UI thread, except the description scan.
#include "app/Corvane.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "controllers/BytePattern.h"
#include "controllers/DeviceDescriptions.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

namespace {

constexpr uint32_t kTabRowColour = 0xff0000;
constexpr int kRowTabs = 2, kRowTab = 3;

// Handed to the description scan, which runs outside the UI thread, so it works on its arguments
// alone. A folder without files still counts as listed.
bool listDirectly(const std::string& folder, std::vector<std::string>& files) {
    files = listDefinitionFolder(folder);
    return true;
}

}  // namespace

// Looks for the saved record and the live device independently and succeeds if either exists. Only
// the record search lets an empty number stand for "0". Either output pointer may be null. The
// results point into deviceConfigs and liveDevices, so they must not be kept across a change of
// those lists.
bool Corvane::findDevice(const std::string& deviceName, const std::string& deviceNumber,
                         DeviceConfig** record, HIDDevice** live) {
    DeviceConfig* foundRecord = nullptr;
    for (DeviceConfig& d : deviceConfigs)
        if (d.deviceName == deviceName &&
            (d.deviceNumber == deviceNumber || (d.deviceNumber == "0" && deviceNumber.empty()))) {
            foundRecord = &d;
            break;
        }
    HIDDevice* foundLive = nullptr;
    for (const auto& device : liveDevices)
        if (device->deviceName == deviceName && device->deviceNumber == deviceNumber) {
            foundLive = device.get();
            break;
        }
    if (record) *record = foundRecord;
    if (live) *live = foundLive;
    return foundLive || foundRecord;
}

std::string Corvane::findDefinitionFile(const std::string& configName) const {
    if (configName.empty()) return "";
    // The user's devices folder comes before the program's, so a definition of the same name there
    // takes the place of the supplied one.
    for (const std::string& path : {configName, userDataFolder_ + "/devices/" + configName,
                                    programFolder_ + "/devices/" + configName})
        if (fileExists(path) && !isDirectory(path)) return path;
    return "";
}

// Rebuilds all live devices from the records. A record whose definition file or hardware is
// missing is skipped but not removed, so a later rebuild can pick it up again.
void Corvane::createDevices() {
    destroyDevices();
    for (const DeviceConfig& record : deviceConfigs) {
        const std::string path = findDefinitionFile(record.configName);
        if (path.empty() || !isControllerPresent(record.deviceName, record.deviceNumber)) continue;
        auto device = std::make_unique<HIDDevice>(gSkinInterface);
        device->postToUiThread = [this](std::function<void()> action) {
            queueAction(std::move(action));
        };
        // Comes before open, which is given device->type; the OSC address and peers are also set
        // by then.
        device->readDefinition(path);
        device->oscBindAddress = remoteInterface;
        device->oscAllowedPeers = splitString(remoteAllowedClients, " ");
        // A device that fails to open is freed at the continue. keyboardDevice is set only further
        // down, so it cannot be left pointing at one.
        if (!device->open(record.deviceName, device->type, record.deviceNumber)) {
            log("Controller " + record.deviceName + " could not be opened");
            continue;
        }
        // An offset of 2 maps the four decks to 2, 3, 0, 1.
        for (int i = 0; i < 4; ++i) device->deckMap[i] = (record.playerOffset + i) % 4;
        if (device->type == kControllerKeyboard) keyboardDevice = device.get();
        const char* pitchTab = hidRelativePitchSlider ? "pitch_relative" : "pitch_absolute";
        for (int deck = 0; deck < 4; ++deck) device->selectTab(pitchTab, deck);
        liveDevices.push_back(std::move(device));
    }
    refreshDeviceList();
}

// Plain pointers and mapping rows go first, since they refer to devices that liveDevices owns.
// Then every device is closed before the first one is freed.
void Corvane::destroyDevices() {
    keyboardDevice = nullptr;
    learnDevice = nullptr;
    learnObject = nullptr;
    // The mapping rows name elements of the devices going now.
    mappingRowElements.clear();
    if (mappingList) mappingList->clear();
    for (auto& device : liveDevices) device->close();
    liveDevices.clear();
}

void Corvane::refreshDeviceList() {
    // Stands before the list test, so the scan starts even when the skin has no controller list.
    if (!deviceDescriptionsDone() && !deviceDescriptionScanRunning())
        startDeviceDescriptionScan(userDataFolder_ + "/devices", &listDirectly);
    if (!controllerList) return;
    controllerList->clear();
    std::string name, number;
    int type = 0;
    for (int i = 0; enumerateInputDevices(i, name, number, type) && !name.empty(); ++i) {
        DeviceConfig* record = nullptr;
        HIDDevice* live = nullptr;
        findDevice(name, number, &record, &live);
        // A present device without a record still gets its row, with an empty definition name.
        controllerList->addItem({name, record ? record->configName : "",
                                 live && live->isOpen() ? "Connected" : "Not Connected", number,
                                 std::to_string(type)});
    }
}

// The list rows and mappingRowElements run in parallel: each addItem is matched by one push_back,
// null for a heading row, so a row's index leads to its element. A new kind of row has to keep
// this.
void Corvane::fillMappingList() {
    mappingRowElements.clear();
    if (!mappingList) return;
    mappingList->clear();
    if (!learnDevice) return;
    SkinInterface* ui = gSkinInterface;
    // Without an interface object the rows are still filled, with numbers in place of the type and
    // value names.
    if (ui) ui->loadSupportLists(programFolder_ + "/settings");
    SkinListItem* selectedRow = nullptr;
    for (const auto& group : learnDevice->groups) {
        mappingList->addItem({"Tabs", "", "", "", ""})->userData = kRowTabs;
        mappingRowElements.push_back(nullptr);
        for (const auto& tab : group->tabs) {
            SkinListItem* tabRow =
                mappingList->addItem({tab->name.empty() ? "Tab" : "Tab - " + tab->name, "", "", "", ""});
            tabRow->userData = kRowTab;
            tabRow->textColour = kTabRowColour;
            mappingRowElements.push_back(nullptr);
            for (HIDObject* element : tab->inputs) {
                std::string patterns;
                for (int kind : {kPatternDown, kPatternUp, kPatternValueBytes}) {
                    if (kind == kPatternUp && learnDevice->type == kControllerKeyboard) continue;
                    const std::string text = BytePattern::toText(element->patterns[0][kind], element);
                    if (!text.empty()) patterns += text + " ";
                }
                const std::string typeName =
                    ui ? ui->getObjectTypeName(element->objectType) : std::to_string(element->objectType);
                const std::string valueName =
                    ui ? ui->getValueName(element->valueId) : std::to_string(element->valueId);
                // Players count from 0 in the element and from 1 in the list: player 0 shows as 1,
                // a negative one as A.
                const bool active = element->playerKind == kPlayerActive || element->player < 0;
                SkinListItem* row = mappingList->addItem(
                    {patterns, typeName, valueName, element->specifier,
                     active ? "A" : std::to_string(element->player + 1)});
                mappingRowElements.push_back(element);
                if (element == learnObject) selectedRow = row;
            }
        }
    }
    // Stays null when learnObject is not among the device's inputs; the list then opens without a
    // selection made here.
    if (selectedRow) {
        mappingList->selectItem(selectedRow, false);
        mappingList->scrollToItem(selectedRow);
    }
}

}  // namespace corvane
