// Controller definition files: what the reader builds, the text the writer makes, and
// reading a written file back to the same mapping.
#include <gtest/gtest.h>

#include "ControllerTestSupport.h"
#include "common/Files.h"
#include "skin/Skin.h"
#include "skin/interface/NullSkinInterface.h"
#include "tests/support/TestSupport.h"

using namespace corvane;
using Values = std::vector<int32_t>;

namespace {

// The skin engine's own names, and the shipped support lists for writing them.
class NamedSkinInterface : public NullSkinInterface {
public:
    // The lists come from the source tree through a path set at build time, so the working
    // directory does not matter.
    NamedSkinInterface() { loadSupportLists(std::string(CVN_SOURCE_DIR) + "/data/settings"); }
    // The qualified call goes straight to the base lookup, past any override in NullSkinInterface.
    int32_t objectTypeFromName(const std::string& name) override {
        return SkinInterface::objectTypeFromName(name);
    }
    int32_t valueIdFromName(const std::string& name) override {
        return SkinInterface::valueIdFromName(name);
    }
};

// The order is deliberately mixed: plain inputs come before the input_output element, and a plain
// tabs block stands between two fast ones, so the tests can tell the reader's ordering from file
// order. The letter case of names and bytes varies for the same reason.
const char* const kDefinition = R"(<DEVICE>
<NAME>Test Deck</NAME>
<TYPE>MIDI</TYPE>
<DESCRIPTOR>
		<manufacturer>Maker</manufacturer>
		<model>DJ-1</model>
		<input_endpoint_name>DJ-1 In</input_endpoint_name>
		<output_endpoint_name>DJ-1 Out</output_endpoint_name>
		<midioutdelay>3</midioutdelay>
	</DESCRIPTOR>
<SCRIPT><name>StartUp.cvscript</name><content>set a 1
set b 2</content></SCRIPT>
<SCRIPT><name>flash.cvscript</name><content>x</content></SCRIPT>
<CHARACTER-MAPPING><name>digits</name><shortcut>D</shortcut><map><char>0</char><val>63</val></map></CHARACTER-MAPPING>
<CHARACTER-DISPLAY><name>Top</name><type>CDJ</type></CHARACTER-DISPLAY>
<output><type>button</type><value>deviceconnect</value><bytes_up>b0 01 00</bytes_up><bytes_down>b0 01 7f</bytes_down></output>
<input><condition><type>keyholdtime_greater</type><value>500</value></condition>
	<type>button</type><action>oncondition</action><player>2</player>
	<bytes_up>80 24 00</bytes_up><bytes_down>90 24 7F</bytes_down></input>
<input><type>slider</type><value>tabselect</value><valuespecifier>FX</valuespecifier><player>12</player>
	<maxplayer>5</maxplayer><typevariable>0</typevariable><scale>0.5</scale><bytes>BP 07 VV</bytes></input>
<input_output><type>button</type><value>showwindow</value><player>%deck%</player><display>top</display>
	<bytes_down>90 25 NZ</bytes_down><bytes3>b0 XD VV</bytes3></input_output>
<output><type>button</type><value>currentdeck</value><player>active</player><outputmode>switch</outputmode>
	<flash_length>500</flash_length><bytes_down>90 26 7f</bytes_down></output>
<tabs><fastinputs>yes</fastinputs><tab><name>fast one</name>
	<input><type>jogwheel2</type><value>option</value><bytes>b0 10 VS</bytes></input></tab></tabs>
<tabs><noseparatedecks>yes</noseparatedecks><tab><name>plain</name>
	<input><type>knob</type><value>variable</value><bytes>b0 11 VH</bytes></input>
	<input><type>knob</type><value>variable</value><targetbytehigh>previous</targetbytehigh><bytes>b0 31 VL</bytes></input>
	<output><type>text</type><value>constant</value><bytes>b0 11 VV</bytes></output></tab>
	<tab><name>second</name></tab></tabs>
<tabs><fastinputs>yes</fastinputs><tab><name>fast two</name></tab></tabs>
</DEVICE>)";

// The skin is built on the address of ui, so ui has to stay declared before it. Tests create their
// devices after the fixture, so the devices are destroyed while ui still exists.
struct Fixture {
    NamedSkinInterface ui;
    Skin skin{&ui};
    testsupport::TempDir dir;
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeFileAtomic(path, text));
        return path;
    }
};

