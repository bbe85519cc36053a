// Pictures that other viewers show and a plain reading gets wrong: four-component JPEGs
// (inverted CMYK as Photoshop and Pillow write it, YCCK as ImageMagick writes it), GIFs
// whose image sits at a place on a larger screen, and PNGs whose data ends early. Each is
// made here and decoded by Pillow too; the pixels must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "PictureTestUtil.h"
#include "common/LogHook.h"

using namespace pictest;

namespace {

// Pillow's reading of a file as red, green, blue, alpha, with truncated files allowed,
// written to `out`; prints the size and, for a JPEG, the Adobe marker's transform (-1
// without a marker).
const char kPillowDump[] = R"(
import sys
from PIL import Image, ImageFile
ImageFile.LOAD_TRUNCATED_IMAGES = True
im = Image.open(sys.argv[1])
im.load()
transform = im.info.get('adobe_transform', -1) if 'adobe' in im.info else -1
open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())
print(im.size[0], im.size[1], transform)
)";

// Pictures made by Pillow: a 48 x 32 CMYK ramp with every ink varying, noise in RGB
// (large enough that the reader gets its file in several pieces) and in RGBA.
const char kPillowMake[] = R"(
import random, sys
from PIL import Image
kind, out = sys.argv[1], sys.argv[2]
rnd = random.Random(7)
if kind == 'cmyk':
    im = Image.new('CMYK', (48, 32))
    im.putdata([(x * 5, y * 8, (x + y) * 3, 255 - x * y % 200) for y in range(32) for x in range(48)])
    im.save(out, quality=95)
elif kind == 'rgb':
    Image.frombytes('RGB', (256, 256), rnd.randbytes(256 * 256 * 3)).save(out)
else:
    Image.frombytes('RGBA', (64, 64), rnd.randbytes(64 * 64 * 4)).save(out)
)";

bool havePillow() {
    int status = 0;
    runCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null", &status);
    return status == 0;
}

struct Reference {
    int width = 0, height = 0, adobeTransform = -1;
    std::string rgba;
};

Reference pillowReading(const TempDir& dir, const std::string& path) {
    const std::string script = dir.file("dump.py"), out = dir.file("dump.rgba");
    writeAll(script, kPillowDump);
    Reference r;
    const std::string printed =
        run("/usr/bin/python3 '" + script + "' '" + path + "' '" + out + "'");
    EXPECT_EQ(std::sscanf(printed.c_str(), "%d %d %d", &r.width, &r.height, &r.adobeTransform), 3)
        << path << ": " << printed;
    r.rgba = readAll(out);
    return r;
}

// The picture's red, green, blue, alpha at a pixel as its alpha state holds them (an
// opaque picture's alpha is 255, a premultiplied one's is turned back to the alpha).
std::array<int, 4> rgba(const Picture& p, int x, int y) {
    const std::array<int, 4> q = pixel(p, x, y);
    switch (p.alphaState) {
        case PictureAlpha::opaque:
            return {q[2], q[1], q[0], 255};
        case PictureAlpha::premultiplied:
            return {q[2], q[1], q[0], 255 - q[3]};
        default:
            return {q[2], q[1], q[0], q[3]};
    }
}

