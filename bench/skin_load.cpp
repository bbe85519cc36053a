// Loading a skin: a generated skin of 20 windows, 2,000 objects and 200 pictures, read
// with 1 and with 8 loader threads; the same followed by a zoom change from 1.0 to 1.5
// with a cold and with a warm picture cache; and the zoom change alone. After the table
// the ratios 1 thread / 8 threads and cold / warm are printed. Last, a downloaded skin's
// worst case: a main window of 20,000 buttons each overlapping the next, loaded, laid out
// and painted once on the reference rasteriser.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/gfx/SoftwareDevice.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/interface/NullSkinInterface.h"

namespace {

constexpr int kWindows = 20;
constexpr int kObjectsPerWindow = 100;
// The windows take the first kWindows * kWindowPictures = 80 pictures, p0 to p79, and p80 to p199
// go to elements, so every picture is named exactly once. Keep that product at or below kPictures,
// or windows would name files that are not made.
constexpr int kPictures = 200;
constexpr int kWindowPictures = 4;  // background, selected, active, mouseover

// The constructor does all the work and leaves ok false on an early return. The root is recorded
// as soon as the folder exists, so the destructor also removes it when making the picture fails.
struct GeneratedSkin {
    std::string root, path, cache;
    bool ok = false;
    GeneratedSkin() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/cvn-bench-skin-XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        const std::string folder = root + "/skins/bench/";
        cache = root + "/piccache";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(cache);
        const std::string first = folder + "p0.png";
        // ImageMagick is started once; the other 199 files are copies of p0.png, so they differ in
        // name but not in pixels.
        const std::string make =
            "convert -seed 3 -size 300x200 plasma:fractal 'PNG32:" + first + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return;
        for (int i = 1; i < kPictures; ++i)
            std::filesystem::copy_file(first, folder + "p" + std::to_string(i) + ".png");
        std::string text = "<info><name>bench</name></info>";
        // The pictures no window names go to image references.
        for (int i = kWindows * kWindowPictures; i < kPictures; ++i)
            text += "<elements><picture>p" + std::to_string(i) + "</picture><element><name>e" +
                    std::to_string(i) +
                    "</name><position><x>0</x><y>0</y><width>20</width><height>20</height>"
                    "</position></element></elements>";
        static const char* kKeys[kWindowPictures] = {"background", "selected", "active",
                                                     "mouseover"};
        for (int w = 0; w < kWindows; ++w) {
            text += "<window><name>w" + std::to_string(w) + "</name>";
            for (int k = 0; k < kWindowPictures; ++k)
                text += std::string("<") + kKeys[k] + ">p" +
                        std::to_string(w * kWindowPictures + k) + "</" + kKeys[k] + ">";
            // Ten columns 30 apart and ten rows 20 apart, with 28 x 18 buttons, so none overlap.
            // Object 37 lands at x = 7 * 30 = 210, y = 3 * 20 = 60, and the last one ends at 298 x
            // 198, inside the 300 x 200 pictures.
            for (int o = 0; o < kObjectsPerWindow; ++o)
                text += "<object><type>button</type><value>v" + std::to_string(o) +
                        "</value><position><x>" + std::to_string(o % 10 * 30) + "</x><y>" +
                        std::to_string(o / 10 * 20) +
                        "</y><width>28</width><height>18</height></position></object>";
            text += "</window>";
        }
        path = root + "/skins/bench.xml";
        // The unnamed stream is closed at the end of this statement, so the whole text is written
        // out before a skin loads it.
        std::ofstream(path) << text;
        ok = true;
    }
    ~GeneratedSkin() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
    // remove_all deletes the folder itself as well as its contents, hence the new, empty one.
    void clearCache() const {
        std::error_code ec;
        std::filesystem::remove_all(cache, ec);
        std::filesystem::create_directories(cache);
    }
};

// Built on the first call and shared by the benchmarks after that; the files go when the program's
// statics are destroyed, after main.
const GeneratedSkin& generated() {
    static GeneratedSkin skin;
    return skin;
}

