// The whole program loop with the default skin "velmar" and four decks playing real music,
// as a DJ runs it: an X server of its own (Xvfb), the SDL windows, the OpenGL device on
// Mesa's software rasteriser (llvmpipe), the real frame pacing, and a private JACK server
// (dummy driver, paced like a sound card) as the main output. Once the four tracks are
// loaded, analysed and playing, it measures 30 s at 1280 x 720 and again at 1920 x 1080
// (the skin zoomed by 1.5) and reports:
//   cpu        the process's CPU time (every thread: the loop, the audio, the loaders and
//              llvmpipe's rasteriser threads) per second of wall time, as a share of one core;
//   cpu_main   the main thread's share; cpu_gl the rasteriser threads' share (none when
//              the program rasterises on its drawing thread, as it chooses to on Mesa's
//              software rasteriser: the main thread's share then holds the drawing);
//   p50_ms, p99_ms  the frame time (tick, drawing and present of one loop) at the median
//              and the 99th percentile, against the 16.7 ms a 60 Hz frame has;
//   late       the share of frames longer than 16.7 ms;
//   fps        loop iterations per second; presents the frames presented per second;
//   played     the least a deck played per second of wall time (1: no sound lost);
//   allocs_per_frame  the heap allocations (operator new) of the main thread per loop
//              iteration: the drawing path should make none;
//   draws_per_frame, pixels_per_frame  the device's draw calls per loop iteration and the
//              area their triangles cover (textured and plain fills), the rasteriser's work;
//              tex_pixels_per_frame the textured part of it; presented_per_frame the
//              pixels presents copied to the window.
// With CVN_ALLOC_SOURCES=1 it also prints where the main thread's allocations came from:
// the first 20,000 of the measured ones, grouped by their callers (function names need
// the program's symbols, which a release build keeps).
// It fails when the work was not real: a deck that played less than half the time, or
// fewer than half the frames presented.
//
// The tracks come from Debian's asterisk-moh-opsound-wav (scripts/deps).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "bench/ProgramStage.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "skin/SkinTopWindow.h"
#include "skin/SkinWindow.h"
#include "tests/support/AllocationCounter.h"

namespace {

constexpr double kMeasuredMs = 30000, kWarmUpMs = 3000, kSettleBoundMs = 180000;
constexpr double kFrameBudgetMs = 1000.0 / 60;

const std::array<const char*, 4> kTracks = {
    "/usr/share/asterisk/moh/macroform-cold_day.wav",
    "/usr/share/asterisk/moh/macroform-robot_dity.wav",
    "/usr/share/asterisk/moh/macroform-the_simplicity.wav",
    "/usr/share/asterisk/moh/reno_project-system.wav",
};

double cpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the main thread and of llvmpipe's threads, from /proc/self/task.
struct ThreadTimes {
    double main = 0, gl = 0;
};

ThreadTimes threadTimes() {
    ThreadTimes t;
    const double tick = double(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return t;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string name = line.substr(open + 1, close - open - 1);
        // Fields after the name: state is the 3rd field; utime and stime the 14th and 15th.
        std::vector<std::string> fields;
        std::string field;
        for (size_t i = close + 2; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += line[i];
            }
        }
        if (fields.size() < 13) continue;
        const double seconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / tick;
        if (std::atol(e->d_name) == long(getpid()))
            t.main += seconds;
        else if (name.rfind("llvmpipe", 0) == 0)
            t.gl += seconds;
    }
    closedir(dir);
    return t;
}

// Where the counted allocations come from: each one's callers, noted as it is made and
// named with addr2line after the measurement.
struct AllocationSources {
    static constexpr size_t kMost = 20000, kDepth = 12;
    struct Stack {
        void* calls[kDepth];
        int depth;
    };
    std::vector<Stack> stacks;

