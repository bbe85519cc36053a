// Recomputing the local waveform's strip cache: a strip of length 1000 and thickness 150
// (3,000 columns into its picture, then one draw of the visible third) with the zoom
// changing every frame, so that every frame is a recompute; on the reference rasteriser and
// on OpenGL, beside cairo filling the same 3,000 columns into an image surface of the same
// size. Both then put the visible third on a screen-sized target. Before timing, both sides
// draw the same zoom once and their pictures and their targets must be the same pixels, not
// empty (the warm-up); the last timed frames (the same zoom on both sides) are checked
// alike, so a figure is only printed for equal work. Then
// rounds of frames alternate between the two sides and each figure is the median of its
// rounds: CPU milliseconds of the whole process per recompute (GL's rasteriser threads
// included; on a busy machine their wall time would measure the scheduler), ours / cairo
// as "ratio" (below 1: ours is faster), the same ratio in wall time, and our heap
// allocations per frame.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// GCC takes the counting operator new, inlined here, for a mismatch with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "bench/AllocationCount.h"
#include "bench/BenchDevice.h"
#include "bench/Medians.h"
#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/track/TrackData.h"
#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/interface/SkinPrimitives.h"
#include "video/Picture.h"

namespace {

constexpr int kLength = 1000;
constexpr int kThickness = 150;
constexpr double kRate = 8000;
constexpr int kRounds = 9, kFramesPerRound = 20;

using Clock = std::chrono::steady_clock;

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

double nextZoom(double zoom) { return zoom >= 60 ? 30 : zoom + 0.5; }

struct Ours {
    std::unique_ptr<gfx::Device> device;
    std::unique_ptr<gfx::Texture> target;
    SkinPrimitives p;
    corvane::drawing::SpecialState cache;
    corvane::drawing::WaveSource src;
    bool open(bool hardware) {
        device = makeDevice(hardware);
        if (!device) return false;
        target = device->createTexture(kLength, kThickness, gfx::Format::A8R8G8B8,
                                       gfx::Usage::RenderTarget);
        if (!target || device->setRenderTarget(target.get()) != gfx::Ok) return false;
        src.data = &track();
        src.length = src.analysisPosition = src.decoded = kRate * 180;
        src.sourceRate = kRate;
        return true;
    }
    ~Ours() {
        if (device) device->setRenderTarget(nullptr);
    }
    void frame(double zoom) {
        corvane::drawing::drawWaveformStrip({p, *device}, cache, src, kLength, kThickness, 0, 0,
                                            0, 0, 0x40C0F0, 0xFFFFFF, 60 * zoom, zoom);
        device->finish();
    }
    // The target's pixels as the device drew them (ARGB words).
    bool screen(std::vector<uint32_t>& pixels) const {
        return device->readPixels(target.get(), pixels);
    }
};

// The same columns (energy read and interpolated alike) filled by cairo.
struct Cairo {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3 * kLength, kThickness);
    cairo_t* cr = cairo_create(surface);
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kLength, kThickness);
    cairo_t* screenCr = cairo_create(screen);
    ~Cairo() {
        cairo_destroy(screenCr);
        cairo_surface_destroy(screen);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void frame(double zoom) {
        TrackData& data = track();
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xC0 / 255.0, 0x40 / 255.0);
        const double m = 60 * zoom, ppp = data.getBandRate() / zoom, half = kThickness * 0.5;
        const double scale = half / data.getEnergyMax();
        const int mode = ppp > 4 ? 2 : ppp > 2 ? 1 : 0;
        for (int i = 0; i < 3 * kLength; ++i) {
            // One point per column is read as it is, as ours does.
            const double p = (i + m) * ppp;
            const double v = ppp != 1 ? data.interpolateEnergy(mode, float(p))
                             : p >= 0 && p < data.getBandPointCount() ? data.getEnergyPoint(uint32_t(p))
                                                                      : 0;
            const double h = std::max(0.5, v * scale);
            const int top = int(half - h), bottom = int(half + h);
            cairo_rectangle(cr, i, top, 1, bottom - top);
        }
        cairo_fill(cr);
        cairo_surface_flush(surface);
        cairo_set_source_surface(screenCr, surface, 0, 0);
        cairo_paint(screenCr);
        cairo_surface_flush(screen);
    }
    // The same pixels, not all transparent, as ours of the given width (cairo's rows may be
    // padded). Every pixel is opaque or transparent, so cairo's premultiplied words are
    // the straight ones.
    static bool samePixels(cairo_surface_t* s, const uint8_t* ours, int width) {
        if (!ours || cairo_image_surface_get_width(s) != width) return false;
        const int stride = cairo_image_surface_get_stride(s);
        const uint8_t* data = cairo_image_surface_get_data(s);
        bool drawn = false;
        for (int y = 0; y < kThickness; ++y) {
            const uint8_t* row = data + size_t(y) * stride;
            if (std::memcmp(row, ours + size_t(y) * width * 4, size_t(width) * 4)) return false;
            for (int x = 0; x < width && !drawn; ++x) drawn = row[x * 4 + 3] != 0;
        }
        return drawn;
    }
    // Our strip's picture and our target against cairo's.
    bool sameAs(Ours& ours) const {
        const Picture* strip = ours.cache.strip.get();
        std::vector<uint32_t> screenPixels;
        return strip && strip->height == kThickness &&
               samePixels(surface, strip->pixels, strip->width) && ours.screen(screenPixels) &&
               screenPixels.size() == size_t(kLength) * kThickness &&
               samePixels(screen, reinterpret_cast<const uint8_t*>(screenPixels.data()), kLength);
    }
};

