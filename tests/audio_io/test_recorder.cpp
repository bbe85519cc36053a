// The Recorder itself: kinds from names, sample conversion, waiting for sound, rate
// conversion and channel counts. WAV files are the window onto what it wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

#include "audio_io/recorder/Recorder.h"
#include "common/ByteOrder.h"
#include "test_device_Support.h"
#include "test_recorder_support.h"

using namespace recorder_test;

namespace {

std::vector<int16_t> wavSamples(const std::string& path) {
    std::string file = readFileToString(path);
    std::vector<int16_t> out;
    for (size_t i = 44; i + 1 < file.size(); i += 2) {
        out.push_back(int16_t(readLe16(reinterpret_cast<const uint8_t*>(file.data()) + i)));
    }
    return out;
}

TEST(Recorder, KindFromTheNameEnding) {
    TempFolder dir;
    struct Case {
        const char* name;
        int kind;
    };
    const Case cases[] = {
        {"a.wav", Recorder::kWav},   {"a.WAVE", Recorder::kWav},  {"a.mp3", Recorder::kMp3},
        {"a.m4a", Recorder::kMp4},   {"a.Mp4", Recorder::kMp4},   {"a.ogg", Recorder::kOgg},
        {"a.aif", Recorder::kAiff},  {"a.aiff", Recorder::kAiff}, {"a.FLAC", Recorder::kFlac},
        {"a.flac", Recorder::kFlac}, {"a.wma", Recorder::kNone},  {"flac", Recorder::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec(dir.file(c.name), 44100, 0);
        EXPECT_EQ(rec.getKind(), c.kind);
        EXPECT_EQ(rec.failed.load(), c.kind == Recorder::kNone);
        EXPECT_EQ(rec.getStatus(3), c.kind);
        EXPECT_EQ(fileExists(dir.file(c.name)), c.kind != Recorder::kNone);
        if (c.kind == Recorder::kNone) {
            EXPECT_FALSE(rec.getStatusText().empty());
            // A failed Recorder may still be attached and fed: it records nothing.
            rec.pushFrame(1, 2);
            rec.drainRing();
            EXPECT_EQ(rec.getFramesWritten(), 0u);
        }
    }
}

TEST(Recorder, SamplesAreClampedAndRounded) {
    TempFolder dir;
    std::string path = dir.file("round.wav");
    // Clamped to +-32767 (never -32768); rounded away from zero from 0.501 on, so an
    // exact half goes towards zero: int(1.5 + 0.499) = 1, int(-2.5 - 0.499) = -2.
    const float in[] = {40000.0f, -40000.0f, 0.6f,      -0.6f, 0.4f,
                        -0.4f,    32767.4f,  -32768.0f, 1.5f,  -2.5f};
    const int16_t want[] = {32767, -32767, 1, -1, 0, 0, 32767, -32767, 1, -2};
    {
        Recorder rec(path, 44100, 0);
        ASSERT_FALSE(rec.failed);
        for (size_t i = 0; i < std::size(in); i += 2) rec.pushFrame(in[i], in[i + 1]);
        ASSERT_TRUE(waitFor([&] { return rec.getFramesWritten() == std::size(in) / 2; }));
        EXPECT_EQ(rec.getStatus(7), 40000.0);  // the peak is taken before clamping
    }
    EXPECT_EQ(wavSamples(path), std::vector<int16_t>(std::begin(want), std::end(want)));
}

// A bus that went bad (NaN) records silence and infinities clip, as the devices play
// them; converting NaN to an integer would be undefined.
TEST(Recorder, NotANumberRecordsSilence) {
    TempFolder dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const char* name : {"bad.wav", "bad-4ch.wav"}) {
        SCOPED_TRACE(name);
        const bool fourChannels = std::string(name) == "bad-4ch.wav";
        std::string path = dir.file(name);
        {
            Recorder rec(Recorder::kWav, 0, 44100, path, fourChannels ? 4 : 2, 0);
            ASSERT_FALSE(rec.failed);
            const float frame[4] = {nan, -nan, inf, -inf};
            if (fourChannels) {
                rec.pushChannelFrame(frame);
            } else {
                rec.pushFrame(frame[0], frame[1]);
                rec.pushFrame(frame[2], frame[3]);
            }
            const uint64_t frames = fourChannels ? 1 : 2;
            ASSERT_TRUE(waitFor([&] { return rec.getFramesWritten() == frames; }));
        }
        EXPECT_EQ(wavSamples(path), (std::vector<int16_t>{0, 0, 32767, -32767}));
    }
}

// The log says how many silent frames the file left out: a reader of the file needs it to
// know where the mixer's blocks begin in it.
TEST(Recorder, WaitingForSoundStartsAtTheFirstSoundingFrame) {
    TempFolder dir;
    std::string path = dir.file("wait.wav");
    devtest::CapturedLog log;
    {
        Recorder rec(path, 44100, 0);
        rec.setWaitForSound(1.0);
        for (int i = 0; i < 3000; ++i) rec.pushFrame(0, 0);
        rec.drainRing();
        EXPECT_EQ(rec.getStatus(8), 1);
        EXPECT_EQ(rec.getStatus(4), 0);
        // The right channel alone is enough to start.
        rec.pushFrame(0, 5);
        for (int i = 1; i < 100; ++i) rec.pushFrame(float(i), 0);
        ASSERT_TRUE(waitFor([&] { return rec.getFramesWritten() == 100; }));
        EXPECT_EQ(rec.getStatus(8), 0);
    }
    std::vector<int16_t> s = wavSamples(path);
    ASSERT_EQ(s.size(), 200u);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 5);
    EXPECT_EQ(s[2], 1);
    EXPECT_EQ(s[198], 99);
    EXPECT_EQ(log.taken(), std::vector<std::string>{"Recording to " + path +
                                                    ": began at the first sound, after 3000 "
                                                    "silent frames"});
}