// What a group does, written out: its flags, and for each tab its name and elements.
// Groups that hold only the empty default tab leave nothing.
std::string describe(const HIDDevice& device) {
    // Comparing text rather than group counts lets two devices match when one has an extra empty
    // group. The bar after each group keeps an element that moved to a neighbouring group from
    // going unnoticed.
    std::string text;
    for (const auto& group : device.groups)
        if (!group->write().empty()) text += group->write() + "|";
    return text;
}

}  // namespace

TEST(Definition, ReadsTheWholeFile) {
    Fixture f;
    HIDDevice d(&f.ui);
    d.readDefinition(f.write("deck.xml", kDefinition));
    EXPECT_EQ(d.name, "Test Deck");
    EXPECT_EQ(d.type, kControllerMidi) << "the type is read in lower case";
    EXPECT_EQ(d.manufacturer, "Maker");
    EXPECT_EQ(d.outputEndpointName, "DJ-1 Out");
    EXPECT_EQ(d.midiOutDelay, 3);
    // The device name comes from the input endpoint name, not from NAME.
    EXPECT_EQ(d.deviceName, "DJ-1 In");
    ASSERT_NE(d.startupScript, nullptr);
    EXPECT_EQ(d.startupScript->lines, (std::vector<std::string>{"set a 1", "set b 2"}));
    // The device was given only the interface, so the script reaches this skin through the
    // interface the skin was built on.
    ASSERT_NE(f.skin.getScript("flash.cvscript"), nullptr) << "other scripts join the skin's";
    EXPECT_EQ(f.skin.getScript("flash.cvscript")->lines, std::vector<std::string>{"x"});
    ASSERT_EQ(d.characters.size(), 1u);
    EXPECT_EQ(d.characters[0]->lookup("0"), 63);
    ASSERT_EQ(d.displays.size(), 1u);
    EXPECT_EQ(d.displays[0]->kind, 1);

    // The deviceconnect output is held apart from the groups, which is why the top-level tab below
    // has two outputs although the file yields three.
    ASSERT_NE(d.deviceConnect, nullptr);
    EXPECT_EQ(d.deviceConnect->valueId, 18);
    EXPECT_EQ(d.deviceConnect->patterns[0][kPatternDown].values, (Values{0xB0, 1, 0x7F}));

    // Fast groups first, the latest read first; then the default group; then the rest.
    ASSERT_EQ(d.groups.size(), 4u);
    // Each fast group goes to the very front: "fast one" is placed first, then "fast two" is put
    // before it. The plain block goes behind the default group.
    EXPECT_EQ(d.groups[0]->tabs[0]->name, "fast two");
    EXPECT_EQ(d.groups[1]->tabs[0]->name, "fast one");
    EXPECT_EQ(d.groups[3]->tabs[0]->name, "plain");
    EXPECT_TRUE(d.groups[3]->noSeparateDecks);
    EXPECT_EQ(d.findTab("second"), d.groups[3]->tabs[1].get());
    // Tab names match by exact case, unlike display names.
    EXPECT_EQ(d.findTab("Second"), nullptr);

    // Top-level elements: one unnamed tab, input_output elements first.
    const HIDTab& top = *d.groups[2]->tabs[0];
    EXPECT_EQ(top.name, "");
    ASSERT_EQ(top.inputs.size(), 3u);
    ASSERT_EQ(top.outputs.size(), 2u);
    // The file has this element after both plain inputs, yet it takes index 0.
    const HIDObject& io = *top.inputs[0];
    EXPECT_TRUE(io.isInputOutput);
    // Only the input list puts the input_output element first; its output half follows the plain
    // output. The two halves are separate objects, linked by this pointer.
    EXPECT_EQ(io.twin, top.outputs[1]);
    EXPECT_EQ(io.playerKind, kPlayerVariable);
    EXPECT_EQ(io.playerVariable, "deck");
    EXPECT_EQ(io.display, d.displays[0].get()) << "display names match in any case";
    // The same text NZ is read differently by each half: the input keeps a placeholder, -11, while
    // the output gets 127, a byte it can send. Placeholders are negative so that they cannot be
    // mistaken for a byte from 0 to 255.
    EXPECT_EQ(io.patterns[0][kPatternDown].values, (Values{0x90, 0x25, -11}));
    EXPECT_EQ(top.outputs[1]->patterns[0][kPatternDown].values, (Values{0x90, 0x25, 127}));
    // The tag bytes3 fills index 2, since tags count from 1 and the array from 0.
    EXPECT_EQ(io.patterns[2][kPatternValueBytes].values, (Values{0xB0, -8, -1}));
    // The letter D in XD is the shortcut of the "digits" mapping, and that is how the element
    // finds it.
    EXPECT_EQ(io.character, d.characters[0].get());

    const HIDObject& held = *top.inputs[1];
    // The condition block has type and value tags of its own, with the same names as the
    // element's. They have to be kept apart, or the hold time of 500 would land in the element's
    // value.
    EXPECT_EQ(held.condition, kConditionHoldLonger);
    EXPECT_EQ(held.conditionValue, 500);
    EXPECT_EQ(held.valueId, 0) << "the condition's value is not the element's";
    EXPECT_EQ(held.objectType, 2);
    EXPECT_EQ(held.action, kElementActionOnCondition);
    EXPECT_TRUE(held.playerGiven);
    EXPECT_EQ(held.player, 2);

    const HIDObject& slider = *top.inputs[2];
    // The number is stored even when it is no deck, so code has to look at playerGiven before it
    // relies on player.
    EXPECT_FALSE(slider.playerGiven) << "\"12\" is no deck";
    EXPECT_EQ(slider.player, 12);
    EXPECT_EQ(slider.maxPlayer, 5);
    EXPECT_EQ(slider.scale, 0) << "typevariable is present, so scale is not read";
    EXPECT_EQ(slider.specifier, "FX");

    const HIDObject& lit = *top.outputs[0];
    EXPECT_EQ(lit.playerKind, kPlayerActive);
    EXPECT_TRUE(lit.switchOutput);
    EXPECT_EQ(lit.flashLength, 500);

    const HIDTab& plain = *d.groups[3]->tabs[0];
    // "previous" means the input read just before this one in the tab. The link is a plain pointer
    // to that element, so it holds only as long as the element exists.
    EXPECT_EQ(plain.inputs[1]->highByteTarget, plain.inputs[0]);
}

