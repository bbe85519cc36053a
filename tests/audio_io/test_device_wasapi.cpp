// The WASAPI device: negotiation against a scripted endpoint, the shared fall-back,
// endpoint names, the capture packet loop, and real runs on alsa-lib's null/file PCMs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "audio_io/devices/AlsaEndpoint.h"
#include "audio_io/devices/DeviceNames.h"
#include "audio_io/devices/SoundDevices.h"
#include "audio_io/devices/WASAPIDevice.h"
#include "common/Clock.h"
#include "common/LogHook.h"
#include "platform/audio/AlsaPcm.h"
#include "test_device_Support.h"
#include "tests/support/DeckTestDoubles.h"
#include "tests/support/TestSupport.h"

using devtest::InstalledStep;
using devtest::RecordingHost;

namespace {

// One exclusive initialisation as the device asked for it. ScriptedClient records these in call
// order, and the negotiation tests compare them with the sequence they expect.
struct Attempt {
    int channels, bits, rate;
    bool isFloat, extensible;
    int64_t duration;
    // Compares every field, so that a whole vector of attempts can be checked at once and a wrong
    // order fails just as a missing attempt does.
    bool operator==(const Attempt& o) const {
        return channels == o.channels && bits == o.bits && rate == o.rate && isFloat == o.isFloat &&
               extensible == o.extensible && duration == o.duration;
    }
};

// googletest prints mismatching attempts through this operator, for example "2ch 16bit 44100 int
// ext d=120000".
std::ostream& operator<<(std::ostream& os, const Attempt& a) {
    return os << a.channels << "ch " << a.bits << "bit " << a.rate
              << (a.isFloat ? " float" : " int") << (a.extensible ? " ext" : " plain")
              << " d=" << a.duration;
}

// An endpoint whose answers the test scripts: `accept` decides each exclusive
// initialisation; capture packets are queued by the test.
class ScriptedClient : public AudioEndpointClient {
public:
    // Refuses every exclusive format unless a test replaces it, which makes the device walk its
    // entire list of formats.
    std::function<ClientCode(const Attempt&)> accept = [](const Attempt&) {
        return ClientCode::UnsupportedFormat;
    };
    // Holds refused attempts as well as the accepted one; shared initialisations are not recorded
    // here.
    std::vector<Attempt> attempts;
    int reactivations = 0;
    // The frame count handed back by getAlignedBufferSize, which matters once accept has answered
    // BufferSizeNotAligned.
    uint32_t aligned = 0;
    // In units of 100 ns, so 30000 is a period of 3 ms. The expected durations in the tests are
    // multiples of it.
    int64_t period = 30000;
    // The format a shared open ends up with: float stereo at 44100 Hz unless the test sets another
    // one.
    WaveFormat mix{true, 2, 44100, 32, 32, true, 3};
    bool sharedOk = true;
    bool sharedInitialized = false;
    uint32_t bufferFrames = 480;
    bool captureSide = false;
    // 65536 bytes, enough for the largest block rendered here: 480 frames of 6 channels at 4 bytes
    // are 11520 bytes.
    std::vector<uint8_t> renderBuffer = std::vector<uint8_t>(1 << 16);

    struct Packet {
        std::vector<int16_t> samples;
        uint32_t flags;
    };
    // Guards the packet queue, the render event count and the two logs, which the test and the
    // device's audio thread both reach.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Packet> packets;
    // Owns the samples that the pointer from getNextPacket refers to. They stay valid until the
    // next packet is taken, not just until releasePacket.
    Packet current;
    std::vector<uint32_t>* releasedLog = nullptr;  // outlives the client

    // Queues one capture packet and wakes a waitForBuffer that is blocked on the empty queue.
    // Samples are interleaved stereo, so a packet of 100 frames holds 200 values.
    void push(Packet p) {
        std::lock_guard<std::mutex> l(m);
        packets.push_back(std::move(p));
        cv.notify_all();
    }

