#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ReferenceInterpolator.h"
#include "engine/player/Resample.h"

using namespace enginetest;

namespace {

std::vector<int16_t> noise(size_t samples, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-20000, 20000);
    std::vector<int16_t> v(samples);
    for (auto& x : v) x = int16_t(dist(gen));
    return v;
}

// Quality settings give 4, 7, 13 and 35 taps; engines also use 3/4 and 3/2 of them.
TEST(Resample, TableSizesAndClamping) {
    struct Case {
        int asked, taps;
    } cases[] = {{0, 4},   {3, 4},   {4, 4},   {7, 7},     {9, 9},     {13, 13},
                 {19, 19}, {35, 35}, {52, 52}, {100, 100}, {200, 100}, {-5, 4}};
    for (const auto& c : cases) {
        Resample r;
        r.buildTable(c.asked);
        EXPECT_EQ(r.getTaps(), c.taps) << c.asked;
        EXPECT_EQ(r.getTableLength(), (c.taps - 1) * 2048) << c.asked;
    }
    Resample r;
    EXPECT_EQ(r.getTableLength(), 6144);  // a fresh reader has a 4-tap table
}

TEST(Resample, TableFollowsTheKaiserDesign) {
    for (int taps : {4, 7, 9, 13, 19, 35, 52}) {
        Resample r;
        r.buildTable(taps);
        const Design d = design(taps);
        for (int i = 0; i < d.length; i += 97)
            ASSERT_NEAR(r.getTable()[i], d.h[i], 2e-6) << taps << " taps, entry " << i;
    }
}

// A constant buffer read at whole frames away from the ends comes back scaled by the
// sum of the table entries at whole periods.
TEST(Resample, ConstantSignalGainPerQuality) {
    struct Case {
        int taps;
        double published;  // the designed figure, where one was given
    } cases[] = {{4, 0.9499}, {7, 0}, {13, 1.0014}, {35, 1.00005}};
    std::vector<int16_t> s(2 * 4000, 10000);
    for (const auto& c : cases) {
        const Design d = design(c.taps);
        double gain = d.h[0];
        for (int i = 4096; i < d.length - 1; i += 4096) gain += 2 * d.h[i];
        // The right half stops one entry earlier than the left: only matters when the
        // last whole period is the table's last entry, which it never is.
        if (c.published > 0) {
            EXPECT_NEAR(gain, c.published, 6e-5) << c.taps;
        }
        Resample r;
        r.buildTable(c.taps);
        r.bind(4000, 4000, s.data(), 2);
        for (double p : {500.0, 2000.0, 3000.0})
            for (int ch : {0, 1}) EXPECT_NEAR(r.read(p, 1, ch), 10000 * gain, 0.02) << c.taps;
    }
}

// Above speed 1 the filter is stretched to cut lower; its level stays that of speed 1
// (within the ripple of sampling the filter more densely), so faster play is not louder.
TEST(Resample, DecimatingKeepsTheLevel) {
    const long frames = 300000;
    std::vector<int16_t> s(frames, 10000);
    for (int taps : {4, 13, 35}) {
        Resample r;
        r.buildTable(taps);
        r.bind(frames, frames, s.data(), 1);
        const double atSpeed1 = r.read(150000, 1, 0);
        for (double step : {1.08, 2.0, 3.7})
            EXPECT_NEAR(r.read(150000.25, step, 0), atSpeed1, atSpeed1 * 0.03)
                << taps << " taps, step " << step;
    }
}

TEST(Resample, InterpolatingAndDecimatingSincMatchTheDesign) {
    // Long enough that the decimating read's margin (a whole table length of frames on
    // either side) holds for 35 taps.
    const long frames = 200000;
    const auto s = noise(2 * frames, 7);
    for (int taps : {4, 13, 35}) {
        const Design d = design(taps);
        Resample r;
        r.buildTable(taps);
        r.bind(frames, frames, s.data(), 2);
        // Steps up to 1 walk the table at 4096 entries per frame; above 1 the table is
        // stretched: at speed 2 entries 0, 2048, 4096... take twice the source frames.
        for (double step : {-1.0, 0.5, 1.0, 1.5, 2.0, 3.7}) {
            const double a = step > 1 ? 4096 / step : 4096;
            for (double p : {100000.0, 100000.25, 100000.5, 112345.678}) {
                for (int ch : {0, 1}) {
                    double expected = sincRead(d, s, 2, ch, p, a);
                    if (std::fabs(expected) > 80000) expected = polyRead(s, 2, ch, frames, p);
                    ASSERT_NEAR(r.read(p, step, ch), expected, 0.05)
                        << taps << " taps, step " << step << ", p " << p;
                }
            }
        }
    }
}

