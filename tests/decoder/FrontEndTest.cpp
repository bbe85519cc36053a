// The front end: the back end chosen by the file name, the fallback to FFmpeg, the
// closed state, readSamplePair, and hostile files of every kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <random>

#include "DecoderTestUtil.h"
#include "platform/ape/ApeDecompress.h"

namespace {

// Drives AudioDecoder from outside with files whose name and content are chosen separately, then
// checks which back end getKind() reports and what comes out. Sources are made by makeSource and
// command-line tools in a TempFolder, altered as bytes in memory and written out before open(). A
// successful open is followed by decoding, whole or in sample pairs; a failed one must leave the
// decoder in the closed state. The last test asks ApeDecompress::create directly, with no other
// back end behind it.
TEST(AudioDecoderFrontEnd, BackEndFollowsTheEnding) {
    TempFolder dir;
    std::string wav = dir.file("src.wav"), aiff = dir.file("src.aiff");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 0.5));
    ASSERT_TRUE(runTool("sox " + shellQuote(wav) + " " + shellQuote(aiff)));
    // The name supplies the ending and content points at the source file whose bytes are stored
    // under it, so a row can make the two disagree.
    struct Case {
        const char* name;
        const std::string* content;
        AudioDecoderKind kind;
    } cases[] = {
        {"upper.WAV", &wav, kDecoderWav},
        {"x.wave", &wav, kDecoderWav},
        {"x.aiff", &aiff, kDecoderAiff},
        {"x.AIF", &aiff, kDecoderAiff},
        // Not what the ending says: the own back end refuses, FFmpeg plays it.
        {"wav_named.mp3", &wav, kDecoderFfmpeg},
        {"wav_named.flac", &wav, kDecoderFfmpeg},
        {"wav_named.ogg", &wav, kDecoderFfmpeg},
        {"wav_named.ape", &wav, kDecoderFfmpeg},
        {"x.m4a", &wav, kDecoderFfmpeg},
        {"noending", &wav, kDecoderFfmpeg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(c.name);
        writeBytes(path, readBytes(*c.content));
        AudioDecoder d;
        ASSERT_EQ(d.open(path, false), 0);
        EXPECT_EQ(d.getKind(), c.kind);
        EXPECT_EQ(d.getPath(), path);
        // Half a second at 44100 Hz is 22050 frames. decodeAll returns interleaved samples, two
        // per stereo frame, hence 44100 of them.
        EXPECT_EQ(d.getLength(), 22050u);
        EXPECT_EQ(decodeAll(d).size(), 44100u);
    }
    // A path of three characters has no ending of four: FFmpeg.
    char old[PATH_MAX];
    // The short path has to be relative, as the folder's own path would lengthen it. The working
    // directory belongs to the whole process, so it is saved here and restored at the end for
    // later tests.
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    writeBytes("a.w", readBytes(wav));
    AudioDecoder d;
    EXPECT_EQ(d.open("a.w", false), 0);
    EXPECT_EQ(d.getKind(), kDecoderFfmpeg);
    ASSERT_EQ(chdir(old), 0);
}

TEST(AudioDecoderFrontEnd, CueSheetAndClosedDecoder) {
    TempFolder dir;
    std::string cue = dir.file("disc.CUE");
    writeBytes(cue, {'F', 'I', 'L', 'E'});
    AudioDecoder d;
    // The decoder was never open before, so the calls below run against the closed state that a
    // refused open leaves behind.
    EXPECT_EQ(d.open(cue, true), kDecodeFailed);
    EXPECT_EQ(d.getKind(), kDecoderClosed);
    std::vector<uint8_t> buffer(8192);
    std::vector<float> floats(4096);
    EXPECT_EQ(d.read(buffer.data(), 4608), kDecodeFailed);
    EXPECT_EQ(d.readFloat(floats.data()), kDecodeFailed);
    EXPECT_EQ(d.readRoom(4608), 0);
    d.seek(100);  // does nothing
    int16_t l, r;
    EXPECT_FALSE(d.readSamplePair(&l, &r));
    // Closing a decoder that holds nothing must be harmless, however often it is done.
    d.close();
    d.close();
}

TEST(AudioDecoderFrontEnd, ReadSamplePairAndReopen) {
    TempFolder dir;
    std::string wav = dir.file("src.wav");
    ASSERT_TRUE(makeSource(wav, 44100, 2, 0.25));
    AudioDecoder reference;
    ASSERT_EQ(reference.open(wav, false), 0);
    std::vector<int16_t> all = decodeAll(reference);
    AudioDecoder d;
    for (int pass = 0; pass < 2; ++pass) {  // reopening works any number of times
        // The second pass opens a decoder that was played to its end and not closed, so open()
        // itself has to drop the old state and start at the first sample.
        ASSERT_EQ(d.open(wav, false), 0);
        size_t i = 0;
        int16_t l, r;
        while (d.readSamplePair(&l, &r)) {
            // Stops the test before all[i + 1] could be read out of range, should the pairs
            // outnumber what decodeAll returned.
            ASSERT_LT(i + 1, all.size());
            EXPECT_EQ(l, all[i]);
            EXPECT_EQ(r, all[i + 1]);
            i += 2;
        }
        EXPECT_EQ(i, all.size());
        // The end is lasting: another call after the last pair still returns false.
        EXPECT_FALSE(d.readSamplePair(&l, &r));
    }
    d.close();
    d.close();
    EXPECT_EQ(d.getKind(), kDecoderClosed);
    EXPECT_EQ(d.getLength(), all.size() / 2);  // kept after close
    EXPECT_EQ(d.getChannels(), 2);
}

