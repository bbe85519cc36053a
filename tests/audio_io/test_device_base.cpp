// The device base through the virtual device: writers, routing, the linked ring, the
// input rings, the drift check and the watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_io/devices/DeviceNames.h"
#include "audio_io/devices/VirtualDevice.h"
#include "common/Clock.h"
#include "common/Lock.h"
#include "test_device_Support.h"

using devtest::fakeClock;
using devtest::fakeNow;
using devtest::InstalledStep;
using devtest::RecordingHost;

namespace {

struct Floats {
    std::vector<float> l, r;
    explicit Floats(std::vector<float> v) : l(v), r(v) {}
    StereoBlock block() { return {l.data(), r.data()}; }
};

VirtualDevice makeDevice(RecordingHost& host, VirtualDeviceConfig cfg = {}) {
    return VirtualDevice("Virtual - test", &host, cfg);
}

}  // namespace

// ---- writers ----

struct WriterCase {
    const char* why;
    float in;
    int64_t out16, out24, out32;
    float outFloat;
};

TEST(DeviceWriters, ConvertAndSaturateEveryFormat) {
    // Expected values are the formats' arithmetic: truncation toward zero of v, v*256,
    // v*65536 and v/32768, each held at its format's range.
    const WriterCase cases[] = {
        {"zero", 0.0f, 0, 0, 0, 0.0f},
        {"positive fraction truncates down", 1000.75f, 1000, 256192, 65585152, 1000.75f / 32768},
        {"negative fraction truncates up", -1000.75f, -1000, -256192, -65585152, -1000.75f / 32768},
        {"full scale minus one", 32767.0f, 32767, 8388352, 2147418112, 32767.0f / 32768},
        {"negative full scale", -32768.0f, -32768, -8388608, -2147483648LL, -1.0f},
        {"overload saturates high", 40000.0f, 32767, 8388607, 2147483647, 1.0f},
        {"overload saturates low", -50000.0f, -32768, -8388608, -2147483648LL, -1.0f},
        {"NaN is silence", std::nanf(""), 0, 0, 0, 0.0f},
    };
    RecordingHost host;
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.why);
        Floats src({c.in, c.in});
        VirtualDevice d = makeDevice(host);
        d.outputChannelCount = 3;
        // 16-bit: channel 2 left, channel 0 right; channel 1 untouched.
        {
            d.bitsPerSample = 16;
            d.isFloat = false;
            std::vector<int16_t> buf(6, 7);
            d.writeStereoToBuffer(buf.data(), 2, src.block(), 2, 0);
            EXPECT_EQ(buf[2], c.out16);
            EXPECT_EQ(buf[0], c.out16);
            EXPECT_EQ(buf[5], c.out16);
            EXPECT_EQ(buf[1], 7);
        }
        {
            d.bitsPerSample = 24;
            std::vector<uint8_t> buf(2 * 3 * 3, 0xAA);
            d.writeStereoToBuffer(buf.data(), 2, src.block(), 0, 1);
            for (int frame = 0; frame < 2; ++frame) {
                const uint8_t* p = buf.data() + frame * 9;
                int32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
                if (v & 0x800000) v -= 0x1000000;
                EXPECT_EQ(v, c.out24);
                EXPECT_EQ(p[6], 0xAA) << "the third channel keeps its bytes: 3 bytes a sample";
            }
        }
        {
            d.bitsPerSample = 32;
            std::vector<int32_t> buf(6, 0);
            d.writeStereoToBuffer(buf.data(), 2, src.block(), 0, 1);
            EXPECT_EQ(buf[0], c.out32);
            EXPECT_EQ(buf[4], c.out32);
        }
        {
            d.isFloat = true;
            std::vector<float> buf(6, 0);
            d.writeStereoToBuffer(buf.data(), 2, src.block(), 0, 1);
            EXPECT_FLOAT_EQ(buf[0], c.outFloat);
            EXPECT_FLOAT_EQ(buf[3], c.outFloat);
        }
    }
}

