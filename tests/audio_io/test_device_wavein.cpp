// The wave-in device: its 16 buffers with 15 queued, short buffers, defaults, a close
// that stops the capture thread before freeing, and a real ALSA capture.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio_io/devices/WaveDevice.h"
#include "common/Clock.h"
#include "platform/audio/AlsaPcm.h"
#include "test_device_Support.h"
#include "tests/support/TestSupport.h"

using devtest::InstalledStep;
using devtest::RecordingHost;

namespace {

// Blocks handed to the capture thread one by one by the test.
struct ScriptedWaveIn : WaveInSource {
    std::vector<std::string> names = {"first", "second"};
    // What the device asked for in its last open. The index starts at -1, so 0 shows that the
    // first device was really opened.
    int openedIndex = -1, openedRate = 0, openedBlock = 0, openedQueued = 0;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::vector<int16_t>> blocks;
    bool hang = false;  // read ignores its time-out until released
    bool released = false;
    // Tells the test that the capture thread has entered read. Atomic, because the test polls it
    // without the mutex.
    std::atomic<bool> inRead{false};

    std::string deviceName(int i) override {
        return i >= 0 && i < static_cast<int>(names.size()) ? names[i] : std::string();
    }
    // Accepts any request and just records it, so the tests can check which index, rate, block
    // size and queue length the device chose.
    bool open(int index, int rate, int block, int queued) override {
        openedIndex = index, openedRate = rate, openedBlock = block, openedQueued = queued;
        return true;
    }
    bool start() override { return true; }
    // Returns the frames copied, 0 when no block came in time, and -1 once a hung read is
    // released. A block longer than the caller's buffer is cut to it and the rest is lost.
    int read(int16_t* buffer, int frames, int timeoutMs) override {
        std::unique_lock<std::mutex> l(m);
        inRead.store(true);
        if (hang) {
            // Waits without a time limit, which makes the thread outlast the device's stop
            // time-out until release is called.
            cv.wait(l, [&] { return released; });
            return -1;
        }
        if (!cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !blocks.empty(); }))
            return 0;
        std::vector<int16_t> b = std::move(blocks.front());
        blocks.pop_front();
        // Blocks are interleaved stereo, so 32 frames are 64 values, and the copy below takes n *
        // 2 of them.
        const int n = std::min(frames, static_cast<int>(b.size() / 2));
        std::copy(b.begin(), b.begin() + n * 2, buffer);
        return n;
    }
    void close() override {}
    void push(int frames, int16_t value) {
        std::lock_guard<std::mutex> l(m);
        blocks.emplace_back(static_cast<size_t>(frames) * 2, value);
        cv.notify_all();
    }
    // Ends a hung read for good: released is never reset, so later reads return at once as well.
    void release() {
        std::lock_guard<std::mutex> l(m);
        released = true;
        cv.notify_all();
    }
};

}  // namespace

// The name matches with or without its own prefix. The same input under another driver's prefix
// must not match, or two devices could claim it.
TEST(WaveIn, TakesOnlyTheInputNamedForIt) {
    RecordingHost host;
    WaveDevice device("WaveIn - hw:1", &host, std::make_unique<ScriptedWaveIn>());
    EXPECT_TRUE(device.matchesName("WaveIn - hw:1"));
    EXPECT_TRUE(device.matchesName("hw:1"));
    EXPECT_FALSE(device.matchesName("WaveIn - hw:2"));
    EXPECT_FALSE(device.matchesName("WASAPI - hw:1"));
    EXPECT_FALSE(device.matchesName(""));
}

