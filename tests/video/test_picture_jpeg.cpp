// JPEG reading and writing, checked against the same library's djpeg and against
// ImageMagick and exiftool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PictureTestUtil.h"
#include "common/LogHook.h"

using namespace pictest;

namespace {

// djpeg's PPM (P6) or PGM (P5) output as a picture's colours, top row first.
struct Pnm {
    // The zeros double as the failure result: a header that cannot be parsed leaves channels at 0
    // and data empty.
    int width = 0, height = 0, channels = 0;
    std::string data;
};

Pnm readPnm(const std::string& bytes) {
    Pnm p;
    char magic[3] = {};
    int maxValue = 0, consumed = 0;
    // The %n conversion stores how many characters were read and does not count towards the
    // result, so success is 4 and not 5. The width limit in %2s leaves room for the terminating
    // zero in magic.
    if (std::sscanf(bytes.c_str(), "%2s %d %d %d%n", magic, &p.width, &p.height, &maxValue,
                    &consumed) != 4)
        return p;
    p.channels = std::string(magic) == "P6" ? 3 : 1;
    // Exactly one whitespace byte separates the header from the samples. For a header of P6, 70 46
    // and 255 on three lines, consumed is 12 and the data starts at 13. Skipping more could
    // swallow samples that happen to look like whitespace.
    p.data = bytes.substr(size_t(consumed) + 1);
    return p;
}

void expectLikeDjpeg(const Picture& pic, const std::string& path) {
    // djpeg exits with 2 after a warning (a file cut short) and still writes every row.
    const Pnm ref = readPnm(runCommand("djpeg -ppm '" + path + "' 2>/dev/null"));
    // A failed ASSERT leaves this helper but not the test that called it. Within the helper, the
    // size checks protect the loops below, which index both the picture and the raw data by the
    // reference's width and height.
    ASSERT_EQ(pic.width, ref.width) << path;
    ASSERT_EQ(pic.height, ref.height) << path;
    ASSERT_EQ(ref.data.size(), size_t(ref.width) * ref.height * ref.channels);
    for (int y = 0; y < ref.height; ++y) {
        for (int x = 0; x < ref.width; ++x) {
            const auto* s = reinterpret_cast<const uint8_t*>(ref.data.data()) +
                            (size_t(y) * ref.width + x) * ref.channels;
            // djpeg writes red first and the picture stores blue first, so the channels are
            // swapped. A grey sample is spread over all three colours, and the alpha byte of a
            // decoded JPEG is expected to be 0.
            const std::array<int, 4> want = ref.channels == 3
                                                ? std::array<int, 4>{s[2], s[1], s[0], 0}
                                                : std::array<int, 4>{s[0], s[0], s[0], 0};
            ASSERT_EQ(pixel(pic, x, y), want) << path << " at " << x << "," << y;
        }
    }
    EXPECT_EQ(pic.alphaState, PictureAlpha::opaque);
}

class PictureJpeg : public ::testing::Test {
protected:
    void SetUp() override {
        CVN_NEED_TOOL("convert");
        CVN_NEED_TOOL("djpeg");
    }
    TempDir dir{"cvn-jpeg"};
};

}  // namespace

TEST_F(PictureJpeg, ColourGreyAndProgressiveFilesDecodeLikeDjpeg) {
    // The table covers a large colour file, one-channel input, progressive coding, and subsampled
    // chroma with odd sides, where the last column and row are only partly covered by a chroma
    // sample.
    const struct {
        const char* name;
        const char* options;
    } files[] = {
        {"colour.jpg", "rose: -resize 400% -quality 90"},  // several 4096-byte pieces in memory
        {"grey.JPEG", "rose: -colorspace Gray -type Grayscale"},
        {"progressive.jpg", "rose: -interlace Plane"},
        {"subsampled.jpg", "rose: -sampling-factor 2x2 -resize 37x23!"},
    };
    for (const auto& f : files) {
        const std::string path = dir.file(f.name);
        run(std::string("convert ") + f.options + " '" + path + "'");
        Picture fromFile;
        fromFile.loadFile(path);
        expectLikeDjpeg(fromFile, path);
        EXPECT_EQ(fromFile.fileName, path);

        const std::string bytes = readAll(path);
        Picture fromMemory;
        fromMemory.loadFromMemory("image/jpeg", reinterpret_cast<const uint8_t*>(bytes.data()),
                                  bytes.size());
        expectLikeDjpeg(fromMemory, path);
        // A load from memory has no path to record, so the name of a new picture stays empty.
        EXPECT_TRUE(fromMemory.fileName.empty());
    }
}

