// The low-latency driver device on a real JACK server (dummy driver, private name):
// our ports appear to other programs, a tone rendered through the device reaches
// another JACK client at its level without a gap, and that client's tone reaches
// the mixer step through our input ports.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "audio_io/devices/ASIODevice.h"
#include "common/LogHook.h"
#include "platform/audio/JackDriver.h"
#include "test_asio_JackServer.h"
#include "test_device_Support.h"
#include "tests/support/TestSupport.h"

namespace {

// Another program on the server: records what reaches its input and plays a constant
// on its output.
class PeerClient {
public:
    static constexpr int kFrames = 48000;

    explicit PeerClient(const std::string& server) : recorded_(kFrames) {
        jack_status_t st{};
        client_ = platform_audio::openJackClient(
            "peer", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &st, server);
        if (!client_) return;
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &PeerClient::process, this);
        jack_activate(client_);
    }
    ~PeerClient() {
        if (client_) jack_client_close(client_);
    }
    bool ok() const { return client_ && in_ && out_; }
    bool connect(const std::string& from, const std::string& to) {
        return jack_connect(client_, from.c_str(), to.c_str()) == 0;
    }
    // Starts recording at the first non-zero sample, so the connection's start does
    // not count as a gap. A cycle of this peer's that the server skipped on a busy machine
    // (its log says "client = peer was not finished") is a gap the server made: the
    // recording starts again after it.
    bool waitForRecording(double timeoutMs) {
        const double deadline = getTimeMs() + timeoutMs;
        while (count_.load() < kFrames && getTimeMs() < deadline) sleepMs(10);
        return count_.load() >= kFrames;
    }
    int skippedCycles() const { return skipped_.load(); }
    // Every port on the server, one name a line, as another program sees them (jack_lsp
    // would do, but its clients all take one name, which tests running at once share).
    std::string portNames() const {
        std::string all;
        if (const char** names = jack_get_ports(client_, nullptr, nullptr, 0)) {
            for (const char** p = names; *p; ++p) all += std::string(*p) + "\n";
            jack_free(names);
        }
        return all;
    }
    const std::vector<float>& recorded() const { return recorded_; }
    // Samples heard since the recording started: silent ones and the others.
    int zeros() const { return zeros_.load(); }
    int sounding() const { return sounding_.load(); }
    // Waits until counter() has grown by at least n.
    template <typename Counter>
    bool waitForMore(Counter counter, int n, double timeoutMs) const {
        const int target = counter() + n;
        const double deadline = getTimeMs() + timeoutMs;
        while (counter() < target && getTimeMs() < deadline) sleepMs(5);
        return counter() >= target;
    }
    float outputLevel = 0.25f;

private:
    static int process(jack_nframes_t n, void* arg) {
        auto* self = static_cast<PeerClient*>(arg);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_, n));
        auto* out = static_cast<float*>(jack_port_get_buffer(self->out_, n));
        // The server orders the two clients' cycles over these bytes, as our driver marks.
        platform_audio::markPortBuffer(in, sizeof(float) * n);
        platform_audio::markPortBuffer(out, sizeof(float) * n);
        for (jack_nframes_t i = 0; i < n; ++i) out[i] = self->outputLevel;
        int have = self->count_.load(std::memory_order_relaxed);
        // Each cycle starts n frames after the one before unless the server left one of
        // ours out.
        const jack_nframes_t cycle = jack_last_frame_time(self->client_);
        if (self->sawCycle_ && cycle - self->lastCycle_ != n && have < kFrames) {
            self->skipped_.fetch_add(1, std::memory_order_relaxed);
            have = 0;
        }
        self->lastCycle_ = cycle;
        self->sawCycle_ = true;
        if (have > 0 || in[0] != 0.0f) {
            int zeros = 0;
            for (jack_nframes_t i = 0; i < n; ++i) zeros += in[i] == 0.0f;
            self->zeros_.fetch_add(zeros, std::memory_order_relaxed);
            self->sounding_.fetch_add(static_cast<int>(n) - zeros, std::memory_order_relaxed);
        }
        for (jack_nframes_t i = 0; i < n && have < kFrames; ++i) {
            if (have == 0 && in[i] == 0.0f) continue;
            self->recorded_[static_cast<size_t>(have++)] = in[i];
        }
        self->count_.store(have, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::vector<float> recorded_;
    std::atomic<int> count_{0};
    std::atomic<int> skipped_{0};
    jack_nframes_t lastCycle_ = 0;  // these two are the process thread's own
    bool sawCycle_ = false;
    std::atomic<int> zeros_{0};
    std::atomic<int> sounding_{0};
};

}  // namespace

