// The flanger, gate, bit crusher and stereo effect, one stereo frame at a time, and the
// block processing of those and of the echo and the tempo reader against their frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dsp/AdvancedEcho.h"
#include "dsp/BitCrusher.h"
#include "dsp/Flanger.h"
#include "dsp/Gapper.h"
#include "dsp/OptimalInterpolator.h"
#include "dsp/Reverb.h"
#include "dsp/StereoEffects.h"
#include "dsp/tempoControl.h"

namespace {

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

float noise(int i) {
    return float(((i * 7919 + 13) % 2001) - 1000) * 20;
}

// ---- Flanger ----

// The flanger reads both rings through one call: the same values as two readers reading
// alone, including the readers' kept coefficients (a reader that stays on its frame while
// the ring is written under it keeps what it worked out before), the wrap at either end
// of the ring and positions outside it.
TEST(Flanger, PairedRingReadsGiveTheSingleReadsValues) {
    const int count = 64;
    std::vector<float> rings[2] = {std::vector<float>(count), std::vector<float>(count)};
    for (int i = 0; i < count; ++i) {
        rings[0][i] = noise(i);
        rings[1][i] = noise(i + 1000);
    }
    SixPointInterpolator alone[2], paired[2];
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24);
    };
    double at[2] = {10.25, 40.5};
    for (int step = 0; step < 4000; ++step) {
        for (int c = 0; c < 2; ++c) {
            const double r = next();
            // Mostly a small move (often within the frame), now and then a jump, an end of
            // the ring or a place outside it.
            if (r < 0.6)
                at[c] += next() * 0.8;
            else if (r < 0.9)
                at[c] = next() * count;
            else if (r < 0.95)
                at[c] = r < 0.925 ? count - next() * 0.5 : next() * 2;
            else
                at[c] = r < 0.975 ? -next() : count + 1.0 + next();
            if (at[c] > count + 2) at[c] -= count;
        }
        float expected[2], got[2];
        for (int c = 0; c < 2; ++c) expected[c] = alone[c].read(rings[c].data(), 1, count, at[c]);
        SixPointInterpolator::readPair(paired[0], rings[0].data(), at[0], paired[1],
                                       rings[1].data(), at[1], count, &got[0], &got[1]);
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0)
            << "step " << step << " at " << at[0] << ", " << at[1];
        // The flanger writes its rings between reads.
        rings[step % 2][(step * 5) % count] = noise(step);
    }
}

// The flanger's reads side by side: each to the bits of a reader reading there first, inside
// the ring, across either end of it and outside it, in runs that are not whole fours.
TEST(Flanger, ReadsSideBySideGiveALoneReadsValues) {
    const int count = 64;
    std::vector<float> ring(count);
    for (int i = 0; i < count; ++i) ring[i] = noise(i);
    uint32_t seed = 11;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / double(1 << 24);
    };
    for (int n = 1; n <= 9; ++n) {
        for (int round = 0; round < 200; ++round) {
            std::vector<double> at(static_cast<size_t>(n));
            for (double& p : at) {
                const double r = next();
                p = r < 0.7   ? next() * count
                    : r < 0.8 ? count - next() * 3
                    : r < 0.9 ? next() * 2
                              : (r < 0.95 ? -next() : count + 1.0 + next() * 1e16);
            }
            std::vector<float> got(static_cast<size_t>(n));
            SixPointInterpolator::readEach(ring.data(), count, at.data(), got.data(), n);
            for (int k = 0; k < n; ++k) {
                SixPointInterpolator alone;
                const float expected = alone.read(ring.data(), 1, count, at[size_t(k)]);
                ASSERT_EQ(std::memcmp(&expected, &got[size_t(k)], sizeof expected), 0)
                    << "n " << n << " read " << k << " at " << at[size_t(k)];
            }
        }
    }
}

