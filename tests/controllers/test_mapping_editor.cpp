// The mapping editor's commands on a live definition and its pattern suggestions from
// the messages a controller sent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "controllers/MappingEditor.h"
#include "platform/midi/MemoryMidiSystem.h"
#include "tests/controllers/ControllerTestSupport.h"
#include "tests/controllers/MatchingRig.h"

using namespace corvane;
using controllertest::MatchingRig;

namespace {

// One line per row with its text, value and specifier, so that a whole suggestion list, order
// included, is compared in a single check.
std::string rowsText(const std::vector<MappingEditorRow>& rows) {
    std::string out;
    for (const auto& r : rows)
        out += r.text + " | " + r.value + " | " + r.specifier + (r.heading ? " | heading" : "") + "\n";
    return out;
}

// The input_output element is read as an input and an output twin, so main starts with two inputs
// and one output. The second tab has a capital letter for the test that finds it by a lower-case
// name.
const char* const kTwoTabs =
    "<tabs><tab><name>main</name>"
    "<input_output><type>button</type><value>play</value><bytes_down>90 24 7F</bytes_down></input_output>"
    "<input><type>slider</type><value>volume</value><bytes>B0 07 VV</bytes></input>"
    "</tab><tab><name>Shift</name></tab></tabs>";

}  // namespace

TEST(MappingEditor, MidiSuggestionsFromRecordedMessages) {
    auto* midi = controllertest::useMemoryMidi();
    midi->addInput("Pad");
    midi->addOutput("Pad");
    MatchingRig rig("");
    ASSERT_TRUE(rig.device->open("Pad", kControllerMidi, "0"));
    // Learning is switched on before any message is delivered, since the suggestions are built
    // from what the device recorded.
    rig.device->learning = true;
    // The same note with velocity 100 and then 0: the first is read as the press and the second as
    // the release, although both have status 90.
    for (const std::vector<uint8_t>& m : {std::vector<uint8_t>{0x90, 0x24, 100},
                                          std::vector<uint8_t>{0x90, 0x24, 0}})
        ASSERT_TRUE(midi->deliver(0, m, 1.0));
    // Delivery does not finish inside deliver(), so the test waits here before it reads the
    // recorded messages.
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    MappingEditor editor{rig.device.get(), nullptr};
    const std::string script =
        "script:click HidLearn,type:Button \n"
        " click HidLearn,\"bytes_down:90 24 NZ\" %player% \n"
        " click HidLearn,\"bytes_up:90 24 00\" %player%";
    // Velocity 100 becomes NZ in the down pattern, while 0 stays 00 in the up pattern. The recent
    // list runs from newest to oldest and keeps the real bytes, 64 hex being 100.
    EXPECT_EQ(rowsText(editor.suggestions("lastmessage")),
              "Button (90 24 NZ/90 24 00) | ExecuteScript | " + script + "\n" +
                  "Button Up (90 24 00) | HidLearn | bytes_up:90 24 00\n"
                  "Button Down (90 24 NZ) | HidLearn | bytes_down:90 24 NZ\n"
                  "Clear | HidLearn | lastmessage:\n"
                  " -- Recent -- | HidLearn |  | heading\n"
                  "90 24 00 | HidLearn | lastmessage:90 24 00\n"
                  "90 24 64 | HidLearn | lastmessage:90 24 64\n");
    // A control change: the value byte becomes "VV". "bytes_up" asks for releases only.
    ASSERT_TRUE(midi->deliver(0, {0xB0, 0x07, 0x45}, 2.0));
    ASSERT_TRUE(waitMidiInputDelivered(10000));
    const auto rows = editor.suggestions("bytes");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].text, "Slider/Knob (b0 07 VV)");
    EXPECT_EQ(rows[0].specifier, "bytes:b0 07 VV");
    // The last message was a control change, but the earlier release is still remembered and is
    // what this field is offered.
    EXPECT_EQ(editor.suggestions("bytes_up")[0].text, "Button Up (90 24 00)");
    rig.device->close();
}

