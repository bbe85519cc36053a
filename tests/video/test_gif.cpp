// The GIF reader: files made by ImageMagick and giflib's gifbuild, compared with giflib's
// gif2rgb, and hand-made LZW streams for the rules and the broken data.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "PictureTestUtil.h"
#include "video/GifDecoder.h"

using namespace pictest;

namespace {

class GifFiles : public ::testing::Test {
protected:
    void SetUp() override {
        CVN_NEED_TOOL("gif2rgb");
        CVN_NEED_TOOL("gifbuild");
        CVN_NEED_TOOL("convert");
    }
    // A GIF from gifbuild's text form.
    std::string build(const std::string& name, const std::string& text) {
        const std::string spec = dir.file(name + ".txt"), path = dir.file(name);
        writeAll(spec, text);
        run("gifbuild '" + spec + "' > '" + path + "'");
        return path;
    }
    TempDir dir{"cvn-gif"};
};

// gif2rgb's rendering of the screen: red, green, blue, top row first.
std::string gif2rgb(const std::string& path) {
    return run("gif2rgb -1 -o /dev/stdout '" + path + "'");
}

// The picture's colours equal gif2rgb's, except that pixels of `darkRed` (a keyed black
// turned into an unused dark red) are black there.
void expectLikeGif2rgb(const Picture& p, const std::string& path, int darkRed = -1) {
    const std::string rgb = gif2rgb(path);
    ASSERT_TRUE(p.hasPixels()) << path;
    ASSERT_EQ(rgb.size(), size_t(p.width) * p.height * 3) << path;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const auto* s =
                reinterpret_cast<const uint8_t*>(rgb.data()) + (size_t(y) * p.width + x) * 3;
            std::array<int, 3> want{s[2], s[1], s[0]};
            const std::array<int, 4> got = pixel(p, x, y);
            if (darkRed >= 0 && got[0] == 0 && got[1] == 0 && got[2] == darkRed) want[2] = darkRed;
            ASSERT_EQ((std::array<int, 3>{got[0], got[1], got[2]}), want)
                << path << " at " << x << "," << y;
        }
    }
}

const char kTwoColours[] = R"(screen width 6
screen height 3
screen map
	rgb 000 000 000 is a
	rgb 255 255 255 is b
end
image
image bits 6 by 3
bbbbbb
babbab
aaabbb
)";

}  // namespace

TEST_F(GifFiles, FilesMadeByImageMagickAndGifbuildReadLikeGif2rgb) {
    const std::string two = build("two.gif", kTwoColours);
    // Minimum code size 2: clear code 4, end code 5, the first new string 6.
    const std::string bytes = readAll(two);
    const size_t descriptor = bytes.find(',');
    ASSERT_NE(descriptor, std::string::npos);
    EXPECT_EQ(bytes[descriptor + 10], 2) << "minimum code size";
    EXPECT_EQ(uint8_t(bytes[10]) & 7, 0) << "a colour table of 2 entries";

    const std::string rose = dir.file("rose.gif"), interlaced = dir.file("interlaced.gif"),
                      local = dir.file("local.gif");
    // 51520 pixels in 256 colours fill the 4096-entry string table many times, so the data
    // holds clear codes; interlaced, the pixel after each lands at its interlaced row.
    run("convert rose: -resize 400% -colors 256 '" + rose + "'");
    run("convert rose: -resize 400% -colors 256 -interlace GIF '" + interlaced + "'");
    EXPECT_EQ(run("identify -format '%[interlace]' '" + interlaced + "'"), "GIF");
    const std::string localText = R"(screen width 4
screen height 2
screen map
	rgb 000 000 000 is a
	rgb 255 255 255 is b
end
image
image map
	rgb 010 020 030 is a
	rgb 200 100 050 is b
	rgb 000 255 000 is c
	rgb 000 000 255 is d
end
image bits 4 by 2
abcd
dcba
)";
    const std::string localPath = build("local.gif", localText);
    for (const std::string& path : {two, rose, interlaced, localPath}) {
        Picture p;
        p.loadFile(path);
        expectLikeGif2rgb(p, path);
        EXPECT_EQ(p.alphaState, PictureAlpha::opaque) << path;
        EXPECT_EQ(p.pixels[3], 0) << "alpha bytes stay 0 without a transparent colour";
    }
}

