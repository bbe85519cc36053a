// The MP3 path: our frame walk and index in front of libmpg123, against mpg123's own
// decode of the same files (no gapless trimming, 16-bit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DecoderTestUtil.h"

namespace {

struct Mp3Case {
    const char* name;
    int sourceRate;
    int channels;
    const char* lameArgs;
    int rate;  // what the decoder must report
};

// CBR with an "Info" frame, VBR with a "Xing" frame, VBR without any index, MPEG-2 at
// 22.05 kHz and mono.
const Mp3Case kCases[] = {
    {"cbr", 44100, 2, "-b 128", 44100},           {"vbr_xing", 44100, 2, "-V 4", 44100},
    {"vbr_no_index", 44100, 2, "-V 4 -t", 44100}, {"mpeg2_22k", 22050, 2, "-b 64", 22050},
    {"mono", 44100, 1, "-m m -b 96", 44100},
    {"crc_protected", 44100, 2, "-p -b 160", 44100},
};

std::vector<int16_t> mpg123Decode(const TempFolder& dir, const std::string& mp3) {
    std::string raw = dir.file("peer.raw");
    EXPECT_TRUE(
        runTool("mpg123 -q --no-gapless -e s16 -s " + shellQuote(mp3) + " > " + shellQuote(raw)));
    return readPcm16(raw);
}

class Mp3Decode : public ::testing::TestWithParam<Mp3Case> {};

TEST_P(Mp3Decode, MatchesMpg123AndSeeksExactly) {
    const Mp3Case& c = GetParam();
    TempFolder dir;
    std::string wav = dir.file("src.wav"), mp3 = dir.file("a.mp3");
    ASSERT_TRUE(makeSource(wav, c.sourceRate, c.channels, 8.0));
    ASSERT_TRUE(runTool(std::string("lame -S ") + c.lameArgs + " " + shellQuote(wav) + " " +
                        shellQuote(mp3)));
    std::vector<int16_t> peer = mpg123Decode(dir, mp3);
    ASSERT_FALSE(peer.empty());

    for (bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "exact length" : "estimated length");
        AudioDecoder d;
        ASSERT_EQ(d.open(mp3, exact), 0);
        EXPECT_EQ(d.getKind(), kDecoderMp3);
        EXPECT_EQ(d.getChannels(), c.channels);
        EXPECT_EQ(d.getSampleRate(), float(c.rate));
        std::vector<int16_t> full = decodeAll(d);
        ASSERT_EQ(full.size(), peer.size());
        EXPECT_EQ(maxDifference(full, peer, 0), 0);
        if (exact || std::string(c.name) == "vbr_xing") {
            EXPECT_EQ(d.getLength(), full.size() / c.channels);
        }
        EXPECT_EQ(checkRandomSeeks(d, peer, c.channels, 1234, 0, 0), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Lame, Mp3Decode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an index the length is what the first frame's bitrate implies for the bytes
// behind it: worked out here from the file's first header.
TEST(Mp3Decode, EstimatedLengthComesFromFirstFrameBitrate) {
    TempFolder dir;
    std::string wav = dir.file("src.wav"), mp3 = dir.file("a.mp3");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 5.0));
    ASSERT_TRUE(runTool("lame -S -V 2 -t " + shellQuote(wav) + " " + shellQuote(mp3)));
    std::vector<uint8_t> bytes = readBytes(mp3);
    ASSERT_GT(bytes.size(), 4u);
    ASSERT_EQ(bytes[0], 0xFF);  // no tag in front: the first frame is at 0
    static const int kMpeg1Layer3[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                       112, 128, 160, 192, 224, 256, 320};
    int bitrate = kMpeg1Layer3[bytes[2] >> 4];
    double expect =
        std::trunc((double(bytes.size()) * 44100 + 0.5) / (1152.0 * 125 * bitrate) * 1152);
    AudioDecoder d;
    ASSERT_EQ(d.open(mp3, false), 0);
    EXPECT_EQ(d.getLength(), uint32_t(expect));
}

// Builds an ID3v2.4 tag of `bodyBytes` after its 10-byte header: a title frame, then
// padding with bytes that look like frame syncs to anything that scans the tag.
std::vector<uint8_t> id3v24Tag(uint32_t bodyBytes) {
    std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
    for (int shift : {21, 14, 7, 0}) tag.push_back(uint8_t((bodyBytes >> shift) & 0x7F));
    const char frame[] = "TIT2\0\0\0\x06\0\0\x03Title";
    tag.insert(tag.end(), frame, frame + sizeof frame - 1);
    while (tag.size() < 10 + bodyBytes) tag.push_back(tag.size() % 7 == 0 ? 0xFF : 0xFB);
    return tag;
}

TEST(Mp3Decode, Id3v24TagInFrontIsSkipped) {
    TempFolder dir;
    std::string wav = dir.file("src.wav"), mp3 = dir.file("a.mp3"), tagged = dir.file("t.mp3");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 3.0));
    ASSERT_TRUE(runTool("lame -S -b 160 " + shellQuote(wav) + " " + shellQuote(mp3)));
    std::vector<uint8_t> bytes = id3v24Tag(4000);
    std::vector<uint8_t> audio = readBytes(mp3);
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    writeBytes(tagged, bytes);

    AudioDecoder plain, withTag;
    ASSERT_EQ(plain.open(mp3, true), 0);
    ASSERT_EQ(withTag.open(tagged, true), 0);
    EXPECT_EQ(withTag.getKind(), kDecoderMp3);
    std::vector<int16_t> a = decodeAll(plain), b = decodeAll(withTag);
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, mpg123Decode(dir, tagged));
}

