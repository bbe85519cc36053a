// Picture textures and drawing on the reference rasteriser, whose results are exact:
// texture sizes and strips by the device's caps, 1:1 and stretched draws, the blending of
// every alpha state, the rotation rule and the recovery paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/video/DrawTestUtil.h"

using drawtest::patternAt;
using drawtest::pixelAt;
using drawtest::Target;

namespace {

// a * b / 255 rounded, as the blend unit computes a factor.
int scale(int a, int b) {
    return int(std::lround(a * b / 255.0));
}

int channel(uint32_t p, int shift) {
    return int((p >> shift) & 0xFF);
}

}  // namespace

TEST(PictureTexture, PowerOfTwoDeviceGetsPaddedTextureAndDrawsOnlyThePicture) {
    auto device = drawtest::referenceDevice({8192, 8192, true});
    Target target(*device, 300, 200, 0xFF0000FFu);
    auto source = drawtest::patterned(300, 200);
    target.picture.drawTextured(0, 0, 300, 200, source.get(), 0, 0);

    ASSERT_TRUE(source->texture);
    EXPECT_EQ(source->texture->width(), 512);
    EXPECT_EQ(source->texture->height(), 256);
    EXPECT_EQ(source->textureWidth, 512.0f);
    EXPECT_EQ(source->textureHeight, 256.0f);
    ASSERT_EQ(source->vertexBufferSize, 4);
    EXPECT_FLOAT_EQ(source->vertexBuffer[2].u, 300.0f / 512.0f);
    EXPECT_FLOAT_EQ(source->vertexBuffer[2].v, 200.0f / 256.0f);
    EXPECT_FALSE(source->dirty);

    const std::vector<uint32_t> px = target.pixels();
    const int tw = target.picture.texture->width();
    int wrong = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) wrong += px[size_t(y) * tw + x] != patternAt(x, y);
    EXPECT_EQ(wrong, 0);
}

TEST(PictureTexture, LargePicturesAreSplitIntoStrips) {
    struct Case {
        int width, height;
        TextureMode mode;
        std::vector<int> sides;  // rows (columns) of each strip
    } cases[] = {
        {8, 5000, TextureMode::rowStrips, {4096, 904}},
        {8, 8192, TextureMode::rowStrips, {4096, 4096, 1}},  // an exact multiple: a 1-row tail
        {5000, 4, TextureMode::columnStrips, {4096, 904}},
        {8, 4096, TextureMode::single, {}},
    };
    auto device = drawtest::referenceDevice({4096, 4096, false});
    Target target(*device, 8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        auto source = drawtest::patterned(c.width, c.height);
        source->alphaState = PictureAlpha::straight;
        source->uploadTexture(&target.picture);
        EXPECT_EQ(source->textureMode, c.mode);
        EXPECT_FALSE(source->dirty);
        EXPECT_EQ(source->maxTextureHeight, 4096);
        ASSERT_EQ(source->strips.size(), c.sides.size());
        const bool rows = c.mode == TextureMode::rowStrips;
        int first = 0;
        for (size_t i = 0; i < c.sides.size(); ++i) {
            const Picture& s = *source->strips[i];
            EXPECT_EQ(rows ? s.height : s.width, c.sides[i]);
            EXPECT_EQ(rows ? s.width : s.height, rows ? c.width : c.height);
            EXPECT_EQ(s.alphaState, PictureAlpha::straight);
            if (first < (rows ? c.height : c.width)) {  // the 1-row tail has nothing to copy
                const int lx = s.width - 1, ly = s.height - 1;
                EXPECT_EQ(pixelAt(s, 0, 0), patternAt(rows ? 0 : first, rows ? first : 0));
                EXPECT_EQ(pixelAt(s, lx, ly),
                          patternAt(rows ? lx : first + lx, rows ? first + ly : ly));
            }
            first += c.sides[i];
        }
        source->releaseTexture();
        EXPECT_TRUE(source->strips.empty());
        EXPECT_EQ(source->textureMode, TextureMode::none);
    }
}

