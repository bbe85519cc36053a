#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "SyntheticTrack.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"

using namespace enginetest;

namespace {

// Overview and energy curve of a PCM buffer, computed here the plain way: point p of n
// over a length L holds the sum of |L| + |R| of the frames a with trunc(a x n / L) = p.
struct Reference {
    std::vector<float> overview, energy;
};

Reference referenceCurves(const std::vector<int16_t>& pcm, int channels, uint32_t frames,
                          uint32_t points, double rate, double bandRate) {
    Reference r;
    r.overview.assign(points, 0);
    const uint32_t energyPoints = uint32_t(double(frames) / rate * bandRate);
    r.energy.assign(energyPoints, 0);
    for (uint32_t a = 0; a < frames; ++a) {
        const float l = pcm[size_t(a) * channels];
        const float rr = channels == 2 ? pcm[size_t(a) * channels + 1] : l;
        const float v = std::fabs(l) + std::fabs(rr);
        r.overview[uint32_t(a * (double(points) / frames))] += v;
        r.energy[uint32_t(a * (double(energyPoints) / frames))] += v;
    }
    return r;
}

TEST(TrackData, SizesMarkerKindsAndBpmOffers) {
    // A 10.3 s track at 44100 Hz: 1 + trunc(8 x 10.3) slots, trunc(10.3 x 40) points.
    TrackData td(44100, 10.3 * 44100, nullptr);
    EXPECT_EQ(td.getMarkerSlots(), 83u);
    EXPECT_EQ(td.getBandPointCount(), 412u);
    EXPECT_EQ(td.getWaveformPointCount(), 300u);
    EXPECT_EQ(td.getTrackBpm(), 50);

    struct Case {
        double frame;
        float strength;
        bool user;
        int kind;
    } cases[] = {{1000, 9.99f, false, BeatMarker::kWeak},
                 {50000, 10, false, BeatMarker::kStrong},
                 {100000, 999, true, BeatMarker::kUser}};
    for (const auto& c : cases) {
        td.addBeatMarker(c.frame, c.strength, 0, c.user, 120);
        const uint32_t slot = uint32_t(c.frame / (10.3 * 44100) * 83);
        BeatMarker m = td.getMarker(slot);
        EXPECT_EQ(m.kind, c.kind) << c.frame;
        EXPECT_EQ(m.position, c.frame);
        EXPECT_EQ(m.beatNumber, c.user ? 1 : -1);
    }
    // A second marker in a taken slot goes to the next free one.
    td.addBeatMarker(1001, 20, 0, false, 120);
    EXPECT_EQ(td.getMarker(1).position, 1001);
    // Kind 0: the first marker at or after a frame.
    EXPECT_EQ(td.findNearestBeat(1000.5, 0), 1001);
    EXPECT_EQ(td.findNearestBeat(400000, 0), -1);
    // Clearing keeps the detected markers.
    td.clearBeatMarkers();
    EXPECT_EQ(td.getMarker(uint32_t(100000 / (10.3 * 44100) * 83)).kind, BeatMarker::kEmpty);
    EXPECT_EQ(td.getMarker(0).kind, BeatMarker::kWeak);

    TrackData offers(44100, 44100 * 10, nullptr);
    offers.offerBpm(4.9, 1);  // too slow to be a tempo
    EXPECT_EQ(offers.getTrackBpm(), 50);
    offers.offerBpm(128, 0);  // accepted while the confidence is 0
    EXPECT_EQ(offers.getTrackBpm(), 128);
    offers.offerBpm(140, 5);
    offers.offerBpm(90, 4);  // less sure than what is held
    EXPECT_EQ(offers.getTrackBpm(), 140);
    offers.offerBpm(128, 0);
    EXPECT_EQ(offers.getTrackBpm(), 140);
}

// The overview and energy curve that the loading thread's fill step builds equal the
// plain sums over the same PCM; the smoothed curve picks, 100 points back, whichever
// 100-point window is closer to the local level.
TEST(TrackData, OverviewAndEnergyMatchAReferenceFromThePcm) {
    TrackLoadingHold hold;  // the test runs the fill steps itself
    const uint32_t frames = 44100 * 6;
    TrackFormat format{frames};
    // A sine whose level steps every 0.3 s, with different left and right channels.
    auto pcm = makePcm(frames, 2, [](uint32_t i, int ch) {
        const double level = 2000 + 3000 * ((i / 13230) % 5);
        return int16_t(std::lround(level * std::sin(2 * M_PI * (ch ? 330 : 220) * i / 44100.0)));
    });
    std::vector<int16_t> buffer(size_t(frames) * 2);
    Player p(std::make_unique<SyntheticSource>(format, pcm));
    ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), int(frames * 4));
    p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
    int guard = 0;
    while (p.fillBuffer(0) != 0 && ++guard < 1000000) {
    }
    ASSERT_EQ(p.getDecodedFrames(), frames);
    ASSERT_EQ(p.getProperty(kPropGainAnalysisDone, 0), 1);

    const TrackData& td = *p.getTrackData();
    Reference ref = referenceCurves(pcm, 2, frames, 300, 44100, 40);
    float max = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_EQ(td.getWaveformPoint(i), ref.overview[i]) << i;
        max = std::max(max, ref.overview[i]);
    }
    EXPECT_EQ(td.getWaveformMax(), max);
    EXPECT_DOUBLE_EQ(p.getProperty(kPropWaveformPoint, 7), ref.overview[7] / max);
    ASSERT_EQ(td.getBandPointCount(), ref.energy.size());
    // The point being filled (the last) is not reported yet.
    for (uint32_t i = 0; i + 1 < ref.energy.size(); ++i)
        ASSERT_EQ(td.getEnergyPoint(i), ref.energy[i]) << i;
    EXPECT_EQ(td.getEnergyMax(), *std::max_element(ref.energy.begin(), ref.energy.end()));
    EXPECT_EQ(td.getPeakLevel(), *std::max_element(pcm.begin(), pcm.end()));

    // Smoothed energy, from window sums taken directly.
    auto sum = [&](int from, int to) {
        double s = 0;
        for (int k = std::max(from, 0); k <= to; ++k) s += ref.energy[k];
        return s;
    };
    for (int c = 100; c + 1 < int(ref.energy.size()); ++c) {
        const double a = sum(c - 199, c - 100), b = sum(c - 99, c), u = 5 * sum(c - 109, c - 90);
        const double got = td.getSecondEnergyPoint(c - 100);
        // Where both windows are equally far from the level (to float precision), the
        // running sums may pick either.
        if (std::fabs(std::fabs(a - u) - std::fabs(b - u)) < 1e-4 * a) {
            ASSERT_TRUE(std::fabs(got - a) < a * 1e-4 || std::fabs(got - b) < b * 1e-4) << c;
            continue;
        }
        const double expected = std::fabs(a - u) < std::fabs(b - u) ? a : b;
        ASSERT_NEAR(got, expected, expected * 1e-4 + 1) << c;
    }
    // Smoothing of a curve that is constant over each window reads that constant.
    EXPECT_NEAR(p.getTrackData()->interpolateEnergy(0, 30.5), ref.energy[30],
                0.02 * ref.energy[30]);
}

