// The deck engine's analysis as the loading thread runs it: spectrum band energies, the
// BPM and beat grid from the detector, the weak-BPM second pass and the title gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "SyntheticTrack.h"
#include "dsp/GainAnalysis.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "engine/track/TrackLoading.h"
#include "tests/support/BeatTracks.h"

using namespace enginetest;

namespace {

// The first index where two analyses differ (a longer one differs at the shorter's end);
// -1 when they are equal.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    const auto m = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return m.first == a.end() && m.second == b.end() ? -1 : long(m.first - a.begin());
}

std::vector<int16_t> stereoOf(const std::vector<float>& mono) {
    return makePcm(uint32_t(mono.size()), 2,
                   [&](uint32_t i, int) { return int16_t(std::lround(mono[i])); });
}

// Opens the PCM in an engine with the analyser on and runs the fill steps to the end.
struct AnalysedTrack {
    explicit AnalysedTrack(std::vector<int16_t> pcm, bool bands = false)
        : frames(uint32_t(pcm.size() / 2)),
          buffer(pcm.size()),
          player(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm)) {
        EXPECT_EQ(player.open("synthetic.wav", 13, 0, 0), int(frames * 4));
        player.setProperty(kPropAnalyser, 1, 0);
        if (bands) player.setProperty(kPropOverviewBands, 1, 0);
        player.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
        int guard = 0;
        while (player.fillBuffer(0) != 0 && ++guard < 10000000) {
        }
        EXPECT_EQ(player.getAnalysisPosition(), frames);
    }
    TrackLoadingHold hold;  // the test runs the fill steps itself
    uint32_t frames;
    std::vector<int16_t> buffer;
    Player player;
};

// Three seconds of a 100 Hz tone, then three of a 6 kHz tone. Each band reads relative to
// its own recent peak, so the low band falls to nothing once the low tone ends while the
// high band takes over; every overview point gets its bands.
TEST(EngineAnalysis, BandEnergiesFollowTheSpectrum) {
    const uint32_t half = 44100 * 3;
    auto pcm = makePcm(2 * half, 2, [&](uint32_t i, int) {
        const double hz = i < half ? 100 : 6000;
        return int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100.0)));
    });
    AnalysedTrack t(pcm, true);
    TrackData& td = *t.player.getTrackData();
    const uint32_t points = td.getWaveformPointCount();
    double low[2] = {}, high[2] = {};
    int count[2] = {};
    for (uint32_t i = 2; i + 2 < points; ++i) {
        if (i > points / 2 - 3 && i < points / 2 + 3) continue;  // the switch
        float c[3];
        td.getStoredBandColours(i, c);
        EXPECT_GT(c[0] + c[1] + c[2], 0) << "no bands at point " << i;
        const int h = i < points / 2 ? 0 : 1;
        low[h] += c[0];
        high[h] += c[2];
        ++count[h];
    }
    EXPECT_GT(low[0] / count[0], 0.5);
    EXPECT_LT(low[1], 0.02 * low[0]);
    EXPECT_GT(high[1] / count[1], 0.1);
}

// The streaming engine's band frames reach the track data even while a drawing thread
// keeps taking the track data's lock: a frame is waited for, never dropped.
TEST(EngineAnalysis, StreamingBandsSurviveABusyTrackData) {
    TrackLoadingHold hold;
    const uint32_t frames = 44100 * 8;
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0, 4000);
    auto pcm = makePcm(frames, 2, [&](uint32_t, int) { return int16_t(std::lround(noise(rng))); });
    // A ring twice the track: the engine fills it to 60 %, so all of the track.
    std::vector<int16_t> ring(size_t(frames) * 4);
    FModPlayer p(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm));
    ASSERT_EQ(p.openStream(ring.data(), 2 * frames, 13, "synthetic.wav", 0, 0), 0);
    p.setProperty(kPropOverviewBands, 1, 0);
    TrackData& td = *p.getTrackData();
    std::atomic<bool> done{false};
    std::thread drawing([&] {
        while (!done.load()) td.getMarker(0);  // takes and leaves the lock
    });
    for (int i = 0; i < 1000000 && p.getAnalysisPosition() < frames; ++i) p.fillBuffer(0);
    done = true;
    drawing.join();
    ASSERT_EQ(p.getAnalysisPosition(), frames);
    // Every point of the band curve after the first frames holds all three bands.
    const uint32_t points = td.getBandPointCount();
    ASSERT_GT(points, 100u);
    for (uint32_t i = 2; i + 1 < points; ++i) {
        float c[3];
        td.getBandColours(i, c);
        EXPECT_GT(c[0], 0) << i;
        EXPECT_GT(c[1], 0) << i;
        EXPECT_GT(c[2], 0) << i;
    }
}