// The same size as Pillow's; visibility (alpha 0 or not) the same at every pixel; where
// Pillow's pixel shows, every channel within 2 (of Pillow's colours premultiplied as the
// picture premultiplies, when it is).
void expectLikePillow(const Picture& p, const Reference& ref, const std::string& what) {
    ASSERT_TRUE(p.hasPixels()) << what;
    ASSERT_EQ(p.width, ref.width) << what;
    ASSERT_EQ(p.height, ref.height) << what;
    ASSERT_EQ(ref.rgba.size(), size_t(ref.width) * ref.height * 4) << what;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const auto* s =
                reinterpret_cast<const uint8_t*>(ref.rgba.data()) + (size_t(y) * p.width + x) * 4;
            std::array<int, 4> want{s[0], s[1], s[2], s[3]};
            if (p.alphaState == PictureAlpha::premultiplied) {
                for (int c = 0; c < 3; ++c) want[c] = (want[c] * (want[3] + 1)) >> 8;
            }
            const std::array<int, 4> got = rgba(p, x, y);
            ASSERT_EQ(got[3] > 0, want[3] > 0) << what << ": visibility at " << x << "," << y;
            if (want[3] == 0) continue;
            for (int c = 0; c < 4; ++c) {
                ASSERT_LE(std::abs(got[c] - want[c]), 2)
                    << what << ": channel " << c << " at " << x << "," << y << " is " << got[c]
                    << ", Pillow's " << want[c];
            }
        }
    }
}

std::string& logged() {
    static std::string lines;
    return lines;
}

// A GIF from gifbuild's text: a screen of w x h with background entry `background`, four
// colours, and one image of 20 x 12 at (left, top) in a pattern of all four, with colour
// d transparent when asked.
// A screen of w x h with a 20 x 12 image at (left, top); with secondLeft >= 0 a second
// image of the same size follows at (secondLeft, secondTop).
std::string gifText(int w, int h, int background, int left, int top, bool transparent,
                    int secondLeft = -1, int secondTop = 0) {
    std::string t = "screen width " + std::to_string(w) + "\nscreen height " + std::to_string(h) +
                    "\nscreen background " + std::to_string(background) +
                    "\nscreen map\n\trgb 200 100 050 is a\n\trgb 000 000 000 is b\n"
                    "\trgb 030 220 090 is c\n\trgb 250 250 010 is d\nend\n";
    if (transparent) {
        t += "graphics control\n\tdisposal mode 0\n\tuser input flag off\n\tdelay 0\n"
             "\ttransparent index 3\nend\n";
    }
    for (int k = 0; k < (secondLeft >= 0 ? 2 : 1); ++k) {
        t += "image\nimage left " + std::to_string(k ? secondLeft : left) + "\nimage top " +
             std::to_string(k ? secondTop : top) + "\nimage bits 20 by 12\n";
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 20; ++x) t += "abcd"[(x / 3 + y + k) % 4];
            t += '\n';
        }
    }
    return t;
}

// The file cut in the middle of its image data.
std::string cutInItsData(const std::string& bytes) {
    const size_t data = bytes.find("IDAT");
    EXPECT_NE(data, std::string::npos);
    const size_t at = bytes.size() / 2;
    EXPECT_GT(at, data + 64) << "the cut falls in the image data";
    return bytes.substr(0, at);
}

std::string withoutAdobeMarker(const std::string& bytes) {
    // The marker is the first segment after the start of image in the files made here.
    EXPECT_EQ(bytes.substr(2, 2), "\xFF\xEE");
    const size_t length = size_t(uint8_t(bytes[4])) << 8 | uint8_t(bytes[5]);
    return bytes.substr(0, 2) + bytes.substr(4 + length);
}

}  // namespace