TEST(Flanger, StrengthZeroPassesTheInputUnchanged) {
    Flanger f(kRate);
    f.setParameter(5, 0.8);  // feedback and a second tap only fill the rings
    f.setParameter(7, 0.5);
    for (int i = 0; i < 5000; ++i) {
        float l = noise(i), r = noise(i + 99);
        f.process(&l, &r);
        ASSERT_EQ(l, noise(i)) << i;
        ASSERT_EQ(r, noise(i + 99)) << i;
    }
}

TEST(Flanger, SettingsReadBack) {
    struct Case {
        int id;
        double set, read;
        const char* why;
    };
    const Case cases[] = {
        {0, 1, 0.5, "the phase is set in quarter turns and read in half turns"},
        {3, 0.2, 1, "the speed is at least 1"},
        {3, 500, 500, ""},
        {4, 1e12, 2147483647, "a far offset saturates"},
        {2, 0.3, 0.3, "the raw automatic-sweep value"},
        {9, 5, 0, "unknown ids read 0"},
    };
    for (const Case& c : cases) {
        Flanger f(kRate);
        f.setParameter(c.id, c.set);
        EXPECT_NEAR(f.getParameter(c.id), c.read, 1e-6) << c.why;
    }
}

TEST(Flanger, SpeedOneSweepsInFourSamples) {
    Flanger f(kRate);
    f.setParameter(3, 0.2);
    const double quarters[] = {0.25, 0.5, 0.75, 1.0, 0.25, 0.5, 0.75, 1.0};
    for (double q : quarters) {
        float l = 0, r = 0;
        f.process(&l, &r);
        EXPECT_NEAR(f.getParameter(0), q, 1e-9);
    }
}

TEST(Flanger, PhaseAtOneDelaysByTheFullDepth) {
    // Automatic sweep off with the phase at π/2: sin² = 1, so the delay is 340 + 6 samples.
    Flanger f(kRate);
    f.setParameter(2, 0);
    f.setParameter(0, 1);
    f.setParameter(1, 1);
    std::vector<float> out;
    for (int i = 0; i < 2000; ++i) {
        float l = i == 1000 ? 10000 : 0, r = l;
        f.process(&l, &r);
        out.push_back(l);
    }
    int loudest = 1001;
    for (int i = 1001; i < 2000; ++i)
        if (std::fabs(out[size_t(i)]) > std::fabs(out[size_t(loudest)])) loudest = i;
    EXPECT_EQ(loudest, 1000 + 346);
    // The dry click, scaled by 1 - strength / 5.
    EXPECT_FLOAT_EQ(out[1000], 8000);
}

TEST(Flanger, FarOffsetsAndFeedbackStayBounded) {
    Flanger f(kRate);
    f.setParameter(1, 1);
    f.setParameter(4, -3e9);
    f.setParameter(5, 1);
    f.setParameter(6, 300);
    f.setParameter(7, 0.9);
    for (int i = 0; i < 20000; ++i) {
        float l = noise(i), r = noise(i + 5);
        f.process(&l, &r);
        ASSERT_TRUE(std::fabs(l) < 1e6 && std::fabs(r) < 1e6) << i;
    }
}

TEST(Flanger, ASweepFarFasterThanASampleKeepsThePhaseInItsRange) {
    Flanger f(kRate);
    f.setParameter(7, 1e30);  // the sweep period falls far below one sample
    for (int i = 0; i < 100; ++i) {
        float l = noise(i), r = noise(i + 5);
        f.process(&l, &r);
        ASSERT_EQ(l, noise(i));  // strength 0: still the input
        ASSERT_GE(f.getParameter(0), 0);
        ASSERT_LE(f.getParameter(0), 1);
    }
}

// ---- Gate ----

// The gain the gate puts on a frame of 1s, for each frame, with the counter of that frame.
std::map<int, float> gateGains(Gapper& g, int frames) {
    std::map<int, float> gains;
    for (int i = 0; i < frames; ++i) {
        float l = 1, r = 1;
        g.process(&l, &r);
        gains[int(g.getParameter(2))] = l;
    }
    return gains;
}

