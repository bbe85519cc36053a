// Choosing the reader, BMP reading and writing and PNG reading, checked against ImageMagick.
#include <gtest/gtest.h>

#include <cstring>

#include "PictureTestUtil.h"

using namespace pictest;

namespace {

// Stores the low byte first. The masks drop everything above bit 15, so a wider value is cut and
// not refused.
std::string le16(uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)};
}
std::string le32(uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A BMP with a 40-byte info header and the given pixel data (written after a 256-entry
// palette for 8 bits).
std::string bmp(int32_t width, int32_t height, int bits, int compression, const std::string& data,
                const std::string& palette = "") {
    // 54 is the 14-byte file header plus the 40-byte info header. A 1024-byte palette moves the
    // pixel data to offset 1078.
    const uint32_t offset = 54 + uint32_t(palette.size());
    // A negative width or height goes in as its two's complement bits, so -3 becomes FD FF FF FF.
    // The size field counts the data as passed, even where that is too short for the declared
    // rows, which lets the tests build damaged files.
    return "BM" + le32(offset + uint32_t(data.size())) + le32(0) + le32(offset) + le32(40) +
           le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(uint32_t(bits)) +
           le32(uint32_t(compression)) + le32(0) + le32(0) + le32(0) + le32(0) + le32(0) + palette +
           data;
}

class PictureFiles : public ::testing::Test {
protected:
    void SetUp() override { CVN_NEED_TOOL("convert"); }
    // GoogleTest builds a new fixture object for each test, so every test has its own folder
    // object and can reuse file names such as case.bmp within its own loop.
    TempDir dir{"cvn-pictures"};
};

}  // namespace

TEST(PictureReaders, ChoiceByExtensionAndMimeType) {
    // The match ignores case and needs the dot: \".png\" counts with nothing before it, while
    // \"png\" does not. Close relatives such as .jpe and .tiff are refused.
    const struct {
        const char* path;
        bool picture;
    } names[] = {
        {"a.jpg", true}, {"a.JPEG", true}, {"a.Bmp", true},   {"a.gif", true}, {"a.png", true},
        {".png", true},  {"a.jpe", false}, {"a.tiff", false}, {"png", false},  {"", false},
    };
    for (const auto& n : names) EXPECT_EQ(isPictureFileName(n.path), n.picture) << n.path;
}

TEST_F(PictureFiles, ReaderIsChosenByExtensionAndMimeType) {
    const std::string jpeg = dir.file("capitals.JPEG"), jpe = dir.file("photo.jpe"),
                      tiff = dir.file("photo.tiff"), png = dir.file("p.png");
    run("convert rose: '" + jpeg + "'");
    // The jpeg: prefix fixes the output format whatever the extension, so this file holds a real
    // JPEG and its refusal below can rest on the name alone.
    run("convert rose: jpeg:'" + jpe + "'");
    run("convert rose: '" + tiff + "'");
    run("convert rose: '" + png + "'");
    Picture p;
    p.loadFile(jpeg);
    EXPECT_EQ(p.width, 70);
    for (const std::string& path : {jpe, tiff}) {
        Picture q;
        q.loadFile(path);
        EXPECT_EQ(q.width, 0) << path;
        // The file name is recorded even when no reader takes the file.
        EXPECT_EQ(q.fileName, path);
    }
    const std::string bytes = readAll(png);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    Picture m;
    // The type is matched without regard to case, and the rose image is 70 pixels wide.
    m.loadFromMemory("Image/PNG", data, bytes.size());
    EXPECT_EQ(m.width, 70);
    Picture g;
    // These are the same valid PNG bytes under another type. Nothing may load, since the declared
    // type picks the reader and the contents do not override it.
    g.loadFromMemory("image/gif", data, bytes.size());
    EXPECT_EQ(g.width, 0);
}

TEST_F(PictureFiles, BmpFilesMadeByImageMagickReadLikeImageMagick) {
    const struct {
        // Each options string ends with the output format prefix, which the command joins directly
        // to the quoted path. The 37-pixel width matters for 24 bits: 37 * 3 = 111 bytes need one
        // padding byte to reach a multiple of four.
        const char* name;
        const char* options;
        bool withAlpha;
        PictureAlpha state;
    } files[] = {
        {"rgb24.bmp", "rose: BMP3:", false, PictureAlpha::opaque},
        {"odd24.bmp", "rose: -resize 37x23! BMP3:", false, PictureAlpha::opaque},  // row padding
        {"argb32.bmp", "rose: -alpha set -channel A -fx i/w +channel -define bmp3:alpha=true BMP3:",
         true, PictureAlpha::straight},
        {"rle8.bmp", "rose: -colors 200 -compress RLE BMP3:", false, PictureAlpha::opaque},
        {"rle8odd.bmp", "rose: -resize 37x23! -colors 7 -compress RLE BMP3:", false,
         PictureAlpha::opaque},
    };
    for (const auto& f : files) {
        const std::string path = dir.file(f.name);
        run(std::string("convert ") + f.options + "'" + path + "'");
        Picture p;
        p.loadFile(path);
        expectSamePixels(p, magickBgra(path), f.withAlpha, 1, f.name);
        EXPECT_EQ(p.alphaState, f.state) << f.name;
    }
    // Byte 30 is the low byte of the compression field. Were it 0, the file would hold plain rows
    // and the comparison above would say nothing about run-length decoding.
    ASSERT_NE(readAll(dir.file("rle8.bmp")).substr(30, 1), std::string(1, '\0')) << "really RLE";
}

TEST_F(PictureFiles, Bmp32AlphaBytesClassifyThePicture) {
    const struct {
        // In these expressions i is the column, j the row, and the result runs from 0 to 1. Alpha
        // 255 throughout gives opaque, a mix of 0 and 255 gives colourKey, and a single 128 among
        // the 70 x 46 pixels is enough for straight, with or without zeros beside it.
        const char* alpha;  // ImageMagick -fx of the alpha channel
        PictureAlpha state;
    } cases[] = {
        {"1", PictureAlpha::opaque},
        {"i<10?0:1", PictureAlpha::colourKey},
        {"i==5&&j==5?128/255:1", PictureAlpha::straight},
        {"i<10?0:(i==30&&j==30?128/255:1)", PictureAlpha::straight},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("alpha.bmp");
        run(std::string("convert rose: -alpha set -channel A -fx '") + c.alpha +
            "' +channel -define bmp3:alpha=true BMP3:'" + path + "'");
        Picture p;
        p.loadFile(path);
        ASSERT_TRUE(p.hasPixels()) << c.alpha;
        EXPECT_EQ(p.alphaState, c.state) << c.alpha;
    }
}

TEST_F(PictureFiles, SaveBmpIsReadBackByImageMagick) {
    CVN_NEED_TOOL("identify");
    Picture p(3, 2);
    // The colour is 0x00BBGGRR, so this is blue 0x33, green 0x66 and red 0x99.
    p.fillRect(0, 0, 3, 2, 0x00336699);
    const std::string opaque = dir.file("opaque.bmp");
    ASSERT_TRUE(p.saveBmp(opaque));
    EXPECT_EQ(readAll(opaque).size(), 78u) << "54 + 2 rows of 9 + 3 padding bytes";
    EXPECT_EQ(run("identify -format '%w %h %[channels]' '" + opaque + "'"), "3 2 srgb");
    expectSamePixels(p, magickBgra(opaque), false, 1, "opaque");

    // Premultiplied back to straight alpha: alpha byte 127 -> alpha 128, blue 100 -> 100 * 256 /
    // 129.
    Picture q(3, 2);
    q.fillRectAlpha(0, 0, 3, 2, 0x00000000 | 100 << 16 | 20 << 8 | 10, 127);
    q.alphaState = PictureAlpha::premultiplied;
    const std::string straight = dir.file("straight.bmp");
    ASSERT_TRUE(q.saveBmp(straight));
    // Saving converts the picture in place, so after the call its pixels and state are the
    // straight ones and no longer those set above.
    EXPECT_EQ(q.alphaState, PictureAlpha::straight);
    // The alpha becomes 255 - 127 = 128, and the divisor 129 is that alpha plus one, the factor
    // premultiply uses. Blue is 25600 / 129 = 198. The division truncates, so going back is not
    // exact: 198 * 129 >> 8 gives 99, not 100.
    EXPECT_EQ(pixel(q, 2, 1), (std::array<int, 4>{198, 20 * 256 / 129, 10 * 256 / 129, 128}));
    // Four-byte pixels need no row padding. The total is 78 bytes, the same as the opaque file, so
    // the size alone does not tell the two kinds apart; the alpha comparison below does.
    EXPECT_EQ(readAll(straight).size(), 54u + 3 * 2 * 4);
    expectSamePixels(q, magickBgra(straight), true, 1, "straight");
    Picture back;
    back.loadFile(straight);
    expectSamePixels(back, magickBgra(straight), true, 1, "read back");
    // The state is worked out again from the file: every alpha byte is 128, neither 0 nor 255, so
    // the picture counts as straight.
    EXPECT_EQ(back.alphaState, PictureAlpha::straight);
    EXPECT_FALSE(p.saveBmp(dir.file("no/folder/x.bmp")));
}

TEST_F(PictureFiles, Rle8EscapesDeltaAndOverlongRuns) {
    // 256 entries of four bytes each, so entry n starts at offset n * 4.
    std::string palette(1024, '\0');
    // The explicit length keeps the final zero byte. Without it the string would end after three
    // bytes, and replace would shorten the palette and shift every later entry.
    palette.replace(4, 4, std::string("\x10\x20\x30\x00", 4));  // entry 1
    palette.replace(8, 4, std::string("\x40\x50\x60\x07", 4));  // entry 2: reserved byte 7
    // 4 x 3: bottom row a run of 6 (two dropped), delta 1 right 1 up, three literal pixels,
    // end of line, one pixel, end of bitmap.
    const std::string data = std::string("\x06\x01", 2) + std::string("\x00\x02\x01\x01", 4) +
                             std::string("\x00\x03\x02\x01\x02\x00", 6) +
                             std::string("\x00\x00", 2) + std::string("\x01\x02", 2) +
                             std::string("\x00\x01", 2) + std::string("\x05\x01", 2);
    const std::string path = dir.file("hand.bmp");
    // Compression 1 selects 8-bit run-length coding. The first pair, 06 01, means six pixels of
    // entry 1, and a leading 00 introduces an escape: 02 for the delta, 03 for three literals, 00
    // for end of line and 01 for end of bitmap.
    writeAll(path, bmp(4, 3, 8, 1, data, palette));
    Picture p;
    p.loadFile(path);
    ASSERT_EQ(p.width, 4);
    ASSERT_EQ(p.height, 3);
    const std::array<int, 4> none{0, 0, 0, 0}, one{0x10, 0x20, 0x30, 0}, two{0x40, 0x50, 0x60, 7};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(p, x, 2), one) << x;  // the run, cut at the row end
    // The run left the position at column 6; the delta moves it to column 7 one row up,
    // so the literal pixels fall beyond the row and are dropped.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel(p, x, 1), none) << x;
    // Getting here depends on skipping the pad byte that brings the three literals to an even
    // length. Read as data, it would turn the next pairs into 00 00 and 00 01, which ends the
    // bitmap before this pixel is drawn.
    EXPECT_EQ(pixel(p, 0, 0), two);  // end of line, then one pixel on the top row
    // The data holds another run, 05 01, after the end of the bitmap. Had it been decoded, it
    // would have started in this column.
    EXPECT_EQ(pixel(p, 1, 0), none);
    // Alpha bytes of 0 and 7 do not affect the state here, unlike in the 32-bit files.
    EXPECT_EQ(p.alphaState, PictureAlpha::opaque);
}