TEST(DeviceWriters, AddSaturatesTheSum) {
    RecordingHost host;
    VirtualDevice d = makeDevice(host);
    d.outputChannelCount = 2;
    Floats src({30000.0f});
    d.bitsPerSample = 16;
    std::vector<int16_t> b16 = {10000, -10000};
    d.addStereoToBuffer(b16.data(), 1, src.block(), 0, 1);
    EXPECT_EQ(b16[0], 32767);
    EXPECT_EQ(b16[1], 20000);
    d.bitsPerSample = 24;
    std::vector<uint8_t> b24 = {0xff, 0xff, 0x7f, 0x00, 0x00, 0x80};  // max, min
    Floats neg({-1.0f});
    d.addStereoToBuffer(b24.data(), 1, neg.block(), 0, 1);
    EXPECT_EQ(b24[0], 0xff);  // 8388607 - 256 = 0x7FFEFF
    EXPECT_EQ(b24[1], 0xfe);
    EXPECT_EQ(b24[2], 0x7f);
    EXPECT_EQ(b24[3], 0x00);  // the minimum stays the minimum
    EXPECT_EQ(b24[5], 0x80);
    d.bitsPerSample = 32;
    std::vector<int32_t> b32 = {2147483000, 0};
    d.addStereoToBuffer(b32.data(), 1, src.block(), 0, 1);
    EXPECT_EQ(b32[0], 2147483647);
    EXPECT_EQ(b32[1], 30000 * 65536);
    d.isFloat = true;
    std::vector<float> bf = {0.5f, -0.5f};
    d.addStereoToBuffer(bf.data(), 1, src.block(), 0, 1);
    EXPECT_FLOAT_EQ(bf[0], 1.0f);
    EXPECT_FLOAT_EQ(bf[1], -0.5f + 30000.0f / 32768);
}

TEST(DeviceWriters, UnroutedOrOutOfRangeChannelsWriteNothing) {
    RecordingHost host;
    VirtualDevice d = makeDevice(host);
    d.outputChannelCount = 2;
    d.bitsPerSample = 16;
    Floats src({1234.0f});
    const int pairs[][2] = {{-1, 1}, {0, -1}, {2, 1}, {0, 2}};
    for (auto& p : pairs) {
        std::vector<int16_t> buf = {5, 5};
        d.writeStereoToBuffer(buf.data(), 1, src.block(), p[0], p[1]);
        d.addStereoToBuffer(buf.data(), 1, src.block(), p[0], p[1]);
        EXPECT_EQ(buf[0], 5);
        EXPECT_EQ(buf[1], 5);
    }
    d.bitsPerSample = 8;  // no such format: nothing is written
    std::vector<int16_t> buf = {5, 5};
    d.writeStereoToBuffer(buf.data(), 1, src.block(), 0, 1);
    EXPECT_EQ(buf[0], 5);
}

// ---- routing through the output cycle ----

TEST(DeviceRouting, BusesCueAndDecksLandOnTheirChannels) {
    InstalledStep s;
    // Constant levels tell the sources apart in the hardware buffer.
    s.step.setBusTone(0, {0, 1000});
    s.step.setBusTone(1, {0, 2000});
    s.step.setBusTone(2, {0, 3000});
    s.step.setCueTone({0, 400});
    s.step.setDeckTone(0, {0, 10});
    s.step.setDeckTone(1, {0, 20});
    s.step.setDeckTone(2, {0, 30});
    s.step.setDeckTone(3, {0, 40});
    RecordingHost host;
    VirtualDeviceConfig cfg;
    cfg.outputChannels = 12;
    cfg.blockSize = 8;
    VirtualDevice d = makeDevice(host, cfg);
    d.busChannels[0] = {0, 1};
    d.busChannels[1] = {2, 3};
    d.busChannels[2] = {4, 5};
    d.cueChannels = {6, 7};
    d.deckChannels[0] = {8, 9};
    d.deckChannels[1] = {10, 11};
    d.deckChannels[2] = {8, 9};    // shares deck 0's pair: summed into deck 0's block
    d.deckChannels[3] = {70, 71};  // beyond the 64-channel table: not routed
    EXPECT_EQ(d.getRequiredChannelCount(), 72);
    d.deckChannels[3] = {-1, -1};
    EXPECT_EQ(d.getRequiredChannelCount(), 12);
    d.open();
    ASSERT_TRUE(d.pumpOutput(8));
    const auto* hw = reinterpret_cast<const int16_t*>(d.hardwareBuffer().data());
    const int16_t expected[12] = {1000, 1000, 2000, 2000, 3000, 3000, 400, 400, 40, 40, 20, 20};
    for (int f = 0; f < 8; ++f)
        for (int c = 0; c < 12; ++c) EXPECT_EQ(hw[f * 12 + c], expected[c]) << "channel " << c;
}