TEST_F(PictureJpeg, BrokenFilesEndTheLoadNotTheProgram) {
    const std::string good = dir.file("good.jpg");
    run("convert rose: -resize 400% '" + good + "'");
    const std::string bytes = readAll(good);
    Picture intact;
    intact.loadFile(good);
    // This picture is the reference for the damaged file further down, so the test stops here if
    // it did not load.
    ASSERT_TRUE(intact.hasPixels());

    // Cut short: the rows that arrived are there, the rest filled as libjpeg does.
    const std::string cut = dir.file("cut.jpg");
    writeAll(cut, bytes.substr(0, bytes.size() / 2));
    Picture p;
    p.loadFile(cut);
    expectLikeDjpeg(p, cut);
    const std::string cutBytes = bytes.substr(0, bytes.size() / 2);
    Picture m;
    m.loadFromMemory("jpg", reinterpret_cast<const uint8_t*>(cutBytes.data()), cutBytes.size());
    expectLikeDjpeg(m, cut);

    // A second frame header inside the scan: libjpeg fails after the rows were read; the
    // picture keeps them.
    std::string twoFrames = bytes;
    // The search runs from the end to find the last start-of-scan marker. Inside coded data an FF
    // byte is followed by 00 or a restart marker, so this pair cannot turn up there by chance.
    const size_t scan = twoFrames.rfind("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // Three quarters of the way into the scan, so most of the data ahead of the false marker is
    // intact. Overwriting two bytes in place keeps the file length.
    const size_t at = scan + (twoFrames.size() - scan) * 3 / 4;
    twoFrames.replace(at, 2, "\xFF\xC0");
    const std::string broken = dir.file("broken.jpg");
    writeAll(broken, twoFrames);
    // Static storage lets the lambda below use the string without capturing it.
    static std::string logged;
    setLogSink([](const std::string& line) { logged += line + "\n"; });
    Picture q;
    q.loadFile(broken);
    // Removed right after the load, so that later messages do not go to this test's sink.
    setLogSink(nullptr);
    EXPECT_NE(logged.find("two SOF markers"), std::string::npos) << logged;
    ASSERT_EQ(q.width, intact.width);
    ASSERT_EQ(q.height, intact.height);
    // Compares the top row, width * 4 bytes. It is decoded from data ahead of the damage and so
    // must match the intact picture exactly.
    EXPECT_EQ(0, std::memcmp(q.row(0), intact.row(0), size_t(q.width) * 4));

    // A frame larger than any picture may be: refused before anything is allocated.
    std::string huge = bytes;
    const size_t sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // The marker takes 2 bytes, the segment length 2 and the sample precision 1, so height and
    // width follow at offset 5, two bytes each with the high byte first: 0x4E20 is 20000.
    huge.replace(sof + 5, 4, "\x4E\x20\x4E\x20");  // 20000 x 20000
    const std::string hugePath = dir.file("huge.jpg");
    writeAll(hugePath, huge);
    Picture h(2, 2);
    h.loadFile(hugePath);
    // The 2 x 2 bitmap from before is gone as well: a refused JPEG empties the picture, where a
    // refused PNG keeps it.
    EXPECT_FALSE(h.hasPixels());

    // A header libjpeg refuses: no bitmap.
    const std::string notJpeg = dir.file("text.jpg");
    writeAll(notJpeg, "this is not a picture at all");
    Picture r(5, 5);
    r.loadFile(notJpeg);
    EXPECT_FALSE(r.hasPixels());
    // Gives the picture a bitmap again, so the next check shows that the failed load from memory
    // removes it too.
    r.create(5, 5);
    r.loadFromMemory("image/jpeg", reinterpret_cast<const uint8_t*>("\xFF"), 1);
    EXPECT_FALSE(r.hasPixels());
    r.loadFile(dir.file("missing.jpg"));
    EXPECT_FALSE(r.hasPixels());
}

TEST_F(PictureJpeg, SaveJpegIsBaselineQuality88WithOurApp1Marker) {
    CVN_NEED_TOOL("identify");
    CVN_NEED_TOOL("exiftool");
    const std::string source = dir.file("source.bmp");
    run("convert rose: BMP3:'" + source + "'");
    Picture p;
    p.loadFile(source);
    ASSERT_TRUE(p.hasPixels());
    // The zero byte belongs to the signature that introduces XMP data in an APP1 segment. It is
    // appended as a character because a zero inside the literal would end the string there.
    p.jpegMarker = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                   "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                   "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                   "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>Deck cover</dc:title>"
                   "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string out = dir.file("out.jpg");
    ASSERT_TRUE(p.saveJpeg(out));
    // ImageMagick estimates the quality from the file's quantisation tables, so 88 confirms the
    // tables written and not just a stored number.
    EXPECT_EQ(run("identify -format '%w %h %Q %[interlace]' '" + out + "'"), "70 46 88 None");
    const std::string bytes = readAll(out);
    EXPECT_NE(bytes.find("\xFF\xC0"), std::string::npos) << "baseline frame header";
    EXPECT_EQ(bytes.find("\xFF\xC2"), std::string::npos) << "no progressive frame header";
    EXPECT_EQ(run("exiftool -s3 -XMP:Title '" + out + "'"), "Deck cover\n");
    // Read back by the library's own tool, close to what was saved.
    Picture back;
    back.loadFile(out);
    expectLikeDjpeg(back, out);
    long error = 0;
    for (int i = 0; i < p.width * p.height * 4; ++i) {
        // Every fourth byte is alpha, which JPEG does not store, so it stays out of the sum. The
        // divisor below counts three colour bytes per pixel to match.
        if (i % 4 != 3) error += std::abs(int(p.pixels[i]) - int(back.pixels[i]));
    }
    EXPECT_LT(double(error) / (p.width * p.height * 3), 8.0)
        << "mean error per colour byte (a channel swap gives ~50)";
    // A picture without pixels makes the save report failure.
    EXPECT_FALSE(Picture().saveJpeg(dir.file("empty.jpg")));
    EXPECT_FALSE(p.saveJpeg(dir.file("no/such/folder.jpg")));
}

TEST_F(PictureJpeg, MemoryDestinationRoundTripsAndRefusesTooSmallBuffers) {
    const std::string source = dir.file("source.bmp");
    run("convert rose: -resize 300% BMP3:'" + source + "'");
    Picture p;
    p.loadFile(source);
    ASSERT_TRUE(p.hasPixels());

    std::vector<uint8_t> buffer(1 << 20);
    JpegOutputBuffer out;
    // The length works both ways: it goes in as the capacity of the buffer and comes back as the
    // number of bytes written.
    out.length = int32_t(buffer.size());
    ASSERT_TRUE(p.saveJpegToMemory(out, buffer.data()));
    // Ensures that reading the result back from memory takes more than one 4096-byte piece.
    ASSERT_GT(out.length, 4096);
    const std::string written = dir.file("memory.jpg");
    writeAll(written, std::string(reinterpret_cast<char*>(buffer.data()), size_t(out.length)));
    // 300% of 70 x 46 is 210 x 138. Saving to memory uses quality 85, where saving to a file uses
    // 88.
    EXPECT_EQ(run("identify -format '%w %h %Q' '" + written + "'"), "210 138 85");
    Picture back;
    back.loadFromMemory("IMAGE/JPEG", buffer.data(), size_t(out.length));
    expectLikeDjpeg(back, written);

    // Too small: nothing past the capacity is touched and the save reports failure.
    const int32_t capacity = out.length / 2;
    // The 64 extra bytes behind the stated capacity hold a fixed pattern, so a write past the
    // limit shows up as a changed byte instead of corrupting other memory.
    std::vector<uint8_t> small(size_t(capacity) + 64, 0xA5);
    JpegOutputBuffer tooSmall;
    tooSmall.length = capacity;
    EXPECT_FALSE(p.saveJpegToMemory(tooSmall, small.data()));
    // After a failure the length is 0, so a caller does not take the partial data for a finished
    // file.
    EXPECT_EQ(tooSmall.length, 0);
    for (size_t i = size_t(capacity); i < small.size(); ++i) ASSERT_EQ(small[i], 0xA5) << i;
    // The caller has not set a capacity here, and the save must report failure even though the
    // pointer passed with it is valid.
    JpegOutputBuffer none;
    EXPECT_FALSE(p.saveJpegToMemory(none, small.data()));
}