TEST(Gate, RampShapeOverOneCycle) {
    Gapper g;
    g.setParameter(0, 1000);
    g.setParameter(1, 1);
    const std::map<int, float> gains = gateGains(g, 1001);
    ASSERT_EQ(gains.size(), 1001u);  // counter values 0..1000
    for (const auto& [c, gain] : gains) {
        // Down by 0.01 a sample over 0..99, closed to 499, up over 500..599, then open.
        const double expected = c < 100   ? 1 - 0.01 * c
                                : c < 500 ? 0
                                : c < 600 ? 0.01 * (c - 500)
                                          : 1;
        ASSERT_NEAR(gain, expected, 1e-5) << c;
    }
}

TEST(Gate, LengthStrengthAndShapeCases) {
    struct Case {
        const char* why;
        int length;
        double strength, shape;
        int counter;  // the counter value looked at
        double gain;  // expected gain there
    };
    const Case cases[] = {
        {"length 5: no effect", 5, 1, 0, 300, 1},
        {"length 105: depth (105 - 5) / 200", 105, 1, 0, 30, 0.5},
        {"length 105, strength 0.5: depth 0.25", 105, 0.5, 0, 30, 0.75},
        {"sine at the cycle start: 0", 1000, 1, 1, 0, 0},
        {"sine in the middle: 1", 1000, 1, 1, 500, std::sin(511 * kPi / 1024)},
        {"sine, strength 0.5, middle: 1 - s + s", 1000, 0.5, 1, 500,
         0.5 * std::sin(511 * kPi / 1024) + 0.5},
    };
    for (const Case& c : cases) {
        Gapper g;
        g.setParameter(0, c.length);
        g.setParameter(1, c.strength);
        g.setParameter(3, c.shape);
        const std::map<int, float> gains = gateGains(g, 1200);
        if (c.length <= 5) {
            for (const auto& [counter, gain] : gains) ASSERT_EQ(gain, 1) << c.why;
            continue;
        }
        ASSERT_TRUE(gains.count(c.counter)) << c.why;
        EXPECT_NEAR(gains.at(c.counter), c.gain, 1e-5) << c.why;
    }
}

TEST(Gate, StereoOffsetShiftsTheRightChannelAndFarOffsetsWrap) {
    for (double offset : {250.0, 250.0 + 1001 * 2e6, -751.0}) {
        Gapper g;
        g.setParameter(0, 1000);
        g.setParameter(1, 1);
        g.setParameter(4, offset);
        std::map<int, float> left, right;
        for (int i = 0; i < 1001; ++i) {
            float l = 1, r = 1;
            g.process(&l, &r);
            left[int(g.getParameter(2))] = l;
            right[int(g.getParameter(2))] = r;
        }
        // d = (c + offset) mod 1000, and the offset as stored saturates first.
        const long long stored = (long long)g.getParameter(4);
        for (int c = 0; c <= 1000; ++c) {
            const int d = int(((c + stored) % 1000 + 1000) % 1000);
            ASSERT_EQ(right[c], left[d]) << "offset " << offset << " counter " << c;
        }
    }
}

TEST(Gate, TheSineTableIsFilledOnce) {
    Gapper first;
    const float* table = Gapper::sineTable();
    Gapper second;
    EXPECT_EQ(table, Gapper::sineTable());
    EXPECT_EQ(table[0], 0);
    EXPECT_FLOAT_EQ(table[512], 1);
    EXPECT_FLOAT_EQ(table[256], float(std::sin(kPi / 4)));
}

// ---- Bit crusher ----

