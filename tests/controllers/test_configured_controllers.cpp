// The configured controllers: records, the live devices made from them, the controller
// list, the mapping list and the description scan of the user's devices folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ControllerTestSupport.h"
#include "app/Corvane.h"
#include "common/Files.h"
#include "controllers/DeviceDescriptions.h"
#include "platform/secret/MemorySecretStore.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/support/TestSupport.h"

using corvane::Corvane;
using corvane::DeviceConfig;
using corvane::HIDDevice;
using corvane::HIDObject;
using testsupport::TempDir;

namespace {

// A keyboard definition with the two pitch tabs and one press.
std::string keyboardDefinition(const std::string& name) {
    // The name serves both as the definition's name and as the model. The main tab holds two
    // buttons, play for player 2 and then cue for the active player, and the mapping list test
    // relies on that order and on both key texts.
    return "<?xml version=\"1.0\"?>\n<" "MAPPING><NAME>" + name + "</NAME><TYPE>KEYBOARD</TYPE>"
           "<DESCRIPTOR><manufacturer>Maker</manufacturer><model>" + name + "</model>"
           "<input_endpoint_name>In</input_endpoint_name>"
           "<output_endpoint_name>Out</output_endpoint_name></DESCRIPTOR>"
           "<tabs><tab><name>pitch_absolute</name></tab><tab><name>pitch_relative</name></tab></tabs>"
           "<tabs><tab><name>main</name>"
           "<input><type>button</type><value>play</value><player>2</player>"
           "<bytes_down>ctrl+p</bytes_down></input>"
           "<input><type>button</type><value>cue</value><player>active</player>"
           "<bytes_down>c</bytes_down></input></tab></tabs></" "MAPPING>\n";
}

// Member order matters: the two paths are built from dir, and c, declared last, is destroyed
// first, before the temporary folder goes.
struct Rig {
    TempDir dir;
    std::string user = dir.file("user/Corvane"), program = dir.file("program");
    std::unique_ptr<Corvane> c;
    Rig() {
        // The in-process MIDI system must be in place before Corvane is built, so that the
        // machine's real ports play no part.
        controllertest::useMemoryMidi();
        makeDirectories(program + "/devices");
        c = std::make_unique<Corvane>(user, program);
        c->secretStore = std::make_unique<secret::MemorySecretStore>();
        // The tests address records by index from 0, so whatever the constructor put in the list
        // has to go first.
        c->deviceConfigs.clear();
    }
    void write(const std::string& path, const std::string& text) {
        // A failed ASSERT leaves only this helper, not the calling test. The failure is recorded
        // and the test runs on.
        ASSERT_TRUE(writeFileAtomic(path, text)) << path;
    }
};

}  // namespace

TEST(ConfiguredControllers, FindDeviceMatchesRecordsAndLiveDevices) {
    Rig rig;
    Corvane& c = *rig.c;
    c.setDeviceConfig("Pad", "0", "pad.xml");
    c.setDeviceConfig("Pad", "2", "pad2.xml");
    // Name and number together are the key. A second call with the same pair changes that record
    // in place and returns it, which the address comparison proves.
    EXPECT_EQ(&c.setDeviceConfig("Pad", "2", "other.xml"), &c.deviceConfigs[1]) << "no duplicate";
    EXPECT_EQ(c.deviceConfigs[1].configName, "other.xml");

    // An empty number finds the first record of that name, number 0. "1" finds nothing although 0
    // and 2 exist, so there is no nearest match, and "pad" shows that case counts.
    struct Case {
        const char* name;
        const char* number;
        int record;  // index, -1 none
    } cases[] = {
        {"Pad", "0", 0}, {"Pad", "", 0}, {"Pad", "2", 1}, {"Pad", "1", -1}, {"pad", "0", -1},
    };
    for (const Case& k : cases) {
        DeviceConfig* record = nullptr;
        HIDDevice* live = nullptr;
        // The result is true for a configured record even when no live device exists. Nothing has
        // called createDevices here, so live stays null in each case.
        EXPECT_EQ(c.findDevice(k.name, k.number, &record, &live), k.record >= 0) << k.name << k.number;
        EXPECT_EQ(record, k.record >= 0 ? &c.deviceConfigs[size_t(k.record)] : nullptr)
            << k.name << "/" << k.number;
        EXPECT_EQ(live, nullptr);
    }
}

