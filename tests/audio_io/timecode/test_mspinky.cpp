// The MsPinky decoder: settings and read-outs by id, peaks, capture, block flags and the
// conversion of the library's results for the deck's follower.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio_io/timecode/MsPinkyDecoder.h"
#include "tests/fixtures/timecode/PilotEncoder.h"

namespace {

// Feeds a pilot at 16-bit scale, as the mixer step hands input frames over.
void feed(MsPinkyDecoder& d, const pilot::Stereo& s) {
    for (int i = 0; i < s.frames(); ++i)
        d.processSample(32767 * s.left[size_t(i)], 32767 * s.right[size_t(i)]);
}

void feedSilence(MsPinkyDecoder& d, int frames) {
    for (int i = 0; i < frames; ++i) d.processSample(0, 0);
}

TEST(MsPinkyDecoder, FreshDecoderAndRecordLengthPerGeneration) {
    MsPinkyDecoder d(44100);
    EXPECT_EQ(d.getSpeed(), 0.0);
    EXPECT_EQ(d.getSignalQuality(), -1.0);
    EXPECT_EQ(d.getParameter(10, 0), -1.0);
    EXPECT_FALSE(d.hasNewBlock());
    EXPECT_FALSE(d.hasNewPosition());
    EXPECT_FALSE(d.getMode());
    EXPECT_EQ(d.getParameter(15, 0), 64.0);
    EXPECT_EQ(d.getTimecodeLength(), 750000.0);
    // Generation 1's records are longer.
    const double lengths[] = {750000, 1080000, 750000, 750000, 750000, 750000, 750000};
    for (int g = 0; g <= 6; ++g) {
        d.setParameter(9, g + 0.7);
        EXPECT_EQ(d.getTimecodeLength(), lengths[g]) << g;
    }
}

TEST(MsPinkyDecoder, PositionConversion) {
    struct Case {
        double units, multiplier;
        int generation;
        double leadIn, raw, ms;
    } const cases[] = {
        // Positions wrap once at 2^16 symbols.
        {70000, 1, 2, 0, 4464, 4464 * 512.0 * 1000 / 44100},
        {65536, 1, 2, 0, 65536, 65536 * 512.0 * 1000 / 44100},
        // The multiplier scales the position as it scales the speed.
        {70000, 2, 2, 0, 8928, 8928 * 512.0 * 1000 / 44100},
        // One second of symbols, less a lead-in of two seconds.
        {172.265625, 1, 5, 2000, 172.265625, -1000},
        {86.1328125, 1, 0, 2000, 86.1328125, -1000},
        {86.1328125, 1, 6, 2000, 86.1328125, -1000},
        // No decoded position: below the lead-in.
        {-1, 1, 2, 2000, -1, -2000 - 1000 / 86.1328125},
    };
    for (const Case& c : cases) {
        const double raw = MsPinkyDecoder::rawPosition(c.units, c.multiplier);
        EXPECT_DOUBLE_EQ(raw, c.raw) << c.units;
        EXPECT_NEAR(MsPinkyDecoder::positionMs(raw, c.generation, c.leadIn), c.ms, 1e-9) << c.units;
    }
}

TEST(MsPinkyDecoder, MultiplierDoublesSpeedAndPosition) {
    for (const double multiplier : {1.0, 2.0}) {
        MsPinkyDecoder d(44100);
        d.setParameter(4, multiplier);
        feed(d, pilot::encode(2, 1.0, 8192));
        EXPECT_NEAR(d.getSpeed(), multiplier, 1e-3);
        EXPECT_NEAR(d.getParameter(0, 0), multiplier, 1e-3);
        // No position decoded (-1 symbol), scaled like the speed.
        EXPECT_NEAR(d.getPosition(), -multiplier * 1000 / 86.1328125, 1e-9);
        EXPECT_EQ(d.getParameter(4, 0), multiplier);
    }
}

TEST(MsPinkyDecoder, BlockLengthOnlyWithinItsRange) {
    MsPinkyDecoder d(44100);
    struct Case {
        double value, expected;
    } const cases[] = {{31, 64}, {513, 64}, {NAN, 64}, {32.9, 32}, {512, 512}, {128.5, 128}};
    for (const Case& c : cases) {
        d.setParameter(15, c.value);
        EXPECT_EQ(d.getParameter(15, 0), c.expected) << c.value;
    }
}

TEST(MsPinkyDecoder, CaptureTakes1024FramesTruncated) {
    MsPinkyDecoder d(44100);
    d.setParameter(14, 1);
    for (int i = 0; i < 1100; ++i) d.processSample(float(i) + 0.7f, -float(i) - 0.7f);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(d.getParameter(14, 2 * i), double(i));
        ASSERT_EQ(d.getParameter(14, 2 * i + 1), double(-i));
    }
    EXPECT_EQ(d.getParameter(14, 2048), 0.0);
    EXPECT_EQ(d.getParameter(14, -1), 0.0);
    // Values beyond 16 bits are held at its limits.
    d.setParameter(14, 1);
    d.processSample(40000, -40000);
    EXPECT_EQ(d.getParameter(14, 0), 32767.0);
    EXPECT_EQ(d.getParameter(14, 1), -32768.0);
}