TEST(DeviceRouting, CueOnTheMasterPairIsSummedAndClamped) {
    InstalledStep s;
    s.step.setBusTone(0, {0, 30000});
    s.step.setCueTone({0, 5000});
    RecordingHost host;
    VirtualDeviceConfig cfg;
    cfg.bits = 32;
    cfg.zeroBeforeMix = true;
    cfg.skipCueOnMasterLeft = true;
    VirtualDevice d = makeDevice(host, cfg);
    d.isMainDevice = true;
    d.busChannels[0] = {0, 1};
    d.cueChannels = {0, 1};
    d.open();
    ASSERT_TRUE(d.pumpOutput(16));
    const auto* hw = reinterpret_cast<const int32_t*>(d.hardwareBuffer().data());
    // Master + cue = 35000 clamped to 32767 by the step; the cue is not written over it.
    EXPECT_EQ(hw[0], 32767 * 65536);
    EXPECT_EQ(hw[31], 32767 * 65536);
}

TEST(DeviceRequiredChannels, NothingRoutedNeedsOne) {
    RecordingHost host;
    VirtualDevice d = makeDevice(host);
    EXPECT_EQ(d.getRequiredChannelCount(), 1);
}

TEST(DeviceNames, ImportedNamesMapByPrefix) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"ASIO - Fireface", "JACK - Fireface"},
        {"WASAPI - Default Output", "ALSA - Default Output"},
        {"DirectSound - Speakers", "PulseAudio - Speakers"},
        {"WaveIn - Line In", "ALSA - Line In"},
        {"ALSA - hw:CARD=PCH,DEV=0", "ALSA - hw:CARD=PCH,DEV=0"},
        {"wasapi - lower case is not a prefix", "wasapi - lower case is not a prefix"},
    };
    for (const auto& c : cases) EXPECT_EQ(mapImportedDeviceName(c.in), c.out) << c.in;
}

TEST(DeviceNames, PrefixRule) {
    RecordingHost host;
    VirtualDevice d("Virtual - Desk", &host);
    EXPECT_EQ(d.getName(), "Desk");
    EXPECT_TRUE(d.matchesName("Desk"));
    EXPECT_TRUE(d.matchesName("Virtual - Desk"));
    EXPECT_FALSE(d.matchesName("desk"));
    EXPECT_FALSE(d.matchesName("Virtual - Other"));
}

// ---- the linked (headphone) ring ----

TEST(DeviceLinkedRing, SameRateSameBlockOnAnUnlinkedDeviceGoesStraightToTheCue) {
    InstalledStep s;
    RecordingHost host;
    VirtualDevice d = makeDevice(host);
    d.open();
    Floats src(std::vector<float>(256, 777.0f));
    d.receiveLinkedBlock(src.block(), 256, 48000);
    EXPECT_EQ(d.linkedRingSize, 0);
    EXPECT_EQ(d.cueBuffer.left[0], 777.0f);
    EXPECT_EQ(d.cueBuffer.right[255], 777.0f);
}

TEST(DeviceLinkedRing, From44100To48000IsSizedOnceAndInterpolated) {
    InstalledStep s;
    s.step.setCueTone({1000, 8000});
    RecordingHost host;
    VirtualDeviceConfig ca;
    ca.rate = 44100;
    ca.blockSize = 441;
    VirtualDeviceConfig cb;
    cb.rate = 48000;
    cb.blockSize = 256;
    VirtualDevice a("Virtual - main", &host, ca);
    VirtualDevice b("Virtual - phones", &host, cb);
    a.isMainDevice = true;
    a.busChannels[0] = {0, 1};
    b.cueChannels = {0, 1};
    a.setLinkedDevice(&b);
    a.open();
    b.open();
    // 3 x max(256, 480) + the one free frame.
    ASSERT_EQ(b.linkedRingSize, 3 * 480 + 1);
    const float* ringBefore = b.linkedRing.left;

    a.pumpOutput(441);
    // int(441 x 48000 / 44100) = 480 frames arrive.
    EXPECT_EQ(b.linkedFillFrames(), 480);
    // Output frame i sits at source position i x 44100/48000: frame 1 at 0.91875,
    // between source frames 0 and 1.
    const double p = 44100.0 / 48000.0;
    const double s0 = 0, s1 = 8000 * std::sin(2 * M_PI * 1000 / 44100);
    EXPECT_NEAR(b.linkedRing.left[1], s0 * (1 - p) + s1 * p, 0.01);
    // The last output frame, 479, falls at 440.08 in the last source frame: that frame
    // is used on both sides.
    const double last = 8000 * std::sin(2 * M_PI * 1000 * 440 / 44100);
    EXPECT_NEAR(b.linkedRing.left[479], last, 0.01);

    // Many blocks later: no reallocation, the reader keeps up, nothing dropped.
    for (int i = 0; i < 200; ++i) {
        a.pumpOutput(441);
        while (b.linkedFillFrames() >= 256) b.pumpOutput(256);
    }
    EXPECT_EQ(b.linkedRing.left, ringBefore);
    EXPECT_EQ(b.linkedRingSize, 3 * 480 + 1);
    EXPECT_EQ(b.linkedDrops.load(), 0);
    // Without a reader the ring fills and further blocks are dropped, never overrun.
    for (int i = 0; i < 5; ++i) a.pumpOutput(441);
    EXPECT_GT(b.linkedDrops.load(), 0);
    EXPECT_LE(b.linkedFillFrames(), b.linkedRingSize - 1);
}