TEST(PillowPeer, CmykJpegsGifsAtTheirPlaceAndCutPngsDecodeToPillowsPixels) {
    if (!havePillow()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    CVN_NEED_TOOL("convert");
    CVN_NEED_TOOL("gifbuild");
    TempDir dir("cvn-pillow-peer");
    const std::string maker = dir.file("make.py");
    writeAll(maker, kPillowMake);
    auto pillowMade = [&](const char* kind, const std::string& path) {
        run("/usr/bin/python3 '" + maker + "' " + kind + " '" + path + "'");
    };
    auto gifbuild = [&](const std::string& text, const std::string& path) {
        writeAll(path + ".txt", text);
        run("gifbuild '" + path + ".txt' > '" + path + "'");
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        int adobeTransform;  // the kind of JPEG Pillow found (-1: no Adobe marker)
        PictureAlpha state;
        const char* logs;  // what the log says, when it must say something
    } cases[] = {
        // Red came out white: the four components were read as grey.
        {"ycck-magick.jpg",
         [&](const std::string& p) { run("convert rose: -colorspace cmyk '" + p + "'"); }, 2,
         PictureAlpha::opaque, nullptr},
        {"cmyk-pillow.jpg", [&](const std::string& p) { pillowMade("cmyk", p); }, 0,
         PictureAlpha::opaque, nullptr},
        // Without the marker the data is still taken as inverted, as Pillow and ImageMagick
        // take it.
        {"cmyk-no-marker.jpg",
         [&](const std::string& p) {
             pillowMade("cmyk", p);
             writeAll(p, withoutAdobeMarker(readAll(p)));
         },
         -1, PictureAlpha::opaque, nullptr},
        // The image was drawn at (0, 0) and the rest of the screen was black, not the
        // background colour (entry 0 here, as Pillow shows it).
        {"offset.gif",
         [&](const std::string& p) { gifbuild(gifText(60, 40, 0, 25, 10, false), p); }, -1,
         PictureAlpha::opaque, nullptr},
        // With a transparent colour the uncovered screen is transparent too.
        {"offset-key.gif",
         [&](const std::string& p) { gifbuild(gifText(60, 40, 0, 25, 10, true), p); }, -1,
         PictureAlpha::colourKey, nullptr},
        // An image reaching past the screen widens the canvas to hold it where it sits.
        {"past-the-screen.gif",
         [&](const std::string& p) { gifbuild(gifText(30, 16, 0, 25, 10, false), p); }, -1,
         PictureAlpha::opaque, nullptr},
        // A later image reaching past the screen made the canvas its place plus its size;
        // the first image's screen stays, and what lies past it is cut.
        {"second-past-the-screen.gif",
         [&](const std::string& p) { gifbuild(gifText(20, 12, 0, 0, 0, false, 10, 6), p); }, -1,
         PictureAlpha::opaque, nullptr},
        // Cut PNGs were dropped whole; now the rows that arrived show, the rest black or
        // transparent.
        {"cut-rgb.png",
         [&](const std::string& p) {
             pillowMade("rgb", p);
             writeAll(p, cutInItsData(readAll(p)));
         },
         -1, PictureAlpha::opaque, "the image data ends early after "},
        {"cut-rgba.png",
         [&](const std::string& p) {
             pillowMade("rgba", p);
             writeAll(p, cutInItsData(readAll(p)));
         },
         -1, PictureAlpha::straight, "rows; the rest is left blank"},
        // Interlaced: the passes that arrived, each pixel at its own place.
        {"cut-adam7.png",
         [&](const std::string& p) {
             run("convert rose: -resize 300% -interlace PNG PNG24:'" + p + "'");
             writeAll(p, cutInItsData(readAll(p)));
         },
         -1, PictureAlpha::opaque, "the image data ends early"},
    };
    setLogSink([](const std::string& line) { logged() += line + "\n"; });
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        c.make(path);
        const Reference ref = pillowReading(dir, path);
        if (std::string(c.name).find(".jpg") != std::string::npos) {
            EXPECT_EQ(ref.adobeTransform, c.adobeTransform) << c.name;
        }
        logged().clear();
        Picture p;
        p.loadFile(path);
        expectLikePillow(p, ref, c.name);
        EXPECT_EQ(p.alphaState, c.state) << c.name;
        if (c.logs) {
            EXPECT_NE(logged().find(c.logs), std::string::npos) << c.name << ": " << logged();
        }
        if (std::string(c.name).find(".gif") != std::string::npos) continue;
        // The same from memory, where the PNG reader has the data in one piece.
        const std::string bytes = readAll(path);
        Picture m;
        m.loadFromMemory(
            std::string(c.name).find(".png") != std::string::npos ? "image/png" : "image/jpeg",
            reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        expectLikePillow(m, ref, std::string(c.name) + " in memory");
    }
    setLogSink(nullptr);
}