// A draw across strip boundaries gives the same pixels as the unsplit picture on a device
// with a larger limit, and those are the source's own pixels: no band is left out.
TEST(PictureTexture, StripDrawsMatchTheUnsplitPicture) {
    struct Case {
        const char* name;
        bool rows;
        float srcStart, length, dstStart;
    } cases[] = {
        {"rows across one boundary", true, 4000, 200, 3},
        {"rows across a whole middle strip", true, 4000, 4096 + 300, 0},
        {"rows from the second strip on", true, 5000, 3500, 1},
        {"columns across a whole middle strip", false, 4090, 4096 + 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int along = 9000, across = 6;  // three strips at 4096: 4096, 4096, 808
        const int targetAlong = int(c.length + c.dstStart) + 4;
        auto draw = [&](gfx::Caps caps, TextureMode expected) {
            // The target itself is taller (wider) than a strip: made before the limit is set.
            auto device = drawtest::referenceDevice({16384, 16384, false});
            Target target(*device, c.rows ? across : targetAlong, c.rows ? targetAlong : across,
                          0xFF0000FFu);
            device->setCaps(caps);
            auto source =
                c.rows ? drawtest::patterned(across, along) : drawtest::patterned(along, across);
            if (c.rows)
                target.picture.drawTextured(0, c.dstStart, across, c.length, source.get(), 0,
                                            c.srcStart);
            else
                target.picture.drawTextured(c.dstStart, 0, c.length, across, source.get(),
                                            c.srcStart, 0);
            EXPECT_EQ(source->textureMode, expected);
            return target.pixels();
        };
        const std::vector<uint32_t> split =
            draw({4096, 4096, false}, c.rows ? TextureMode::rowStrips : TextureMode::columnStrips);
        const std::vector<uint32_t> whole = draw({16384, 16384, false}, TextureMode::single);
        EXPECT_TRUE(split == whole);
        // Against the source itself: every drawn line, and the background around it.
        const int w = c.rows ? across : targetAlong;
        int wrong = 0;
        for (int i = 0; i < targetAlong; ++i) {
            for (int j = 0; j < across; ++j) {
                const int x = c.rows ? j : i, y = c.rows ? i : j;
                const bool inside = i >= c.dstStart && i < c.dstStart + c.length;
                const int s = int(c.srcStart) + i - int(c.dstStart);
                const uint32_t want =
                    !inside ? 0xFF0000FFu : (c.rows ? patternAt(j, s) : patternAt(s, j));
                wrong += split[size_t(y) * w + x] != want;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Every alpha state through both draws, onto a known background; the expected pixel comes
// from the blend equation worked out here from the states' factors.
TEST(PictureTexture, BlendingByAlphaState) {
    const uint32_t background = 0xC0406080u;
    const uint32_t texel = 0x60C89632u;  // alpha 0x60, red 200, green 150, blue 50
    enum Factor { zero, one, srcA, invSrcA };
    struct Case {
        PictureAlpha state;
        bool transformed;
        int transparency;
        bool blend;
        Factor src, dst;
        int alpha;  // the source alpha the blend unit sees (-1: the texel's)
    } cases[] = {
        {PictureAlpha::opaque, false, 0, false, one, zero, -1},
        {PictureAlpha::colourKey, false, 0, true, srcA, invSrcA, -1},
        {PictureAlpha::straight, false, 0, true, srcA, invSrcA, -1},
        {PictureAlpha::premultiplied, false, 0, true, invSrcA, srcA, -1},
        {PictureAlpha::premultipliedDirect, false, 0, true, one, invSrcA, -1},
        {PictureAlpha::invertedMask, false, 0, true, invSrcA, srcA, -1},
        // Stretched: an opaque picture's alpha is the draw's opacity; blending only when
        // it is not fully opaque, and then it adds.
        {PictureAlpha::opaque, true, 0, false, one, zero, 255},
        {PictureAlpha::opaque, true, 128, true, srcA, one, 127},
        {PictureAlpha::colourKey, true, 0, true, srcA, one, 0x60},
        {PictureAlpha::straight, true, 100, true, srcA, one, scale(0x60, 155)},
        {PictureAlpha::premultiplied, true, 0, true, invSrcA, srcA, 0x60},
        {PictureAlpha::premultiplied, true, 60, true, invSrcA, srcA, scale(0x60, 195)},
        {PictureAlpha::premultipliedDirect, true, 0, true, srcA, one, 0x60},
        {PictureAlpha::invertedMask, true, 30, true, srcA, one, scale(0x60, 225)},
    };
    auto device = drawtest::referenceDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(int(c.state)) +
                     (c.transformed ? " transformed, transparency " : " textured, transparency ") +
                     std::to_string(c.transparency));
        Target target(*device, 16, 16, background);
        auto source = drawtest::uniform(4, 4, texel, c.state);
        if (c.transformed)
            source->drawTransformed(&target.picture, 4, 4, 8, 8, 0, 0, 4, 4, c.transparency, 0);
        else
            target.picture.drawTextured(4, 4, 4, 4, source.get(), 0, 0);
        const int sa = c.alpha < 0 ? int(texel >> 24) : c.alpha;
        auto factor = [&](Factor f) {
            return f == zero ? 0 : f == one ? 255 : f == srcA ? sa : 255 - sa;
        };
        uint32_t want = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int s = shift == 24 ? sa : channel(texel, shift);
            const int d = channel(background, shift);
            const int v =
                c.blend ? std::min(255, scale(s, factor(c.src)) + scale(d, factor(c.dst))) : s;
            want |= uint32_t(v) << shift;
        }
        EXPECT_EQ(target.at(5, 5), want) << std::hex << target.at(5, 5) << " want " << want;
        EXPECT_EQ(target.at(2, 2), background);  // outside the rectangle
    }
}

TEST(PictureTexture, TwoOpaquePicturesAtComplementaryTransparenciesCrossfade) {
    const uint32_t a = 0xFFF08020u, b = 0xFF10A0E0u;
    auto device = drawtest::referenceDevice();
    for (int t : {0, 64, 128, 200, 255}) {
        SCOPED_TRACE(t);
        Target target(*device, 8, 8, 0xFF000000u);
        auto first = drawtest::uniform(4, 4, a, PictureAlpha::opaque);
        auto second = drawtest::uniform(4, 4, b, PictureAlpha::opaque);
        first->drawTransformed(&target.picture, 0, 0, 8, 8, 0, 0, 4, 4, t, 0);
        second->drawTransformed(&target.picture, 0, 0, 8, 8, 0, 0, 4, 4, 255 - t, 0);
        const uint32_t got = target.at(3, 3);
        for (int shift = 0; shift < 24; shift += 8) {
            const double mix = (channel(a, shift) * (255 - t) + channel(b, shift) * t) / 255.0;
            EXPECT_NEAR(channel(got, shift), mix, 1.0) << "channel at bit " << shift;
        }
    }
}

// The corners of a turned quad stand at fixed angles: the smallest turn puts the picture's
// top-left corner below and left of the centre, a quarter turn from the unturned drawing,
// and a wide rectangle becomes a square of the same diagonal.
TEST(PictureTexture, TurnedDrawsFollowTheCornerAngles) {
    const uint32_t tl = 0xFFFF0000u, tr = 0xFF00FF00u, br = 0xFF0000FFu, bl = 0xFFFFFF00u;
    auto device = drawtest::referenceDevice();  // outlives the pictures' textures
    Picture quadrants(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            drawtest::setPixel(quadrants, x, y, y < 4 ? (x < 4 ? tl : tr) : (x < 4 ? bl : br));
    struct Case {
        float angle;
        uint32_t topLeft, topRight, bottomRight, bottomLeft;
    } cases[] = {
        {0.0f, tl, tr, br, bl},
        {1e-6f, tr, br, bl, tl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Target target(*device, 60, 60);
        quadrants.drawTransformed(&target.picture, 10, 10, 40, 40, 0, 0, 8, 8, 0, c.angle);
        EXPECT_EQ(target.at(18, 18), c.topLeft);
        EXPECT_EQ(target.at(42, 18), c.topRight);
        EXPECT_EQ(target.at(42, 42), c.bottomRight);
        EXPECT_EQ(target.at(18, 42), c.bottomLeft);
    }
    // 40 x 20 at (10, 30), turned by a hair: a square of side 40 x 20's diagonal / sqrt 2
    // (31.6) about the same centre (29.5, 39.5) reaches rows 24 to 55.
    Target target(*device, 60, 80);
    auto white = drawtest::uniform(4, 4, 0xFFFFFFFFu, PictureAlpha::opaque);
    white->drawTransformed(&target.picture, 10, 30, 40, 20, 0, 0, 4, 4, 0, 1e-6f);
    EXPECT_EQ(target.at(29, 25), 0xFFFFFFFFu);
    EXPECT_EQ(target.at(29, 54), 0xFFFFFFFFu);
    EXPECT_EQ(target.at(29, 22), 0xFF000000u);
    EXPECT_EQ(target.at(29, 57), 0xFF000000u);
    EXPECT_EQ(target.at(11, 39), 0xFF000000u);  // the square is narrower than the rectangle
}

// A render target whose pixels were marked changed cannot be refilled: that draw shows
// nothing and drops the texture; the next one draws from a new, empty render target.
TEST(PictureTexture, DirtyRenderTargetDrawsNothingOnceThenFromANewTexture) {
    auto device = drawtest::referenceDevice();
    Picture layer(8, 8);
    layer.device = device.get();
    layer.makeRenderTarget();
    layer.uploadTexture();
    ASSERT_TRUE(layer.texture);
    ASSERT_EQ(device->setRenderTarget(layer.texture.get()), gfx::Ok);
    device->clear(0xFFFF0000u);

    Target target(*device, 8, 8, 0xFF0000FFu);
    layer.drawTransformed(&target.picture, 0, 0, 8, 8, 0, 0, 8, 8, 0, 0);
    EXPECT_EQ(target.at(4, 4), 0xFFFF0000u);

    layer.dirty = true;
    target.bind(0xFF0000FFu);
    layer.drawTransformed(&target.picture, 0, 0, 8, 8, 0, 0, 8, 8, 0, 0);
    EXPECT_EQ(target.at(4, 4), 0xFF0000FFu);
    EXPECT_FALSE(layer.texture);
    EXPECT_EQ(layer.textureMode, TextureMode::none);

    layer.drawTransformed(&target.picture, 0, 0, 8, 8, 0, 0, 8, 8, 0, 0);
    ASSERT_TRUE(layer.texture);
    EXPECT_EQ(layer.texture->usage(), gfx::Usage::RenderTarget);
    EXPECT_FALSE(layer.dirty);
    EXPECT_EQ(target.at(4, 4), 0xFF000000u);  // the new texture's empty pixels, drawn opaque
}

TEST(PictureTexture, FailedTextureCreationIsRetriedPlainlyThenAtTheNextDraw) {
    auto device = drawtest::referenceDevice();
    Target target(*device, 8, 8);
    auto source = drawtest::uniform(4, 4, 0xFF123456u, PictureAlpha::opaque);

    // A render target's texture that cannot be made as one is made plainly.
    Picture layer(4, 4);
    layer.device = device.get();
    layer.makeRenderTarget();
    device->failTextureCreations({gfx::OutOfVideoMemory});
    layer.uploadTexture();
    ASSERT_TRUE(layer.texture);
    EXPECT_EQ(layer.texture->usage(), gfx::Usage::Default);

    device->failTextureCreations({gfx::OutOfVideoMemory, gfx::OutOfVideoMemory});
    target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
    EXPECT_FALSE(source->texture);
    EXPECT_TRUE(source->dirty);
    EXPECT_EQ(target.at(1, 1), 0xFF000000u);

    target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
    ASSERT_TRUE(source->texture);
    EXPECT_FALSE(source->dirty);
    EXPECT_EQ(target.at(1, 1), 0xFF123456u);
}

TEST(PictureTexture, ChangedPixelsAndGrowthRefreshTheTexture) {
    auto device = drawtest::referenceDevice();
    Target target(*device, 16, 16);
    auto source = drawtest::uniform(4, 4, 0xFF112233u, PictureAlpha::opaque);
    target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
    const gfx::Texture* first = source->texture.get();

    drawtest::setPixel(*source, 1, 1, 0xFF445566u);
    target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
    EXPECT_EQ(target.at(1, 1), 0xFF112233u);  // not marked changed: the old texture
    source->dirty = true;
    target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
    EXPECT_EQ(target.at(1, 1), 0xFF445566u);
    EXPECT_EQ(source->texture.get(), first);  // refilled in place

    source->create(12, 12);
    source->fillRect(0, 0, 12, 12, 0x00998877);
    target.picture.drawTextured(0, 0, 12, 12, source.get(), 0, 0);
    ASSERT_TRUE(source->texture);
    EXPECT_EQ(source->texture->width(), 12);
    EXPECT_EQ(target.at(10, 10), 0xFF778899u);
}

// Drawn onto a target of another device, a picture leaves its texture and buffer behind.
TEST(PictureTexture, DrawingOnAnotherDeviceMovesThePicture) {
    auto one = drawtest::referenceDevice();
    auto two = drawtest::referenceDevice();
    auto source = drawtest::uniform(4, 4, 0xFF0A0B0Cu, PictureAlpha::opaque);
    {
        Target target(*one, 8, 8);
        target.picture.drawTextured(0, 0, 4, 4, source.get(), 0, 0);
        EXPECT_EQ(source->device, one.get());
    }
    Target target(*two, 8, 8);
    target.picture.drawTextured(2, 2, 4, 4, source.get(), 0, 0);
    EXPECT_EQ(source->device, two.get());
    EXPECT_EQ(target.at(3, 3), 0xFF0A0B0Cu);
    EXPECT_EQ(one->texture(), nullptr);  // the first device keeps nothing of it
}

TEST(PictureTexture, ClippingAndMissingPartsDrawNothingOutside) {
    auto device = drawtest::referenceDevice();
    Target target(*device, 8, 8, 0xFF000000u);
    auto source = drawtest::patterned(6, 6);
    Picture empty;
    target.picture.drawTextured(0, 0, 4, 4, &empty, 0, 0);
    target.picture.drawTextured(0, 0, 4, 4, nullptr, 0, 0);
    target.picture.drawTextured(9, 0, 4, 4, source.get(), 0, 0);
    target.picture.drawTextured(0, 0, 4, 4, source.get(), 6, 0);
    source->drawTransformed(&target.picture, 0, 0, 8, 8, 3, 3, 3, 6, 0, 0);
    EXPECT_FALSE(source->texture);  // nothing reached the upload
    for (uint32_t p : target.pixels()) EXPECT_EQ(p, 0xFF000000u);

    // Negative positions move both sides; overhangs are cut at both edges.
    target.picture.drawTextured(-2, 5, 10, 10, source.get(), 1, -1);
    int wrong = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int sx = x + 3, sy = y - 6;
            const bool drawn = sx < 6 && sy >= 0 && sy < 6;
            wrong += target.at(x, y) != (drawn ? patternAt(sx, sy) : 0xFF000000u);
        }
    EXPECT_EQ(wrong, 0);
}
