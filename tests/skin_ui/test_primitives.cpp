// The drawing primitives on the reference rasteriser and on OpenGL, against pictures
// Pillow draws from the same description: rectangles and blits exact, gradients within 1
// per channel on the reference rasteriser; the GL back end within kGlTolerance.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "DrawRig.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/interface/SkinPrimitives.h"
#include "video/Picture.h"

namespace {

using drawrig::Rig;

constexpr int kWidth = 64, kHeight = 48;
constexpr uint32_t kBackground = 0xFF203040u;
const char* kBackgroundOps = "size 64 48\nfill 32 48 64\n";
// llvmpipe rounds blending and interpolation its own way; shapes and edges must still
// be where the reference puts them.
constexpr int kGlTolerance = 2;

void setPixel(Picture& p, int x, int y, uint32_t argb) {
    std::memcpy(p.row(y) + size_t(x) * 4, &argb, 4);
}

// A picture whose pixels differ from row to row and column to column, saved as a PNG for
// Pillow to paste from.
std::unique_ptr<Picture> patternPicture(int w, int h, const std::string& png) {
    auto p = std::make_unique<Picture>(w, h);
    std::vector<uint32_t> words;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = 0xFF000000u | ((uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u) &
                                              0xFFFFFFu);
            setPixel(*p, x, y, c);
            words.push_back(c);
        }
    pngfile::write(png, words, w, h);
    return p;
}

// Three frames of 10 x 8 side by side: red, green, blue.
std::unique_ptr<Picture> stripPicture(const std::string& png) {
    auto p = std::make_unique<Picture>(30, 8);
    const uint32_t frames[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    std::vector<uint32_t> words;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 30; ++x) {
            setPixel(*p, x, y, frames[x / 10]);
            words.push_back(frames[x / 10]);
        }
    pngfile::write(png, words, 30, 8);
    return p;
}

struct Pictures {
    testsupport::TempDir dir{"cvn-prim"};
    std::unique_ptr<Picture> pattern = patternPicture(20, 16, dir.file("pattern.png"));
    std::unique_ptr<Picture> strip = stripPicture(dir.file("strip.png"));
    SkinImageRef frame;
    Pictures() {
        frame.picture = strip.get();
        frame.rect->x = 0;
        frame.rect->y = 0;
        frame.rect->width = 10;
        frame.rect->height = 8;
        frame.rect->x2 = 10;
        frame.rect->y2 = 8;
    }
};

struct Case {
    const char* name;
    std::function<void(SkinPrimitives&, gfx::Device&, Pictures&)> draw;
    // Pillow's operations after the background; %D is the pictures' folder.
    std::string operations;
    int tolerance;  // on the reference rasteriser
};

