// FLAC through libFLAC and Ogg Vorbis through vorbisfile, against flac's and oggdec's
// decodes of the same files.
#include <gtest/gtest.h>

#include <cstring>

#include "DecoderTestUtil.h"

namespace {

struct FlacCase {
    const char* name;
    int bits;
    int channels;
    const char* encode;  // %s a WAV of `bits` bits, %d the target
};

// 8 and 32 bits are scaled to 16 like 24: every depth is.
const FlacCase kFlacCases[] = {
    {"flac16", 16, 2, "flac -s -f %s -o %d"},      {"flac24", 24, 2, "flac -s -f %s -o %d"},
    {"flac32", 32, 2, "flac -s -f %s -o %d"},      {"flac8", 8, 2, "sox %s %d"},
    {"flac16_mono", 16, 1, "flac -s -f %s -o %d"},
};

std::string fillIn(std::string pattern, const std::string& src, const std::string& dst) {
    pattern.replace(pattern.find("%s"), 2, shellQuote(src));
    pattern.replace(pattern.find("%d"), 2, shellQuote(dst));
    return pattern;
}

// flac's raw decode at the file's depth, scaled to 16 bits here: deeper samples divided
// toward zero, 8-bit ones multiplied.
std::vector<int16_t> flacPeer(const TempFolder& dir, const std::string& file, int bits) {
    std::string raw = dir.file("peer.raw");
    EXPECT_TRUE(runTool("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                        shellQuote(raw) + " " + shellQuote(file)));
    std::vector<uint8_t> bytes = readBytes(raw);
    int width = bits / 8;
    std::vector<int16_t> out;
    for (size_t i = 0; i + width <= bytes.size(); i += width) {
        int64_t v = 0;
        for (int b = width - 1; b >= 0; --b) v = (v << 8) | bytes[i + b];
        v = (v << (64 - bits)) >> (64 - bits);  // sign-extend
        out.push_back(bits >= 16 ? int16_t(v / (int64_t(1) << (bits - 16)))
                                 : int16_t(v * (1 << (16 - bits))));
    }
    return out;
}

class FlacDecode : public ::testing::TestWithParam<FlacCase> {};

TEST_P(FlacDecode, MatchesFlacAndSeeksExactly) {
    const FlacCase& c = GetParam();
    TempFolder dir;
    std::string src = dir.file("src.wav"), deep = dir.file("deep.wav"), file = dir.file("a.flac");
    ASSERT_TRUE(makeSource(src, 44100, c.channels, 4.0));
    ASSERT_TRUE(runTool("sox " + shellQuote(src) + " -b " + std::to_string(c.bits) + " " +
                        shellQuote(deep) + " dither -s"));
    ASSERT_TRUE(runTool(fillIn(c.encode, deep, file)));
    std::vector<int16_t> want = flacPeer(dir, file, c.bits);
    ASSERT_FALSE(want.empty());
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    EXPECT_EQ(d.getKind(), kDecoderFlac);
    EXPECT_EQ(d.getChannels(), c.channels);
    EXPECT_EQ(d.getBits(), c.bits);
    EXPECT_EQ(d.getLength(), want.size() / c.channels);
    std::vector<int16_t> got = decodeAll(d);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(maxDifference(got, want, 0), 0);
    EXPECT_EQ(checkRandomSeeks(d, want, c.channels, 42), 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, FlacDecode, ::testing::ValuesIn(kFlacCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 4096-frame blocks read with a 4608-byte budget: the first read gets 1152 frames of the
// block, the overflow store gives the next 1152, 1152 and 640, and nothing is lost.
TEST(FlacDecode, BlockLargerThanBudgetIsSpreadOverReads) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.flac");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    ASSERT_TRUE(runTool("sox " + shellQuote(src) + " -b 24 " + shellQuote(dir.file("d.wav"))));
    ASSERT_TRUE(runTool("flac -s -f --blocksize=4096 " + shellQuote(dir.file("d.wav")) + " -o " +
                        shellQuote(file)));
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    std::vector<uint8_t> buffer(d.readRoom(4608));
    for (int block = 0; block < 3; ++block) {
        for (int expect : {1152, 1152, 1152, 640})
            EXPECT_EQ(d.read(buffer.data(), 4608), expect * 4);
    }
}

TEST(FlacDecode, BrokenFrameAndTruncationKeepPlaying) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.flac");
    ASSERT_TRUE(makeSource(src, 44100, 2, 3.0));
    ASSERT_TRUE(runTool("flac -s -f " + shellQuote(src) + " -o " + shellQuote(file)));
    std::vector<uint8_t> bytes = readBytes(file);
    size_t frames = 3 * 44100;
    // A run of garbage in the middle: libFLAC reports it, resyncs and plays on.
    std::vector<uint8_t> broken = bytes;
    for (size_t i = broken.size() / 2; i < broken.size() / 2 + 300; ++i) broken[i] ^= 0x5A;
    writeBytes(file, broken);
    {
        AudioDecoder d;
        ASSERT_EQ(d.open(file, false), 0);
        std::vector<int16_t> pcm = decodeAll(d);
        EXPECT_GT(pcm.size() / 2, frames / 2);
        EXPECT_LE(pcm.size() / 2, frames);
        d.seek(uint32_t(frames * 3 / 4));
        EXPECT_FALSE(decodeFrames(d, 100).empty());
    }
    // Cut in the middle of a frame: what is whole plays, then the end.
    writeBytes(file, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 3));
    {
        AudioDecoder d;
        ASSERT_EQ(d.open(file, false), 0);
        std::vector<int16_t> pcm = decodeAll(d);
        EXPECT_GT(pcm.size() / 2, frames / 4);
        EXPECT_LT(pcm.size() / 2, frames / 2);
        d.seek(uint32_t(frames - 10));  // beyond what the file holds
        std::vector<uint8_t> buffer(d.readRoom(4608));
        EXPECT_LE(d.read(buffer.data(), 4608), 4608);
    }
}

class OggDecode : public ::testing::TestWithParam<int> {};

TEST_P(OggDecode, MatchesOggdecAndSeeksExactly) {
    int channels = GetParam();
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.ogg"), raw = dir.file("peer.raw");
    ASSERT_TRUE(makeSource(src, 44100, channels, 4.0));
    ASSERT_TRUE(runTool("oggenc -Q -q 4 " + shellQuote(src) + " -o " + shellQuote(file)));
    ASSERT_TRUE(runTool("oggdec -Q -R -o " + shellQuote(raw) + " " + shellQuote(file)));
    std::vector<int16_t> want = readPcm16(raw);
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    EXPECT_EQ(d.getKind(), kDecoderOgg);
    EXPECT_EQ(d.getChannels(), channels);
    EXPECT_EQ(d.getLength(), want.size() / channels);
    std::vector<int16_t> got = decodeAll(d);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(maxDifference(got, want, 0), 0);
    EXPECT_EQ(checkRandomSeeks(d, want, channels, 5), 0);
    // Float reads come from the same decoder at full scale 1.0.
    d.seek(0);
    std::vector<float> floats(1152 * channels);
    int frames = d.readFloat(floats.data());
    ASSERT_GT(frames, 0);
    for (int i = 0; i < frames * channels; i += 97)
        EXPECT_NEAR(floats[i] * 32768.0f, want[i], 1.5f) << i;
}

INSTANTIATE_TEST_SUITE_P(Channels, OggDecode, ::testing::Values(1, 2));

// A page missing from the middle: the hole is reported once and reading goes on to the
// end without a crash or a hang.
TEST(OggDecode, HoleIsSkipped) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.ogg");
    ASSERT_TRUE(makeSource(src, 44100, 2, 4.0));
    ASSERT_TRUE(runTool("oggenc -Q -q 4 " + shellQuote(src) + " -o " + shellQuote(file)));
    std::vector<uint8_t> bytes = readBytes(file);
    std::vector<size_t> pages;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "OggS", 4) == 0) pages.push_back(i);
    ASSERT_GT(pages.size(), 8u);
    size_t cut = pages.size() / 2;
    bytes.erase(bytes.begin() + std::ptrdiff_t(pages[cut]),
                bytes.begin() + std::ptrdiff_t(pages[cut + 1]));
    writeBytes(file, bytes);
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    std::vector<int16_t> pcm = decodeAll(d);
    EXPECT_GT(pcm.size() / 2, size_t(44100 * 3));
    EXPECT_LT(pcm.size() / 2, size_t(44100 * 4));
}

}  // namespace