TEST(WaveIn, SixteenBuffersFifteenQueuedAndShortBuffers) {
    InstalledStep s;
    std::vector<float> left(1024), right(1024);
    s.step.setCaptureSink(0, left.data(), right.data(), 1024);
    RecordingHost host;
    host.outputRate = 44100.7;
    auto src = std::make_unique<ScriptedWaveIn>();
    // The device takes over the source, so the test keeps a plain pointer, good for as long as the
    // device lives.
    ScriptedWaveIn* source = src.get();
    WaveDevice d("WaveIn - no such device", &host, std::move(src));
    d.acceptsInput = true;
    d.inputChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    EXPECT_EQ(d.getName(), "");
    EXPECT_EQ(d.waveName, "no such device");
    EXPECT_EQ(source->openedIndex, 0) << "an unknown name opens the first device";
    EXPECT_EQ(d.blockSize, 128) << "no requested size: 128 frames";
    EXPECT_EQ(source->openedRate, 44100) << "the owner's rate, truncated";
    EXPECT_EQ(d.queuedCount(), 15);
    EXPECT_FALSE(d.headers[15].queued.load());
    // 4 bytes per frame, two channels of 16 bits, so 128 frames take 512 bytes.
    for (const auto& h : d.headers) EXPECT_EQ(h.bufferLength, 4 * 128);

    source->push(128, 5);
    // The first block must be through before the short one is pushed, as the check on frame 160
    // relies on what it left behind.
    ASSERT_TRUE(s.step.waitForCaptured(0, 128, 10000));
    // A short buffer converts only what was recorded; the step still runs a whole
    // block, the rest of ring 0 holding the earlier frames.
    source->push(32, 9);
    // 256 frames are two whole blocks, though only 160 frames were recorded.
    ASSERT_TRUE(s.step.waitForCaptured(0, 256, 10000));
    d.close();
    EXPECT_EQ(left[127], 5.0f);
    // The short block covers frames 128 to 159 with 9. From 160 on the 5 of the first block shows
    // again, since frame 32 of the ring wasn't overwritten.
    EXPECT_EQ(left[128], 9.0f);
    EXPECT_EQ(right[159], 9.0f);
    EXPECT_EQ(left[160], 5.0f);
    EXPECT_EQ(d.captureBuffers[0], nullptr);
}

// With 16 headers and 15 queued, one is always out. The test follows which one that is while two
// blocks come back.
TEST(WaveIn, EachReturnRequeuesTheHeaderBeforeIt) {
    InstalledStep s;
    RecordingHost host;
    auto src = std::make_unique<ScriptedWaveIn>();
    ScriptedWaveIn* source = src.get();
    WaveDevice d("WaveIn - second", &host, std::move(src));
    d.setBufferSize(64);
    d.setRequestedSampleRate(48000);
    d.open();
    EXPECT_EQ(source->openedIndex, 1);
    EXPECT_EQ(source->openedRate, 48000);
    EXPECT_EQ(source->openedQueued, 15);
    d.close();
    // Through the capture thread: each returned header stays out until the next one
    // returns, which requeues it.
    d.open();
    // Right after the open headers 0 to 14 are queued and 15 is the one left out.
    EXPECT_TRUE(d.headers[14].queued.load());
    EXPECT_FALSE(d.headers[15].queued.load());
    // The first return puts header 15 back and the second puts header 0 back, which leaves header
    // 1 out and the count at 15.
    source->push(64, 1);
    source->push(64, 2);
    ASSERT_TRUE(s.step.waitForFrames(128, 10000));
    // Header 0 may be requeued a moment after the frames are counted, so the test polls for it,
    // with a deadline.
    const double deadline = getTimeMs() + 10000;
    while (!d.headers[0].queued.load() && getTimeMs() < deadline) std::this_thread::yield();
    EXPECT_TRUE(d.headers[15].queued.load()) << "requeued when header 0 returned";
    EXPECT_TRUE(d.headers[0].queued.load()) << "requeued when header 1 returned";
    EXPECT_FALSE(d.headers[1].queued.load());
    EXPECT_EQ(d.queuedCount(), 15);
    d.close();
}