TEST(ConfiguredControllers, CreateDevicesBuildsPresentDevicesOnly) {
    Rig rig;
    Corvane& c = *rig.c;
    // The user's copy wins over the program's.
    rig.write(rig.user + "/devices/mine.xml", keyboardDefinition("user copy"));
    rig.write(rig.program + "/devices/mine.xml", keyboardDefinition("program copy"));
    // The offset is set through the returned reference before createDevices, which builds the deck
    // map from it.
    c.setDeviceConfig("Keyboard", "0", "mine.xml").playerOffset = 3;
    c.setDeviceConfig("Nowhere Pad", "0", "mine.xml");  // not plugged in
    c.hidRelativePitchSlider = false;
    c.createDevices();

    ASSERT_EQ(c.liveDevices.size(), 1u);
    HIDDevice* keyboard = c.liveDevices[0].get();
    EXPECT_EQ(c.keyboardDevice, keyboard);
    EXPECT_TRUE(keyboard->isOpen());
    EXPECT_EQ(keyboard->name, "user copy");
    // Entry i is (i + 3) modulo 4: deck 0 goes to 3 and deck 1 wraps round to 0.
    const int offsetThree[4] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(keyboard->deckMap[i], offsetThree[i]) << i;
    for (int deck = 0; deck < 4; ++deck) {
        EXPECT_TRUE(keyboard->isTabSelected("pitch_absolute", deck, false)) << deck;
        EXPECT_TRUE(keyboard->isTabSelected("main", deck, false)) << "other groups untouched";
    }
    HIDDevice* live = nullptr;
    // A caller that wants only the live device may pass null for the record.
    EXPECT_TRUE(c.findDevice("Keyboard", "0", nullptr, &live));
    EXPECT_EQ(live, keyboard);

    c.hidRelativePitchSlider = true;
    // A second call replaces the live devices instead of adding to them. The keyboard pointer
    // above belongs to the old set, so from here on the device is fetched from the list again.
    c.createDevices();
    ASSERT_EQ(c.liveDevices.size(), 1u);
    EXPECT_TRUE(c.liveDevices[0]->isTabSelected("pitch_relative", 0, false));

    // Without the user's copy the program's serves; without either there is no device.
    ASSERT_EQ(::remove((rig.user + "/devices/mine.xml").c_str()), 0);
    c.createDevices();
    ASSERT_EQ(c.liveDevices.size(), 1u);
    EXPECT_EQ(c.liveDevices[0]->name, "program copy");
    ASSERT_EQ(::remove((rig.program + "/devices/mine.xml").c_str()), 0);
    c.createDevices();
    EXPECT_TRUE(c.liveDevices.empty());
    // The shortcut pointer has to be reset along with the list, or it would point to a device that
    // no longer exists.
    EXPECT_EQ(c.keyboardDevice, nullptr);
}

TEST(ConfiguredControllers, ControllerListShowsPresentDevices) {
    Rig rig;
    Corvane& c = *rig.c;
    SkinListBox list;
    // Set before createDevices, because the test makes no separate call to fill the list.
    c.controllerList = &list;
    rig.write(rig.user + "/devices/mine.xml", keyboardDefinition("k"));
    c.setDeviceConfig("Keyboard", "0", "mine.xml");
    c.setDeviceConfig("Nowhere Pad", "0", "mine.xml");
    c.createDevices();

    // A lower bound only: the keyboard and OSC rows are certain, while other devices may add rows
    // between them. That is why the keyboard is looked up as the first row and OSC as the last.
    ASSERT_GE(list.getItemCount(), 2u);
    std::vector<std::string> names;
    for (size_t i = 0; i < list.getItemCount(); ++i) names.push_back(list.getItem(i)->columns[0]);
    EXPECT_EQ(std::find(names.begin(), names.end(), "Nowhere Pad"), names.end());
    // The columns are name, definition file, state, number and device type. The types are those
    // enumerateInputDevices gives, 2 for the keyboard and 5 for OSC.
    EXPECT_EQ(list.getItem(0)->columns,
              (std::vector<std::string>{"Keyboard", "mine.xml", "Connected", "0", "2"}));
    const SkinListItem* osc = list.getItem(list.getItemCount() - 1);
    EXPECT_EQ(osc->columns, (std::vector<std::string>{"OSC", "", "Not Connected", "0", "5"}));
    // The list is a local declared after the rig, so it is destroyed first. Corvane must not keep
    // a pointer to it.
    c.controllerList = nullptr;
}

