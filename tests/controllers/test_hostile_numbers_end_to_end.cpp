// The real program playing a tone on its private JACK server while an OSC surface, a JACK
// MIDI controller and the remote session hand it NaN, infinities and huge numbers for the
// volumes, the crossfader, the equaliser, every effect parameter and the pitch. A JACK
// client of the test's own records the program's outputs as floats: no recorded sample is
// ever NaN or infinite, and once valid values follow, the tone is heard again. (A single
// NaN volume from OSC once silenced the output until the program restarted.)
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ControllerTestSupport.h"
#include "bindings/values/EffectParameterTable.h"
#include "common/Files.h"
#include "platform/audio/JackDriver.h"
#include "tests/support/PeerProgram.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

constexpr int kOscPort = 9876, kOscReplyPort = 9875;
constexpr double kRate = 44100;

jack_client_t* joinServer(const char* name, const std::string& server) {
    jack_status_t status{};
    const auto options = JackOptions(JackNoStartServer | JackServerName | JackUseExactName);
    return platform_audio::openJackClient(name, options, &status, server);
}

// Records two ports as they arrive, into storage made before the client starts.
class JackRecorder {
public:
    JackRecorder(const std::string& server, size_t capacity) : left_(capacity), right_(capacity) {
        client_ = joinServer("cvnrec", server);
        if (!client_) return;
        in_[0] = jack_port_register(client_, "in_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in_[1] = jack_port_register(client_, "in_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, process, this);
        ok_ = in_[0] && in_[1] && jack_activate(client_) == 0;
    }
    ~JackRecorder() {
        if (client_) jack_client_close(client_);
    }
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool ok() const { return ok_; }
    // Connects the program's first two audio outputs ("...:out_1", "...:out_2") unless they
    // are: the program makes its ports again when it opens its devices again.
    bool connectProgram() {
        if (jack_port_connected(in_[0]) > 0 && jack_port_connected(in_[1]) > 0) return true;
        const char** ports = jack_get_ports(client_, ":out_[12]$", JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput);
        if (!ports) return false;
        std::vector<std::string> names;
        for (const char** p = ports; *p; ++p) names.push_back(*p);
        jack_free(ports);
        if (names.size() < 2) return false;
        return jack_connect(client_, names[0].c_str(), jack_port_name(in_[0])) == 0 &&
               jack_connect(client_, names[1].c_str(), jack_port_name(in_[1])) == 0;
    }
    size_t frames() const { return count_.load(std::memory_order_acquire); }
    const std::vector<float>& left() const { return left_; }
    const std::vector<float>& right() const { return right_; }
    // The RMS of the last `n` frames recorded, both channels.
    double recentRms(size_t n) {
        connectProgram();
        const size_t end = frames();
        if (end < n) return 0;
        double sum = 0;
        for (size_t i = end - n; i < end; ++i)
            sum += double(left_[i]) * left_[i] + double(right_[i]) * right_[i];
        return std::sqrt(sum / double(2 * n));
    }

private:
    static int process(jack_nframes_t n, void* data) {
        auto* self = static_cast<JackRecorder*>(data);
        const size_t at = self->count_.load(std::memory_order_relaxed);
        const size_t take = std::min<size_t>(n, self->left_.size() - at);
        for (int c = 0; c < 2; ++c) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_[c], n));
            float* to = (c == 0 ? self->left_ : self->right_).data() + at;
            std::memcpy(to, in, take * sizeof(float));
        }
        self->count_.store(at + take, std::memory_order_release);
        return 0;
    }

    std::vector<float> left_, right_;
    std::atomic<size_t> count_{0};
    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    bool ok_ = false;
};

// A MIDI controller: three-byte messages queued by the test, sent at the next period.
class JackMidiController {
public:
    explicit JackMidiController(const std::string& server) {
        client_ = joinServer("cvnhost", server);
        if (!client_) return;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        queue_ = jack_ringbuffer_create(3 * 4096);
        jack_set_process_callback(client_, process, this);
        ok_ = out_ && queue_ && jack_activate(client_) == 0;
    }
    ~JackMidiController() {
        if (client_) jack_client_close(client_);
        if (queue_) jack_ringbuffer_free(queue_);
    }
    JackMidiController(const JackMidiController&) = delete;
    JackMidiController& operator=(const JackMidiController&) = delete;

