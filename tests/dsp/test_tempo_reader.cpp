#include <gtest/gtest.h>

#include <cmath>

#include "dsp/tempoControl.h"

namespace {

float noise(int i) {
    return float(((i * 7919 + 13) % 2001) - 1000) * 10;
}

TEST(TempoReader, RatioOnePassesEveryFrameUnchanged) {
    for (double rate : {44100.0, 48000.0}) {
        tempoControl t(rate);
        EXPECT_EQ(t.ringLength(), rate == 44100 ? 863 : 940);
        for (int i = 0; i < 5000; ++i) {
            float l = noise(i), r = noise(i + 17);
            t.process(&l, &r);
            ASSERT_EQ(l, noise(i)) << i;
            ASSERT_EQ(r, noise(i + 17)) << i;
        }
    }
}

// At ratio 1.5 the reader gains half a frame a frame on the writer. Once the frames left before
// it meets the writer, trunc((gap - 2.4) / 0.5), fall below 863 / 6 = 143 it picks a splice
// (on a steady signal every offset matches equally well, so the first, trunc(gap + 5)), and it
// jumps by the splice when it is within 3 frames behind the writer and would reach 2 before it.
TEST(TempoReader, RatioOneAndAHalfChoosesAndTakesItsSplice) {
    const double ratio = 1.5;
    for (bool steady : {true, false}) {
        SCOPED_TRACE(steady ? "steady signal" : "noise");
        tempoControl t(44100, ratio);
        const int n = t.ringLength();
        int choices = 0, jumps = 0;
        for (int i = 0; i < 20000; ++i) {
            const int w = t.writeIndex();
            const double p = t.readPosition();
            const int spliceBefore = t.splice();
            const float gap = float((p > w ? w + n : w) - p);
            const int framesLeft = int((gap - 2.4) / (ratio - 1));
            float l = steady ? 1000 : noise(i), r = steady ? -1000 : noise(i + 1);
            t.process(&l, &r);
            if (steady && i > n) {  // once the ring holds nothing but the steady signal
                ASSERT_NEAR(l, 1000, 0.01) << i;
                ASSERT_NEAR(r, -1000, 0.01) << i;
            }
            int chosen = spliceBefore;
            if (spliceBefore == -1 && framesLeft < n / 6) {
                ++choices;
                chosen = t.splice();
                const bool jumpsNow = w > p - 3 && p + ratio >= w - 2;
                if (jumpsNow) {
                    // Chosen and taken in one frame (the reader starts at the writer): the
                    // splice shows only in the position.
                    chosen = steady ? int(gap + 5) : int(t.readPosition() - ratio - p);
                    ASSERT_GE(chosen, int(gap + 5)) << i;
                } else {
                    ASSERT_GE(chosen, int(gap + 5)) << i;
                    ASSERT_LT(chosen, int(n / 2 + gap)) << i;
                    if (steady) {
                        ASSERT_EQ(chosen, int(gap + 5)) << i;
                    }
                    // Chosen as the gap falls below 143 x 0.5 + 2.4 frames, not long before.
                    if (i > 0) {
                        ASSERT_GT(gap, 73.9 - 2) << i;
                    }
                }
            } else if (spliceBefore == -1) {
                ASSERT_EQ(t.splice(), -1) << i;
            }
            double expected = p;
            if (w > p - 3 && p + ratio >= w - 2) {
                ++jumps;
                expected += chosen;
                if (expected > n) expected -= n;
                ASSERT_EQ(t.splice(), -1) << i;
            }
            expected += ratio;
            if (expected >= n) expected = 0;
            ASSERT_EQ(t.readPosition(), expected) << i;
        }
        // Every cycle picks one splice and takes it: about 20000 x 0.5 / 863 cycles.
        EXPECT_GE(choices, 10);
        EXPECT_GE(jumps, choices - 1);
    }
}

}  // namespace