    bool getMixFormat(WaveFormat& f) override {
        f = mix;
        return true;
    }
    bool getDevicePeriod(int64_t& p) override {
        p = period;
        return true;
    }
    // A shared request is answered from sharedOk alone. An exclusive one is recorded first and
    // then judged by accept, so that refusals show up in attempts too.
    ClientCode initialize(bool exclusive, const WaveFormat& f, int64_t d, int64_t) override {
        if (!exclusive) {
            sharedInitialized = sharedOk;
            return sharedOk ? ClientCode::Ok : ClientCode::DeviceInUse;
        }
        Attempt a{f.channels, f.bits, f.rate, f.isFloat, f.extensible, d};
        attempts.push_back(a);
        return accept(a);
    }
    uint32_t getAlignedBufferSize() override { return aligned; }
    // The same object carries on after a reactivation, so attempts still holds what was tried
    // before it.
    bool reactivate() override {
        ++reactivations;
        return true;
    }
    bool getBufferSize(uint32_t& f) override {
        f = bufferFrames;
        return true;
    }
    void setDisplayName(const std::string&) override {}
    bool start() override { return true; }
    void stop() override {}
    // Render and capture wait for different things: a render wait uses up one granted event, while
    // a capture wait only looks at the queue and leaves the packet for getNextPacket. Both return
    // false on a time-out.
    bool waitForBuffer(int timeoutMs) override {
        std::unique_lock<std::mutex> l(m);
        if (!captureSide) {
            // Render: one engine event per grant by the test.
            if (!cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                             [&] { return renderEvents > 0; }))
                return false;
            // Using up the event ties one wake-up to one grant, so grant(3) leads to three
            // rendered blocks and no more.
            --renderEvents;
            return true;
        }
        return cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                           [&] { return !packets.empty(); });
    }
    // Lets the render side run for the given number of events. Without a grant waitForBuffer times
    // out, which gives the test control over how many blocks are rendered.
    void grant(int events) {
        std::lock_guard<std::mutex> l(m);
        renderEvents += events;
        cv.notify_all();
    }
    int renderEvents = 0;
    uint32_t renderPadding = 0;
    // Atomic because getRenderBuffer reads it without taking the mutex while the test sets it from
    // another thread.
    std::atomic<bool> refuseBuffer{false};
    std::vector<uint32_t>* renderLog = nullptr;  // outlives the client
    // For render, the frames still waiting in the buffer, as set by the test. For capture, the
    // total over all queued packets: 100, 60 and 30 frames give 190.
    uint32_t getPadding() override {
        std::lock_guard<std::mutex> l(m);
        if (!captureSide) return renderPadding;
        uint32_t n = 0;
        for (auto& p : packets) n += static_cast<uint32_t>(p.samples.size() / 2);
        return n;
    }
    // A null return stands for a buffer that cannot be had; the requested frame count is not
    // checked.
    uint8_t* getRenderBuffer(uint32_t) override {
        return refuseBuffer.load() ? nullptr : renderBuffer.data();
    }
    // Logs the size of each block the device hands over, the pre-roll included, so a test can
    // check the exact sequence.
    bool releaseRenderBuffer(uint32_t frames) override {
        std::lock_guard<std::mutex> l(m);
        if (renderLog) renderLog->push_back(frames);
        return true;
    }
    // An empty queue is reported as Ok with 0 frames, not as an error; data and flags are then
    // left untouched, so the caller has to look at frames first.
    ClientCode getNextPacket(const uint8_t*& data, uint32_t& frames, uint32_t& flags) override {
        std::lock_guard<std::mutex> l(m);
        if (packets.empty()) {
            frames = 0;
            return ClientCode::Ok;
        }
        // The packet moves into current before the lock is dropped, so a push from the test can't
        // disturb the samples being read.
        current = std::move(packets.front());
        packets.pop_front();
        data = reinterpret_cast<const uint8_t*>(current.samples.data());
        frames = static_cast<uint32_t>(current.samples.size() / 2);
        flags = current.flags;
        return ClientCode::Ok;
    }
    // Only logs the count, since getNextPacket has already taken the packet off the queue.
    void releasePacket(uint32_t frames) override {
        std::lock_guard<std::mutex> l(m);
        if (releasedLog) releasedLog->push_back(frames);
    }
};

// Hands the device a new ScriptedClient for each activation. The device owns that client; last is
// a plain pointer to it for the test and is usable only while the client lives.
class ScriptedProvider : public AudioEndpointProvider {
public:
    std::vector<std::string> names;
    ScriptedClient* last = nullptr;
    // Starts at -2 because -1 is the index of the default endpoint, so a device that never
    // activated anything can't pass for one that opened the default.
    int lastIndex = -2;
    std::function<void(ScriptedClient&)> setup = [](ScriptedClient&) {};
    std::vector<std::string> listEndpoints(bool) override { return names; }
    std::unique_ptr<AudioEndpointClient> activate(int index, bool capture) override {
        auto c = std::make_unique<ScriptedClient>();
        c->captureSide = capture;
        // Runs before the client is returned, so the script is in place for the device's first
        // call.
        setup(*c);
        last = c.get();
        lastIndex = index;
        return c;
    }
};