// Garbage, empty and cut files of every kind: a failure code or a bounded decode under
// the sanitizers, never a crash or a hang.
TEST(AudioDecoderFrontEnd, HostileFilesFailCleanly) {
    TempFolder dir;
    std::string src = dir.file("src.wav");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    const char* makers[][2] = {
        {"a.mp3", "lame -S -b 128 %s %d"},
        {"a.ogg", "oggenc -Q %s -o %d"},
        {"a.flac", "flac -s -f %s -o %d"},
        {"a.wav", "cp %s %d"},
        {"a.aiff", "sox %s %d"},
        {"a.m4a", "ffmpeg -v error -y -i %s -c:a aac %d"},
        {"a.wma", "ffmpeg -v error -y -i %s -c:a wmav2 %d"},
    };
    // The fixed seed gives the same number sequence on each run. The engine is shared by all kinds
    // and by the junk files at the end, so an added maker or variant changes the bytes that later
    // ones get.
    std::mt19937 rng(3);
    for (const auto& m : makers) {
        std::string file = dir.file(m[0]), cmd = m[1];
        cmd.replace(cmd.find("%s"), 2, shellQuote(src));
        cmd.replace(cmd.find("%d"), 2, shellQuote(file));
        ASSERT_TRUE(runTool(cmd));
        std::vector<uint8_t> good = readBytes(file);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> variants = {
            {"empty", {}},
            {"20_bytes", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
            {"half", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
            {"header_only",
             std::vector<uint8_t>(good.begin(), good.begin() + std::min<size_t>(good.size(), 600))},
        };
        std::vector<uint8_t> garbage(5000);
        for (auto& b : garbage) b = uint8_t(rng());
        variants.push_back({"garbage", garbage});
        std::vector<uint8_t> flipped = good;
        // The first 64 bytes stay intact so that the file can still be recognised; after that one
        // byte in 97 is replaced, at 64, 161, 258 and so on.
        for (size_t i = 64; i < flipped.size(); i += 97) flipped[i] = uint8_t(rng());
        variants.push_back({"flipped", flipped});
        for (const auto& [name, bytes] : variants) {
            SCOPED_TRACE(std::string(m[0]) + " " + name);
            writeBytes(file, bytes);
            AudioDecoder d;
            int result = d.open(file, true);
            if (result < 0) {
                EXPECT_EQ(d.getKind(), kDecoderClosed);
                continue;
            }
            std::vector<int16_t> pcm = decodeAll(d);
            // The source holds 44100 * 2 samples, and damage may not make the decoder yield twice
            // that or more.
            EXPECT_LT(pcm.size(), size_t(44100 * 2 * 2));
            // Seeks to the middle and then past the end; the results are ignored, as only
            // surviving the calls counts here.
            d.seek(d.getLength() / 2);
            decodeFrames(d, 1000);
            d.seek(d.getLength() + 1000);
            decodeFrames(d, 1000);
        }
    }
    // A 20-byte and a garbage file named .mp3 are refused by both back ends.
    for (size_t size : {size_t(20), size_t(5000)}) {
        std::vector<uint8_t> junk(size);
        for (auto& b : junk) b = uint8_t(rng());
        writeBytes(dir.file("junk.mp3"), junk);
        AudioDecoder d;
        EXPECT_LT(d.open(dir.file("junk.mp3"), false), 0) << size;
    }
}

TEST(ApeDecompressLayer, RefusesWhatIsNotApe) {
    TempFolder dir;
    std::string src = dir.file("src.wav");
    ASSERT_TRUE(makeSource(src, 44100, 2, 0.2));
    // A refusal shows as a null pointer, first for a path with no file and then for a file with
    // WAV content.
    EXPECT_EQ(ApeDecompress::create(dir.file("missing.ape")), nullptr);
    EXPECT_EQ(ApeDecompress::create(src), nullptr);
    // Starts with the letters an APE file starts with, but nearly everything after them is zero,
    // so matching the first bytes alone must not be enough.
    std::vector<uint8_t> fake = {'M', 'A', 'C', ' ', 0x96, 0x0F, 0, 0};
    fake.resize(400, 0);
    writeBytes(dir.file("fake.ape"), fake);
    EXPECT_EQ(ApeDecompress::create(dir.file("fake.ape")), nullptr);
}

}  // namespace