TEST(Recorder, RateConversionToTheOutputRate) {
    TempFolder dir;
    struct Case {
        int outputRate;
        int expectedRate;
    };
    for (Case c : {Case{48000, 48000}, Case{0, 44100}, Case{-1, 44100}}) {
        SCOPED_TRACE(c.outputRate);
        std::string path = dir.file("rate" + std::to_string(c.outputRate) + ".wav");
        const int64_t frames = 44100;
        const uint64_t expected = uint64_t(frames) * uint64_t(c.expectedRate) / 44100;
        {
            Recorder rec(Recorder::kWav, 0, 44100, path, 2, c.outputRate);
            ASSERT_FALSE(rec.failed);
            EXPECT_EQ(rec.getStatus(2), c.expectedRate);
            // The converter holds back a few frames until the end.
            ASSERT_TRUE(pushKnownSignal(rec, frames, 44100, expected - 64));
        }
        EXPECT_EQ(runTool("sox --i -r " + quote(path)).output,
                  std::to_string(c.expectedRate) + "\n");
        int64_t got = std::stoll(runTool("sox --i -s " + quote(path)).output);
        EXPECT_NEAR(double(got), double(expected), 2.0);
        if (c.expectedRate == 44100) {
            EXPECT_TRUE(decodeWithFfmpeg(path) == knownSignal16(frames, 44100));
        } else {
            // The 441 Hz sine keeps its pitch: count rising zero crossings of the left
            // channel in one second of output.
            std::vector<int16_t> s = decodeWithFfmpeg(path);
            int crossings = 0;
            for (size_t i = 2; i + 1 < s.size(); i += 2) crossings += s[i - 2] < 0 && s[i] >= 0;
            EXPECT_NEAR(crossings, 441, 1);
        }
    }
}

TEST(Recorder, MoreThanTwoChannelsOnlyReachWav) {
    TempFolder dir;
    const float frame[4] = {100, -200, 300, -400};
    {
        Recorder rec(Recorder::kWav, 0, 44100, dir.file("four.wav"), 4, -1);
        for (int i = 0; i < 10; ++i) rec.pushChannelFrame(frame);
        ASSERT_TRUE(waitFor([&] { return rec.getFramesWritten() == 10; }));
        EXPECT_EQ(rec.getStatus(6), 4);
    }
    std::vector<int16_t> s = wavSamples(dir.file("four.wav"));
    ASSERT_EQ(s.size(), 40u);  // 8-byte frames
    EXPECT_EQ(s[36], 100);
    EXPECT_EQ(s[39], -400);
    {
        Recorder rec(Recorder::kMp3, 128, 44100, dir.file("four.mp3"), 4, -1);
        EXPECT_FALSE(rec.failed) << rec.getStatusText();
        for (int i = 0; i < 10; ++i) rec.pushChannelFrame(frame);
        rec.drainRing();
        rec.drainRing();
        EXPECT_EQ(rec.getFramesWritten(), 0u);
    }
}

TEST(Recorder, EmptyNameRecordsToTheWorkingFileOfItsKind) {
    TempFolder dir;
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    {
        Recorder rec(Recorder::kAiff, 0, 44100, "", 2, -1);
        EXPECT_EQ(rec.getFileName(), "working00.aiff");
        rec.writeFrame16(1, 2);
    }
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(getFileSize(dir.file("working00.aiff")), 58);
}

}  // namespace
