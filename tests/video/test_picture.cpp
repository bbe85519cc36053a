// The picture itself: creation, premultiplication, the copy by alpha state and the fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "video/Picture.h"

namespace {

// Channels sit in memory as blue, green, red, alpha. The row start comes from row(y) and x * 4
// steps over whole pixels, so callers must pass a position inside a picture that has pixels.
void setPixel(Picture& p, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    uint8_t* q = p.row(y) + x * 4;
    q[0] = b;
    q[1] = g;
    q[2] = r;
    q[3] = a;
}

// Widening the bytes to int lets them be compared directly with expectations worked out in int
// arithmetic, and the array's == checks all four channels at once.
std::array<int, 4> pixel(const Picture& p, int x, int y) {
    const uint8_t* q = p.row(y) + x * 4;
    return {q[0], q[1], q[2], q[3]};
}

}  // namespace

TEST(Picture, CreateGivesZeroedAlignedPixelsAndRaisesSizesBelowOne) {
    Picture p;
    EXPECT_FALSE(p.hasPixels());
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(p.frameColumns, 1);
    p.create(0, -5);
    ASSERT_TRUE(p.hasPixels());
    EXPECT_EQ(p.width, 1);
    EXPECT_EQ(p.height, 1);
    // The parentheses around the array keep the preprocessor from taking its commas as separators
    // between macro arguments.
    EXPECT_EQ((pixel(p, 0, 0)), (std::array<int, 4>{0, 0, 0, 0}));

    Picture q(7, 3);
    ASSERT_TRUE(q.hasPixels());
    // Rows of 7 pixels take 28 bytes, which is no multiple of 16, so the alignment holds for the
    // start of the bitmap and not for every row.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(q.pixels) % 16, 0u);
    for (int i = 0; i < 7 * 3 * 4; ++i) ASSERT_EQ(q.pixels[i], 0);
    // Rows run top first with a stride of exactly width x 4.
    EXPECT_EQ(q.row(2) - q.row(0), 2 * 7 * 4);
}

TEST(Picture, CreateThatCannotAllocateLeavesThePictureEmpty) {
    Picture p(4, 4);
    p.alphaState = PictureAlpha::straight;
    // The pixel count is 2^40, which wraps to 0 in 32 bits, so the size has to be worked out in a
    // wider type for the failure to be noticed. The picture held 4 x 4 pixels before, so the
    // checks also show that the old bitmap is gone.
    p.create(1 << 20, 1 << 20);  // 4 TiB
    EXPECT_FALSE(p.hasPixels());
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.height, 0);
    EXPECT_EQ(p.pixels, nullptr);
    // Every pixel operation is safe on it.
    Picture other(2, 2);
    p.fillRect(0, 0, 10, 10, 0xFFFFFF);
    p.premultiply();
    p.blit(&other, 0, 0, 2, 2, 0, 0);
    other.blit(&p, 0, 0, 2, 2, 0, 0);
    // Scaling an empty picture must still hand back a result that has a bitmap.
    EXPECT_FALSE(p.scaled(3, 3, kScaleSpline36)->pixels == nullptr);
}

TEST(Picture, FreeBitmapKeepsTextureStateButMarksDirty) {
    Picture p(3, 3);
    p.alphaState = PictureAlpha::colourKey;
    // Cleared by hand because a new picture starts out dirty; otherwise the check after freeBitmap
    // would pass without freeBitmap doing anything.
    p.dirty = false;
    p.textureWidth = 4;
    p.freeBitmap();
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.pixels, nullptr);
    EXPECT_EQ(p.alphaState, PictureAlpha::opaque);
    EXPECT_TRUE(p.dirty);
    EXPECT_EQ(p.textureWidth, 4);
}

