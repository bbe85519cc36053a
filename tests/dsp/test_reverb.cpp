#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/Reverb.h"

namespace {

constexpr double kRate = 44100;

float noise(int i) {
    return float(((i * 7919 + 13) % 2001) - 1000) * 10;
}

void runSilence(Reverb& r, int frames) {
    for (int i = 0; i < frames; ++i) {
        float l = 0, rr = 0;
        r.process(&l, &rr);
    }
}

TEST(Reverb, TapsFollowTheRoomSize) {
    struct Case {
        double room;
        int stage, tap, left, right, ringFrames;
        const char* why;
    };
    const Case cases[] = {
        // scale 0.1: 44100 x 0.512 ms and 44100 x 0.742 ms; the ring of room 1 (twice 845
        // frames) is long enough and stays.
        {0, 0, 0, 22, 32, 1690, "room 0, first diffuser"},
        // scale 3.7: 149 x 3.7 = 551.3 ms and 554.84 ms.
        {1, 3, 2, 24312, 24468, 48936, "room 1, the last early reflection"},
        // scale 3.7: 27 x 3.7 = 99.9 ms and 107.44 ms; the ring is twice the first tap's
        // 119.94 ms (5289 frames), which the later taps fit in.
        {1, 4, 2, 4405, 4738, 10578, "room 1, the tail's third tap"},
    };
    for (const Case& c : cases) {
        Reverb r(kRate);
        r.setParameter(0, c.room);
        runSilence(r, 1);  // the wet level starts at 0: the new layout goes in at once
        EXPECT_EQ(r.tapDelay(c.stage, c.tap, 0), c.left) << c.why;
        EXPECT_EQ(r.tapDelay(c.stage, c.tap, 1), c.right) << c.why;
        EXPECT_EQ(r.ringFrames(c.stage), c.ringFrames) << c.why;
    }
}

TEST(Reverb, ALeftImpulseReachesBothOutputs) {
    Reverb r(kRate);
    r.setParameter(6, 1);  // wet only
    runSilence(r, 2000);
    double left = 0, right = 0;
    for (int i = 0; i < 44100; ++i) {
        float l = i == 0 ? 20000 : 0, rr = 0;
        r.process(&l, &rr);
        left += std::fabs(l);
        right += std::fabs(rr);
    }
    EXPECT_GT(left, 1000);
    EXPECT_GT(right, 1000);
}

TEST(Reverb, TheNetworkIsClampedBeforeTheLevels) {
    Reverb r(kRate);
    r.setParameter(1, 1);
    r.setParameter(6, 1);
    float loudest = 0;
    for (int i = 0; i < 20000; ++i) {
        float l = 5e6f * (i % 2 ? 1 : -1), rr = l;
        r.process(&l, &rr);
        if (i > 1000) loudest = std::max({loudest, std::fabs(l), std::fabs(rr)});
    }
    EXPECT_EQ(loudest, 128000);
}

TEST(Reverb, StrengthZeroGivesTheInputOnceTheWetLevelHasGone) {
    Reverb r(kRate);
    r.setParameter(1, 0);
    for (int i = 0; i < 5000; ++i) {
        float l = noise(i), rr = noise(i + 3);
        r.process(&l, &rr);
        if (i > 1000) {
            ASSERT_EQ(l, noise(i)) << i;
            ASSERT_EQ(rr, noise(i + 3)) << i;
        }
    }
}

TEST(Reverb, ARoomChangeFadesOutRelaysAndGlidesBack) {
    Reverb r(kRate);
    runSilence(r, 1000);
    ASSERT_EQ(r.getWetLevel(), 0.5);
    const int before = r.tapDelay(2, 0, 0);
    r.setParameter(0, 0.3);
    EXPECT_TRUE(r.isRebuildPending());
    EXPECT_EQ(r.getParameter(0), 0.3);
    int relaidAt = -1;
    double lowest = 1;
    for (int i = 0; i < 2000; ++i) {
        const double wetBefore = r.getWetLevel();
        float l = noise(i), rr = noise(i + 1);
        r.process(&l, &rr);
        lowest = std::min(lowest, r.getWetLevel());
        if (r.tapDelay(2, 0, 0) != before && relaidAt < 0) {
            relaidAt = i;
            // Re-laid only once the wet level had faded to 0.01 or less.
            EXPECT_LE(wetBefore, 0.01);
            EXPECT_FALSE(r.isRebuildPending());
        }
        if (relaidAt < 0) {
            ASSERT_GT(wetBefore, 0.01) << i;
        }
    }
    // 0.5 down to 0.01 by 0.002 a sample: about 245 samples.
    EXPECT_NEAR(relaidAt, 245, 3);
    // 47.66 ms x (0.3 x 3.6 + 0.1) at 44.1 kHz.
    EXPECT_EQ(r.tapDelay(2, 0, 0), int(44100 * 47.66 * 1.18 / 1000));
    EXPECT_GT(lowest, 0.005);
    EXPECT_EQ(r.getWetLevel(), 0.5);
}

// A reverb whose rings cannot be allocated while `refuse` is set.
class RefusingReverb : public Reverb {
public:
    using Reverb::Reverb;
    bool refuse = false;

protected:
    std::unique_ptr<CircularBuffer> makeRing(int frames) override {
        return refuse ? nullptr : Reverb::makeRing(frames);
    }
};

TEST(Reverb, ALayoutThatCannotBeBuiltKeepsTheOldOneAndTheSound) {
    struct Case {
        double room;
        bool refuse;
        const char* why;
    };
    const Case cases[] = {
        {2, true, "a larger room whose rings cannot be allocated"},
        {1e9, false, "delays beyond an int"},
        {-5, false, "negative delays"},
    };
    for (const Case& c : cases) {
        RefusingReverb changed(kRate), untouched(kRate);
        runSilence(changed, 100);
        runSilence(untouched, 100);
        changed.refuse = c.refuse;
        changed.setParameter(0, c.room);
        EXPECT_EQ(changed.getParameter(0), 1) << c.why;
        EXPECT_FALSE(changed.isRebuildPending()) << c.why;
        for (int i = 0; i < 3000; ++i) {
            float l = noise(i), r = noise(i + 9);
            float l2 = l, r2 = r;
            changed.process(&l, &r);
            untouched.process(&l2, &r2);
            ASSERT_EQ(l, l2) << c.why << " " << i;
            ASSERT_EQ(r, r2) << c.why << " " << i;
        }
        EXPECT_EQ(changed.ringFrames(3), 48936) << c.why;
    }
}

TEST(Reverb, ShrinkingKeepsTheRingsAndGrowingReplacesThem) {
    Reverb r(kRate);
    r.setParameter(0, 0.5);
    runSilence(r, 1);
    EXPECT_EQ(r.ringFrames(3), 48936);  // room 1's ring is long enough for room 0.5
    // Room 3 needs a longer ring (149 x 10.9 + 3.54 = 1627.64 ms); room 2.9, handed over
    // before room 3 was taken, replaces it and carries that ring on (1574 ms fits in it).
    r.setParameter(0, 3);
    r.setParameter(0, 2.9);
    runSilence(r, 600);
    EXPECT_EQ(r.tapDelay(3, 2, 1), 69413);
    EXPECT_EQ(r.ringFrames(3), 2 * 71778);
    EXPECT_EQ(r.getParameter(0), 2.9);
}

// A stage's taps added in one pass give, bit for bit, what adding them one after another
// gives: taps whose reads wrap round the ring's end at different samples, a tap reading the
// frame pushed last, counts that are not whole fours, and no tap at all.
TEST(Reverb, TheRingAddsItsTapsInOnePassAsInTurn) {
    CircularBuffer ring(44100);
    ASSERT_TRUE(ring.resize(50));
    std::vector<float> a(50), b(50);
    for (int i = 0; i < 50; ++i) {
        a[size_t(i)] = float(std::sin(i * 0.7) * 3000) + 0.1f * float(i);
        b[size_t(i)] = float(std::cos(i * 0.3) * 2000) - 0.3f * float(i);
    }
    const float gains[4] = {0.7f, -0.25f, 0.33f, 0.9f};
    for (int pushed : {0, 17, 49})
        for (int taps = 0; taps <= 4; ++taps)
            for (int count : {1, 7, 30, 49}) {
                ring.clear();
                ring.pushFrames(a.data(), b.data(), 50);
                ring.pushFrames(b.data(), a.data(), pushed);
                const int from[4] = {1, 45, 12 + count, 33};
                for (int c = 0; c < 2; ++c) {
                    std::vector<float> inTurn(size_t(count), 1.5f), together = inTurn;
                    for (int t = 0; t < taps; ++t)
                        ring.addFrames(c, from[t], gains[t], inTurn.data(), count);
                    ring.addTaps(c, from, gains, taps, together.data(), count);
                    ASSERT_EQ(std::memcmp(inTurn.data(), together.data(), inTurn.size() * 4), 0)
                        << "pushed " << pushed << ", taps " << taps << ", count " << count
                        << ", channel " << c;
                }
            }
}

}  // namespace
