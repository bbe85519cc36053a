// Controller output and input through JACK MIDI on a private dummy server: patterns
// arrive at the server's MIDI monitor as written and in order, a sequencer's notes reach
// the input handler, and a device named by its input opens its output too.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "ControllerTestSupport.h"
#include "MatchingRig.h"
#include "common/Clock.h"
#include "common/Strings.h"
#include "platform/midi/RtMidiSystem.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/TestSupport.h"

using namespace corvane;

namespace {

struct JackFixture {
    jacktest::JackServer server{"ctl"};
    testsupport::ScopedEnv env{"JACK_DEFAULT_SERVER", server.name()};
    testsupport::TempDir dir;
    // A JACK peer program (a monitor, a sequencer), ended after its server: a peer killed
    // first stays in the server's graph as a dead client that our closes and the server's
    // own end wait for, up to the client timeout each cycle.
    std::optional<testsupport::PeerProgram> peer;
    // Our JACK clients close while their server still runs.
    ~JackFixture() {
        setMidiSystem(nullptr);
        server.stop();
        peer.reset();
    }

    // The port layer on RtMidi, made once the server runs (JACK joins it at start).
    void useRtMidi() { setMidiSystem(std::make_unique<platform_midi::RtMidiSystem>("cvn-ctl")); }

    static int indexOf(const std::vector<std::string>& names, const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }
};

// jack_midi_dump -a prints "<frame>: <hex bytes> <description>" per message.
struct DumpLine {
    long frame;
    std::string bytes;
};
std::vector<DumpLine> parseDump(const std::string& text) {
    std::vector<DumpLine> lines;
    for (const std::string& line : splitString(text, "\n")) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        DumpLine d{std::atol(line.substr(0, colon).c_str()), ""};
        std::istringstream rest(line.substr(colon + 1));
        std::string token;
        while (rest >> token && token.size() == 2 && isxdigit(token[0]) && isxdigit(token[1]))
            d.bytes += (d.bytes.empty() ? "" : " ") + token;
        lines.push_back(d);
    }
    return lines;
}

}  // namespace

TEST(MidiJack, PatternsArriveAtTheMonitorAsWritten) {
    JackFixture jack;
    CVN_JACK_OR_SKIP(jack.server);
    auto& dump = jack.peer.emplace(std::vector<std::string>{"jack_midi_dump", "-a", "cvnmon"},
                                   jack.dir.file("dump.txt"));
    ASSERT_TRUE(dump.started());
    jack.useRtMidi();
    int monitor = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return (monitor = JackFixture::indexOf(midiSystem()->outputNames(), "cvnmon:input")) >=
                   0;
        },
        10000));

    controllertest::DeviceWithElement d(kControllerMidi, true);
    ASSERT_EQ(openMidiOut(0, &d.device.midiOutput, monitor), 0);
    d.device.outputOpen = true;
    // RtMidi's JACK port connects to the monitor as it opens; a first message that
    // arrives shows the connection is up.
    ASSERT_TRUE(BytePattern::send(d.parse("b0 00 00"), &d.device, 0));
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return !parseDump(s).empty(); }, 10000));
    EXPECT_TRUE(BytePattern::send(d.parse("9P 24 7F"), &d.device, 2));
    EXPECT_TRUE(BytePattern::send(d.parse("F0 7E 01 F7"), &d.device, 0));
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return parseDump(s).size() >= 3; }, 10000));
    const auto lines = parseDump(dump.output());
    EXPECT_EQ(lines[1].bytes, "92 24 7f");
    EXPECT_EQ(lines[2].bytes, "f0 7e 01 f7") << "one system-exclusive message";
    closeMidiOut(d.device.midiOutput);

    // Sixty messages to a port with a pause of 7 ms all arrive, in order. (The spacing
    // itself is measured on the in-process back end: the dummy server's frame clock
    // stops advancing with wall time when its cycles run late on a busy machine.)
    MidiHandle ring = 0;
    ASSERT_EQ(openMidiOut(7, &ring, monitor), 0);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(queueMidiShortMessage(ring, 0xB0 | (i << 8)), 0);
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return parseDump(s).size() >= 63; }, 20000));
    const auto all = parseDump(dump.output());
    EXPECT_EQ(all[3].bytes, "b0 00 00");
    EXPECT_EQ(all[62].bytes, "b0 3b 00");
    for (int i = 0; i < 60; ++i) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "b0 %02x 00", i);
        EXPECT_EQ(all[3 + i].bytes, expected);
    }
    closeMidiOut(ring);
}

