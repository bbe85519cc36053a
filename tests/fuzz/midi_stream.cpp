// Raw MIDI bytes as a port delivers them, outside anything a definition describes:
// running status, system exclusive, real-time bytes inside messages, stray data bytes
// and cut messages, through the port layer's input path and the device's matching, with
// the periodic step between deliveries. The first byte of the input sets how many bytes
// each delivery carries.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSkinInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"

using namespace corvane;

namespace {

// A small definition of the usual message kinds; most fuzzed bytes match none of it.
const char* const kDefinition = R"(<DEVICE><NAME>Fuzz MIDI</NAME><TYPE>MIDI</TYPE>
<input><type>button</type><value>play</value><bytes_up>8P 24 00</bytes_up><bytes_down>9P 24 NZ</bytes_down></input>
<input><type>slider</type><value>volume</value><bytes>BP 07 VV</bytes></input>
<input><type>slider</type><value>volume</value><bytes>B0 08 VH</bytes><bytes_low>B0 28 VL</bytes_low></input>
<input><type>jogwheel</type><value>jog</value><bytes>B0 0B VT</bytes></input>
<input><type>sliderrelative</type><value>pitch</value><bytes>EP VL VH</bytes></input>
<input><type>button</type><value>play</value><bytes_down>CP 05</bytes_down></input>
<input><type>rotary</type><value>volume</value><bytes>DP VV</bytes></input>
</DEVICE>)";

struct Rig {
    platform_midi::MemoryMidiSystem* midi = nullptr;
    int input = -1;
    std::string folder = makePrivateTempFolder("cvn-fuzz-midi");
    ControllerSkinInterface ui;
    std::unique_ptr<HIDDevice> device;

    Rig() {
        if (folder.empty()) return;
        auto system = std::make_unique<platform_midi::MemoryMidiSystem>();
        midi = system.get();
        input = midi->addInput("Fuzz MIDI");
        midi->addOutput("Fuzz MIDI");
        setMidiSystem(std::move(system));
        const std::string path = folder + "/midi.xml";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fputs(kDefinition, f);
            std::fclose(f);
        }
        device = std::make_unique<HIDDevice>(&ui);
        device->readDefinition(path);
        if (!device->open("Fuzz MIDI", kControllerMidi, "0")) device.reset();
    }
    ~Rig() {
        device.reset();
        setMidiSystem(nullptr);
        if (!folder.empty()) removeTree(folder);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (!rig.device || size == 0) return 0;
    const size_t stepEvery = 1 + data[0] % 32;
    // Delivered in pieces, as a port hands over what arrived since its last callback.
    for (size_t at = 1; at < size; at += stepEvery) {
        const size_t end = std::min(size, at + stepEvery);
        rig.midi->replay(rig.input, std::vector<uint8_t>(data + at, data + end));
        rig.ui.now += 7;
        rig.device->update();
    }
    return 0;
}
