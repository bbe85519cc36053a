#pragma once
// The 2,000-quad frame of the drawing benchmarks: blended, textured 64 x 64 quads at
// random places on a 1280 x 720 target, the yardstick other frames are set beside.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/Device.h"

namespace benchquads {

constexpr int kWidth = 1280, kHeight = 720, kQuads = 2000, kSide = 64;

inline std::vector<gfx::Vertex> makeQuads() {
    std::vector<gfx::Vertex> v;
    v.reserve(kQuads * 6);
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int i = 0; i < kQuads; ++i) {
        const float x = next(kWidth - kSide) - 0.5f, y = next(kHeight - kSide) - 0.5f;
        const uint32_t c = 0xC0000000u | (static_cast<uint32_t>(next(0xFFFFFF)) & 0xFFFFFFu);
        const gfx::Vertex a{x, y, 0, 1, c, 0, 0}, b{x + kSide, y, 0, 1, c, 1, 0},
            d{x + kSide, y + kSide, 0, 1, c, 1, 1}, e{x, y + kSide, 0, 1, c, 0, 1};
        v.insert(v.end(), {a, b, d, a, d, e});
    }
    return v;
}

}  // namespace benchquads

// The quad frame set up on a device: its target, its texture and the blend states.
class QuadScene {
public:
    explicit QuadScene(gfx::Device& device) : device_(device) {
        using namespace benchquads;
        target_ = device.createTexture(kWidth, kHeight, gfx::Format::X8R8G8B8,
                                       gfx::Usage::RenderTarget);
        texture_ = device.createTexture(2, 2, gfx::Format::A8R8G8B8, gfx::Usage::Default);
        if (!target_ || !texture_) return;
        void* bits;
        int pitch;
        texture_->lock(&bits, &pitch);
        auto* p = static_cast<uint32_t*>(bits);
        p[0] = 0xFF00FF00, p[1] = 0x80FF0000, p[2] = 0x80FF0000, p[3] = 0xFF00FF00;
        texture_->unlock();
        quads_ = makeQuads();
        device.setRenderTarget(target_.get());
        device.setTexture(texture_.get());
        device.setAlphaOp(gfx::AlphaOp::Modulate);
        device.setFilter(gfx::Filter::Linear);
        device.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha});
    }
    ~QuadScene() {
        device_.setTexture(nullptr);
        if (target_) device_.setRenderTarget(nullptr);
    }
    QuadScene(const QuadScene&) = delete;
    QuadScene& operator=(const QuadScene&) = delete;
    bool ok() const { return target_ && texture_; }
    // One frame, counted only once it is drawn.
    void frame() {
        device_.beginScene();
        device_.clear(0xFF000000);
        device_.draw(gfx::Primitive::TriangleList, quads_.data(), static_cast<int>(quads_.size()));
        device_.endScene();
        device_.finish();
    }

private:
    gfx::Device& device_;
    std::unique_ptr<gfx::Texture> target_, texture_;
    std::vector<gfx::Vertex> quads_;
};

// The time of each of `count` quad frames on the device, in ms (empty when the device
// cannot make the target).
inline std::vector<double> quadFrameTimesMs(gfx::Device& device, int count) {
    std::vector<double> times;
    QuadScene scene(device);
    if (!scene.ok()) return times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        scene.frame();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return times;
}
