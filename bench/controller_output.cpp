// Updating four decks x 64 controller outputs (16 buttons, 16 sliders, 16 LED rings and
// 16 jog rings per deck) whose skin state changes every tick: the time to build and
// queue one tick's messages, and how many messages a tick queues. The peer queues the
// same number of ready-made short messages, the least any output code must do.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ControllerBenchInterface.h"
#include "common/Files.h"
#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"

using namespace corvane;

namespace {

// Stands in for the player's state, with everything derived from `tick`, so one increment changes
// what the outputs read. The LED state flips between odd and even ticks. The percentage steps by
// 7/127 modulo 128 and differs per deck: tick 1 gives 7/127 on deck 0 and 20/127 on deck 1.
class ChangingInterface : public ControllerBenchInterface {
public:
    bool getLedState(int32_t, const std::string&, int) override { return tick % 2 == 1; }
    double getValuePercent(int32_t, const std::string&, int deck) override {
        return double((tick * 7 + deck * 13) % 128) / 127.0;
    }
    double getValue(int32_t, const std::string&, int) override { return tick * 31.0; }
    long tick = 0;
};

// Two uppercase digits from the low eight bits, so 0x2F gives "2F"; higher bits are dropped.
std::string hex(int v) {
    static const char* const kDigits = "0123456789ABCDEF";
    return std::string{kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

std::string definition() {
    std::string text = "<DEVICE><NAME>Bench</NAME><TYPE>MIDI</TYPE><CHARACTER-MAPPING><name>ring</name>"
                       "<shortcut>R</shortcut>";
    for (int i = 0; i <= 10; ++i)
        text += "<map><char>" + std::to_string(i * 10) + "</char><val>" + std::to_string(i) + "</val></map>";
    text += "</CHARACTER-MAPPING>";
    // Each pass adds one output of each of four types, 64 in total, which BM_UpdateOutputs checks
    // for.
    for (int i = 0; i < 16; ++i) {
        const std::string n = hex(i);
        text += "<output><type>button</type><value>play</value><bytes_down>9P " + n +
                " 7F</bytes_down><bytes_up>8P " + n + " 00</bytes_up></output>";
        text += "<output><type>slider</type><value>volume</value><bytes>BP " + n + " VV</bytes></output>";
        // Sliders use the same BP first byte with numbers 00 to 0F, so the knobs take 20 to 2F and
        // 30 to 3F to stay distinct.
        text += "<output><type>knob</type><value>volume</value><bytes_down>BP " + hex(0x20 + i) +
                " XR</bytes_down><bytes_up>BP " + hex(0x30 + i) + " XR</bytes_up></output>";
        text += "<output><type>jogwheel</type><value>songpos</value><bytes_down>AP " + hex(0x40 + i) +
                " 7F</bytes_down><bytes_up>AP " + hex(0x40 + i) + " 00</bytes_up></output>";
    }
    return text + "</DEVICE>";
}

struct Rig {
    Rig() : device(&ui) {
        auto system = std::make_unique<platform_midi::MemoryMidiSystem>();
        // The raw pointer must be taken before the move below, which leaves `system` empty.
        midi = system.get();
        port = midi->addOutput("Bench");
        setMidiSystem(std::move(system));
        const std::string folder = makePrivateTempFolder("cvn-bench-output");
        writeFileAtomic(folder + "/def.xml", definition());
        device.readDefinition(folder + "/def.xml");
        removeTree(folder);
        openMidiOut(0, &device.midiOutput, port);
        device.outputOpen = true;
    }
    // The port is closed while the MIDI system it was opened on is still installed.
    ~Rig() {
        closeMidiOut(device.midiOutput);
        setMidiSystem(nullptr);
    }
    // Declared before `device`, which is given its address, so it is built first and destroyed
    // last.
    ChangingInterface ui;
    HIDDevice device;
    // Not owned: ownership went to setMidiSystem.
    platform_midi::MemoryMidiSystem* midi = nullptr;
    int port = 0;
};

void BM_UpdateOutputs(benchmark::State& state) {
    Rig rig;
    HIDTab& tab = *rig.device.groups[0]->tabs[0];
    if (tab.outputs.size() != 64) state.SkipWithError("definition not read");
    for (auto _ : state) {
        ++rig.ui.tick;
        // The same 64 outputs are updated once per deck, making 256 updateOutput calls a tick.
        for (int j = 0; j < 4; ++j)
            for (HIDObject* out : tab.outputs) out->updateOutput(j);
    }
    // What the port received (a full queue drops the rest).
    const double queued = double(rig.midi->sent(rig.port).size());
    // An inverted rate of iterations times 1e-6 yields microseconds per tick: 1000 ticks in 0.002
    // s show as 2.
    state.counters["us_per_tick"] = benchmark::Counter(
        double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["sent_per_tick"] = queued / double(state.iterations());
}
BENCHMARK(BM_UpdateOutputs);

void BM_QueueReadyMessages(benchmark::State& state) {
    Rig rig;
    const int messages = int(state.range(0));
    for (auto _ : state)
        for (int i = 0; i < messages; ++i)
            queueMidiShortMessage(rig.device.midiOutput, 0xB0u | uint32_t(i & 0x7F) << 8);
    state.counters["us_per_tick"] = benchmark::Counter(
        double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 256 is one message per output and deck (64 x 4); 1024 is four.
BENCHMARK(BM_QueueReadyMessages)->Arg(256)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