TEST_F(PictureFiles, BmpHostileAndUnknownKindsLoadNothing) {
    // One full 24-bit row of a picture 3 pixels wide: 9 colour bytes and 3 of padding.
    const std::string row24(12, '\x7F');
    // The sides must be checked before they are multiplied: 0x40000000 squared is 2^60, which
    // wraps to 0 in 32 bits and would look harmless. A file with too few rows still gets its
    // declared size, as \"rows cut\" shows with one row of data for a height of 2.
    const struct {
        const char* what;
        std::string bytes;
        int width, height;  // 0 x 0 = nothing loaded
    } cases[] = {
        {"negative width", bmp(-3, 2, 24, 0, row24 + row24), 0, 0},
        {"zero width", bmp(0, 2, 24, 0, row24), 0, 0},
        {"too wide", bmp(kMaxPictureFileSide + 1, 1, 32, 0, row24), 0, 0},
        {"too tall", bmp(1, kMaxPictureFileSide + 1, 32, 0, row24), 0, 0},
        {"width times height overflows", bmp(0x40000000, 0x40000000, 32, 0, row24), 0, 0},
        {"16 bits", bmp(3, 2, 16, 0, row24), 0, 0},
        {"RLE4", bmp(3, 2, 4, 2, row24), 0, 0},
        {"8 bits uncompressed", bmp(3, 2, 8, 0, row24, std::string(1024, '\0')), 0, 0},
        {"not BM", "XY" + bmp(3, 2, 24, 0, row24).substr(2), 0, 0},
        {"header cut", bmp(3, 2, 24, 0, row24).substr(0, 30), 0, 0},
        // A top-down file gets one row.
        {"top-down", bmp(3, -2, 24, 0, row24 + row24), 3, 1},
        // Pixel data cut short: the rows that are there.
        {"rows cut", bmp(3, 2, 24, 0, row24), 3, 2},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("case.bmp");
        writeAll(path, c.bytes);
        // The picture starts with a bitmap, so a size of 0 x 0 proves that a refused BMP also
        // drops what was there. A refused PNG leaves the old picture in place.
        Picture p(2, 2);
        p.loadFile(path);
        EXPECT_EQ(p.width, c.width) << c.what;
        EXPECT_EQ(p.height, c.height) << c.what;
    }
}

