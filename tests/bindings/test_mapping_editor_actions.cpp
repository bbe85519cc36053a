// The mapping editor's buttons on a live keyboard controller: the player and tab popups
// and their commands, the mapping list that follows the edited device and chooses the
// element, adding and deleting elements, arming learning, the suggestions popup, and
// saving under a new name (asked in an input box) with the configurations following.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "controllers/HIDTab.h"
#include "platform/shell/Dialogs.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

// An editor rig whose edited device is a keyboard read from the program's own definition. The rig
// owns the device and the list object, while the application holds plain pointers to the device
// and its elements.
struct MappingRig : EditorRig {
    MappingRig() {
        device = std::make_unique<HIDDevice>(ui.get());
        device->readDefinition(std::string(CVN_SOURCE_DIR) + "/data/devices/keyboard_default.xml");
        app->learnDevice = device.get();
        mappingObject = makeObject(kObjectListBox, kHidObjects, "", 0);
    }
    // The device and the list object are members and die before the base class with the
    // application in it. The application's pointers to them are therefore cleared here, while they
    // are still valid.
    ~MappingRig() {
        app->learnDevice = nullptr;
        app->learnObject = nullptr;
        app->mappingList = nullptr;
        app->mappingRowElements.clear();
    }
    // The name must be a tab of the definition, because the result is dereferenced without a
    // check.
    HIDTab& tab(const char* name) { return *device->findTab(name); }
    // Compares addresses, so it tells whether this very element sits in the tab and not one that
    // looks like it.
    bool holds(const char* name, HIDObject* e) {
        const auto& in = tab(name).inputs;
        return std::find(in.begin(), in.end(), e) != in.end();
    }
    // One cell of each popup row, with an empty string where a row is too short, so that positions
    // match the popup's rows. Column 2 holds the command a row sends, column 3 the deck slot.
    std::vector<std::string> column(int c) {
        std::vector<std::string> out;
        for (const auto& row : popupRows()) out.push_back(c < int(row.size()) ? row[size_t(c)] : "");
        return out;
    }
    // The mapping list as the skin shows it.
    SkinListBox* mappingList() { return ui->getListBox(mappingObject.get()); }
    std::unique_ptr<HIDDevice> device;
    std::unique_ptr<SkinObject> mappingObject;
};

}  // namespace

TEST(MappingEditorActions, PlayerAndTabPopupsAndTheirCommands) {
    MappingRig rig;
    HIDObject* e = rig.tab("kb_default").inputs.front();
    rig.app->learnObject = e;

    // Pressed from deck slot 2 so that the slot carried by the rows can be told from the default
    // 0.
    rig.click(kHidLearn, "player", 2);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"Active", "1", "2", "3", "4"}));
    // Labels count players from 1 and commands from 0: the row "1" sends "player:0". The active
    // player is -1 and takes the first row, which puts player 0 on row 1.
    EXPECT_EQ(rig.column(2), (std::vector<std::string>{"player:-1", "player:0", "player:1",
                                                       "player:2", "player:3"}));
    EXPECT_EQ(rig.column(3)[0], "2") << "the rows carry the button's deck slot";
    EXPECT_EQ(rig.popup()->highlightedRow, 1) << "the element's player 0";
    // A popup row's command comes back through the same value as the button that opened the popup;
    // the text after the colon is the choice.
    rig.click(kHidLearn, "player:-1", 0);
    EXPECT_EQ(e->playerKind, kPlayerActive);
    rig.click(kHidLearn, "player", 0);
    EXPECT_EQ(rig.popup()->highlightedRow, 0);

    rig.click(kHidLearn, "tab", 0);
    const std::vector<std::string> labels = rig.popupLabels();
    EXPECT_EQ(labels[0], "---") << "each tab group opens with a heading";
    // Headings stand between the tabs, so the row is searched for instead of counted from the
    // device's tabs.
    const auto own = std::find(labels.begin(), labels.end(), "kb_default");
    ASSERT_NE(own, labels.end());
    const int index = int(own - labels.begin());
    EXPECT_EQ(rig.popup()->highlightedRow, index);
    EXPECT_EQ(rig.column(2)[size_t(index)], "tab:kb_default");

    // Moving refills the mapping list, whose row for the element chooses it again.
    ASSERT_NE(rig.mappingList(), nullptr);
    // The element must leave its old tab as well as enter the new one: it is moved, not copied.
    rig.click(kHidLearn, "tab:kb_alt", 0);
    EXPECT_TRUE(rig.holds("kb_alt", e));
    EXPECT_FALSE(rig.holds("kb_default", e));
    rig.click(kHidLearn, "tab:no such tab", 0);
    EXPECT_TRUE(rig.holds("kb_alt", e));
    // The elements run parallel to the rows of the list widget, so an index found in one is used
    // in the other. The size check below has to hold before that index is used.
    const auto& rows = rig.app->mappingRowElements;
    const auto at = std::find(rows.begin(), rows.end(), e);
    ASSERT_NE(at, rows.end());
    SkinListBox* list = rig.mappingList();
    ASSERT_EQ(list->rows.size(), rows.size());
    // Cleared first, so that the element can be chosen again only by the row's command.
    rig.app->learnObject = nullptr;
    rig.ui->menuCommand(rig.mappingObject.get(), {list->rows[size_t(at - rows.begin())]}, 1, 0);
    EXPECT_EQ(rig.app->learnObject, e);
    rig.ui->menuCommand(rig.mappingObject.get(), {list->rows[0]}, 1, 0);
    EXPECT_EQ(rig.app->learnObject, nullptr) << "a tab heading stands for no element";
}

