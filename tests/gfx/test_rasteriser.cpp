// Exact pixel rules both back ends follow: which pixels a rectangle covers, that
// shared edges are drawn once, 1:1 texturing, and the blend arithmetic. Expected
// values are worked out by hand in each case.
#include "tests/gfx/GlTestDevice.h"
#include "tests/gfx/TestScene.h"

#include "platform/gfx/Font.h"
#include "platform/gfx/SoftwareDevice.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

constexpr int kW = 16, kH = 12;

std::vector<std::unique_ptr<gfx::Device>> devices() {
    std::vector<std::unique_ptr<gfx::Device>> list;
    gfx::PresentParameters p;
    p.window = {nullptr, kW, kH};
    list.push_back(gfx::SoftwareDevice::create(p, nullptr));
    gfx::Result r;
    if (auto gl = makeTestGlDevice(kW, kH, &r)) list.push_back(std::move(gl));
    return list;
}

std::vector<uint32_t> drawOn(gfx::Device& d, const std::function<void(gfx::Device&)>& body) {
    auto target = d.createTexture(kW, kH, gfx::Format::X8R8G8B8, gfx::Usage::RenderTarget);
    d.setRenderTarget(target.get());
    d.beginScene();
    d.clear(0xFF000000);
    body(d);
    d.endScene();
    std::vector<uint32_t> pixels;
    d.readPixels(target.get(), pixels);
    d.setTexture(nullptr);
    return pixels;
}

uint32_t at(const std::vector<uint32_t>& p, int x, int y) {
    return p[y * kW + x] & 0xFFFFFF;
}

}  // namespace

TEST(Rasteriser, CoverageAndSharedEdges) {
    for (auto& d : devices()) {
        // Two half-transparent white rectangles side by side, sharing the edge x = 6:
        // each pixel is blended once, giving 255 x 128 / 255 = 128.
        const auto p = drawOn(*d, [](gfx::Device& dev) {
            std::vector<gfx::Vertex> v;
            testscene::quad(v, 2, 3, 6, 5, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF);
            testscene::quad(v, 6, 3, 9, 5, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF, 0x80FFFFFF);
            dev.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha});
            dev.draw(gfx::Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
        });
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const bool inside = x >= 2 && x < 9 && y >= 3 && y < 5;
                EXPECT_EQ(at(p, x, y), inside ? 0x808080u : 0u)
                    << d->description() << " at " << x << "," << y;
            }
    }
}

TEST(Rasteriser, TexturesAndBlending) {
    for (auto& d : devices()) {
        auto checker = testscene::makeChecker(*d);
        const auto p = drawOn(*d, [&](gfx::Device& dev) {
            std::vector<gfx::Vertex> v;
            // 1:1 with linear filtering must give the texels themselves.
            testscene::quad(v, 1, 1, 9, 9, ~0u, ~0u, ~0u, ~0u);
            dev.setTexture(checker.get());
            dev.setFilter(gfx::Filter::Linear);
            dev.setAlphaOp(gfx::AlphaOp::SelectTexture);
            dev.draw(gfx::Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
            // Opaque blue, then half-transparent red over it, no texture.
            v.clear();
            dev.setTexture(nullptr);
            testscene::quad(v, 10, 1, 14, 3, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF);
            dev.draw(gfx::Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
            v.clear();
            testscene::quad(v, 10, 1, 14, 3, 0x80FF0000, 0x80FF0000, 0x80FF0000, 0x80FF0000);
            dev.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha});
            dev.draw(gfx::Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
        });
        // Orange texel (opaque), white texel with alpha 128 written unblended.
        EXPECT_EQ(at(p, 1, 1), 0xFF8000u) << d->description();
        EXPECT_EQ(at(p, 3, 1), 0xFFFFFFu) << d->description();
        EXPECT_EQ(at(p, 8, 8), 0xFF8000u) << d->description();
        // Red 255 x 128/255 = 128 over blue 255 x 127/255 = 127.
        EXPECT_EQ(at(p, 11, 2), 0x80007Fu) << d->description();
        checker.reset();
    }
}

TEST(Font, PixelTextStaysInsideItsBoxAndEllipsisShortens) {
    std::string error;
    auto font = gfx::Font::create("DejaVu Sans", 14, false, false, &error);
    ASSERT_TRUE(font) << error;
    int full = 0, h = 0;
    font->measure("A long track title that cannot fit", &full, &h);
    EXPECT_GT(full, 150);
    EXPECT_GT(h, 10);
    std::vector<uint32_t> pixels(200 * 20, 0);
    font->drawToPixels(pixels.data(), 200, 20, 200, "A long track title that cannot fit",
                       {10, 0, 90, 20}, 0xFFFFFF, gfx::TextAlign::Left, true);
    int rightmost = -1;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 200; ++x)
            if (pixels[y * 200 + x]) {
                EXPECT_TRUE(x >= 10 && x < 90) << x;
                rightmost = std::max(rightmost, x);
            }
    // The shortened text with its "..." reaches close to the box's right edge.
    EXPECT_GT(rightmost, 70);
}

