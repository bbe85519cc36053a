/*
 * Pins down the master section's arithmetic with plain numbers: crossfader gain, per-deck output
 * levels, equaliser mode and the summed spectrum. The crossfader tests compare the engine with a
 * second, hand-written gain law, then with fixed figures, and finally with properties such as
 * symmetry and finite results, so an error in one kind of check can still show in another. The
 * gain, level and mode functions are called with all their inputs as arguments. The spectrum
 * object keeps its time, hold and peaks between calls, so its test depends on the order of its
 * steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/mixer/MasterSection.h"

namespace {

// The gain law written out curve by curve, independently of the curve table in the code.
double expectedGain(double x, int curve, int side, double shape) {
    // The side is settled before the curve is looked at, so a deck on side 0 or below stays at
    // full gain even with an unknown curve.
    if (side <= 0) return 1;
    if (side == 3) return 0;
    // Steepness multiplies the curve before the clamp: shape 0.1 gives k = 2, so a linear falling
    // side at x = 0.3 is 0.7 x 2 = 1.4, held to 1.
    const double k = 1 + 10 * shape;
    // Sides above 3 end up here as rising sides, so side 4 is expected to behave like side 2.
    const bool falling = side == 1;
    double g = 0;
    switch (curve) {
        case 0:
            g = falling ? (2 - 2 * x) * k : 2 * x * k;
            break;
        case 1:
            g = falling ? (1 - x) * k : x * k;
            break;
        case 2:
            g = falling ? (1.5 - 1.5 * x) * k : 1.5 * x * k;
            break;
        case 3:
            g = falling ? std::sqrt(1 - x) * k : std::sqrt(x) * k;
            break;
        default:
            g = 0;
    }
    // The clamp also makes the flat part of a curve: curve 0 falling at x = 0.25 gives 1.5 before
    // it and 1 after it, and starts to drop past 0.5 when shape is 0.
    return std::min(1.0, std::max(0.0, g));
}

// Besides both ends, this holds the corners at shape 0: 0.5, where curve 0 is full on both sides,
// and 1/3, where falling curve 2 leaves full.
const std::vector<double> kPositions = {0, 0.1, 0.25, 1.0 / 3, 0.45, 0.5, 0.55, 0.7, 0.75, 0.9, 1};
// These give k from 1 to 6. At k = 6 the falling linear side stays full up to x = 5/6, so position
// 0.9 is needed to reach its slope, at 0.6.
const std::vector<double> kShapes = {0, 0.01, 0.05, 0.1, 0.5};
const std::vector<int> kSides = {-1, 0, 1, 2, 3, 4};

TEST(CrossfaderGain, TableOfPositionsCurvesShapesAndSides) {
    for (double x : kPositions) {
        for (double shape : kShapes) {
            for (int side : kSides) {
                for (int curve = 0; curve <= 5; ++curve) {
                    SCOPED_TRACE(testing::Message() << "x=" << x << " curve=" << curve
                                                    << " side=" << side << " shape=" << shape);
                    // The configured curve is ignored when a curve is given...
                    EXPECT_NEAR(computeCrossfaderGain(x, curve, side, 3 - curve % 4, shape),
                                expectedGain(x, curve, side, shape), 1e-12);
                    // ...and used when the curve argument is below 0.
                    EXPECT_NEAR(computeCrossfaderGain(x, -1, side, curve, shape),
                                expectedGain(x, curve, side, shape), 1e-12);
                }
            }
        }
    }
}

// The figures a DJ would check by ear, stated as numbers rather than recomputed.
TEST(CrossfaderGain, KnownPoints) {
    struct Case {
        double x;
        int curve;
        int side;
        double shape;
        double gain;
        const char* why;
    };
    const Case cases[] = {
        {0.5, 0, 1, 0, 1, "full-middle curve: left side full in the centre"},
        {0.5, 0, 2, 0, 1, "full-middle curve: right side full in the centre"},
        {0.75, 0, 1, 0, 0.5, "full-middle curve falls only on its far half"},
        {0.75, 0, 2, 0, 1, "full-middle curve: near side stays full"},
        {0.5, 1, 1, 0, 0.5, "linear fade is half in the centre"},
        {0.5, 3, 1, 0, std::sqrt(0.5), "equal power: -3 dB in the centre"},
        {0.5, 3, 2, 0, std::sqrt(0.5), "equal power: -3 dB in the centre"},
        {0.3, 1, 1, 0.1, 1, "k = 2: 1.4 clamps to full"},
        {0.3, 1, 2, 0.1, 0.6, "k = 2: 0.3 x 2"},
        {1.0 / 3, 2, 1, 0, 1, "outer-third curve: still full at a third"},
        {0.5, 2, 2, 0, 0.75, "outer-third curve: 1.5 x 0.5 in the centre"},
        {0, 1, 1, 0, 1, "left end: left side full"},
        {0, 1, 2, 0, 0, "left end: right side silent"},
        {1, 0, 1, 0, 0, "right end: left side silent"},
        {1, 3, 2, 0, 1, "right end: right side full"},
        {1, 0, 1, 1e9, 0, "a cut stays silent at the far end"},
        {0.01, 1, 2, 1e9, 1, "a steep cut opens at once"},
        {0.5, 4, 1, 0, 0, "unknown curve silences the deck"},
        {0.5, 4, 2, 0, 0, "unknown curve silences the deck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The configured curve is 0 here, which would give full gain in the centre. The rows with
        // curve 4 therefore also show that an unknown curve is not replaced by the configured one.
        EXPECT_NEAR(computeCrossfaderGain(c.x, c.curve, c.side, 0, c.shape), c.gain, 1e-4);
    }
    // A configured curve below 0 leaves no curve at all.
    EXPECT_EQ(computeCrossfaderGain(0.5, -1, 1, -1, 0), 0);
}

TEST(CrossfaderGain, SideZeroAndThreeIgnoreThePosition) {
    for (double x : kPositions) {
        // Curves -1 to 4 include values that silence a fading deck, so a gain of 1 on sides 0 and
        // -2 proves that the side wins over the curve.
        for (int curve = -1; curve <= 4; ++curve) {
            EXPECT_EQ(computeCrossfaderGain(x, curve, 0, 1, 0.3), 1);
            EXPECT_EQ(computeCrossfaderGain(x, curve, -2, 1, 0.3), 1);
            EXPECT_EQ(computeCrossfaderGain(x, curve, 3, 1, 0.3), 0);
        }
    }
}

// Moving the fader toward a side never lowers that side; the two sides mirror each other.
TEST(CrossfaderGain, MonotonicAndMirrored) {
    constexpr int kSteps = 1000;
    for (int curve = 0; curve <= 3; ++curve) {
        for (double shape : kShapes) {
            // Both start outside the 0 to 1 range so that the first step passes whatever gain it
            // gives.
            double lastLeft = 2, lastRight = -1;
            for (int i = 0; i <= kSteps; ++i) {
                const double x = static_cast<double>(i) / kSteps;
                const double left = computeCrossfaderGain(x, curve, 1, 0, shape);
                const double right = computeCrossfaderGain(x, curve, 2, 0, shape);
                ASSERT_LE(left, lastLeft) << "curve " << curve << " shape " << shape << " x " << x;
                ASSERT_GE(right, lastRight)
                    << "curve " << curve << " shape " << shape << " x " << x;
                // A tolerance is needed because 1 - x can round differently from the exact
                // mirrored position.
                ASSERT_NEAR(left, computeCrossfaderGain(1 - x, curve, 2, 0, shape), 1e-12);
                lastLeft = left;
                lastRight = right;
            }
            // Exact comparison works because the last step is 1000 / 1000 = 1: the falling side is
            // 0 times k, and the rising side is at least 1 before clamping.
            EXPECT_EQ(lastLeft, 0);
            EXPECT_EQ(lastRight, 1);
        }
    }
}

TEST(CrossfaderGain, HostileInputsGiveFiniteGains) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const double xs[] = {-inf, -big, -1, -1e-9, 1 + 1e-9, 2, big, inf, nan};
    // Shape -1 makes k = -9, which must clamp to 0, while the largest double overflows k to
    // infinity, and infinity times a curve value of 0 would be NaN.
    const double shapes[] = {0, 0.2, -0.05, -1, big, inf, -inf, nan};
    for (double x : xs) {
        for (double shape : shapes) {
            for (int side : kSides) {
                for (int curve = -1; curve <= 4; ++curve) {
                    const double g = computeCrossfaderGain(x, curve, side, 3, shape);
                    ASSERT_TRUE(std::isfinite(g))
                        << x << " " << shape << " " << side << " " << curve;
                    ASSERT_GE(g, 0);
                    ASSERT_LE(g, 1);
                }
            }
        }
    }
    // Past an end counts as that end (the equal-power curve would otherwise give NaN), a NaN
    // position as the centre and a NaN steepness as none.
    for (int curve = 0; curve <= 3; ++curve) {
        for (int side : {1, 2}) {
            // NaN never equals itself, so these exact comparisons also fail if both calls return
            // NaN.
            EXPECT_EQ(computeCrossfaderGain(-0.5, curve, side, 0, 0.1),
                      computeCrossfaderGain(0, curve, side, 0, 0.1));
            EXPECT_EQ(computeCrossfaderGain(1.5, curve, side, 0, 0.1),
                      computeCrossfaderGain(1, curve, side, 0, 0.1));
            EXPECT_EQ(computeCrossfaderGain(nan, curve, side, 0, 0.1),
                      computeCrossfaderGain(0.5, curve, side, 0, 0.1));
            EXPECT_EQ(computeCrossfaderGain(0.3, curve, side, 0, nan),
                      computeCrossfaderGain(0.3, curve, side, 0, 0));
        }
    }
}

TEST(DeckGainTargets, PanSplitsFrontAndRearAndCueFollowsTheMix) {
    struct Case {
        double g, master, cueMix, volume, second, pan, cueLevel;
        double wantMaster, wantRear, wantCue;
        const char* why;
    };
    // Front and rear pan factors are min(1, 2 - 2 x pan) and min(1, 2 x pan). In the third row
    // that gives 0.5 x 0.8 x 0.5 = 0.2 for the master and half of it, 0.1, for the rear; the
    // second volume counts only at pan 0. The cue is the larger of its level and the mix share,
    // 0.5 x 0.5 = 0.25 in the cue-mix rows.
    const Case cases[] = {
        {1, 1, 0, 1, 0.3, 0, 0, 1, 0.3, 0, "pan 0: rear from the second volume"},
        {0, 0.5, 0, 1, 0.8, 0, 0, 0, 0.4, 0, "pan 0: rear ignores the crossfader"},
        {0.5, 0.8, 0, 0.5, 0.3, 0.25, 0, 0.2, 0.1, 0, "pan 0.25: front 1, rear 0.5"},
        {1, 1, 0, 1, 0, 0.5, 0, 1, 1, 0, "pan 0.5: both full"},
        {1, 1, 0, 1, 0, 0.75, 0, 0.5, 1, 0, "pan 0.75: front 0.5, rear 1"},
        {0.6, 1, 0, 1, 0, 1, 0, 0, 0.6, 0, "pan 1: rear only"},
        {0.5, 1, 0.5, 1, 0, 0, 0.1, 0.5, 0, 0.25, "cue-mix share above the cue level"},
        {0.5, 1, 0.5, 1, 0, 0, 0.7, 0.5, 0, 0.7, "cue level above the cue-mix share"},
        {1, 1, 0, 1, 0.3, -0.5, 0, 1, 0.3, 0, "pan below 0 counts as 0"},
        {0.6, 1, 0, 1, 0, 3, 0, 0, 0.6, 0, "pan above 1 counts as 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const DeckGainTargets t =
            computeDeckGainTargets(c.g, c.master, c.cueMix, c.volume, c.second, c.pan, c.cueLevel);
        EXPECT_NEAR(t.master, c.wantMaster, 1e-12);
        EXPECT_NEAR(t.rear, c.wantRear, 1e-12);
        EXPECT_NEAR(t.cue, c.wantCue, 1e-12);
    }
}

TEST(EqualiserMode, KnownTypesPassUnknownFallBackToShelving) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {5, 0}, {-1, 0}};
    for (auto [type, mode] : cases) EXPECT_EQ(equaliserModeForEqType(type), mode) << type;
}

TEST(MasterSpectrum, SumsDecksThrottlesHoldsAndDecaysPeaks) {
    std::array<float, 32> a32{}, b32{};
    std::array<float, 16> a16{}, b16{};
    for (int b = 0; b < 32; ++b) {
        a32[b] = 0.01f * b;
        b32[b] = 0.5f;
    }
    for (int b = 0; b < 16; ++b) {
        a16[b] = 0.02f * b;
        b16[b] = 0.25f;
    }
    std::array<DeckSpectrumShare, 4> decks{};
    // The two factors multiply, so this deck weighs 0.4. With the third deck skipped for its null
    // arrays and the fourth weighted 0, the expected sums have just two terms.
    decks[0] = {0.5, 0.8, a32.data(), a16.data()};
    decks[1] = {1, 1, b32.data(), b16.data()};
    decks[2] = {1, 1, nullptr, nullptr};        // no spectrum yet
    decks[3] = {0, 1, b32.data(), b16.data()};  // crossfaded out

    MasterSpectrum s;
    s.computeMasterSpectrum(100, decks);
    for (int b = 0; b < 32; ++b) EXPECT_NEAR(s.masterSpectrum32[b], 0.4 * 0.01 * b + 0.5, 1e-6);
    for (int b = 0; b < 16; ++b) {
        EXPECT_NEAR(s.masterSpectrum16[b], 0.4 * 0.02 * b + 0.25, 1e-6);
        EXPECT_EQ(s.spectrumHold16[b], s.masterSpectrum16[b]);
    }
    // The top bin is the loudest: bin 31 gives 0.4 x 0.31 + 0.5 = 0.624, and bin 15 of the short
    // array gives 0.37.
    EXPECT_NEAR(s.spectrumPeak32, 0.4 * 0.31 + 0.5, 1e-6);
    EXPECT_NEAR(s.spectrumPeak16, 0.4 * 0.30 + 0.25, 1e-6);
    const float peak32 = s.spectrumPeak32;

    // Less than 10 ms later nothing moves, even though the decks went quiet.
    decks = {};
    s.computeMasterSpectrum(109.9, decks);
    // A skipped call must leave the time at 100. Had it moved to 109.9, the call at 110 would come
    // 0.1 ms later and be skipped too.
    EXPECT_EQ(s.spectrumTime, 100);
    EXPECT_GT(s.masterSpectrum32[5], 0);

    // Silence: the arrays clear, the hold stays and the peaks decay by 0.99998 per pass.
    s.computeMasterSpectrum(110, decks);
    EXPECT_EQ(s.spectrumTime, 110);
    EXPECT_EQ(s.masterSpectrum32[31], 0);
    EXPECT_NEAR(s.spectrumHold16[15], 0.4 * 0.30 + 0.25, 1e-6);
    EXPECT_FLOAT_EQ(s.spectrumPeak32, peak32 * 0.9999799728393555f);
    // One decay step would lower 0.37 by about 0.0000074, more than the tolerance, so this does
    // tell a held peak from a decayed one.
    EXPECT_NEAR(s.spectrumPeak16, 0.4 * 0.30 + 0.25, 1e-6);  // held by spectrumHold16

    // The peaks never fall below 1e-5 nor pass 999999.
    MasterSpectrum quiet;
    quiet.computeMasterSpectrum(50, decks);
    EXPECT_EQ(quiet.spectrumPeak32, 1e-5f);
    EXPECT_EQ(quiet.spectrumPeak16, 1e-5f);
    std::array<float, 32> loud32;
    std::array<float, 16> loud16;
    loud32.fill(1e7f);
    loud16.fill(1e7f);
    // The other three shares are still empty from the reset above, so this deck alone drives both
    // peaks into the upper limit.
    decks[0] = {1, 1, loud32.data(), loud16.data()};
    quiet.computeMasterSpectrum(100, decks);
    EXPECT_EQ(quiet.spectrumPeak32, 999999.0f);
    EXPECT_EQ(quiet.spectrumPeak16, 999999.0f);
}

}  // namespace