    bool ok() const { return ok_; }
    void send(uint8_t status, uint8_t data1, uint8_t data2) {
        const char bytes[3] = {char(status), char(data1), char(data2)};
        while (jack_ringbuffer_write_space(queue_) < 3) usleep(1000);
        jack_ringbuffer_write(queue_, bytes, 3);
    }

private:
    static int process(jack_nframes_t n, void* data) {
        auto* self = static_cast<JackMidiController*>(data);
        void* out = jack_port_get_buffer(self->out_, n);
        jack_midi_clear_buffer(out);
        for (int k = 0; k < 32 && jack_ringbuffer_read_space(self->queue_) >= 3; ++k) {
            jack_midi_data_t bytes[3];
            jack_ringbuffer_read(self->queue_, reinterpret_cast<char*>(bytes), 3);
            jack_midi_event_write(out, 0, bytes, 3);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    jack_ringbuffer_t* queue_ = nullptr;
    bool ok_ = false;
};

bool portFree(int port) {
    const int fd = controllertest::loopbackUdpSocket(port);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

// Every effect parameter a skin can name.
std::vector<std::string> effectNames() {
    int count = 0;
    const corvane::EffectParameterRow* rows = corvane::effectParameterRows(&count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(rows[i].specifier);
    return names;
}

struct Slider {
    std::string value, specifier, osc;
};

std::vector<Slider> sliders() {
    std::vector<Slider> s = {{"volume_player", "", "/deck1/volume"},
                             {"volume_master", "", "/master"},
                             {"crossfader", "", "/crossfader"},
                             {"pitch", "", "/deck1/pitch"}};
    for (const std::string& name : effectNames()) s.push_back({"effect", name, "/deck1/" + name});
    return s;
}

std::string oscDefinition() {
    std::string d = "<DEVICE><NAME>Surface</NAME><TYPE>OSC</TYPE>";
    for (const Slider& s : sliders())
        d += "<input><type>slider</type><value>" + s.value + "</value><valuespecifier>" +
             s.specifier + "</valuespecifier><player>0</player><bytes>" + s.osc +
             "</bytes></input>";
    return d + "</DEVICE>";
}

// Absolute sliders on controllers 7 to 10 of channel 1, a wheel on the pitch whose
// definition scales each step by an absurd factor, and a note whose channel is offset by
// the largest int.
const char* const kMidiDefinition =
    "<DEVICE><NAME>Mixer</NAME><TYPE>MIDI</TYPE>"
    "<input><type>slider</type><value>volume_player</value><player>0</player>"
    "<bytes>B0 07 VV</bytes></input>"
    "<input><type>slider</type><value>crossfader</value><bytes>B0 08 VV</bytes></input>"
    "<input><type>slider</type><value>pitch</value><player>0</player>"
    "<bytes>B0 09 VV</bytes></input>"
    "<input><type>slider</type><value>effect</value><valuespecifier>eq_low</valuespecifier>"
    "<player>0</player><bytes>B0 0A VV</bytes></input>"
    "<input><type>jogwheel</type><value>pitch</value><valuespecifier>pitch</valuespecifier>"
    "<player>0</player><scale>1e300</scale><bytes>B0 0B VT</bytes></input>"
    "<input><type>button</type><value>play</value><playeroffset>2147483647</playeroffset>"
    "<bytes_down>9P 24 7F</bytes_down></input>"
    "</DEVICE>";

}  // namespace

// (Named into the MidiJack group, which runs alone: RtMidi's JACK clients fail to join a
// server when many others start beside them.)
TEST(MidiJack, HostileNumbersFromOscMidiAndTheRemoteNeverSilenceTheProgram) {
    if (runCommand("command -v sox").empty()) GTEST_SKIP() << "sox is needed";
    if (!portFree(kOscPort) || !portFree(kOscReplyPort)) GTEST_SKIP() << "the OSC ports are in use";
    RemoteProgram::Options options;
    options.jackMidi = true;
    options.settings =
        "<HIDCONFIG4><DEVICENAME>OSC</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
        "<PLAYEROFFSET>0</PLAYEROFFSET><CONFIGNAME>surface.xml</CONFIGNAME></HIDCONFIG4>"
        "<HIDCONFIG4><DEVICENAME>cvnhost:out</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
        "<PLAYEROFFSET>-2147483648</PLAYEROFFSET><CONFIGNAME>mixer.xml</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    ASSERT_TRUE(makeDirectories(program.userFolder() + "/devices"));
    ASSERT_TRUE(writeFileAtomic(program.userFolder() + "/devices/surface.xml", oscDefinition()));
    ASSERT_TRUE(writeFileAtomic(program.userFolder() + "/devices/mixer.xml", kMidiDefinition));
    CVN_START_OR_SKIP(program);

    JackRecorder recorder(program.jackServerName(), size_t(kRate * 600));
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.connectProgram(); }, 30000))
        << runCommand("JACK_DEFAULT_SERVER=" + program.jackServerName() + " jack_lsp 2>&1");
    // What was sent is done once a few ticks' status records came after it (the session
    // runs every command it holds, and reads OSC and MIDI, at each tick); a deck whose
    // status stops while it stands still has five seconds of output instead.
    auto settle = [&] {
        const size_t from = program.records.size(), fromFrame = recorder.frames();
        return program.waitFor(
            [&] {
                return program.records.size() >= from + 12 ||
                       recorder.frames() >= fromFrame + size_t(5 * kRate);
            },
            60000);
    };
    JackMidiController midi(program.jackServerName());
    ASSERT_TRUE(midi.ok());
    // The controller was not there at start: a reconnect makes the devices again.
    ASSERT_TRUE(program.send("click option,MidiReconnect"));