// The reference rasteriser draws an upright quad given as a fan of four vertices (pictures
// drawn 1:1, filled rectangles) without per-pixel interpolation: its pixels must be those of
// the same two triangles given as a list, whatever the edges' sub-pixel places, the texel
// offset and wrap, the filter, the colour, the alpha operation and the blend.
TEST(Rasteriser, UprightFanQuadsMatchTheirTrianglesOnTheReferenceRasteriser) {
    gfx::PresentParameters params;
    params.window = {nullptr, kW, kH};
    auto d = gfx::SoftwareDevice::create(params, nullptr);
    auto texture = d->createTexture(8, 4, gfx::Format::A8R8G8B8, gfx::Usage::Default);
    void* bits = nullptr;
    int pitch = 0;
    ASSERT_TRUE(texture->lock(&bits, &pitch));
    uint32_t seed = 99;
    // Opaque, transparent and partly transparent texels.
    for (int i = 0; i < 8 * 4; ++i) {
        seed = seed * 1664525u + 1013904223u;
        static_cast<uint32_t*>(bits)[i] =
            i % 3 == 0 ? seed | 0xFF000000u : i % 3 == 1 ? seed & 0xFFFFFFu : seed;
    }
    texture->unlock();
    struct Case {
        const char* what;
        float x0, y0, x1, y1;  // the quad's corners, before the half-pixel shift
        float u0, v0;          // texel of the first corner; u1 v1 follow 1:1 unless scaled
        float scale;           // texels per pixel (1: a 1:1 draw, taking the fast path)
        uint32_t colour;
        bool textured, blend, point, reversed;
        gfx::AlphaOp op;
    };
    const Case cases[] = {
        {"1:1 picture", 1, 1, 9, 4, 0, 0, 1, ~0u, true, false, false, false, gfx::AlphaOp::SelectTexture},
        {"blended picture", 0, 2, 12, 10, 2, 0, 1, ~0u, true, true, false, false, gfx::AlphaOp::SelectTexture},
        {"blended, tinted", 2, 2, 14, 10, 3, 1, 1, 0x80FF8040u, true, true, false, false, gfx::AlphaOp::Modulate},
        {"wrapping texels", -3, 1, 13, 11, 6, 3, 1, ~0u, true, true, true, false, gfx::AlphaOp::SelectTexture},
        {"sub-pixel edges", 1.3f, 0.7f, 9.5f, 6.5f, 0.3f, 0.7f, 1, ~0u, true, false, false, false, gfx::AlphaOp::SelectDiffuse},
        {"half-texel offset", 1, 1, 9, 5, 0.5f, 0, 1, ~0u, true, true, false, false, gfx::AlphaOp::Modulate},
        {"stretched", 0, 0, 16, 12, 0, 0, 0.5f, ~0u, true, true, false, true, gfx::AlphaOp::Modulate},
        {"a fill", 2.5f, 3, 11, 9.25f, 0, 0, 1, 0xC04080C0u, false, true, false, true, gfx::AlphaOp::Modulate},
        {"off the target", -5, -5, 30, 30, 0, 0, 1, 0x60FFFFFFu, false, true, false, false, gfx::AlphaOp::Modulate},
    };
    for (const Case& c : cases) {
        const float w = c.x1 - c.x0, h = c.y1 - c.y0;
        auto corner = [&](float x, float y, float u, float v) {
            return gfx::Vertex{x - 0.5f, y - 0.5f, 0, 1, c.colour, (c.u0 + u * c.scale) / 8,
                               (c.v0 + v * c.scale) / 4};
        };
        gfx::Vertex fan[4] = {corner(c.x0, c.y0, 0, 0), corner(c.x1, c.y0, w, 0),
                              corner(c.x1, c.y1, w, h), corner(c.x0, c.y1, 0, h)};
        if (c.reversed) std::swap(fan[1], fan[3]);  // the other winding
        const gfx::Vertex list[6] = {fan[0], fan[1], fan[2], fan[0], fan[2], fan[3]};
        auto draw = [&](gfx::Primitive primitive, const gfx::Vertex* v, int n) {
            return drawOn(*d, [&](gfx::Device& dev) {
                dev.setTexture(c.textured ? texture.get() : nullptr);
                dev.setFilter(c.point ? gfx::Filter::Point : gfx::Filter::Linear);
                dev.setAlphaOp(c.op);
                dev.setBlend({c.blend, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha});
                // Something under the quad for the blend to mix with.
                std::vector<gfx::Vertex> under;
                testscene::quad(under, 0, 0, 8, 12, 0xFF3060A0u, 0xFF3060A0u, 0xFF3060A0u, 0xFF3060A0u);
                dev.setTexture(nullptr);
                dev.draw(gfx::Primitive::TriangleList, under.data(), int(under.size()));
                dev.setTexture(c.textured ? texture.get() : nullptr);
                dev.draw(primitive, v, n);
            });
        };
        EXPECT_EQ(draw(gfx::Primitive::TriangleFan, fan, 4), draw(gfx::Primitive::TriangleList, list, 6))
            << c.what;
    }
}