    static AllocationSources& get() {
        static AllocationSources sources;
        return sources;
    }
    void start() {
        stacks.clear();
        stacks.reserve(kMost);
        void* warm[2];
        backtrace(warm, 2);  // loads the unwinder before the first allocation is noted
        allocationcount::tOnAllocation = [](size_t) {
            AllocationSources& s = get();
            if (s.stacks.size() >= kMost) return;
            Stack stack{};
            stack.depth = backtrace(stack.calls, int(kDepth));
            s.stacks.push_back(stack);
        };
    }
    void stop() { allocationcount::tOnAllocation = nullptr; }

    // Each distinct caller chain (the first four named callers outside the allocator and
    // the standard library) with its share, most frequent first.
    void report(size_t frames) const {
        std::map<std::pair<std::string, uintptr_t>, std::string> names;
        auto nameOf = [&](void* call) {
            Dl_info info{};
            if (!dladdr(call, &info) || !info.dli_fname) return std::string("?");
            const uintptr_t offset = uintptr_t(call) - uintptr_t(info.dli_fbase) - 1;
            auto [at, fresh] = names.try_emplace({info.dli_fname, offset});
            if (fresh) {
                char command[1024];
                std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' 0x%lx",
                              info.dli_fname, static_cast<unsigned long>(offset));
                if (FILE* p = popen(command, "r")) {
                    char line[4096] = "?";
                    if (!std::fgets(line, sizeof line, p)) line[0] = '\0';
                    pclose(p);
                    at->second = line;
                    while (!at->second.empty() && at->second.back() == '\n') at->second.pop_back();
                }
            }
            return at->second;
        };
        std::map<std::string, long> chains;
        for (const Stack& stack : stacks) {
            std::string chain;
            int named = 0;
            for (int i = 2; i < stack.depth && named < 4; ++i) {
                const std::string name = nameOf(stack.calls[i]);
                if (name.rfind("operator new", 0) == 0 || name.rfind("std::", 0) == 0 ||
                    name.rfind("void std::", 0) == 0 || name.rfind("__gnu_cxx", 0) == 0 ||
                    name.find("countedAlloc") != std::string::npos)
                    continue;
                chain += (named++ ? "\n      <- " : "") + name.substr(0, 160);
            }
            ++chains[chain];
        }
        std::vector<std::pair<long, std::string>> sorted;
        for (const auto& [chain, n] : chains) sorted.emplace_back(n, chain);
        std::sort(sorted.rbegin(), sorted.rend());
        std::fprintf(stderr, "allocation sources: %zu allocations over %zu frames\n", stacks.size(),
                     frames);
        for (const auto& [n, chain] : sorted)
            std::fprintf(stderr, "%8.3f per frame  %s\n",
                         double(n) / double(std::max<size_t>(1, frames)), chain.c_str());
    }
};

uint64_t presents(corvane::Application& app) {
    uint64_t n = 0;
    for (const auto& w : app.windows().list()) n += w->presentCount();
    return n;
}

using programbench::MeasuringClock;
using programbench::percentile;
using programbench::Stage;

