// The table-driven timecode decoder's sample path: peaks, hysteresis, direction, speed,
// polarity and the read-outs by id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_io/timecode/TableDecoder.h"
#include "tests/fixtures/TimecodeSignal.h"
#include "tests/support/TestSupport.h"

using timecodesignal::Player;
using timecodesignal::Record;

namespace {

constexpr double kRate = 44100;

// One stereo sample on the 16-bit scale (up to about 32767) rather than -1 to 1, which is why the
// hysteresis figures below run into the hundreds and thousands.
struct Frame {
    float l, r;
};

// Collects the Player's callback output into a vector, so that one rendering can be fed to several
// decoders or written to a file. The Player always runs at kRate, so a decoder fed from here must
// be built for the same rate.
std::vector<Frame> render(const Record& rec, double speed, int frames, double amplitude = 12000,
                          double start = 1000) {
    std::vector<Frame> out;
    Player p(rec, kRate, start, amplitude);
    p.play(speed, frames, [&](float l, float r) { out.push_back({l, r}); });
    return out;
}

}  // namespace

TEST(TableDecoder, ConstantInputRaisesNoFlag) {
    for (float level : {0.0f, 5000.0f, -12000.0f}) {
        TableDecoder d(kRate);
        // The band filter's answer to the input being switched on may end in one peak.
        for (int i = 0; i < 20000; ++i) d.processSample(level, level);
        // The results are dropped on purpose: reading takes away a flag left by the switch-on
        // peak, so the checks below see just what the 40000 steady samples raise. The cycle count
        // can't be cleared this way, so it is saved and compared instead.
        d.hasNewCycle();
        d.hasNewStableSpeed();
        const double cycles = d.getParameter(kVinylCycleCount, 0);
        for (int i = 0; i < 40000; ++i) d.processSample(level, level);
        EXPECT_FALSE(d.hasNewCycle()) << level;
        EXPECT_FALSE(d.hasNewPosition()) << level;
        EXPECT_FALSE(d.hasNewStableSpeed()) << level;
        EXPECT_EQ(d.getParameter(kVinylCycleCount, 0), cycles) << level;
    }
}

// 600 frames are under 14 ms, about 16 periods of the carrier, so this also limits how long the
// decoder may take to lock on.
TEST(TableDecoder, QuadratureCarrierGivesDirectionAndSpeedQuickly) {
    // 1200 Hz, the right channel leading: kind 0 at nominal speed.
    const auto frames = render(Record::carrier(0), 1.0, 600);
    for (bool swapped : {false, true}) {
        TableDecoder d(kRate);
        // Swapping the channels turns a right-leading carrier into a left-leading one, which is
        // the same signal a record gives when it turns backwards.
        for (const Frame& f : frames) swapped ? d.processSample(f.r, f.l) : d.processSample(f.l, f.r);
        const int direction = swapped ? -1 : 1;
        EXPECT_EQ(d.getParameter(kVinylDirection, 0), direction);
        EXPECT_NEAR(d.getSpeed(), direction * 1.0, 0.01);
        // 44100 / 1200 is 36.75 samples per period, and the value read here is half of that. It is
        // the nominal length, so it stays positive and the same for both directions.
        EXPECT_NEAR(d.getSamplesPerCycle(), 18.375, 1e-9);
    }
}

TEST(TableDecoder, SpeedFollowsEveryKindAndRate) {
    struct Case {
        int kind;
        double rate;
        double speed;
    };
    for (const Case& c : {Case{0, 44100, 0.5}, Case{1, 48000, 1.3}, Case{2, 44100, -0.8},
                          Case{4, 96000, 1.0}, Case{6, 48000, -1.5}, Case{4, 44100, 2.5}}) {
        TableDecoder d(c.rate);
        d.setParameter(kVinylKind, c.kind);
        // The start lies well inside the record, so the cases with negative speed have coded
        // signal behind the needle to play.
        Player p(Record::coded(c.kind, 20000), c.rate, 5000);
        // A tenth of a second at the case's own rate: 4410 frames at 44100 Hz, 9600 at 96000 Hz.
        p.play(c.speed, int(c.rate / 10), [&](float l, float r) { d.processSample(l, r); });
        // The tolerance is one percent of the speed; fabs keeps it positive for the backward
        // cases.
        EXPECT_NEAR(d.getSpeed(), c.speed, 0.01 * std::fabs(c.speed)) << c.kind << " " << c.rate;
    }
}

