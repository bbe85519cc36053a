#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dsp/GainAnalysis.h"
#include "tests/support/TestSupport.h"

namespace {

// Reads a raw 16-bit little-endian stereo file written by sox.
std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return s;
}

float gainOf(const std::vector<int16_t>& pcm, int rate) {
    GainAnalysis g(rate);
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
        EXPECT_EQ(g.analyzeSample(pcm[i], pcm[i + 1]), 1);
    return g.getTitleGain();
}

std::string run(const std::string& command) {
    int status = 0;
    std::string out = testsupport::runCommand(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

// metaflac and vorbisgain implement the published analysis with its reference of
// 64.82 dB; ours is 64.85 dB, so on the same samples our gain is theirs + 0.03 dB, to a
// step or two of the 0.01 dB histogram. On noise, where the 95th percentile falls among
// many blocks of nearly the same level, metaflac's result lies up to four steps lower
// still (vorbisgain's does not).
struct PeerCase {
    int rate;
    const char* synth;
    double metaflacTolerance;
};
const PeerCase kPeerCases[] = {
    {44100, "synth 6 sine 1000 vol 0.3", 0.02},
    {48000, "synth 6 pinknoise vol 0.5", 0.05},
    {44100, "synth 6 brownnoise vol 0.8 synth sine amod 2", 0.05},
    {48000, "synth 6 sine 200 sine 3000 vol 0.2", 0.02},
};

TEST(GainAnalysis, IsMetaflacsGainPlusThreeHundredths) {
    testsupport::TempDir dir;
    for (const auto& c : kPeerCases) {
        const std::string flac = dir.file("t.flac"), raw = dir.file("t.raw");
        run("sox -R -n -r " + std::to_string(c.rate) + " -c 2 -b 16 '" + flac + "' " + c.synth);
        run("sox '" + flac + "' -t raw -e signed -b 16 -L '" + raw + "'");
        run("metaflac --add-replay-gain '" + flac + "'");
        const std::string tag = run("metaflac --show-tag=REPLAYGAIN_TRACK_GAIN '" + flac + "'");
        const double theirs = std::stod(tag.substr(tag.find('=') + 1));
        EXPECT_NEAR(gainOf(readRaw(raw), c.rate), theirs + 0.03, c.metaflacTolerance)
            << c.rate << " " << c.synth;
    }
}

TEST(GainAnalysis, IsVorbisgainsGainPlusThreeHundredths) {
    testsupport::TempDir dir;
    for (const auto& c : kPeerCases) {
        const std::string ogg = dir.file("t.ogg"), raw = dir.file("t.raw");
        run("sox -R -n -r " + std::to_string(c.rate) + " -c 2 '" + ogg + "' " + c.synth);
        // The same decoded samples, at 16 bits, for us.
        run("sox '" + ogg + "' -t raw -e signed -b 16 -L '" + raw + "'");
        const std::string table = run("vorbisgain -d '" + ogg + "'");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(table, m, std::regex(R"(([-+][0-9]+\.[0-9]+) dB \|)")))
            << table;
        const double theirs = std::stod(m[1]);
        EXPECT_NEAR(gainOf(readRaw(raw), c.rate), theirs + 0.03, 0.02) << c.rate << " " << c.synth;
    }
}

TEST(GainAnalysis, BlocksAndEdgeCases) {
    struct Block {
        int rate;
        unsigned length;
    } blocks[] = {{44100, 2205}, {22050, 1103}, {48000, 2400}, {8000, 400},
                  {11025, 552},  {96000, 2400}, {12345, 2400}};
    for (const auto& b : blocks)
        EXPECT_EQ(GainAnalysis(b.rate).getBlockLength(), b.length) << b.rate;

    for (int rate : {44100, 96000}) {
        GainAnalysis g(rate);
        // Silence: every block at step 0, so the gain is the reference itself.
        for (int i = 0; i < rate; ++i) g.analyzeSample(0, 0);
        EXPECT_FLOAT_EQ(g.getTitleGain(), 64.85f) << rate;
        // Asked again with nothing new: nothing measured.
        EXPECT_EQ(g.getTitleGain(), 0) << rate;
    }
    GainAnalysis g(44100);
    for (int i = 0; i < 2204; ++i) g.analyzeSample(8000, -8000);  // one frame short of a block
    EXPECT_EQ(g.getTitleGain(), 0);
}

// The 96 kHz rate has no filters of its own: it is measured with the 48 kHz ones, so a
// tone reads as it does at 48 kHz with the same blocks.
TEST(GainAnalysis, UnknownRateUsesThe48kHzFilters) {
    auto tone = [](int n) {
        std::vector<int16_t> v(2 * n);
        for (int i = 0; i < n; ++i)
            v[2 * i] = v[2 * i + 1] = int16_t(std::lround(9000 * std::sin(2 * M_PI * i / 37.0)));
        return v;
    };
    EXPECT_EQ(gainOf(tone(96000 * 3), 96000), gainOf(tone(96000 * 3), 48000));
}

// A buffer's 16-bit frames handed over in runs measure what the same frames give one at a
// time, to the last bit: for stereo frames, for a mono buffer (its one channel on both
// sides) and for runs of every length, across the filters' history and the 50 ms blocks.
TEST(GainAnalysis, RunsOfBufferFramesAreTheFramesOneByOne) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 6000);
    const int frames = 44100 * 2 + 77;
    std::vector<int16_t> stereo(2 * static_cast<size_t>(frames)), mono(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        const double tone = 9000 * std::sin(2 * M_PI * 440 * i / 44100.0);
        stereo[2 * size_t(i)] =
            int16_t(std::lround(std::clamp(tone + noise(rng), -32768.0, 32767.0)));
        stereo[2 * size_t(i) + 1] = int16_t(std::lround(0.5 * tone));
        mono[size_t(i)] = stereo[2 * size_t(i)];
    }
    struct Case {
        const char* name;
        const std::vector<int16_t>& pcm;
        int stride, right;
    } cases[] = {{"stereo", stereo, 2, 1}, {"mono", mono, 1, 0}};
    for (const Case& c : cases) {
        GainAnalysis oneByOne(44100);
        for (int i = 0; i < frames; ++i)
            oneByOne.analyzeSample(c.pcm[size_t(i) * c.stride],
                                   c.pcm[size_t(i) * c.stride + c.right]);
        const float expected = oneByOne.getTitleGain();
        ASSERT_NE(expected, 0) << c.name;
        for (int run : {1, 63, 64, 2205, 5000}) {
            GainAnalysis runs(44100);
            for (int at = 0; at < frames; at += run)
                runs.analyzeFrames(c.pcm.data() + size_t(at) * c.stride, c.stride, c.right,
                                   std::min(run, frames - at));
            EXPECT_EQ(runs.getTitleGain(), expected) << c.name << ", runs of " << run;
        }
    }
}

TEST(GainAnalysis, ResetsAfterEachTitle) {
    GainAnalysis g(44100);
    auto feed = [&](double amplitude) {
        for (int i = 0; i < 44100 * 3; ++i) {
            float s = float(amplitude * std::sin(2 * M_PI * 1000 * i / 44100.0));
            g.analyzeSample(s, s);
        }
        return g.getTitleGain();
    };
    const float loud = feed(16000);
    const float quiet = feed(1600);
    // A tenth of the amplitude is 20 dB quieter, so 20 dB more gain.
    EXPECT_NEAR(quiet - loud, 20, 0.05);
    EXPECT_NEAR(feed(16000), loud, 0.01);
}

}  // namespace