// The negotiation order for one channel count without a requested rate.
std::vector<Attempt> fixedOrder(int channels, int64_t d) {
    // Both 32-bit forms and then 24 bits are tried at 48000 and next at 44100; the 16-bit formats
    // come last for both rates.
    const struct {
        int bits, rate;
        bool isFloat;
    } order[] = {{32, 48000, true},  {32, 48000, false}, {24, 48000, false}, {32, 44100, true},
                 {32, 44100, false}, {24, 44100, false}, {16, 48000, false}, {16, 44100, false}};
    std::vector<Attempt> out;
    for (auto& o : order) {
        // Each refused extensible format is retried once with the plain tag.
        out.push_back({channels, o.bits, o.rate, o.isFloat, true, d});
        out.push_back({channels, o.bits, o.rate, o.isFloat, false, d});
    }
    // 8 formats with two tags each make 16 attempts per channel count.
    return out;
}

}  // namespace

// The endpoint takes a single format, the last of the list at the last channel count, so the
// recorded attempts show the whole order of the search: 16 for 6 channels, 16 for 4 and 15 for 2,
// 47 in all.
TEST(WasapiNegotiation, OnlySixteenBit44100LandsOnStereoAfterAllWiderAttempts) {
    InstalledStep s;
    RecordingHost host;
    ScriptedProvider provider;
    provider.setup = [](ScriptedClient& c) {
        c.accept = [](const Attempt& a) {
            return a.channels == 2 && a.bits == 16 && a.rate == 44100 && !a.isFloat
                       ? ClientCode::Ok
                       : ClientCode::UnsupportedFormat;
        };
    };
    WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
    d.exclusiveMode = true;
    d.busChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_EQ(provider.lastIndex, -1) << "a name starting with Default opens the default endpoint";
    const int64_t d4 = 4 * 30000;  // four device periods
    std::vector<Attempt> expected;
    // Bus channels 0 and 1 need only two outputs, yet the search starts at 6 channels and works
    // down.
    for (int n : {6, 4}) {
        auto part = fixedOrder(n, d4);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    auto two = fixedOrder(2, d4);
    // Drops the plain-tag retry at the end of the list, which follows only a refusal.
    two.resize(two.size() - 1);  // the extensible 16-bit 44100 attempt succeeds
    expected.insert(expected.end(), two.begin(), two.end());
    EXPECT_EQ(provider.last->attempts, expected);
    EXPECT_EQ(d.outputChannelCount, 2);
    EXPECT_EQ(d.bitsPerSample, 16);
    EXPECT_EQ(d.sampleRate, 44100);
    EXPECT_TRUE(d.exclusiveMode);
    EXPECT_EQ(d.errorText, "");
    // The negotiated rate reaches the host exactly once, although many formats were tried on the
    // way.
    EXPECT_EQ(host.reported, std::vector<double>{44100});
    d.close();
}

// The default script refuses everything, so attempts holds the complete search for a device with
// both a requested rate and a requested buffer size.
TEST(WasapiNegotiation, RequestedRateFirstAndOddChannelCountsRoundUp) {
    InstalledStep s;
    RecordingHost host;
    ScriptedProvider provider;
    WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
    d.exclusiveMode = true;
    d.deckChannels[0] = {5, 6};  // needs 7 channels: tried as 8, 6, 4, 2
    d.setRequestedSampleRate(96000);
    d.setBufferSize(441);  // 441 frames at 96 kHz = 45937.5 units = 1.53 periods -> 2
    d.open();
    const auto& a = provider.last->attempts;
    ASSERT_FALSE(a.empty());
    // Even positions are the extensible formats and odd ones their plain retries, so steps of two
    // go from format to format.
    EXPECT_EQ(a[0], (Attempt{8, 32, 96000, true, true, 2 * 30000}));
    EXPECT_EQ(a[2], (Attempt{8, 32, 96000, false, true, 2 * 30000}));
    EXPECT_EQ(a[4], (Attempt{8, 24, 96000, false, true, 2 * 30000}));
    EXPECT_EQ(a[6], (Attempt{8, 16, 96000, false, true, 2 * 30000}));
    // The requested rate is tried in 4 formats with 2 tags each, which fill positions 0 to 7. The
    // fixed list begins at position 8 with 48000.
    EXPECT_EQ(a[8].rate, 48000);
    std::vector<int> counts;
    // Collapses runs of the same channel count, leaving the order in which the counts were tried.
    // A count that came back later would show up twice.
    for (const Attempt& x : a)
        if (counts.empty() || counts.back() != x.channels) counts.push_back(x.channels);
    EXPECT_EQ(counts, (std::vector<int>{8, 6, 4, 2}));
    // 4 channel counts, 2 tags, and 12 formats: 4 at the requested rate plus the 8 fixed ones.
    // That makes 96 attempts.
    EXPECT_EQ(a.size(), 4u * 2 * 12);
    d.close();
}

// The fall-back counts as a successful open: openFailed stays false while errorText carries the
// warning, so a caller can't take a non-empty text for a failure.
TEST(WasapiNegotiation, AllFailFallsBackToSharedWithTheWarning) {
    InstalledStep s;
    RecordingHost host;
    ScriptedProvider provider;
    provider.setup = [](ScriptedClient& c) {
        c.accept = [](const Attempt&) { return ClientCode::ExclusiveModeNotAllowed; };
    };
    WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
    d.exclusiveMode = true;
    d.open();
    ASSERT_TRUE(d.isOpen());
    EXPECT_FALSE(d.openFailed);
    // The flag is cleared by the fall-back and tells which mode the device really runs in.
    EXPECT_FALSE(d.exclusiveMode);
    EXPECT_EQ(d.errorText,
              "Unable to open device in exclusive mode, opening device in shared mode. "
              "(Error message was: Exclusive Mode Not Allowed)");
    EXPECT_TRUE(d.isFloat);
    // Float at 44100 comes from the client's mix format, as a shared open doesn't negotiate.
    EXPECT_EQ(d.sampleRate, 44100);
    EXPECT_TRUE(provider.last->sharedInitialized);
    d.close();
    // A shared initialisation that fails too is an open failure with its code's text.
    provider.setup = [](ScriptedClient& c) { c.sharedOk = false; };
    // exclusiveMode was cleared by the first open, so this one goes straight to shared mode and
    // its error text has no exclusive part.
    d.open();
    EXPECT_FALSE(d.isOpen());
    EXPECT_TRUE(d.openFailed);
    EXPECT_EQ(d.errorText, "Unable to initialize device in shared mode! (AUDCLNT_E_DEVICE_IN_USE)");
}

// The first duration is refused as not aligned. The device must then ask for the aligned size,
// here 512 frames, and try the same format again with the duration worked out from it.
TEST(WasapiNegotiation, AlignedBufferAndRestartsLengthenTheDuration) {
    InstalledStep s;
    RecordingHost host;
    ScriptedProvider provider;
    provider.setup = [](ScriptedClient& c) {
        c.aligned = 512;
        c.accept = [](const Attempt& a) {
            if (a.duration == 7 * 30000) return ClientCode::BufferSizeNotAligned;
            // 512 frames at 48000 Hz are 106666.67 units of 100 ns, rounded to 106667. A truncated
            // 106666 would be answered with Failed.
            return a.duration == std::llround(10000000.0 / 48000 * 512) ? ClientCode::Ok
                                                                        : ClientCode::Failed;
        };
    };
    WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
    d.exclusiveMode = true;
    d.restartCount.store(3);  // three restarts: three periods more than the four
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    const auto& a = provider.last->attempts;
    // Exactly two attempts: the misalignment is cured by a new duration and not by moving on to
    // the next format.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].duration, 7 * 30000);
    EXPECT_EQ(a[1].duration, 106667);
    // The device keeps the duration that was accepted, not the 210000 it asked for first.
    EXPECT_EQ(d.devicePeriod, 106667);
    d.close();
}

// The first of several equal names stays bare and the later ones count from #1. Index 2 is
// therefore "Speakers #1", whatever other names lie between.
TEST(WasapiNames, RepeatedNamesAreNumberedAndFoundByTheFullName) {
    ScriptedProvider provider;
    provider.names = {"Speakers", "USB Audio", "Speakers", "Speakers"};
    EXPECT_EQ(WASAPIDevice::getEndpointName(0, false, &provider), "Speakers");
    EXPECT_EQ(WASAPIDevice::getEndpointName(2, false, &provider), "Speakers #1");
    EXPECT_EQ(WASAPIDevice::getEndpointName(3, false, &provider), "Speakers #2");
    EXPECT_EQ(WASAPIDevice::getEndpointName(4, false, &provider), "");
    InstalledStep s;
    RecordingHost host;
    // The spelling differs from the endpoint's in case, and the prefix is the other of the two
    // accepted ones; both still have to lead to index 2.
    WASAPIDevice d("ALSA - speakers #1", &host, false, &provider);
    EXPECT_TRUE(d.matchesName("WASAPI - speakers #1"));
    EXPECT_TRUE(d.matchesName("ALSA - speakers #1"));
    d.open();
    EXPECT_EQ(provider.lastIndex, 2);
    d.close();
    WASAPIDevice missing("WASAPI - Nothing", &host, false, &provider);
    missing.open();
    EXPECT_TRUE(missing.openFailed);
    EXPECT_EQ(missing.errorText, "Unable to find device!");
    // The word default selects the default endpoint in any case, and also without a driver prefix
    // in front of it.
    for (const char* n : {"", "default input", "DEFAULT"}) {
        WASAPIDevice def(n, &host, true, &provider);
        def.open();
        EXPECT_EQ(provider.lastIndex, -1) << n;
        def.close();
    }
}

// The buffer holds 480 frames, 160 of them still unplayed. Shared mode may fill only the 320 free
// ones, while exclusive mode replaces the whole buffer at each event.
TEST(WasapiRender, SharedRendersTheFreePartExclusiveTheWholeBuffer) {
    InstalledStep s;
    RecordingHost host;
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        ScriptedProvider provider;
        // Declared before the device, so it is still there for anything the device logs while
        // being torn down.
        std::vector<uint32_t> log;
        provider.setup = [&](ScriptedClient& c) {
            c.accept = [](const Attempt&) { return ClientCode::Ok; };
            c.renderPadding = 160;
            c.renderLog = &log;
        };
        WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
        d.exclusiveMode = exclusive;
        d.busChannels[0] = {0, 1};
        d.open();
        ASSERT_TRUE(d.isOpen()) << d.errorText;
        // Read after the open, so the wait below counts just the blocks that follow the three
        // grants.
        const int64_t before = s.step.framesMixed();
        const uint32_t n = exclusive ? 480 : 480 - 160;
        provider.last->grant(3);
        ASSERT_TRUE(s.step.waitForFrames(before + 3 * n, 10000));
        // Closing comes before the log is read, because the log is written from the render thread
        // and read here without the mutex.
        d.close();
        // The pre-roll of the whole buffer, then three blocks.
        EXPECT_EQ(log, (std::vector<uint32_t>{480, n, n, n}));
        EXPECT_EQ(d.restartCount.load(), 0);
    }
    // A render buffer that cannot be had counts a restart per event.
    ScriptedProvider provider;
    WASAPIDevice d("WASAPI - Default Output", &host, false, &provider);
    d.open();
    // Set only after the open, so that the pre-roll still gets its buffer and only the granted
    // events fail.
    provider.last->refuseBuffer.store(true);
    provider.last->grant(2);
    // The deadline keeps a device that doesn't count its failures from hanging the test; the check
    // after the loop reports it.
    const double deadline = getTimeMs() + 10000;
    while (d.restartCount.load() < 2 && getTimeMs() < deadline) std::this_thread::yield();
    EXPECT_EQ(d.restartCount.load(), 2);
    d.close();
}