void runVelmar(benchmark::State& state, double zoom) {
    for (const char* t : kTracks)
        if (access(t, R_OK) != 0) {
            state.SkipWithError("no tracks: install asterisk-moh-opsound-wav (scripts/deps)");
            return;
        }
    Stage& stage = Stage::get("velmar");
    if (!stage.why.empty()) {
        state.SkipWithError(stage.why.c_str());
        return;
    }
    const jacktest::JackServer& jack = *stage.jack;

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("cvn-bench-velmar-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "user" / "Corvane");
    std::filesystem::create_directories(folder / "run");
    // The decks play copies: the program writes what its analysis found into a track's tags
    // at exit, and the package's own files must stay as installed (tests copy them too).
    std::array<std::string, 4> tracks;
    std::filesystem::create_directories(folder / "music");
    for (size_t d = 0; d < kTracks.size(); ++d) {
        tracks[d] = (folder / "music" / std::filesystem::path(kTracks[d]).filename()).string();
        std::filesystem::copy_file(kTracks[d], tracks[d]);
    }
    {
        std::ofstream config(folder / "user" / "Corvane" / "config.xml");
        char z[32];
        std::snprintf(z, sizeof z, "%.3f", zoom);
        config << "<CORVANECONFIG>\n<SKIN>velmar</SKIN>\n<SKINRESIZE>" << z
               << "</SKINRESIZE>\n<SHOWTOOLTIPS>no</SHOWTOOLTIPS>\n"
               << "<OUTPUTDEVICE0>JACK - " << jack.name() << "</OUTPUTDEVICE0>\n"
               << "<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>\n";
        for (int n = 1; n < 4; ++n)
            config << "<OUTPUTCHANNELS" << n << ">-1/-1</OUTPUTCHANNELS" << n << ">\n";
        config << "</CORVANECONFIG>\n";
    }

    gfx::SystemDeviceFactory devices;
    MeasuringClock clock;
    corvane::StartupEnvironment env = programbench::stageEnvironment(stage, folder, devices, clock);

    enum class Phase { Loading, WarmingUp, Measuring, Done };
    Phase phase = Phase::Loading;
    std::vector<double> frames;
    frames.reserve(4000);
    double phaseStart = 0, cpuStart = 0, cpuEnd = 0, wallEnd = 0;
    ThreadTimes threadsStart, threadsEnd;
    uint64_t presentsStart = 0, presentsEnd = 0;
    gfx::DrawTally tallyStart, tallyEnd;
    int framesAtStart = 0, framesAtEnd = 0;
    std::array<double, 4> positionsStart{}, positionsEnd{};
    int width = 0, height = 0;
    long allocations = 0;
    const bool noteSources = std::getenv("CVN_ALLOC_SOURCES") != nullptr;
    size_t framesNoted = 0;
    std::string why;
    env.onTick = [&](corvane::Application& app) {
        corvane::Corvane& c = *app.corvane();
        const double now = clock.nowMs();
        clock.loopStart = app.lastLoopStart();
        if (app.iterations() == 1) {
            phaseStart = now;
            for (size_t d = 0; d < 4; ++d) c.players[d]->loadSong(tracks[d], false, false, true);
        }
        if (phase == Phase::Loading) {
            // Every deck loaded, its overview and beat analysis whole, and playing.
            bool ready = true;
            for (CorvanePlayer* d : c.players) {
                Player* e = d ? d->getEngine() : nullptr;
                if (!e || !d->trackLoaded) {
                    ready = false;
                    continue;
                }
                if (!d->isPlaying()) d->togglePlay();
                const double length = e->getProperty(kPropLength, 0);
                if (e->getProperty(kPropWaveformProgress, 0) + 1 <
                        e->getProperty(kPropWaveformPointCount, 0) ||
                    e->getAnalysisPosition() < length || !d->isPlaying())
                    ready = false;
            }
            if (ready) {
                phase = Phase::WarmingUp;
                phaseStart = now;
            } else if (now - phaseStart > kSettleBoundMs) {
                why = "the decks were not loaded and playing within 3 minutes";
                app.skinInterface()->quitRequested = true;
            }
        } else if (phase == Phase::WarmingUp && now - phaseStart >= kWarmUpMs) {
            phase = Phase::Measuring;
            phaseStart = now;
            cpuStart = cpuSeconds();
            threadsStart = threadTimes();
            presentsStart = presents(app);
            if (app.device()) tallyStart = app.device()->tally();
            framesAtStart = int(frames.size());
            for (size_t d = 0; d < 4; ++d) positionsStart[d] = c.players[d]->getPositionMs();
            clock.frames = &frames;
            allocationcount::tAllocations = 0;
            if (noteSources) AllocationSources::get().start();
            allocationcount::tCounting = true;  // the main thread's, from here
        } else if (phase == Phase::Measuring && now - phaseStart < kMeasuredMs) {
            if (noteSources && AllocationSources::get().stacks.size() < AllocationSources::kMost)
                ++framesNoted;
        } else if (phase == Phase::Measuring) {
            phase = Phase::Done;
            allocationcount::tCounting = false;
            allocations = allocationcount::tAllocations;
            if (noteSources) AllocationSources::get().stop();
            clock.frames = nullptr;
            cpuEnd = cpuSeconds();
            threadsEnd = threadTimes();
            wallEnd = now;
            presentsEnd = presents(app);
            if (app.device()) tallyEnd = app.device()->tally();
            framesAtEnd = int(frames.size());
            for (size_t d = 0; d < 4; ++d) positionsEnd[d] = c.players[d]->getPositionMs();
            if (Skin_Win32Window* w = app.mainWindow()) {
                width = int(w->skinWindow().width * w->skinWindow().displayZoom + 0.5);
                height = int(w->skinWindow().height * w->skinWindow().displayZoom + 0.5);
            }
            app.skinInterface()->quitRequested = true;
        }
    };
    for (auto _ : state) {
        corvane::runApplication(env);
        state.SetIterationTime((wallEnd - phaseStart) / 1000);
    }
    std::filesystem::remove_all(folder);
    if (phase != Phase::Done) {
        state.SkipWithError(why.empty() ? "the program ended early" : why.c_str());
        return;
    }
    const double wall = (wallEnd - phaseStart) / 1000;
    const std::vector<double> measured(frames.begin() + framesAtStart,
                                       frames.begin() + framesAtEnd);
    // Real work: each deck played (nearly) the whole time, and the frames reached the screen.
    double played = 1e9;
    for (size_t d = 0; d < 4; ++d) played = std::min(played, positionsEnd[d] - positionsStart[d]);
    for (size_t d = 0; d < 4; ++d)
        if (positionsEnd[d] - positionsStart[d] < 0.5 * wall * 1000) {
            state.SkipWithError(("deck " + std::to_string(d + 1) + " played only " +
                                 std::to_string(int(positionsEnd[d] - positionsStart[d])) +
                                 " ms")
                                    .c_str());
            return;
        }
    if (double(presentsEnd - presentsStart) < 0.5 * double(measured.size())) {
        state.SkipWithError("fewer than half the frames were presented");
        return;
    }
    const double late = double(std::count_if(measured.begin(), measured.end(),
                                             [](double f) { return f > kFrameBudgetMs; })) /
                        double(std::max<size_t>(1, measured.size()));
    state.counters["cpu"] = (cpuEnd - cpuStart) / wall;
    state.counters["cpu_main"] = (threadsEnd.main - threadsStart.main) / wall;
    state.counters["cpu_gl"] = (threadsEnd.gl - threadsStart.gl) / wall;
    state.counters["p50_ms"] = percentile(measured, 0.5);
    state.counters["p99_ms"] = percentile(measured, 0.99);
    state.counters["late"] = late;
    state.counters["fps"] = double(measured.size()) / wall;
    state.counters["presents"] = double(presentsEnd - presentsStart) / wall;
    state.counters["played"] = played / (wall * 1000);  // the slowest deck's play per second
    state.counters["allocs_per_frame"] =
        double(allocations) / double(std::max<size_t>(1, measured.size()));
    const double frameCount = double(std::max<size_t>(1, measured.size()));
    state.counters["draws_per_frame"] = double(tallyEnd.draws - tallyStart.draws) / frameCount;
    const double textured = tallyEnd.texturedPixels - tallyStart.texturedPixels;
    const double filled = tallyEnd.filledPixels - tallyStart.filledPixels;
    state.counters["pixels_per_frame"] = (textured + filled) / frameCount;
    state.counters["tex_pixels_per_frame"] = textured / frameCount;
    state.counters["presented_per_frame"] =
        (tallyEnd.presentedPixels - tallyStart.presentedPixels) / frameCount;
    if (noteSources) AllocationSources::get().report(framesNoted);
    state.counters["width"] = width;
    state.counters["height"] = height;
}

void BM_Velmar1280x720(benchmark::State& s) { runVelmar(s, 1.0); }
void BM_Velmar1920x1080(benchmark::State& s) { runVelmar(s, 1.5); }

}  // namespace

BENCHMARK(BM_Velmar1280x720)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Velmar1920x1080)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
