#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/Lock.h"
#include "engine/player/PcmSource.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"

namespace {

// A long track made on the fly, so four of them need no PCM held twice.
class ToneSource : public PcmSource {
public:
    ToneSource(uint32_t frames, double hz) : frames_(frames), hz_(hz) {}
    int open(const std::string&, bool) override {
        next_ = 0;
        return 0;
    }
    void seek(uint32_t frame) override { next_ = std::min(frame, frames_); }
    int read(uint8_t* buffer, int n) override {
        const uint32_t count = std::min<uint32_t>({uint32_t(n / 4), frames_ - next_, 4096});
        if (count == 0) return -1;
        auto* out = reinterpret_cast<int16_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            out[2 * i] = out[2 * i + 1] =
                int16_t(10000 * std::sin(2 * M_PI * hz_ * (next_ + i) / 44100.0));
        next_ += count;
        return int(count * 4);
    }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return n; }
    void close() override {}
    float getSampleRate() const override { return 44100; }
    uint32_t getLength() const override { return frames_; }
    int getChannels() const override { return 2; }

private:
    uint32_t frames_;
    double hz_;
    uint32_t next_ = 0;
};

struct Lateness {
    double worst = 0, p99 = 0, mean = 0;
};

Lateness summarise(std::vector<double> v) {
    Lateness l;
    if (v.empty()) return l;
    std::sort(v.begin(), v.end());
    l.worst = v.back();
    l.p99 = v[v.size() * 99 / 100];
    for (double x : v) l.mean += x;
    l.mean /= double(v.size());
    return l;
}

// A simulated sound device: every 256 frames (5.8 ms) it wakes at its deadline and
// renders a block from four decks while the loading thread loads their tracks. The
// lateness of each wake-up is measured and reported (not asserted: timing depends on the
// machine). What is asserted: the audio thread never blocked (it is marked, so a blocking
// lock would abort), the loading thread never took a deck's render lock (every frame
// advanced the position), and all four tracks loaded.
TEST(TrackLoadingLateness, AudioBlocksWhileFourTracksLoad) {
    constexpr uint32_t kFrames = 44100 * 40;
    constexpr int kBlock = 256;
    const double blockMs = kBlock * 1000.0 / 44100;
    std::vector<std::vector<int16_t>> buffers(4, std::vector<int16_t>(size_t(kFrames) * 2));
    std::vector<std::unique_ptr<Player>> decks;
    for (int d = 0; d < 4; ++d)
        decks.push_back(
            std::make_unique<Player>(std::make_unique<ToneSource>(kFrames, 220 + 110 * d)));

    auto runDevice = [&](double minMs, auto done) {
        std::vector<double> late;
        late.reserve(size_t(60000 / blockMs) + 1);  // the audio thread does not allocate
        long blocks = 0;
        std::thread audio([&] {
            markAudioThread();
            float l, r;
            const double start = getTimeMs();
            double deadline = start;
            while ((getTimeMs() - start < minMs || !done()) && getTimeMs() - start < 60000) {
                deadline += blockMs;
                sleepUntilMs(deadline);
                late.push_back(getTimeMs() - deadline);
                for (auto& deck : decks)
                    for (int i = 0; i < kBlock; ++i) deck->renderFrame(l, r);
                ++blocks;
            }
            markAudioThread(false);
        });
        audio.join();
        return std::make_pair(summarise(late), blocks);
    };

    // Baseline: the same device with nothing to load.
    auto [idle, idleBlocks] = runDevice(1000, [] { return true; });
    (void)idleBlocks;

    for (int d = 0; d < 4; ++d) {
        ASSERT_EQ(decks[d]->open("tone", 13, 0, 0), int(kFrames * 4));
        decks[d]->setBuffer(buffers[d].data(), kFrames * 4);
        decks[d]->setMode(1);
    }
    auto allLoaded = [&] {
        for (auto& deck : decks)
            if (deck->getDecodedFrames() < kFrames) return false;
        return true;
    };
    auto [loading, blocks] = runDevice(1000, allLoaded);
    ASSERT_TRUE(allLoaded()) << "the tracks did not load within 60 s";
    for (auto& deck : decks) EXPECT_EQ(deck->getPosition(), double(blocks * kBlock));

    std::printf("audio block lateness (ms), idle: mean %.3f p99 %.3f worst %.3f\n", idle.mean,
                idle.p99, idle.worst);
    std::printf(
        "audio block lateness (ms), four tracks loading: mean %.3f p99 %.3f worst %.3f "
        "over %ld blocks\n",
        loading.mean, loading.p99, loading.worst, blocks);
    RecordProperty("idle_p99_us", int(idle.p99 * 1000));
    RecordProperty("loading_p99_us", int(loading.p99 * 1000));
    RecordProperty("loading_worst_us", int(loading.worst * 1000));
}

}  // namespace