TEST(Definition, ElementText) {
    Fixture f;
    HIDDevice d(&f.ui);
    // The type has to be set before any element is built, because it decides how byte text is
    // parsed: as hex bytes here, as key characters for a keyboard.
    d.type = kControllerMidi;
    // The display has to be in the list first, since the element looks it up by name while it is
    // being built.
    d.displays.push_back(std::make_unique<HIDDisplay>(&d, "<name>Top</name>"));
    // Stands in for an input read earlier, which is what "previous" in the text below refers to.
    HIDObject previous(&d, &f.ui, "", false, false);
    d.lastInputRead = &previous;
    // The tags are in a different order from the one the writer uses, and several values differ in
    // case, so the expected text shows what the writer normalises.
    const HIDObject e(&d, &f.ui,
                      "<display>TOP</display><type>Button</type><value>tabselect</value>"
                      "<condition><type>keyholdtime_smaller</type><value>250</value></condition>"
                      "<flash_ratio>0.25</flash_ratio><action>onkeyup</action>"
                      "<outputmode>switch</outputmode><valuespecifier>Main</valuespecifier>"
                      "<invert>YES</invert><scale>1.5</scale><player>3</player>"
                      "<maxplayer>1</maxplayer><playeroffset>2</playeroffset><mode>4</mode>"
                      "<targetbytehigh>previous</targetbytehigh><bytes_up>80 24 00</bytes_up>"
                      "<bytes_down>90 24 7F</bytes_down><bytes>B0 07 VV</bytes>"
                      "<bytes_low>b0 27 VL</bytes_low><bytes2_up>8P 01 00</bytes2_up>"
                      "<bytes4_down>F0 01 F7</bytes4_down>",
                      false, false);
    // The writer has its own fixed order and spelling. TOP becomes the display's own name, Top; 7F
    // becomes 7f, while placeholders such as VV and 8P stay in capitals. The scale comes back as
    // typevariable, and the flash ratio alone is enough for all three flash tags to be written.
    EXPECT_EQ(e.write(),
              "\t\t\t<display>Top</display>\n"
              "\t\t\t<condition>\n"
              "\t\t<type>keyholdtime_smaller</type>\n"
              "\t\t<value>250.0000</value>\n"
              "\t\t\t</condition>\n"
              "\t\t\t<flash_length>0.0000</flash_length><flash_offset>0.0000</flash_offset>"
              "<flash_ratio>0.2500</flash_ratio>\n"
              "\t\t\t<action>onkeyup</action>\n"
              "\t\t\t<outputmode>switch</outputmode>\n"
              "\t\t\t<type>button</type>\n"
              "\t\t\t<value>tabselect</value>\n"
              "\t\t\t<valuespecifier>Main</valuespecifier>\n"
              "\t\t\t<invert>yes</invert>\n"
              "\t\t\t<typevariable>1.5000</typevariable>\n"
              "\t\t\t<player>3</player>\n"
              "\t\t\t<maxplayer>1</maxplayer>\n"
              "\t\t\t<playeroffset>2</playeroffset>\n"
              "\t\t\t<mode>4</mode>\n"
              "\t\t\t<targetbytehigh>previous</targetbytehigh>\n"
              "\t\t\t<bytes_up>80 24 00</bytes_up><bytes_down>90 24 7f</bytes_down>\n"
              "\t\t\t<bytes>b0 07 VV</bytes>\n"
              "\t\t\t<bytes_low>b0 27 VL</bytes_low>\n"
              "\t\t\t<bytes2_up>8P 01 00</bytes2_up>\n"
              "\t\t\t<bytes4_down>f0 01 f7</bytes4_down>\n");
    EXPECT_TRUE(e.is14Bit);

    // An unnamed value is written as its number; "12" and maxplayer 5 are not written.
    const HIDObject bare(&d, &f.ui, "<value>nosuchvalue</value><player>12</player><maxplayer>5</maxplayer>",
                         false, false);
    // The unknown name was read as id 0, so the original text "nosuchvalue" is lost on writing.
    EXPECT_EQ(bare.write(), "\t\t\t<type>0</type>\n\t\t\t<value>0</value>\n");
    // The counterpart to "12": a number that is a deck is written back.
    const HIDObject two(&d, &f.ui, "<player>2</player>", false, false);
    EXPECT_NE(two.write().find("<player>2</player>"), std::string::npos);
}