TEST(AsioJack, ToneOutAndInThroughARealServer) {
    jacktest::JackServer server("asio");
    CVN_JACK_OR_SKIP(server);
    testsupport::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());

    devtest::InstalledStep step;
    constexpr double kFrequency = 1000, kAmplitude = 16384;  // half scale
    step.step.setBusTone(0, {kFrequency, kAmplitude});

    devtest::RecordingHost host;
    ASIODevice device("JACK - " + server.name(), &host, false);
    device.busChannels[0] = {0, 1};
    device.inputChannels[0] = {0, 1};
    device.open();
    ASSERT_TRUE(jacktest::waitUntilOpen(&device)) << device.errorText;
    EXPECT_EQ(device.sampleRate, 48000);
    EXPECT_EQ(device.preferredBufferSize, 256);
    EXPECT_EQ(device.getDriverKind(), "ASIO");
    ASSERT_EQ(host.reported, std::vector<double>{48000});

    // Other programs see our ports.
    PeerClient peer(server.name());
    ASSERT_TRUE(peer.ok());
    const std::string ports = peer.portNames();
    for (const char* p : {"Corvane:out_1", "Corvane:out_2", "Corvane:in_1", "Corvane:in_2"})
        EXPECT_NE(ports.find(p), std::string::npos) << p << " in:\n" << ports;

    ASSERT_TRUE(peer.connect("Corvane:out_1", "peer:in"));
    ASSERT_TRUE(peer.connect("peer:out", "Corvane:in_1"));
    ASSERT_TRUE(peer.waitForRecording(20000 * testsupport::machineLoadStretch()))
        << "no whole second of the tone reached the peer (" << peer.skippedCycles()
        << " of its cycles skipped by the server)";

    // The tone at its level (half scale = 0.5), and every sample on one sine: a dropped
    // or repeated block breaks x[n-1] + x[n+1] = 2 cos(w) x[n].
    const std::vector<float>& x = peer.recorded();
    const double twoCos = 2 * std::cos(2 * M_PI * kFrequency / 48000);
    double peak = 0, worst = 0;
    for (size_t n = 1; n + 1 < x.size(); ++n) {
        peak = std::max(peak, std::fabs(double(x[n])));
        worst = std::max(worst, std::fabs(x[n - 1] + x[n + 1] - twoCos * x[n]));
    }
    EXPECT_NEAR(peak, 0.5, 0.001);
    EXPECT_LT(worst, 1e-4) << "the tone has a seam";

    // The peer's constant 0.25 has been arriving on input 0 left for a second, as
    // 0.25 x 32768; right is unconnected.
    std::vector<float> inLeft(4800), inRight(4800);
    step.step.setCaptureSink(0, inLeft.data(), inRight.data(), 4800);
    ASSERT_TRUE(step.step.waitForCaptured(0, 4800, 20000));
    int matching = 0;
    for (int i = 0; i < 4800; ++i) matching += inLeft[i] == 8192.0f && inRight[i] == 0.0f;
    EXPECT_EQ(matching, 4800);

    device.close();
    const std::string after = peer.portNames();
    EXPECT_NE(after.find("peer:in"), std::string::npos) << after;  // the list itself was read
    EXPECT_EQ(after.find("Corvane:"), std::string::npos) << after;
    for (int k = 0; k < ASIODevice::kSlots; ++k) EXPECT_EQ(ASIODevice::slotDevice(k), nullptr);
}

// While the UI thread holds the device lock, the server hears silence (never the
// driver's stale half replayed), and the sound comes back once the lock is free.
TEST(AsioJack, ABusyDeviceIsHeardAsSilence) {
    jacktest::JackServer server("asiobusy");
    CVN_JACK_OR_SKIP(server);
    testsupport::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());

    devtest::InstalledStep step;
    step.step.setBusTone(0, {0, 8192});  // a constant quarter scale
    devtest::RecordingHost host;
    ASIODevice device("JACK - " + server.name(), &host, false);
    device.busChannels[0] = {0, 1};
    device.open();
    ASSERT_TRUE(jacktest::waitUntilOpen(&device)) << device.errorText;

    PeerClient peer(server.name());
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(peer.connect("Corvane:out_1", "peer:in"));
    auto zeros = [&] { return peer.zeros(); };
    auto sounding = [&] { return peer.sounding(); };
    ASSERT_TRUE(peer.waitForMore(sounding, 4800, 20000)) << "no sound reached the peer";
    EXPECT_EQ(peer.zeros(), 0);

    device.lock();
    const bool silent = peer.waitForMore(zeros, 4800, 20000);
    device.unlock();
    EXPECT_TRUE(silent) << "the busy device's output was not silence";
    EXPECT_TRUE(peer.waitForMore(sounding, 4800, 20000)) << "the sound did not come back";
    device.close();
}

TEST(AsioJack, AServerThatIsNotRunningIsNotFound) {
    ASIODevice device("JACK - cvn-no-such-server", nullptr, false);
    device.open();
    EXPECT_TRUE(device.openFailed);
    EXPECT_EQ(device.errorText, "Error finding ASIO device (cvn-no-such-server)");
}

// A server that stops answering while we play (stopped here; after a kill -9 one may wait
// on the dead client for ever) never holds the caller: the watchdog's close leaves our
// client behind after the bound with a log line, and the restart fails at once, saying why
// there is no sound.
TEST(AsioJack, AServerThatStopsAnsweringIsLeftBehind) {
    jacktest::JackServer server("asiostop");
    CVN_JACK_OR_SKIP(server);
    testsupport::ScopedEnv env("JACK_DEFAULT_SERVER", server.name());
    static std::mutex linesMutex;
    static std::vector<std::string> lines;
    lines.clear();
    setLogSink([](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    });

    devtest::InstalledStep step;
    devtest::RecordingHost host;
    ASIODevice device("JACK - " + server.name(), &host, false);
    device.busChannels[0] = {0, 1};
    device.open();
    ASSERT_TRUE(jacktest::waitUntilOpen(&device)) << device.errorText;
    {
        // A first open that missed its bound on a busy machine said so; only the close's
        // lines count below.
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.clear();
    }
    ASSERT_TRUE(server.pause());

    auto start = std::chrono::steady_clock::now();
    device.close();
    const double closeMs = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(closeMs, 6000) << "the close waited on the stopped server";
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("left behind"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("\"" + server.name() + "\" does not answer"), std::string::npos)
            << lines[0];
    }

    start = std::chrono::steady_clock::now();
    device.open();
    const double openMs = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(device.openFailed);
    EXPECT_LT(openMs, 1000) << "a server known not to answer is not tried again";
    EXPECT_NE(device.errorText.find("does not answer"), std::string::npos) << device.errorText;
    device.close();
    setLogSink(nullptr);
    server.resume();
}