TEST(DeviceLinkedRing, TwoAudioThreadsAtDifferentRates) {
    // Writer and reader on their own threads, as two sound cards run them; ASan and
    // TSan check the ring.
    InstalledStep s;
    s.step.setCueTone({440, 8000});
    RecordingHost host;
    VirtualDeviceConfig ca;
    ca.rate = 44100;
    ca.blockSize = 128;
    VirtualDeviceConfig cb;
    cb.rate = 48000;
    cb.blockSize = 64;
    VirtualDevice a("Virtual - main", &host, ca);
    VirtualDevice b("Virtual - phones", &host, cb);
    a.isMainDevice = true;
    b.cueChannels = {0, 1};
    a.setLinkedDevice(&b);
    a.open();
    b.open();
    std::atomic<bool> stop{false};
    std::thread tb([&] {
        markAudioThread();
        while (!stop.load()) b.pumpOutput(64);
    });
    std::thread ta([&] {
        markAudioThread();
        for (int i = 0; i < 3000; ++i) a.pumpOutput(128);
    });
    ta.join();
    stop.store(true);
    tb.join();
    EXPECT_EQ(b.linkedRingSize, 3 * 140 + 1);  // ceil(128 x 48000/44100) = 140
}

// ---- input rings ----

TEST(DeviceInputRings, DropWhenTheBlockDoesNotFitAcceptOtherwise) {
    RecordingHost host;
    VirtualDeviceConfig cfg;
    cfg.blockSize = 64;
    VirtualDevice d = makeDevice(host, cfg);
    d.open();
    ASSERT_EQ(d.inputRingSize, 256);
    Floats block(std::vector<float>(256, 1.0f));
    // An empty ring has 256 free but keeps one frame free: 255 frames fit, 256 do not.
    d.receiveInputBlock(1, block.block(), 256);
    EXPECT_EQ(d.inputFillFrames(1), 0);
    EXPECT_EQ(d.inputDrops[1].load(), 1);
    d.receiveInputBlock(1, block.block(), 1);
    // Now 255 free: a block of 255 frames is dropped (n is not below free).
    d.receiveInputBlock(1, block.block(), 255);
    EXPECT_EQ(d.inputFillFrames(1), 1);
    d.receiveInputBlock(1, block.block(), 254);
    EXPECT_EQ(d.inputFillFrames(1), 255);
    // The reader frees room and a write wraps the end.
    Floats out(std::vector<float>(256, 0.0f));
    ASSERT_TRUE(d.readInputBlock(1, out.block(), 200));
    for (int i = 0; i < 100; ++i) block.l[i] = static_cast<float>(i);
    d.receiveInputBlock(1, block.block(), 100);
    EXPECT_EQ(d.inputWritePos[1].load(), (255 + 100) % 256);
    ASSERT_TRUE(d.readInputBlock(1, out.block(), 55));
    ASSERT_TRUE(d.readInputBlock(1, out.block(), 100));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out.l[i], static_cast<float>(i));
    EXPECT_FALSE(d.readInputBlock(1, out.block(), 1));
}

