// Painting skin windows: 4 windows of 500 objects each at 1920 x 1080, on the OpenGL
// device and on the reference rasteriser; a frame with nothing changed, with one changed
// object, and a full repaint, in microseconds per frame (all four windows).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchDevice.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/interface/NullSkinInterface.h"

namespace {

// Builds a skin from generated window text, paints it once in full, then times further frames
// after marking nothing, one object or whole windows as changed. The dirty flag on an object's
// state carries the work: updateObjectState() sets it for the chosen object, drawObject() fills
// the rectangle and clears it, and a clean object is skipped. Windows keep their own render
// targets from frame to frame, and one finish() closes all four.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kWindows = 4;
constexpr int kObjects = 500;

enum class Change { Nothing, OneObject, Everything };

// Objects are rectangles of their own colour; one may be told it changed.
class BenchInterface : public NullSkinInterface {
public:
    bool isObjectDrawable(const SkinObject*) override { return true; }
    void updateObjectState(SkinObject* o, int instance) override {
        if (o == changed) o->markDirty(instance);
    }
    void drawObject(gfx::Device& target, SkinObject* o, int instance, SkinWindow*) override {
        // Only a ready device lets clean objects be skipped; otherwise the rectangle is filled
        // whatever its flag says.
        if (deviceReady && !o->states[instance]->dirty) return;
        const SkinRect& r = *o->position;
        // The product wraps at 32 bits and its low 24 bits become the colour. The multiplier is
        // odd, so the 500 values of a window give 500 different colours; value 1 gives 0x3779B1.
        primitives.fillRect(target, int(r.x), int(r.y), int(r.x2), int(r.y2),
                       static_cast<uint32_t>(o->value) * 2654435761u & 0xFFFFFFu);
        // Without this the object would stay dirty and be filled again in later frames.
        o->clearDirty(instance);
    }
    void fillRect(gfx::Device& target, int x1, int y1, int x2, int y2, uint32_t c) override {
        primitives.fillRect(target, x1, y1, x2, y2, c);
    }
    // Not owned. Null means no object is reported as changed.
    SkinObject* changed = nullptr;
};

std::string windowText(int w) {
    // Positions are worked out for exactly this window size: the last object, 499, sits at x 24 *
    // 76 + 8 = 1832 and y 19 * 54 + 8 = 1034, so it ends at 1892 x 1074, inside 1920 x 1080.
    std::string text = "<window><name>w" + std::to_string(w) +
                       "</name><startposition_1><width>1920</width><height>1080</height>"
                       "</startposition_1><window-background-color><r>20</r><g>20</g><b>40</b>"
                       "</window-background-color>";
    // A grid of 25 x 20 controls of 60 x 40 with gaps, as a dense deck panel.
    for (int o = 0; o < kObjects; ++o)
        text += "<object><type>button</type><value>" + std::to_string(o) + "</value><position><x>" +
                std::to_string(o % 25 * 76 + 8) + "</x><y>" + std::to_string(o / 25 * 54 + 8) +
                "</y><width>60</width><height>40</height></position></object>";
    return text + "</window>";
}

void paintFrames(benchmark::State& state, bool hardware, Change change) {
    auto device = makeDevice(hardware);
    if (!device) {
        state.SkipWithError("no graphics device");
        return;
    }
    BenchInterface ui;
    ui.deviceReady = true;
    // Declared after ui, so the skin is destroyed while the interface it was given still exists.
    auto skin = std::make_unique<Skin>(&ui);
    std::vector<std::unique_ptr<gfx::Texture>> targets;
    for (int w = 0; w < kWindows; ++w) {
        skin->windows.push_back(std::make_unique<SkinWindow>(skin.get(), windowText(w)));
        skin->windows.back()->layout(kWidth, kHeight);
        targets.push_back(device->createTexture(kWidth, kHeight, gfx::Format::A8R8G8B8,
                                                gfx::Usage::RenderTarget));
        if (!targets.back()) {
            state.SkipWithError("cannot make the window targets");
            return;
        }
    }
    const auto frame = [&] {
        for (int w = 0; w < kWindows; ++w) {
            // The target still holds the window's previous frame, which is what allows a frame to
            // fill only the changed parts.
            device->setRenderTarget(targets[w].get());
            device->beginScene();
            skin->windows[w]->paint(*device, 0);
            device->endScene();
        }
        device->finish();
    };
    frame();  // the first paint of every window is a full one
    // Fetched before the loop so that the lookup is not timed.
    SkinObject* middle = skin->windows[0]->tabGroups[0]->tabs[0]->getObject(kObjects / 2);
    for (auto _ : state) {
        // Set again for each frame because it is reset below; the object itself is marked dirty
        // during painting, through updateObjectState().
        if (change == Change::OneObject) ui.changed = middle;
        if (change == Change::Everything)
            for (const auto& w : skin->windows) w->markDirty(0, false);
        frame();
        ui.changed = nullptr;
    }
    // The last window's target is still bound, so it is released from the device before the
    // textures are freed.
    device->setRenderTarget(nullptr);
    targets.clear();
}

void BM_NothingChanged_OpenGL(benchmark::State& s) {
    paintFrames(s, true, Change::Nothing);
}
void BM_NothingChanged_Reference(benchmark::State& s) {
    paintFrames(s, false, Change::Nothing);
}
void BM_OneObjectChanged_OpenGL(benchmark::State& s) {
    paintFrames(s, true, Change::OneObject);
}
void BM_OneObjectChanged_Reference(benchmark::State& s) {
    paintFrames(s, false, Change::OneObject);
}
void BM_FullRepaint_OpenGL(benchmark::State& s) {
    paintFrames(s, true, Change::Everything);
}
void BM_FullRepaint_Reference(benchmark::State& s) {
    paintFrames(s, false, Change::Everything);
}

}  // namespace

BENCHMARK(BM_NothingChanged_OpenGL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NothingChanged_Reference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OneObjectChanged_OpenGL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OneObjectChanged_Reference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullRepaint_OpenGL)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullRepaint_Reference)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
