#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SyntheticTrack.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"

using namespace enginetest;

namespace {

TEST(PlayerModel, EmptySourceIsOpenWithOneFrame) {
    Player p(std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{}));
    // 2 channels x 2 bytes x 1 frame.
    EXPECT_EQ(p.open("", 13, 0, 0), 4);
    EXPECT_TRUE(p.isTrackOpen());
    EXPECT_EQ(p.getProperty(kPropLength, 0), 1);
    EXPECT_EQ(p.getProperty(kPropSourceRate, 0), 44100);
    EXPECT_EQ(p.getProperty(kPropPitch, 0), 1);
    EXPECT_EQ(p.getProperty(kPropPosition, 0), 0);
}

TEST(PlayerModel, MissingFileFailsAndRendersSilence) {
    TrackFormat format;
    format.openResult = -7;
    auto t = loadTrack(format, sinePcm(format.frames, 2, 440, 44100));
    Player& p = *t.player;
    EXPECT_EQ(p.open("missing.wav", 13, 0, 0), -7);
    EXPECT_FALSE(p.isTrackOpen());
    EXPECT_EQ(p.getProperty(kPropLength, 0), 1);
    EXPECT_EQ(p.getProperty(kPropSourceRate, 0), 44100);
    // A positive code from a decoder is still reported as a failure.
    TrackFormat odd;
    odd.openResult = 3;
    Player q(std::make_unique<SyntheticSource>(odd, std::vector<int16_t>{}));
    EXPECT_EQ(q.open("missing.wav", 13, 0, 0), -3);
    p.setMode(1);
    float l = 1, r = 1;
    for (int i = 0; i < 10; ++i) {
        p.renderFrame(l, r);
        EXPECT_EQ(l, 0);
        EXPECT_EQ(r, 0);
    }
}

TEST(PlayerModel, MonoSourcesAndForcedMonoUseOneChannel) {
    struct Case {
        int sourceChannels;
        bool forceMono;
        int channels;
    } cases[] = {{1, false, 1}, {2, true, 1}, {2, false, 2}};
    for (const auto& c : cases) {
        TrackFormat format;
        format.frames = 1000;
        format.channels = c.sourceChannels;
        auto pcm = makePcm(format.frames, format.channels,
                           [](uint32_t i, int ch) { return int16_t(i * 3 + ch * 1000); });
        auto t = loadTrack(format, pcm, 13, c.forceMono);
        Player& p = *t.player;
        EXPECT_EQ(t.openResult, c.channels * 2 * 1000);
        EXPECT_EQ(p.getChannels(), c.channels);
        EXPECT_EQ(p.getProperty(kPropSourceMono, 0), c.sourceChannels == 1 ? 1 : 0);
        // The left channel, and for a mono buffer the same value for both channels.
        EXPECT_EQ(p.getSample(10, 0), 30);
        EXPECT_EQ(p.getSample(10, 1), c.channels == 1 ? 30 : 1030);
        // Outside the decoded part: 0.
        EXPECT_EQ(p.getSample(-1, 0), 0);
        EXPECT_EQ(p.getSample(1000, 0), 0);
    }
}

TEST(PlayerModel, DecodingFoldsToTheLeftChannelAndCounts) {
    TrackFormat format;
    format.frames = 5000;
    auto pcm =
        makePcm(format.frames, 2, [](uint32_t i, int ch) { return int16_t(ch ? -int(i) : int(i)); });
    struct Probe : Player {
        using Player::Player;
        double counted() const { return decodedCount; }
    };
    Probe p(std::make_unique<SyntheticSource>(format, pcm));
    p.setProperty(kPropForceMono, 1, 0);
    ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), 2 * 5000);
    std::vector<int16_t> block(4608);
    int got = p.decodePcm16(block.data(), 4608);
    ASSERT_EQ(got, 1152 * 2);  // the source delivers at most 1152 frames per read
    for (int i = 0; i < 1152; ++i) ASSERT_EQ(block[i], i);
    EXPECT_EQ(p.counted(), 1152);
}

TEST(PlayerModel, PartialBufferAndDecodedLimit) {
    TrackFormat format;
    format.frames = 1000;
    auto pcm = makePcm(format.frames, 2, [](uint32_t i, int) { return int16_t(i); });
    auto t = loadTrack(format, pcm);
    Player& p = *t.player;
    EXPECT_EQ(p.getProperty(kPropDecodedFrames, 0), 1000);
    EXPECT_EQ(p.getProperty(kPropDecoding, 0), 0);
    // Appending beyond the track's length stops at the length.
    p.appendPcm(pcm.data(), 10);
    EXPECT_EQ(p.getDecodedFrames(), 1000u);
    // A decoded count beyond the buffer (property 7 from outside) never lets a read past it.
    p.setProperty(kPropDecodedFrames, 5000, 0);
    p.bindResamplers();
    EXPECT_EQ(p.getSample(1500, 0), 0);
}

TEST(PlayerModel, MixInAddsAroundThePlayPositionAndClamps) {
    TrackFormat format;
    format.frames = 100;
    auto pcm =
        makePcm(format.frames, 2, [](uint32_t, int ch) { return int16_t(ch ? -30000 : 30000); });
    auto t = loadTrack(format, pcm);
    Player& p = *t.player;
    std::vector<int16_t> in = {10000, -10000, 5, -5};
    // Stopped: nothing happens.
    p.mixInPcm(in.data(), 2);
    EXPECT_EQ(p.getSample(8, 0), 30000);
    p.setMode(1);
    p.setPosition(10.7);
    p.mixInPcm(in.data(), 2);
    // trunc(10.7) - 2 + i: frames 8 and 9; sums clamp to +-32767, not 32768.
    EXPECT_EQ(p.getSample(8, 0), 32767);
    EXPECT_EQ(p.getSample(8, 1), -32767);
    EXPECT_EQ(p.getSample(9, 0), 30005);
    EXPECT_EQ(p.getSample(9, 1), -30005);
    EXPECT_EQ(p.getSample(10, 0), 30000);
    // Backwards the input lands at trunc(position) + 2 + i; never past the buffer.
    p.setProperty(kPropForwardDirection, 0, 0);
    p.setPosition(97.2);
    p.mixInPcm(in.data(), 2);
    EXPECT_EQ(p.getSample(99, 0), 32767);
}