TEST(DeviceInputRings, ReopeningTheTargetWhileAnotherDeviceForwardsIsSafe) {
    // A capture device forwards input 0 into an output device; the main thread
    // reopens the output device with growing blocks (as the watchdog does) while the
    // capture thread keeps writing its ring.
    InstalledStep s;
    RecordingHost host;
    VirtualDeviceConfig cc;
    cc.outputChannels = 0;
    cc.inputChannels = 2;
    cc.blockSize = 64;
    VirtualDevice capture("Virtual - in", &host, cc);
    VirtualDevice output("Virtual - out", &host);
    capture.inputChannels[0] = {0, 1};
    capture.setInputForwardDevice(0, &output);
    capture.open();
    output.open();
    std::atomic<bool> stop{false};
    std::thread t([&] {
        markAudioThread();
        std::vector<int16_t> packet(64 * 2, 100);
        while (!stop.load()) capture.pumpCapture(packet.data(), 64);
    });
    for (int size = 256; size <= 256 + 40 * 32; size += 32) {
        output.setBufferSize(size);
        output.close();
        output.open();
        EXPECT_EQ(output.inputRingSize, 4 * size);
    }
    // The forwarder keeps reaching the reopened device's ring.
    const double deadline = getTimeMs() + 10000;
    while (output.inputFillFrames(0) == 0 && getTimeMs() < deadline) std::this_thread::yield();
    stop.store(true);
    t.join();
    EXPECT_GT(output.inputFillFrames(0), 0);
}

TEST(DeviceInputRings, DeletingEitherSideLeavesNoDanglingLink) {
    RecordingHost host;
    auto a = std::make_unique<VirtualDevice>("Virtual - a", &host);
    auto b = std::make_unique<VirtualDevice>("Virtual - b", &host);
    a->setInputForwardDevice(2, b.get());
    a->setLinkedDevice(b.get());
    b.reset();
    EXPECT_EQ(a->inputForwardDevice[2], nullptr);
    EXPECT_EQ(a->linkedDevice, nullptr);
    auto c = std::make_unique<VirtualDevice>("Virtual - c", &host);
    c->setInputForwardDevice(0, a.get());
    c->setLinkedDevice(a.get());
    a.reset();
    EXPECT_EQ(c->inputForwardDevice[0], nullptr);
    EXPECT_EQ(c->linkedDevice, nullptr);
}

// ---- capture packets ----

TEST(DeviceCapture, FlagsAreBitsAndEveryWidthConverts) {
    InstalledStep s;
    std::vector<float> left(64), right(64);
    s.step.setCaptureSink(0, left.data(), right.data(), 64);
    RecordingHost host;
    VirtualDeviceConfig cfg;
    cfg.outputChannels = 0;
    cfg.inputChannels = 4;
    cfg.bits = 24;
    cfg.blockSize = 4;
    VirtualDevice d = makeDevice(host, cfg);
    d.inputChannels[0] = {3, 1};
    d.open();
    // 24-bit 0x123456 on channel 3 and -2 on channel 1: upper 24 bits of an int32 / 65536.
    std::vector<uint8_t> packet(4 * 4 * 3, 0);
    for (int f = 0; f < 4; ++f) {
        uint8_t* p = packet.data() + f * 12;
        p[9] = 0x56, p[10] = 0x34, p[11] = 0x12;
        p[3] = 0xfe, p[4] = 0xff, p[5] = 0xff;
    }
    // Discontinuity and silent together (3): both bits act.
    d.pumpCapture(packet.data(), 4, 3);
    EXPECT_EQ(d.glitchCount.load(), 1);
    EXPECT_EQ(left[0], 0.0f);
    d.pumpCapture(packet.data(), 4, 0);
    EXPECT_FLOAT_EQ(left[4], 0x123456 * 256 / 65536.0f);
    EXPECT_FLOAT_EQ(right[4], -2 * 256 / 65536.0f);
    // A packet longer than a block runs the step once per block of it.
    std::vector<uint8_t> twice(packet);
    twice.insert(twice.end(), packet.begin(), packet.end());
    d.pumpCapture(twice.data(), 8, 0);
    EXPECT_EQ(s.step.capturedFrames(0), 16);
}

// ---- drift check and watchdog, with the injected clock ----

// A tick that restarts a device waits this long for the restart's worker here, so that
// the restart has ended when checkWatchdog answers, however busy the machine.
constexpr double kWholeRestartMs = 60000;

class DeviceWatchdog : public ::testing::Test {
protected:
    void SetUp() override { fakeNow().store(1000.0); }
    void advance(double ms) { fakeNow().store(fakeNow().load() + ms); }
    InstalledStep step;
    RecordingHost host;
};

TEST_F(DeviceWatchdog, NeverRanABlockAnswersMinusOne) {
    VirtualDevice d("Virtual - x", &host);
    d.setClock(fakeClock);
    EXPECT_EQ(d.checkWatchdog(), -1);  // closed
    d.open();
    advance(10000);
    EXPECT_EQ(d.checkWatchdog(), -1);  // open, but no block yet
    EXPECT_EQ(d.openCount, 1);
}

