#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/Lock.h"
#include "engine/Player.h"
#include "tests/support/TestSupport.h"

namespace {

// A real file through the audio decoder: open reports the file's format and the PCM that
// the engine's decoding calls deliver is what sox decodes from the same file.
TEST(PlayerDecoder, OpensAndDecodesARealFile) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav"), raw = dir.file("tone.raw");
    int status = 0;
    testsupport::runCommand(
        "sox -R -n -r 48000 -c 2 -b 16 '" + wav + "' synth 0.5 sine 440 sine 660 vol 0.5", &status);
    ASSERT_EQ(status, 0);
    testsupport::runCommand("sox '" + wav + "' -t raw -e signed -b 16 -L '" + raw + "'", &status);
    ASSERT_EQ(status, 0);
    std::ifstream f(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    const uint32_t frames = uint32_t(bytes.size() / 4);
    ASSERT_EQ(frames, 24000u);

    Player p;
    const int size = p.open(wav, 13, 0, 0);
    ASSERT_EQ(size, int(frames * 4));
    EXPECT_EQ(p.getProperty(kPropSourceRate, 0), 48000);
    EXPECT_EQ(p.getProperty(kPropLength, 0), frames);
    std::vector<int16_t> buffer(size_t(size) / 2);
    p.setBuffer(buffer.data(), uint32_t(size));
    std::vector<int16_t> block(Player::kScratchSamples * 2);
    for (int guard = 0; guard < 10000 && p.getDecodedFrames() < frames; ++guard) {
        ScopedLock lock(p.getDecoderLock());
        int got = p.decodePcm16(block.data(), Player::kScratchSamples * 2);
        if (got <= 0) break;
        p.appendPcm(block.data(), uint32_t(got / 4));
    }
    ASSERT_EQ(p.getDecodedFrames(), frames);
    for (uint32_t i = 0; i < frames; i += 97) {
        for (int c = 0; c < 2; ++c) {
            const size_t at = (size_t(i) * 2 + c) * 2;
            const int16_t expected = int16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
            ASSERT_EQ(p.getSample(i, c), expected) << i << " " << c;
        }
    }
    // A file that is not there: a negative result, the engine closed.
    EXPECT_LT(p.open(dir.file("absent.wav"), 13, 0, 0), 0);
    EXPECT_FALSE(p.isTrackOpen());
}

}  // namespace