    const std::string track = program.folder().file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 400 sine 440 vol 0.3 2>&1",
               &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    // The record after a load names the file once.
    ASSERT_TRUE(program.waitFor(
        [&] {
            for (const auto& r : program.records)
                if (r.deck == 0 && r.hasFileName && r.fileName == track) return true;
            return false;
        },
        60000))
        << program.log();
    for (const char* line : {"setabs volume_player,,0 1", "setabs crossfader,,0 0.5",
                             "setabs volume_master,,0 1", "click play 0"})
        ASSERT_TRUE(program.send(line));
    // Every effect of the deck's chain runs.
    for (const char* effect : {"filter", "bitcrusher", "flanger", "gapper", "reverb", "equalizer"})
        ASSERT_TRUE(program.send(std::string("click effectonoff,") + effect + " 0"));
    const size_t window = 4096;
    constexpr double kAudible = 0.01;
    ASSERT_TRUE(program.waitFor([&] { return recorder.recentRms(window) > kAudible; }, 60000))
        << "recorded " << recorder.frames() << " frames at " << recorder.recentRms(window)
        << ", deck 1 " << (program.deck(0).playing ? "plays" : "stands") << " at "
        << program.deck(0).positionMs << " ms, volume " << program.deck(0).volume << "\n"
        << runCommand("JACK_DEFAULT_SERVER=" + program.jackServerName() + " jack_lsp -c 2>&1")
        << program.report();

    const std::vector<Slider> all = sliders();
    const controllertest::OscSender osc(kOscPort);
    const double hostile[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300};
    const char* const hostileText[] = {"0/0", "1/0", "0-1/0", "1e300", "0-1e300"};
    for (int round = 0; round < 5; ++round) {
        for (const Slider& s : all) {
            osc.send(s.osc, float(hostile[round]));
            const std::string address = s.value + "," + s.specifier + ",0 ";
            ASSERT_TRUE(program.send("setabs " + address + hostileText[round]));
            ASSERT_TRUE(program.send("setrel " + address + hostileText[round]));
        }
        // The MIDI sliders at their ends and the wheel's absurd steps both ways.
        for (uint8_t cc : {7, 8, 9, 10}) midi.send(0xB0, cc, round % 2 ? 127 : 0);
        midi.send(0xB0, 11, 1);
        midi.send(0xB0, 11, 127);
        midi.send(0x90, 0x24, 0x7F);  // the note past the largest offset
        ASSERT_TRUE(settle()) << program.report();

        // Valid values from all three: the tone is back within a bound.
        for (const Slider& s : all) {
            if (s.value == "effect") {
                ASSERT_TRUE(program.send("setdefault effect," + s.specifier + ",0"));
            }
        }
        osc.send("/deck1/volume", 1.0f);
        osc.send("/master", 1.0f);
        ASSERT_TRUE(program.send("setabs pitch,,0 0"));
        midi.send(0xB0, 8, 64);  // the crossfader to the middle
        midi.send(0xB0, 7, 127);
        ASSERT_TRUE(settle()) << program.report();
        const size_t from = recorder.frames();
        const auto heard = [&] {
            return recorder.frames() > from + window && recorder.recentRms(window) > kAudible;
        };
        EXPECT_TRUE(program.waitFor(heard, 30000))
            << "round " << round << ": silent after valid values\n" << program.log();
    }

    const size_t recorded = recorder.frames();
    size_t bad = 0;
    for (size_t i = 0; i < recorded; ++i)
        bad += !std::isfinite(recorder.left()[i]) || !std::isfinite(recorder.right()[i]);
    EXPECT_EQ(bad, 0u) << "of " << recorded << " frames";
    const std::string log = program.log();
    for (const char* source : {"from controller Surface", "from the remote session"})
        EXPECT_NE(log.find(source), std::string::npos) << source << "\n" << log;
    EXPECT_EQ(program.quit(), 0) << program.report();
}