// Packets of different sizes go in, none as large as the 256-frame buffer. Each must be converted
// and released with its own frame count, and the sink must receive them back to back.
TEST(WasapiCapture, EveryPacketByItsOwnCountWithBitFlags) {
    InstalledStep s;
    std::vector<float> left(4096), right(4096);
    // The sink is larger than the 190 frames sent, so nothing is cut off at its end.
    s.step.setCaptureSink(0, left.data(), right.data(), 4096);
    RecordingHost host;
    ScriptedProvider provider;
    std::vector<uint32_t> released;
    provider.setup = [&](ScriptedClient& c) {
        // A 16-bit mix format makes the packets' int16 values arrive in the sink as the same
        // numbers, 7 as 7.0.
        c.mix = WaveFormat{false, 2, 48000, 16, 16, false, 3};
        c.bufferFrames = 256;
        c.releasedLog = &released;
    };
    WASAPIDevice d("WASAPI - Default Input", &host, true, &provider);
    d.inputChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    auto packet = [](int frames, int16_t value, uint32_t flags) {
        ScriptedClient::Packet p{std::vector<int16_t>(static_cast<size_t>(frames) * 2, value),
                                 flags};
        return p;
    };
    ScriptedClient* c = provider.last;
    c->push(packet(100, 7, 0));
    // The samples hold 9, so zeros in the sink prove that the silent flag was obeyed and the data
    // ignored.
    c->push(packet(60, 9, 2 | 1));  // silent and after a gap: zeros, one glitch
    c->push(packet(30, 11, 0));
    // 100 + 60 + 30 frames: the silent packet takes up its full length in the capture.
    ASSERT_TRUE(s.step.waitForCaptured(0, 190, 10000));
    d.close();
    EXPECT_EQ(released, (std::vector<uint32_t>{100, 60, 30}));
    EXPECT_EQ(d.glitchCount.load(), 1);
    // These four checks sit on the packet borders: frames 0 to 99 hold 7, 100 to 159 are silent,
    // and 160 to 189 hold 11.
    EXPECT_EQ(left[99], 7.0f);
    EXPECT_EQ(left[100], 0.0f);
    EXPECT_EQ(right[159], 0.0f);
    EXPECT_EQ(left[160], 11.0f);
}