TEST(BitCrusher, BitsOneIsStoredAsTwoAndLeavesThreeLevelsPerPolarity) {
    BitCrusher b;
    b.setParameter(0, 1);
    EXPECT_EQ(b.getParameter(0), 2);
    std::set<float> levels;
    for (int x = -32767; x <= 32767; x += 7) {
        float l = float(x), r = 0;
        b.process(&l, &r);
        levels.insert(l);
    }
    // q = 2 / 32767: trunc(x q) is -2..2, each divided by q again.
    const std::set<float> expected = {-32767.0f, -16383.5f, 0.0f, 16383.5f, 32767.0f};
    EXPECT_EQ(levels, expected);
}

TEST(BitCrusher, SixteenBitsAndNoDrivePassUnchanged) {
    BitCrusher b;
    b.setParameter(0, 24);
    for (int i = 0; i < 1000; ++i) {
        float l = noise(i) + 0.25f, r = noise(i + 7);
        b.process(&l, &r);
        ASSERT_EQ(l, noise(i) + 0.25f);
        ASSERT_EQ(r, noise(i + 7));
    }
}

TEST(BitCrusher, OverdriveFoldsThroughBothKnees) {
    // -5000 x 8 = -40000; past the first knee (0.9 x 32767): (-40000 + 29490.3) / 10 - 29490.3
    // = -30541.27, inside the second; a drive of 4 or more then divides by 2.66.
    struct Case {
        float drive, in, out;
    };
    const Case cases[] = {
        {8, -5000, float(-30541.270703125 / 2.66)},
        {8, 5000, float(30541.270703125 / 2.66)},
        {2, 10000, float((20000) / (2 / 1.5))},
        // 3 x 30000 = 90000: both knees, then divided by 3 / 1.5.
        {3, 30000,
         float((((90000 - 29490.30078125) / 10 + 29490.30078125 - 32767) / 20 + 32767) / 2)},
    };
    for (const Case& c : cases) {
        BitCrusher b;
        b.setParameter(2, c.drive);
        float l = c.in, r = -c.in;
        b.process(&l, &r);
        EXPECT_NEAR(l, c.out, 0.05) << c.drive << " " << c.in;
        EXPECT_NEAR(r, -c.out, 0.05) << c.drive << " " << c.in;
    }
}

// Hold lengths seen on a ramp input: each new held value starts a run (the frames before the
// first sample is taken hold the initial silence).
std::vector<int> holdLengths(BitCrusher& b, int frames) {
    std::vector<int> runs;
    float last = 0;
    int run = 0;
    for (int i = 0; i < frames; ++i) {
        float l = float(i + 1), r = 0;
        b.process(&l, &r);
        if (l != last) {
            if (last != 0) runs.push_back(run);
            run = 0;
        }
        last = l;
        ++run;
    }
    return runs;
}

class ScriptedCrusher : public BitCrusher {
public:
    explicit ScriptedCrusher(std::vector<int> values) : script(std::move(values)) {}

protected:
    int nextRandom() override { return script[next++ % script.size()]; }

private:
    std::vector<int> script;
    size_t next = 0;
};

TEST(BitCrusher, FractionalDownsampleHoldsOneLongerWhenTheDrawIsBelowTheFraction) {
    // 2.5: (2.5 - 2) x 1000 = 500 > r holds 3, else 2; r is taken mod 1000.
    ScriptedCrusher b({0, 499, 500, 999, 1499, 32767});
    b.setParameter(1, 2.5);
    const std::vector<int> runs = holdLengths(b, 2 + 3 + 3 + 2 + 2 + 3 + 2 + 3);
    const std::vector<int> expected = {3, 3, 2, 2, 3, 2};
    ASSERT_GE(runs.size(), expected.size());
    EXPECT_EQ(std::vector<int>(runs.begin(), runs.begin() + 6), expected);
}