TEST_F(DeviceWatchdog, FourDriftProblemsRequestARestartServedNextTick) {
    VirtualDeviceConfig cfg;
    cfg.rate = 48000;
    cfg.blockSize = 480;  // 10 ms
    VirtualDevice d("Virtual - x", &host, cfg);
    d.setClock(fakeClock);
    d.restartWaitMs = kWholeRestartMs;
    d.open();
    // The first check compares against a start time of 0: one problem.
    d.pumpOutput(480);
    EXPECT_EQ(d.problemCount.load(), 1);
    // On time: 71 blocks of 10 ms over 710 ms, no problem.
    for (int i = 0; i < 71; ++i) {
        advance(10);
        d.pumpOutput(480);
    }
    EXPECT_EQ(d.problemCount.load(), 1);
    EXPECT_EQ(d.checkWatchdog(), 0);
    // Running 5 % slow: each 700 ms interval counts a problem; the fourth requests.
    for (int i = 0; i < 3 * 72; ++i) {
        advance(10.5);
        d.pumpOutput(480);
    }
    EXPECT_EQ(d.problemCount.load(), 4);
    EXPECT_EQ(d.restartCount.load(), 1);
    EXPECT_TRUE(d.restartRequested.load());
    // No further problem is counted while a restart waits.
    for (int i = 0; i < 72; ++i) {
        advance(10.5);
        d.pumpOutput(480);
    }
    EXPECT_EQ(d.problemCount.load(), 4);
    EXPECT_EQ(d.checkWatchdog(), -2);
    EXPECT_FALSE(d.restartRequested.load());
    EXPECT_EQ(d.closeCount, 1);
    EXPECT_EQ(d.openCount, 2);
}

TEST_F(DeviceWatchdog, NineGlitchesInAnIntervalCountOneProblem) {
    VirtualDeviceConfig cfg;
    cfg.outputChannels = 0;
    cfg.inputChannels = 2;
    cfg.blockSize = 480;
    cfg.glitchRule = true;
    cfg.startCheckClockAtOpen = true;
    VirtualDevice d("Virtual - x", &host, cfg);
    d.setClock(fakeClock);
    d.open();
    std::vector<int16_t> packet(480 * 2, 0);
    for (int i = 0; i < 71; ++i) {
        advance(10);
        d.pumpCapture(packet.data(), 480, i < 9 ? 1u : 0u);
    }
    EXPECT_EQ(d.problemCount.load(), 1);
    EXPECT_EQ(d.glitchCount.load(), 0);
    // Eight glitches are not enough.
    for (int i = 0; i < 71; ++i) {
        advance(10);
        d.pumpCapture(packet.data(), 480, i < 8 ? 1u : 0u);
    }
    EXPECT_EQ(d.problemCount.load(), 1);
}

TEST_F(DeviceWatchdog, ASilentStreamIsRestartedAfterFiveSeconds) {
    VirtualDevice d("Virtual - x", &host);
    d.setClock(fakeClock);
    d.restartWaitMs = kWholeRestartMs;
    d.open();
    for (int i = 0; i < 3; ++i) {
        advance(701);  // every block runs a drift check
        d.pumpOutput(256);
    }
    ASSERT_GT(d.lastCheckTime.load(), 0);
    advance(5000);
    EXPECT_EQ(d.checkWatchdog(), 0);  // exactly 5000 ms is not more
    advance(1);
    EXPECT_EQ(d.checkWatchdog(), -3);
    EXPECT_EQ(d.restartCount.load(), 1);
    EXPECT_EQ(d.openCount, 2);
}

// A stream that stops is restarted 5 s later wherever it stopped: in the clock's first
// second (the clock counts from the process's start, and the first block's check would
// wait for a second to pass), or late in a check interval at a rate where that interval
// has brought more than a second's worth at 44.1 kHz.
TEST_F(DeviceWatchdog, AStreamThatStopsAnywhereIsRestarted) {
    struct Case {
        const char* why;
        double startMs, rate;
        int blocks;  // of 10 ms, before the stream stops
    } cases[] = {
        {"stopped within the clock's first second", 100, 44100, 5},
        {"stopped late in an interval at 96 kHz", 10000, 96000, 131},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        fakeNow().store(c.startMs);
        VirtualDeviceConfig cfg;
        cfg.rate = c.rate;
        cfg.blockSize = static_cast<int>(c.rate / 100);
        VirtualDevice d("Virtual - x", &host, cfg);
        d.setClock(fakeClock);
        d.restartWaitMs = kWholeRestartMs;
        d.open();
        for (int i = 0; i < c.blocks; ++i) {
            advance(10);
            d.pumpOutput(cfg.blockSize);
        }
        ASSERT_GT(d.lastCheckTime.load(), 0) << "the first block starts the check clock";
        if (c.rate > 44100) {
            ASSERT_GE(d.framesSinceCheck.load(), 44100) << "not late in the interval";
        }
        advance(5001);
        EXPECT_EQ(d.checkWatchdog(), -3);
        EXPECT_EQ(d.openCount, 2);
    }
}