TEST(Resample, EdgesUseThePolynomialAndReadZeroBeyond) {
    const long frames = 3000;
    const auto s = noise(frames, 11);  // mono
    // Length 3000, of which 2000 decoded: the readable end is frame 2000.
    const long readable = 2000;
    for (int taps : {4, 7, 13, 35}) {
        Resample r;
        r.buildTable(taps);
        r.bind(frames, readable, s.data(), 1);
        struct Case {
            double p;
            const char* why;
        } cases[] = {
            {0.0, "first frame"},
            {0.5, "neighbours before 0 read 0"},
            {taps - 0.25, "within taps of the start"},
            {double(taps), "n - taps must be above 0"},
            {readable - taps + 0.5, "n + taps reaches the readable end"},
            {readable - 0.5, "last readable frame"},
            {readable + 1.25, "beyond the readable end"},
            {2500.0, "far beyond"},
        };
        for (const auto& c : cases)
            EXPECT_NEAR(r.read(c.p, 1, 0), polyRead(s, 1, 0, readable, c.p), 0.01)
                << taps << " taps: " << c.why;
        // One frame further in, the sinc takes over.
        EXPECT_NEAR(r.read(taps + 1.5, 1, 0), sincRead(design(taps), s, 1, 0, taps + 1.5, 4096),
                    0.05)
            << taps;
    }
    Resample r;
    r.buildTable(13);
    r.bind(frames, readable, s.data(), 1);
    // Mono readers give the one channel for either channel index.
    EXPECT_EQ(r.read(1000.3, 1, 1), r.read(1000.3, 1, 0));
    for (double p : {-0.001, -1.0, -1e6}) EXPECT_EQ(r.read(p, 1, 0), 0.0f) << p;
    // Decoding more makes the same position a sinc read with the new data: no stale
    // cached polynomial.
    EXPECT_NEAR(r.read(1995.5, 1, 0), polyRead(s, 1, 0, 2000, 1995.5), 0.01);
    r.bind(frames, 3000, s.data(), 1);
    EXPECT_NEAR(r.read(1995.5, 1, 0), sincRead(design(13), s, 1, 0, 1995.5, 4096), 0.05);
    // Nothing bound reads silence.
    Resample empty;
    EXPECT_EQ(empty.read(10, 1, 0), 0.0f);
}

// The two-channel read is the one-channel read done twice, to the last bit: near both
// ends (polynomial), inside (sinc), decimating, for hostile values that fall back, and
// where a mono buffer or a ring takes the plain reads.
TEST(Resample, StereoReadEqualsTwoChannelReads) {
    const uint32_t frames = 3000, readable = 2500;
    std::vector<int16_t> s = noise(size_t(frames) * 2, 5);
    // A loud square burst drives the sinc past its plausibility limit on one channel.
    for (int i = 1200; i < 1260; ++i) s[size_t(i) * 2] = int16_t(i % 2 ? 32767 : -32768);
    const double positions[] = {-3.0,   -0.5,   0.25,   3.7,    12.5, 700.123,
                                1230.5, 2491.9, 2499.5, 2600.0, 1e12};
    for (int taps : {4, 13, 35}) {
        Resample r;
        r.buildTable(taps);
        r.bind(frames, readable, s.data(), 2);
        for (double step : {0.5, 1.0, 1.08, 3.0})
            for (double p : positions) {
                float l, rr;
                r.readStereo(p, step, l, rr);
                EXPECT_EQ(l, r.read(p, step, 0)) << taps << " taps, " << p << " step " << step;
                EXPECT_EQ(rr, r.read(p, step, 1)) << taps << " taps, " << p << " step " << step;
            }
    }
    Resample mono, ring;
    mono.buildTable(13);
    mono.bind(frames * 2, frames * 2, s.data(), 1);
    ring.buildTable(13);
    ring.bindRing(frames, s.data(), 2);
    for (double p : {5.5, 1000.25, 2999.5}) {
        float l, r;
        mono.readStereo(p, 1, l, r);
        EXPECT_EQ(l, mono.read(p, 1, 0));
        EXPECT_EQ(r, mono.read(p, 1, 1));
        ring.readStereo(p, 1, l, r);
        EXPECT_EQ(l, ring.read(p, 1, 0));
        EXPECT_EQ(r, ring.read(p, 1, 1));
    }
    // A ring long enough for reads inside it, away from its wrap point, at speeds up to
    // 1 and stretched, forwards and backwards, and at both of its ends.
    const uint32_t ringFrames = 60000;
    std::vector<int16_t> ringPcm = noise(size_t(ringFrames) * 2, 9);
    for (int i = 30000; i < 30060; ++i)
        ringPcm[size_t(i) * 2 + 1] = int16_t(i % 2 ? 32767 : -32768);
    Resample longRing;
    longRing.buildTable(13);
    longRing.bindRing(ringFrames, ringPcm.data(), 2);
    for (double step : {1.0, 0.93, 1.3, -1.0})
        for (double p : {3.5, 24575.0, 24577.0, 30000.0, 30020.25, 35420.5, 35422.75, 59990.5})
            for (int i = 0; i < 3; ++i) {
                float l, r;
                longRing.readStereo(p + i, step, l, r);
                EXPECT_EQ(l, longRing.read(p + i, step, 0)) << p + i << " step " << step;
                EXPECT_EQ(r, longRing.read(p + i, step, 1)) << p + i << " step " << step;
            }
    // Runs of reads at one fraction of a frame (a speed of exactly 1), two runs
    // interleaved as a crossfade reads them, and a table rebuilt between runs: the
    // stereo read keeps what it worked out for a fraction, and must still give the
    // one-channel reads' values.
    Resample run;
    for (int taps : {13, 4, 100, 13}) {
        run.buildTable(taps);
        run.bind(frames, frames, s.data(), 2);
        for (double step : {1.0, 1.08})
            // The last fraction puts a tap's table position a hair below a whole one.
            for (double frac : {0.0, 0.25, 0.9999999, 1 - 0x1p-34}) {
                for (int i = 0; i < 6; ++i) {
                    for (double p : {300 + i + frac, 2000.5 + i}) {
                        float l, r;
                        run.readStereo(p, step, l, r);
                        EXPECT_EQ(l, run.read(p, step, 0)) << taps << " taps, " << p;
                        EXPECT_EQ(r, run.read(p, step, 1)) << taps << " taps, " << p;
                    }
                }
            }
    }
}