// ---- real back end: alsa-lib's file and null PCMs ----

namespace {

// A private HOME with a .asoundrc, read by alsa-lib on the next open.
class AlsaConfig {
public:
    // HOME has to point at the new directory before the reload, or the old configuration would be
    // read again. The change holds for the whole process, so a device that needs these PCMs must
    // be opened while this object lives.
    explicit AlsaConfig(const std::string& text) {
        std::ofstream(dir_.file(".asoundrc")) << text;
        oldHome_ = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", dir_.path().c_str(), 1);
        platform_audio::AlsaPcm::reloadConfiguration();
    }
    // Puts HOME back and reloads once more, so that a later test doesn't find this test's PCMs.
    ~AlsaConfig() {
        setenv("HOME", oldHome_.c_str(), 1);
        platform_audio::AlsaPcm::reloadConfiguration();
    }
    std::string file(const std::string& n) const { return dir_.file(n); }
    const std::string& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
    std::string oldHome_;
};

// Returns the file's raw bytes, or an empty vector if it can't be opened. Callers check the size
// before they index the data.
std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

// The device renders float in shared mode, the plug layer converts it to 16-bit stereo, and the
// file plugin writes what it gets to out.raw, where each sample can be compared with the ideal
// sine.
TEST(WasapiAlsa, ToneThroughTheFilePluginHasItsLevelAndFrequencyWithoutAGap) {
    testsupport::TempDir tmp;
    const std::string out = tmp.file("out.raw");
    AlsaConfig cfg("pcm.cvn_out { type plug slave { pcm { type file slave.pcm \"null\" file \"" +
                   out +
                   "\" format \"raw\" } format S16_LE rate 48000 channels 2 } "
                   "hint { show on description \"Corvane test output\" } }\n");
    InstalledStep s;
    s.step.setBusTone(0, {1000, 16384});  // 1 kHz at half scale
    RecordingHost host;
    WASAPIDevice d("ALSA - cvn_out", &host, false);
    d.isMainDevice = true;
    d.busChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_FALSE(d.exclusiveMode);
    EXPECT_TRUE(d.isFloat);
    // Two seconds are rendered so that a full second of tone is left after the leading silence.
    ASSERT_TRUE(s.step.waitForFrames(2 * 48000, 30000));
    d.close();

    std::vector<char> bytes = readAll(out);
    const auto* pcm = reinterpret_cast<const int16_t*>(bytes.data());
    // A frame is 4 bytes: two channels of 16 bits.
    const size_t frames = bytes.size() / 4;
    // Silence first (the pre-roll before the stream runs), then the tone from its
    // first sample on: sample i is 16384 sin(2 pi 1000 i / 48000), within one step of
    // the float-to-16-bit conversion, for a whole second: no block lost or doubled.
    size_t start = 0;
    while (start < frames && pcm[start * 2] == 0) ++start;
    // Zero would mean that the file begins with sound, with no pre-roll, and the step back below
    // would wrap around.
    ASSERT_GT(start, 0u);
    --start;  // sin(0) is 0: the tone starts one frame before its first non-zero
    ASSERT_GE(frames - start, 48000u);
    int worst = 0;
    for (size_t i = 0; i < 48000; ++i) {
        const double ideal = 16384 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / 48000);
        // Keeps the largest deviation over the whole second. A lost or doubled block would shift
        // the phase and push it far beyond one step.
        worst =
            std::max(worst, static_cast<int>(std::lround(std::fabs(pcm[(start + i) * 2] - ideal))));
        // Only the left channel is compared with the sine; this check carries the result over to
        // the right one.
        ASSERT_EQ(pcm[(start + i) * 2], pcm[(start + i) * 2 + 1]);
    }
    EXPECT_LE(worst, 1);
    // And as sox measures it.
    std::ostringstream cmd;
    // The s suffix makes trim count in samples, so sox measures the same 48000 frames as the loop
    // above. stat prints to stderr, hence the redirection into the captured output.
    cmd << "sox -t raw -r 48000 -e signed -b 16 -c 2 '" << out << "' -n trim " << start
        << "s 48000s remix 1 stat 2>&1";
    const std::string stat = testsupport::runCommand(cmd.str());
    double freq = 0, rms = 0;
    std::istringstream lines(stat);
    for (std::string line; std::getline(lines, line);) {
        // Both labels are 18 characters long with their padding, so the number starts at position
        // 18.
        if (line.rfind("Rough   frequency:", 0) == 0) freq = std::stod(line.substr(18));
        if (line.rfind("RMS     amplitude:", 0) == 0) rms = std::stod(line.substr(18));
    }
    EXPECT_NEAR(freq, 1000, 10) << stat;
    // Half scale is an amplitude of 0.5, and a sine's RMS is its amplitude over the square root of
    // 2, about 0.3536.
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.001) << stat;
}

