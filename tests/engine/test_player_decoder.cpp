#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "engine/player/FModPlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackLoading.h"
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

// A raw little-endian 16-bit file as samples.
std::vector<int16_t> readRaw(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(uint8_t(bytes[i * 2]) | (uint8_t(bytes[i * 2 + 1]) << 8));
    return out;
}

// The WAV back end reads 1024 frames of every channel at a time: for four or six
// channels that is more than the engines' blocks hold (the streaming engine's 2304
// frames of stereo, the scratch block of 4608 bytes). Both engines take such blocks in
// pieces: the whole-track engine decodes to the last frame, the streaming one keeps its
// ring filled through the wrap to the end, and both hold the first two channels as
// sox's "remix 1 2" of the same file gives them.
TEST(PlayerDecoder, MultichannelWavDecodesToTheEndInBothEngines) {
    testsupport::TempDir dir;
    TrackLoadingHold hold;  // the test makes every fill step itself
    struct Case {
        int channels;
        bool streaming;
    } cases[] = {{4, false}, {6, false}, {4, true}, {6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) +
                     (c.streaming ? " channels, streaming" : " channels"));
        const std::string name = std::to_string(c.channels) + "ch";
        const std::string wav = dir.file(name + ".wav"), raw = dir.file(name + ".raw");
        std::string tones;
        for (int ch = 0; ch < c.channels; ++ch) tones += " sine " + std::to_string(300 + 110 * ch);
        int status = 0;
        testsupport::runCommand("sox -R -n -r 44100 -c " + std::to_string(c.channels) + " -b 16 '" +
                                    wav + "' synth 0.5" + tones + " vol 0.3",
                                &status);
        ASSERT_EQ(status, 0);
        testsupport::runCommand(
            "sox '" + wav + "' -t raw -e signed -b 16 -L '" + raw + "' remix 1 2", &status);
        ASSERT_EQ(status, 0);
        const std::vector<int16_t> want = readRaw(raw);
        const uint32_t frames = uint32_t(want.size() / 2);
        ASSERT_EQ(frames, 22050u);

        if (!c.streaming) {
            Player p;
            const int size = p.open(wav, 13, 0, 0);
            ASSERT_EQ(size, int(frames * 4));
            std::vector<int16_t> buffer(size_t(size) / 2);
            p.setBuffer(buffer.data(), uint32_t(size));
            for (int guard = 0; guard < 10000 && p.getProperty(kPropDecoding, 0) != 0; ++guard)
                p.fillBuffer(0);
            EXPECT_EQ(p.getLengthFrames(), frames);
            ASSERT_EQ(p.getDecodedFrames(), frames);
            for (uint32_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(p.getSample(i, ch), want[size_t(i) * 2 + ch]) << i << " " << ch;
        } else {
            // A ring smaller than the track: it wraps twice before the end.
            const uint32_t ringFrames = 8192;
            std::vector<int16_t> ring(size_t(ringFrames) * 2);
            FModPlayer p;
            ASSERT_EQ(p.openStream(ring.data(), ringFrames, 13, wav, 0, 0), 0);
            for (int guard = 0;
                 guard < 10000 && p.getRingEnd() < int64_t(frames) && !p.isStreamComplete();
                 ++guard) {
                p.fillBuffer(0);
                // Keep the play position just behind the ring's end, so it wants more.
                p.jumpTo(double(std::max<int64_t>(0, p.getRingEnd() - 1000)));
            }
            EXPECT_EQ(p.getLengthFrames(), frames);
            ASSERT_EQ(p.getRingEnd(), int64_t(frames));
            for (uint32_t i = frames - ringFrames / 2; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ(p.getSample(i, ch), want[size_t(i) * 2 + ch]) << i << " " << ch;
        }
    }
}

}  // namespace