void recompute(benchmark::State& state, bool hardware) {
    Ours ours;
    if (!ours.open(hardware)) {
        state.SkipWithError("no graphics device");
        return;
    }
    Cairo cairo;
    double zoom = 30;
    // The warm-up, and the proof that both sides draw the same picture.
    ours.frame(zoom);
    cairo.frame(zoom);
    if (!cairo.sameAs(ours)) {
        state.SkipWithError("our strip differs from cairo's");
        return;
    }
    Medians m;
    long allocations = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double z = zoom;
            const long before = gAllocations.load();
            const auto t0 = Clock::now();
            const double c0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            for (int f = 0; f < kFramesPerRound; ++f) ours.frame(z = nextZoom(z));
            const auto t1 = Clock::now();
            const double c1 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            allocations += gAllocations.load() - before;
            z = zoom;
            for (int f = 0; f < kFramesPerRound; ++f) cairo.frame(z = nextZoom(z));
            const auto t2 = Clock::now();
            const double c2 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            zoom = z;
            const double o = (c1 - c0) * 1e3, c = (c2 - c1) * 1e3;
            const double ow = std::chrono::duration<double, std::milli>(t1 - t0).count();
            const double cw = std::chrono::duration<double, std::milli>(t2 - t1).count();
            m.add("ours_ms", o / kFramesPerRound);
            m.add("cairo_ms", c / kFramesPerRound);
            m.add("wall_ratio", ow / cw);
            m.add("ratio", o / c);
        }
    }
    if (ours.cache.stripBlits != 0) {
        state.SkipWithError("the strip was blitted, not recomputed");
        return;
    }
    if (!cairo.sameAs(ours)) {
        state.SkipWithError("our last strip differs from cairo's");
        return;
    }
    m.report(state);
    state.counters["allocs_per_frame"] = double(allocations) / (kRounds * kFramesPerRound);
}

void BM_Strip_Reference(benchmark::State& s) { recompute(s, false); }
void BM_Strip_Gl(benchmark::State& s) { recompute(s, true); }

}  // namespace

BENCHMARK(BM_Strip_Reference)->Name("strip/reference")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strip_Gl)->Name("strip/gl")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
