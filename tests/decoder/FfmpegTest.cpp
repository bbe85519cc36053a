// The FFmpeg back end through "ufile:": files ffmpeg and lame wrote, against ffmpeg's
// own decode of them.
#include <gtest/gtest.h>

#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include "DecoderTestUtil.h"
#include "utils/modules/AudioDecoder/UfileProtocol.h"

namespace {

struct FfCase {
    const char* name;
    const char* file;
    const char* encode;  // %s source, %d target
    int channels;
    int rate;
    int tolerance;      // LSBs against ffmpeg's decode: the float paths may round apart
    int seekTolerance;  // LSBs of a seek against our full decode
};

const FfCase kCases[] = {
    // AAC fills noise-like bands from a generator of the decoder's own (noise
    // substitution), which no seek can reproduce; without it seeks are exact.
    {"aac_m4a", "a.m4a", "ffmpeg -v error -y -i %s -c:a aac -aac_pns 0 -b:a 128k %d", 2, 44100, 1,
     0},
    {"alac_m4a", "a.m4a", "ffmpeg -v error -y -i %s -c:a alac %d", 2, 44100, 0, 0},
    {"wma", "a.wma", "ffmpeg -v error -y -i %s -c:a wmav2 -b:a 128k %d", 2, 44100, 1, 0},
    {"opus", "a.opus", "ffmpeg -v error -y -i %s -c:a libopus -b:a 96k %d", 2, 48000, 1, 0},
    {"mono_aac", "a.m4a", "ffmpeg -v error -y -i %s -ac 1 -c:a aac -aac_pns 0 %d", 1, 44100, 1, 0},
    // MPEG 2.5 at 8 kHz is refused by the MP3 back end and decoded here. FFmpeg's MP3
    // decoder restarts its synthesis ring at another phase after a seek: 1 LSB.
    {"mp3_mpeg25", "a.mp3", "lame -S --resample 8 -b 16 %s %d", 2, 8000, 1, 1},
    // A container FFmpeg cannot seek in (every container seek fails): seeks decode their
    // way to the target, from a reopened file when it lies behind.
    {"apm_no_container_seek", "a.apm", "ffmpeg -v error -y -i %s -c:a adpcm_ima_apm %d", 2, 44100,
     0, 0},
    // A non-ASCII name reaches the file through the protocol.
    {"non_ascii_path", "tëst ünï – ☃.m4a", "ffmpeg -v error -y -i %s -c:a aac -aac_pns 0 %d", 2,
     44100, 1, 0},
};

std::string fillIn(std::string pattern, const std::string& src, const std::string& dst) {
    pattern.replace(pattern.find("%s"), 2, shellQuote(src));
    pattern.replace(pattern.find("%d"), 2, shellQuote(dst));
    return pattern;
}

class FfmpegDecode : public ::testing::TestWithParam<FfCase> {};

TEST_P(FfmpegDecode, MatchesFfmpegAndSeeksWithinTrim) {
    const FfCase& c = GetParam();
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file(c.file), raw = dir.file("peer.raw");
    ASSERT_TRUE(makeSource(src, 44100, 2, 6.0));
    ASSERT_TRUE(runTool(fillIn(c.encode, src, file)));
    ASSERT_TRUE(
        runTool("ffmpeg -v error -y -i " + shellQuote(file) + " -f s16le " + shellQuote(raw)));
    std::vector<int16_t> peer = readPcm16(raw);
    ASSERT_FALSE(peer.empty());

    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    EXPECT_EQ(d.getKind(), kDecoderFfmpeg);
    EXPECT_EQ(d.getChannels(), c.channels);
    EXPECT_EQ(d.getSampleRate(), float(c.rate));
    std::vector<int16_t> full = decodeAll(d);
    ASSERT_EQ(full.size(), peer.size());
    EXPECT_LE(maxDifference(full, peer, 0), c.tolerance);
    // The length from the container is within a packet of what decodes.
    EXPECT_NEAR(double(d.getLength()), double(full.size() / c.channels), 2048.0 + c.rate / 50);
    // A seek lands on the target or up to 16 bytes later (the rest of the block is cut
    // to a multiple of 16 bytes), with the samples of a decode from the start.
    EXPECT_EQ(checkRandomSeeks(d, full, c.channels, 7, 16 / (2 * c.channels) - 1, c.seekTolerance),
              0);
}

INSTANTIATE_TEST_SUITE_P(Tools, FfmpegDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FfmpegDecode, SmallReadsGiveAtMostOneFrameOfBytes) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.m4a");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    ASSERT_TRUE(
        runTool("ffmpeg -v error -y -i " + shellQuote(src) + " -c:a aac " + shellQuote(file)));
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    std::vector<uint8_t> buffer(d.readRoom(100));
    EXPECT_EQ(buffer.size(), size_t(AudioDecoder::kFrameBytes));
    for (int i = 0; i < 20; ++i) {
        int got = d.read(buffer.data(), 100);
        ASSERT_GT(got, 0);
        EXPECT_LE(got, AudioDecoder::kFrameBytes);
    }
}