TEST(MsPinkyDecoder, SilenceReadsNoPeakThenTheFloor) {
    MsPinkyDecoder d(44100);
    feedSilence(d, 1);
    EXPECT_EQ(d.getPeakLevel(), 0.0);
    feedSilence(d, 1);
    EXPECT_NEAR(d.getPeakLevel(), 99.999, 1e-3);
    EXPECT_NEAR(d.getParameter(6, 0), 99.999, 1e-3);
    feedSilence(d, 62);
    EXPECT_TRUE(d.hasNewBlock());
    EXPECT_EQ(d.getSpeed(), 0.0);
    EXPECT_LT(d.getSignalLevel(), 0.002);
}

TEST(MsPinkyDecoder, PeaksFollowTheGainedInputAndDecay) {
    MsPinkyDecoder d(44100);
    d.setParameter(7, 2);
    EXPECT_EQ(d.getParameter(7, 0), 2.0);
    d.processSample(1000, -3000);
    EXPECT_EQ(d.getPeakLevel(), 6000.0);
    d.processSample(0, 0);
    EXPECT_NEAR(d.getPeakLevel(), 6000 * 0.99999, 1e-2);
}

TEST(MsPinkyDecoder, EachFlagIsRaisedOncePerBlock) {
    MsPinkyDecoder d(44100);
    feedSilence(d, 63);
    EXPECT_FALSE(d.hasNewBlock());
    EXPECT_FALSE(d.hasNewPosition());
    feedSilence(d, 1);
    EXPECT_TRUE(d.hasNewBlock());
    EXPECT_FALSE(d.hasNewBlock());
    EXPECT_TRUE(d.hasNewPosition());
    EXPECT_FALSE(d.hasNewPosition());
}

TEST(MsPinkyDecoder, ShorterBlockLengthDropsThePartialBlock) {
    MsPinkyDecoder d(44100);
    d.setParameter(15, 128);
    feedSilence(d, 100);
    d.setParameter(15, 64);
    feedSilence(d, 1);  // the 101st frame: past the new length, the block is dropped
    EXPECT_FALSE(d.hasNewBlock());
    feedSilence(d, 63);
    EXPECT_FALSE(d.hasNewBlock());
    feedSilence(d, 1);
    EXPECT_TRUE(d.hasNewBlock());
}

TEST(MsPinkyDecoder, RelativeFlagAndBeyondTheEnd) {
    MsPinkyDecoder d(44100);
    for (const double v : {1.0, double(NAN), -2.0}) {
        d.setParameter(3, v);
        EXPECT_TRUE(d.getMode()) << v;
        EXPECT_EQ(d.getParameter(3, 0), 1.0);
        d.setParameter(3, 0);
        EXPECT_FALSE(d.getMode());
    }
    EXPECT_EQ(d.getParameter(5, 0), 0.0);
    EXPECT_EQ(d.getParameter(99, 0), 0.0);
    EXPECT_EQ(d.setParameter(99, 1), 0);
}

TEST(MsPinkyDecoder, BackwardsRecordOfEachLabel) {
    // Generation 4's pilot turned backwards, at 48 kHz input.
    MsPinkyDecoder d(48000);
    d.setParameter(9, 4);
    feed(d, pilot::encode(4, -1.0, 16384, 48000));
    EXPECT_NEAR(d.getSpeed(), -1.0, 2e-3);
    EXPECT_GT(d.getSignalLevel(), 0.99);
}

TEST(MsPinkyDecoder, ABlockWithoutPositionInRelativeModeKeepsTheLastPosition) {
    // Absolute mode: below the lead-in, which the follower reads as no signal. Relative
    // mode: the last decoded position (none yet: 0), so the track is not sent to its start.
    for (const bool relative : {false, true}) {
        MsPinkyDecoder d(44100);
        d.setParameter(3, relative);
        feed(d, pilot::encode(2, 1.0, 64));
        EXPECT_TRUE(d.hasNewBlock());
        EXPECT_TRUE(d.hasNewPosition());
        if (relative) {
            EXPECT_EQ(d.getPositionMs(), 0.0);
        } else {
            EXPECT_LT(d.getPositionMs(), -2000.0);
        }
    }
}

}  // namespace