TEST(TableDecoder, SpeedMethodsZeroAndOneMeasureOverTheSpan) {
    for (int method : {0, 1}) {
        TableDecoder d(kRate);
        d.setParameter(kVinylMethod, method);
        for (const Frame& f : render(Record::carrier(0), 0.75, 4410)) d.processSample(f.l, f.r);
        EXPECT_NEAR(d.getSpeed(), 0.75, 0.0075) << method;
    }
    // With method 3 no speed is measured, so the read-out stays at exactly 0 although the carrier
    // is a good one.
    TableDecoder none(kRate);
    none.setParameter(kVinylMethod, 3);
    for (const Frame& f : render(Record::carrier(0), 1.0, 4410)) none.processSample(f.l, f.r);
    EXPECT_EQ(none.getSpeed(), 0);
}

// An independent resampler checks the decoder here, so an error shared by the Player and the
// decoder can't cancel itself out. The test needs the sox program on the path.
TEST(TableDecoder, SoxResampledCarriersReadBackWithinOnePercent) {
    testsupport::TempDir dir("cvn-tablecode");
    ASSERT_FALSE(dir.path().empty());
    const std::string in = dir.file("carrier.raw");
    {
        std::FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_TRUE(f);
        // Interleaved 16-bit pairs, left first, to match the raw format given to sox below. Raw
        // files have no header, so the two must be changed together.
        for (const Frame& fr : render(Record::coded(0, 50000), 1.0, 44100)) {
            const int16_t s[2] = {int16_t(fr.l), int16_t(fr.r)};
            std::fwrite(s, 2, 2, f);
        }
        std::fclose(f);
    }
    struct Case {
        std::string effect;
        double speed;
    };
    // The expected speed is the sox factor itself. Reversing the samples in time also reverses
    // which channel leads, hence the minus sign.
    for (const Case& c : {Case{"speed 0.5", 0.5}, Case{"speed 0.8", 0.8}, Case{"speed 1.25", 1.25},
                          Case{"speed 1.5", 1.5}, Case{"reverse", -1.0},
                          Case{"speed 0.7 reverse", -0.7}}) {
        const std::string out = dir.file("out.raw");
        const std::string fmt = "-r 44100 -c 2 -b 16 -e signed -t raw";
        int status = 0;
        // The speed effect only changes the rate the samples are taken to have; the closing rate
        // effect resamples to 44100 Hz, the rate the decoder is built for.
        testsupport::runCommand("sox " + fmt + " '" + in + "' " + fmt + " '" + out + "' " +
                                    c.effect + " rate 44100 2>&1",
                                &status);
        ASSERT_EQ(status, 0) << c.effect;
        std::FILE* f = std::fopen(out.c_str(), "rb");
        ASSERT_TRUE(f);
        TableDecoder d(kRate);
        int16_t s[2];
        int frames = 0;
        double sum = 0;
        int measured = 0;
        while (std::fread(s, 2, 2, f) == 2) {
            d.processSample(s[0], s[1]);
            // Skip the start and sox's fades at the ends.
            if (++frames > 4410 && frames % 100 == 0 && frames < 15000) {
                // Readings are taken at frames 4500, 4600 and so on to 14900, 105 in all. The
                // shortest output, at speed 1.5, still has about 29400 frames, so the window ends
                // well before its end.
                sum += d.getSpeed();
                ++measured;
            }
        }
        std::fclose(f);
        ASSERT_GT(measured, 0);
        EXPECT_NEAR(sum / measured, c.speed, 0.01 * std::fabs(c.speed)) << c.effect;
    }
}