TEST_F(PictureFiles, PngFilesMadeByImageMagickReadLikeImageMagick) {
    // The single quotes keep the shell from interpreting the parentheses. Making this colour
    // transparent leaves alpha values of 0 and 255, hence the colourKey state expected for
    // rgbkey.png.
    const char* key = "-transparent 'rgb(48,47,45)'";  // the colour of the rose's top-left pixel
    const struct {
        const char* name;
        std::string options;
        int depth;           // ImageMagick output depth to compare with (16: high bytes)
        bool withAlpha;      // compare alpha bytes too
        PictureAlpha state;  // 1-bit grey without a key carries alpha byte 0 but is opaque
    } files[] = {
        {"grey1.png",
         "-colorspace Gray -threshold 50% -define png:bit-depth=1 -define png:color-type=0 PNG:", 8,
         false, PictureAlpha::opaque},
        {"grey8.png", "-colorspace Gray -define png:bit-depth=8 -define png:color-type=0 PNG:", 8,
         true, PictureAlpha::opaque},
        {"rgb8.png", "PNG24:", 8, true, PictureAlpha::opaque},
        {"rgb16.png", "-resize 300% -blur 0x3 -depth 16 PNG48:", 16, true, PictureAlpha::opaque},
        {"rgbkey.png", std::string(key) + " PNG24:", 8, true, PictureAlpha::colourKey},
        {"palette4.png",
         "-alpha set -channel A -fx 'i<10&&j<10?0:1' +channel -colors 12 "
         "-define png:bit-depth=4 PNG8:",
         8, true, PictureAlpha::colourKey},
        {"palette8.png", "-alpha set -channel A -fx 'i<10&&j<10?0:1' +channel -colors 200 PNG8:", 8,
         true, PictureAlpha::colourKey},
        {"greyalpha.png",
         "-colorspace Gray -alpha set -channel A -fx i/w +channel -define png:color-type=4 PNG:", 8,
         true, PictureAlpha::straight},
        {"rgba.png", "-alpha set -channel A -fx j/h +channel PNG32:", 8, true,
         PictureAlpha::straight},
        {"adam7.png", "-interlace PNG PNG24:", 8, true, PictureAlpha::opaque},
        {"adam7alpha.png", "-alpha set -channel A -fx j/h +channel -interlace PNG PNG32:", 8, true,
         PictureAlpha::straight},
    };
    for (const auto& f : files) {
        const std::string path = dir.file(f.name);
        run("convert rose: " + f.options + "'" + path + "'");
        Picture p;
        p.loadFile(path);
        // Dividing the depth by 8 gives the bytes per channel in ImageMagick's output: 1 for the
        // 8-bit rows of the table and 2 for rgb16.png.
        expectSamePixels(p, magickBgra(path, f.depth), f.withAlpha, f.depth / 8, f.name);
        EXPECT_EQ(p.alphaState, f.state) << f.name;
    }
    // The tool really wrote the kinds the table names.
    EXPECT_EQ(run("identify -format '%[png:IHDR.bit-depth-orig] %[png:IHDR.color-type-orig]' '" +
                  dir.file("palette4.png") + "'"),
              "4 3");
    EXPECT_EQ(run("identify -format '%[png:IHDR.bit-depth-orig]' '" + dir.file("grey1.png") + "'"),
              "1");
    EXPECT_EQ(run("identify -format '%[png:IHDR.bit-depth-orig]' '" + dir.file("rgb16.png") + "'"),
              "16");
    Picture grey1;
    grey1.loadFile(dir.file("grey1.png"));
    EXPECT_EQ(pixel(grey1, 0, 0)[3], 0);
    // In memory, a straight picture is premultiplied at once.
    const std::string bytes = readAll(dir.file("rgba.png"));
    Picture m;
    // The bare name \"png\" is accepted as well as the full type. The same file loaded by path in
    // the loop above stayed straight, so the two ways of loading end in different states.
    m.loadFromMemory("png", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(m.alphaState, PictureAlpha::premultiplied);
    // Premultiplying inverts alpha: the row with j = 0 has alpha 0 in the file and so 255 here.
    EXPECT_EQ(pixel(m, 0, 0)[3], 255) << "top row fully transparent";
}

namespace {

uint32_t crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFF;
    // The loop variable is unsigned because a signed char such as 0x89 would be extended to
    // 0xFFFFFF89 and flip the upper 24 bits of the running value.
    for (unsigned char b : bytes) {
        c ^= b;
        // Subtracting the low bit from 0 gives all ones when it is set and 0 otherwise, so the
        // polynomial is mixed in just for set bits, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// The file with its header's fields changed and the header's check sum made good again.
std::string withHeader(std::string png, uint32_t width, uint32_t height, int interlace) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF),
                           char(v & 0xFF)};
    };
    // Behind the 8-byte signature come the chunk's length at 8 and its type at 12, so width is at
    // 16, height at 20, interlace method at 28 and the check sum at 29.
    png.replace(16, 4, be32(width));
    png.replace(20, 4, be32(height));
    png[28] = char(interlace);
    // This must follow the edits above. The sum covers the 4 type bytes and 13 data bytes, 17 from
    // offset 12; with a stale sum the file would be refused for that and the changed field would
    // go untested.
    png.replace(29, 4, be32(crc32(png.substr(12, 17))));
    return png;
}

}  // namespace

