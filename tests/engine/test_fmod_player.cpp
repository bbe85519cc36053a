#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SyntheticTrack.h"
#include "engine/player/FModPlayer.h"
#include "engine/track/TrackLoading.h"

using namespace enginetest;

namespace {

// A streaming engine whose ring state a test can set directly.
struct RingProbe : FModPlayer {
    using FModPlayer::FModPlayer;
    void setHead(int64_t end, uint32_t index, int64_t start) {
        publishHead(end, index);
        ringStart = start;
    }
    double demand() {
        computeFillDemand();
        return fillDemand;
    }
    void setDemand(double d) { fillDemand = d; }
    void setComplete(bool c) { streamComplete = c; }
};

// Fill steps until the ring is as full as it wants to be.
void fillRing(FModPlayer& p) {
    for (int i = 0; i < 100000 && p.fillBuffer(0) > 1; ++i) {
    }
}

// Playing through a small ring many times over sounds exactly like playing the whole
// track from memory: the interpolator reads across the ring's wrap point from the other
// end of the ring. (Reading silence there instead clicks at every wrap.)
TEST(FModPlayer, PlaysAcrossTheRingWrapWithoutAClick) {
    TrackLoadingHold hold;
    const uint32_t frames = 120000, ringFrames = 16384;
    const double amplitude = 16000;
    auto pcm = sinePcm(frames, 2, 441, 44100, amplitude);
    auto whole = loadTrack(TrackFormat{frames}, pcm);
    std::vector<int16_t> ring(size_t(ringFrames) * 2);
    FModPlayer stream(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm));
    ASSERT_EQ(stream.openStream(ring.data(), ringFrames, 13, "synthetic.wav", 0, 0), 0);
    fillRing(stream);
    ASSERT_GT(stream.getRingEnd(), 0.5 * ringFrames);

    whole.player->setMode(1);
    stream.setMode(1);
    double worst = 0;
    int silentFrames = 0;
    for (int frame = 0; frame < 100000; ++frame) {
        float wl, wr, sl, sr;
        whole.player->renderFrame(wl, wr);
        stream.renderFrame(sl, sr);
        if (frame >= 200) {
            worst = std::max({worst, double(std::fabs(wl - sl)), double(std::fabs(wr - sr))});
            if (sl == 0 && sr == 0 && wl != 0) ++silentFrames;
        }
        if (frame % 256 == 255) fillRing(stream);
    }
    ASSERT_GT(stream.getRingEnd(), 5 * int64_t(ringFrames));  // wrapped five times or more
    EXPECT_EQ(silentFrames, 0);
    // No difference from the whole-track rendering above -80 dB of the sine's level.
    EXPECT_LT(20 * std::log10(std::max(worst, 1e-9) / amplitude), -80) << worst;
}

// Where a position outside the ring makes the decoder restart.
TEST(FModPlayer, ReseekPoints) {
    TrackLoadingHold hold;
    const uint32_t frames = 2000000, ringFrames = 100000;
    auto pcm = makePcm(frames, 2, [](uint32_t i, int) { return int16_t(i % 20000); });
    std::vector<int16_t> ring(size_t(ringFrames) * 2);
    FModPlayer p(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm));
    ASSERT_EQ(p.openStream(ring.data(), ringFrames, 13, "synthetic.wav", 0, 0), 0);
    fillRing(p);
    const int64_t end = p.getRingEnd();
    ASSERT_GT(end, 50000);
    EXPECT_EQ(p.getSample(1234, 0), 1234);

    // Within 80000 frames ahead of the ring: no re-seek, silence until the data is there.
    p.seek(double(end + 70000));
    EXPECT_EQ(p.getPendingReseek(), -1);
    p.setMode(1);
    float l = 1, r = 1;
    p.renderFrame(l, r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(p.getPendingReseek(), -1);
    // Far ahead: a re-seek 1500 frames before the target, run by the next fill step.
    // (While playing, jumps are made here with jumpTo, which moves at once: a seek waits
    // for the audio thread's next frame, which would move the target on by one.)
    p.jumpTo(500000);
    EXPECT_EQ(p.getPendingReseek(), 498500);
    p.fillBuffer(0);
    EXPECT_EQ(p.getPendingReseek(), -1);
    EXPECT_EQ(p.getRingStart(), 498500);
    fillRing(p);
    EXPECT_EQ(p.getSample(501234, 1), 1234);
    EXPECT_EQ(p.getSample(1234, 0), 0);  // no longer held
    // Back to frame 50000: targets below 96000 restart at the start.
    p.jumpTo(50000);
    EXPECT_EQ(p.getPendingReseek(), 0);

    // Reverse play leaving the ring at frame 300000: a re-seek 40000 frames before it,
    // and while that is pending further requests are ignored.
    p.seekDecoder(310000, true);
    EXPECT_EQ(p.getPendingReseek(), -1);
    p.Player::setPosition(310500);
    fillRing(p);
    p.setSpeed(-1, 0);
    p.jumpTo(300000);
    EXPECT_EQ(p.getPendingReseek(), 260000);
    p.jumpTo(200000);
    EXPECT_EQ(p.getPendingReseek(), 260000);
    EXPECT_EQ(p.getProperty(kPropStreamDecoded, 0), 1);
}