TEST(TableDecoder, HysteresisFollowsTheAmplitudeAndTheGain) {
    TableDecoder d(kRate);
    d.setParameter(kVinylBandFilters, 0);  // the exact amplitude of the sine
    for (const Frame& f : render(Record::carrier(0), 1.0, 1500, 1000)) d.processSample(f.l, f.r);
    // Peak-to-peak 2000 x 0.12 = 240, raised to the minimum 350.
    EXPECT_EQ(d.getHysteresis(), 350);

    // Gain 2 on an amplitude of 2000: peak-to-peak 8000 enters the picker; the amplitude
    // is read back as 4000 and the hysteresis is 8000 x 0.12.
    TableDecoder g(kRate);
    g.setParameter(kVinylBandFilters, 0);
    g.setParameter(kVinylGain, 2);
    for (const Frame& f : render(Record::carrier(0), 1.0, 1500, 2000)) g.processSample(f.l, f.r);
    EXPECT_NEAR(g.getHysteresis(), 960, 3);
    EXPECT_NEAR(g.getParameter(kVinylBlockSize, 0), 4000, 10);
    EXPECT_EQ(g.getParameter(kVinylGain, 0), 2);

    // The maximum caps the hysteresis; a weak signal reads no amplitude in id 15.
    TableDecoder loud(kRate);
    loud.setParameter(kVinylBandFilters, 0);
    loud.setParameter(kVinylMaxHysteresis, 1000);
    // Peak-to-peak 60000 x 0.12 would be 7200, far above the maximum of 1000 set here.
    for (const Frame& f : render(Record::carrier(0), 1.0, 1500, 30000)) loud.processSample(f.l, f.r);
    EXPECT_EQ(loud.getHysteresis(), 1000);
    EXPECT_GT(loud.getParameter(kVinylBlockSize, 0), 0);
    TableDecoder weak(kRate);
    for (const Frame& f : render(Record::carrier(0), 1.0, 1500, 300)) weak.processSample(f.l, f.r);
    EXPECT_EQ(weak.getParameter(kVinylBlockSize, 0), 0);  // average (0 + 600) / 2 < 350
    EXPECT_NEAR(weak.getParameter(kVinylSignalLevel, 0), 300, 10);
}

TEST(TableDecoder, CaptureStoresExactly2048Values) {
    // The capture holds 1024 frames as left, right, left, right: frame i is at index 2i and 2i +
    // 1. The 1500 frames fed are more than fit, so index 2046 still holding frame 1023 shows that
    // the surplus is dropped and does not wrap round.
    TableDecoder d(kRate);
    d.setParameter(kVinylCalibrate, 1);
    // The half on the right channel shows that values are cut towards zero: -0.5 reads 0 and
    // -1023.5 reads -1023.
    for (int i = 0; i < 1500; ++i) d.processSample(float(1000 + i), float(-i) - 0.5f);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 0), 1000);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 1), 0);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 2046), 1000 + 1023);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 2047), -1023);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, -1), 0);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 2048), 0);
    // A new capture starts from index 0 again.
    d.setParameter(kVinylCalibrate, 1);
    d.processSample(7, 8);
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 0), 7);
    // Starting again does not clear the buffer: after one new frame, index 2 still holds frame 1
    // of the first capture.
    EXPECT_EQ(d.getParameter(kVinylCalibrate, 2), 1000 + 1);
}

