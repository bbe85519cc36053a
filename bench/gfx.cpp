// One frame of 2,000 blended, textured 64 x 64 quads at 1280 x 720 on each graphics
// back end: the OpenGL device against the reference rasteriser. Reports frames per
// second ("fps"). Beside it, a skin-like frame drawn through pictures: 500 skin
// pictures of mixed alpha states drawn 1:1 and one 1920 x 1080 video frame stretched
// onto a 1920 x 1080 window, with the frame time as a share of a 60 Hz frame ("budget",
// above 1: the frame is late). And the video effect pass: one 1920 x 1080 video frame
// drawn 1:1 into a render target through an HLSL pixel shader on OpenGL, beside the same
// draw without a shader.
// Every benchmark warms up first (textures made, first frames drawn) and runs five times;
// the figures to read are the medians.
#include "bench/BenchDevice.h"
#include "bench/Quads.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/ShaderCompiler.h"
#include "platform/gfx/SoftwareDevice.h"
#include "video/Picture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using benchquads::kHeight;
using benchquads::kWidth;

// The scene is built before the timed loop, so making the textures costs no frame time. The
// counter is given the iteration count and kIsRate divides it by the measured time: 120 frames in
// 2 seconds give 60 fps.
void drawFrames(benchmark::State& state, gfx::Device& device) {
    QuadScene scene(device);
    if (!scene.ok()) {
        state.SkipWithError("cannot make the textures");
        return;
    }
    for (auto _ : state) scene.frame();
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// At 60 Hz a frame has about 16.7 ms. A mean frame of 25 ms therefore gives a "budget" of 1.5.
constexpr double kFrameBudgetSeconds = 1.0 / 60;
constexpr int kSkinPictures = 500, kScreenWidth = 1920, kScreenHeight = 1080;

// The pictures, the video and the window's target are made before the timed loop, which only
// redraws them. The target is a local, so it has to be taken off the device again before this
// function returns.
void drawSkinFrames(benchmark::State& state, gfx::Device& device) {
    // The fixed seed is local, so each repetition, on either back end, draws the same skin. A seed
    // that carried over would give every run a different load.
    uint32_t seed = 777;
    auto next = [&seed](int range) {
        // The unsigned arithmetic wraps modulo 2^32 by design. The low bits of such a generator
        // repeat after short cycles, so the low 8 are shifted out before the remainder is taken.
        // The result lies in 0 to range - 1, and range must be above zero.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    const PictureAlpha states[] = {PictureAlpha::opaque, PictureAlpha::colourKey,
                                   PictureAlpha::premultiplied, PictureAlpha::premultipliedDirect};
    struct Placed {
        std::unique_ptr<Picture> picture;
        float x, y;
    };
    std::vector<Placed> skin;
    for (int i = 0; i < kSkinPictures; ++i) {
        // Widths run from 16 to 127 and heights from 16 to 63, so no picture is empty and each one
        // is far smaller than the screen.
        auto p = std::make_unique<Picture>(16 + next(112), 16 + next(48));
        p->fillRectAlpha(0, 0, p->width, p->height, static_cast<uint32_t>(next(0xFFFFFF)),
                         static_cast<uint8_t>(next(256)));
        // Cycling through the four states gives 125 pictures of each, and neighbours in drawing
        // order always differ in state.
        p->alphaState = states[i % 4];
        // The picture's own size is taken off the range, so it lies wholly on the screen: one 100
        // wide gets an x from 0 to 1819. Positions are whole numbers, held as floats for the draw
        // call.
        const float x = static_cast<float>(next(kScreenWidth - p->width));
        const float y = static_cast<float>(next(kScreenHeight - p->height));
        // The position is worked out first because p is empty once it has been moved into the
        // vector.
        skin.push_back({std::move(p), x, y});
    }
    Picture video(kScreenWidth, kScreenHeight);
    video.fillRect(0, 0, kScreenWidth, kScreenHeight, 0x00406080);

    Picture window(kScreenWidth, kScreenHeight);
    // The device has to be set before the texture is asked for. Only the texture test below tells
    // whether a target was made.
    window.device = &device;
    window.makeRenderTarget();
    window.uploadTexture();
    if (!window.texture) {
        state.SkipWithError("cannot make the window's target");
        return;
    }
    device.setRenderTarget(window.texture.get());
    // This clock serves "budget" alone, which is computed by hand; "fps" uses the library's own
    // timing.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        device.beginScene();
        device.clear(0xFF000000);
        video.drawTransformed(&window, 0, 0, kScreenWidth, kScreenHeight, 0, 0, kScreenWidth,
                              kScreenHeight, 0, 0);
        // Each picture is drawn at its own width and height, hence unscaled. The vector's order is
        // the stacking order, so where pictures overlap the later one blends over the earlier.
        for (const Placed& s : skin)
            window.drawTextured(s.x, s.y, static_cast<float>(s.picture->width),
                                static_cast<float>(s.picture->height), s.picture.get(), 0, 0);
        device.endScene();
        // The call stands inside the loop so that its time counts as part of the frame.
        device.finish();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    // Seconds per frame over the seconds allowed: 120 frames in 3 seconds are 0.025 s each, which
    // gives 1.5. The lower bound of 1 keeps a run without iterations from dividing by zero.
    state.counters["budget"] =
        elapsed.count() / static_cast<double>(std::max<int64_t>(1, state.iterations())) /
        kFrameBudgetSeconds;
    // The device outlives the window picture, so it must not keep a pointer to its texture.
    device.setRenderTarget(nullptr);
}

// A greyscale effect scaled by "strength", as a skin's effect file would hold.
const char* kGreyEffect = R"(sampler2D tex : register(s0);
float strength;
float time;
float4 effect(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = tex2D(tex, uv + float2(sin(time * 0.001) * 0.01, 0.0));
    float g = dot(c.rgb, float3(0.299, 0.587, 0.114));
    return float4(lerp(c.rgb, float3(g, g, g), strength), 1.0);
}
)";