TEST(MappingEditorActions, AddDeleteLearnAndSuggestions) {
    MappingRig rig;
    rig.click(kHidLearn, "learn", 0);
    EXPECT_FALSE(rig.app->learnArmed) << "nothing to learn into";

    // A keyboard element is added to "kb_default" as a keyboard button and chosen.
    rig.click(kHidLearn, "addnew", 0);
    // The new element goes to the end of its tab and becomes the chosen one, which the learn,
    // pairing and delete buttons below then act on.
    HIDObject* added = rig.app->learnObject;
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(rig.tab("kb_default").inputs.back(), added);
    EXPECT_EQ(added->valueId, kKeyboard);
    EXPECT_EQ(added->objectType, 2);
    rig.click(kHidLearn, "learn", 0);
    EXPECT_TRUE(rig.app->learnArmed);
    rig.click(kHidLearn, "learn", 0);
    EXPECT_FALSE(rig.app->learnArmed);

    // Paired, the specifier field writes the element and its output twin.
    rig.click(kHidLearn, "inputoutput", 0);
    // Pairing gives the element a twin, which is read below and so must exist. The second press
    // takes the pair apart again.
    ASSERT_NE(added->twin, nullptr);
    // Text typed into a field arrives through setValueText, not as a click with the text in the
    // specifier.
    rig.ui->setValueText(kHidLearn, "valuespecifier", 0, "pitch_up");
    EXPECT_EQ(added->specifier, "pitch_up");
    EXPECT_EQ(added->twin->specifier, "pitch_up");
    EXPECT_EQ(rig.ui->getValueText(kHidLearn, "valuespecifier", 0), "pitch_up");
    rig.click(kHidLearn, "inputoutput", 0);
    EXPECT_EQ(added->twin, nullptr);

    // A keyboard sends no message to suggest from: a clear row and the empty recent list.
    rig.click(kHidLearn, "bytes_down", 1);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"Clear", " -- Recent --"}));
    // Nothing follows the colon, so choosing this row empties the field.
    EXPECT_EQ(rig.column(2)[0], "bytes_down:");

    // Counted with the added element in place. After the delete its pointer is dead, so the tab is
    // checked by its size and the application must no longer have it chosen.
    const size_t before = rig.tab("kb_default").inputs.size();
    rig.click(kHidLearn, "delete", 0);
    EXPECT_EQ(rig.app->learnObject, nullptr);
    EXPECT_EQ(rig.tab("kb_default").inputs.size(), before - 1);
}