TEST_F(PictureFiles, PngFailuresLeaveThePictureAsItWas) {
    const std::string good = dir.file("good.png");
    run("convert rose: PNG24:'" + good + "'");
    const std::string bytes = readAll(good);
    // The printed member is the exact text expected on standard output, empty where the load must
    // stay silent. The cut case keeps the name IDAT and two bytes after it, and the damaged one
    // changes the second byte of the header's check sum, which starts at 29.
    const struct {
        const char* what;
        std::string bytes;
        const char* printed;
    } cases[] = {
        {"not a PNG", "GIF89a and then some more bytes", ""},
        {"empty", "", ""},
        {"interlace method 2", withHeader(bytes, 70, 46, 2), "Unsupported interlace method.\n"},
        {"too wide", withHeader(bytes, kMaxPictureFileSide + 1, 46, 0), ""},
        {"huge", withHeader(bytes, 0x7FFFFFFF, 0x7FFFFFFF, 0), ""},
        // Cut before any row (one cut later shows the rows that arrived).
        {"cut before its image data", bytes.substr(0, bytes.find("IDAT") + 6), ""},
        {"damaged check sum", bytes.substr(0, 30) + "\xFF" + bytes.substr(31), ""},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("case.png");
        writeAll(path, c.bytes);
        Picture p(3, 2);
        // Gives the picture known content, blue 0x12, green 0x34 and red 0x56, so the checks can
        // tell a kept picture from a cleared or partly overwritten one.
        p.fillRect(0, 0, 3, 2, 0x123456);
        testing::internal::CaptureStdout();
        p.loadFile(path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
        EXPECT_EQ(p.width, 3) << c.what;
        EXPECT_EQ(pixel(p, 2, 1), (std::array<int, 4>{0x12, 0x34, 0x56, 255})) << c.what;
        Picture m(3, 2);
        testing::internal::CaptureStdout();
        m.loadFromMemory("image/png", reinterpret_cast<const uint8_t*>(c.bytes.data()),
                         c.bytes.size());
        // The text is thrown away, but the call is still needed: GoogleTest allows one capture of
        // standard output at a time, and the next round starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.width, 3) << c.what;
    }
    Picture missing(3, 2);
    // A file that cannot be opened counts as a failure like the others and keeps the old size.
    missing.loadFile(dir.file("missing.png"));
    EXPECT_EQ(missing.width, 3);
}
