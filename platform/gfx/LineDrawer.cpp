#include "platform/gfx/LineDrawer.h"

#include <algorithm>
#include <cmath>

namespace gfx {

void LineDrawer::begin(Device& device, float width, bool antialias) {
    device_ = &device;
    width_ = std::max(0.0f, width);
    antialias_ = antialias;
    vertices_.clear();
}

void LineDrawer::add(float x1, float y1, float x2, float y2, uint32_t argb) {
    if (!device_) return;
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= 0) return;
    // Unit normal.
    const float nx = -dy / length, ny = dx / length;
    const float half = width_ * 0.5f;
    const uint32_t clearColour = argb & 0x00FFFFFFu;
    auto quad = [&](float a0, float a1, uint32_t c0, uint32_t c1) {
        // The strip between offsets a0 and a1 along the normal; c0 at a0, c1 at a1.
        const Vertex p0{x1 + nx * a0, y1 + ny * a0, 0, 1, c0, 0, 0};
        const Vertex p1{x2 + nx * a0, y2 + ny * a0, 0, 1, c0, 0, 0};
        const Vertex q0{x1 + nx * a1, y1 + ny * a1, 0, 1, c1, 0, 0};
        const Vertex q1{x2 + nx * a1, y2 + ny * a1, 0, 1, c1, 0, 0};
        vertices_.insert(vertices_.end(), {p0, p1, q1, p0, q1, q0});
    };
    if (!antialias_) {
        quad(-half, half, argb, argb);
        return;
    }
    // The core keeps full alpha to half a pixel inside each edge; the feather runs
    // from there to half a pixel outside it.
    const float core = std::max(0.0f, half - 0.5f);
    if (core > 0) quad(-core, core, argb, argb);
    quad(core, half + 0.5f, argb, clearColour);
    quad(-core, -half - 0.5f, argb, clearColour);
}

Result LineDrawer::end() {
    if (!device_) return InvalidCall;
    Device& d = *device_;
    device_ = nullptr;
    if (vertices_.empty()) return Ok;
    const BlendState saved = d.blend();
    Texture* savedTexture = d.texture();
    d.setTexture(nullptr);
    d.setBlend({true, BlendFactor::SrcAlpha, BlendFactor::InvSrcAlpha});
    const Result r =
        d.draw(Primitive::TriangleList, vertices_.data(), static_cast<int>(vertices_.size()));
    d.setBlend(saved);
    d.setTexture(savedTexture);
    vertices_.clear();
    return r;
}

}  // namespace gfx