// A run of frames under one lock builds the same curves as the frames one by one, for a
// stereo buffer and for a mono one (whose one sample is both channels).
TEST(TrackData, FramesInOneRunAccumulateAsOneByOne) {
    const uint32_t frames = 44100 * 3;
    for (int stride : {1, 2}) {
        auto pcm = makePcm(frames, stride, [](uint32_t i, int ch) {
            return int16_t(std::lround((1000 + i % 7000) * std::sin(i * (ch ? 0.05 : 0.031))));
        });
        TrackData one(44100, frames, nullptr), run(44100, frames, nullptr);
        for (uint32_t i = 0; i < frames; ++i) {
            const int16_t* f = pcm.data() + size_t(i) * stride;
            ASSERT_TRUE(one.accumulateWaveform(i, f[0], f[stride - 1], false));
        }
        // Runs of uneven lengths, as the loading steps hand them over.
        for (uint32_t at = 0, n = 1; at < frames; at += n, n = n % 128 + 37) {
            n = std::min(n, frames - at);
            ASSERT_TRUE(
                run.accumulateWaveformFrames(at, pcm.data() + size_t(at) * stride, stride, n));
        }
        EXPECT_EQ(run.getWaveformProgress(), one.getWaveformProgress());
        EXPECT_EQ(run.getWaveformMax(), one.getWaveformMax());
        EXPECT_EQ(run.getPeakLevel(), one.getPeakLevel());
        for (uint32_t i = 0; i < one.getWaveformPointCount(); ++i)
            ASSERT_EQ(run.getWaveformPoint(i), one.getWaveformPoint(i)) << stride << " " << i;
        for (uint32_t i = 0; i < one.getBandPointCount(); ++i) {
            ASSERT_EQ(run.getEnergyPoint(i), one.getEnergyPoint(i)) << stride << " " << i;
            ASSERT_EQ(run.getSecondEnergyPoint(i), one.getSecondEnergyPoint(i))
                << stride << " " << i;
        }
    }
}

