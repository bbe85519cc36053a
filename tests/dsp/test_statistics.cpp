#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "dsp/Statistical.h"

namespace {

// A block of `frames` frames through the block form from `offset` floats into an aligned
// buffer (offset 0: the vector run may be taken; 1: it never is).
void feed(Statistical& s, float value, int frames, int offset = 0) {
    alignas(16) static float left[2048 + 4], right[2048 + 4];
    for (int i = 0; i < frames; ++i) left[offset + i] = right[offset + i] = value;
    float* pair[2] = {left + offset, right + offset};
    s.process(pair, frames);
}

// A block completes after 768 frames at 44.1 kHz and 835 at 48 kHz (768 x 48000 / 44100,
// truncated); only then do the meters read its peaks.
TEST(Statistics, BlockLengthsAndMeters) {
    for (auto [rate, length] : {std::pair{44100.0, 768}, {48000.0, 835}}) {
        Statistical s(rate);
        EXPECT_EQ(s.getChannelLevel(0), 0);  // slot 15 is empty after construction
        EXPECT_EQ(s.getChannelLevel(1), 0);
        for (int i = 0; i < length - 1; ++i) s.processFrame(1000.9f, -2000.5f);
        EXPECT_EQ(s.getParameter(3), 0);
        s.processFrame(0, 0);
        EXPECT_EQ(s.getChannelLevel(0), 1000);
        EXPECT_EQ(s.getChannelLevel(1), 2000);
        EXPECT_EQ(s.getParameter(4), 2000);
        EXPECT_EQ(s.getParameter(1), 2000);
        EXPECT_EQ(s.getLevel(), 0);
    }
}

// A flat top at the overall peak: frame by frame every frame of the block counts; with the
// aligned vector run, the run of 4 x floor(767 / 4) = 764 frames does not, so 4 of 768 do.
TEST(Statistics, FlatTopClipRatioWithAndWithoutTheVectorRun) {
    for (int offset : {1, 0}) {
        Statistical s(44100);
        feed(s, 32767, 768, offset);  // the first block sets the overall peak
        EXPECT_EQ(s.getParameter(0), 0);
        EXPECT_EQ(s.getParameter(1), 32767);
        feed(s, 32767, 768, offset);
        const float expected = offset ? 1.0f : float(768 - 4 * (767 / 4)) / 768.0f;
        EXPECT_EQ(s.getLevel(), expected) << offset;
        EXPECT_EQ(s.getChannelLevel(0), 32767);
    }
    // Silence: nothing counts, the overall peak being 0.
    Statistical quiet(44100);
    for (int b = 0; b < 3; ++b) feed(quiet, 0, 768, 1);
    EXPECT_EQ(quiet.getLevel(), 0);
    EXPECT_EQ(quiet.getParameter(1), 0);
}

TEST(Statistics, OverallPeakFallsOnlyWhenCleared) {
    Statistical s(44100);
    feed(s, -20000, 768);
    feed(s, 100, 768);
    for (int id : {0, 1, 3, 5, 7}) s.setParameter(id, 1);
    EXPECT_EQ(s.getParameter(1), 20000);
    EXPECT_EQ(s.getChannelLevel(0), 100);
    s.setParameter(6, 0);
    EXPECT_EQ(s.getParameter(1), 0);
    feed(s, 300, 768);
    EXPECT_EQ(s.getParameter(1), 300);
    EXPECT_EQ(s.getParameter(9), 0);
}

// Whatever an earlier plug-in hands back is measured without undefined conversions: NaN as
// 0, magnitudes beyond the int range as the largest int; in both paths.
TEST(Statistics, HostileSamplesSaturate) {
    for (int offset : {0, 1}) {
        Statistical s(44100);
        alignas(16) static float left[768 + 4], right[768 + 4];
        for (int i = 0; i < 768; ++i) {
            left[offset + i] = i % 2 ? NAN : 5;
            right[offset + i] = i == 3 ? -1e30f : (i == 700 ? INFINITY : 1);
        }
        float* pair[2] = {left + offset, right + offset};
        s.process(pair, 768);
        EXPECT_EQ(s.getChannelLevel(0), 5) << offset;
        EXPECT_EQ(s.getChannelLevel(1), INT_MAX) << offset;
    }
}

}  // namespace