TEST_F(GifFiles, TransparentBlackBecomesAnUnusedDarkRedKey) {
    // Index 0 is black and transparent; index 1 is black too and stays opaque; (1, 0, 0) is
    // taken, so the key becomes red 2.
    const std::string path = build("key.gif", R"(screen width 4
screen height 2
screen map
	rgb 000 000 000 is t
	rgb 000 000 000 is k
	rgb 001 000 000 is r
	rgb 255 255 255 is w
end
graphics control
	disposal mode 0
	user input flag off
	delay 0
	transparent index 0
end
image
image bits 4 by 2
tkrw
wtkt
)");
    Picture p;
    p.loadFile(path);
    expectLikeGif2rgb(p, path, 2);
    ASSERT_EQ(p.alphaState, PictureAlpha::colourKey);
    const std::array<int, 4> key{0, 0, 2, 0}, black{0, 0, 0, 255}, red1{0, 0, 1, 255};
    EXPECT_EQ(pixel(p, 0, 0), key);
    EXPECT_EQ(pixel(p, 1, 0), black);
    EXPECT_EQ(pixel(p, 2, 0), red1);
    EXPECT_EQ(pixel(p, 1, 1), key);
    EXPECT_EQ(pixel(p, 3, 1), key);

    // A non-black transparent colour keys every pixel of that colour, whatever its index.
    const std::string white = build("white.gif", R"(screen width 3
screen height 1
screen map
	rgb 255 255 255 is a
	rgb 255 255 255 is b
	rgb 000 000 000 is c
	rgb 010 010 010 is d
end
graphics control
	disposal mode 0
	user input flag off
	delay 0
	transparent index 1
end
image
image bits 3 by 1
abc
)");
    Picture q;
    q.loadFile(white);
    expectLikeGif2rgb(q, white);
    EXPECT_EQ(pixel(q, 0, 0)[3], 0);
    EXPECT_EQ(pixel(q, 1, 0)[3], 0);
    EXPECT_EQ(pixel(q, 2, 0)[3], 255);
}

TEST_F(GifFiles, GraphicControlDelaysFollowTheRules) {
    auto control = [](int delay, int transparent) {
        return "graphics control\n\tdisposal mode 2\n\tuser input flag off\n\tdelay " +
               std::to_string(delay) + "\n\ttransparent index " + std::to_string(transparent) +
               "\nend\n";
    };
    const std::string image = "image\nimage bits 2 by 1\nab\n";
    const std::string head =
        "screen width 2\nscreen height 1\nscreen map\n\trgb 000 000 000 is a\n"
        "\trgb 255 255 255 is b\nend\n";
    // Image 1: three controls, the first with a non-zero delay (7) wins; image 2: delay 1
    // takes the previous delay; image 3: no control at all, the same.
    const std::string path =
        build("delays.gif", head + control(0, 1) + control(7, -1) + control(9, 1) + image +
                                control(1, -1) + image + image);
    const GifDecoder d(path);
    ASSERT_EQ(d.controls().size(), 3u);
    ASSERT_EQ(d.frames().size(), 3u);
    EXPECT_EQ(d.controls()[0].delay, 7);
    EXPECT_EQ(d.controls()[0].transparent, 0);
    EXPECT_EQ(d.controls()[0].disposal, 2);
    EXPECT_EQ(d.controls()[1].delay, 7);
    EXPECT_EQ(d.controls()[2].delay, 7);
    Picture p;
    p.loadFile(path);
    expectLikeGif2rgb(p, path);
    EXPECT_EQ(p.alphaState, PictureAlpha::opaque);

    // A first image with delay 0 gets 10.
    const GifDecoder first(build("first.gif", head + control(0, -1) + image));
    ASSERT_EQ(first.controls().size(), 1u);
    EXPECT_EQ(first.controls()[0].delay, 10);
}

TEST_F(GifFiles, AnImageWiderThanTheScreenWidensTheCanvas) {
    const std::string body = R"(screen map
	rgb 000 000 255 is a
	rgb 255 000 000 is b
end
image
image bits 5 by 3
abbba
babab
aabba
)";
    const std::string small = build("small.gif", "screen width 3\nscreen height 2\n" + body);
    const std::string fits = build("fits.gif", "screen width 5\nscreen height 3\n" + body);
    int status = 0;
    runCommand("gif2rgb -1 -o /dev/null '" + small + "' 2>/dev/null", &status);
    EXPECT_NE(status, 0) << "gif2rgb refuses an image larger than the screen";
    Picture p;
    p.loadFile(small);
    EXPECT_EQ(p.width, 5);
    EXPECT_EQ(p.height, 3);
    expectLikeGif2rgb(p, fits);
}