// Without the shader the pointer stays null and the loop makes the same device calls, apart from
// setting "time". The gap between the two benchmarks is thus the cost of the effect.
void drawEffectPasses(benchmark::State& state, gfx::Device& device, bool withShader) {
    std::unique_ptr<gfx::PixelShader> shader;
    if (withShader) {
        gfx::CompiledShader code;
        std::string errors;
        // The shader is created only when compiling succeeded, since || stops at the first true
        // side. Failure of either step ends the benchmark with the same message.
        if (gfx::compilePixelShader(kGreyEffect, "grey.fx", "effect", code, errors) != gfx::Ok ||
            !(shader = device.createPixelShader(code))) {
            state.SkipWithError("the effect does not compile");
            return;
        }
        // A strength of 0.7 keeps three tenths of each colour channel and mixes in seven tenths of
        // grey. It never changes, so it is set once, outside the loop.
        shader->setFloat("strength", 0.7f);
    }
    Picture video(kScreenWidth, kScreenHeight);
    video.fillRect(0, 0, kScreenWidth, kScreenHeight, 0x00406080);
    Picture pass(kScreenWidth, kScreenHeight);
    pass.device = &device;
    pass.makeRenderTarget();
    pass.uploadTexture();
    if (!pass.texture) {
        state.SkipWithError("cannot make the render target");
        return;
    }
    device.setRenderTarget(pass.texture.get());
    // The first draw makes the target's quad (and switches shaders off): not counted.
    video.drawTransformed(&pass, 0, 0, kScreenWidth, kScreenHeight, 0, 0, kScreenWidth,
                          kScreenHeight, 0, 0);
    float time = 0;
    for (auto _ : state) {
        device.beginScene();
        device.clear(0xFF000000);
        // Time advances by 16.7 per frame, about the milliseconds of a 60 Hz frame, and is raised
        // before it is passed. The effect shifts the picture sideways by sin(time * 0.001) * 0.01
        // of its width: about 0.3 pixels of 1920 in the first frame, 19.2 at most.
        if (shader) shader->setFloat("time", time += 16.7f);
        // Set anew for every frame, because the shader is taken off again after the draw.
        device.setPixelShader(shader.get());
        video.drawTransformed(&pass, 0, 0, kScreenWidth, kScreenHeight, 0, 0, kScreenWidth,
                              kScreenHeight, 0, 0);
        device.setPixelShader(nullptr);
        device.endScene();
        device.finish();
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    device.setRenderTarget(nullptr);
}

void BM_Frame2000Quads_OpenGL(benchmark::State& state) {
    auto device = makeDevice(true, kWidth, kHeight);
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    drawFrames(state, *device);
}

void BM_Frame2000Quads_Reference(benchmark::State& state) {
    auto device = makeDevice(false, kWidth, kHeight);
    drawFrames(state, *device);
}

void BM_SkinFramePictures_OpenGL(benchmark::State& state) {
    auto device = makeDevice(true, kScreenWidth, kScreenHeight);
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    drawSkinFrames(state, *device);
}

void BM_SkinFramePictures_Reference(benchmark::State& state) {
    auto device = makeDevice(false, kScreenWidth, kScreenHeight);
    drawSkinFrames(state, *device);
}

void BM_VideoEffectPass_OpenGL(benchmark::State& state) {
    auto device = makeDevice(true, kScreenWidth, kScreenHeight);
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    drawEffectPasses(state, *device, true);
}

void BM_VideoWithoutShader_OpenGL(benchmark::State& state) {
    auto device = makeDevice(true, kScreenWidth, kScreenHeight);
    if (!device) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    drawEffectPasses(state, *device, false);
}

}  // namespace

// Wall-clock time is used so that time the thread spends waiting, not only its CPU time, lowers
// the rate. Each repetition calls the function afresh and builds its scene again outside the timed
// loop.
BENCHMARK(BM_Frame2000Quads_OpenGL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Frame2000Quads_Reference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SkinFramePictures_OpenGL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SkinFramePictures_Reference)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VideoEffectPass_OpenGL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_VideoWithoutShader_OpenGL)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinWarmUpTime(0.3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
