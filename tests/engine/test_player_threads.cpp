#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "SyntheticTrack.h"
#include "common/Lock.h"
#include "engine/player/Player.h"

using namespace enginetest;

namespace {

// A one-shot flag a thread waits on with a generous bound.
class Flag {
public:
    void raise() {
        std::lock_guard<std::mutex> g(m_);
        up_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(30), [&] { return up_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool up_ = false;
};

// The audio thread never waits: with the render lock held elsewhere it renders one frame
// of silence and the state does not move, and a block renders silence frame by frame. The
// thread is marked as the audio thread, so a blocking lock on its path would abort the
// test.
TEST(PlayerThreads, BusyRenderLockGivesOneFrameOfSilence) {
    auto t =
        loadTrack(TrackFormat{}, makePcm(44100, 2, [](uint32_t, int) { return int16_t(10000); }));
    Player& p = *t.player;
    p.setMode(1);
    Flag held, rendered;
    std::thread holder([&] {
        p.getRenderLock().enter();
        held.raise();
        rendered.wait();
        p.getRenderLock().leave();
    });
    ASSERT_TRUE(held.wait());
    float l = 1, r = 1;
    double before = 0;
    std::thread audio([&] {
        markAudioThread();
        before = p.getPosition();
        p.renderFrame(l, r);
        markAudioThread(false);
    });
    audio.join();
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(p.getPosition(), before);
    std::vector<float> left(64, 1), right(64, 1);
    std::thread block([&] {
        markAudioThread();
        p.renderBlock(left.data(), right.data(), 64);
        markAudioThread(false);
    });
    block.join();
    EXPECT_EQ(left, std::vector<float>(64, 0));
    EXPECT_EQ(right, std::vector<float>(64, 0));
    EXPECT_EQ(p.getPosition(), before);
    PlayCursor cursor{100, 1};
    float out[2] = {1, 1};
    std::thread cue([&] {
        markAudioThread();
        p.renderAtCursor(cursor, out, 2);
    });
    cue.join();
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(cursor.position, 100);
    rendered.raise();
    holder.join();
    // Once free, it plays.
    p.renderFrame(l, r);
    EXPECT_EQ(p.getPosition(), before + 1);
    p.renderBlock(left.data(), right.data(), 64);
    EXPECT_EQ(p.getPosition(), before + 65);
    EXPECT_NE(left[63], 0);
}

// An overdub writes into the part of the buffer that the loading thread reads for the
// track's analysis (loudness, waveform): the writes take the decoder lock the loading
// thread reads under. Under ThreadSanitizer this checks the guard; anywhere, that the
// input lands while the analysis goes on.
TEST(PlayerThreads, OverdubWhileTheLoadingThreadAnalyses) {
    const uint32_t frames = 200000;
    auto t = loadTrack(TrackFormat{frames},
                       makePcm(frames, 2, [](uint32_t, int) { return int16_t(1000); }));
    Player& p = *t.player;
    p.setMode(1);
    const std::vector<int16_t> input(2 * 512, 7);
    // Follow the analysis through the track, mixing in just where it reads next, once
    // per step it makes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int64_t mixedAt = -1;
    while (p.getAnalysisPosition() < 20000 && std::chrono::steady_clock::now() < end) {
        const uint32_t at = p.getAnalysisPosition();
        if (int64_t(at) == mixedAt) {
            std::this_thread::yield();
            continue;
        }
        p.setPosition(double(at) + 2);
        p.mixInPcm(input.data(), 512);
        mixedAt = at;
    }
    ASSERT_GE(p.getAnalysisPosition(), 20000u) << "the loading thread did not analyse";
    ASSERT_GE(mixedAt, 0);
    EXPECT_GT(p.getSample(mixedAt, 0), 1000);
}

// A line input feeds its deck from the capture thread, which never waits, while the DJ
// loads the deck again: each reload closes the engine and hands it a new buffer, and the
// old one is freed. No input frame may be written into a buffer the engine no longer has
// (AddressSanitizer reports it), and once the deck is an input deck again the input goes
// on into its buffer.
TEST(PlayerThreads, ALiveInputGoesOnWhileTheDeckIsReloaded) {
    const uint32_t frames = 20000;
    TrackFormat format{frames};
    Player p(std::make_unique<SyntheticSource>(format, sinePcm(frames, 2, 440, 44100)));
    auto buffer = std::make_unique<std::vector<int16_t>>(size_t(frames) * 2);
    // A track opened from a file (its loading thread fills the buffer beside the input),
    // or the engine as a line-input deck opens it: no file, the whole buffer the input's.
    auto reopen = [&](bool file) {
        p.close();
        const int bytes = p.open(file ? "synthetic.wav" : "", 13, 0, 0);
        if (file) {
            ASSERT_EQ(bytes, int(frames * 4));
        }
        auto next = std::make_unique<std::vector<int16_t>>(size_t(frames) * 2);
        p.setBuffer(next->data(), frames * 4);
        if (!file) p.setProperty(kPropLength, frames, 0);
        buffer = std::move(next);  // the old buffer is freed here
    };
    reopen(true);
    std::atomic<bool> stop{false}, pause{false}, paused{false};
    std::atomic<long> blocks{0};
    std::thread capture([&] {
        markAudioThread();
        const std::vector<int16_t> block(2 * 64, 1234);
        while (!stop.load()) {
            paused.store(pause.load());
            if (paused.load()) {
                std::this_thread::yield();
                continue;
            }
            p.appendLivePcm(block.data(), 64);
            blocks.fetch_add(1);
        }
        markAudioThread(false);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocks.load() < 100 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    for (int round = 0; round < 300; ++round) {
        reopen(true);
        const long target = blocks.load() + 3;
        while (blocks.load() < target && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
    }
    // The input deck's engine is set up while the capture thread holds off (setting its
    // length is the deck's own step, not made beside the input), then the input goes on.
    pause.store(true);
    while (!paused.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    reopen(false);
    pause.store(false);
    while (p.getDecodedFrames() < 64 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    stop.store(true);
    capture.join();
    ASSERT_GE(p.getDecodedFrames(), 64u);
    EXPECT_EQ(p.getSample(0, 0), 1234);
    p.close();
}

// The three threads of a deck at once: the audio thread renders, the loading thread
// appends decoded blocks under the decoder lock, the UI thread seeks, changes speed,
// keylock and loops and reopens the track. Run under ThreadSanitizer, it checks that
// every field they share is an atomic; anywhere, that nothing crashes and the audio
// thread never blocks.
TEST(PlayerThreads, AudioLoadingAndUiTogether) {
    const uint32_t frames = 200000;
    TrackFormat format{frames};
    auto pcm = sinePcm(frames, 2, 440, 44100);
    // The buffer outlives the engine, which the loading thread may still be filling.
    std::vector<int16_t> buffer(size_t(frames) * 2);
    Player p(std::make_unique<SyntheticSource>(format, pcm));
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> loadedTo{0};
    std::atomic<int> opened{0};
    auto openTrack = [&] {
        int bytes = p.open("synthetic.wav", 13, 0, 0);
        ASSERT_EQ(bytes, int(frames * 4));
        p.setBuffer(buffer.data(), uint32_t(bytes));
        loadedTo.store(0);
        opened.fetch_add(1);
    };
    openTrack();

    std::atomic<long> rendered{0};
    std::atomic<bool> badSample{false};
    std::thread audio([&] {
        markAudioThread();
        float l, r;
        while (!stop.load()) {
            p.renderFrame(l, r);
            if (!std::isfinite(l) || !std::isfinite(r)) badSample.store(true);
            PlayCursor c{5000, PlayCursor::kUseEngineSpeed};
            float out[2];
            p.renderAtCursor(c, out, 2);
            rendered.fetch_add(1);
        }
        markAudioThread(false);
    });
    std::thread loading([&] {
        while (!stop.load()) {
            ScopedTryLock lock(p.getDecoderLock());
            if (!lock.owns()) continue;
            uint32_t at = p.getDecodedFrames();
            if (at >= frames) continue;
            uint32_t n = std::min<uint32_t>(1152, frames - at);
            p.appendPcm(pcm.data() + size_t(at) * 2, n);
            loadedTo.store(at + n);
            (void)p.getProperty(kPropDecoding, 0);
        }
    });

    // Wait (bounded) until the audio thread is running, then drive the transport.
    auto waitFor = [](auto pred) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return pred();
    };
    ASSERT_TRUE(waitFor([&] { return rendered.load() > 1000; }));
    for (int round = 0; round < 40; ++round) {
        p.setMode(1);
        p.seek(1000.0 * round);
        p.setSpeed(round % 3 ? 1.08 : -0.7, round % 2 ? 200 : 0);
        p.setProperty(kPropKeylock, round % 4 < 2 ? 1 : 0, 0);
        p.setProperty(kPropLoopIn, 20000, 0);
        p.setProperty(kPropLoopOut, 24000, 0);
        p.setProperty(kPropLoopActive, round % 5 == 0 ? 1 : 0, 0);
        p.setProperty(kPropTouchShadow, round % 6 == 0 ? 1 : 0, 0);
        (void)p.getProperty(kPropPosition, 0);
        (void)p.getProperty(kPropPlaying, 0);
        if (round % 3 == 0) p.setMode(round % 2 ? 2 : 3);
        long target = rendered.load() + 500;
        ASSERT_TRUE(waitFor([&] { return rendered.load() > target; }));
        if (round % 10 == 9) {
            openTrack();
            // Loaded by this test's loader or by the engine's own loading thread.
            ASSERT_TRUE(waitFor([&] { return p.getDecodedFrames() > 50000; }));
        }
    }
    p.setMode(0);
    stop.store(true);
    audio.join();
    loading.join();
    EXPECT_FALSE(badSample.load());
    EXPECT_EQ(opened.load(), 5);
}

}  // namespace
