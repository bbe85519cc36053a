// WAV and AIFF: header arithmetic, sample-exact round trips read by outside tools,
// the continuation at the size limit, and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>

#include "audio_io/recorder/PcmFileWriter.h"
#include "audio_io/recorder/Recorder.h"
#include "common/ByteOrder.h"
#include "common/LogHook.h"
#include "test_recorder_support.h"

using namespace recorder_test;

namespace {

std::string readAll(const std::string& path) {
    return readFileToString(path);
}

// The pointer goes into the string's own storage, so the string must outlive it; callers pass a
// named local, not a temporary.
const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(RecorderWriterPcm, WavOfOneSecondHasTheSizesOfItsFrames) {
    TempFolder dir;
    struct Case {
        int channels;
        uint32_t blockAlign, byteRate;
    };
    // 44100 frames of 2 channels x 2 bytes = 176400; 4 channels doubles block and rate.
    for (Case c : {Case{2, 4, 176400}, Case{4, 8, 352800}}) {
        SCOPED_TRACE(c.channels);
        std::string path = dir.file("one" + std::to_string(c.channels) + ".wav");
        {
            // The recorder has its own scope because it must be destroyed before the file is read
            // back: the size fields and the file length below are compared as final values.
            Recorder rec(Recorder::kWav, 0, 44100, path, c.channels, -1);
            ASSERT_FALSE(rec.failed);
            std::vector<float> frame(size_t(c.channels));
            for (int i = 0; i < 44100; ++i) {
                for (int ch = 0; ch < c.channels; ++ch) frame[size_t(ch)] = float((i + ch) % 100);
                rec.pushChannelFrame(frame.data());
            }
            // The count can lag behind the pushes, so the test waits before it reads the status.
            // 44100 frames at 44100 Hz give 1000.0, one second in milliseconds.
            ASSERT_TRUE(waitFor([&] { return rec.getFramesWritten() == 44100; }));
            EXPECT_EQ(rec.getStatus(4), 1000.0);
        }
        std::string file = readAll(path);
        uint32_t dataSize = 44100 * c.blockAlign;
        // The header takes 44 bytes. For two channels dataSize is 44100 * 4 = 176400, the file has
        // 176444 bytes, and the RIFF size, which leaves out the first 8 bytes, is 176400 + 36 =
        // 176436.
        ASSERT_EQ(file.size(), 44 + dataSize);
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(readLe32(bytes(file) + 4), dataSize + 36);
        EXPECT_EQ(readLe16(bytes(file) + 22), c.channels);
        EXPECT_EQ(readLe32(bytes(file) + 24), 44100u);
        EXPECT_EQ(readLe32(bytes(file) + 28), c.byteRate);
        EXPECT_EQ(readLe16(bytes(file) + 32), c.blockAlign);
        EXPECT_EQ(readLe32(bytes(file) + 40), dataSize);
        EXPECT_EQ(probeStream(path, "channels"), std::to_string(c.channels));
        ToolResult sox = runTool("sox --i -s " + quote(path));
        EXPECT_EQ(sox.output, "44100\n");
    }
}

TEST(RecorderWriterPcm, AiffOfNFramesWithItsExtendedRate) {
    TempFolder dir;
    struct Case {
        int rate;
        uint8_t extended[10];  // the rate as an 80-bit IEEE extended number
    };
    // The first two bytes hold the sign and the exponent with a bias of 0x3FFF; the mantissa
    // follows with its top bit set. For 44100 the exponent is 0x400E - 0x3FFF = 15 and the
    // mantissa starts with 0xAC44, which is 44100 itself. 96000 is twice 48000, so it has the same
    // mantissa and an exponent one higher.
    const Case cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {96000, {0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    const uint32_t n = 1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        std::string path = dir.file("n" + std::to_string(c.rate) + ".aiff");
        {
            Recorder rec(Recorder::kAiff, 0, c.rate, path, 2, -1);
            ASSERT_FALSE(rec.failed);
            for (uint32_t i = 0; i < n; ++i) rec.writeFrame16(int16_t(i), int16_t(-int(i)));
        }
        std::string file = readAll(path);
        // The 54 header bytes are 12 for FORM, 8 + 18 for COMM and 8 + 8 for the start of SSND.
        // With n = 1234 the data is 4936 bytes, the file 4990, the FORM size 4936 + 46 = 4982 and
        // the SSND size 4936 + 8 = 4944.
        ASSERT_EQ(file.size(), 54 + 4 * n);
        EXPECT_EQ(file.substr(0, 4), "FORM");
        EXPECT_EQ(readBe32(bytes(file) + 4), 4 * n + 46);
        EXPECT_EQ(file.substr(8, 8), "AIFFCOMM");
        EXPECT_EQ(readBe32(bytes(file) + 16), 18u);
        EXPECT_EQ(readBe16(bytes(file) + 20), 2);
        EXPECT_EQ(readBe32(bytes(file) + 22), n);
        EXPECT_EQ(readBe16(bytes(file) + 26), 16);
        EXPECT_EQ(0, std::memcmp(file.data() + 28, c.extended, 10));
        EXPECT_EQ(file.substr(38, 4), "SSND");
        EXPECT_EQ(readBe32(bytes(file) + 42), 4 * n + 8);
        // Big-endian, left first: frame 1 is (1, -1).
        EXPECT_EQ(int16_t(readBe16(bytes(file) + 58)), 1);
        EXPECT_EQ(int16_t(readBe16(bytes(file) + 60)), -1);
        EXPECT_EQ(runTool("sox --i -r " + quote(path)).output, std::to_string(c.rate) + "\n");
        EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, std::to_string(n) + "\n");
    }
}

// Ten seconds of the known signal through the ring come back sample for sample.
TEST(RecorderWriterPcm, TenSecondsThroughTheRingDecodeExactly) {
    TempFolder dir;
    const int rate = 44100;
    const int64_t frames = 10 * rate;
    for (const char* name : {"ten.wav", "ten.aiff"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        {
            // The constructor is given no format here: the ending of the file name decides between
            // the two, as the codec check below confirms.
            Recorder rec(path, rate, 0);
            ASSERT_FALSE(rec.failed);
            ASSERT_TRUE(pushKnownSignal(rec, frames, rate, uint64_t(frames)));
        }
        EXPECT_EQ(probeStream(path, "codec_name"),
                  std::string(name).ends_with(".wav") ? "pcm_s16le" : "pcm_s16be");
        EXPECT_EQ(probeStream(path, "sample_rate"), "44100");
        EXPECT_EQ(probeStream(path, "channels"), "2");
        EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, std::to_string(frames) + "\n");
        std::vector<int16_t> decoded = decodeWithFfmpeg(path);
        EXPECT_TRUE(decoded == knownSignal16(frames, rate))
            << "decoded " << decoded.size() / 2 << " frames";
    }
}

// The size fields are 32-bit: at the limit the file ends with a true header and the
// recording goes on in the next file. A small limit stands in for 4 GiB. Frames handed
// over in runs that reach across the limit split where single frames would.
TEST(RecorderWriterPcm, SizeLimitContinuesInANewFileWithTrueHeaders) {
    TempFolder dir;
    for (int variant = 0; variant < 4; ++variant) {
        const bool aiff = variant % 2 == 1, runs = variant >= 2;
        SCOPED_TRACE(std::string(aiff ? "aiff" : "wav") + (runs ? " in runs" : ""));
        std::string path =
            dir.file(std::string(runs ? "runs" : "long") + (aiff ? ".aiff" : ".wav"));
        std::unique_ptr<PcmFileWriter> w;
        if (aiff) {
            w = std::make_unique<AiffWriter>(44100);
        } else {
            w = std::make_unique<WavWriter>(2, 44100);
        }
        // The real limits keep "data + header - 8" within 32 bits.
        EXPECT_EQ(w->maxDataBytes(),
                  aiff ? (0xFFFFFFFFull - 46) / 4 * 4 : (0xFFFFFFFFull - 36) / 4 * 4);
        // The limit is set before open and holds for the continuation files too. 4002 bytes are
        // 1000 frames and 2 bytes over, and a frame must not be cut in two, so 4000 count.
        w->setMaxDataBytes(4002);  // rounds down to 1000 frames
        ASSERT_TRUE(w->open(path));
        if (runs) {
            std::vector<int16_t> frames;
            for (int i = 0; i < 2500; ++i)
                frames.insert(frames.end(), {int16_t(i), int16_t(i / 2)});
            // The runs add up to 2500 and cross both limits. After 1 + 998 = 999 frames, the run
            // of 2 puts one frame in each of the first two files; the run of 1200 covers frames
            // 1001 to 2200 and crosses the limit at 2000. writeFrames still has to return the full
            // n for a run it split.
            for (int at = 0; int n : {1, 998, 2, 1200, 299}) {
                ASSERT_EQ(w->writeFrames(frames.data() + 2 * at, n), n);
                at += n;
            }
        } else {
            for (int i = 0; i < 2500; ++i) ASSERT_TRUE(w->writeFrame(int16_t(i), int16_t(i / 2)));
        }
        ASSERT_TRUE(w->close());
        ASSERT_EQ(w->paths().size(), 3u);
        EXPECT_EQ(w->paths()[1],
                  dir.file(std::string(runs ? "runs-2" : "long-2") + (aiff ? ".aiff" : ".wav")));
        const int expected[] = {1000, 1000, 500};
        std::vector<int16_t> joined;
        for (size_t f = 0; f < 3; ++f) {
            EXPECT_EQ(runTool("sox --i -s " + quote(w->paths()[f])).output,
                      std::to_string(expected[f]) + "\n");
            // Each file is decoded by its own header and the parts are joined in order. A frame
            // lost or doubled at a boundary would shift the values after it: joined[2000] has to
            // be 1000, the first left sample of the second file.
            std::vector<int16_t> part = decodeWithFfmpeg(w->paths()[f]);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        ASSERT_EQ(joined.size(), 5000u);
        for (int i = 0; i < 2500; ++i) {
            ASSERT_EQ(joined[size_t(2 * i)], int16_t(i));
            ASSERT_EQ(joined[size_t(2 * i + 1)], int16_t(i / 2));
        }
    }
}

// Files of the user's that carry a continuation's name stay as they were: the recording
// goes on under the next name that is free.
TEST(RecorderWriterPcm, ContinuationSkipsNamesInUse) {
    TempFolder dir;
    std::string path = dir.file("set.wav");
    const std::string mine = "the user's own file";
    // Taking 2 and 4 but leaving 3 free makes both continuations skip a name: the first goes from
    // 2 to 3, the second from 4 to 5.
    for (const char* name : {"set-2.wav", "set-4.wav"}) {
        FILE* f = openFileUtf8(dir.file(name), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(mine.data(), 1, mine.size(), f);
        std::fclose(f);
    }
    WavWriter w(2, 44100);
    w.setMaxDataBytes(400);  // 100 frames a file
    ASSERT_TRUE(w.open(path));
    for (int i = 0; i < 250; ++i) ASSERT_TRUE(w.writeFrame(int16_t(i), int16_t(-i)));
    ASSERT_TRUE(w.close());
    ASSERT_EQ(w.paths(),
              (std::vector<std::string>{path, dir.file("set-3.wav"), dir.file("set-5.wav")}));
    EXPECT_EQ(readAll(dir.file("set-2.wav")), mine);
    EXPECT_EQ(readAll(dir.file("set-4.wav")), mine);
    const int expected[] = {100, 100, 50};
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(runTool("sox --i -s " + quote(w.paths()[f])).output,
                  std::to_string(expected[f]) + "\n");
    }
}

// A full disk, simulated by the process's file size limit: the Recorder is failed
// with the system's reason, stops counting, and the header tells exactly what the
// file holds.
class RecorderFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // By default SIGXFSZ ends the process when a write passes the file size limit. Once it is
        // ignored, the write fails with EFBIG instead, which is the error the test needs. The
        // limits are saved here, before a test lowers them.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        setLogSink([](const std::string& line) { logged().push_back(line); });
    }
    void TearDown() override {
        // TearDown also runs after a failed ASSERT has left the test early, so the low limit does
        // not reach the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved_);
        setLogSink(nullptr);
        logged().clear();
    }
    static std::vector<std::string>& logged() {
        static std::vector<std::string> lines;
        return lines;
    }
    void limitFileSize(rlim_t bytes) {
        // Only the soft limit changes. The hard limit is copied from saved_, since an unprivileged
        // process that lowered it could not raise it again.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    rlimit saved_{};
};

TEST_F(RecorderFullDisk, MarksTheRecorderFailedWithAConsistentFile) {
    TempFolder dir;
    // 30001 - 44 = 29957 is 7489 frames and 1 byte, and 30001 - 54 = 29947 is 7486 frames and 3
    // bytes, so a write that fills the file to the limit ends inside a frame.
    const rlim_t limit = 30001;  // not a whole frame past either header
    for (const char* name : {"full.wav", "full.aiff", "full.flac", "full.ogg", "full.mp3"}) {
        SCOPED_TRACE(name);
        std::string path = dir.file(name);
        logged().clear();
        {
            Recorder rec(path, 44100, 0);
            ASSERT_FALSE(rec.failed);
            limitFileSize(limit);
            // The bound of 3000000 frames, about 68 seconds of sound, keeps the loop finite if no
            // failure shows up.
            for (int i = 0; i < 3000000 && !rec.failed; ++i) {
                float l, r;
                knownFrame(i, 44100, l, r);
                rec.pushFrame(l, r);
                // Every 20000 frames the loop lets the writer catch up, so it does not run far
                // ahead. At i = 19999 there are 20000 frames pushed, and 19998 written are enough;
                // a failure also ends the wait, as the count then stands still.
                if (i % 20000 == 19999) {
                    ASSERT_TRUE(waitFor(
                        [&] { return rec.failed || rec.getFramesWritten() >= uint64_t(i) - 1; }));
                }
            }
            ASSERT_TRUE(waitFor([&] { return rec.failed.load(); }));
            EXPECT_NE(rec.getStatusText().find("too large"), std::string::npos)
                << rec.getStatusText();
            // No more counting once failed.
            uint64_t counted = rec.getFramesWritten();
            for (int i = 0; i < 1000; ++i) rec.writeFrame16(1, 1);
            EXPECT_EQ(rec.getFramesWritten(), counted);
        }
        // Child processes inherit the limit, so it goes back up before the tools run. The recorder
        // is already destroyed here, so its closing work was done under the low limit.
        setrlimit(RLIMIT_FSIZE, &saved_);
        bool logSaysWhy = false;
        for (const std::string& line : logged()) {
            logSaysWhy = logSaysWhy || (line.find(path) != std::string::npos &&
                                        line.find("failed") != std::string::npos);
        }
        EXPECT_TRUE(logSaysWhy);
        std::string file = readAll(path);
        ASSERT_LE(file.size(), limit);
        if (std::string(name) == "full.wav") {
            ASSERT_GT(file.size(), 44u);
            // The size is taken from the header and then held against the real length, so no bytes
            // of a partly written frame may remain behind the last whole one.
            uint32_t data = readLe32(bytes(file) + 40);
            EXPECT_EQ(data % 4, 0u);
            EXPECT_EQ(file.size(), 44 + data);
            EXPECT_EQ(readLe32(bytes(file) + 4), data + 36);
            EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, std::to_string(data / 4) + "\n");
        } else if (std::string(name) == "full.aiff") {
            ASSERT_GT(file.size(), 54u);
            uint32_t frames = readBe32(bytes(file) + 22);
            EXPECT_EQ(file.size(), 54 + 4 * frames);
            EXPECT_EQ(readBe32(bytes(file) + 4), 4 * frames + 46);
            EXPECT_EQ(readBe32(bytes(file) + 42), 4 * frames + 8);
            EXPECT_EQ(runTool("sox --i -s " + quote(path)).output, std::to_string(frames) + "\n");
        }
    }
}

}  // namespace