TEST(MappingEditorActions, SaveAsksForANameAndTheConfigurationsFollow) {
    MappingRig rig;
    // Written in capitals on purpose: the configuration must be recognised as the edited device's
    // whatever the letter case. The second one belongs to another file and has to keep its name.
    rig.app->setDeviceConfig("Keyboard", "0", "KEYBOARD_DEFAULT.XML");
    rig.app->setDeviceConfig("Other", "0", "other.xml");
    const std::string answers = rig.dir.file("answers.txt");
    // The scripted answer confirms the box and gives the name; the save adds the .xml ending. The
    // file and the variable are set up before the answers are reset, so that the box finds them.
    writeFileAtomic(answers, "ok my keys\n");
    testsupport::ScopedEnv env("CVN_DIALOG_ANSWERS", answers);
    shell::resetScriptedAnswers();
    rig.click(kHidLearn, "save", 0);
    // The click alone does not finish the save. The answer is waited for, and running the results
    // then writes the file.
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    const std::string saved = rig.app->userDataFolder() + "/devices/my keys.xml";
    ASSERT_TRUE(fileExists(saved));
    // A second device reads the file back, so the check covers what was written and not what the
    // editor holds in memory.
    HIDDevice again(rig.ui.get());
    again.readDefinition(saved);
    ASSERT_NE(again.findTab("kb_ctrl"), nullptr);
    EXPECT_EQ(again.findTab("kb_ctrl")->inputs.size(), rig.tab("kb_ctrl").inputs.size());
    std::vector<std::string> names;
    for (const DeviceConfig& d : rig.app->deviceConfigs) names.push_back(d.configName);
    EXPECT_NE(std::find(names.begin(), names.end(), "my keys.xml"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "other.xml"), names.end());

    // A name that would leave the devices folder writes nothing.
    rig.click(kHidLearn, "save:../escaped", 0);
    EXPECT_FALSE(fileExists(rig.app->userDataFolder() + "/escaped.xml"));
}

// The type, value and specifier popups list the support lists' rows that suit the element;
// a tab button's specifiers add the device's own tab names.
TEST(MappingEditorActions, TypeValueAndSpecifierPopupsFollowTheSupportLists) {
    MappingRig rig;
    const std::string settings = rig.app->programFolder() + "/settings/";
    makeDirectories(settings);
    // Each row gives a name, what it suits and a description. The type popup leaves out the row
    // that suits only the skin.
    writeFileAtomic(settings + "objecttypes.lst",
                    "\"button\",\"midi keyboard\",\"A button\"\n"
                    "\"slider\",\"midi\",\"A slider\"\n"
                    "\"text\",\"skin\",\"Skin only\"\n");
    // The second column names the types a value suits. "cue" suits a button too, but its
    // description marks it as deprecated and the popup drops it.
    writeFileAtomic(settings + "objectvalues.lst",
                    "\"play\",\"button\",\"Plays\"\n"
                    "\"cue\",\"button\",\"Deprecated: use cue_stop\"\n"
                    "\"volume_player\",\"slider\",\"Volume\"\n"
                    "\"tabselect\",\"button\",\"Switches a tab\"\n");
    // Here the second column names a value, so the specifiers offered change with the value the
    // element has.
    writeFileAtomic(settings + "objectspecifiers.lst",
                    "\"reverse\",\"play\",\"Backwards\"\n"
                    "\"rear\",\"volume_player\",\"The rear output\"\n");
    HIDObject* e = rig.tab("kb_default").inputs.front();
    rig.app->learnObject = e;

    rig.click(kHidLearn, "type", 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"button", "slider"}));
    EXPECT_EQ(rig.column(2)[1], "type:slider");
    EXPECT_EQ(rig.popup()->highlightedRow, 0);

    // The value is set before the popup opens, so that the popup has a current row to highlight.
    rig.click(kHidLearn, "value:play", 0);
    rig.click(kHidLearn, "value", 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"play", "tabselect"}));
    EXPECT_EQ(rig.popup()->highlightedRow, 0);

    rig.click(kHidLearn, "valuespecifier:reverse", 0);
    rig.click(kHidLearn, "valuespecifier", 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"reverse"}));
    EXPECT_EQ(rig.popup()->highlightedRow, 0);

    // No row of the specifier list suits this value, so the names offered come from the device's
    // tabs.
    rig.click(kHidLearn, "value:tabselect", 0);
    rig.click(kHidLearn, "valuespecifier", 0);
    const std::vector<std::string> tabs = rig.popupLabels();
    EXPECT_NE(std::find(tabs.begin(), tabs.end(), "kb_shift"), tabs.end());
    EXPECT_EQ(std::find(tabs.begin(), tabs.end(), ""), tabs.end()) << "unnamed tabs are left out";
    EXPECT_EQ(rig.column(2)[0], "valuespecifier:" + tabs[0]);
}
