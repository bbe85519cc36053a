// The default skin "velmar" drawn by the whole program loop at 1920 x 1080 (zoomed from
// 1280 x 720) with four decks playing and 50,000 rows in the browser's playlist, on the
// OpenGL device (llvmpipe here) and on the reference rasteriser. Each run counts the
// frame time (tick and render of one loop) as a share of a 30 Hz frame, 33.3 ms: its
// median ("p50") and its 99th percentile ("p99"); above 1 the frame is late. Beside them,
// the 2,000-quad frame of bench_gfx on the same device, as the same share ("quads").
//
// No sound device is opened: the decks play by having their positions moved on by each
// frame's time, which is what the screen shows of playing decks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Application.h"
#include "browser/BrowserPanes.h"
#include "browser/BrowserRows.h"
#include "bench/BenchDevice.h"
#include "bench/Quads.h"
#include "engine/deck/CorvanePlayer.h"
#include "platform/window/HeadlessWindowSystem.h"

namespace {

constexpr double kFrameMs = 1000.0 / 30;
constexpr int kRows = 50000;
constexpr int kWarmUpFrames = 60, kMeasuredFrames = 300, kGiveUpFrames = 3000;

struct RealClock : corvane::FrameClock {
    double nowMs() override {
        return std::chrono::duration<double, std::milli>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int sleepPrecise(double) override { return 0; }  // frames back to back
};

struct Devices : gfx::DeviceFactory {
    bool hardware = false;
    std::unique_ptr<gfx::Device> createDevice(gfx::DeviceType, const gfx::PresentParameters& p,
                                              gfx::Result* result) override {
        if (!hardware) return gfx::SoftwareDevice::create(p, result);
        return gfx::GlDevice::create(p, result);
    }
};

// A 16-bit stereo WAV of a tone pulsing at 120 beats a minute.
void writeTrack(const std::string& path, double hz, int seconds) {
    const int rate = 44100;
    const uint32_t frames = uint32_t(rate * seconds), bytes = frames * 4;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(2);
    u32(rate), u32(rate * 4), u16(4), u16(16), out.write("data", 4), u32(bytes);
    std::vector<int16_t> block;
    block.reserve(frames * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double beat = std::exp(-std::fmod(t, 0.5) * 12);
        const auto s = int16_t(12000 * beat * std::sin(2 * M_PI * hz * t));
        block.push_back(s), block.push_back(s);
    }
    out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 2));
}

void drawVelmar(benchmark::State& state, bool hardware) {
    if (hardware && !makeDevice(true)) {
        state.SkipWithError("no OpenGL device");
        return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cvn-bench-velmar-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "user" / "Corvane");
    std::filesystem::create_directories(folder / "run");
    std::ofstream(folder / "user" / "Corvane" / "config.xml")
        << "<CORVANECONFIG>\n<SKIN>velmar</SKIN>\n<SKINRESIZE>-2.000</SKINRESIZE>\n"
           "<SHOWTOOLTIPS>no</SHOWTOOLTIPS>\n</CORVANECONFIG>\n";
    std::string tracks[4];
    for (int d = 0; d < 4; ++d) {
        tracks[d] = (folder / ("deck" + std::to_string(d) + ".wav")).string();
        writeTrack(tracks[d], 110.0 * (d + 2), 240);
    }
    win::HeadlessWindowSystem windows;
    windows.setMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, true}});
    Devices devices;
    devices.hardware = hardware;
    RealClock clock;
    corvane::StartupEnvironment env;
    env.commandLine = "/opt/corvane/corvane";
    env.userDataFolder = (folder / "user" / "Corvane").string();
    env.programFolder = std::string(CVN_SOURCE_DIR) + "/data";
    env.runtimeFolder = (folder / "run").string();
    env.windows = &windows;
    env.devices = &devices;
    env.clock = &clock;

    std::vector<double> frames, quads;
    double last = 0;
    int settled = 0, fills = 0;
    int width = 0;
    const auto listed = [](corvane::Corvane& c) {
        corvane::BrowserListRows* rows =
            c.browserPanes ? c.browserPanes->panes[0].playlistList : nullptr;
        return rows && rows->count() >= size_t(kRows);
    };
    env.onTick = [&](corvane::Application& app) {
        corvane::Corvane& c = *app.corvane();
        const double now = clock.nowMs();
        if (app.iterations() == 1) {
            for (int d = 0; d < 4; ++d) {
                c.players[size_t(d)]->loadSong(tracks[d], false, false, false);
                c.players[size_t(d)]->togglePlay();
            }
        }
        // The playlist pane's rows, as the browser fills them from a list file, once the
        // skin's list is bound to the pane (again should a refresh empty it).
        corvane::BrowserListRows* rows =
            c.browserPanes ? c.browserPanes->panes[0].playlistList : nullptr;
        if (rows && rows->count() == 0 && fills < 3) {
            ++fills;
            {
                std::lock_guard<std::mutex> hold(rows->lock);
                rows->rows.reserve(kRows);
                for (int i = 0; i < kRows; ++i) {
                    auto item = std::make_unique<corvane::BrowserListItem>();
                    item->texts = {"Artist " + std::to_string(i), "Title " + std::to_string(i),
                                   "3:00", "120.0"};
                    rows->rows.push_back(std::move(item));
                }
            }
            rows->layoutRows();
        } else if (listed(c) && ++settled > kWarmUpFrames) {
            // Measured once the list holds its rows and a few frames have drawn them.
            frames.push_back(now - last);
        }
        if (app.iterations() == kGiveUpFrames) app.skinInterface()->quitRequested = true;
        // Playing: every deck moves on by the frame's time.
        for (CorvanePlayer* d : c.players)
            if (d && d->trackLoaded) d->seekMs(false, d->getPositionMs() + (now - last));
        last = now;
        if (int(frames.size()) >= kMeasuredFrames) {
            // The quads on the program's own device, between its frames.
            if (gfx::Device* device = app.device()) quads = quadFrameTimesMs(*device, 20);
            if (app.mainWindow()) width = windows.paramsOf(app.mainWindow()->id()).width;
            app.skinInterface()->quitRequested = true;
        }
    };
    for (auto _ : state) {
        frames.clear();
        settled = fills = 0;
        const auto start = std::chrono::steady_clock::now();
        corvane::runApplication(env);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::filesystem::remove_all(folder);
    if (frames.size() < size_t(kMeasuredFrames)) {
        state.SkipWithError("the list never held its rows, or the program ended early");
        return;
    }
    const auto share = [](std::vector<double> v, double q) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, size_t(q * double(v.size())))] / kFrameMs;
    };
    state.counters["p50"] = share(frames, 0.5);
    state.counters["p99"] = share(frames, 0.99);
    state.counters["quads"] = share(quads, 0.5);
    state.counters["width"] = width;  // the main window's pixels across: 1920 when zoomed
}

void BM_Velmar1920x1080_OpenGL(benchmark::State& s) { drawVelmar(s, true); }
void BM_Velmar1920x1080_Reference(benchmark::State& s) { drawVelmar(s, false); }

}  // namespace

BENCHMARK(BM_Velmar1920x1080_OpenGL)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Velmar1920x1080_Reference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