TEST(Definition, KeyboardBytesGiveBothPatterns) {
    Fixture f;
    HIDDevice d(&f.ui);
    d.type = kControllerKeyboard;
    const HIDObject key(&d, &f.ui, "<bytes>ctrl+q</bytes><bytes_low>x</bytes_low>", false, false);
    // The key text is kept character by character behind a leading 0 for up or 1 for down, so one
    // bytes tag serves both directions.
    EXPECT_EQ(key.patterns[0][kPatternUp].values, (Values{0, 'c', 't', 'r', 'l', '+', 'q'}));
    EXPECT_EQ(key.patterns[0][kPatternDown].values, (Values{1, 'c', 't', 'r', 'l', '+', 'q'}));
    // For a keyboard, bytes does not fill the value pattern, and bytes_low is dropped altogether.
    EXPECT_TRUE(key.patterns[0][kPatternValueBytes].empty());
    EXPECT_TRUE(key.patterns[0][kPatternLowBytes].empty());
}

TEST(Definition, WrittenFilesReadBackToTheSameMapping) {
    Fixture f;
    HIDDevice first(&f.ui);
    first.readDefinition(f.write("deck.xml", kDefinition));
    const std::string written = f.dir.file("written.xml");
    ASSERT_TRUE(first.writeDefinition(written));
    // A write that succeeds moves the device over to the new file; one that fails leaves the path
    // alone.
    EXPECT_EQ(first.definitionPath, written);
    const std::string text = readFileToString(written);
    // Searching backwards from position 0 can match only at the start, so this checks how the file
    // begins.
    EXPECT_EQ(text.rfind("<DEVICE>\n\t<NAME>Test Deck</NAME>\n\t<TYPE>midi</TYPE>\n\t<DESCRIPTOR>\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("<tabs>\n\t<tab>\n\t<name></name>\n"), std::string::npos)
        << "top-level elements are written inside a tabs block";
    // The element is kept outside the groups in memory, so the writer has to add it as an ordinary
    // output or it would vanish on saving.
    EXPECT_NE(text.find("\t<output>\n\t\t\t<type>button</type>\n\t\t\t<value>deviceconnect</value>\n"),
              std::string::npos);

    HIDDevice second(&f.ui);
    second.readDefinition(written);
    // Covers the groups only; what is held outside them, such as the delay and the connect
    // element, is checked separately below.
    EXPECT_EQ(describe(second), describe(first));
    // Because the reader puts each fast group in front of the last, the file must list "fast one"
    // before "fast two" for this order to survive.
    EXPECT_EQ(second.groups[0]->tabs[0]->name, "fast two") << "fast groups keep their order";
    EXPECT_EQ(second.midiOutDelay, 3);
    ASSERT_NE(second.deviceConnect, nullptr);
    EXPECT_EQ(second.deviceConnect->patterns[0][kPatternUp].values, (Values{0xB0, 1, 0}));
    // The names written read back to the same ids.
    // The reader's own empty default group comes before the one read from the file.
    ASSERT_EQ(second.groups.size(), 5u);
    // Two fast groups and the empty default group come first, so the former top-level elements,
    // now in a tabs block, sit at index 3 instead of 2.
    const HIDTab* top = second.groups[3]->tabs[0].get();
    ASSERT_FALSE(top->inputs.empty());
    EXPECT_EQ(top->inputs[0]->valueId, f.ui.valueIdFromName("showwindow"));
    // Unknown names also give 0, so the comparison above would pass without proving anything if
    // the name were missing from the list.
    EXPECT_NE(top->inputs[0]->valueId, 0);
    EXPECT_EQ(second.groups[0]->tabs.size(), 1u);

    // A third generation is the second one's text exactly.
    ASSERT_TRUE(second.writeDefinition(f.dir.file("again.xml")));
    // If the extra empty group were written out, the file would grow with every load and save.
    EXPECT_EQ(readFileToString(f.dir.file("again.xml")), readFileToString(written));
}

TEST(Definition, SavingOverItsOwnFileKeepsTheCopiedBlocks) {
    Fixture f;
    const std::string path = f.write("deck.xml", kDefinition);
    HIDDevice d(&f.ui);
    d.readDefinition(path);
    // Source and target are one file here, so whatever the writer still needs from the old text
    // has to be read before the file is replaced.
    ASSERT_TRUE(d.writeDefinition(path));
    HIDDevice again(&f.ui);
    again.readDefinition(path);
    // The comparison of groups at the end cannot see the descriptor, scripts, mappings or
    // displays, so each of those blocks gets a check of its own.
    EXPECT_EQ(again.model, "DJ-1");
    EXPECT_EQ(again.midiOutDelay, 3);
    ASSERT_NE(again.startupScript, nullptr);
    EXPECT_EQ(again.startupScript->lines.size(), 2u);
    EXPECT_EQ(again.characters.size(), 1u);
    EXPECT_EQ(again.displays.size(), 1u);
    EXPECT_EQ(describe(again), describe(d));
}

TEST(Definition, AFailedWriteLeavesThePreviousFile) {
    Fixture f;
    const std::string path = f.write("deck.xml", kDefinition);
    HIDDevice d(&f.ui);
    d.readDefinition(path);
    // The parent folders do not exist, and the writer is expected to fail rather than create them.
    EXPECT_FALSE(d.writeDefinition(f.dir.file("missing/folder/deck.xml")));
    EXPECT_EQ(d.definitionPath, path);
    // Byte for byte the original text, so the file was neither rewritten nor cut short.
    EXPECT_EQ(readFileToString(path), kDefinition);
}

TEST(Definition, MissingFilesAndElementsTakeDefaults) {
    Fixture f;
    HIDDevice d(&f.ui);
    // A missing file is no error for the caller: the device simply keeps its defaults, with a
    // delay of 7 where the sample file sets 3.
    d.readDefinition(f.dir.file("absent.xml"));
    EXPECT_EQ(d.type, kControllerNone);
    EXPECT_EQ(d.midiOutDelay, 7);
    ASSERT_EQ(d.groups.size(), 1u);
    EXPECT_EQ(d.groups[0]->write(), "") << "an empty default group writes nothing";

    HIDDevice hid(&f.ui);
    // The text has no enclosing DEVICE tag, and its tags are still found.
    hid.readDefinition(f.write("hid.xml", "<TYPE>HID</TYPE><input><action>OnKeyUp</action></input>"));
    EXPECT_EQ(hid.type, kControllerHid);
    EXPECT_EQ(hid.valueRange, 256.0);
    // The type is lowered before it is compared but the action is not: "onkeyup" is accepted
    // elsewhere, while "OnKeyUp" gives no action.
    EXPECT_EQ(hid.groups[0]->tabs[0]->inputs.at(0)->action, kElementActionNone)
        << "actions compare exactly";

    // Removing an element takes it out of its tab without deleting it.
    HIDObject* element = hid.groups[0]->tabs[0]->inputs.at(0);
    // The result tells whether the element was found, so a repeated call returns false and does no
    // harm.
    EXPECT_TRUE(hid.removeObject(element));
    EXPECT_FALSE(hid.removeObject(element));
    // Once removed, the element belongs to the caller, who has to delete it; the tab no longer
    // will.
    delete element;
}