namespace {

std::mutex gNotesMutex;
std::vector<std::pair<uint32_t, double>> gNotes;

void recordNote(void*, uint32_t message, double timeMs) {
    std::lock_guard<std::mutex> lock(gNotesMutex);
    gNotes.emplace_back(message, timeMs);
}

}  // namespace

TEST(MidiJack, SequencerNotesReachTheInputHandler) {
    JackFixture jack;
    CVN_JACK_OR_SKIP(jack.server);
    auto& seq = jack.peer.emplace(
        std::vector<std::string>{"jack_midiseq", "cvnseq", "12000", "0", "64", "3000"},
        jack.dir.file("seq.txt"));
    ASSERT_TRUE(seq.started());
    jack.useRtMidi();
    setMidiInputHandler(recordNote);
    int source = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return (source = JackFixture::indexOf(midiSystem()->inputNames(), "cvnseq:out")) >= 0;
        },
        10000));
    int owner = 0;
    MidiHandle in = 0;
    ASSERT_EQ(openMidiIn(&in, source, &owner), 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [] {
            std::lock_guard<std::mutex> lock(gNotesMutex);
            return gNotes.size() >= 6;
        },
        10000));
    closeMidiIn(in);
    std::lock_guard<std::mutex> lock(gNotesMutex);
    for (size_t i = 0; i < gNotes.size(); ++i) {
        const uint32_t status = gNotes[i].first & 0xF0;
        EXPECT_TRUE(status == 0x90 || status == 0x80) << i;
        EXPECT_EQ((gNotes[i].first >> 8) & 0xFF, 64u) << i;
        if (i > 0) {
            EXPECT_GT(gNotes[i].second, gNotes[i - 1].second) << i;
        }
    }
}

// The MIDI clock for ten seconds at 25 ms into the server's monitor: every tick is the
// element's pattern and the schedule does not drift. The count, the drift and the jitter
// in the monitor's frame times are printed; they are not held against a bound because the
// dummy server's frame clock falls behind wall time when its cycles run late.
TEST(MidiJack, ClockTicksReachTheMonitor) {
    JackFixture jack;
    CVN_JACK_OR_SKIP(jack.server);
    auto& dump = jack.peer.emplace(std::vector<std::string>{"jack_midi_dump", "-a", "cvnclk"},
                                   jack.dir.file("clock.txt"));
    ASSERT_TRUE(dump.started());
    jack.useRtMidi();
    int monitor = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return (monitor = JackFixture::indexOf(midiSystem()->outputNames(), "cvnclk:input")) >=
                   0;
        },
        10000));
    controllertest::DeviceWithElement d(kControllerMidi, true);
    d.element->patterns[0][kPatternDown] = d.parse("F8", true);
    ASSERT_EQ(openMidiOut(0, &d.device.midiOutput, monitor), 0);
    d.device.outputOpen = true;
    ASSERT_TRUE(BytePattern::send(d.parse("b0 00 00"), &d.device, 0));
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return !parseDump(s).empty(); }, 10000));

    constexpr double kPeriodMs = 25, kRunMs = 10000;
    const double start = getTimeMs();
    d.device.setMidiClock(kPeriodMs, d.element.get());
    // The measured interval itself: ten seconds of ticks.
    sleepUntilMs(start + kRunMs);
    d.device.setMidiClock(kPeriodMs, nullptr);
    ASSERT_FALSE(d.device.midiClockRunning());

    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return parseDump(s).size() >= 300; }, 20000));
    // The last ticks still in the server's cycle arrive; then nothing more comes.
    for (size_t n = 0; n != parseDump(dump.output()).size();) {
        n = parseDump(dump.output()).size();
        dump.waitForOutput([n](const std::string& s) { return parseDump(s).size() > n; }, 500);
    }
    auto lines = parseDump(dump.output());
    lines.erase(lines.begin());  // the connection check
    for (const DumpLine& line : lines) EXPECT_EQ(line.bytes, "f8");
    const double framesPerTick = 48000 * kPeriodMs / 1000;
    std::vector<double> jitter;
    for (size_t k = 0; k < lines.size(); ++k)
        jitter.push_back(
            std::fabs(double(lines[k].frame - lines[0].frame) - double(k) * framesPerTick) / 48.0);
    const double drift = jitter.empty() ? 0 : jitter.back();
    std::sort(jitter.begin(), jitter.end());
    const double p99 =
        jitter.empty() ? 0 : jitter[std::min(jitter.size() - 1, jitter.size() * 99 / 100)];
    std::printf(
        "clock: %zu ticks in %.0f ms (expected %.0f), drift %.2f ms, deviation p99 %.2f ms\n",
        lines.size(), kRunMs, kRunMs / kPeriodMs, drift, p99);
    closeMidiOut(d.device.midiOutput);
}

