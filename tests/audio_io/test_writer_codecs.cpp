// FLAC, Ogg Vorbis, MP3 and AAC in MP4: ten seconds of a known signal pushed through
// the ring, the files checked and decoded by outside tools.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio_io/recorder/Recorder.h"
#include "test_recorder_support.h"

using namespace recorder_test;

namespace {

constexpr int kRate = 44100;
constexpr int64_t kFrames = 10 * kRate;

TEST(RecorderWriterCodecs, FlacIsLosslessAndValid) {
    TempFolder dir;
    std::string path = dir.file("ten.flac");
    {
        Recorder rec(path, kRate, 0);
        ASSERT_FALSE(rec.failed) << rec.getStatusText();
        ASSERT_TRUE(pushKnownSignal(rec, kFrames, kRate, uint64_t(kFrames)));
    }
    ToolResult test = runTool("flac -t -s " + quote(path));
    EXPECT_EQ(test.exitCode, 0) << test.output;
    ToolResult list = runTool("metaflac --list --block-type=STREAMINFO " + quote(path));
    EXPECT_NE(list.output.find("sample_rate: 44100 Hz"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("channels: 2"), std::string::npos);
    EXPECT_NE(list.output.find("bits-per-sample: 16"), std::string::npos);
    EXPECT_NE(list.output.find("total samples: 441000"), std::string::npos);
    EXPECT_EQ(probeStream(path, "codec_name"), "flac");
    EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, "441000\n");
    EXPECT_TRUE(decodeWithFfmpeg(path) == knownSignal16(kFrames, kRate));
}

TEST(RecorderWriterCodecs, OggVorbisCarriesOneCommentAndEveryFrame) {
    TempFolder dir;
    std::string path = dir.file("ten.ogg");
    {
        Recorder rec(path, kRate, -1);  // a negative quality becomes 0.5
        ASSERT_FALSE(rec.failed) << rec.getStatusText();
        ASSERT_TRUE(pushKnownSignal(rec, kFrames, kRate, uint64_t(kFrames)));
    }
    ToolResult info = runTool("ogginfo " + quote(path));
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("serial: 000003e7"), std::string::npos) << info.output;  // 999
    EXPECT_EQ(runTool("vorbiscomment -l " + quote(path)).output, "ENCODER=Corvane\n");
    EXPECT_EQ(probeStream(path, "codec_name"), "vorbis");
    EXPECT_EQ(probeStream(path, "sample_rate"), "44100");
    EXPECT_EQ(probeStream(path, "channels"), "2");
    // Vorbis keeps the exact length in its granule positions.
    EXPECT_EQ(decodeWithFfmpeg(path).size(), size_t(kFrames) * 2);
    EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, "441000\n");

    // 1500 frames: 1024 go out in the first block, the other 476 at the close.
    std::string shortPath = dir.file("short.ogg");
    {
        Recorder rec(shortPath, kRate, 0.3f);
        for (int i = 0; i < 1500; ++i) rec.writeFrame16(int16_t(i * 10), int16_t(-i * 10));
    }
    // (FFmpeg's decoder drops the end of so short a stream, as it does with oggenc's.)
    EXPECT_EQ(runTool("sox --i -s " + quote(shortPath)).output, "1500\n");
}

// The lossy kinds: the encoder is drained before the trailer, so nothing of the end
// is lost. The reference is FFmpeg's own command-line encode of the same PCM with the
// same encoder: the duration and the decoded length agree within one encoder frame,
// and so does the level of the decoded signal.
TEST(RecorderWriterCodecs, Mp3AndMp4KeepTheEndOfTheRecording) {
    TempFolder dir;
    struct Case {
        const char* name;
        const char* codec;
        const char* encoder;
        int frameSize;
    };
    const int64_t frames = kFrames + 500;  // not a whole number of encoder frames
    std::vector<int16_t> pcm = knownSignal16(frames, kRate);
    std::string raw = dir.file("in.raw");
    {
        FILE* f = fopen(raw.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(pcm.data(), 2, pcm.size(), f);
        fclose(f);
    }
    auto leftRms = [](const std::vector<int16_t>& s) {
        double sum = 0;
        for (size_t i = 2 * 200000; i < 2 * 244100; i += 2) sum += double(s[i]) * s[i];
        return std::sqrt(sum / 44100);
    };
    for (Case c :
         {Case{"ten.mp3", "mp3", "libmp3lame", 1152}, Case{"ten.m4a", "aac", "aac", 1024}}) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        {
            Recorder rec(path, kRate, 128);
            ASSERT_FALSE(rec.failed) << rec.getStatusText();
            ASSERT_TRUE(pushKnownSignal(rec, frames, kRate, uint64_t(frames)));
            ASSERT_TRUE(waitFor([&] { return rec.getStatus(5) > 0; }));
        }
        std::string ref = dir.file(std::string("ref-") + c.name);
        ToolResult made = runTool("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + quote(raw) +
                                  " -c:a " + c.encoder + " -b:a 128k " + quote(ref));
        ASSERT_EQ(made.exitCode, 0) << made.output;

        EXPECT_EQ(probeStream(path, "codec_name"), c.codec);
        EXPECT_EQ(probeStream(path, "sample_rate"), "44100");
        EXPECT_EQ(probeStream(path, "channels"), "2");
        double duration = std::atof(probeStream(path, "duration").c_str());
        double refDuration = std::atof(probeStream(ref, "duration").c_str());
        EXPECT_NEAR(duration * kRate, refDuration * kRate, c.frameSize);
        std::vector<int16_t> decoded = decodeWithFfmpeg(path);
        std::vector<int16_t> refDecoded = decodeWithFfmpeg(ref);
        EXPECT_NEAR(double(decoded.size() / 2), double(refDecoded.size() / 2), c.frameSize);
        EXPECT_GE(int64_t(decoded.size() / 2), frames);  // nothing of the end is lost
        ASSERT_GT(decoded.size(), 2u * 244100);
        EXPECT_NEAR(leftRms(decoded), leftRms(refDecoded), leftRms(refDecoded) * 0.01);
        if (std::string(c.codec) == "mp3") {
            ToolResult t = runTool("mpg123 -t " + quote(path));
            EXPECT_EQ(t.exitCode, 0) << t.output;
            EXPECT_EQ(runTool("sox --i -r " + quote(path)).output, "44100\n");
            EXPECT_EQ(runTool("sox --i -c " + quote(path)).output, "2\n");
        } else {
            std::string format =
                runTool("ffprobe -v error -show_entries format=format_name -of csv=p=0 " +
                        quote(path))
                    .output;
            EXPECT_NE(format.find("mp4"), std::string::npos) << format;
        }
    }
}

TEST(RecorderWriterCodecs, Mp3PaddingCountsAsRecorded) {
    TempFolder dir;
    std::string path = dir.file("pad.mp3");
    auto rec = std::make_unique<Recorder>(path, kRate, 128);
    for (int i = 0; i < 1000; ++i) rec->writeFrame16(int16_t(i), int16_t(i));
    EXPECT_EQ(rec->getFramesWritten(), 1000u);
    rec.reset();
    // Closing completes the encoder frame with silence: one whole frame of 1152.
    EXPECT_EQ(decodeWithFfmpeg(path).size(), 2u * 1152);
}

}  // namespace
