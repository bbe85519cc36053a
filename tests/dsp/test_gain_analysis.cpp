#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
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

// metaflac computes ReplayGain with the same published analysis: our figure on the same
// PCM must agree with its track gain.
TEST(GainAnalysis, AgreesWithMetaflac) {
    testsupport::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    struct Case {
        int rate;
        const char* synth;
    } cases[] = {
        {44100, "synth 6 sine 1000 vol 0.3"},
        {48000, "synth 6 pinknoise vol 0.5"},
        {32000, "synth 6 sine 200 sine 3000 vol 0.2"},
        {22050, "synth 6 brownnoise vol 0.8"},
    };
    for (const auto& c : cases) {
        const std::string flac = dir.file("t.flac"), raw = dir.file("t.raw");
        int status = 0;
        testsupport::runCommand("sox -R -n -r " + std::to_string(c.rate) + " -c 2 -b 16 '" + flac +
                                    "' " + c.synth + " 2>&1",
                                &status);
        ASSERT_EQ(status, 0) << c.synth;
        testsupport::runCommand("sox '" + flac + "' -t raw -e signed -b 16 -L '" + raw + "'",
                                &status);
        ASSERT_EQ(status, 0);
        testsupport::runCommand("metaflac --add-replay-gain '" + flac + "'", &status);
        ASSERT_EQ(status, 0);
        std::string tag = testsupport::runCommand(
            "metaflac --show-tag=REPLAYGAIN_TRACK_GAIN '" + flac + "'", &status);
        ASSERT_EQ(status, 0);
        const double expected = std::stod(tag.substr(tag.find('=') + 1));

        auto pcm = readRaw(raw);
        GainAnalysis g(c.rate);
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) g.analyzeSample(pcm[i], pcm[i + 1]);
        // metaflac filters in single precision, we in double: on noise the 95th percentile
        // may move by a few 0.01 dB histogram steps.
        EXPECT_NEAR(g.getTitleGain(), expected, 0.05) << c.rate << " " << c.synth;
    }
}

TEST(GainAnalysis, ResetsAfterEachTitle) {
    GainAnalysis g(44100);
    EXPECT_EQ(g.getTitleGain(), 0);  // nothing analysed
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
