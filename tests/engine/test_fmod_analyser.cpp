// The off-line analyser on real files: it must agree with what a deck's engine finds in
// the same file, reach exactly the end, keep every waveform point and stop when asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "engine/player/FModAnalyser.h"
#include "engine/player/PcmSource.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
#include "tests/support/BeatTracks.h"
#include "tests/support/TestSupport.h"

namespace {

using R = FModAnalyser;

// Waits for a condition the analyser thread makes true; false after the bound.
template <typename F>
bool waitFor(F done, double boundMs = 600000) {
    const double start = getTimeMs();
    while (!done()) {
        if (getTimeMs() - start > boundMs) return false;
        sleepMs(2);
    }
    return true;
}

// A 126 BPM kick track written by sox as WAV, FLAC and mono WAV.
class AnalyserFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TempDir("cvn-analyser");
        auto track = testsupport::makeBeatTrack(126, 30, testsupport::BeatSound::Kick);
        // The loudest sample is positive, so the engine's signed peak and our absolute
        // peak are the same number.
        track.samples[44100] = 32000;
        std::vector<int16_t> stereo, mono;
        for (float s : track.samples) {
            const int16_t v = int16_t(std::lround(s));
            stereo.push_back(v);
            stereo.push_back(int16_t(v * 3 / 4));
            mono.push_back(v);
        }
        std::ofstream(dir->file("s.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(stereo.data()),
                   std::streamsize(stereo.size() * 2));
        std::ofstream(dir->file("m.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(mono.data()), std::streamsize(mono.size() * 2));
        frames = uint32_t(mono.size());
        const std::string raw = "sox -t raw -r 44100 -e signed -b 16 -L ";
        for (const std::string& cmd :
             {raw + "-c 2 '" + dir->file("s.raw") + "' '" + dir->file("t.wav") + "'",
              raw + "-c 2 '" + dir->file("s.raw") + "' '" + dir->file("t.flac") + "'",
              raw + "-c 1 '" + dir->file("m.raw") + "' '" + dir->file("mono.wav") + "'"}) {
            int status = 0;
            testsupport::runCommand(cmd + " 2>&1", &status);
            ASSERT_EQ(status, 0) << cmd;
        }
    }
    static void TearDownTestSuite() { delete dir; }
    static testsupport::TempDir* dir;
    static uint32_t frames;
};
testsupport::TempDir* AnalyserFiles::dir = nullptr;
uint32_t AnalyserFiles::frames = 0;

struct EngineResult {
    double gain, peak, length, bpm;
};

// What a deck's engine finds in the file, the loading thread's steps run here.
EngineResult engineAnalysis(const std::string& path) {
    TrackLoadingHold hold;
    Player p(nullptr);
    const int bytes = p.open(path, 13, 0, 0);
    EXPECT_GT(bytes, 0) << path;
    std::vector<int16_t> buffer(size_t(bytes) / 2 + 4096);
    p.setProperty(kPropAnalyser, 1, 0);
    p.setBuffer(buffer.data(), uint32_t(buffer.size() * 2));
    int guard = 0;
    while (p.fillBuffer(0) != 0 && ++guard < 10000000) {
    }
    EXPECT_EQ(p.getProperty(kPropGainAnalysisDone, 0), 1) << path;
    return {p.getProperty(kPropTitleGain, 0), p.getProperty(kPropPeakLevel, 0),
            p.getProperty(kPropLength, 0), p.getBpmDetectionValue(0)};
}

TEST_F(AnalyserFiles, AgreesWithTheDeckEngine) {
    for (const char* name : {"t.wav", "t.flac", "mono.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = dir->file(name);
        FModAnalyser a;
        ASSERT_EQ(a.start(path), 0);
        ASSERT_GT(a.getResult(R::kResultLength, 0), 0);
        a.setWaveformPoints(600);
        // Progress, as the library's worker reads it: done at exactly 1.
        ASSERT_TRUE(waitFor([&] {
            return a.getResult(R::kResultProcessed, 0) >= a.getResult(R::kResultLength, 0);
        }));
        EXPECT_EQ(a.getResult(R::kResultProcessed, 0) / a.getResult(R::kResultLength, 0), 1);
        EXPECT_EQ(a.getResult(R::kResultLength, 0), frames);
        EXPECT_EQ(a.getResult(R::kResultRate, 0), 44100);

        const EngineResult deck = engineAnalysis(path);
        EXPECT_EQ(a.getResult(R::kResultLength, 0), deck.length);
        EXPECT_FLOAT_EQ(float(a.getResult(R::kResultGain, 0)), float(deck.gain));
        EXPECT_NE(a.getResult(R::kResultGain, 0), 0);
        EXPECT_EQ(a.getResult(R::kResultGain, 0), a.getResult(R::kResultGain, 0));  // cached
        EXPECT_EQ(a.getResult(R::kResultPeak, 0), deck.peak);
        EXPECT_EQ(a.getResult(R::kResultPeak, 0), 32000);
        EXPECT_NEAR(a.getResult(R::kResultBpm, 0), deck.bpm, 0.5);
        EXPECT_NEAR(a.getResult(R::kResultBpm, 0), 126, 0.5);
        EXPECT_GE(a.getResult(R::kResultConfidence, 0), 12);

        // Every one of the 600 points, past the 300 of the default overview too.
        EXPECT_EQ(a.getResult(R::kResultWaveformPoints, 0), 600);
        EXPECT_GT(a.getResult(R::kResultWaveformMax, 0), 0);
        for (unsigned n = 0; n < 600; ++n) {
            const double v = a.getResult(R::kResultWaveformPoint, n);
            EXPECT_GT(v, 0) << n;
            EXPECT_LE(v, 1) << n;
        }
        EXPECT_EQ(a.getResult(R::kResultWaveformPoint, 600), 0);
        a.stop();
        EXPECT_EQ(a.getResult(R::kResultWaveformPoints, 0), 0);
        EXPECT_EQ(a.getResult(R::kResultWaveformPoint, 3), 0);
        EXPECT_EQ(a.getResult(R::kResultLength, 0), frames);  // still readable
    }
}

// Stop in the middle of a file ends the thread there; the next start begins afresh.
TEST_F(AnalyserFiles, StopsWhileRunningAndStartsAgain) {
    FModAnalyser a;
    ASSERT_EQ(a.start(dir->file("t.flac")), 0);
    ASSERT_TRUE(waitFor([&] { return a.getResult(R::kResultProcessed, 0) > 0; }));
    a.stop();
    const double stoppedAt = a.getResult(R::kResultProcessed, 0);
    EXPECT_LT(stoppedAt, frames);
    EXPECT_EQ(a.getResult(R::kResultProcessed, 0), stoppedAt);  // nothing runs any more

    ASSERT_EQ(a.start(dir->file("mono.wav")), 0);
    ASSERT_TRUE(waitFor(
        [&] { return a.getResult(R::kResultProcessed, 0) >= a.getResult(R::kResultLength, 0); }));
    EXPECT_EQ(a.getResult(R::kResultProcessed, 0), frames);
}

// A source that opens but reports no channels: the run ends as at the end of a file.
class NoChannelSource : public PcmSource {
public:
    int open(const std::string&, bool) override { return 0; }
    void seek(uint32_t) override {}
    int read(uint8_t* buffer, int) override {
        std::fill(buffer, buffer + 4, uint8_t(1));
        return 4;
    }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return n; }
    void close() override {}
    float getSampleRate() const override { return 44100; }
    uint32_t getLength() const override { return 1000; }
    int getChannels() const override { return 0; }
};

TEST(FModAnalyser, StartsAndEndsOnEveryKindOfSource) {
    {
        FModAnalyser a(std::make_unique<NoChannelSource>());
        ASSERT_EQ(a.start("nothing.raw"), 0);
        ASSERT_TRUE(waitFor([&] { return a.getResult(R::kResultLength, 0) == 0; }));
        EXPECT_EQ(a.getResult(R::kResultProcessed, 0), 0);
    }
    FModAnalyser a;
    EXPECT_EQ(a.start(""), -1);
    EXPECT_EQ(a.getResult(R::kResultLength, 0), 1);
    EXPECT_EQ(a.getResult(R::kResultRate, 0), 44100);
    EXPECT_LT(a.start("/nonexistent/folder/track.wav"), 0);
    EXPECT_EQ(a.getResult(R::kResultWaveformPoints, 0), 0);  // no track data without a file
    EXPECT_EQ(a.getResult(99, 0), 0);
}

TEST_F(AnalyserFiles, SmallWaveformCountsAreIgnored) {
    FModAnalyser a;
    ASSERT_EQ(a.start(dir->file("t.wav")), 0);
    a.setWaveformPoints(10);
    EXPECT_EQ(a.getResult(R::kResultWaveformPoints, 0), 300);
    a.setWaveformPoints(11);
    EXPECT_EQ(a.getResult(R::kResultWaveformPoints, 0), 11);
    ASSERT_TRUE(waitFor(
        [&] { return a.getResult(R::kResultProcessed, 0) >= a.getResult(R::kResultLength, 0); }));
    for (unsigned n = 0; n < 11; ++n) EXPECT_GT(a.getResult(R::kResultWaveformPoint, n), 0) << n;
}

}  // namespace
