// The position path end to end: generated signals of every type at speeds and in both
// directions, clean, with sox's white noise and resampled by sox, through the library's
// context; and the quality figure against the noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio_io/timecode/TimecodeDecoder.h"
#include "tests/fixtures/timecode/SignalEncoder.h"

namespace {

struct Outcome {
    int firstLocked = -1;  // the first block whose position is within one symbol
    int held = 0;          // blocks after that within one symbol
    int checked = 0;       // blocks after that
    double worst = 0;      // largest error after lock, in symbols
    double quality = -1;
};

// Runs the signal through a context in 64-frame blocks. The position of each block's last
// hop is compared with the encoded position of the samples the decoder has seen by then:
// the context delays the position path by its input delay.
Outcome run(int type, const pilot::Stereo& s, const tcsignal::Options& o) {
    TimecodeDecoder* context = createTimecodeDecoder(512, o.rate);
    setTimecodeLevelDb(context, -40);
    setTimecodeSignalType(context, type);
    const int delay = context->inputDelay();
    Outcome out;
    constexpr int kBlock = 64;
    for (int at = 0, block = 0; at + kBlock <= s.frames(); at += kBlock, ++block) {
        double speeds[8], levels[8], positions[8];
        int count = 8;
        decodeTimecodeBlock(context, const_cast<float*>(s.left.data()) + at,
                            const_cast<float*>(s.right.data()) + at, kBlock, speeds, levels,
                            positions, &count);
        const double got = count >= 1 ? positions[count - 1] : -1.0;
        const double error = std::abs(got - tcsignal::positionAt(type, at + kBlock - delay, o));
        if (out.firstLocked < 0) {
            if (got >= 0 && error <= 1.0) out.firstLocked = block;
            continue;
        }
        ++out.checked;
        if (got >= 0 && error <= 1.0) ++out.held;
        out.worst = std::max(out.worst, got >= 0 ? error : 1e9);
    }
    out.quality = getTimecodeQuality(context);
    destroyTimecodeDecoder(context);
    return out;
}

// The speeds every type is played at: 0.5 to 2.0 both ways; type 5 just inside its range
// of 0.4 to 2.0, since a speed measured right at a limit straddles it from hop to hop.
std::vector<double> speedsOf(int type) {
    if (type == 5) return {1.0, -1.0, 0.42, -0.42, 1.95, -1.95, 0.7};
    return {1.0, -1.0, 0.5, -0.5, 2.0, -2.0, 1.3};
}

tcsignal::Options optionsFor(double speed) {
    tcsignal::Options o;
    o.speed = speed;
    o.startSymbols = speed < 0 ? 3000.3 : 1000.3;
    return o;
}

void expectLockedAndHeld(const Outcome& r) {
    ASSERT_GE(r.firstLocked, 0);
    // Locked within a quarter of a second of signal (64-frame blocks).
    EXPECT_LT(r.firstLocked * 64, 44100 / 4);
    EXPECT_EQ(r.held, r.checked) << "worst error " << r.worst << " symbols";
}

TEST(TimecodePositionSignals, CleanSignalsAtSpeedsAndBothDirections) {
    for (int type = 0; type <= 6; ++type) {
        for (const double speed : speedsOf(type)) {
            SCOPED_TRACE("type " + std::to_string(type) + " speed " + std::to_string(speed));
            const tcsignal::Options o = optionsFor(speed);
            expectLockedAndHeld(run(type, tcsignal::encode(type, 44100, o), o));
        }
    }
}

TEST(TimecodePositionSignals, WhiteNoiseAt30DbAndQualityWorseningWithNoise) {
    for (int type = 0; type <= 6; ++type) {
        for (const double speed : {1.0, -1.0, type == 5 ? 0.42 : 0.5, type == 5 ? 1.95 : 2.0}) {
            SCOPED_TRACE("type " + std::to_string(type) + " speed " + std::to_string(speed));
            const tcsignal::Options o = optionsFor(speed);
            const pilot::Stereo clean = tcsignal::encode(type, 44100, o);
            const pilot::Stereo noisy = tcsignal::withNoise(clean, 44100, 30);
            ASSERT_EQ(noisy.frames(), clean.frames());
            const Outcome atClean = run(type, clean, o);
            const Outcome at30 = run(type, noisy, o);
            expectLockedAndHeld(at30);
            if (speed == 1.0) {
                // More noise, larger decoder errors: the figure grows.
                const Outcome at20 = run(type, tcsignal::withNoise(clean, 44100, 20), o);
                EXPECT_LT(atClean.quality, at30.quality);
                EXPECT_LT(at30.quality, at20.quality);
            }
        }
    }
}

TEST(TimecodePositionSignals, ResampledBySoxTo48kHz) {
    for (int type = 0; type <= 6; ++type) {
        // The range is checked on the signal's speed per sample against the nominal rate,
        // 44100 / 48000 of the record's: type 5 at 0.42 would fall below it.
        for (const double speed : {1.0, -1.0, 0.5, 1.5}) {
            SCOPED_TRACE("type " + std::to_string(type) + " speed " + std::to_string(speed));
            tcsignal::Options o = optionsFor(speed);
            const pilot::Stereo s =
                pilot::throughSox(tcsignal::encode(type, 44100, o), 44100, "rate -v 48000");
            ASSERT_GT(s.frames(), 47000);
            o.rate = 48000;
            expectLockedAndHeld(run(type, s, o));
        }
    }
}

}  // namespace
