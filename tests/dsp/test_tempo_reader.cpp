#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>
#include <vector>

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

// Each splice chosen is the offset whose frames, stepped at the ratio from the reader and from
// the reader plus the offset, differ least in squares (the first of equal sums), as the search
// written out plainly finds it: at ratios whose positions are exact sums (searched several
// offsets at once), catching up and falling back, and at one whose positions round.
TEST(TempoReader, EachSpliceIsTheBestMatchingOffset) {
    for (double ratio : {1.5, 1.25, 2.0, 0.75, 1.1}) {
        for (bool six : {false, true}) {
            SCOPED_TRACE(std::to_string(ratio) + (six ? " six-point" : " linear"));
            tempoControl t(44100, ratio, six);
            const int n = t.ringLength();
            std::vector<float> ring[2] = {std::vector<float>(size_t(n)),
                                          std::vector<float>(size_t(n))};
            const auto wrap = [n](double x) {
                while (x >= n) x -= n;
                return x;
            };
            int checked = 0;
            for (int i = 0; i < 40000; ++i) {
                const int w = t.writeIndex();
                const double p = t.readPosition();
                const int before = t.splice();
                float l = noise(i), r = noise(3 * i + 1);
                ring[0][size_t(w)] = l;
                ring[1][size_t(w)] = r;
                t.process(&l, &r);
                // A splice chosen and taken in the same frame shows only in the position.
                if (before != -1 || t.splice() == -1) continue;
                int first, end, count;
                if (ratio > 1) {
                    const float gap = float((p > w ? w + n : w) - p);
                    count = int((gap - 2.4) / (ratio - 1));
                    first = int(gap + 5);
                    end = int(n / 2 + gap);
                } else {
                    const float gap = float((w > p ? p + n : p) - w);
                    count = int((gap - 1.9) / (1 - ratio));
                    first = int(n / 3 + gap);
                    end = int(n / 2 + gap);
                }
                int best = first;
                double bestSum = std::numeric_limits<double>::infinity();
                for (int offset = first; offset < end; ++offset) {
                    double a = p, b = wrap(p + offset), sum = 0;
                    for (int k = 0; k < count; ++k) {
                        const double dl = double(ring[0][size_t(a)]) - ring[0][size_t(b)];
                        const double dr = double(ring[1][size_t(a)]) - ring[1][size_t(b)];
                        sum += dl * dl + dr * dr;
                        a = wrap(a + ratio);
                        b = wrap(b + ratio);
                    }
                    if (sum < bestSum) {
                        bestSum = sum;
                        best = offset;
                    }
                }
                ASSERT_EQ(t.splice(), best) << "frame " << i;
                ++checked;
            }
            EXPECT_GE(checked, 4);
        }
    }
}

}  // namespace
