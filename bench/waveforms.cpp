// Recomputing the local waveform's strip cache: a strip of length 1000 and thickness 150
// (3,000 columns into its picture, then one blit) with the zoom changing every frame, so
// that every frame is a recompute; on the reference rasteriser and on OpenGL, beside cairo
// filling the same 3,000 columns into an image surface. Milliseconds per recompute.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "bench/BenchDevice.h"
#include "bench/RatioReporter.h"
#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/track/TrackData.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/interface/SkinPrimitives.h"

namespace {

constexpr int kLength = 1000;
constexpr int kThickness = 150;
constexpr double kRate = 8000;

// Three minutes of a pulsing energy curve.
TrackData& track() {
    static std::unique_ptr<TrackData> td = [] {
        auto t = std::make_unique<TrackData>(kRate, kRate * 180, nullptr);
        for (uint32_t a = 0; a < uint32_t(kRate * 180); ++a) {
            const double s = a / kRate;
            const float v = float((0.3 + 0.6 * std::exp(-8 * std::fmod(s, 0.5))) * ((a & 1) ? 1 : -1));
            t->accumulateWaveform(a, v, v, false);
        }
        return t;
    }();
    return *td;
}

void recompute(benchmark::State& state, bool hardware) {
    auto device = makeDevice(hardware);
    if (!device) {
        state.SkipWithError("no graphics device");
        return;
    }
    auto target = device->createTexture(kLength, kThickness, gfx::Format::A8R8G8B8,
                                        gfx::Usage::RenderTarget);
    if (!target || device->setRenderTarget(target.get()) != gfx::Ok) {
        state.SkipWithError("no render target");
        return;
    }
    SkinPrimitives p;
    corvane::drawing::SpecialState cache;
    corvane::drawing::WaveSource src;
    src.data = &track();
    src.length = src.analysisPosition = src.decoded = kRate * 180;
    src.sourceRate = kRate;
    double zoom = 30;
    for (auto _ : state) {
        zoom = zoom >= 60 ? 30 : zoom + 0.5;  // a new key: the strip is computed again
        corvane::drawing::drawWaveformStrip({p, *device}, cache, src, kLength, kThickness, 0, 0,
                                            0, 0, 0x40C0F0, 0xFFFFFF, 60 * zoom, zoom);
        device->finish();
    }
    if (cache.stripBlits != 0) state.SkipWithError("the strip was blitted, not recomputed");
    device->setRenderTarget(nullptr);
}

void BM_Strip_Reference(benchmark::State& s) { recompute(s, false); }
void BM_Strip_Gl(benchmark::State& s) { recompute(s, true); }

// The same columns (energy read and interpolated alike) filled by cairo.
void cairoStrip(benchmark::State& state) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3 * kLength, 3 * kThickness);
    cairo_t* cr = cairo_create(surface);
    TrackData& data = track();
    double zoom = 30;
    for (auto _ : state) {
        zoom = zoom >= 60 ? 30 : zoom + 0.5;
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xC0 / 255.0, 0x40 / 255.0);
        const double m = 60 * zoom, ppp = data.getBandRate() / zoom, half = kThickness * 0.5;
        const double scale = half / data.getEnergyMax();
        const int mode = ppp > 4 ? 2 : ppp > 2 ? 1 : 0;
        for (int i = 0; i < 3 * kLength; ++i) {
            const double h = std::max(0.5, data.interpolateEnergy(mode, float((i + m) * ppp)) * scale);
            const int top = int(half - h), bottom = int(half + h);
            cairo_rectangle(cr, i, top, 1, bottom - top);
        }
        cairo_fill(cr);
        cairo_surface_flush(surface);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace

BENCHMARK(BM_Strip_Reference)->Name("strip_Reference/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cairoStrip)->Name("strip_Reference/cairo")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Strip_Gl)->Name("strip_Gl/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cairoStrip)->Name("strip_Gl/cairo")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter("cairo");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