std::string withFolder(std::string ops, const std::string& folder) {
    for (size_t at; (at = ops.find("%D")) != std::string::npos;) ops.replace(at, 2, folder);
    return ops;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"rect", [](auto& p, auto& d, auto&) { p.fillRect(d, 5, 6, 30, 20, 0x0000FF); },
         "rect 5 6 30 20 255 0 0 255\n", 0},
        // Corners in any order give the same pixels.
        {"rect_swapped", [](auto& p, auto& d, auto&) { p.fillRect(d, 30, 20, 5, 6, 0x0000FF); },
         "rect 5 6 30 20 255 0 0 255\n", 0},
        {"rect_crossed", [](auto& p, auto& d, auto&) { p.fillRect(d, 30, 6, 5, 20, 0x0000FF); },
         "rect 5 6 30 20 255 0 0 255\n", 0},
        // Transparency 0 is opaque; 255 and anything above are invisible.
        {"alpha_0",
         [](auto& p, auto& d, auto&) { p.fillRectAlpha(d, 4, 4, 40, 30, 0x00FF00, 0); },
         "rect 4 4 40 30 0 255 0 255\n", 0},
        {"alpha_255",
         [](auto& p, auto& d, auto&) { p.fillRectAlpha(d, 4, 4, 40, 30, 0x00FF00, 255); }, "", 0},
        {"alpha_300",
         [](auto& p, auto& d, auto&) { p.fillRectAlpha(d, 4, 4, 40, 30, 0x00FF00, 300); }, "", 0},
        {"alpha_100",
         [](auto& p, auto& d, auto&) { p.fillRectAlpha(d, 4, 4, 40, 30, 0x00FF00, 100); },
         "rect 4 4 40 30 0 255 0 155\n", 1},
        // Red to blue left to right; yellow to grey top to bottom.
        {"gradient_horizontal",
         [](auto& p, auto& d, auto&) {
             p.fillGradientRect(d, 8, 8, 56, 40, 0x0000FF, 0xFF0000, true);
         },
         "gradient 8 8 56 40 255 0 0 255 0 0 255 255 1\n", 1},
        {"gradient_vertical",
         [](auto& p, auto& d, auto&) {
             p.fillGradientRect(d, 2, 3, 20, 45, 0x00FFFF, 0x404040, false);
         },
         "gradient 2 3 20 45 255 255 0 255 64 64 64 255 0\n", 1},
        // The top byte is a transparency: 0x80 gives alpha 127 at that edge.
        {"gradient_transparent",
         [](auto& p, auto& d, auto&) {
             p.fillGradientRect(d, 10, 10, 50, 20, 0x000000FF, 0x80FFFFFF, true);
         },
         "gradient 10 10 50 20 255 0 0 255 255 255 255 127 1\n", 1},
        {"gradient_empty",
         [](auto& p, auto& d, auto&) {
             p.fillGradientRect(d, 20, 5, 20, 40, 0x0000FF, 0xFF0000, true);
             p.fillGradientRect(d, 5, 30, 40, 10, 0x0000FF, 0xFF0000, false);
         },
         "", 0},
        {"blit",
         [](auto& p, auto& d, Pictures& pics) {
             p.drawPicture(d, 10, 12, 16, 10, pics.pattern.get(), 2, 3);
         },
         "paste %D/pattern.png 2 3 16 10 10 12\n", 0},
        // Clipped at the target's right and bottom edges and at the source's.
        {"blit_clipped",
         [](auto& p, auto& d, Pictures& pics) {
             p.drawPicture(d, 56, 40, 16, 16, pics.pattern.get(), 8, 4);
         },
         "paste %D/pattern.png 8 4 12 12 56 40\n", 0},
        {"image_ref_enabled",
         [](auto& p, auto& d, Pictures& pics) { p.drawImageRef(d, &pics.frame, 5, 5, true); },
         "paste %D/strip.png 0 0 10 8 5 5\n", 0},
        // Disabled shows the third frame of the strip.
        {"image_ref_disabled",
         [](auto& p, auto& d, Pictures& pics) { p.drawImageRef(d, &pics.frame, 5, 5, false); },
         "paste %D/strip.png 20 0 10 8 5 5\n", 0},
        // Rectangles of one open batch: everything drawn at its end, in order.
        {"batch",
         [](auto& p, auto& d, auto&) {
             p.beginTriangles(d, true, false);
             p.fillRect(d, 0, 0, 32, 24, 0xFFFFFF);
             p.fillRectAlpha(d, 16, 12, 48, 36, 0x000000, 128);
             p.endTriangles(d);
         },
         "rect 0 0 32 24 255 255 255 255\nrect 16 12 48 36 0 0 0 127\n", 1},
    };
    return table;
}

class Primitives : public ::testing::TestWithParam<bool> {};

