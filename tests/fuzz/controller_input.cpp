// Controller input on devices with a full definition: every object type, placeholder,
// channel, player rule, hold condition and tab action, fed arbitrary MIDI messages,
// keys and HID reports, with the periodic step and the clock moving between them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSkinInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"

using namespace corvane;

namespace {

// The body of the MIDI definition, without the DEVICE, NAME and TYPE elements that definitionFile
// puts round it. Both tabs blocks name their tabs a and b, and the fuzz steps pass these same two
// names to selectTab, switchTab and isTabSelected, so renaming a tab here means changing the steps
// too. In the first block the onload input of a selects b and that of b selects a, so loading one
// tab leads back to the other.
const char* const kMidiBody = R"(
<input><type>button</type><value>play</value><bytes_up>8P 24 00</bytes_up><bytes_down>9P 24 NZ</bytes_down>
  <bytes2_down>91 24 7F</bytes2_down><bytes4_up>83 24 00</bytes4_up></input>
<input><type>switch</type><value>play</value><playeroffset>13</playeroffset><maxplayer>9</maxplayer>
  <bytes_up>8P 25 00</bytes_up><bytes_down>9P 25 7F</bytes_down></input>
<input><condition><type>keyholdtime_greater</type><value>300</value></condition><type>button</type>
  <value>tabselect</value><valuespecifier>b</valuespecifier><action>oncondition</action>
  <bytes_up>80 26 00</bytes_up><bytes_down>90 26 7F</bytes_down></input>
<input><condition><type>keyholdtime_smaller</type><value>300</value></condition><type>button</type>
  <value>play</value><action>onkeyup</action><bytes_up>80 27 00</bytes_up><bytes_down>90 27 7F</bytes_down></input>
<input><type>button</type><value>tabselecttemporary</value><valuespecifier>b</valuespecifier>
  <typevariable>-1</typevariable><bytes_down>90 28 VV</bytes_down><bytes_up>80 28 VV</bytes_up></input>
<input><type>button</type><value>tabselecttemporary</value><valuespecifier>a</valuespecifier>
  <typevariable>50</typevariable><bytes_down>90 29 7F</bytes_down></input>
<input><type>button</type><value>deviceplayermap</value><valuespecifier>P-3</valuespecifier><bytes_down>9P 2A 7F</bytes_down></input>
<input><type>button</type><value>deviceplayermap</value><valuespecifier>15-99</valuespecifier><bytes_down>90 2B 7F</bytes_down></input>
<input><type>button</type><value>play</value><player>%deck%</player><bytes_down>90 2C 7F</bytes_down></input>
<input><type>button</type><value>play</value><player>active</player><playeroffset>40</playeroffset><bytes_down>90 2D 7F</bytes_down></input>
<input><type>slider</type><value>volume</value><invert>yes</invert><bytes>BP 07 VV</bytes></input>
<input><type>slider</type><value>volume</value><bytes>B0 08 VH</bytes><bytes_low>BP 28 VL</bytes_low><playeroffset>-9</playeroffset></input>
<input><type>knob</type><value>volume</value><bytes>B0 09 VM</bytes><targetbytehigh>previous</targetbytehigh></input>
<input><type>sliderrelative</type><value>pitch</value><bytes>B0 0A VS</bytes><bytes_low>B0 2A VL</bytes_low></input>
<input><type>jogwheel</type><value>jog</value><bytes>B0 0B VT</bytes><bytes_low>B0 2B VL</bytes_low></input>
<input><type>jogwheel2</type><value>tabselecttemporary</value><valuespecifier>b</valuespecifier><bytes>B0 0C VV</bytes></input>
<input><type>rotary</type><value>volume</value><bytes>B0 0D VI</bytes><bytes_low>B0 2D VL</bytes_low></input>
<input><type>slider2</type><value>volume</value><bytes>B0 0E VN</bytes><bytes_low>B0 2E VL</bytes_low></input>
<tabs><fastinputs>yes</fastinputs><tab><name>a</name>
  <input><type>jogwheel</type><value>jog</value><bytes>BP 10 VS</bytes></input>
  <input><type>onload</type><value>tabselecttemporary</value><valuespecifier>b</valuespecifier></input></tab>
  <tab><name>b</name><input><type>onload</type><value>tabselect</value><valuespecifier>a</valuespecifier></input>
  <input><type>rotary</type><value>volume</value><bytes>BP 11 VS</bytes></input></tab></tabs>
<tabs><noseparatedecks>yes</noseparatedecks><tab><name>a</name>
  <input><type>onload</type><value>tabselecttemporary</value><valuespecifier>a</valuespecifier><player>2</player></input></tab>
  <tab><name>b</name><input><type>sliderrelative</type><value>pitch</value><bytes>B0 12 VV</bytes></input></tab></tabs>
)";