TEST(MappingEditor, OscSuggestions) {
    MatchingRig rig("", "OSC");
    rig.device->learning = true;
    auto feed = [&](const std::string& text) {
        // An OSC message travels as one int per character, the address and its value joined by
        // "==".
        std::vector<int> message(text.begin(), text.end());
        rig.device->processInput(message, 1.0);
    };
    feed("/pad/1==1");
    feed("/pad/1==0");
    feed("/fader==0.25");
    MappingEditor editor{rig.device.get(), nullptr};
    const auto rows = editor.suggestions("lastmessage");
    ASSERT_GE(rows.size(), 5u);
    // The newest message comes first. 0.25 is neither 0 nor 1, so it suggests a slider, and the
    // pattern keeps only the address.
    EXPECT_EQ(rows[0].text, "Slider (/fader)");
    EXPECT_EQ(rows[0].specifier,
              "script:click HidLearn,type:Slider \n click HidLearn,\"bytes:/fader\" %player%");
    // The same address was seen with 1 and with 0, which makes a press and release pair that could
    // be a button or a switch.
    EXPECT_EQ(rows[1].text, "Button (/pad/1==1//pad/1==0)");
    EXPECT_EQ(rows[2].text, "Switch (/pad/1==1//pad/1==0)");
    // 35 characters cover just the first line of the script, the part that sets the type.
    EXPECT_EQ(rows[2].specifier.substr(0, 35), "script:click HidLearn,type:Switch \n");
    EXPECT_EQ(rows[3].text, "Button Up (/pad/1==0)");
    EXPECT_EQ(rows[4].text, "Button Down (/pad/1==1)");
}

// Runs the commands one after another on the same button, so each block starts from the state the
// last one left. The twin has to follow each change, or the input and output halves of the element
// would drift apart.
TEST(MappingEditor, EditingCommands) {
    MatchingRig rig(kTwoTabs);
    HIDTabGroup& group = *rig.device->groups.back();
    HIDTab& main = *group.tabs[0];
    HIDTab& shift = *group.tabs[1];
    ASSERT_EQ(main.inputs.size(), 2u);
    HIDObject* button = main.inputs[0];
    ASSERT_NE(button->twin, nullptr);
    MappingEditor editor{rig.device.get(), button};

    // Patterns of one deck slot; the twin follows.
    ASSERT_TRUE(editor.run("bytes_up:80 24 00", 1));
    // The command name is given in capitals to show that case does not matter.
    ASSERT_TRUE(editor.run("BYTES_DOWN:90 24 NZ", 1));
    EXPECT_EQ(BytePattern::toText(button->patterns[1][kPatternUp], button), "80 24 00");
    // Value bytes replace the up and down patterns of the same slot, as the next checks show; the
    // number passed to run() picks slot 1, so slot 0 keeps its own.
    ASSERT_TRUE(editor.run("bytes:b0 10 VV", 1));
    EXPECT_TRUE(button->patterns[1][kPatternUp].empty());
    EXPECT_TRUE(button->patterns[1][kPatternDown].empty());
    EXPECT_EQ(button->patterns[1][kPatternValueBytes].size(), 3u);
    EXPECT_EQ(button->twin->patterns[1][kPatternValueBytes], button->patterns[1][kPatternValueBytes]);
    EXPECT_EQ(BytePattern::toText(button->patterns[0][kPatternDown], button), "90 24 7f")
        << "other slots keep theirs";

    ASSERT_TRUE(editor.run("player:-1", 0));
    EXPECT_EQ(button->playerKind, kPlayerActive);
    EXPECT_TRUE(button->playerGiven);
    EXPECT_EQ(button->twin->playerKind, kPlayerActive);
    ASSERT_TRUE(editor.run("valuespecifier:x", 0));
    EXPECT_EQ(button->twin->specifier, "x");

    // Another tab (no case), with its twin; an unknown tab changes nothing.
    ASSERT_TRUE(editor.run("tab:nowhere", 0));
    EXPECT_EQ(main.inputs.size(), 2u);
    ASSERT_TRUE(editor.run("tab:shift", 0));
    EXPECT_EQ(shift.inputs, std::vector<HIDObject*>{button});
    EXPECT_EQ(shift.outputs, std::vector<HIDObject*>{button->twin});
    EXPECT_EQ(main.inputs.size(), 1u);
    EXPECT_TRUE(main.outputs.empty());

    // Unpair, pair again, delete (the element and its twin go).
    ASSERT_TRUE(editor.run("inputoutput", 0));
    EXPECT_EQ(button->twin, nullptr);
    EXPECT_TRUE(shift.outputs.empty());
    ASSERT_TRUE(editor.run("inputoutput", 0));
    ASSERT_EQ(shift.outputs.size(), 1u);
    EXPECT_EQ(shift.outputs[0]->twin, button);
    // After this the element is gone, so the button pointer must not be used again; the editor
    // clears its own.
    ASSERT_TRUE(editor.run("delete", 0));
    EXPECT_EQ(editor.element, nullptr);
    EXPECT_TRUE(shift.inputs.empty());
    EXPECT_TRUE(shift.outputs.empty());
    EXPECT_FALSE(editor.run("bytes:90 00 00", 0)) << "no element";
    EXPECT_FALSE(editor.run("unknown", 0));
}

