// Drawing a busy panel through the skin interface's object drawing: 200 texts, 100 buttons
// and 50 sliders a frame, on the OpenGL device and on the reference rasteriser, in
// milliseconds and draw calls a frame. Beside it the panel's rectangles alone, batched
// (ours: up to 200 a draw call) and one draw call each (the peer), to show what batching
// saves.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDevice.h"
#include "bench/RatioReporter.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"
#include "skin/SkinFont.h"
#include "skin/SkinObject.h"
#include "skin/interface/SkinInterface.h"

namespace {

// Times a fixed panel by drawing the same frame again and again. A run opens a Panel, which makes
// the device, a render target and the grid of objects, then draws two untimed frames before the
// timed ones. A frame goes either through the interface's drawObject() for the objects or through
// its primitives for bare rectangles. Both ways share ui.primitives, whose running draw call count
// is read around the second frame.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kTexts = 200, kButtons = 100, kSliders = 50;

// Answers depend on the object's value alone, so frames ask for the same content every time. Value
// 7 gives the text "Deck 4 128.0", a slider position of 0.7 and an inactive state, since 7 % 3 is
// 1.
class PanelInterface : public SkinInterface {
public:
    SkinListBox* getListBox(SkinObject*) override { return nullptr; }
    std::string getValueText(int32_t value, const std::string&, int) override {
        return "Deck " + std::to_string(value % 4 + 1) + " 128.0";
    }
    double getValuePercent(int32_t value, const std::string&, int) override {
        return (value % 10) / 10.0;
    }
    bool isActive(int32_t value, const std::string&, int, SkinWindow*) override {
        return value % 3 == 0;
    }
};

std::unique_ptr<SkinObject> makeObject(int type, int drawType, int value, float x, float y,
                                       float w, float h) {
    auto o = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
    o->type = type;
    o->drawType = drawType;
    o->value = value;
    SkinRect& r = *o->position;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    // The far edges are stored beside the size and must agree with it: rectangles() reads x2 and
    // y2, not width and height.
    r.x2 = x + w;
    r.y2 = y + h;
    for (int i = 0; i < 2; ++i) {
        o->colorSet[i] = true;
        o->colors[i] = i ? 0x403020 : 0x20C0FF;
    }
    return o;
}

// Member order matters on destruction: objects go before the font they point to, and the device
// goes last. The objects hold the address of font, so an opened Panel must stay where it is.
struct Panel {
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<gfx::Texture> target;
    PanelInterface ui;
    SkinFont font{"<name>bench</name><face>DejaVu Sans</face><size>-11</size>"};
    std::vector<std::unique_ptr<SkinObject>> objects;

    bool open(bool hardware) {
        device = makeDevice(hardware);
        if (!device) return false;
        target = device->createTexture(kWidth, kHeight, gfx::Format::A8R8G8B8,
                                       gfx::Usage::RenderTarget);
        if (!target || device->setRenderTarget(target.get()) != gfx::Ok) return false;
        ui.deviceReady = true;
        // Texts in a grid, built-in buttons (shadow, frame, face, caption) and bar sliders.
        for (int i = 0; i < kTexts; ++i)
            objects.push_back(makeObject(kObjectText, 0, i, 10 + (i % 10) * 126.f,
                                         10 + (i / 10) * 16.f, 120, 14));
        // Five rows of 20, starting at y 340, below the texts, whose last row ends at 10 + 19 * 16
        // + 14 = 328.
        for (int i = 0; i < kButtons; ++i)
            objects.push_back(makeObject(kObjectButton, 5, i, 10 + (i % 20) * 63.f,
                                         340 + (i / 20) * 30.f, 58, 26));
        // The last button row ends at 340 + 4 * 30 + 26 = 486, so sliders starting at 500 overlap
        // nothing.
        for (int i = 0; i < kSliders; ++i)
            objects.push_back(makeObject(kObjectSlider, 0, i, 10 + (i % 10) * 126.f,
                                         500 + (i / 10) * 24.f, 120, 18));
        for (auto& o : objects) o->font = &font;
        return true;
    }
    ~Panel() {
        // Unbinds the target before it is freed. The device is null here when open() could not
        // make one.
        if (device) device->setRenderTarget(nullptr);
        target.reset();
    }
    void frame() {
        device->beginScene();
        for (auto& o : objects) {
            o->markDirty(0);
            ui.drawObject(*device, o.get(), 0, nullptr);
        }
        device->endScene();
        // Part of the timed step, so whatever finish() costs is counted in the frame.
        device->finish();
    }
    // The rectangles a frame of the panel fills, without the texts and pictures.
    void rectangles(bool batched) {
        SkinPrimitives& p = ui.primitives;
        device->beginScene();
        if (batched) p.beginTriangles(*device, false, false);
        for (const auto& o : objects) {
            const SkinRect& r = *o->position;
            // Four nested fills per object, each one pixel further in: 350 objects make 1400
            // rectangles a frame. The colour's bytes never carry into each other, as the largest
            // multiple is 0x4080C0.
            for (int k = 0; k < 4; ++k)
                p.fillRect(*device, int(r.x) + k, int(r.y) + k, int(r.x2) - k, int(r.y2) - k,
                           0x102030u * uint32_t(k + 1));
        }
        if (batched) p.endTriangles(*device);
        device->endScene();
        device->finish();
    }
};

// The value of what picks the work: 0 the whole panel, 1 batched rectangles, 2 rectangles drawn
// one by one.
void run(benchmark::State& state, bool hardware, int what) {
    Panel panel;
    if (!panel.open(hardware)) {
        state.SkipWithError("no graphics device");
        return;
    }
    auto once = [&] {
        if (what == 0)
            panel.frame();
        else
            panel.rectangles(what == 1);
    };
    once();  // glyphs rendered and textures made before timing
    // The counter keeps growing over frames, so one frame's calls are the difference across a
    // single frame.
    const int before = panel.ui.primitives.drawCalls;
    once();
    const int callsPerFrame = panel.ui.primitives.drawCalls - before;
    if (callsPerFrame <= 0) {
        state.SkipWithError("nothing was drawn");
        return;
    }
    for (auto _ : state) once();
    state.counters["draw_calls"] = callsPerFrame;
}

void BM_Panel_OpenGL(benchmark::State& s) { run(s, true, 0); }
void BM_Panel_Reference(benchmark::State& s) { run(s, false, 0); }
void BM_Rectangles_OpenGL_ours(benchmark::State& s) { run(s, true, 1); }
void BM_Rectangles_OpenGL_one_call_each(benchmark::State& s) { run(s, true, 2); }
void BM_Rectangles_Reference_ours(benchmark::State& s) { run(s, false, 1); }
void BM_Rectangles_Reference_one_call_each(benchmark::State& s) { run(s, false, 2); }

}  // namespace

BENCHMARK(BM_Panel_OpenGL)->Name("panel/OpenGL")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Panel_Reference)->Name("panel/Reference")->Unit(benchmark::kMillisecond)->UseRealTime();
// The part before the slash ties the two sides of a comparison together, and the peer's suffix has
// to match the name given to RatioReporter in main().
BENCHMARK(BM_Rectangles_OpenGL_ours)
    ->Name("rectangles_OpenGL/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rectangles_OpenGL_one_call_each)
    ->Name("rectangles_OpenGL/one_call_each")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rectangles_Reference_ours)
    ->Name("rectangles_Reference/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Rectangles_Reference_one_call_each)
    ->Name("rectangles_Reference/one_call_each")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("one_call_each");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