TEST(BitCrusher, DownsampleTwoAndAHalfHoldsTwoAndThreeAboutEquallyOften) {
    BitCrusher b;
    b.setParameter(1, 2.5);
    std::vector<int> runs = holdLengths(b, 28000);
    ASSERT_GE(runs.size(), 10000u);
    runs.resize(10000);
    int twos = 0, threes = 0;
    for (int r : runs) {
        ASSERT_TRUE(r == 2 || r == 3) << r;
        (r == 2 ? twos : threes)++;
    }
    EXPECT_NEAR(double(twos) / 10000, 0.5, 0.03) << twos << " " << threes;
}

// ---- Stereo effect ----

TEST(StereoEffects, WidthBlendsTowardTheSideSignal) {
    struct Case {
        double width;
        float l, r, outL, outR;
    };
    const Case cases[] = {
        {0, 1000, -300, 1000, -300},
        {1, 1000, 1000, 0, 0},      // mono falls silent
        {1, 1000, 400, 600, -600},  // the side signal
        {0.5, 1000, 0, 1000, -500},
    };
    for (const Case& c : cases) {
        StereoEffects s;
        s.setParameter(0, c.width);
        EXPECT_EQ(s.getParameter(0), c.width);
        EXPECT_EQ(s.getParameter(1), 0);
        float l = c.l, r = c.r;
        s.process(&l, &r);
        EXPECT_FLOAT_EQ(l, c.outL) << c.width;
        EXPECT_FLOAT_EQ(r, c.outR) << c.width;
    }
}

// ---- Blocks against frames ----

// An effect's block processing beside a twin fed one frame at a time: equal to the last bit,
// over block sizes that split the gate's cycles and the crusher's holds anywhere.
// With a tolerance, each sample within it: the echo's block shelves round differently from
// their frame form, by a few millionths of the level, growing a little through the feedback;
// a wrong tap or hold would be off by thousands.
template <typename Effect>
void expectBlocksMatchFrames(Effect& blocks, Effect& frames, const std::string& why,
                             float tolerance = 0) {
    const int sizes[] = {1, 7, 64, 128, 129, 300, 513, 2};
    int t = 0;
    for (int round = 0; round < 40; ++round) {
        const int n = sizes[round % 8];
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            l[size_t(i)] = noise(t + i) * 1.7f;
            r[size_t(i)] = noise(t + i + 500) + 0.25f;
        }
        std::vector<float> fl = l, fr = r;
        float* pair[2] = {l.data(), r.data()};
        blocks.process(pair, n);
        for (size_t i = 0; i < size_t(n); ++i) frames.process(&fl[i], &fr[i]);
        for (size_t i = 0; i < size_t(n); ++i) {
            if (tolerance > 0) {
                ASSERT_NEAR(l[i], fl[i], tolerance) << why << ", left frame " << t + int(i);
                ASSERT_NEAR(r[i], fr[i], tolerance) << why << ", right frame " << t + int(i);
            } else {
                ASSERT_EQ(l[i], fl[i]) << why << ", left frame " << t + int(i);
                ASSERT_EQ(r[i], fr[i]) << why << ", right frame " << t + int(i);
            }
        }
        t += n;
    }
}

TEST(Blocks, GateBlocksMatchItsFrames) {
    struct Case {
        int length;
        double strength, shape, offset, counter;
    };
    const Case cases[] = {
        {250, 1, 0, 0, 0},
        {250, 1, 1, 0, 0},
        {1000, 0.5, 0, 0, 990},
        {1000, 0.7, 1, 0, 5e6},
        {6, 1, 1, 0, 0},
        {105, 1, 0, 0, 0},
        {1000, 1, 0, 250, 0},
        {1000, 1, 1, -751, 998},
        {250, 1, 1, 2e9, 0},
        {7, 0.3, 1, 3, 0},
        {88200, 1, 0, 8000, 87000},
        {250, 0, 1, 10, 0},
        {5, 1, 0, 0, 0},
        {1000, 1, std::nan(""), 0, 0},
    };
    for (const Case& c : cases) {
        Gapper blocks, frames;
        for (Gapper* g : {&blocks, &frames}) {
            g->setParameter(0, c.length);
            g->setParameter(1, c.strength);
            g->setParameter(3, c.shape);
            g->setParameter(4, c.offset);
            g->setParameter(2, c.counter);
        }
        const std::string why = "length " + std::to_string(c.length) + " strength " +
                                std::to_string(c.strength) + " shape " + std::to_string(c.shape) +
                                " offset " + std::to_string(c.offset);
        expectBlocksMatchFrames(blocks, frames, why);
        EXPECT_EQ(blocks.getParameter(2), frames.getParameter(2)) << why;
    }
}