// The new element goes to "kb_default" although "kb_ctrl" comes first, so the keyboard's tab is
// chosen by name and not by position.
TEST(MappingEditor, AddNew) {
    MatchingRig keys("<tabs><tab><name>kb_ctrl</name></tab><tab><name>kb_default</name></tab></tabs>",
                     "KEYBOARD");
    ASSERT_EQ(keys.device->type, kControllerKeyboard);
    MappingEditor editor{keys.device.get(), nullptr};
    ASSERT_TRUE(editor.run("addnew", 0));
    ASSERT_NE(editor.element, nullptr);
    EXPECT_EQ(editor.element->objectType, 2);
    EXPECT_EQ(editor.element->valueId, 250);
    HIDTab* layer = keys.device->findTab("kb_default");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->inputs, std::vector<HIDObject*>{editor.element});

    // A definition without any tab gets nothing.
    HIDDevice bare(nullptr);
    MappingEditor none{&bare, nullptr};
    // The command counts as handled even though no element could be made, so a caller has to look
    // at the element and not at the result.
    EXPECT_TRUE(none.run("addnew", 0));
    EXPECT_EQ(none.element, nullptr);
}

// Equality is tested by writing twice: the saved file is read into a second device and written
// again, and the two texts must be the same. Anything lost or changed in reading would show as a
// difference.
TEST(MappingEditor, SaveAsWritesAFileThatReadsBackEqual) {
    MatchingRig rig(std::string("<CHARACTER-MAPPING><name>ASCII</name><shortcut>A</shortcut>"
                                "</CHARACTER-MAPPING>") +
                    kTwoTabs);
    MappingEditor editor{rig.device.get(), rig.device->groups.back()->tabs[0]->inputs[0]};
    ASSERT_TRUE(editor.run("bytes_down:90 30 NZ", 2));
    // Type names are written through the support lists, as the editor loads them first.
    rig.skin.parseSupportList("\"button\",\"midi\",\"A button\"\n\"slider\",\"midi\",\"A fader\"\n", 1,
                              rig.skin.objectTypeList);
    const std::string folder = rig.dir.file("devices");
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);

    // These names hold a path separator, are the parent folder or are empty. Each must return an
    // empty path and add one log line, so nothing is written outside the folder.
    for (const char* refused : {"../escape", "a/b", "..", ""}) {
        const size_t logged = rig.skin.log.size();
        EXPECT_EQ(editor.saveAs(refused, folder), "") << refused;
        EXPECT_EQ(rig.skin.log.size(), logged + 1);
    }
    const std::string path = editor.saveAs("My Pad", folder);
    ASSERT_EQ(path, folder + "/My Pad.xml");
    int status = -1;
    testsupport::runCommand("xmllint --noout '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    // Saving also moves the live device to the new file.
    EXPECT_EQ(rig.device->definitionPath, path);

    HIDDevice again(&rig.skin);
    again.readDefinition(path);
    ASSERT_TRUE(again.writeDefinition(rig.dir.file("again.xml")));
    EXPECT_EQ(readFileToString(rig.dir.file("again.xml")), readFileToString(path));
}