TEST(PlayerModel, PlayPropertyRoundsToModes) {
    struct Case {
        double value;
        int mode;
    } cases[] = {{0.6, 1}, {1.5, 1}, {1.6, 2}, {2.7, 3}};
    for (const auto& c : cases) {
        auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, 44100));
        t.player->setProperty(kPropPlaying, c.value, 0);
        EXPECT_EQ(t.player->getMode(), c.mode) << c.value;
    }
}

TEST(PlayerModel, StoredPropertiesReadBack) {
    // The loading thread would take a length set below the decoded frames back to them
    // (a decoder that delivered more than it announced); this test is about the model.
    TrackLoadingHold hold;
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, 44100));
    Player& p = *t.player;
    struct Case {
        int id;
        double set, expected;
    } cases[] = {
        {kPropAnalyser, 1, 1},
        {kPropAnalyser, 0.9, 0},
        {kPropRepeatAtEnd, 1, 1},
        {kPropRepeatAtEnd, 2, 0},
        {kPropWaveformOn, 0.4, 0},
        {kPropWaveformOn, 0.6, 1},
        {kPropPitchTolerance, 0.01, 0.01},
        {kPropPitchTolerance, 0, 0.0001},
        {kPropOwnerValue, 123.5, 123.5},
        {kPropTempoInterpolation, 0.3, 0.3},
        {kPropOverviewBands, 1, 1},
        {kPropWaveformBands, 0.7, 1},
        {kPropForwardDirection, 0.2, 0},
        {kPropDirectionMute, 2.9, 2},
        {kPropLoopIn, 1000, 1000},
        {kPropLoopOut, 5000, 5000},
        {kPropBandRate, 20.5, 20.5},
        {kPropBandRate, 300, 20.5},
        {kPropWaveformPointCount, 500, 500},
        {kPropWaveformPointCount, 10, 500},
        {kPropSourceRate, 48000, 48000},
        {kPropLength, 30000.9, 30000},
        {kPropLength, -5, 1},
    };
    for (const auto& c : cases) {
        p.setProperty(c.id, c.set, 0);
        EXPECT_EQ(p.getProperty(c.id, 0), c.expected) << "id " << c.id << " set " << c.set;
    }
    // Ids nobody knows read 0 and ignore writes.
    for (int id : {-1, 22, 34, 35, 56, 1000}) {
        p.setProperty(id, 5, 5);
        EXPECT_EQ(p.getProperty(id, 0), 0) << id;
    }
    // Loudness: 0 until the analysis is done.
    EXPECT_EQ(p.getProperty(kPropTitleGain, 0), 0);
    EXPECT_EQ(p.getProperty(kPropGainAnalysisDone, 0), 0);
    // Output rate changes the speed: pitch x source rate / output rate.
    p.setProperty(kPropOutputRate, 96000, 0);
    EXPECT_DOUBLE_EQ(p.getSpeed(), 48000.0 / 96000);
    p.setProperty(kPropOutputRate, 0, 0);  // ignored: it would make the speed infinite
    EXPECT_DOUBLE_EQ(p.getSpeed(), 0.5);
}

TEST(PlayerModel, SeventeenthEngineWorksOutsideTheTable) {
    std::vector<std::unique_ptr<Player>> engines;
    for (int i = 0; i < 16; ++i)
        engines.push_back(std::make_unique<Player>(
            std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{})));
    EXPECT_EQ(Player::getEngineCount(), 16);
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, 44100));
    EXPECT_EQ(Player::getEngineCount(), 17);
    for (int i = 0; i < Player::kEngineSlots; ++i) EXPECT_NE(Player::getEngine(i), t.player.get());
    t.player->setMode(1);
    float l = 0, r = 0, peak = 0;
    for (int i = 0; i < 2000; ++i) {
        t.player->renderFrame(l, r);
        peak = std::max(peak, std::fabs(l));
    }
    EXPECT_GT(peak, 10000);
    // A freed slot is taken by the next engine.
    Player* second = engines[1].get();
    engines.erase(engines.begin() + 1);
    EXPECT_EQ(Player::getEngine(1), nullptr);
    Player next(std::make_unique<SyntheticSource>(TrackFormat{}, std::vector<int16_t>{}));
    EXPECT_EQ(Player::getEngine(1), &next);
    (void)second;
}

TEST(PlayerModel, CloseStopsAndRendersSilence) {
    auto t = loadTrack(TrackFormat{}, sinePcm(44100, 2, 440, 44100));
    Player& p = *t.player;
    p.setMode(1);
    float l, r;
    for (int i = 0; i < 100; ++i) p.renderFrame(l, r);
    p.close();
    EXPECT_FALSE(p.isTrackOpen());
    EXPECT_EQ(p.getMode(), 0);
    p.setMode(1);
    p.renderFrame(l, r);
    EXPECT_EQ(l, 0);
    p.appendPcm(t.pcm.data(), 10);  // closed: ignored
}

}  // namespace