TEST_P(Primitives, MatchPillowPictures) {
    const bool gl = GetParam();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (!rig.open(gl, kWidth, kHeight, kBackground)) GTEST_SKIP() << "no GL device here";
        Pictures pictures;
        SkinPrimitives primitives;
        c.draw(primitives, *rig.device, pictures);
        EXPECT_FALSE(primitives.triangleBatchOpen());
        const auto wanted = drawrig::expected(
            pictures.dir, c.name, kBackgroundOps + withFolder(c.operations, pictures.dir.path()));
        ASSERT_FALSE(wanted.empty());
        const std::string actual = std::string(CVN_BINARY_DIR) + "/skin_ui_" + c.name +
                                   (gl ? ".gl" : ".reference") + ".actual.png";
        drawrig::expectClose(rig.pixels(), wanted, kWidth, kHeight,
                             gl ? std::max(c.tolerance, kGlTolerance) : c.tolerance, actual);
    }
}

INSTANTIATE_TEST_SUITE_P(BackEnds, Primitives, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gl" : "Reference"; });

TEST(PrimitiveBatches, TwoHundredRectanglesFillOneDrawCall) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, kWidth, kHeight, kBackground));
    SkinPrimitives p;
    for (int count : {1, 200, 201, 400, 401}) {
        SCOPED_TRACE(count);
        p.drawCalls = 0;
        p.beginTriangles(*rig.device, false, false);
        for (int i = 0; i < count; ++i) p.fillRect(*rig.device, i % 64, 0, i % 64 + 1, 1, 0xFF);
        p.endTriangles(*rig.device);
        EXPECT_EQ(p.drawCalls, (count + 199) / 200);
    }
    // Without an open batch every rectangle is its own draw.
    p.drawCalls = 0;
    for (int i = 0; i < 3; ++i) p.fillRect(*rig.device, 0, 0, 4, 4, 0xFF);
    EXPECT_EQ(p.drawCalls, 3);
}

TEST(PrimitiveLines, TransparencyIsAlpha) {
    // White over black: the line's core shows its alpha as its grey level.
    struct Row {
        float transparency;
        uint32_t grey;  // (1 - t) x 255 truncated
    } rows[] = {{0.0f, 255}, {0.5f, 127}, {0.75f, 63}, {1.0f, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.transparency);
        Rig rig;
        ASSERT_TRUE(rig.open(false, kWidth, kHeight, 0xFF000000u));
        SkinPrimitives p;
        p.drawLine(*rig.device, 10, 20, 50, 20, 3.0f, 0xFFFFFF, row.transparency);
        EXPECT_FALSE(p.lineBatchOpen());
        EXPECT_EQ(rig.at(30, 20) & 0xFFFFFFu, row.grey * 0x010101u);
    }
}

TEST(PrimitiveLines, ABatchDrawsItsLinesAtItsWidthInOneCall) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, kWidth, kHeight, 0xFF000000u));
    SkinPrimitives p;
    p.beginLines(*rig.device, 5.0f);
    p.drawLine(*rig.device, 4, 10, 60, 10, 1.0f, 0xFFFFFF, 0);
    p.drawLine(*rig.device, 4, 30, 60, 30, 1.0f, 0xFFFFFF, 0);
    EXPECT_EQ(p.drawCalls, 0);
    p.endLines(*rig.device);
    EXPECT_EQ(p.drawCalls, 1);
    // 5 pixels wide: two pixels either side of the centre are fully covered.
    for (int y : {8, 12, 28, 32}) EXPECT_EQ(rig.at(30, y) & 0xFFFFFFu, 0xFFFFFFu) << y;
}

// --- text ---------------------------------------------------------------------------------

SkinFont testFont() { return SkinFont("<name>t</name><face>DejaVu Sans</face><size>-12</size>"); }

TEST(PrimitiveText, TrailingBlanksCountWithTheirAdvance) {
    SkinFont font = testFont();
    ASSERT_TRUE(font.textFont());
    SkinPrimitives p;
    int plain = 0, blank = 0, h = 0;
    p.measureText("Deck", &plain, &h, &font);
    p.measureText("Deck ", &blank, &h, &font);
    int space = 0;
    p.measureText(" ", &space, &h, &font);
    EXPECT_GT(space, 0);
    EXPECT_EQ(blank, plain + space);
    EXPECT_GT(h, 0);
}

