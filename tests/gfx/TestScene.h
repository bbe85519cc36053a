#pragma once
// The scene both back ends draw for the golden-image test: the primitives every skin
// window uses (opaque and gradient rectangles, a blended textured quad, a line, text).
#include "platform/gfx/Device.h"
#include "platform/gfx/Font.h"
#include "platform/gfx/LineDrawer.h"

#include <memory>

namespace testscene {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

inline void quad(std::vector<gfx::Vertex>& v, float l, float t, float r, float b, uint32_t tl,
                 uint32_t tr, uint32_t bl, uint32_t br, float u0 = 0, float v0 = 0, float u1 = 1,
                 float v1 = 1) {
    // Pixel centres are whole numbers: edges half a pixel before them.
    l -= 0.5f, t -= 0.5f, r -= 0.5f, b -= 0.5f;
    v.push_back({l, t, 0, 1, tl, u0, v0});
    v.push_back({r, t, 0, 1, tr, u1, v0});
    v.push_back({l, b, 0, 1, bl, u0, v1});
    v.push_back({r, t, 0, 1, tr, u1, v0});
    v.push_back({r, b, 0, 1, br, u1, v1});
    v.push_back({l, b, 0, 1, bl, u0, v1});
}

// An 8 x 8 texture: opaque orange and half-transparent white squares of 2 x 2.
inline std::unique_ptr<gfx::Texture> makeChecker(gfx::Device& d) {
    auto t = d.createTexture(8, 8, gfx::Format::A8R8G8B8, gfx::Usage::Default);
    if (!t) return t;
    void* bits;
    int pitch;
    if (!t->lock(&bits, &pitch)) return nullptr;
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) + y * pitch);
        for (int x = 0; x < 8; ++x) row[x] = ((x / 2 + y / 2) % 2) ? 0x80FFFFFFu : 0xFFFF8000u;
    }
    t->unlock();
    return t;
}

// Draws the scene onto target; false when something could not be made.
inline bool draw(gfx::Device& d, gfx::Texture* target, gfx::Font* font) {
    using namespace gfx;
    if (d.setRenderTarget(target) != Ok || d.beginScene() != Ok) return false;
    d.clear(0xFF102040);
    std::vector<Vertex> v;
    d.setTexture(nullptr);
    d.setBlend({});
    quad(v, 8, 8, 56, 40, 0xFFE02020, 0xFFE02020, 0xFFE02020, 0xFFE02020);  // opaque red
    d.draw(Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
    v.clear();
    // Horizontal gradient, green to blue, 3/4 opaque, blended.
    d.setBlend({true, BlendFactor::SrcAlpha, BlendFactor::InvSrcAlpha});
    quad(v, 40, 24, 152, 56, 0xC000FF00, 0xC00000FF, 0xC000FF00, 0xC00000FF);
    d.draw(Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
    v.clear();
    // The checker, 1:1 then scaled to 32 x 32, blended by its alpha.
    auto checker = makeChecker(d);
    if (!checker) return false;
    d.setTexture(checker.get());
    d.setAlphaOp(AlphaOp::SelectTexture);
    d.setFilter(Filter::Point);
    quad(v, 12, 60, 20, 68, ~0u, ~0u, ~0u, ~0u);
    d.draw(Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
    v.clear();
    quad(v, 28, 52, 60, 84, ~0u, ~0u, ~0u, ~0u);
    d.draw(Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
    v.clear();
    d.setTexture(nullptr);
    // An anti-aliased line, 2 pixels wide.
    LineDrawer line;
    line.begin(d, 2.0f, true);
    line.add(70, 100, 150, 64, 0xFFFFFF00);
    line.end();
    if (font) font->draw(d, "Deck 1 128.0 BPM", {4, 92, 156, 118}, 0xFFFFFFFF, TextAlign::Left);
    d.setBlend({});
    return d.endScene() == Ok;
}

}  // namespace testscene
