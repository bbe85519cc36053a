// The longest frame of a maximise: the whole program loop with the default skin "velmar" at
// its default size (1280 x 720), drawn by the reference rasteriser (software drawing, as
// the end-to-end tests draw), in an X server of its own. The main window is resized to
// 1920 x 1080 and back twice, as a window manager's maximise and restore do (the X server
// resizes it and the program hears of it), with a fresh user folder, so that the first
// maximise meets an empty picture cache as a DJ's first one does. Every frame from the
// resize until the new zoom has shown for kFramesAfter frames is timed (the tick, the
// zoom's taking in, the drawing and the present of one loop iteration). It reports:
//   longest_ms       the longest of all those frames, the figure a DJ feels as a freeze;
//   first_max_ms     the longest frame of the first maximise; max_ms and restore_ms the
//                    longest of the later maximise and of the restores;
//   steady_ms        the peer from the same run: the longest of as many frames as a step
//                    has, drawn at the unchanged size just before the first maximise, and
//                    steady_p50_ms their median;
//   old_zoom_frames  frames drawn at the old zoom while the first maximise's pictures
//                    were made.
// It fails when the work was not real: a step whose zoom did not show within a minute, or
// a window that did not take the new size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "bench/ProgramStage.h"
#include "skin/Skin.h"
#include "skin/SkinTopWindow.h"
#include "skin/SkinWindow.h"
// Last: Xlib defines macros (None, Status) that the program's headers use as names.
#include <X11/Xlib.h>

namespace {

using programbench::MeasuringClock;
using programbench::percentile;
using programbench::Stage;

constexpr int kFramesBefore = 60, kFramesAfter = 30;
constexpr double kStepBoundMs = 60000;

// No hardware device: the start-up falls back to the reference rasteriser.
class ReferenceDevices : public gfx::SystemDeviceFactory {
public:
    std::unique_ptr<gfx::Device> createDevice(gfx::DeviceType type, const gfx::PresentParameters& p,
                                              gfx::Result* result) override {
        if (type == gfx::DeviceType::Hardware) {
            *result = gfx::NotAvailable;
            return nullptr;
        }
        return gfx::SystemDeviceFactory::createDevice(type, p, result);
    }
};

// Resizes a window from another X client, as a window manager does.
void resizeFromOutside(const std::string& display, unsigned long window, int width, int height) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    XResizeWindow(d, window, unsigned(width), unsigned(height));
    XFlush(d);
    XCloseDisplay(d);
}

struct Step {
    int width, height;
    double zoom;
    std::vector<double> frames;
    int oldZoomFrames = 0;
    double longest() const { return frames.empty() ? 0 : percentile(frames, 1.0); }
};

void runMaximise(benchmark::State& state) {
    Stage& stage = Stage::get("maximise");
    if (!stage.why.empty()) {
        state.SkipWithError(stage.why.c_str());
        return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cvn-bench-maximise-" + std::to_string(getpid()));
    std::array<Step, 4> steps = {Step{1920, 1080, 1.5, {}, 0}, Step{1280, 720, 1.0, {}, 0},
                                 Step{1920, 1080, 1.5, {}, 0}, Step{1280, 720, 1.0, {}, 0}};
    std::vector<double> steady;
    std::string why;
    bool done = false;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "user" / "Corvane");
        std::filesystem::create_directories(folder / "run");
        {
            std::ofstream config(folder / "user" / "Corvane" / "config.xml");
            config << "<CORVANECONFIG>\n<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>\n"
                   << "<SHOWTOOLTIPS>no</SHOWTOOLTIPS>\n"
                   << "<OUTPUTDEVICE0>JACK - " << stage.jack->name() << "</OUTPUTDEVICE0>\n"
                   << "<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n</CORVANECONFIG>\n";
        }
        for (Step& s : steps) {
            s.frames.clear();
            s.oldZoomFrames = 0;
        }
        steady.clear();
        ReferenceDevices devices;
        MeasuringClock clock;
        corvane::StartupEnvironment env =
            programbench::stageEnvironment(stage, folder, devices, clock);

        int step = -1;  // -1: the frames at the unchanged size
        double stepStart = 0;
        int framesShown = -1;  // frames since the step's zoom showed
        env.onTick = [&](corvane::Application& app) {
            clock.loopStart = app.lastLoopStart();
            Skin_Win32Window* main = app.mainWindow();
            if (!main || app.iterations() < 30) return;  // the start-up's frames
            Skin& skin = *main->skinWindow().skin;
            const auto next = [&] {
                ++step;
                if (step == int(steps.size())) {
                    clock.frames = nullptr;
                    done = true;
                    app.skinInterface()->quitRequested = true;
                    return;
                }
                clock.frames = &steps[size_t(step)].frames;
                stepStart = clock.nowMs();
                framesShown = -1;
                resizeFromOutside(stage.display.display, stage.windows->x11WindowId(main->id()),
                                  steps[size_t(step)].width, steps[size_t(step)].height);
            };
            if (step < 0) {
                if (!clock.frames && !skin.zoomPending()) clock.frames = &steady;
                if (steady.size() >= size_t(kFramesBefore)) next();
                return;
            }
            Step& s = steps[size_t(step)];
            if (framesShown < 0) {
                if (skin.zoomPending()) ++s.oldZoomFrames;
                if (!skin.zoomPending() && std::fabs(skin.zoom - s.zoom) < 0.01) framesShown = 0;
                if (clock.nowMs() - stepStart > kStepBoundMs) {
                    why = "the skin did not zoom to " + std::to_string(s.zoom) + " within a minute";
                    app.skinInterface()->quitRequested = true;
                }
                return;
            }
            if (++framesShown < kFramesAfter) return;
            win::Rect r;
            stage.windows->getWindowRect(main->id(), r);
            if (r.width() != s.width || r.height() != s.height) {
                why = "the window is " + std::to_string(r.width()) + "x" +
                      std::to_string(r.height()) + ", not " + std::to_string(s.width) + "x" +
                      std::to_string(s.height);
                app.skinInterface()->quitRequested = true;
                return;
            }
            next();
        };
        const double start = clock.nowMs();
        corvane::runApplication(env);
        state.SetIterationTime((clock.nowMs() - start) / 1000);
        if (!done) break;
    }
    std::filesystem::remove_all(folder);
    if (!done) {
        state.SkipWithError(why.empty() ? "the program ended early" : why.c_str());
        return;
    }
    double longest = 0;
    for (const Step& s : steps) longest = std::max(longest, s.longest());
    state.counters["longest_ms"] = longest;
    state.counters["first_max_ms"] = steps[0].longest();
    state.counters["max_ms"] = steps[2].longest();
    state.counters["restore_ms"] = std::max(steps[1].longest(), steps[3].longest());
    state.counters["steady_ms"] = percentile(steady, 1.0);
    state.counters["steady_p50_ms"] = percentile(steady, 0.5);
    state.counters["old_zoom_frames"] = steps[0].oldZoomFrames;
}

void BM_Maximise1280x720To1920x1080(benchmark::State& s) {
    runMaximise(s);
}

}  // namespace

BENCHMARK(BM_Maximise1280x720To1920x1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
