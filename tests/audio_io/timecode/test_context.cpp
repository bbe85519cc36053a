// The timecode library's context: per-type configuration, block decoding, speeds of every
// signal type at other speeds and backwards (through sox), and the input delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio_io/timecode/TimecodeDecoder.h"
#include "tests/fixtures/timecode/PilotEncoder.h"

namespace {

// Drives the timecode decoder with encoded pilot signals and compares the speeds, levels,
// positions and delayed input it returns with known values. Decoder owns one context for 512-frame
// blocks at 44100 Hz, sets its level and then its signal type, and frees it at the end of its
// scope. Its run() slices a signal into blocks and keeps one speed per block; tests that need
// levels, positions or the delay line call the library on the context directly. The decoder keeps
// its state between calls, so a test that wants a locked detector decodes a longer pilot first.
struct Decoder {
    explicit Decoder(int type) : context(createTimecodeDecoder(512, 44100)) {
        setTimecodeLevelDb(context, -37);
        setTimecodeSignalType(context, type);
    }
    ~Decoder() { destroyTimecodeDecoder(context); }
    // Decodes the signal in blocks of `block` frames; returns every block's first speed.
    std::vector<double> run(pilot::Stereo s, int block = 64) {
        std::vector<double> firstSpeeds;
        for (int at = 0; at + block <= s.frames(); at += block) {
            double speeds[17], levels[17], positions[17];
            // Goes in as the room in the arrays and comes back as the number of results, so it is
            // set again for each block. 64 frames give 3, and a 512-frame block needs the full 17.
            int count = block / 32 + 1;
            decodeTimecodeBlock(context, s.left.data() + at, s.right.data() + at, block, speeds,
                                levels, positions, &count);
            if (count > 0) firstSpeeds.push_back(speeds[0]);
        }
        return firstSpeeds;
    }
    TimecodeDecoder* context;
};

// Sorts its own copy, so the caller keeps the time order. An even length takes the upper middle
// value, and the vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TEST(TimecodeContext, EveryTypeReadsItsPilotAtOtherSpeedsAndBackwards) {
    // sox changes the speed by resampling, and `reverse` plays the record backwards; the
    // speed comes back within 0.5 % once the detector has locked.
    struct Case {
        const char* effects;
        double speed;
    } const cases[] = {{"speed 0.5", 0.5},         {"speed 0.8", 0.8}, {"", 1.0},
                       {"speed 1.25", 1.25},       {"speed 2.0", 2.0}, {"reverse", -1.0},
                       {"speed 1.5 reverse", -1.5}};
    for (int type = 0; type <= 6; ++type) {
        const pilot::Stereo nominal = pilot::encode(type, 1.0, 44100);
        for (const Case& c : cases) {
            const pilot::Stereo s =
                *c.effects ? pilot::throughSox(nominal, 44100, c.effects) : nominal;
            // Double speed leaves about 22050 of the 44100 frames. More than 20000 frames also
            // make 312 blocks, well over the 80 that are trimmed below.
            ASSERT_GT(s.frames(), 20000) << c.effects;
            Decoder d(type);
            const std::vector<double> speeds = d.run(s);
            // Skip the first 100 ms and the last blocks (sox's filter tails).
            const std::vector<double> held(speeds.begin() + 70, speeds.end() - 10);
            // Finds the speed farthest from the target, so the one check below bounds all the held
            // blocks.
            const double worst =
                *std::max_element(held.begin(), held.end(), [&](double a, double b) {
                    return std::fabs(a - c.speed) < std::fabs(b - c.speed);
                });
            EXPECT_NEAR(worst, c.speed, 0.005 * std::fabs(c.speed))
                << "type " << type << " " << c.effects << " median " << median(held);
        }
    }
}

TEST(TimecodeContext, TypesOutsideTheTableChangeNothingAndStayReady) {
    Decoder d(3);
    for (const int type : {7, -1}) {
        setTimecodeSignalType(d.context, type);
        EXPECT_EQ(d.context->signalType(), 3);
        EXPECT_EQ(d.context->inputDelay(), 128);
        EXPECT_EQ(d.context->speedDetector().getStages(), 0);
        const std::vector<double> speeds = d.run(pilot::encode(3, 1.0, 4096));
        // run() leaves out blocks without a result, so 64 speeds prove that no block came back
        // empty.
        ASSERT_EQ(speeds.size(), 4096u / 64);
        EXPECT_NEAR(speeds.back(), 1.0, 1e-3);
    }
}