TEST_F(DeviceWatchdog, MoreThanTenRestartsDropExclusiveMode) {
    VirtualDevice d("Virtual - x", &host);
    d.setClock(fakeClock);
    d.restartWaitMs = kWholeRestartMs;
    d.exclusiveMode = true;
    d.open();
    d.pumpOutput(256);
    d.restartCount.store(10);
    d.restartRequested.store(true);
    EXPECT_EQ(d.checkWatchdog(), -2);
    EXPECT_TRUE(d.exclusiveMode) << "ten restarts are not more than ten";
    d.restartCount.store(11);
    d.restartRequested.store(true);
    EXPECT_EQ(d.checkWatchdog(), -2);
    EXPECT_FALSE(d.exclusiveMode);
}

TEST_F(DeviceWatchdog, LoadAverageIsTheShareOfTheBlockSpent) {
    VirtualDeviceConfig cfg;
    cfg.rate = 48000;
    VirtualDevice d("Virtual - x", &host, cfg);
    d.setClock(fakeClock);
    d.open();
    // The fake clock stands still inside a block: a 0 share, so the load decays.
    d.load.store(1.0);
    d.pumpOutput(480);
    EXPECT_DOUBLE_EQ(d.load.load(), 0.99);
    const double start = d.now() - 5.0;  // a block of 10 ms that took 5 ms
    d.finishBlock(start, 480, 700, false);
    EXPECT_DOUBLE_EQ(d.load.load(), 0.99 * 0.99 + 0.01 * 0.5);
}