// A learned key goes into the pattern field, and for "bytes" the modifiers held also choose the
// tab the element is filed under. The fourth argument marks a release, the fifth Ctrl and the
// sixth Alt.
TEST(MappingEditor, LearnedKeysAndLayers) {
    MatchingRig keys("<tabs><tab><name>kb_default</name>"
                     "<input><type>button</type><value>play</value></input></tab>"
                     "<tab><name>kb_ctrl</name></tab></tabs>",
                     "KEYBOARD");
    HIDTab* base = keys.device->findTab("kb_default");
    HIDTab* ctrl = keys.device->findTab("kb_ctrl");
    ASSERT_TRUE(base && ctrl);
    HIDObject* element = base->inputs.at(0);
    MappingEditor editor{keys.device.get(), element};
    // The patterns are read afresh at each call, so the same helper shows the field before and
    // after a key is learned.
    auto text = [&](int kind) { return BytePattern::toText(element->patterns[0][kind], element); };

    // A typed letter's two events (key 0, no name) empty the field; the key's release sets it.
    editor.learnKey("bytes_down", "a", 65, false, false, false, false);
    editor.learnKey("bytes_down", "", 0, false, false, false, false);
    EXPECT_EQ(text(kPatternDown), "");
    editor.learnKey("bytes_down", "a", 65, true, false, false, false);
    EXPECT_EQ(text(kPatternDown), "a");
    EXPECT_EQ(element->patterns[0][kPatternDown][0], 1) << "the down flag";

    // "bytes": only a press of a real key; Ctrl held files it under "kb_ctrl".
    EXPECT_FALSE(editor.learnKey("bytes", "", 0, false, true, false, false));
    EXPECT_FALSE(editor.learnKey("bytes", "F1", 112, true, true, false, false));
    ASSERT_TRUE(editor.learnKey("bytes", "F1", 112, false, true, false, false));
    EXPECT_TRUE(base->inputs.empty());
    EXPECT_EQ(ctrl->inputs, std::vector<HIDObject*>{element});
    // For a keyboard, "bytes" fills the down and up patterns with the same key and leaves the
    // value bytes empty. The first number of each pattern tells them apart, 1 for down and 0 for
    // up.
    EXPECT_EQ(text(kPatternDown), "F1");
    EXPECT_EQ(text(kPatternUp), "F1");
    EXPECT_EQ(element->patterns[0][kPatternUp][0], 0);
    EXPECT_TRUE(element->patterns[0][kPatternValueBytes].empty());
    // Ctrl itself is learned under the layer of the other modifiers: here none, the default.
    ASSERT_TRUE(editor.learnKey("bytes", "CTRL", 17, false, true, false, false));
    EXPECT_EQ(base->inputs, std::vector<HIDObject*>{element});
    // Alt held without a "kb_alt" tab: the element stays where it is.
    ASSERT_TRUE(editor.learnKey("bytes", "b", 66, false, false, true, false));
    EXPECT_EQ(base->inputs, std::vector<HIDObject*>{element});
    EXPECT_EQ(text(kPatternDown), "b");
}