TEST(TrackData, BandsAverageWithinAPointAndSumWithinAnOverviewPoint) {
    // 10 s at 400 Hz: 10 frames per band point, 4000 / 300 frames per overview point.
    TrackData td(400, 4000, nullptr);
    ASSERT_EQ(td.getBandPointCount(), 400u);
    EXPECT_TRUE(td.accumulateBands(20, 4, 8, 2));  // band point 2, overview point 2
    EXPECT_TRUE(td.accumulateBands(21, 2, 0, 6));  // same band point: means
    EXPECT_TRUE(td.accumulateBands(40, 1, 1, 1));  // band point 4, overview 3
    float c[3];
    td.getBandColours(2, c);
    // Means 3, 4, 4 over the maxima, which keep the first values 4 and 8 and rise to 4.
    EXPECT_FLOAT_EQ(c[0], 0.75f);
    EXPECT_FLOAT_EQ(c[1], 0.5f);
    EXPECT_FLOAT_EQ(c[2], 1);
    td.getBandColours(4, c);
    EXPECT_FLOAT_EQ(c[0], 0.25f);
    EXPECT_FLOAT_EQ(c[1], 0.125f);
    // Overview point 2 sums both frames (6, 8, 8); point 3 holds 1, 1, 1.
    td.getStoredBandColours(3, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f / 6);
    EXPECT_FLOAT_EQ(c[1], 1.0f / 8);
    // A band without data falls back to the stored (library) value.
    td.setStoredBandColours(9, 0.5f, 0.25f, 0.125f);
    td.getStoredBandColours(9, c);
    EXPECT_FLOAT_EQ(c[1], 0.25f);
}

TEST(TrackData, RescaleSqueezesTheOverviewOntoTheShorterTrack) {
    const uint32_t announced = 100000;
    TrackData td(44100, announced, nullptr);
    std::vector<float> before(300, 0);
    for (uint32_t a = 0; a < 99000; ++a) {
        const float v = float(a % 1000);
        ASSERT_TRUE(td.accumulateWaveform(a, v, -v, false));
        before[uint32_t(a * (300.0 / announced))] += 2 * v;
    }
    // One point less than 1.5 points of change: nothing happens.
    td.rescaleWaveform(announced * (1 - 1.0 / 300));
    EXPECT_EQ(td.getWaveformPoint(200), before[200]);
    EXPECT_EQ(td.getLength(), announced);

    const double r = 99000.0 / announced;
    td.rescaleWaveform(99000);
    EXPECT_EQ(td.getLength(), 99000);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_FLOAT_EQ(td.getWaveformPoint(i), float(before[uint32_t(r * i)] * r)) << i;
}

// A decoder that stops before the length it announced: the track becomes what was
// decoded and the overview covers exactly those frames.
TEST(TrackData, DecoderEndingEarlyShortensTheTrack) {
    TrackLoadingHold hold;
    TrackFormat format{99000};
    format.announced = 100000;
    auto pcm = sinePcm(99000, 2, 440, 44100, 9000);
    std::vector<int16_t> buffer(100000 * 2);
    Player p(std::make_unique<SyntheticSource>(format, pcm));
    ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), 400000);
    p.setBuffer(buffer.data(), 400000);
    p.setProperty(kPropWaveformOn, 0, 0);
    int guard = 0;
    while (p.getProperty(kPropDecoding, 0) != 0 && ++guard < 100000) p.fillBuffer(0);
    EXPECT_EQ(p.getProperty(kPropLength, 0), 99000);
    EXPECT_EQ(p.getTrackData()->getLength(), 99000);
    p.setProperty(kPropWaveformOn, 1, 0);
    while (p.fillBuffer(0) != 0 && ++guard < 1000000) {
    }
    Reference ref = referenceCurves(pcm, 2, 99000, 300, 44100, 40);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(p.getTrackData()->getWaveformPoint(i), ref.overview[i]);
    // Playing past the new end stops there.
    p.seek(98990);
    p.setMode(1);
    float l, rr;
    for (int i = 0; i < 100; ++i) p.renderFrame(l, rr);
    EXPECT_EQ(p.getMode(), 0);
    EXPECT_EQ(p.getPosition(), 99000);
}

