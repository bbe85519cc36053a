// WAV and AIFF: files written by sox and ffmpeg against sox's own reading of them, and
// hand-made files for the damaged and hostile cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "DecoderTestUtil.h"
#include "utils/modules/AudioDecoder/AudioDecoderBackend.h"

namespace {

// Checks the 16-bit output of the WAV and AIFF back ends sample by sample. For each PcmCase a tool
// writes a file, sox dumps it as raw values, and the test reduces those to 16 bits itself before
// comparing them with decodeAll and with reads after seeks. The remaining WAV tests assemble files
// in memory: put16 and put32 feed chunk and fmtBody, and riff wraps the finished chunks. Such
// files go through AudioDecoder, where FFmpeg may step in, or straight to one back end, where a
// refusal stays visible.
struct PcmCase {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* file;    // extension decides the back end
    const char* writer;  // command; %s is the source, %d the target
    bool isFloat;        // expected values from sox's float reading
    AudioDecoderKind kind;
    int channels;
};

// The source is stereo throughout; the remix in wav16_4ch repeats its two channels to get four.
// The aifc_sowt row has ffmpeg store little-endian samples in an AIFF container, so the back end
// must not assume big-endian data there.
const PcmCase kCases[] = {
    {"wav8", "a.wav", "sox %s -b 8 %d", false, kDecoderWav, 2},
    {"wav16", "a.wav", "sox %s -b 16 %d", false, kDecoderWav, 2},
    {"wav24", "a.wav", "sox %s -b 24 %d", false, kDecoderWav, 2},
    {"wav32", "a.wav", "sox %s -b 32 %d", false, kDecoderWav, 2},
    {"wav_float", "a.wav", "sox %s -e floating-point -b 32 %d", true, kDecoderWav, 2},
    {"wav_double", "a.wav", "sox %s -e floating-point -b 64 %d", true, kDecoderWav, 2},
    {"wav16_4ch", "a.wav", "sox %s -b 16 %d remix 1 2 1 2", false, kDecoderWav, 4},
    {"aiff16", "a.aiff", "sox %s -b 16 %d", false, kDecoderAiff, 2},
    {"aiff24", "a.aif", "sox %s -b 24 %d", false, kDecoderAiff, 2},
    {"aifc_float", "a.aif", "sox %s -t aifc -e floating-point -b 32 %d", true, kDecoderAiff, 2},
    {"aifc_sowt", "a.aif", "ffmpeg -v error -y -i %s -c:a pcm_s16le -f aiff %d", false,
     kDecoderAiff, 2},
};

// Works on its own copy of the pattern, which must contain both placeholders: a missing one makes
// find return npos, and replace then throws.
std::string fill(std::string pattern, const std::string& src, const std::string& dst) {
    pattern.replace(pattern.find("%s"), 2, shellQuote(src));
    pattern.replace(pattern.find("%d"), 2, shellQuote(dst));
    return pattern;
}

class PcmDecode : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmDecode, MatchesSoxAndSeeksExactly) {
    const PcmCase& c = GetParam();
    TempFolder dir;
    std::string src = dir.file("src.wav"), file = dir.file(c.file), raw = dir.file("peer.raw");
    ASSERT_TRUE(makeSource(src, 44100, 2, 3.0));
    ASSERT_TRUE(runTool(fill(c.writer, src, file)));
    // sox reads the file at full precision; the 16-bit value is worked out here: the top
    // 16 bits of integers, trunc(value * 32767) of floats.
    std::vector<int16_t> want;
    if (c.isFloat) {
        ASSERT_TRUE(runTool("sox " + shellQuote(file) + " -t raw -e floating-point -b 64 -L " +
                            shellQuote(raw)));
        std::vector<uint8_t> bytes = readBytes(raw);
        // sox was told to write 8-byte little-endian doubles, and memcpy reads them without
        // needing an aligned address.
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            double v;
            std::memcpy(&v, &bytes[i], 8);
            // Clamping comes before the cast because converting a double outside the int16_t range
            // is undefined. A value of 0.5 gives 16383.5 and so 16383, while -1.0 gives -32767.
            want.push_back(int16_t(std::clamp(std::trunc(v * 32767.0), -32768.0, 32767.0)));
        }
    } else {
        ASSERT_TRUE(
            runTool("sox " + shellQuote(file) + " -t raw -e signed -b 32 -L " + shellQuote(raw)));
        std::vector<uint8_t> bytes = readBytes(raw);
        // In a little-endian 32-bit value bytes 2 and 3 are the upper half: 0x12345678 is stored
        // as 78 56 34 12 and yields 0x1234. The lower half is dropped, not rounded.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
            want.push_back(int16_t(bytes[i + 2] | bytes[i + 3] << 8));
    }
    AudioDecoder d;
    ASSERT_EQ(d.open(file, false), 0);
    EXPECT_EQ(d.getKind(), c.kind);
    EXPECT_EQ(d.getChannels(), c.channels);
    // The expected values are interleaved, so they are divided by the channel count to get frames.
    EXPECT_EQ(d.getLength(), want.size() / c.channels);
    std::vector<int16_t> got = decodeAll(d);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(maxDifference(got, want, 0), 0);
    // The decoder has just been played to its end, so the seeks also have to bring it back from
    // there.
    EXPECT_EQ(checkRandomSeeks(d, want, c.channels, 99), 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, PcmDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- hand-made WAV files ---------------------------------------------------------

void put16(std::vector<uint8_t>& b, uint16_t v) {
    // Low byte first, as WAV stores its numbers: 0x1234 becomes 34 12.
    b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The default sizeField is a marker meaning "write the true size". It is one below UINT32_MAX so
// that 0xFFFFFFFF itself can still be written as a false size. No pad byte is added; a caller with
// an odd-sized body appends it.
void chunk(std::vector<uint8_t>& b, const char* id, const std::vector<uint8_t>& body,
           uint32_t sizeField = UINT32_MAX - 1) {
    // Copies exactly four characters without the terminator, which is why the short id is spelled
    // "fmt " with a space.
    b.insert(b.end(), id, id + 4);
    put32(b, sizeField == UINT32_MAX - 1 ? uint32_t(body.size()) : sizeField);
    b.insert(b.end(), body.begin(), body.end());
}
// Builds the 16-byte format body; tag 1 means integer samples and 3 floating point. Nothing is
// checked, so tests can pass zeros or odd widths on purpose.
std::vector<uint8_t> fmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> f;
    put16(f, tag);
    put16(f, channels);
    put32(f, rate);
    // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
    put32(f, rate * channels * bits / 8);
    put16(f, uint16_t(channels * bits / 8));
    put16(f, bits);
    return f;
}
std::vector<uint8_t> riff(const std::vector<uint8_t>& chunks) {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE" and the chunks, but not the eight bytes of "RIFF" and the size
    // field itself.
    put32(b, uint32_t(chunks.size() + 4));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
std::vector<uint8_t> pcm16(std::initializer_list<int16_t> samples) {
    std::vector<uint8_t> b;
    // The cast keeps the two's complement bits, so -100 becomes 0xFF9C and is stored as 9C FF.
    for (int16_t s : samples) put16(b, uint16_t(s));
    return b;
}

// Opens a file with the WAV back end alone; the result code.
int openWav(const std::string& path, AudioDecoder::Format& format) {
    // Bypasses AudioDecoder, so FFmpeg cannot turn a refusal by this back end into a success.
    return makeWavBackend()->open(path, false, format);
}

TEST(WavFile, FloatBeyondFullScaleSaturates) {
    TempFolder dir;
    std::vector<uint8_t> data;
    // Values beyond full scale on both sides, halves that show the direction of rounding, exact
    // full scale, NaN, and a number far too large for any integer type here.
    const float values[] = {1.5f, -2.0f, 0.5f, -0.5f, 1.0f, -1.0f, NAN, 1e30f};
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put32(data, bits);
    }
    std::vector<uint8_t> body;
    chunk(body, "LIST", {'I', 'N', 'F', 'O'});  // a chunk before "fmt "
    chunk(body, "fmt ", fmtBody(3, 2, 44100, 32));
    chunk(body, "data", data);
    std::string path = dir.file("f.wav");
    writeBytes(path, riff(body));
    AudioDecoder d;
    ASSERT_EQ(d.open(path, false), 0);
    EXPECT_EQ(d.getKind(), kDecoderWav);
    // trunc(v * 32767), clipped to the 16-bit range instead of wrapping.
    std::vector<int16_t> want = {32767, -32768, 16383, -16383, 32767, -32767, 0, 32767};
    // 1.5 would be 49150 and clips to 32767, -0.5 is cut toward zero to -16383, and -1.0 gives
    // -32767, one short of the minimum that -2.0 clips to. NaN must come out as silence.
    EXPECT_EQ(decodeAll(d), want);
}

TEST(WavFile, OddChunkIsFollowedByPadByte) {
    TempFolder dir;
    std::vector<uint8_t> body;
    chunk(body, "abcd", {1, 2, 3});
    body.push_back(0);  // RIFF's pad byte after an odd-sized chunk
    chunk(body, "fmt ", fmtBody(1, 2, 44100, 16));
    chunk(body, "data", pcm16({100, -100, 200, -200}));
    std::string path = dir.file("p.wav");
    writeBytes(path, riff(body));
    AudioDecoder::Format format;
    // The back end is asked alone first. The size field says 3, so a reader that does not skip the
    // pad byte would look for "fmt " one byte too early, and FFmpeg could hide that in the decode
    // below.
    ASSERT_EQ(openWav(path, format), 0);
    AudioDecoder d;
    ASSERT_EQ(d.open(path, false), 0);
    EXPECT_EQ(decodeAll(d), (std::vector<int16_t>{100, -100, 200, -200}));
}

TEST(WavFile, DamagedSizesRecover) {
    TempFolder dir;
    struct Case {
        const char* name;
        uint32_t junkSize;  // size field of a chunk in front of "data"; UINT32_MAX-1: true size
        uint32_t dataSize;  // size field of "data"
        uint32_t frames;    // what must play
    } cases[] = {
        // A data size of 4 GiB (a writer that never came back) plays what the file holds.
        {"data_4gib", UINT32_MAX - 1, 0xFFFFFFFF, 3},
        // A zero chunk size in front of "data" is found again by the look-ahead.
        {"zero_chunk", 0, 12, 3},
        // A trailing chunk behind "data" is not played as audio.
        {"trailer", UINT32_MAX - 1, 12, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> body;
        chunk(body, "fmt ", fmtBody(1, 2, 44100, 16));
        // Only the row with a zero junkSize gets this chunk; the other rows are written without
        // it.
        if (c.junkSize == 0) chunk(body, "junk", {}, 0);
        // Six 16-bit samples are 12 bytes, or 3 stereo frames, which is the true size whatever
        // dataSize claims.
        chunk(body, "data", pcm16({1, 2, 3, 4, 5, 6}), c.dataSize);
        // Taken as audio, these 16 bytes with their header would add four frames to the three
        // expected.
        if (std::string(c.name) == "trailer") chunk(body, "LIST", {'I', 'N', 'F', 'O', 0, 0, 0, 0});
        std::string path = dir.file(std::string(c.name) + ".wav");
        writeBytes(path, riff(body));
        AudioDecoder d;
        ASSERT_EQ(d.open(path, false), 0);
        // Shows that the WAV back end recovered by itself and the file did not fall through to
        // FFmpeg.
        EXPECT_EQ(d.getKind(), kDecoderWav);
        EXPECT_EQ(d.getLength(), c.frames);
        EXPECT_EQ(decodeAll(d), (std::vector<int16_t>{1, 2, 3, 4, 5, 6}));
    }
}

TEST(WavFile, BrokenFormatIsRefused) {
    TempFolder dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Wraps any format body in an otherwise correct file, so that a row differs from a good one
    // only in the field under test.
    auto withFmt = [](std::vector<uint8_t> fmt, std::vector<uint8_t> data) {
        std::vector<uint8_t> body;
        chunk(body, "fmt ", fmt);
        chunk(body, "data", data);
        return riff(body);
    };
    std::vector<uint8_t> dataFirst;
    chunk(dataFirst, "data", pcm16({1, 2}));
    chunk(dataFirst, "fmt ", fmtBody(1, 2, 44100, 16));
    // 52 bytes long: 12 of RIFF header, 24 of format chunk, 16 of data chunk. The cut at 30
    // therefore leaves 10 of the 16 format bytes, and the cut at 3 ends inside "RIFF".
    std::vector<uint8_t> good = withFmt(fmtBody(1, 2, 44100, 16), pcm16({1, 2, 3, 4}));
    Case cases[] = {
        {"zero_channels", withFmt(fmtBody(1, 0, 44100, 16), pcm16({1, 2, 3, 4}))},
        {"zero_bits", withFmt(fmtBody(1, 2, 44100, 0), pcm16({1, 2, 3, 4}))},
        {"zero_rate", withFmt(fmtBody(1, 2, 0, 16), pcm16({1, 2, 3, 4}))},
        {"odd_bits", withFmt(fmtBody(1, 2, 44100, 12), pcm16({1, 2, 3, 4}))},
        {"short_fmt", withFmt({1, 0, 2, 0}, pcm16({1, 2, 3, 4}))},
        {"zero_length_data", withFmt(fmtBody(1, 2, 44100, 16), {})},
        {"data_before_fmt", riff(dataFirst)},
        {"truncated_in_fmt", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"truncated_header", std::vector<uint8_t>(good.begin(), good.begin() + 3)},
        {"not_riff", std::vector<uint8_t>(40, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".wav");
        writeBytes(path, c.file);
        AudioDecoder::Format format;
        EXPECT_EQ(openWav(path, format), kDecodeFailed);
        // Through the front end FFmpeg gets its turn; whatever it says, nothing breaks.
        AudioDecoder d;
        // The decoded samples are not compared, since FFmpeg may accept some of these files; a
        // refused one must leave the decoder closed.
        if (d.open(path, false) == 0)
            decodeAll(d);
        else
            EXPECT_EQ(d.getKind(), kDecoderClosed);
    }
}

TEST(AiffFile, NoneCompressionGoesToFfmpegAndDamageIsRefused) {
    TempFolder dir;
    std::string src = dir.file("src.wav"), none = dir.file("n.aif");
    ASSERT_TRUE(makeSource(src, 44100, 2, 1.0));
    ASSERT_TRUE(runTool("sox " + shellQuote(src) + " -t aifc -b 16 " + shellQuote(none)));
    AudioDecoder::Format format;
    // Asked directly, the AIFF back end has to report failure itself; AudioDecoder relies on that
    // to try FFmpeg next.
    EXPECT_EQ(makeAiffBackend()->open(none, false, format), kDecodeFailed);
    // Cut anywhere before the samples: refused, never read out of bounds.
    std::vector<uint8_t> bytes = readBytes(none);
    std::string cut = dir.file("cut.aif");
    // 3 ends inside the leading "FORM" and 12 right behind the container header; the longer cuts
    // reach into what follows it.
    for (size_t n : {size_t(3), size_t(12), size_t(30), size_t(60)}) {
        writeBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_EQ(makeAiffBackend()->open(cut, false, format), kDecodeFailed) << n;
    }
}

TEST(PcmFile, ReadFloatGivesSixteenBitScale) {
    TempFolder dir;
    std::vector<uint8_t> body;
    chunk(body, "fmt ", fmtBody(1, 2, 44100, 16));
    chunk(body, "data", pcm16({32767, -32768, 5, -5}));
    std::string path = dir.file("r.wav");
    writeBytes(path, riff(body));
    AudioDecoder d;
    ASSERT_EQ(d.open(path, false), 0);
    std::vector<float> out(4096);
    // Two stereo frames are four samples, and 16 is their size as four-byte floats, not a number
    // of samples.
    EXPECT_EQ(d.readFloat(out.data()), 16);
    // The values keep the integer scale rather than -1 to 1. A float holds each 16-bit integer
    // exactly, so plain equality is enough.
    EXPECT_EQ(out[0], 32767.0f);
    EXPECT_EQ(out[1], -32768.0f);
    EXPECT_EQ(out[3], -5.0f);
}

}  // namespace
