// Controller output: LEDs, value messages, rings, the jog ring and text displays, sent
// through the port layer to the in-process MIDI back end (and HID reports captured).
#include <gtest/gtest.h>

#include <cstdio>

#include "common/NetworkConnection.h"
#include "controllers/HIDDevice.h"
#include "controllers/MidiPorts.h"
#include "platform/midi/MemoryMidiSystem.h"
#include "tests/controllers/ControllerTestSupport.h"
#include "tests/controllers/MatchingRig.h"

using namespace corvane;
using controllertest::MatchingRig;

namespace {

constexpr int32_t kElapsedId = 9999;

class OutputInterface : public controllertest::RecordingInterface {
public:
    int32_t valueIdFromName(const std::string& name) override {
        return name == "TimeElapsed" ? kElapsedId : SkinInterface::valueIdFromName(name);
    }
    bool getLedState(int32_t, const std::string&, int deck) override {
        return deck >= 0 && deck < 4 && lit[deck];
    }
    double getValuePercent(int32_t v, const std::string& s, int deck) override {
        if (v == kElapsedId) return elapsed;
        return RecordingInterface::getValuePercent(v, s, deck);
    }
    double getValue(int32_t, const std::string&, int deck) override {
        return deck >= 0 && deck < 4 ? value[deck] : 0;
    }
    std::string getValueText(int32_t, const std::string&, int) override { return text; }
    bool lit[4] = {};
    double value[4] = {};
    double elapsed = 0;
    std::string text;
};

// A device read from definition text whose output goes to an in-process MIDI port.
struct OutputRig {
    // live: the device opens its ports itself, as a configured controller does.
    explicit OutputRig(const std::string& elements, const std::string& extra = "",
                       bool live = false)
        : live(live) {
        midi = controllertest::useMemoryMidi();
        midi->addInput("Pad");
        port = midi->addOutput("Pad");
        const std::string path = dir.file("def.xml");
        writeFileAtomic(path, "<DEVICE>\n<NAME>Rig</NAME>\n<TYPE>MIDI</TYPE>\n" + extra + elements +
                                  "\n</DEVICE>");
        device = std::make_unique<HIDDevice>(&skin);
        device->readDefinition(path);
        if (live) {
            device->midiOutDelay = 0;
            EXPECT_TRUE(device->open("Pad", kControllerMidi, "0"));
            return;
        }
        EXPECT_EQ(openMidiOut(0, &device->midiOutput, port), 0);
        device->outputOpen = true;
    }
    ~OutputRig() {
        if (live) device->close();
        else closeMidiOut(device->midiOutput);
    }
    HIDObject& element(size_t i = 0) { return *device->groups[0]->tabs[0]->outputs.at(i); }
    // One periodic step of every output for every deck index.
    void step() {
        for (HIDObject* out : device->groups[0]->tabs[0]->outputs)
            for (int j = 0; j < 4; ++j) out->updateOutput(j);
    }
    // What was sent since the last call, as "b0 07 40" lines; a marker message queued
    // after the step shows the queue has drained.
    std::vector<std::string> take() {
        EXPECT_EQ(queueMidiShortMessage(device->midiOutput, kMarker), 0);
        std::vector<platform_midi::SentMessage> sent;
        for (size_t count = seen + 1;; count = sent.size() + 1) {
            if (!midi->waitSent(port, count, 10000)) {
                ADD_FAILURE() << "the queue did not drain";
                return {};
            }
            sent = midi->sent(port);
            if (!sent.back().bytes.empty() && sent.back().bytes[0] == (kMarker & 0xFF)) break;
        }
        std::vector<std::string> out;
        for (size_t i = seen; i + 1 < sent.size(); ++i) {
            std::string line;
            for (uint8_t b : sent[i].bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", b);
                line += (line.empty() ? "" : " ") + std::string(hex);
            }
            out.push_back(line);
        }
        seen = sent.size();
        return out;
    }
    static constexpr uint32_t kMarker = 0xFE;  // active sensing: no output element sends it
    testsupport::TempDir dir{"cvn-output"};
    OutputInterface skin;
    platform_midi::MemoryMidiSystem* midi = nullptr;
    int port = 0;
    size_t seen = 0;
    bool live = false;
    std::unique_ptr<HIDDevice> device;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST(ControllerOutput, FlashingButtonBlinksWhileOffAndStaysLitWhileOn) {
    OutputRig rig(
        "<output><type>button</type><value>play</value><bytes_down>90 10 7F</bytes_down>"
        "<bytes_up>80 10 00</bytes_up><flash_length>500</flash_length>"
        "<flash_offset>0</flash_offset><flash_ratio>0.5</flash_ratio></output>");
    // t mod 500 below 250 lights it.
    struct Case {
        double t;
        bool on;
        Lines expected;
    } cases[] = {
        {100000, false, {"90 10 7f"}}, {100100, false, {}},           {100249, false, {}},
        {100250, false, {"80 10 00"}}, {100499, false, {}},           {100500, false, {"90 10 7f"}},
        {100750, true, {}},            {100999, true, {}},            {101100, false, {}},
        {101300, false, {"80 10 00"}},
    };
    for (const Case& c : cases) {
        rig.skin.now = c.t;
        rig.skin.lit[0] = c.on;
        rig.element().updateOutput(0);
        EXPECT_EQ(rig.take(), c.expected) << "t " << c.t;
    }
}

TEST(ControllerOutput, SwitchModeSendsTheDownPatternOnBothChanges) {
    OutputRig rig(
        "<output><type>button</type><value>play</value><outputmode>switch</outputmode>"
        "<bytes_down>90 11 7F</bytes_down><bytes_up>80 11 00</bytes_up></output>");
    rig.step();
    EXPECT_EQ(rig.take(), Lines{}) << "off at first: a toggling LED is not touched";
    rig.skin.lit[0] = true;
    rig.step();
    rig.step();
    EXPECT_EQ(rig.take(), Lines{"90 11 7f"});
    rig.skin.lit[0] = false;
    rig.step();
    EXPECT_EQ(rig.take(), Lines{"90 11 7f"});
}

TEST(ControllerOutput, FailedButtonSendIsTriedAgainOnTheNextStep) {
    OutputRig rig(
        "<output><type>button</type><value>play</value><bytes_down>90 12 7F</bytes_down>"
        "<bytes_up>80 12 00</bytes_up></output>");
    rig.skin.lit[0] = true;
    rig.device->outputOpen = false;
    rig.step();
    EXPECT_EQ(rig.element().lastOutputState[0], -1);
    rig.device->outputOpen = true;
    rig.step();
    EXPECT_EQ(rig.take(), Lines{"90 12 7f"});
}

TEST(ControllerOutput, SliderValuesIn7And14Bits) {
    struct Case {
        const char* element;
        double v;
        Lines expected;
    } cases[] = {
        {"<bytes>B0 07 VV</bytes>", 0.5, {"b0 07 40"}},
        // high = int(0.5 x 128) = 64, low = 0.
        {"<bytes>B0 07 VV</bytes><bytes_low>B0 27 VL</bytes_low>", 0.5, {"b0 07 40", "b0 27 00"}},
        // 0.3 x 128 = 38.4: high 38, low int(0.4 x 127 + 0.5) = 51.
        {"<bytes>B0 07 VH</bytes><bytes_low>B0 27 VL</bytes_low>", 0.3, {"b0 07 26", "b0 27 33"}},
        // Inverted: 1 - 0.25 = 0.75 -> int(95.25 + 0.5) = 95.
        {"<bytes>B0 07 VV</bytes><invert>yes</invert>", 0.25, {"b0 07 5f"}},
        // A channel placeholder takes the deck index.
        {"<bytes>BP 07 VV</bytes>", 1.0, {"b0 07 7f"}},
    };
    for (const Case& c : cases) {
        OutputRig rig(std::string("<output><type>slider</type><value>volume</value>") +
                      c.element + "</output>");
        rig.skin.percent[0] = c.v;
        rig.element().updateOutput(0);
        EXPECT_EQ(rig.take(), c.expected) << c.element;
    }
}

TEST(ControllerOutput, SliderSendsOnlyWhenItsStepChanges) {
    OutputRig rig("<output><type>slider</type><value>volume</value><bytes>BP 07 VV</bytes></output>");
    rig.skin.percent[0] = 0.5;
    rig.skin.percent[2] = 1.0;
    rig.step();
    EXPECT_EQ(rig.take(), (Lines{"b0 07 40", "b1 07 00", "b2 07 7f", "b3 07 00"}));
    rig.skin.percent[0] = 0.501;  // int(0.501 x 127 + 0.5) is still 64
    rig.step();
    EXPECT_EQ(rig.take(), Lines{});
    rig.skin.percent[3] = 0.2;
    rig.step();
    EXPECT_EQ(rig.take(), Lines{"b3 07 19"});
}

TEST(ControllerOutput, LedRingModes) {
    const std::string mapping =
        "<CHARACTER-MAPPING><name>ring</name><shortcut>R</shortcut>"
        "<map><char>0</char><val>1</val></map><map><char>25</char><val>2</val></map>"
        "<map><char>50</char><val>3</val></map><map><char>75</char><val>4</val></map>"
        "<map><char>100</char><val>5</val></map></CHARACTER-MAPPING>\n";
    struct Case {
        const char* scale;
        double v;
        Lines expected;
    } cases[] = {
        // A bar from the left: thresholds 0, 25 and 50 are reached at 0.5.
        {"0", 0.5, {"b0 20 01", "b0 20 02", "b0 20 03", "b0 21 04", "b0 21 05"}},
        // A bar from the centre at 0.25: entry 0 and thresholds above (0.25 + 0.5) x 100.
        {"1", 0.25, {"b0 20 01", "b0 21 02", "b0 21 03", "b0 21 04", "b0 20 05"}},
        // ... and at 0.8: thresholds up to 30.
        {"1", 0.8, {"b0 20 01", "b0 20 02", "b0 21 03", "b0 21 04", "b0 21 05"}},
        // A dot: within 10 of 50 only.
        {"2", 0.55, {"b0 21 01", "b0 21 02", "b0 20 03", "b0 21 04", "b0 21 05"}},
    };
    for (const Case& c : cases) {
        OutputRig rig(std::string("<output><type>knob</type><value>volume</value>"
                                  "<bytes_down>B0 20 XR</bytes_down><bytes_up>B0 21 XR</bytes_up>"
                                  "<scale>") +
                          c.scale + "</scale></output>",
                      mapping);
        rig.skin.percent[0] = c.v;
        rig.element().updateOutput(0);
        EXPECT_EQ(rig.take(), c.expected) << "scale " << c.scale << " v " << c.v;
        // The same step again sends nothing; a move sends only the LEDs that changed.
        rig.element().updateOutput(0);
        EXPECT_EQ(rig.take(), Lines{});
    }
    OutputRig rig("<output><type>knob</type><value>volume</value><bytes_down>B0 20 XR</bytes_down>"
                  "<bytes_up>B0 21 XR</bytes_up></output>",
                  mapping);
    rig.skin.percent[0] = 0.5;
    rig.element().updateOutput(0);
    rig.take();
    rig.skin.percent[0] = 0.8;
    rig.element().updateOutput(0);
    EXPECT_EQ(rig.take(), Lines{"b0 20 04"});
}

TEST(ControllerOutput, JogRingShowsPlatterElapsedMarkAndTicks) {
    OutputRig rig("<output><type>jogwheel</type><value>songpos</value>"
                  "<bytes_down>90 00 7F</bytes_down><bytes_up>90 00 00</bytes_up></output>");
    // 1800 x 2 + 180 ms: a tenth of a turn, LED 6 on; 0.1 + 0.05 reaches LED 9 (d = 0.15).
    rig.skin.value[0] = 3780;
    rig.skin.elapsed = 0.49;  // elapsed mark LEDs 30 and 31; ticks every sixth below 0.49
    rig.element().updateOutput(0);
    const Lines sent = rig.take();
    ASSERT_EQ(sent.size(), 60u);
    std::string litLeds;
    for (size_t u = 0; u < sent.size(); ++u) {
        char note[24];
        std::snprintf(note, sizeof note, "90 %02zx", u);  // one note per LED
        EXPECT_EQ(sent[u].substr(0, 5), note);
        if (sent[u].substr(6) == "7f") litLeds += std::to_string(u) + " ";
    }
    EXPECT_EQ(litLeds, "0 6 7 8 9 12 18 24 30 31 ");
    // A move within the same LED sends nothing; the next LED sends only the changes.
    rig.skin.value[0] = 3790;
    rig.element().updateOutput(0);
    EXPECT_EQ(rig.take(), Lines{});
    rig.skin.value[0] = 3820;  // f = 0.1222: the mark is LEDs 8 to 10 (6 stays a tick)
    rig.element().updateOutput(0);
    EXPECT_EQ(rig.take(), (Lines{"90 07 00", "90 0a 7f"}));
}

TEST(ControllerOutput, TextElementWritesItsDisplaySegments) {
    const std::string display =
        "<CHARACTER-MAPPING><name>ASCII</name><shortcut>A</shortcut></CHARACTER-MAPPING>\n"
        "<CHARACTER-DISPLAY><name>lcd</name>"
        "<segment><pos>0</pos><len>2</len><bytes>B0 30 XA XA</bytes></segment>"
        "<segment><pos>2</pos><len>2</len><bytes>B0 31 XA XA</bytes></segment>"
        "</CHARACTER-DISPLAY>\n";
    OutputRig rig("<output><type>text</type><value>title</value><display>lcd</display></output>",
                  display);
    rig.skin.text = "HELLO";
    rig.element().updateOutput(0);
    // 4-byte messages go out as system exclusive bytes as they are.
    EXPECT_EQ(rig.take(), (Lines{"b0 30 48 45", "b0 31 4c 4c"}));
    rig.element().updateOutput(0);
    EXPECT_EQ(rig.take(), Lines{});
    rig.skin.text = "HI";
    rig.element().updateOutput(0);
    EXPECT_EQ(rig.take(), (Lines{"b0 30 48 49", "b0 31 20 20"}));
}

TEST(ControllerOutput, PeriodicStepUpdatesEveryDeckIndexThroughTheMap) {
    OutputRig rig("<output><type>button</type><value>play</value><bytes_down>9P 10 7F</bytes_down>"
                  "<bytes_up>8P 10 00</bytes_up></output>",
                  "", true);
    ASSERT_TRUE(rig.device->isOpen());
    rig.skin.lit[2] = true;
    rig.device->update();
    EXPECT_EQ(rig.take(), (Lines{"80 10 00", "81 10 00", "92 10 7f", "83 10 00"}));
    rig.device->update();
    EXPECT_EQ(rig.take(), Lines{}) << "a steady controller sends nothing";
    // Channel 0 shows deck 2 once the map swaps them.
    rig.device->deckMap[0] = 2;
    rig.device->deckMap[2] = 0;
    rig.device->update();
    EXPECT_EQ(rig.take(), (Lines{"90 10 7f", "82 10 00"}));
}

TEST(ControllerOutput, OscValueCarriesFourDecimals) {
    MatchingRig rig("<output><type>slider</type><value>volume</value>"
                    "<bytes>/deck/volume</bytes></output>",
                    "OSC");
    HIDObject& element = *rig.device->groups[0]->tabs[0]->outputs.at(0);
    rig.device->outputOpen = true;
    rig.device->oscOutgoing = std::make_unique<NetworkConnection>();
    // An endpoint nobody wrote to yet sends to its own port: it receives what it sent.
    ASSERT_EQ(rig.device->oscOutgoing->listen(std::to_string(controllertest::freeUdpPort()),
                                              NetworkConnection::kUdp4),
              0);
    rig.skin.percent[0] = 0.123456;
    element.updateOutput(0);
    ASSERT_TRUE(rig.device->oscOutgoing->waitReadable(10000));
    const std::string datagram = rig.device->oscOutgoing->receive();
    EXPECT_EQ(datagram, buildOscFloatMessage("/deck/volume", 0.1235f));
}