TEST(WasapiAlsa, ExclusiveTakesTheFirstFormatANoConversionPcmAccepts) {
    testsupport::TempDir tmp;
    const std::string out = tmp.file("out.raw");
    // The file plugin over null takes any format as it is: the first attempt wins.
    AlsaConfig cfg("pcm.cvn_raw { type file slave.pcm \"null\" file \"" + out +
                   "\" format \"raw\" hint { show on description \"raw\" } }\n");
    InstalledStep s;
    // A frequency of 0 gives a constant level instead of a wave: 8192 of 32768 is the 0.25 checked
    // at the end.
    s.step.setBusTone(0, {0, 8192});
    RecordingHost host;
    WASAPIDevice d("WASAPI - cvn_raw", &host, false);
    d.exclusiveMode = true;
    d.busChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_TRUE(d.exclusiveMode);
    // 6 channels of 32-bit float at 48000 are the first entry of the negotiation order, although
    // the bus uses just two channels.
    EXPECT_EQ(d.outputChannelCount, 6);
    EXPECT_EQ(d.bitsPerSample, 32);
    EXPECT_TRUE(d.isFloat);
    EXPECT_EQ(d.sampleRate, 48000);
    ASSERT_TRUE(s.step.waitForFrames(4800, 30000));
    // The watchdog serves a restart request by closing and reopening the stream.
    d.restartCount.store(1);
    d.restartRequested.store(true);
    d.restartWaitMs = 60000;  // the restart's worker ends within the tick
    // Here -2 is the result of a call that carried out a restart. The checks that follow make sure
    // that the stream is open and moving again.
    EXPECT_EQ(d.checkWatchdog(), -2);
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    // Taken after the reopen, so frames from before the restart can't satisfy the wait.
    const int64_t before = s.step.framesMixed();
    EXPECT_TRUE(s.step.waitForFrames(before + 4800, 30000)) << "rendering again after the reopen";
    d.close();
    std::vector<char> bytes = readAll(out);
    const auto* f = reinterpret_cast<const float*>(bytes.data());
    // 6 channels of 4-byte floats make 24 bytes per frame.
    const size_t frames = bytes.size() / 24;
    ASSERT_GT(frames, 4800u);
    // The last frame holds the DC level on channels 0 and 1 and silence elsewhere.
    const float* last = f + (frames - 1) * 6;
    EXPECT_FLOAT_EQ(last[0], 0.25f);
    EXPECT_FLOAT_EQ(last[1], 0.25f);
    EXPECT_FLOAT_EQ(last[2], 0.0f);
    EXPECT_FLOAT_EQ(last[5], 0.0f);
}