TEST(ConfiguredControllers, MappingListRows) {
    Rig rig;
    Corvane& c = *rig.c;
    rig.write(rig.user + "/devices/mine.xml", keyboardDefinition("k"));
    HIDDevice edited(nullptr);
    edited.readDefinition(rig.user + "/devices/mine.xml");
    SkinListBox list;
    c.mappingList = &list;
    c.fillMappingList();
    EXPECT_EQ(list.getItemCount(), 0u) << "no device being edited";

    c.learnDevice = &edited;
    HIDObject* cue = edited.findTab("main")->inputs.at(1);
    // Set before filling, because the fill also selects the row of the object being learned.
    c.learnObject = cue;
    c.fillMappingList();
    std::vector<std::string> first;
    for (size_t i = 0; i < list.getItemCount(); ++i) first.push_back(list.getItem(i)->columns[0]);
    // The default group of the definition, then its two groups.
    EXPECT_EQ(first, (std::vector<std::string>{"Tabs", "Tab", "Tabs", "Tab - pitch_absolute",
                                               "Tab - pitch_relative", "Tabs", "Tab - main",
                                               "ctrl+p ", "c "}));
    EXPECT_EQ(list.getItem(6)->textColour, 0xff0000u);
    // Players are stored from 0 and shown from 1, so player 2 reads "3". The active player reads
    // "A".
    EXPECT_EQ(list.getItem(7)->columns[4], "3");
    EXPECT_EQ(list.getItem(8)->columns[4], "A");
    // mappingRowElements runs parallel to the list rows, so a row index leads back to its object.
    // Row 8 is the second input, cue, and also the one row selected.
    EXPECT_EQ(c.mappingRowElements.at(8), cue);
    ASSERT_EQ(list.getSelectedCount(), 1u);
    EXPECT_EQ(list.getSelectedItem(0), list.getItem(8));
    c.mappingList = nullptr;
    c.learnDevice = nullptr;
    c.learnObject = nullptr;
}

// The scan reads each file's descriptor on its own thread; the flag publishes the list.
TEST(ConfiguredControllers, DescriptionScanReadsTheDevicesFolder) {
    TempDir dir;
    const std::string folder = dir.file("devices");
    makeDirectories(folder);
    ASSERT_TRUE(writeFileAtomic(folder + "/b.xml", keyboardDefinition("Model B")));
    // A file without a descriptor still gets an entry, with an empty model. It is written after
    // b.xml but must come first in the result.
    ASSERT_TRUE(writeFileAtomic(folder + "/a.xml", "<MAPPING>no descriptor</MAPPING>"));
    const auto direct = corvane::readDeviceDescriptions(folder, corvane::listDefinitionFolder(folder));
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].fileName, "a.xml");
    EXPECT_EQ(direct[0].model, "");
    EXPECT_EQ(direct[1].manufacturer, "Maker");
    EXPECT_EQ(direct[1].model, "Model B");
    EXPECT_EQ(direct[1].inputEndpointName, "In");
    EXPECT_EQ(direct[1].outputEndpointName, "Out");

    // A listing that is incomplete at first is asked again. The scan runs once per process:
    // this folder gets a scan of its own, and the tests after it find none.
    struct Rescan {
        Rescan() { corvane::forgetDeviceDescriptions(); }
        ~Rescan() { corvane::forgetDeviceDescriptions(); }
    } rescan;
    // Static so that the lambda can use it without a capture, and atomic because the scan calls
    // the lambda from its own thread. It is set back to 0 since a static keeps its value when the
    // test is repeated in one process.
    static std::atomic<int> asked{0};
    asked = 0;
    corvane::startDeviceDescriptionScan(folder,
                                        [](const std::string& f, std::vector<std::string>& files) {
                                            // fetch_add returns the value before the addition, so
                                            // the calls that see 0 and 1 report an incomplete
                                            // listing and the third delivers the files. Hence at
                                            // least 3 calls below.
                                            if (asked.fetch_add(1) < 2) return false;
                                            files = corvane::listDefinitionFolder(f);
                                            return true;
                                        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!corvane::deviceDescriptionsDone() && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    // The list may be read only once the flag is set. Before that the scan's thread may still be
    // filling it, so a timeout has to end the test here.
    ASSERT_TRUE(corvane::deviceDescriptionsDone());
    EXPECT_GE(asked.load(), 3);
    ASSERT_EQ(corvane::deviceDescriptions().size(), 2u);
    EXPECT_EQ(corvane::deviceDescriptions()[1].model, "Model B");
}