// The HID body gives its patterns in groups of five bytes, where the MIDI body uses two or three.
// The jogwheel has two such groups in one bytes element, and one slider ends in a VH VL pair.
const char* const kHidBody = R"(
<input><type>button</type><value>play</value><bytes_up>01 03 01 00 00</bytes_up><bytes_down>01 03 01 00 01</bytes_down></input>
<input><type>button</type><value>play</value><bytes_down>01 28 01 00 01</bytes_down><bytes2_down>01 07 01 00 01</bytes2_down></input>
<input><type>slider</type><value>volume</value><bytes>02 00 08 00 VV</bytes></input>
<input><type>slider</type><value>volume</value><bytes>03 00 10 00 VH VL</bytes></input>
<input><type>jogwheel</type><value>jog</value><bytes>05 00 08 00 VS 06 00 08 00 VV</bytes></input>
<input><type>button</type><value>play</value><bytes_down>FE 00 08 00 VV</bytes_down></input>
)";

const char* const kKeyBody =
    "<input><type>button</type><value>play</value><bytes>A</bytes></input>";

// Builds a whole definition round the body and returns its path for readDefinition. The type is
// both the file's name and its TYPE text, so a second definition of the same type in the same
// folder would replace the first.
std::string definitionFile(const std::string& folder, const char* type, const char* body) {
    const std::string path = folder + "/" + type + ".xml";
    writeFileAtomic(path, std::string("<DEVICE><NAME>Fuzz</NAME><TYPE>") + type + "</TYPE>" + body +
                              "</DEVICE>");
    return path;
}

// Reads the definition from disk again for each device, so one file written at the start serves
// fresh devices for every input.
std::unique_ptr<HIDDevice> makeDevice(ControllerSkinInterface& ui, const std::string& path) {
    auto device = std::make_unique<HIDDevice>(&ui);
    device->readDefinition(path);
    return device;
}

}  // namespace

// Treats the input as a little program. Each step's command byte picks the action with its high
// four bits, while the low four give the number of bytes that follow and often serve as an
// argument as well. Devices and interface are rebuilt per call, so tabs and clock start anew.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The definitions are written once, in a private folder removed at exit.
    static const struct Folder {
        // Must stay the first member: members are initialised in the order they are declared, and
        // the three definitions below are written into this folder.
        std::string path = makePrivateTempFolder("cvn-fuzz-input");
        std::string midi = definitionFile(path, "MIDI", kMidiBody);
        std::string hid = definitionFile(path, "HID", kHidBody);
        std::string keys = definitionFile(path, "KEYBOARD", kKeyBody);
        ~Folder() {
            if (!path.empty()) removeTree(path);
        }
    } kFolder;
    // The folder is made on the first call only, so if that failed, every later input ends here
    // too.
    if (kFolder.path.empty()) return 0;
    // Declared before the devices, which are given its address, so that it is destroyed after
    // them.
    ControllerSkinInterface ui;
    auto midi = makeDevice(ui, kFolder.midi);
    auto hid = makeDevice(ui, kFolder.hid);
    auto keys = makeDevice(ui, kFolder.keys);
    // Starts with a previous report of eight zero bytes. The steps send reports of 0 to 15 bytes,
    // so a report can be shorter or longer than this one.
    hid->previousReport.assign(8, 0);

    // Each step: a command byte, then its bytes.
    size_t i = 0;
    while (i < size) {
        const uint8_t command = data[i++];
        // Cut to what is left, so body never reaches past the input: command 0x05 with two bytes
        // remaining gets length 2. The bytes 03 90 24 7F make one step, the message 90 24 7F. A
        // step takes at least its command byte, so the loop ends.
        const size_t length = std::min<size_t>(command & 0x0F, size - i);
        const uint8_t* body = data + i;
        i += length;
        switch (command >> 4) {
            // Six of the sixteen command values lead here, which gives MIDI messages the largest
            // share of the steps. A message may be empty, and its data bytes may be 0x80 or above.
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: {
                std::vector<int> message(body, body + length);
                midi->processInput(message, ui.now);
                break;
            }
            case 6:
            case 7:
                hid->processHidReport(body, length, -1.0);
                break;
            case 8:
                // The low bit sets the flag and also makes the length odd: 81 41 sends "A" with
                // true. "A" with false comes only from an even command cut short by the end of the
                // input, such as a final 82 41.
                keys->processKeyInput(std::string(reinterpret_cast<const char*>(body), length),
                                      (command & 1) != 0);
                break;
            case 9:
                // Moves the clock by a power of two, from 1 for 0x90 to 32768 for 0x9F. 0x98 adds
                // 256 and 0x99 adds 512, either side of the 300 in the keyholdtime conditions. The
                // low bits still count as a length, so the bytes after the command are skipped.
                ui.now += 1 << (command & 0x0F);
                break;
            case 10:
                midi->update();
                hid->update();
                break;
            case 11:
                // The number runs from -4 to 11, so negative values are tried as well. 0xB5
                // selects a with 1, and 0xB4 selects b with 0.
                midi->selectTab(length & 1 ? "a" : "b", int(command & 0x0F) - 4);
                break;
            case 12:
                // The flag and the last argument come from two bits of the length: 0xC7 gives 3,
                // true and -1, while 0xC4 gives 0, false and 25.
                midi->switchTab(int(command & 0x0F) - 4, "b", length & 1, length & 2 ? -1 : 25);
                break;
            // Command values 13 to 15. The answer is dropped, as only the lookup itself is being
            // exercised.
            default:
                midi->isTabSelected("a", int(command & 0x0F) - 4, (length & 1) != 0);
                break;
        }
    }
    return 0;
}