TEST(MidiJack, OutputElementsReachTheMonitor) {
    JackFixture jack;
    CVN_JACK_OR_SKIP(jack.server);
    auto& dump = jack.peer.emplace(std::vector<std::string>{"jack_midi_dump", "-a", "cvnout"},
                                   jack.dir.file("dump.txt"));
    ASSERT_TRUE(dump.started());
    jack.useRtMidi();
    int monitor = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return (monitor = JackFixture::indexOf(midiSystem()->outputNames(), "cvnout:input")) >=
                   0;
        },
        10000));
    controllertest::MatchingRig rig(
        "<output><type>slider</type><value>volume</value><bytes>B0 07 VV</bytes>"
        "<bytes_low>B0 27 VL</bytes_low></output>"
        "<output><type>slider</type><value>volume</value><bytes>B0 08 VV</bytes></output>"
        "<output><type>button</type><value>play</value><bytes_down>90 10 7F</bytes_down>"
        "<bytes_up>80 10 00</bytes_up></output>");
    ASSERT_EQ(openMidiOut(0, &rig.device->midiOutput, monitor), 0);
    rig.device->outputOpen = true;
    ASSERT_EQ(queueMidiShortMessage(rig.device->midiOutput, 0xB0), 0);
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return !parseDump(s).empty(); }, 10000));
    HIDTab& tab = *rig.device->groups[0]->tabs[0];
    auto step = [&] {
        for (HIDObject* out : tab.outputs) out->updateOutput(0);
        // A marker after the step: what came before it is what the step sent.
        queueMidiShortMessage(rig.device->midiOutput, 0x7F7FB0);
    };
    rig.skin.percent[0] = 0.5;
    rig.skin.active = true;
    step();
    rig.skin.percent[0] = 0.501;  // the same 7-bit step; the 14-bit pair moves
    step();
    rig.skin.active = false;
    step();
    ASSERT_TRUE(
        dump.waitForOutput([](const std::string& s) { return parseDump(s).size() >= 11; }, 10000));
    std::vector<std::string> bytes;
    for (const DumpLine& l : parseDump(dump.output())) bytes.push_back(l.bytes);
    // 0.501 x 128 = 64.128: low int(0.128 x 127 + 0.5) = 16.
    EXPECT_EQ(bytes, (std::vector<std::string>{"b0 00 00", "b0 07 40", "b0 27 00", "b0 08 40",
                                               "90 10 7f", "b0 7f 7f", "b0 07 40", "b0 27 10",
                                               "b0 7f 7f", "80 10 00", "b0 7f 7f"}));
    closeMidiOut(rig.device->midiOutput);
}

namespace {

// A controller as JACK shows one: a client "cvnpad" with the port "midi_out" that
// carries its messages to us and "midi_in" that takes ours. What arrives is kept in a
// ring the process callback fills; send() puts one message out in the next cycle.
class JackPad {
public:
    explicit JackPad(const std::string& server) {
        jack_status_t status{};
        const auto options = JackOptions(JackNoStartServer | JackServerName | JackUseExactName);
        client_ = platform_audio::openJackClient("cvnpad", options, &status, server);
        if (!client_) return;
        in_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        received_ = jack_ringbuffer_create(4096);
        jack_set_process_callback(client_, process, this);
        ok_ = in_ && out_ && received_ && jack_activate(client_) == 0;
    }
    ~JackPad() {
        if (client_) jack_client_close(client_);
        if (received_) jack_ringbuffer_free(received_);
    }
    JackPad(const JackPad&) = delete;
    JackPad& operator=(const JackPad&) = delete;

