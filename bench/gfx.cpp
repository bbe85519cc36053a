// One frame of 2,000 blended, textured 64 x 64 quads at 1280 x 720 on each graphics
// back end: the OpenGL device against the reference rasteriser. Reports frames per
// second ("fps").
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1280, kHeight = 720, kQuads = 2000, kSide = 64;

std::vector<gfx::Vertex> makeQuads() {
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

void drawFrames(benchmark::State& state, gfx::Device& device) {
    auto target =
        device.createTexture(kWidth, kHeight, gfx::Format::X8R8G8B8, gfx::Usage::RenderTarget);
    auto texture = device.createTexture(2, 2, gfx::Format::A8R8G8B8, gfx::Usage::Default);
    if (!target || !texture) {
        state.SkipWithError("cannot make the textures");
        return;
    }
    void* bits;
    int pitch;
    texture->lock(&bits, &pitch);
    auto* p = static_cast<uint32_t*>(bits);
    p[0] = 0xFF00FF00, p[1] = 0x80FF0000, p[2] = 0x80FF0000, p[3] = 0xFF00FF00;
    texture->unlock();
    const std::vector<gfx::Vertex> quads = makeQuads();
    device.setRenderTarget(target.get());
    device.setTexture(texture.get());
    device.setAlphaOp(gfx::AlphaOp::Modulate);
    device.setFilter(gfx::Filter::Linear);
    device.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha});
    for (auto _ : state) {
        device.beginScene();
        device.clear(0xFF000000);
        device.draw(gfx::Primitive::TriangleList, quads.data(), static_cast<int>(quads.size()));
        device.endScene();
        device.finish();  // count the frame only once it is drawn
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    device.setTexture(nullptr);
}

void BM_Frame2000Quads_OpenGL(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    gfx::PresentParameters p;
    p.window.width = kWidth;
    p.window.height = kHeight;
    gfx::Result r;
    auto device = gfx::GlDevice::create(p, &r);
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    drawFrames(state, *device);
}

void BM_Frame2000Quads_Reference(benchmark::State& state) {
    gfx::PresentParameters p;
    p.window.width = kWidth;
    p.window.height = kHeight;
    auto device = gfx::SoftwareDevice::create(p, nullptr);
    drawFrames(state, *device);
}

}  // namespace

BENCHMARK(BM_Frame2000Quads_OpenGL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame2000Quads_Reference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
