#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dsp/BeatSink.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "tests/support/BeatTracks.h"
#include "tests/support/TempoTable.h"

namespace {

using testsupport::BeatSound;

struct Marker {
    double frame;
    double bpm;
};

class RecordingSink : public BeatSink {
public:
    void addBeatMarker(double frame, float, int, bool user, double bpm) override {
        EXPECT_FALSE(user);
        markers.push_back({frame, bpm});
    }
    void offerBpm(double bpm, int confidence) override { offers.push_back({bpm, confidence}); }
    struct Offer {
        double tempo;
        int confidence;
    };
    std::vector<Marker> markers;
    std::vector<Offer> offers;
};

struct Analysis {
    float bpm = 0;
    float maxConfidence = 0;
    std::vector<int> counterSteps;  // the beat counter each time it changed
};

// Feeds a track the way the deck engine does (positions, left channel) and watches the
// detector's shared results after every sample.
Analysis analyse(fft& f, const std::vector<float>& samples, int from = 0) {
    Analysis r;
    bpm_detection& d = *f.getBpmDetection();
    int counter = int(d.getParameter(2));
    for (size_t i = 0; i < samples.size(); ++i) {
        if (f.addSampleAt(int(from + i), samples[i]) != 1) continue;
        EXPECT_LE(d.getConfidence(), 299);
        EXPECT_LE(d.getParameter(1), 99);
        r.maxConfidence = std::max(r.maxConfidence, d.getConfidence());
        const int c = int(d.getParameter(2));
        if (c != counter) r.counterSteps.push_back(c);
        counter = c;
    }
    r.bpm = f.getBpm();
    return r;
}

struct TempoCase {
    double bpm;
    BeatSound sound;
    double expected;
};

class BpmTempo : public testing::TestWithParam<TempoCase> {};

// Click and kick tracks over noise: the tempo within 0.5 BPM (60 BPM reads as 120), the
// beat counter running 1-4, and each marker a little after a click, at the click spacing.
TEST_P(BpmTempo, ReadsTheTrackTempoAndMarksItsBeats) {
    const TempoCase c = GetParam();
    const auto track = testsupport::makeBeatTrack(c.bpm, 60, c.sound);
    fft f(44100);
    RecordingSink sink;
    f.getBpmDetection()->setTrackData(&sink);
    const Analysis r = analyse(f, track.samples);
    EXPECT_NEAR(r.bpm, c.expected, 0.5);
    EXPECT_GE(f.getBpmConfidence(), 12);
    ASSERT_GE(r.counterSteps.size(), 8u);
    for (size_t i = 1; i < r.counterSteps.size(); ++i)
        EXPECT_EQ(r.counterSteps[i], r.counterSteps[i - 1] % 4 + 1) << i;

    // The markers: a click's onset is sharp, so each marker lies within 25 ms after one
    // (a kick's low-frequency energy peaks later; the deck refines those markers).
    if (c.sound != BeatSound::Click) return;
    ASSERT_GE(sink.markers.size(), 2u);
    const double period = 44100 * 60 / c.bpm;
    for (const Marker& m : sink.markers) {
        double click = -1;
        for (double o : track.onsetFrames)
            if (o <= m.frame) click = o;
        ASSERT_GE(click, 0) << m.frame;
        EXPECT_LE(m.frame - click, 44100 * 0.025) << "marker at " << m.frame;
    }
    for (size_t i = 1; i < sink.markers.size(); ++i) {
        const double beats = (sink.markers[i].frame - sink.markers[i - 1].frame) / period;
        EXPECT_NEAR(beats, std::round(beats), 0.05) << i;
    }
}

// Short clicks stop at 160 BPM: above it the peak-hold detectors, whose slow follower
// jumps toward each beat they report, let every other click through, and two beats at
// that tempo are shorter than the 750 ms a missed beat must span to be bridged.
INSTANTIATE_TEST_SUITE_P(
    Tracks, BpmTempo,
    testing::Values(TempoCase{60, BeatSound::Click, 120}, TempoCase{80, BeatSound::Click, 80},
                    TempoCase{98, BeatSound::Kick, 98}, TempoCase{120, BeatSound::Click, 120},
                    TempoCase{128, BeatSound::Kick, 128}, TempoCase{140, BeatSound::Click, 140},
                    TempoCase{160, BeatSound::Click, 160}, TempoCase{174, BeatSound::Kick, 174},
                    TempoCase{180, BeatSound::Kick, 180}));

// The tempo set: grooves whose off-beat notes lead the chains and the comb to neighbours of
// the tempo (2/3 of it over swung ghosts, 4/3 over swung hats). Nearly every track reads
// its tempo, its half or its double, and most of them to 0.05 BPM. The tracks that named
// such a neighbour before the candidate choice (ghosts at 70, 74.5 and 80 BPM read 105,
// 111.8 and 120.2) are among them.
TEST(BpmDetection, ReadsTheTempoSet) {
    testsupport::TempoScore score;
    std::string wrong;
    for (const testsupport::TempoCase& c : testsupport::tempoSet()) {
        const auto track =
            testsupport::makeGrooveTrack(c.bpm, testsupport::kTempoSetSeconds, c.groove);
        fft f(44100);
        for (float s : track.samples) f.addSample(s);
        const int exactBefore = score.exact;
        score.add(f.getBpm(), c.bpm);
        if (score.exact == exactBefore)
            wrong += std::string(" ") + testsupport::grooveName(c.groove) + " " +
                     std::to_string(c.bpm) + "->" + std::to_string(f.getBpm());
    }
    SCOPED_TRACE("not to 0.05 BPM:" + wrong);
    EXPECT_GE(score.within4 * 100, 95 * score.total) << score.within4 << " of " << score.total;
    EXPECT_GE(score.exact * 100, 80 * score.total) << score.exact << " of " << score.total;
}

// The wide table: 4/4, 3/4 and 6/8; four on the floor, backbeats, a kick on one, no kick,
// broken beats; metronomic, jittered, swung, ghosted, drifting and played timing; tempos
// 60 to 200 over noise of several seeds. Half of it was never looked at while the finder
// was made. Each meter and each groove on its own reads 95 % of its pieces within 4 % and
// 90 % within 1 % (half or double tempo allowed), and so does the whole table; 80 % of
// the metronomic pieces read within 0.05 BPM, and no piece reads no tempo.
TEST(BpmDetection, ReadsTheWideTable) {
    std::map<std::string, testsupport::TableScore> cells;
    testsupport::TableScore whole;
    std::string misses;
    for (const testsupport::TableCase& c : testsupport::tempoTable()) {
        const auto samples = testsupport::makeTablePiece(c);
        fft f(44100);
        for (float s : samples) f.addSample(s);
        const double found = f.getBpm();
        const int before = whole.within1;
        whole.add(found, c);
        cells[std::string("meter ") + testsupport::meterName(c.meter)].add(found, c);
        cells[std::string("groove ") + testsupport::tableGrooveName(c.groove)].add(found, c);
        if (whole.within1 == before)
            misses += "\n  " + testsupport::caseName(c) + " -> " + std::to_string(found);
    }
    SCOPED_TRACE("not within 1 %:" + misses);
    EXPECT_EQ(whole.none, 0);
    EXPECT_GE(whole.within4 * 100, 95 * whole.total) << whole.within4 << " of " << whole.total;
    EXPECT_GE(whole.within1 * 100, 90 * whole.total) << whole.within1 << " of " << whole.total;
    for (const auto& [name, score] : cells) {
        EXPECT_GE(score.within4 * 100, 95 * score.total)
            << name << ": " << score.within4 << " of " << score.total;
        EXPECT_GE(score.within1 * 100, 90 * score.total)
            << name << ": " << score.within1 << " of " << score.total;
    }
    EXPECT_GE(whole.exact * 100, 80 * whole.metronomic)
        << whole.exact << " of " << whole.metronomic;
}

// The beat, not the bar or its eighths: a fast waltz whose bar (a third of its tempo) and a
// slow 6/8 whose eighths (three times its tempo) outscore the beat read their beat or its
// octave, not a neighbour a third or a half off it, and grooves whose eighths repeat on
// threes by chance (a broken 4/4) or whose beat already won keep it.
TEST(BpmDetection, ReadsTheBeatNotTheBarOrItsEighths) {
    using testsupport::Meter;
    using testsupport::TableGroove;
    using testsupport::Timing;
    const testsupport::TableCase cases[] = {
        {Meter::ThreeFour, TableGroove::KickOnOne, Timing::Metronomic, 186, 7, false},
        {Meter::ThreeFour, TableGroove::Broken, Timing::Metronomic, 196, 7, false},
        {Meter::SixEight, TableGroove::FourOnTheFloor, Timing::Metronomic, 66, 7, false},
        {Meter::SixEight, TableGroove::Broken, Timing::Metronomic, 62, 7, false},
        {Meter::ThreeFour, TableGroove::FourOnTheFloor, Timing::Metronomic, 190, 7, false},
        {Meter::SixEight, TableGroove::Backbeat, Timing::Metronomic, 64, 7, false},
        {Meter::FourFour, TableGroove::Broken, Timing::Metronomic, 72, 7, false},
    };
    for (const testsupport::TableCase& c : cases) {
        const auto samples = testsupport::makeTablePiece(c, 20);
        fft f(44100);
        for (float s : samples) f.addSample(s);
        const double found = f.getBpm();
        const double want = testsupport::nearestOctave(found, c.bpm);
        EXPECT_NEAR(found, want, 0.01 * want) << testsupport::caseName(c);
    }
}

// Sound without a beat reads no tempo once the finder has heard enough, in both of the
// deck's passes (the comb first, then the wave lists too, from the start): held tones,
// whose window ripple repeats, one after another and after silence, a chord, silence and
// noise. A weak first pass is what makes the deck analyse the track a second time.
TEST(BpmDetection, NoPulseReadsNoTempo) {
    constexpr double kRate = 44100;
    auto tone = [&](std::vector<double> hz, double seconds, double from = 0) {
        std::vector<float> s(size_t((from + seconds) * kRate), 0.0f);
        for (size_t i = size_t(from * kRate); i < s.size(); ++i)
            for (double f : hz)
                s[i] += float(std::round(16384 / double(hz.size()) *
                                         std::sin(2 * M_PI * f * double(i) / kRate)));
        return s;
    };
    auto joined = [](std::vector<std::vector<float>> parts) {
        std::vector<float> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    testsupport::WhiteNoise white{7};
    std::vector<float> noise(size_t(30 * kRate));
    for (float& s : noise) s = std::round(3000 * white());
    const struct {
        const char* name;
        std::vector<float> samples;
    } cases[] = {
        {"100 Hz, 10 kHz, silence",
         joined({tone({100}, 20), tone({10000}, 20), std::vector<float>(size_t(10 * kRate))})},
        {"440 Hz", tone({440}, 30)},
        {"55 Hz after silence", tone({55}, 28, 2)},
        {"chord", tone({220, 277.2, 329.6}, 30)},
        {"silence", std::vector<float>(size_t(30 * kRate))},
        {"noise", noise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fft f(44100);
        RecordingSink sink;
        bpm_detection& d = *f.getBpmDetection();
        d.setTrackData(&sink);
        d.setParameter(5, 1);
        d.setParameter(6, 0);
        analyse(f, c.samples);
        EXPECT_EQ(f.getBpm(), 0);
        EXPECT_LT(f.getBpmConfidence(), 12);
        d.setParameter(6, 1);
        analyse(f, c.samples);
        EXPECT_EQ(f.getBpm(), 0);
        EXPECT_EQ(f.getBpmConfidence(), 0);
    }
}

// A frame time that is not later than the previous one (the same track analysed again)
// starts the detector over; the confidence never passes its caps on the way.
TEST(BpmDetection, RepeatedFrameTimeResets) {
    const auto track = testsupport::makeBeatTrack(120, 30, BeatSound::Kick);
    fft f(44100);
    const Analysis r = analyse(f, track.samples);
    ASSERT_GT(f.getBpm(), 0);
    EXPECT_GT(r.maxConfidence, 99);  // so the cap of id 1 was in play
    // The last frame ended at a multiple of 512 samples; end the next one there again.
    const int last = int(track.samples.size() / 512 * 512);
    const int next = last + 512;
    for (int p = next - 511; p < next - 512 + int(track.samples.size() % 512); ++p)
        f.addSampleAt(p, 0);
    int produced = 0;
    for (int p = last - 511; p <= last; ++p) produced += f.addSampleAt(p, 0) == 1;
    EXPECT_EQ(produced, 1);
    bpm_detection& d = *f.getBpmDetection();
    EXPECT_EQ(f.getBpm(), 0);
    EXPECT_EQ(d.getParameter(1), 0);
    EXPECT_EQ(d.getParameter(2), 0);
}

// Onsets that only the high bands hear: the beat lists find nothing, so the tempo comes
// from whichever fallback is on.
TEST(BpmDetection, FallbacksFollowTheirSwitches) {
    const auto track = testsupport::makeBeatTrack(120, 45, BeatSound::Hat);
    struct Case {
        bool comb, wave;
        float confidence;  // below 12: no fallback tempo
        double tolerance;
    } cases[] = {{false, false, 0, 0}, {true, false, 16, 0.5}, {false, true, 12, 1.0}};
    for (const auto& c : cases) {
        fft f(44100);
        RecordingSink sink;
        bpm_detection& d = *f.getBpmDetection();
        d.setTrackData(&sink);
        d.setParameter(5, c.comb);
        d.setParameter(6, c.wave);
        EXPECT_EQ(d.getParameter(5), c.comb ? 1 : 0);
        EXPECT_EQ(d.getParameter(6), c.wave ? 1 : 0);
        analyse(f, track.samples);
        SCOPED_TRACE(testing::Message() << "comb " << c.comb << " wave " << c.wave);
        if (c.confidence == 0) {
            // What the beat lists make of the noise is never a confident tempo.
            EXPECT_LT(d.getConfidence(), 12);
            EXPECT_TRUE(sink.offers.empty());
            continue;
        }
        EXPECT_EQ(d.getConfidence(), c.confidence);
        // The wave lists measure four beats in whole 12 ms points.
        EXPECT_NEAR(f.getBpm(), 120, c.tolerance);
        if (c.comb) {
            ASSERT_FALSE(sink.offers.empty());
            EXPECT_NEAR(sink.offers.back().tempo, 120, 0.5);
            EXPECT_EQ(sink.offers.back().confidence, 16);
        } else {
            EXPECT_TRUE(sink.offers.empty());
        }
    }
}

TEST(BpmDetection, DebugFileOpensOnce) {
    const std::string path = bpmDebugFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).filename(), "bpm_test.csv");
    bpm_detection d(0.9f, 44100);
    d.setParameter(10, 0);  // nothing open: nothing happens
    EXPECT_FALSE(d.isDebugFileOpen());
    d.setParameter(10, 1);
    ASSERT_TRUE(d.isDebugFileOpen());
    std::ofstream(path, std::ios::app) << "kept";
    d.setParameter(10, 1);  // already open: not created again (which would empty it)
    EXPECT_EQ(std::filesystem::file_size(path), 4u);
    d.setParameter(10, 0);
    EXPECT_FALSE(d.isDebugFileOpen());
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