// sox writes one second of a known sine, the file plugin feeds it in as if it were recorded, and
// the first half second in the sink is compared with the file sample by sample.
TEST(WasapiAlsa, CaptureReadsAKnownFileBack) {
    testsupport::TempDir tmp;
    const std::string in = tmp.file("in.raw");
    int status = 0;
    // The file PCM reads its infile raw in the stream's format: the shared mix format,
    // float stereo at 48 kHz.
    testsupport::runCommand("sox -n -r 48000 -c 2 -b 32 -e floating-point -t raw '" + in +
                                "' synth 1 sine 440 vol 0.5 2>&1",
                            &status);
    ASSERT_EQ(status, 0);
    // The plugin's own output goes to copy.raw, so in.raw stays as sox wrote it and can serve as
    // the reference.
    AlsaConfig cfg("pcm.cvn_cap { type file slave.pcm \"null\" file \"" + tmp.file("copy.raw") +
                   "\" format \"raw\" infile \"" + in +
                   "\" hint { show on description \"capture\" } }\n");
    InstalledStep s;
    std::vector<float> left(24000), right(24000);
    s.step.setCaptureSink(0, left.data(), right.data(), 24000);
    RecordingHost host;
    WASAPIDevice d("ALSA - cvn_cap", &host, true);
    d.inputChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    ASSERT_TRUE(s.step.waitForCaptured(0, 24000, 30000));
    d.close();
    std::vector<char> bytes = readAll(in);
    const auto* pcm = reinterpret_cast<const float*>(bytes.data());
    // 24000 stereo float frames are 192000 bytes. The check keeps the loop below inside the file's
    // data.
    ASSERT_GE(bytes.size(), 24000u * 8);
    // Float samples times 32767, in order from the file's first frame.
    for (int i = 0; i < 24000; ++i) {
        // Capture sinks hold samples at 16-bit scale, so a float sample of 0.5 arrives as 16383.5.
        ASSERT_FLOAT_EQ(left[i], pcm[i * 2] * 32767.0f) << "frame " << i;
        ASSERT_FLOAT_EQ(right[i], pcm[i * 2 + 1] * 32767.0f) << "frame " << i;
    }
}