TEST(Mp3Decode, SeekIntoFrameMiddleStartsAtTarget) {
    TempFolder dir;
    std::string wav = dir.file("src.wav"), mp3 = dir.file("a.mp3");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 2.0));
    ASSERT_TRUE(runTool("lame -S -b 192 " + shellQuote(wav) + " " + shellQuote(mp3)));
    AudioDecoder d;
    ASSERT_EQ(d.open(mp3, false), 0);
    std::vector<int16_t> full = decodeAll(d);
    // 20 frames in plus 500 samples: the next read is the rest of that frame.
    uint32_t target = 20 * 1152 + 500;
    d.seek(target);
    std::vector<uint8_t> buffer(AudioDecoder::kFrameBytes);
    EXPECT_EQ(d.read(buffer.data(), 4608), (1152 - 500) * 4);
    EXPECT_EQ(std::memcmp(buffer.data(), full.data() + target * 2, (1152 - 500) * 4), 0);
}

// A short file keeps being read after a truncation: whatever frames are whole play,
// then the end comes as -1 rather than a hang.
TEST(Mp3Decode, TruncatedFileEndsCleanly) {
    TempFolder dir;
    std::string wav = dir.file("src.wav"), mp3 = dir.file("a.mp3");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 2.0));
    ASSERT_TRUE(runTool("lame -S -b 128 " + shellQuote(wav) + " " + shellQuote(mp3)));
    std::vector<uint8_t> bytes = readBytes(mp3);
    for (size_t cut : {bytes.size() / 2 + 7, size_t(900), size_t(470)}) {
        SCOPED_TRACE(cut);
        writeBytes(mp3, std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        AudioDecoder d;
        if (d.open(mp3, true) < 0) continue;  // too short for the MP3 back end and FFmpeg
        std::vector<int16_t> pcm = decodeAll(d);
        EXPECT_LT(pcm.size(), size_t(2 * 44100 * 2));
        d.seek(44100 * 10);  // beyond the end
        std::vector<uint8_t> buffer(d.readRoom(4608));
        EXPECT_LE(d.read(buffer.data(), 4608), 0);
    }
}

}  // namespace