TEST(Blocks, FlangerBlocksMatchItsFrames) {
    struct Case {
        double strength, sweep, speed, phase, offset, feedback, highPass, sound;
    };
    const Case cases[] = {
        {1, 1, 40000, 0, 0, 0, 0, 0},      {0.7, 1, 300, 0.5, 12, 0.5, 0, 0.4},
        {1, 1, 1, 0, -40, 0.9, 2000, 0.9}, {0.5, 0, 1000, 1, 3, 0.3, 0, 0.8},
        {1, 0, 1000, 0.25, 0, 0, 800, 0},  {1, 1, 2, 3.7, 150, 1, 11000, 1},
    };
    int index = 0;
    for (const Case& c : cases) {
        Flanger blocks(kRate), frames(kRate);
        for (Flanger* f : {&blocks, &frames}) {
            f->setParameter(0, c.phase);
            f->setParameter(1, c.strength);
            f->setParameter(2, c.sweep);
            f->setParameter(3, c.speed);
            f->setParameter(4, c.offset);
            f->setParameter(5, c.feedback);
            f->setParameter(6, c.highPass);
            f->setParameter(7, c.sound);
        }
        const std::string why = "case " + std::to_string(index++);
        expectBlocksMatchFrames(blocks, frames, why);
        EXPECT_EQ(blocks.getParameter(0), frames.getParameter(0)) << why;
    }
}

TEST(Blocks, BitCrusherBlocksMatchItsFrames) {
    struct Case {
        double bits, downsample, drive;
    };
    const Case cases[] = {
        {8, 2.5, 3},  {8, 1, 1},  {16, 2.5, 8}, {2, 7.25, 1},
        {12, 0.4, 2}, {24, 1, 1}, {4, 3, 5},    {8, -2, 3},
    };
    for (const Case& c : cases) {
        BitCrusher blocks, frames;
        for (BitCrusher* b : {&blocks, &frames}) {
            b->setParameter(0, c.bits);
            b->setParameter(1, c.downsample);
            b->setParameter(2, c.drive);
        }
        expectBlocksMatchFrames(blocks, frames,
                                "bits " + std::to_string(c.bits) + " downsample " +
                                    std::to_string(c.downsample) + " drive " +
                                    std::to_string(c.drive));
    }
}

TEST(Blocks, StereoWidthBlocksMatchItsFrames) {
    for (double width : {0.0, 0.5, 1.0, -0.3, 1.7}) {
        StereoEffects blocks, frames;
        blocks.setParameter(0, width);
        frames.setParameter(0, width);
        expectBlocksMatchFrames(blocks, frames, "width " + std::to_string(width));
    }
}