TEST_F(GifFiles, TheImageSitsAtItsPlaceOnTheScreensBackground) {
    // Background entry 2 (green); the image covers the middle of the screen.
    const std::string image = R"(image
image left 2
image top 1
image bits 3 by 2
aba
bab
)";
    const std::string map =
        "\trgb 200 100 050 is a\n\trgb 000 000 255 is b\n"
        "\trgb 030 220 090 is c\n\trgb 009 009 009 is d\nend\n";
    const std::string path =
        build("placed.gif",
              "screen width 6\nscreen height 4\nscreen background 2\nscreen map\n" + map + image);
    Picture p;
    p.loadFile(path);
    expectLikeGif2rgb(p, path);
    EXPECT_EQ(p.alphaState, PictureAlpha::opaque);
    EXPECT_EQ(pixel(p, 0, 0), (std::array<int, 4>{90, 220, 30, 0}));
    EXPECT_EQ(pixel(p, 2, 1), (std::array<int, 4>{50, 100, 200, 0}));

    // Without a global table the screen has no background colour: what the image leaves
    // uncovered is transparent.
    const std::string local =
        build("local-placed.gif", "screen width 6\nscreen height 4\n" +
                                      image.substr(0, image.find("image bits")) + "image map\n" +
                                      map + image.substr(image.find("image bits")));
    // gifbuild flags a global table of 256 entries even when it writes none.
    std::string bytes = readAll(local);
    ASSERT_EQ(bytes[13], ',');
    bytes[10] = 0;
    writeAll(local, bytes);
    Picture q;
    q.loadFile(local);
    ASSERT_EQ(q.width, 6);
    ASSERT_EQ(q.height, 4);
    EXPECT_EQ(q.alphaState, PictureAlpha::colourKey);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            EXPECT_EQ(pixel(q, x, y)[3], inside ? 255 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(pixel(q, 3, 1), (std::array<int, 4>{255, 0, 0, 255}));
}

namespace {

// A GIF written byte by byte: a screen with a global table of `colours` entries (0 = none),
// an optional graphic control with a transparent index, one image and its LZW codes.
struct Code {
    int value, width;
};

std::string lzw(const std::vector<Code>& codes) {
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const Code& c : codes) {
        bits |= uint32_t(c.value) << count;
        count += c.width;
        while (count >= 8) {
            bytes.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    if (count > 0) bytes.push_back(char(bits & 0xFF));
    std::string blocks;
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const std::string part = bytes.substr(i, 255);
        blocks += char(part.size()) + part;
    }
    return blocks + '\0';
}

std::string le16(int v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)};
}

std::string gif(int screenW, int screenH, int colours, int imageW, int imageH, int minCodeSize,
                const std::vector<Code>& codes, int transparentIndex = -1) {
    std::string g = "GIF89a" + le16(screenW) + le16(screenH);
    int bits = 0;
    while ((2 << bits) < colours) ++bits;
    g += char(colours > 0 ? 0x80 | bits : 0);
    g += std::string("\0\0", 2);
    for (int i = 0; i < (colours > 0 ? 2 << bits : 0); ++i) {
        // Entry i: red 10 x i, green 1, blue 2 (entry 0 is (0, 1, 2)).
        g += char(10 * i);
        g += "\x01\x02";
    }
    if (transparentIndex >= 0)
        g += std::string("\x21\xF9\x04\x01\x00\x00", 6) + char(transparentIndex) + '\0';
    g += ',' + le16(0) + le16(0) + le16(imageW) + le16(imageH) + '\0';
    g += char(minCodeSize) + lzw(codes) + ';';
    return g;
}

// The red byte of each pixel of the top row (10 x palette index).
std::vector<int> reds(const Picture& p) {
    std::vector<int> r;
    for (int x = 0; x < p.width; ++x) r.push_back(pixel(p, x, 0)[2]);
    return r;
}

}  // namespace