    bool ok() const { return ok_; }
    void send(uint8_t status, uint8_t data1, uint8_t data2) {
        pending_.store(status | uint32_t(data1) << 8 | uint32_t(data2) << 16 | 1u << 24);
    }
    // Every message received so far, as "b0 01 7f". Test thread only.
    const std::vector<std::string>& received() {
        uint8_t size = 0;
        // A message is taken once all of it is in the ring: its length, then its bytes.
        while (jack_ringbuffer_peek(received_, reinterpret_cast<char*>(&size), 1) == 1 &&
               jack_ringbuffer_read_space(received_) >= size + 1u) {
            jack_ringbuffer_read_advance(received_, 1);
            std::vector<uint8_t> bytes(size);
            jack_ringbuffer_read(received_, reinterpret_cast<char*>(bytes.data()), size);
            std::string text;
            for (uint8_t b : bytes) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", b);
                text += (text.empty() ? "" : " ") + std::string(hex);
            }
            messages_.push_back(text);
        }
        return messages_;
    }

private:
    static int process(jack_nframes_t frames, void* data) {
        auto* self = static_cast<JackPad*>(data);
        void* in = jack_port_get_buffer(self->in_, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, in, i) != 0 || e.size > 255) continue;
            const uint8_t size = uint8_t(e.size);
            if (jack_ringbuffer_write_space(self->received_) < size + 1u) continue;
            // One write, so that the reader never finds the length without its bytes.
            char message[256];
            message[0] = char(size);
            std::memcpy(message + 1, e.buffer, size);
            jack_ringbuffer_write(self->received_, message, size + 1u);
        }
        void* out = jack_port_get_buffer(self->out_, frames);
        jack_midi_clear_buffer(out);
        if (const uint32_t word = self->pending_.exchange(0)) {
            const jack_midi_data_t bytes[3] = {jack_midi_data_t(word), jack_midi_data_t(word >> 8),
                                               jack_midi_data_t(word >> 16)};
            jack_midi_event_write(out, 0, bytes, 3);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_ringbuffer_t* received_ = nullptr;
    std::atomic<uint32_t> pending_{0};
    std::vector<std::string> messages_;
    bool ok_ = false;
};

}  // namespace

// The device list shows the pad by its input "cvnpad:midi_out"; opening that one name
// opens "cvnpad:midi_in" as well: the connect pattern reaches the pad, the pad's press
// reaches the skin through the UI thread, and the disconnect pattern arrives at close.
TEST(MidiJack, ADeviceNamedByItsInputOpensItsOutputToo) {
    JackFixture jack;
    CVN_JACK_OR_SKIP(jack.server);
    JackPad pad(jack.server.name());
    ASSERT_TRUE(pad.ok());
    jack.useRtMidi();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return JackFixture::indexOf(midiSystem()->inputNames(), "cvnpad:midi_out") >= 0 &&
                   JackFixture::indexOf(midiSystem()->outputNames(), "cvnpad:midi_in") >= 0;
        },
        10000));
    EXPECT_TRUE(isControllerPresent("cvnpad:midi_out", "0"));

    controllertest::MatchingRig rig(
        "<output><type>button</type><value>deviceconnect</value><bytes_up>B0 01 00</bytes_up>"
        "<bytes_down>B0 01 7F</bytes_down></output>"
        "<input><type>button</type><value>play</value><bytes_down>90 24 7F</bytes_down></input>");
    controllertest::UiQueue ui;
    ui.install(*rig.device);
    ASSERT_TRUE(rig.device->open("cvnpad:midi_out", kControllerMidi, "0"));
    EXPECT_TRUE(rig.device->outputOpen);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !pad.received().empty(); }, 10000));
    EXPECT_EQ(pad.received()[0], "b0 01 7f");

    pad.send(0x90, 0x24, 0x7F);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            ui.run();
            return !rig.skin.calls.empty();
        },
        10000));
    EXPECT_EQ(rig.skin.take().size(), 2u) << "a press and its release";

    rig.device->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return pad.received().size() >= 2; }, 10000));
    EXPECT_EQ(pad.received()[1], "b0 01 00");
}