// A device that plays through a set on the injected clock, the watchdog ticking after every
// block: late bursts far apart are forgotten, problems close together and a stream that
// stops restart it, and each restart leaves one line with its reason and counts.
TEST_F(DeviceWatchdog, OnlyProblemsCloseTogetherOrAStopRestart) {
    struct Case {
        const char* why;
        int bursts;          // of 1 s of blocks that each come half their period late
        double apartMs;      // of blocks on time before each burst
        bool stops;          // then no block for 5.1 s
        int code;            // the one restart's answer; 0: none
        const char* reason;  // in the restart's line
    } cases[] = {
        {"late bursts a quarter of an hour apart", 4, 15 * 60000, false, 0, ""},
        {"late bursts two seconds apart", 2, 2000, false, -2,
         "4 problems close together, the last: blocks more than 2 % off the clock"},
        {"a stream that stops", 0, 0, true, -3, "its blocks stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        devtest::CapturedLog log;
        VirtualDeviceConfig cfg;
        cfg.rate = 48000;
        cfg.blockSize = 4800;  // 100 ms
        cfg.startCheckClockAtOpen = true;
        VirtualDevice d("Virtual - x", &host, cfg);
        d.setClock(fakeClock);
        d.restartWaitMs = kWholeRestartMs;
        d.open();
        std::vector<int> answers;
        int problems = 0;
        const auto play = [&](double ms, double late) {
            for (double played = 0; played < ms; played += 100) {
                advance(100 * (1 + late));
                d.finishBlock(d.now(), 4800, cfg.driftIntervalMs, false);
                if (const int a = d.checkWatchdog()) {
                    answers.push_back(a);
                    problems = d.problemCount.load();
                }
            }
        };
        for (int b = 0; b < c.bursts; ++b) {
            play(c.apartMs, 0);
            play(1000, 0.5);
        }
        play(1000, 0);
        if (c.stops) {
            advance(5100);
            answers.push_back(d.checkWatchdog());
            problems = d.problemCount.load();
        }
        std::vector<std::string> restarts;
        for (const std::string& line : log.taken())
            if (line.find("restarts") != std::string::npos) restarts.push_back(line);
        if (c.code == 0) {
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(restarts.empty()) << testing::PrintToString(restarts);
            EXPECT_EQ(d.openCount, 1);
            EXPECT_GE(d.problemCount.load(), 4) << "the bursts were problems, only far apart";
            continue;
        }
        EXPECT_EQ(answers, std::vector<int>{c.code});
        EXPECT_EQ(d.openCount, 2);
        ASSERT_EQ(restarts.size(), 1u);
        const std::string counts = "Sound device \"x\" restarts (problem count " +
                                   std::to_string(problems) + ", restart 1): ";
        EXPECT_EQ(restarts[0].rfind(counts + c.reason, 0), 0u) << restarts[0];
    }
}

// ---- cycle times ----

// Cycles of known length go through the block cycle (a 480-frame block at 48 kHz has a
// 10 ms period) and read back by nearest rank, each percentile the top of its half-percent
// bin and at most the worst; a read takes only the cycles since the last one.
TEST_F(DeviceWatchdog, CycleTimesReadBackAsPercentilesOfThePeriod) {
    struct Run {
        int count;
        double ms;
    };
    struct Case {
        const char* why;
        std::vector<Run> runs;
        double p50, p99, p999, worst;  // shares of the period, by nearest rank
    } cases[] = {
        {"every cycle alike", {{1000, 2.5}}, 0.25, 0.25, 0.25, 0.25},
        {"a slow tail", {{990, 1.0}, {9, 5.0}, {1, 12.0}}, 0.10, 0.10, 0.50, 1.20},
        {"ten cycles, the top one", {{5, 1.0}, {4, 3.0}, {1, 9.0}}, 0.10, 0.90, 0.90, 0.90},
        // Past twice the period a percentile reads as the worst.
        {"a top past two periods", {{998, 0.5}, {1, 25.0}, {1, 35.0}}, 0.05, 0.05, 3.5, 3.5},
    };
    VirtualDeviceConfig cfg;
    cfg.rate = 48000;
    VirtualDevice d("Virtual - x", &host, cfg);
    d.setClock(fakeClock);
    d.open();
    const double bin = 1.0 / CycleTimes::kBinsPerPeriod;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        uint64_t cycles = 0;
        for (const Run& r : c.runs)
            for (int i = 0; i < r.count; ++i, ++cycles)
                d.finishBlock(d.now() - r.ms, 480, 700, false);
        const CycleTimes::Summary s = d.cycleTimes.take();
        EXPECT_EQ(s.cycles, cycles);
        EXPECT_DOUBLE_EQ(s.worst, c.worst);
        const std::pair<double, double> read[] = {{s.p50, c.p50}, {s.p99, c.p99}, {s.p999, c.p999}};
        for (const auto& [got, want] : read) {
            EXPECT_GE(got, want - 1e-9);
            EXPECT_LE(got, std::min(want + bin, c.worst) + 1e-9);
        }
    }
    EXPECT_EQ(d.cycleTimes.take().cycles, 0u);
}

// The watchdog logs the cycle times every five minutes, only when blocks ran.
TEST_F(DeviceWatchdog, CycleTimesAreLoggedEveryFiveMinutes) {
    devtest::CapturedLog log;
    VirtualDeviceConfig cfg;
    cfg.rate = 48000;
    VirtualDevice d("Virtual - x", &host, cfg);
    d.setClock(fakeClock);
    d.open();
    EXPECT_EQ(d.checkWatchdog(), -1);  // the first tick starts the five minutes
    for (int i = 0; i < 3; ++i) d.cycleTimes.add(0.2);
    advance(CorvaneAudioDevice::kCycleLogIntervalMs - 1);
    d.checkWatchdog();
    EXPECT_TRUE(log.taken().empty());
    advance(1);
    d.checkWatchdog();
    advance(CorvaneAudioDevice::kCycleLogIntervalMs);
    d.checkWatchdog();  // no block since: no line
    const std::vector<std::string> lines = log.taken();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Sound device \"x\": 3 blocks in 300 s took of their period: p50 20.0 %, "
              "p99 20.0 %, p99.9 20.0 %, worst 20.0 %");
}

TEST(DeviceLock, ABusyLockGivesSilenceWithoutWaiting) {
    InstalledStep s;
    s.step.setBusTone(0, {0, 1000});
    RecordingHost host;
    VirtualDevice d("Virtual - x", &host);
    d.busChannels[0] = {0, 1};
    d.open();
    d.lock();  // the UI thread attaching a recorder
    bool rendered = true;
    std::thread t([&] {
        markAudioThread();  // a blocking lock here would abort the test
        rendered = d.pumpOutput(256);
    });
    t.join();
    d.unlock();
    EXPECT_FALSE(rendered);
    EXPECT_TRUE(d.pumpOutput(256));
    EXPECT_EQ(reinterpret_cast<const int16_t*>(d.hardwareBuffer().data())[0], 1000);
}