// A four-on-the-floor track: the engine shows the detector's tempo, the track data holds
// it with the detector's markers, and the grid sits on the kicks. A strong first pass
// needs no second one.
TEST(EngineAnalysis, KickTrackGivesBpmAndGrid) {
    const auto track = testsupport::makeBeatTrack(126, 40, testsupport::BeatSound::Kick);
    AnalysedTrack t(stereoOf(track.samples));
    Player& p = t.player;
    EXPECT_NEAR(p.getBpmDetectionValue(0), 126, 0.5);
    EXPECT_GE(p.getBpmDetectionValue(1), 12);
    EXPECT_EQ(p.getBpmDetectionValue(6), 0);  // no second pass
    TrackData& td = *p.getTrackData();
    EXPECT_NEAR(td.getTrackBpm(), 126, 0.5);
    int detected = 0;
    for (uint32_t i = 0; i < td.getMarkerSlots(); ++i) {
        const BeatMarker m = td.getMarker(i);
        if (m.kind != BeatMarker::kStrong && m.kind != BeatMarker::kWeak) continue;
        ++detected;
        double nearest = 1e18;
        for (double o : track.onsetFrames)
            if (std::fabs(m.position - o) < std::fabs(nearest)) nearest = m.position - o;
        EXPECT_LT(std::fabs(nearest), 44100 * 0.025) << "marker at " << m.position;
    }
    EXPECT_GE(detected, 2);
}

// Noise has no beat: the first pass ends weak, so the engine switches the comb filter
// and the wave lists on and analyses the track again from the start. The next track
// opened in the same engine starts from the usual options and gets its own second pass.
TEST(EngineAnalysis, WeakFirstPassRunsTheSecond) {
    const auto track = testsupport::makeBeatTrack(1, 20, testsupport::BeatSound::Click, 44100,
                                                  3000);  // one click in 20 s of noise
    const uint32_t frames = uint32_t(track.samples.size());
    TrackLoadingHold hold;
    auto pcm = stereoOf(track.samples);
    std::vector<int16_t> buffer(pcm.size());
    Player p(std::make_unique<SyntheticSource>(TrackFormat{frames}, pcm));
    for (int load = 0; load < 2; ++load) {
        ASSERT_EQ(p.open("synthetic.wav", 13, 0, 0), int(frames * 4)) << load;
        p.setProperty(kPropAnalyser, 1, 0);
        p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
        EXPECT_EQ(p.getBpmDetectionValue(5), 1) << load;
        EXPECT_EQ(p.getBpmDetectionValue(6), 0) << load;
        bool restarted = false;
        uint32_t before = 0;
        int guard = 0;
        while (p.fillBuffer(0) != 0 && ++guard < 10000000) {
            const uint32_t now = p.getAnalysisPosition();
            if (now < before) restarted = true;
            before = now;
        }
        EXPECT_TRUE(restarted) << load;
        EXPECT_EQ(p.getAnalysisPosition(), frames) << load;
        EXPECT_EQ(p.getBpmDetectionValue(5), 1) << load;
        EXPECT_EQ(p.getBpmDetectionValue(6), 1) << load;
    }
}