// A run reads every position as readStereo does, to the last bit, with the wide reads on
// and off: runs that cross into the margin at either end of the readable part, hold a
// hostile position mid-run, repeat frames (a step under 1) or land on whole table steps.
TEST(Resample, RunsReadAsSingleFrames) {
    const uint32_t frames = 3000, readable = 2500;
    std::vector<int16_t> s = noise(size_t(frames) * 2, 9);
    for (int i = 1200; i < 1260; ++i) s[size_t(i) * 2 + 1] = int16_t(i % 2 ? 32767 : -32768);
    struct Case {
        const char* name;
        double start, step;
        double hostile;  // put at the run's 11th position when not zero
    };
    const Case cases[] = {
        {"inside, a 48 kHz step", 600.3, 44100.0 / 48000, 0},
        {"inside, stretched", 600.3, 0.5, 0},
        {"inside, whole table steps", 600.0 + 1.0 / 4096, 0.75, 0},
        {"into the start margin", -9.7, 0.91875, 0},
        {"into the end margin", 2440.2, 0.91875, 0},
        {"past the readable part", 2480.6, 1.0, 0},
        {"a NaN mid-run", 900.1, 0.91875, std::nan("")},
        {"a huge position mid-run", 900.1, 0.91875, 3e9},
        {"a negative position mid-run", 900.1, 0.91875, -4.5},
        {"through the loud burst", 1190.37, 0.91875, 0},
    };
    for (int taps : {4, 13, 16}) {
        Resample r;
        r.buildTable(taps);
        r.bind(frames, readable, s.data(), 2);
        for (const Case& c : cases) {
            std::vector<double> at(77);
            for (size_t k = 0; k < at.size(); ++k) at[k] = c.start + double(k) * c.step;
            if (c.hostile != 0) at[10] = c.hostile;
            for (bool wide : {true, false}) {
                Resample::allowWideReads(wide);
                std::vector<float> left(at.size()), right(at.size());
                r.readStereoRun(at.data(), int(at.size()), c.step, left.data(), right.data());
                for (size_t k = 0; k < at.size(); ++k) {
                    float l, rr;
                    r.readStereo(at[k], c.step, l, rr);
                    ASSERT_EQ(l, left[k]) << c.name << ", " << taps << " taps, frame " << k
                                          << (wide ? ", wide" : "");
                    ASSERT_EQ(rr, right[k]) << c.name << ", " << taps << " taps, frame " << k
                                            << (wide ? ", wide" : "");
                }
            }
        }
    }
    Resample::allowWideReads(true);
}

}  // namespace
