// The speed detector: pilot to speed, level to confidence, sample-rate correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "audio_io/timecode/SpeedDetector.h"
#include "tests/fixtures/timecode/PilotEncoder.h"

namespace {

// Set up as the library sets it up for signal type 0 (pilot at 8 bins of 22050 Hz frames).
std::unique_ptr<SpeedDetector> typeZeroDetector(bool warmup = true) {
    auto d = std::make_unique<SpeedDetector>(44100, 32, 1, warmup, 0.125);
    d->setShelfGain(0.0001);
    d->setLevelThreshold(-30);
    d->setLevelSlope(2);
    d->configure(1, 16, 5, true);
    d->setSpeedScale(1.0 / 8);
    d->setShelfCutoff(80);
    d->reset();
    if (!warmup) d->setHopCounter(0);
    return d;
}

struct Results {
    std::vector<double> speeds, levels;
    std::vector<int> spreads;
};

// Feeds the signal in 64-frame blocks, as the decoder does.
Results run(SpeedDetector& d, pilot::Stereo s, double rate = 44100) {
    Results r;
    for (int at = 0; at + 64 <= s.frames(); at += 64) {
        double speeds[8], levels[8];
        std::int32_t spreads[8];
        int count = 8;
        d.process(s.left.data() + at, s.right.data() + at, 64, speeds, levels, spreads, &count,
                  rate);
        for (int i = 0; i < count; ++i) {
            r.speeds.push_back(speeds[i]);
            r.levels.push_back(levels[i]);
            r.spreads.push_back(spreads[i]);
        }
    }
    return r;
}

// The speeds after the first `skip` results.
std::vector<double> tail(const std::vector<double>& v, size_t skip) {
    return {v.begin() + long(std::min(skip, v.size())), v.end()};
}

TEST(SpeedDetector, NominalPilotReadsOneAndSwappedChannelsTheNegative) {
    for (const int sign : {1, -1}) {
        auto d = typeZeroDetector();
        const pilot::Stereo s = pilot::encode(0, 1.0, 44100);
        const Results r = run(*d, sign > 0 ? s : pilot::swapped(s));
        // 44100 frames, decimated by 2, one result per 16: 1378 results.
        ASSERT_EQ(r.speeds.size(), 1378u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(r.speeds[size_t(i)], 0.0);  // warm-up
        for (double v : tail(r.speeds, 20)) ASSERT_NEAR(v, sign * 1.0, 1e-3);
        for (double v : tail(r.levels, 20)) ASSERT_NEAR(v, 1.0, 1e-3);
    }
}

TEST(SpeedDetector, WithoutWarmUpTheFirstHopsMeasure) {
    // Hop 3 is inside the five-hop warm-up; with two levels seen, the three-point level
    // smoother no longer reads a zero.
    for (const bool warmup : {true, false}) {
        auto d = std::make_unique<SpeedDetector>(44100, 32, 1, warmup, 0.125);
        d->configure(0, 32, 3, false);
        d->setSpeedScale(1.0 / 7);
        d->setLevelThreshold(-30);
        d->setLevelSlope(2);
        const Results r = run(*d, pilot::encode(3, 1.0, 44100 / 4));
        ASSERT_GE(r.speeds.size(), 12u);
        for (size_t i = 2; i < 5; ++i) {
            if (warmup) {
                EXPECT_EQ(r.speeds[i], 0.0) << i;
            } else {
                EXPECT_NEAR(r.speeds[i], 1.0, 0.05) << i;
            }
        }
        // The ring is full after 8 hops of 32.
        for (size_t i = 8; i < 12; ++i) EXPECT_NEAR(r.speeds[i], 1.0, 1e-3) << i;
    }
}

TEST(SpeedDetector, TheSameRecordSampledAt48kHzReadsOneAtThatRate) {
    const pilot::Stereo s = pilot::throughSox(pilot::encode(0, 1.0, 44100), 44100, "rate 48000");
    ASSERT_GT(s.frames(), 40000);
    auto d = typeZeroDetector();
    const Results r = run(*d, s, 48000);
    for (double v : tail(r.speeds, 40)) ASSERT_NEAR(v, 1.0, 0.005);
}

TEST(SpeedDetector, SilenceReadsSpeedZeroWithConfidenceNearZero) {
    auto d = typeZeroDetector();
    pilot::Stereo s{std::vector<float>(8192, 0.0f), std::vector<float>(8192, 0.0f)};
    const Results r = run(*d, s);
    ASSERT_FALSE(r.speeds.empty());
    for (size_t i = 0; i < r.speeds.size(); ++i) {
        EXPECT_EQ(r.speeds[i], 0.0);
        // -160 dB is 130 dB under the threshold: 1/pi atan(-260) + 0.5.
        EXPECT_NEAR(r.levels[i], std::atan(-260.0) / std::numbers::pi + 0.5, 1e-6);
    }
}

TEST(SpeedDetector, ConfidenceCurveAroundTheThreshold) {
    // The level the detector measures for this pilot: with threshold 0 and a shallow slope
    // the curve can be inverted.
    const pilot::Stereo s = pilot::encode(0, 1.0, 16384, 44100, 0.05);
    auto d = typeZeroDetector();
    d->setLevelThreshold(0);
    d->setLevelSlope(0.01);
    const double c = run(*d, s).levels.back();
    const double levelDb = std::tan((c - 0.5) * std::numbers::pi) / 0.01;
    // Within the small losses of the decimator and the rumble filter.
    EXPECT_NEAR(levelDb, 20 * std::log10(0.05), 0.5);

    struct Case {
        double overThreshold;
        double expected;  // 1/pi atan(2u) + 0.5, u ten times the dB above the threshold
    } const cases[] = {{-3, 0.053}, {-1, 0.148}, {0, 0.5}, {1, 0.984}, {3, 0.995}};
    for (const Case& k : cases) {
        auto e = typeZeroDetector();
        e->setLevelThreshold(levelDb - k.overThreshold);
        const Results r = run(*e, s);
        EXPECT_NEAR(r.levels.back(), k.expected, 0.002) << k.overThreshold;
        for (double v : r.levels) ASSERT_LE(v, 1.0);
        for (size_t i = 0; i < r.levels.size(); ++i) {
            if (r.levels[i] < 0.005) {
                ASSERT_EQ(r.speeds[i], 0.0);
            }
        }
    }
}

TEST(SpeedDetector, ConfigureBeyondTheStagesItWasBuiltForChangesNothing) {
    auto d = typeZeroDetector();
    for (const int stages : {2, -1}) {
        d->configure(stages, 64, 3, false);
        EXPECT_EQ(d->getStages(), 1);
        EXPECT_EQ(d->getHop(), 16);
        EXPECT_EQ(d->trackerLength(), 5);
    }
    // Still measuring, and still with the median's delay.
    const Results r = run(*d, pilot::encode(0, 1.0, 8192));
    EXPECT_NEAR(r.speeds.back(), 1.0, 1e-3);
}

TEST(SpeedDetector, DecimatorSnapshotRestoresTheSameOutput) {
    auto d = typeZeroDetector();
    run(*d, pilot::encode(0, 0.9, 4096));
    const int size = d->getDecimatorStateSize();
    EXPECT_EQ(size, (2 + 2 + 1) * 1 + 1);
    std::vector<double> left(static_cast<size_t>(size)), right(static_cast<size_t>(size));
    d->getDecimatorState(left.data(), right.data());
    const float shelfLeft = d->getShelfStateLeft(), shelfRight = d->getShelfStateRight();
    const pilot::Stereo next = pilot::encode(0, 0.9, 64);
    pilot::Stereo a = next, b = next;
    double speeds[4], levels[4];
    std::int32_t spreads[4];
    int count = 4;
    d->process(a.left.data(), a.right.data(), 64, speeds, levels, spreads, &count, 44100);
    d->setDecimatorState(left.data(), right.data());
    d->setShelfStateLeft(shelfLeft);
    d->setShelfStateRight(shelfRight);
    count = 4;
    d->process(b.left.data(), b.right.data(), 64, speeds, levels, spreads, &count, 44100);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

}  // namespace