// A capture thread that is stuck in read may still write to its buffer. close must give up after
// its time-out without freeing the buffers, and the device can't be opened again until the thread
// has ended.
TEST(WaveIn, CloseKeepsTheBuffersOfAThreadThatDidNotStop) {
    InstalledStep s;
    RecordingHost host;
    auto src = std::make_unique<ScriptedWaveIn>();
    ScriptedWaveIn* source = src.get();
    source->hang = true;
    auto d = std::make_unique<WaveDevice>("WaveIn - first", &host, std::move(src));
    // Short, because the first close is bound to run into it.
    d->stopTimeoutMs = 50;
    d->open();
    const double deadline = getTimeMs() + 10000;
    while (!source->inRead.load() && getTimeMs() < deadline) std::this_thread::yield();
    // The thread must be inside the hung read before close is called; otherwise it could stop
    // normally and the test would prove nothing.
    ASSERT_TRUE(source->inRead.load());
    d->close();
    EXPECT_FALSE(d->isOpen());
    EXPECT_NE(d->captureBuffers[0], nullptr) << "still in the stuck thread's hands";
    d->open();
    EXPECT_TRUE(d->openFailed);
    // Once the thread has ended, the next close frees them.
    source->release();
    // Now long enough for close to see the released thread end, which is the condition for freeing
    // the buffers.
    d->stopTimeoutMs = 10000;
    d->close();
    EXPECT_EQ(d->captureBuffers[0], nullptr);
}

// One second of 16-bit stereo from sox is played into the device by alsa-lib's file plugin, and
// the first quarter of it is compared with the file.
TEST(WaveIn, CapturesAKnownFileThroughAlsa) {
    testsupport::TempDir tmp;
    const std::string in = tmp.file("in.raw");
    int status = 0;
    testsupport::runCommand(
        "sox -n -r 48000 -c 2 -b 16 -e signed -t raw '" + in + "' synth 1 sine 440 vol 0.5 2>&1",
        &status);
    ASSERT_EQ(status, 0);
    std::ofstream(tmp.file(".asoundrc"))
        << "pcm.cvn_wavein { type file slave.pcm \"null\" file \"" << tmp.file("copy.raw")
        << "\" format \"raw\" infile \"" << in
        << "\" hint { show on description \"wave-in test\" } }\n";
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", tmp.path().c_str(), 1);
    platform_audio::AlsaPcm::reloadConfiguration();
    EXPECT_EQ(WaveDevice::getDeviceName(0).empty(), false);

    InstalledStep s;
    std::vector<float> left(12000), right(12000);
    s.step.setCaptureSink(0, left.data(), right.data(), 12000);
    RecordingHost host;
    // With no rate requested the device takes the owner's, so this makes it open at the rate of
    // the file.
    host.outputRate = 48000;
    WaveDevice d("WaveIn - cvn_wavein", &host);
    d.acceptsInput = true;
    d.inputChannels[0] = {0, 1};
    d.open();
    ASSERT_TRUE(d.isOpen()) << d.errorText;
    // The result is kept and asserted only after HOME is restored, so a capture that times out
    // doesn't leave the changed HOME to later tests.
    const bool got = s.step.waitForCaptured(0, 12000, 30000);
    d.close();
    setenv("HOME", oldHome.c_str(), 1);
    platform_audio::AlsaPcm::reloadConfiguration();
    ASSERT_TRUE(got);
    std::ifstream f(in, std::ios::binary);
    std::vector<int16_t> pcm(24000);
    // 12000 frames of 4 bytes are 48000 bytes, the part of the file that the sink can hold.
    f.read(reinterpret_cast<char*>(pcm.data()), 48000);
    for (int i = 0; i < 12000; ++i) {
        // 16-bit samples reach the sink unscaled, and a float holds each of them exactly, so the
        // comparison needs no tolerance.
        ASSERT_EQ(left[i], pcm[2 * i]) << "frame " << i;
        ASSERT_EQ(right[i], pcm[2 * i + 1]) << "frame " << i;
    }
}