TEST(GifDecoding, HandMadeStreamsAndBrokenData) {
    TempDir dir("cvn-gif-lzw");
    const struct {
        const char* what;
        std::string bytes;
        int width, height;      // 0 x 0: the picture is left as it was
        std::vector<int> reds;  // top row
    } cases[] = {
        // Clear 4, end 5, first new string 6; the width grows to 4 bits once entry 7 is made.
        {"two colours",
         gif(4, 1, 2, 4, 1, 2, {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {5, 4}}),
         4,
         1,
         {0, 10, 0, 10}},
        // The code one past the table (6) is the previous string and its own first colour.
        {"new code in use",
         gif(4, 1, 2, 4, 1, 2, {{4, 3}, {1, 3}, {6, 3}, {0, 3}, {5, 4}}),
         4,
         1,
         {10, 10, 10, 0}},
        // After a clear code the table and the code width start again.
        {"clear code",
         gif(4, 1, 2, 4, 1, 2, {{4, 3}, {1, 3}, {4, 3}, {0, 3}, {1, 3}, {6, 3}}),
         4,
         1,
         {10, 0, 10, 0}},
        // Pixel values beyond the palette take entry 0 (red 0).
        {"beyond the palette",
         gif(3, 1, 2, 3, 1, 2, {{4, 3}, {1, 3}, {3, 3}, {2, 3}, {5, 4}}),
         3,
         1,
         {10, 0, 0}},
        // A code past the next free entry ends the image with the pixels so far.
        {"code past the table",
         gif(3, 1, 2, 3, 1, 2, {{4, 3}, {1, 3}, {7, 3}, {1, 3}, {5, 4}}),
         3,
         1,
         {10, 0, 0}},
        // A first code outside the table ends the image at once.
        {"first code outside", gif(2, 1, 2, 2, 1, 2, {{4, 3}, {7, 3}, {1, 3}}), 2, 1, {0, 0}},
        // Codes wider than 12 bits cannot be read: a minimum code size of 12 ends the image.
        {"minimum code size 12",
         gif(2, 1, 2, 2, 1, 12, {{4096, 13}, {1, 13}, {1, 13}}),
         2,
         1,
         {0, 0}},
        // Data that stops early leaves the rest at colour 0.
        {"data cut short", gif(4, 1, 2, 4, 1, 2, {{4, 3}, {1, 3}}), 4, 1, {10, 0, 0, 0}},
        // An image of width 0 has no rows; the picture is the blank screen.
        {"width 0", gif(2, 2, 2, 0, 1, 2, {{4, 3}, {1, 3}, {5, 3}}), 2, 2, {0, 0}},
        // No colour table: a grey ramp over the 2^F root values (here 0, 85, 170, 255).
        {"no colour table",
         gif(4, 1, 0, 4, 1, 2, {{4, 3}, {3, 3}, {2, 3}, {1, 3}, {0, 4}, {5, 4}}),
         4,
         1,
         {255, 170, 85, 0}},
        // Sizes larger than any picture: nothing is allocated.
        {"huge screen",
         gif(kMaxPictureFileSide + 1, 1, 2, 1, 1, 2, {{4, 3}, {1, 3}, {5, 3}}),
         0,
         0,
         {}},
        {"huge image", gif(2, 1, 2, 0xFFFF, 0xFFFF, 2, {{4, 3}, {1, 3}, {5, 3}}), 2, 1, {0, 0}},
        {"not even a header", "GIF89a\x01", 0, 0, {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file("case.gif");
        writeAll(path, c.bytes);
        Picture p(1, 1);
        p.fillRect(0, 0, 1, 1, 0x0000FF);
        p.loadFile(path);
        if (c.width == 0) {
            EXPECT_EQ(p.width, 1) << c.what;
            EXPECT_EQ(pixel(p, 0, 0)[2], 255) << c.what;
            continue;
        }
        ASSERT_EQ(p.width, c.width) << c.what;
        ASSERT_EQ(p.height, c.height) << c.what;
        EXPECT_EQ(reds(p), c.reds) << c.what;
    }
}

TEST(GifDecoding, OutOfRangeTransparentIndexIsIgnored) {
    TempDir dir("cvn-gif-key");
    const std::string path = dir.file("key.gif");
    writeAll(path, gif(2, 1, 2, 2, 1, 2, {{4, 3}, {0, 3}, {1, 3}, {5, 3}}, 9));
    Picture p;
    p.loadFile(path);
    ASSERT_EQ(p.width, 2);
    EXPECT_EQ(p.alphaState, PictureAlpha::opaque);
    writeAll(path, gif(2, 1, 2, 2, 1, 2, {{4, 3}, {0, 3}, {1, 3}, {5, 3}}, 1));
    p.loadFile(path);
    EXPECT_EQ(p.alphaState, PictureAlpha::colourKey);
    EXPECT_EQ(pixel(p, 0, 0)[3], 255);
    EXPECT_EQ(pixel(p, 1, 0)[3], 0);
}