TEST(Blocks, TempoReaderBlocksMatchItsFrames) {
    // Ratio 1 read linearly is the chain's own; the others splice, and one block of more
    // than a ring passes the writer's wrap twice.
    struct Case {
        double ratio;
        bool sixPoint;
    };
    for (const Case& c : {Case{1, false}, Case{1, true}, Case{1.5, false}, Case{0.8, true}}) {
        tempoControl blocks(kRate, c.ratio, c.sixPoint), frames(kRate, c.ratio, c.sixPoint);
        expectBlocksMatchFrames(blocks, frames,
                                "ratio " + std::to_string(c.ratio) + (c.sixPoint ? " six" : ""));
        const int n = 2 * blocks.ringLength() + 5;
        std::vector<float> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = noise(int(i) + 3);
            r[i] = -noise(int(i));
        }
        std::vector<float> fl = l, fr = r;
        float* pair[2] = {l.data(), r.data()};
        blocks.process(pair, n);
        for (size_t i = 0; i < l.size(); ++i) frames.process(&fl[i], &fr[i]);
        EXPECT_EQ(l, fl);
        EXPECT_EQ(r, fr);
        EXPECT_EQ(blocks.writeIndex(), frames.writeIndex());
        EXPECT_EQ(blocks.readPosition(), frames.readPosition());
    }
}

TEST(Blocks, EchoBlocksMatchItsFrames) {
    // A short echo, so blocks longer than it take the frame path and shorter ones run the
    // shelves over the block's echoes; settings as id/value pairs.
    const std::vector<std::vector<std::pair<int, double>>> cases = {
        {{1, 300}, {2, 0.6}, {5, 300}, {4, 6000}},
        {{1, 300}, {2, 0.6}, {5, 300}, {7, 40}, {8, 1}},
        {{1, 300}, {2, 0.6}, {4, 6000}, {7, -200}, {9, 0.5}},
        {{1, 300}, {2, 0.6}, {5, 300}, {0, -0.8}},
        {{1, 300}, {2, 0.6}, {5, 300}, {6, 1}},
        {{1, 300}, {2, 0.6}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        AdvancedEcho blocks(kRate), frames(kRate);
        for (AdvancedEcho* e : {&blocks, &frames})
            for (const auto& [id, value] : cases[c]) e->setParameter(id, value);
        expectBlocksMatchFrames(blocks, frames, "case " + std::to_string(c), 1.0f);
        // The distance played backwards, summed per block instead of per frame.
        EXPECT_NEAR(blocks.getParameter(0), frames.getParameter(0), 1e-6) << "case " << c;
    }
}

TEST(Blocks, ReverbBlocksMatchItsFrames) {
    // Room 0 keeps the rings of room 1 with diffusers' taps shorter than most blocks, and
    // room 2.03 keeps the early reflections' ring of room 1 with a tap 103 frames short of
    // it, so those stages run in pieces of a block; the levels and shelves glide at the
    // start; then a room change (a re-layout waiting for the wet level) and a brightness
    // change (shelves gliding again) while running. Settings as id/value pairs. The settled
    // shelves' block form rounds differently from their frame form, as the echo's do; a wrong tap
    // or ring position would be off by thousands.
    const std::vector<std::vector<std::pair<int, double>>> cases = {
        {},
        {{0, 0}},
        {{0, 2.03}, {5, 1}, {2, 1}, {3, 0}},
        {{6, 1}, {1, 1}, {5, 0}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        Reverb blocks(kRate), frames(kRate);
        for (Reverb* r : {&blocks, &frames})
            for (const auto& [id, value] : cases[c]) r->setParameter(id, value);
        expectBlocksMatchFrames(blocks, frames, "case " + std::to_string(c), 0.5f);
        if (c == 2) {
            EXPECT_EQ(blocks.ringFrames(3) - blocks.tapDelay(3, 2, 1), 103);
        }
        for (Reverb* r : {&blocks, &frames}) r->setParameter(0, 0.4);
        expectBlocksMatchFrames(blocks, frames, "case " + std::to_string(c) + ", room 0.4", 0.5f);
        EXPECT_FALSE(blocks.isRebuildPending()) << c;
        EXPECT_EQ(blocks.tapDelay(4, 2, 1), frames.tapDelay(4, 2, 1)) << c;
        for (Reverb* r : {&blocks, &frames}) r->setParameter(2, 0.1);
        expectBlocksMatchFrames(blocks, frames, "case " + std::to_string(c) + ", brightness", 0.5f);
    }
}

}  // namespace