// Where a seek in a file without container seeking cannot reach its target, the next
// reads give the end rather than go on from the old place: beyond the end of the
// track, or behind the reads once the file can no longer be opened again.
TEST(FfmpegDecode, ASeekThatCannotReachItsTargetEndsTheReads) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file("a.apm");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    ASSERT_TRUE(runTool("ffmpeg -v error -y -i " + shellQuote(src) + " -c:a adpcm_ima_apm " +
                        shellQuote(file)));
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    std::vector<int16_t> head = decodeFrames(d, 4096);
    ASSERT_GE(head.size(), 4096u * 2);
    std::vector<uint8_t> buffer(d.readRoom(AudioDecoder::kFrameBytes));

    d.seek(200000);  // the track has 44100 frames
    EXPECT_EQ(d.read(buffer.data(), AudioDecoder::kFrameBytes), kDecodeFailed);
    EXPECT_EQ(d.read(buffer.data(), AudioDecoder::kFrameBytes), kDecodeFailed);
    d.seek(0);  // a later seek that can be reached reads again
    std::vector<int16_t> again = decodeFrames(d, 4096);
    EXPECT_EQ(maxDifference(again, head, 0), 0);

    ASSERT_EQ(std::remove(file.c_str()), 0);
    d.seek(30000);  // ahead: decoded on through the file still open
    EXPECT_GT(d.read(buffer.data(), AudioDecoder::kFrameBytes), 0);
    d.seek(100);  // behind: the file cannot be opened again
    EXPECT_EQ(d.read(buffer.data(), AudioDecoder::kFrameBytes), kDecodeFailed);
}

TEST(FfmpegDecode, RefusalCodes) {
    TempFolder dir;
    std::string src = dir.file("src.wav");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    struct Case {
        const char* name;
        const char* file;
        std::string make;
        int code;
    } cases[] = {
        {"missing", "none.m4a", "true", kDecodeOpenInputFailed},
        {"garbage", "g.m4a", "yes 'not audio at all' | head -c 5000 > %d", kDecodeOpenInputFailed},
        {"no_audio", "v.mkv", "ffmpeg -v error -y -f lavfi -i testsrc=d=1:s=32x32 -c:v mpeg4 %d",
         kDecodeNoAudioStream},
        {"six_channels", "six.m4a", "ffmpeg -v error -y -f lavfi -i sine=d=1 -ac 6 -c:a aac %d",
         kDecodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.file(c.file), cmd = c.make;
        if (cmd.find("%d") != std::string::npos) cmd.replace(cmd.find("%d"), 2, shellQuote(file));
        ASSERT_TRUE(runTool(cmd));
        AudioDecoder d;
        EXPECT_EQ(d.open(file, false), c.code);
        EXPECT_EQ(d.getKind(), kDecoderClosed);
    }
}

// The protocol opens for writing too (the recorder's muxer uses it) and reports sizes.
TEST(UfileProtocol, WritesAndReadsBack) {
    TempFolder dir;
    std::string path = dir.file("ü.bin");
    AVIOContext* out = openUfileContext(std::string(kUfilePrefix) + path, AVIO_FLAG_WRITE);
    ASSERT_NE(out, nullptr);
    avio_write(out, reinterpret_cast<const unsigned char*>("hello"), 5);
    closeUfileContext(&out);
    EXPECT_EQ(out, nullptr);
    AVIOContext* in = openUfileContext(std::string(kUfilePrefix) + path, AVIO_FLAG_READ);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(avio_size(in), 5);
    unsigned char buf[8] = {};
    EXPECT_EQ(avio_read(in, buf, 8), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "hello");
    closeUfileContext(&in);
    EXPECT_EQ(openUfileContext(std::string(kUfilePrefix) + "\xff\xfe", AVIO_FLAG_READ), nullptr);
}

}  // namespace