TEST(TimecodeContext, ABlockWithoutAFrameRepeatsTheLastValues) {
    Decoder d(3);
    d.run(pilot::encode(3, 1.0, 4096));
    const double speed = getTimecodeSpeed(d.context), level = getTimecodeLevel(d.context);
    ASSERT_NEAR(speed, 1.0, 1e-3);
    // 16 frames complete no 32-sample hop.
    pilot::Stereo s = pilot::encode(3, 1.0, 16);
    double speeds[2] = {-5, -5}, levels[2] = {-5, -5}, positions[2] = {-5, -5};
    int count = 2;
    decodeTimecodeBlock(d.context, s.left.data(), s.right.data(), 16, speeds, levels, positions,
                        &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(speeds[0], speed);
    EXPECT_EQ(levels[0], level);
    EXPECT_EQ(positions[0], -1.0);
    EXPECT_EQ(speeds[1], -5.0);  // nothing beyond the count is written
}

TEST(TimecodeContext, PositionsAreUnknownWithOrWithoutPositionDecoding) {
    for (const bool on : {true, false}) {
        Decoder d(0);
        enableTimecodePositions(d.context, on);
        pilot::Stereo s = pilot::encode(0, 1.0, 512);
        double speeds[17], levels[17], positions[17];
        std::fill(positions, positions + 17, 5.0);
        int count = 17;
        decodeTimecodeBlock(d.context, s.left.data(), s.right.data(), 512, speeds, levels,
                            positions, &count);
        // 512 frames at 22050 Hz frames with a 16-sample hop: 16 results.
        ASSERT_EQ(count, 16);
        for (int i = 0; i < count; ++i) EXPECT_EQ(positions[i], -1.0);
        EXPECT_EQ(getTimecodeQuality(d.context), -1.0);
        EXPECT_EQ(getTimecodeDecoderValue(d.context), -1.0);
    }
}

TEST(TimecodeContext, AfterATypeChangeThePositionPathHearsSilenceFirst) {
    struct Case {
        int type, delay;
    } const cases[] = {{0, 256}, {2, 256}, {3, 128}, {5, 128}};
    for (const Case& c : cases) {
        // Starts from a different type than the case's own, so the call below is a real change:
        // type 3 starts from 0, the others from 3.
        Decoder d(c.type == 3 ? 0 : 3);
        d.run(pilot::encode(0, 1.0, 1024));  // fills the old delay line
        setTimecodeSignalType(d.context, c.type);
        ASSERT_EQ(d.context->inputDelay(), c.delay);
        // With opposite signs, swapped channels would fail the check as well as a wrong delay.
        pilot::Stereo s{std::vector<float>(512, 0.25f), std::vector<float>(512, -0.25f)};
        double speeds[17], levels[17], positions[17];
        int count = 17;
        decodeTimecodeBlock(d.context, s.left.data(), s.right.data(), 512, speeds, levels,
                            positions, &count);
        for (int i = 0; i < 512; ++i) {
            // For type 0 samples 0 to 255 are silence and sample 256 is the first input frame; for
            // type 3 the input begins at sample 128.
            const float want = i < c.delay ? 0.0f : 0.25f;
            ASSERT_EQ(d.context->delayedLeft()[i], want) << c.type << " " << i;
            ASSERT_EQ(d.context->delayedRight()[i], -want) << c.type << " " << i;
        }
    }
}

TEST(TimecodeContext, SampleRateScalesTheSpeed) {
    Decoder d(5);
    setTimecodeSampleRate(d.context, 48000);
    // The pilot is made for 44100 Hz. Reading the same samples as 48000 Hz makes the record seem
    // 48000 / 44100 = 1.088 times as fast.
    const std::vector<double> speeds = d.run(pilot::encode(5, 1.0, 8192));
    EXPECT_NEAR(speeds.back(), 48000.0 / 44100, 1e-3);
}

}  // namespace