// The title gain is taken by the loading thread when the analysis ends; the UI's read is
// only a copy, equal to a loudness analysis of the same frames.
TEST(EngineAnalysis, TitleGainIsReadyWhenTheAnalysisEnds) {
    auto pcm = sinePcm(44100 * 4, 2, 1000, 44100, 9000);
    AnalysedTrack t(pcm);
    GainAnalysis g(44100);
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) g.analyzeSample(pcm[i], pcm[i + 1]);
    ASSERT_EQ(t.player.getProperty(kPropGainAnalysisDone, 0), 1);
    const float expected = g.getTitleGain();
    EXPECT_NE(expected, 0);
    EXPECT_FLOAT_EQ(float(t.player.getProperty(kPropTitleGain, 0)), expected);
    // Asked again: the same value, not a second measurement of an emptied histogram.
    EXPECT_FLOAT_EQ(float(t.player.getProperty(kPropTitleGain, 0)), expected);
}

// The deck turns the analyser, the band colours and its point count on while the loading
// thread may already be analysing the track. However far the analysis had got, it must
// give what an analysis with every switch on from the first frame gives: the same band
// curves, colours and title gain, every value exactly.
TEST(EngineAnalysis, SwitchesTurnedOnLateGiveTheSameAnalysis) {
    const uint32_t half = 44100 * 3;
    const auto pcm = makePcm(2 * half, 2, [&](uint32_t i, int) {
        const double hz = i < half ? 100 : 6000;
        return int16_t(std::lround(12000 * std::sin(2 * M_PI * hz * i / 44100.0)));
    });
    constexpr double kPoints = 200;
    struct Result {
        std::vector<float> colours, bands;
        double gain = 0;
    };
    // Runs fill steps until the analysis passes `lateAt` with the switches of `early` on,
    // then turns the others on and runs to the end.
    enum Switch { kAnalyser = 1, kBands = 2, kPointCount = 4, kAll = 7 };
    auto analyse = [&](int early, uint32_t lateAt) {
        TrackLoadingHold hold;
        std::vector<int16_t> buffer(pcm.size());
        Player p(std::make_unique<SyntheticSource>(TrackFormat{2 * half}, pcm));
        EXPECT_EQ(p.open("synthetic.wav", 13, 0, 0), int(4 * 2 * half));
        auto turnOn = [&](int which) {
            if (which & kAnalyser) p.setProperty(kPropAnalyser, 1, 0);
            if (which & kBands) p.setProperty(kPropOverviewBands, 1, 0);
            if (which & kPointCount) p.setProperty(kPropWaveformPointCount, kPoints, 0);
        };
        turnOn(early);
        p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
        int guard = 0;
        while (p.getAnalysisPosition() < lateAt && p.fillBuffer(0) != 0 && ++guard < 10000000) {
        }
        EXPECT_GE(p.getAnalysisPosition(), lateAt);
        turnOn(kAll & ~early);
        while (p.fillBuffer(0) != 0 && ++guard < 10000000) {
        }
        EXPECT_EQ(p.getAnalysisPosition(), 2 * half);
        Result r;
        TrackData& td = *p.getTrackData();
        EXPECT_EQ(td.getWaveformPointCount(), uint32_t(kPoints));
        for (uint32_t i = 0; i < td.getWaveformPointCount(); ++i) {
            float c[3];
            td.getStoredBandColours(i, c);
            r.colours.insert(r.colours.end(), c, c + 3);
        }
        for (uint32_t i = 0; i < td.getBandPointCount(); ++i) {
            float c[3];
            td.getBandColours(i, c);
            r.bands.insert(r.bands.end(), c, c + 3);
        }
        r.gain = p.getProperty(kPropTitleGain, 0);
        return r;
    };
    const Result reference = analyse(kAll, 0);
    ASSERT_GT(*std::max_element(reference.colours.begin(), reference.colours.end()), 0);
    ASSERT_NE(reference.gain, 0);
    const struct {
        const char* name;
        int early;
        uint32_t lateAt;
    } cases[] = {
        {"bands on within the first frame", kAnalyser | kPointCount, 600},
        {"bands on in the low tone", kAnalyser | kPointCount, 44100},
        {"bands on in the high tone", kAnalyser | kPointCount, half + 44100},
        {"analyser on after the loudness analysis ran ahead", kBands | kPointCount, 44100},
        {"point count set late", kAnalyser | kBands, 44100},
        {"everything late", 0, 2 * 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = analyse(c.early, c.lateAt);
        EXPECT_EQ(firstDifference(r.colours, reference.colours), -1);
        EXPECT_EQ(firstDifference(r.bands, reference.bands), -1);
        EXPECT_EQ(r.gain, reference.gain);
    }
}

// With the real loading thread the loudness is measured on its helper, beside the tempo,
// in pieces: the title gain must be what one analysis of the same frames gives, and the
// tempo what the steps run here give. A second track opened while the first is still
// being measured gets its own gain, not a mix with the first one's pieces.
TEST(EngineAnalysis, LoadingThreadGivesTheSameTempoAndGain) {
    const auto first = testsupport::makeBeatTrack(126, 30, testsupport::BeatSound::Kick);
    const auto second = testsupport::makeBeatTrack(98, 30, testsupport::BeatSound::Click);
    struct Expected {
        std::vector<int16_t> pcm;
        float gain;
        double bpm;
    };
    auto expect = [](const std::vector<float>& mono, float scale) {
        Expected e;
        std::vector<float> scaled;
        for (float s : mono) scaled.push_back(s * scale);
        e.pcm = stereoOf(scaled);
        GainAnalysis g(44100);
        for (size_t i = 0; i + 1 < e.pcm.size(); i += 2) g.analyzeSample(e.pcm[i], e.pcm[i + 1]);
        e.gain = g.getTitleGain();
        AnalysedTrack steps(e.pcm);
        e.bpm = steps.player.getBpmDetectionValue(0);
        return e;
    };
    const Expected a = expect(first.samples, 1), b = expect(second.samples, 0.5f);
    ASSERT_NE(a.gain, b.gain);

    // One source serves both tracks: the first name opens the first one.
    class TwoTracks : public PcmSource {
    public:
        TwoTracks(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
            : first_(TrackFormat{uint32_t(a.size() / 2)}, a),
              second_(TrackFormat{uint32_t(b.size() / 2)}, b) {}
        int open(const std::string& path, bool exact) override {
            current_ = path == "first.wav" ? &first_ : &second_;
            return current_->open(path, exact);
        }
        void seek(uint32_t frame) override { current_->seek(frame); }
        int read(uint8_t* buffer, int n) override { return current_->read(buffer, n); }
        int readFloat(float* buffer) override { return current_->readFloat(buffer); }
        int readRoom(int n) const override { return current_->readRoom(n); }
        void close() override { current_->close(); }
        float getSampleRate() const override { return current_->getSampleRate(); }
        uint32_t getLength() const override { return current_->getLength(); }
        int getChannels() const override { return current_->getChannels(); }

    private:
        SyntheticSource first_, second_;
        SyntheticSource* current_ = &first_;
    };
    std::vector<int16_t> buffer(std::max(a.pcm.size(), b.pcm.size()));
    Player p(std::make_unique<TwoTracks>(a.pcm, b.pcm));
    auto load = [&](const char* name, const Expected& e) {
        EXPECT_EQ(p.open(name, 13, 0, 0), int(e.pcm.size() * 2));
        p.setProperty(kPropAnalyser, 1, 0);
        p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
    };
    auto analysed = [&](const Expected& e) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end &&
               (p.getProperty(kPropGainAnalysisDone, 0) < 1 ||
                p.getAnalysisPosition() < e.pcm.size() / 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return p.getProperty(kPropGainAnalysisDone, 0) == 1;
    };
    load("first.wav", a);
    ASSERT_TRUE(analysed(a)) << "the loading thread did not finish the first track";
    EXPECT_EQ(float(p.getProperty(kPropTitleGain, 0)), a.gain);
    EXPECT_EQ(p.getBpmDetectionValue(0), a.bpm);
    // Now the second, opened over the first while that one is being measured.
    load("first.wav", a);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (p.getDecodedFrames() < 44100 * 20 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    load("second.wav", b);
    ASSERT_TRUE(analysed(b)) << "the loading thread did not finish the second track";
    EXPECT_EQ(float(p.getProperty(kPropTitleGain, 0)), b.gain);
    EXPECT_EQ(p.getBpmDetectionValue(0), b.bpm);
}

}  // namespace