struct ScrollRig {
    Rig rig;
    SkinFont font = testFont();
    SkinPrimitives p;
    SkinObjectState state;
    double now = 1000;
    std::string text = "A title that is much too wide for its little box";
    float boxWidth = 0;

    ScrollRig() {
        EXPECT_TRUE(rig.open(false, 400, 40, kBackground));
        p.clockMs = [this] { return now; };
        int w = 0, h = 0;
        p.measureText(text, &w, &h, &font);
        boxWidth = float(w - 100);  // 100 pixels too wide
    }
    void frame() { p.drawText(*rig.device, text, 10, 5, 10 + boxWidth, 25, 0xFFFFFF, &font, 0, &state, true); }
};

TEST(PrimitiveText, ScrollingTextMovesLeftPausesMovesBackPausesAndRestarts) {
    ScrollRig s;
    s.frame();  // renders the cache, position 0
    ASSERT_TRUE(s.state.cachePicture);
    EXPECT_EQ(s.state.measuredWidth, s.boxWidth + 100);
    // Frames at these times after the first; the window's source x follows 30 px/s over
    // 100 pixels, a 25-unit pause at the end, back, a 25-unit pause, then from 0 again.
    struct Row {
        double ms;
        int sourceX;
    } rows[] = {
        {1000, 30},   // 30.03 units
        {3330, 100},  // 100 units: the end
        {4000, 100},  // 120.1: pausing
        {5000, 74},   // 150.15: on the way back, 225 - 150.15
        {7000, 14},   // 210.2
        {8000, 0},    // 240.2: pausing at the start
        {8400, 0},    // 252.25 is past 250: from 0 again
        {9400, 30},   // 30.03 after the restart
    };
    const double start = s.now;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ms);
        s.now = start + row.ms;
        const int before = s.p.drawCalls;
        s.frame();
        EXPECT_EQ(s.p.drawCalls, before + 1);  // drawn every frame from the cache
        EXPECT_EQ(int(scrollSourceX(s.state.scrollPosition, 100)), row.sourceX);
    }
}

TEST(PrimitiveText, ScrollingShowsTheCacheThroughAMovingWindow) {
    ScrollRig s;
    s.frame();
    const auto first = s.rig.pixels();
    s.now += 1000;  // 30 pixels on
    s.rig.device->clear(kBackground);  // as the window repaints under a dirty object
    s.frame();
    const auto later = s.rig.pixels();
    // What showed at x + 30 now shows at x, inside the box.
    int same = 0, compared = 0;
    for (int y = 5; y < 25; ++y)
        for (int x = 10; x + 30 < 10 + int(s.boxWidth); ++x, ++compared)
            same += later[size_t(y) * 400 + x] == first[size_t(y) * 400 + x + 30];
    EXPECT_EQ(same, compared);
    EXPECT_NE(first, later);
}

TEST(PrimitiveText, ANewTextColourOrWidthRendersTheCacheAgain) {
    ScrollRig s;
    s.frame();
    s.now += 2000;
    s.frame();
    EXPECT_GT(s.state.scrollPosition, 50);
    s.text += "!";
    s.frame();
    EXPECT_EQ(s.state.scrollPosition, 0);
    EXPECT_EQ(s.state.cachedText, s.text);
}

TEST(PrimitiveText, DirectTextLandsInsideItsBox) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 120, 30, 0xFF000000u));
    SkinFont font = testFont();
    SkinPrimitives p;
    p.drawText(*rig.device, "Deck 1", 20, 5, 100, 25, 0xFFFFFF, &font, kAlignLeft, nullptr, false);
    const auto px = rig.pixels();
    int inside = 0, outside = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 120; ++x) {
            const bool lit = (px[size_t(y) * 120 + x] & 0xFFFFFFu) != 0;
            const bool in = x >= 20 && x < 100 && y >= 5 && y < 25;
            (in ? inside : outside) += lit;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

}  // namespace