TEST(Picture, PremultiplyScalesColoursAndInvertsAlpha) {
    // Multiplying by a + 1 makes alpha 255 a factor of exactly 256, so opaque colours survive the
    // shift unchanged, while alpha 0 gives c >> 8, which is 0 for any byte.
    struct Case {
        uint8_t b, g, r, a;
        std::array<int, 4> want;  // (c * (a + 1)) >> 8, alpha byte 255 - a
    };
    const Case cases[] = {
        {200, 100, 50, 128, {200 * 129 >> 8, 100 * 129 >> 8, 50 * 129 >> 8, 127}},  // 100, 50, 25
        {200, 100, 50, 255, {200, 100, 50, 0}},
        {200, 100, 50, 0, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        Picture p(1, 1);
        setPixel(p, 0, 0, c.b, c.g, c.r, c.a);
        p.alphaState = PictureAlpha::straight;
        p.premultiply();
        EXPECT_EQ(p.alphaState, PictureAlpha::premultiplied);
        EXPECT_EQ(pixel(p, 0, 0), c.want) << int(c.a);
    }
    // Pins the computed expectation to plain numbers: 200 * 129 = 25800, and 25800 >> 8 = 100;
    // likewise 12900 gives 50 and 6450 gives 25.
    EXPECT_EQ((std::array<int, 4>{100, 50, 25, 127}), cases[0].want);
    // Only a straight picture changes.
    Picture q(1, 1);
    setPixel(q, 0, 0, 200, 100, 50, 128);
    q.alphaState = PictureAlpha::colourKey;
    q.premultiply();
    EXPECT_EQ(q.alphaState, PictureAlpha::colourKey);
    EXPECT_EQ((pixel(q, 0, 0)), (std::array<int, 4>{200, 100, 50, 128}));
}

TEST(Picture, BlitCopiesByTheSourceAlphaState) {
    // Destination: every pixel (40, 80, 120, alpha 7).
    auto destination = [] {
        auto d = std::make_unique<Picture>(2, 1);
        for (int x = 0; x < 2; ++x) setPixel(*d, x, 0, 40, 80, 120, 7);
        return d;
    };
    Picture src(2, 1);
    setPixel(src, 0, 0, 200, 100, 50, 0);
    setPixel(src, 1, 0, 10, 20, 30, 255);

    src.alphaState = PictureAlpha::opaque;  // rows copied as they are, alpha included
    auto d = destination();
    src.blit(d.get(), 0, 0, 2, 1, 0, 0);
    EXPECT_EQ((pixel(*d, 0, 0)), (std::array<int, 4>{200, 100, 50, 0}));
    EXPECT_EQ((pixel(*d, 1, 0)), (std::array<int, 4>{10, 20, 30, 255}));

    src.alphaState = PictureAlpha::colourKey;  // alpha 0 skipped, destination alpha kept
    d = destination();
    src.blit(d.get(), 0, 0, 2, 1, 0, 0);
    EXPECT_EQ((pixel(*d, 0, 0)), (std::array<int, 4>{40, 80, 120, 7}));
    EXPECT_EQ((pixel(*d, 1, 0)), (std::array<int, 4>{10, 20, 30, 7}));

    // Under both states pixel 1, with source alpha 255, must leave the destination as it was,
    // although the same pixel was copied under the two states above.
    for (PictureAlpha textState : {PictureAlpha::premultipliedDirect, PictureAlpha::invertedMask}) {
        src.alphaState = textState;
        d = destination();
        src.blit(d.get(), 0, 0, 2, 1, 0, 0);
        EXPECT_EQ((pixel(*d, 1, 0)), (std::array<int, 4>{40, 80, 120, 7}));
    }
    // The blit changes pixels but does not hand the source's alpha state on to the destination.
    EXPECT_EQ(d->alphaState, PictureAlpha::opaque);
}

TEST(Picture, BlitOfStraightSourcePremultipliesItOnceAndBlends) {
    Picture src(1, 1);
    setPixel(src, 0, 0, 200, 100, 50, 128);
    src.alphaState = PictureAlpha::straight;
    Picture d(1, 1);
    setPixel(d, 0, 0, 40, 80, 120, 9);
    src.blit(&d, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(src.alphaState, PictureAlpha::premultiplied);
    // dst * 127 / 256 + premultiplied source; destination alpha untouched.
    const std::array<int, 4> want = {40 * 127 / 256 + 100, 80 * 127 / 256 + 50,
                                     120 * 127 / 256 + 25, 9};
    // The expectation comes to 119, 89, 84, 9. The weight 127 is the inverted source alpha, 255 -
    // 128, and blue is 40 * 127 / 256 = 19 plus the premultiplied 100.
    EXPECT_EQ(pixel(d, 0, 0), want);
    Picture again(1, 1);
    setPixel(again, 0, 0, 40, 80, 120, 9);
    // The source now carries the premultiplied state, so it must not be scaled again; a second
    // pass would darken its blue from 100 to 50 and the result would differ.
    src.blit(&again, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(pixel(again, 0, 0), want);
}

TEST(Picture, BlitClipsToBothPictures) {
    Picture src(4, 4);
    // Blue encodes the position, so one byte tells which source pixel landed: 21 can come from (2,
    // 1) alone.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) setPixel(src, x, y, uint8_t(x * 10 + y), 0, 0, 0);
    struct Case {
        int dstX, dstY, w, h, srcX, srcY;
        int checkX, checkY, wantBlue;  // one destination pixel; -1 = unchanged (blue 99)
    };
    // In the first case the source offset (-1, -2) shifts the destination from (1, 1) to (2, 3),
    // so source pixel (0, 0) lands there and (1, 1) stays untouched. In the third, destination
    // (-2, -1) makes the copy start at source (2, 1).
    const Case cases[] = {
        // A negative source position moves the destination by the same amount.
        {1, 1, 4, 4, -1, -2, 2, 3, 0 * 10 + 0},
        {1, 1, 4, 4, -1, -2, 1, 1, 99},
        // A negative destination position moves the source.
        {-2, -1, 4, 4, 0, 0, 0, 0, 2 * 10 + 1},
        // Larger than both pictures: clipped, no write past the edges.
        {2, 2, 100, 100, 0, 0, 3, 3, 1 * 10 + 1},
        // Wholly outside either picture: nothing changes.
        {4, 0, 2, 2, 0, 0, 3, 0, 99},
        {0, 0, 2, 2, 4, 0, 0, 0, 99},
        {-10, -10, 3, 3, 0, 0, 0, 0, 99},
        {0, 0, -3, 2, 0, 0, 0, 0, 99},
    };
    for (const Case& c : cases) {
        Picture d(4, 4);
        // Shifting by 16 puts 99 into the blue byte. Source blues end at 33, so 99 cannot be
        // mistaken for a copied pixel.
        d.fillRect(0, 0, 4, 4, 99 << 16);
        src.blit(&d, c.dstX, c.dstY, c.w, c.h, c.srcX, c.srcY);
        EXPECT_EQ(pixel(d, c.checkX, c.checkY)[0], c.wantBlue)
            << c.dstX << "," << c.dstY << " " << c.w << "x" << c.h << " from " << c.srcX << ","
            << c.srcY;
    }
}

TEST(Picture, FillRectOrdersCornersClipsAndWritesTheColourBytes) {
    Picture a(12, 12), b(12, 12);
    // The third and fourth arguments are a second corner, not a size. Here the corners come in
    // reverse order and must fill the same pixels as the call below, 5 to 9 on both axes, because
    // the larger edge is exclusive.
    a.fillRect(10, 10, 5, 5, 0x00FF0000);
    b.fillRect(5, 5, 10, 10, 0x00FF0000);
    EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, 12 * 12 * 4));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 5 && x <= 9 && y >= 5 && y <= 9;
            // 0x00BBGGRR: blue is the top colour byte; fillRect passes alpha 255.
            const std::array<int, 4> want =
                inside ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 0, 0};
            ASSERT_EQ(pixel(a, x, y), want) << x << "," << y;
        }
    }
    Picture c(3, 2);
    c.fillRectAlpha(-5, -5, 50, 50, 0x00332211, 9);
    EXPECT_EQ((pixel(c, 2, 1)), (std::array<int, 4>{0x33, 0x22, 0x11, 9}));
    // Both x edges are 1, so the span holds no column and the pixel keeps the alpha 9 from the
    // fill before.
    c.fillRectAlpha(1, 0, 1, 2, 0xFFFFFF, 1);  // empty
    EXPECT_EQ((pixel(c, 1, 0)), (std::array<int, 4>{0x33, 0x22, 0x11, 9}));
}