TEST(FModPlayer, FillDemand) {
    TrackLoadingHold hold;
    TrackFormat format{10000000};
    struct Case {
        uint32_t ringFrames;
        int64_t end, start;
        double position;
        int mode;
        double before, demand;
        const char* why;
    } cases[] = {
        {1000000, 700000, 0, 99999, 1, 0.7, 0, "more than 60 % of the ring ahead"},
        {1000000, 700000, 0, 100000, 1, 0.7, 0.7, "exactly 60 %: unchanged"},
        {1000000, 700000, 0, 500000, 1, 0, 1, "200000 ahead, below 240000"},
        {4000000, 3000000, 0, 3000000 - 266667, 1, 0, 0.8, "tapering above 240000"},
        {4000000, 3000000, 0, 3000000 - 266667, 0, 0, 0.5, "stopped: 0.8 becomes 0.5"},
        {1000000, 700000, 300000, 200000, 1, 0, 1, "position not in the ring"},
        {1000000, 10000000, 9500000, 9900000, 1, 1, 0, "the ring holds the end"},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> ring(size_t(c.ringFrames) * 2);
        RingProbe p(std::make_unique<SyntheticSource>(format, std::vector<int16_t>{}));
        ASSERT_EQ(p.openStream(ring.data(), c.ringFrames, 13, "synthetic.wav", 0, 0), 0);
        p.setHead(c.end, uint32_t(c.end % c.ringFrames), c.start);
        p.setMode(c.mode);
        p.Player::setPosition(c.position);
        p.setDemand(c.before);
        EXPECT_NEAR(p.demand(), c.demand, 1e-4) << c.why;
    }
    // A complete stream whose decoder is still marked ready wants nothing.
    std::vector<int16_t> ring(2000);
    RingProbe p(std::make_unique<SyntheticSource>(format, std::vector<int16_t>{}));
    ASSERT_EQ(p.openStream(ring.data(), 1000, 13, "synthetic.wav", 0, 0), 0);
    p.setComplete(true);
    EXPECT_EQ(p.demand(), 0);
}

TEST(FModPlayer, StreamEnds) {
    TrackLoadingHold hold;
    // A decoder that stops early: the length becomes what was decoded.
    {
        TrackFormat format{30000};
        format.announced = 50000;
        std::vector<int16_t> ring(20000 * 2);
        FModPlayer p(std::make_unique<SyntheticSource>(format, sinePcm(30000, 2, 440, 44100)));
        ASSERT_EQ(p.openStream(ring.data(), 20000, 13, "synthetic.wav", 0, 0), 0);
        p.setMode(1);
        float l, r;
        for (int i = 0; i < 40000 && !p.isStreamComplete(); ++i) {
            p.renderFrame(l, r);
            p.fillBuffer(0);
        }
        ASSERT_TRUE(p.isStreamComplete());
        EXPECT_EQ(p.getProperty(kPropLength, 0), 30000);
        EXPECT_EQ(p.getProperty(kPropDecodedFrames, 0), 30000);
        EXPECT_LE(p.fillBuffer(0), 1);  // at most loudness analysis is left
        EXPECT_EQ(p.getFillDemand(), 0);
    }
    // A decoder that gives nothing at all: length 1, and the track counts as closed.
    {
        TrackFormat format{0};
        format.announced = 50000;
        std::vector<int16_t> ring(20000 * 2);
        FModPlayer p(std::make_unique<SyntheticSource>(format, std::vector<int16_t>{}));
        ASSERT_EQ(p.openStream(ring.data(), 20000, 13, "synthetic.wav", 0, 0), 0);
        p.fillBuffer(0);
        EXPECT_EQ(p.getProperty(kPropLength, 0), 1);
        EXPECT_FALSE(p.isTrackOpen());
    }
    // A missing file: minus the decoder's code, closed.
    {
        std::vector<int16_t> ring(2000);
        FModPlayer p(std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{}));
        EXPECT_EQ(p.openStream(ring.data(), 1000, 13, "missing.wav", 0, 0), -2);
        EXPECT_FALSE(p.isTrackOpen());
    }
}

}  // namespace