TEST(TableDecoder, SettingsAndReadOutsById) {
    TableDecoder d(kRate);
    // Kind 7 is not kept as given but reads back as 2.
    d.setParameter(kVinylKind, 7);
    EXPECT_EQ(d.getParameter(kVinylKind, 0), 2);
    struct Mode {
        double set;
        double got;
    };
    // The mode is rounded to the nearest whole number and limited to 2, so 1.49 gives 1 while 1.5
    // and 9 both give 2.
    for (const Mode& m : {Mode{0.4, 0}, Mode{0.5, 1}, Mode{1.49, 1}, Mode{1.5, 2}, Mode{9, 2}}) {
        d.setParameter(kVinylMode, m.set);
        EXPECT_EQ(d.getParameter(kVinylMode, 0), m.got) << m.set;
    }
    // Unknown ids are ignored and read 0.
    d.setParameter(99, 5);
    EXPECT_EQ(d.getParameter(99, 0), 0);
    // None of these four was set above, so they read their defaults. The limits 350 and 4000 are
    // the ones the hysteresis test relies on where it sets no others.
    EXPECT_EQ(d.getParameter(kVinylSpeedMultiplier, 0), 1.0);
    EXPECT_EQ(d.getParameter(kVinylMinHysteresis, 0), 350);
    EXPECT_EQ(d.getParameter(kVinylMaxHysteresis, 0), 4000);
    EXPECT_EQ(d.getParameter(kVinylCycleThreshold, 0), 7);
    // Id 27 sets the sparse decoding and reads the inverted-polarity flag.
    d.setParameter(kVinylInvert, 1);
    EXPECT_EQ(d.getParameter(kVinylInvert, 0), 0);

    // Rates of 4000 Hz or less are ignored.
    d.setParameter(kVinylKind, 0);
    // The value must still be the one for 44100 Hz, which shows that the refused rate left the
    // earlier one in force. At 48000 Hz it becomes 48000 / 2400 = 20.
    d.setSampleRate(4000);
    EXPECT_NEAR(d.getSamplesPerCycle(), 18.375, 1e-9);
    d.setSampleRate(48000);
    EXPECT_NEAR(d.getSamplesPerCycle(), 20.0, 1e-9);

    // Record lengths by kind; any other kind uses kind 0's cycle.
    struct Length {
        int kind;
        double ms;
    };
    for (const Length& l : {Length{0, 885000}, Length{1, 710000}, Length{2, 883000},
                            Length{4, 999999}, Length{5, 999999}, Length{6, 948000},
                            Length{3, 999999}}) {
        d.setParameter(kVinylKind, l.kind);
        EXPECT_EQ(d.getTimecodeLength(), l.ms) << l.kind;
    }
    // The loop ends on kind 3, so this is the check that an unlisted kind falls back to kind 0's
    // cycle. Reordering the list would lose it.
    EXPECT_NEAR(d.getSamplesPerCycle(), 20.0, 1e-9);
}

TEST(TableDecoder, InvertedWiringIsVotedRight) {
    // Kind 0's record with both channels negated shows its syncs upside down: the vote
    // passes 150, the flag toggles and the vote restarts.
    const Record rec = Record::coded(0, 20000);
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, 0);
    Player p(rec, kRate, 100);
    bool toggled = false;
    p.play(1.0, 44100 / 2, [&](float l, float r) {
        d.processSample(-l, -r);
        // The vote has to be read on the very sample where the flag first shows, since later syncs
        // move it away from 0 again. The toggled variable limits the check to that one sample.
        if (!toggled && d.getParameter(kVinylInvert, 0) == 1) {
            toggled = true;
            EXPECT_EQ(d.getPolarityVote(), 0);
        }
    });
    EXPECT_TRUE(toggled);
    // After the toggle the syncs read the right way up, so the flag must still be set at the end
    // and not have flipped back.
    EXPECT_EQ(d.getParameter(kVinylInvert, 0), 1);
}

TEST(TableDecoder, ResetClearsHistoryCycleCountAndPosition) {
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, 4);
    Player p(Record::coded(4, 8000), kRate, 200);
    p.play(1.0, 8000, [&](float l, float r) { d.processSample(l, r); });
    // Makes sure there is something to clear, as the zero checks below would otherwise pass on an
    // idle decoder.
    ASSERT_NE(d.getParameter(kVinylCycleCount, 0), 0);
    // The audio thread clears at its next sample.
    d.setParameter(kVinylReset, 1);
    d.processSample(0, 0);
    EXPECT_EQ(d.getParameter(kVinylCycleCount, 0), 0);
    EXPECT_EQ(d.getPosition(), 0);
    // The sample counter is not part of the reset: 8000 samples played plus the one that carried
    // out the reset.
    EXPECT_EQ(d.getParameter(kVinylSamples, 0), 8001);
}