// A device whose PCM names no card (as every PCM does on a machine without sound
// cards): nothing on the terminal, one log line that carries alsa-lib's reasons.
TEST(WasapiAlsa, AFailedDeviceLeavesOneLogLineAndNothingOnTheTerminal) {
    AlsaConfig cfg("pcm.cvn_broken { type hw card cvn_no_card hint { show on description "
                   "\"broken\" } }\n");
    // Static, so that the log sink's lambda can reach it without a capture. It is cleared because
    // a repeated run of the test in one process would find the old lines.
    static std::vector<std::string> lines;
    lines.clear();
    setLogSink([](const std::string& line) { lines.push_back(line); });
    testsupport::FourDeckCore core;
    core.outputDeviceNames[0] = "ALSA - cvn_broken";
    core.outputChannels[0] = {0, 1};
    core.outputChannels[1] = {-1, -1};
    // Starts before the devices are created, as alsa-lib would print its errors during the open.
    testing::internal::CaptureStderr();
    {
        // The block ends the devices' life before the captured text is collected, so output from
        // closing them is checked as well.
        SoundDevices devices(core);
        devices.openAudioDevices();
        // A device that failed to open stays in the list, marked by openFailed.
        ASSERT_EQ(devices.audioDevices.size(), 1u);
        EXPECT_TRUE(devices.audioDevices[0]->openFailed);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    setLogSink(nullptr);
    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
    int about = 0;
    for (const std::string& l : lines) {
        // Lines about anything else are passed over; only those naming the broken PCM count
        // towards the single line allowed.
        if (l.find("cvn_broken") == std::string::npos) continue;
        ++about;
        EXPECT_NE(l.find("alsa-lib: "), std::string::npos) << l;
        EXPECT_NE(l.find("cannot find card"), std::string::npos) << l;
    }
    EXPECT_EQ(about, 1);
}

// aplay -L serves as the reference for the provider: the same names in the same order, read from
// the same configuration.
TEST(WasapiAlsa, EndpointsAreWhatAplayLists) {
    AlsaConfig cfg("pcm.cvn_listed { type null hint { show on description \"listed\" } }\n");
    int status = 0;
    const std::string listing =
        testsupport::runCommand("HOME='" + cfg.path() + "' aplay -L 2>/dev/null", &status);
    // Skips only if the command failed and listed nothing; output that comes with an error status
    // is still compared.
    if (status != 0 && listing.empty()) GTEST_SKIP() << "aplay (alsa-utils) is not installed";
    std::vector<std::string> expected;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != ' ') expected.push_back(line);
    AlsaEndpointProvider provider;
    EXPECT_EQ(provider.listEndpoints(false), expected);
    // Proves that the test's own configuration was in force. Otherwise two equal lists without
    // cvn_listed would pass.
    EXPECT_NE(std::find(expected.begin(), expected.end(), "cvn_listed"), expected.end());
    // The settings page offers them as "ALSA - <pcm>", after the default entry.
    const std::vector<std::string> offered = listOutputDeviceNames();
    // One more for the default entry. Entries after the ALSA ones are allowed, so the size is a
    // lower bound.
    ASSERT_GE(offered.size(), expected.size() + 1);
    EXPECT_EQ(offered[0], "ALSA - Default Output");
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(offered[i + 1], "ALSA - " + expected[i]);
    // A first start picks ALSA's defaults, since ALSA offers devices.
    EXPECT_EQ(defaultOutputDeviceName(), "ALSA - Default Output");
    EXPECT_EQ(defaultInputDeviceName(), "ALSA - Default Input");
}
