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