// Markers one beat apart at 120 BPM (22050 frames): the bar start numbers the grid.
TEST(TrackData, BarGridNumbersBeatsFromTheBarStart) {
    const double beat = 22050;
    TrackData td(44100, 44100 * 30, nullptr);
    td.offerBpm(120, 1);
    for (int k = 0; k < 40; ++k) td.addBeatMarker(10000 + k * beat, 50, 1, false, 120);
    td.setBarStart(int32_t(10000 + 2 * beat));
    td.realignBars();
    // The marker on the bar start is beat 1, the next 2, eight beats on it wraps to 1.
    auto numberAt = [&](double frame) {
        for (uint32_t i = 0; i < td.getMarkerSlots(); ++i) {
            BeatMarker m = td.getMarker(i);
            if (m.kind != BeatMarker::kEmpty && m.position == frame) return m.beatNumber;
        }
        return -100;
    };
    EXPECT_EQ(numberAt(10000 + 2 * beat), 1);
    EXPECT_EQ(numberAt(10000 + 3 * beat), 2);
    EXPECT_EQ(numberAt(10000 + 9 * beat), 8);
    EXPECT_EQ(numberAt(10000 + 10 * beat), 1);
    // The grid beat nearest a frame: its whole frame plus its number / 10.
    const double f = 10000 + 4 * beat;  // beat 3
    BeatInfo info;
    EXPECT_DOUBLE_EQ(td.findNearestBeat(f + 3000, 1, &info), f + 0.3);
    EXPECT_EQ(info.beatNumber, 3);
    EXPECT_EQ(info.bpm, 120);
    // Between markers the grid carries on: half a beat past beat 3 rounds to beat 4.
    EXPECT_DOUBLE_EQ(td.findNearestBeat(f + 0.6 * beat, 1), f + beat + 0.4);
}

TEST(TrackData, UserMarkersFitTheBpmToWholeBeats) {
    TrackData td(44100, 44100 * 30, nullptr);
    // Two user markers 8 beats apart at a tempo a little off the one they carry.
    const double beat = 44100 * 60 / 121.0;
    td.addBeatMarker(44100, 999, 0, true, 120);
    td.addBeatMarker(44100 + 8 * beat, 999, 0, true, 120);
    BeatInfo info;
    const double v = td.findNearestBeat(44100 + 3 * beat + 100, 1, &info);
    EXPECT_NEAR(info.bpm, 121, 1e-9);
    EXPECT_DOUBLE_EQ(v, std::trunc(44100 + 3 * beat) + 0.4);
}

// Onset refinement: a detected marker placed 60 ms late moves to the start of the bass
// note it belongs to.
TEST(TrackData, DetectedMarkerMovesToTheOnset) {
    TrackLoadingHold hold;
    const uint32_t onset = 60000;
    auto pcm = makePcm(150000, 2, [&](uint32_t i, int) {
        if (i < onset) return int16_t(0);
        return int16_t(std::lround(12000 * std::sin(2 * M_PI * 120 * (i - onset) / 44100.0)));
    });
    auto t = loadTrack(TrackFormat{150000}, pcm);
    TrackData& td = *t.player->getTrackData();
    td.addBeatMarker(onset + 2646, 30, 1, false, 120);
    BeatMarker m = td.getMarker(uint32_t((onset + 2646) / 150000.0 * td.getMarkerSlots()));
    EXPECT_NEAR(m.position, onset, 2 * 132);  // within two 3 ms blocks
    EXPECT_GT(m.quality, 3);
}

TEST(TrackData, RepeatSections) {
    // Shorter than the span looked at: found, and empty.
    TrackData shortTrack(44100, 44100 * 100, nullptr);
    shortTrack.findRepeatSections(180000);
    EXPECT_TRUE(shortTrack.areSectionsFound());
    EXPECT_EQ(shortTrack.getSectionCount(), 0u);
    EXPECT_EQ(shortTrack.getSection(0, false), -1);

    // 300 s at 400 Hz: 12000 energy points; 16 beats at 120 BPM are 320 points. Every
    // point differs (a pseudo-random level) except that 320 points on repeat what came
    // before them from 2920 to 3399: the 16 beats from 75 s (point 3000), with the
    // quarter section of margin the comparison looks at, are followed by the same.
    TrackData td(400, 400 * 300, nullptr);
    td.offerBpm(120, 1);
    uint32_t seed = 12345;
    std::vector<float> level(12000);
    for (auto& v : level) {
        seed = seed * 1103515245u + 12345u;
        v = float((seed >> 16) % 1000 + 1);
    }
    for (int k = 3240; k < 3720; ++k) level[k] = level[k - 320];
    for (uint32_t a = 0; a < 120000; ++a) {
        ASSERT_TRUE(td.accumulateWaveform(a, level[a / 10] / 20, 0, false));
        if (a % 10 == 0) {
            ASSERT_TRUE(td.accumulateBands(a, level[a / 10], level[a / 10], level[a / 10]));
        }
    }
    td.findRepeatSections(180000);
    // Pairs are taken until the rest is within 180 s: ceil((12000 - 7200) / 320) = 15.
    ASSERT_EQ(td.getSectionCount(), 15u);
    bool found = false;
    for (uint32_t i = 0; i < 15; ++i) {
        if (i > 0) {
            EXPECT_LT(td.getSection(i - 1, false), td.getSection(i, false));
        }
        EXPECT_DOUBLE_EQ(td.getSection(i, true) - td.getSection(i, false), 8000);
        found |= td.getSection(i, false) == 75000;
    }
    EXPECT_TRUE(found);
}

}  // namespace