// The load-time line goes to standard output; the table must stay readable.
class QuietStdout {
public:
    // Swaps descriptor 1 itself, which covers output from loader threads too. The flush comes
    // first because text still buffered from before would otherwise end up in /dev/null.
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        // What was printed while quiet may still be buffered, so it is flushed before the real
        // output returns; the other way round it would show up in the table.
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

enum Cache { kNoZoom, kCold, kWarm };

// The timed part is constructing, loading, optionally zooming and also destroying the skin, which
// happens at the end of each loop pass with the timer running.
void loadSkin(benchmark::State& state, int threads, Cache cache) {
    const GeneratedSkin& g = generated();
    if (!g.ok) {
        state.SkipWithError("ImageMagick could not make the pictures");
        return;
    }
    NullSkinInterface ui;
    setPictureCacheFolder(g.cache);
    if (cache == kWarm) {
        // One zoomed load fills the cache.
        QuietStdout quiet;
        Skin skin(&ui);
        skin.load(g.path);
        skin.setZoom(1.5);
    }
    for (auto _ : state) {
        if (cache == kCold) {
            state.PauseTiming();
            g.clearCache();
            state.ResumeTiming();
        }
        // Declared before the skin and so destroyed after it, which keeps the skin's destructor
        // quiet too.
        QuietStdout quiet;
        Skin skin(&ui);
        setMaxLoaderThreads(threads);
        skin.load(g.path);
        if (cache != kNoZoom) skin.setZoom(1.5);
        benchmark::DoNotOptimize(skin.windows.size());
    }
    setPictureCacheFolder("");
}

// Only setZoom is timed. The skin is held by pointer so that it can be destroyed at a chosen
// point, while the timer is paused.
void zoomOnly(benchmark::State& state, int threads) {
    const GeneratedSkin& g = generated();
    if (!g.ok) {
        state.SkipWithError("ImageMagick could not make the pictures");
        return;
    }
    NullSkinInterface ui;
    setPictureCacheFolder("");
    for (auto _ : state) {
        state.PauseTiming();
        auto skin = std::make_unique<Skin>(&ui);
        setMaxLoaderThreads(threads);
        {
            // The inner block puts standard output back before the timer resumes.
            QuietStdout quiet;
            skin->load(g.path);
        }
        state.ResumeTiming();
        skin->setZoom(1.5);
        state.PauseTiming();
        skin.reset();
        // The timer must be running when a pass ends, since the next pass begins by pausing it.
        state.ResumeTiming();
    }
}

// A skin whose main window is a chain of buttons, each overlapping the next.
struct OverlapChainSkin {
    static constexpr int kObjects = 20000;
    std::string root, path;
    OverlapChainSkin() {
        char pattern[] = "/tmp/cvn-bench-chain-XXXXXX";
        if (!mkdtemp(pattern)) return;
        root = pattern;
        std::string text = "<info><name>chain</name></info><main>";
        // Button i spans 5i to 5i + 10 and the next starts at 5i + 5, so neighbours share 5 pixels
        // across, while button i + 2 only touches. The y offsets of 0 to 2 are too small to part
        // buttons 10 high. The chain runs to x = 100005, far beyond the 1920 wide target.
        for (int i = 0; i < kObjects; ++i)
            text += "<object><type>button</type><value>play</value><position><x>" +
                    std::to_string(i * 5) + "</x><y>" + std::to_string(i % 3) +
                    "</y><width>10</width><height>10</height></position></object>";
        path = root + "/chain.xml";
        std::ofstream(path) << text << "</main>";
    }
    ~OverlapChainSkin() {
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

void overlapChain(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count, and the file need be written only once.
    static const OverlapChainSkin chain;
    NullSkinInterface ui;
    ui.deviceReady = true;
    setPictureCacheFolder("");
    gfx::PresentParameters p;
    p.window.width = 16;
    p.window.height = 16;
    const auto device = gfx::SoftwareDevice::create(p, nullptr);
    const auto target =
        device->createTexture(1920, 1080, gfx::Format::A8R8G8B8, gfx::Usage::RenderTarget);
    if (!target) {
        state.SkipWithError("no render target");
        return;
    }
    // Painting goes to the 1920 x 1080 texture, not to the 16 x 16 window the device was created
    // with.
    device->setRenderTarget(target.get());
    for (auto _ : state) {
        QuietStdout quiet;
        Skin skin(&ui);
        setMaxLoaderThreads(1);
        skin.load(chain.path);
        SkinWindow* main = skin.findWindow("main");
        if (!main) {
            state.SkipWithError("the chain's main window was not made");
            // Leaves the loop rather than the function, so that the render target is still unbound
            // below.
            break;
        }
        main->layout(1920, 1080);
        device->beginScene();
        main->paint(*device, 0);
        device->endScene();
        benchmark::DoNotOptimize(main->tabGroups.size());
    }
    // The target is declared after the device and is destroyed first, so the device must let go of
    // it here.
    device->setRenderTarget(nullptr);
}

// Notes each time as it passes through to the usual console table; printRatios has figures only
// once the benchmarks have run.
class SkinRatios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregates and failed runs are left out. With repetitions, a later run of the same name
        // replaces the earlier one.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() {
        // A pair with either side absent, through a filter or a failure, prints nothing. Times of
        // 120 and 40 ms print 3.00; both sides need the same time unit.
        const auto ratio = [&](const char* label, const std::string& a, const std::string& b) {
            if (times_.count(a) && times_.count(b) && times_[b] > 0)
                std::printf("  %-34s %6.2f\n", label, times_[a] / times_[b]);
        };
        std::printf("\nratios (above 1: the second is faster)\n");
        ratio("load: 1 thread / 8 threads", "load/threads:1", "load/threads:8");
        ratio("load+zoom cold: 1 / 8 threads", "load_zoom_cold/threads:1",
              "load_zoom_cold/threads:8");
        ratio("load+zoom, 8 threads: cold / warm", "load_zoom_cold/threads:8",
              "load_zoom_warm/threads:8");
        ratio("load+zoom, 1 thread: cold / warm", "load_zoom_cold/threads:1",
              "load_zoom_warm/threads:1");
        ratio("zoom 1.0 to 1.5: 1 / 8 threads", "zoom/threads:1", "zoom/threads:8");
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

// These names are the keys printRatios looks up. Options such as UseRealTime or Iterations add a
// suffix to the reported name, so adding one here would make the ratio lines vanish unless the
// keys change too.
BENCHMARK_CAPTURE(loadSkin, load_1, 1, kNoZoom)
    ->Name("load/threads:1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSkin, load_8, 8, kNoZoom)
    ->Name("load/threads:8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSkin, cold_1, 1, kCold)
    ->Name("load_zoom_cold/threads:1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSkin, cold_8, 8, kCold)
    ->Name("load_zoom_cold/threads:8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSkin, warm_1, 1, kWarm)
    ->Name("load_zoom_warm/threads:1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(loadSkin, warm_8, 8, kWarm)
    ->Name("load_zoom_warm/threads:8")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zoomOnly, zoom_1, 1)->Name("zoom/threads:1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(zoomOnly, zoom_8, 8)->Name("zoom/threads:8")->Unit(benchmark::kMillisecond);
BENCHMARK(overlapChain)
    ->Name("load_paint_overlap_chain_20000")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SkinRatios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
