// The FFmpeg video engine beside the ffmpeg CLI on the same clips (H.264 720p and 1080p):
// pictures decoded and converted to BGRA per second through decodeAhead and drawVideo
// against `ffmpeg -i clip -pix_fmt bgra -f null -`, and the latency of jumpTo inside and
// outside the picture cache against `ffmpeg -ss T -i clip -frames:v 1`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "video/VideoPlayerAVCodec.h"

namespace {

constexpr double kSeconds = 6;
constexpr double kFps = 25;
constexpr uint32_t kRingFrames = 1 << 20;

// Clips made once per run in a private folder.
std::string clipFor(int height) {
    static std::string folder;
    static std::map<int, std::string> clips;
    if (folder.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "cvn-bench-video-XXXXXX").string();
        if (mkdtemp(pattern.data())) folder = pattern;
        std::atexit([] { std::filesystem::remove_all(folder); });
    }
    auto it = clips.find(height);
    if (it != clips.end()) return it->second;
    const int width = height * 16 / 9;
    const std::string path = folder + "/clip" + std::to_string(height) + ".mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=25:duration=" + std::to_string(int(kSeconds)) +
        " -f lavfi -i sine=duration=" + std::to_string(int(kSeconds)) +
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a aac " + path;
    if (std::system(command.c_str()) != 0) return "";
    clips[height] = path;
    return path;
}

double runSeconds(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Engine {
    std::vector<int16_t> ring = std::vector<int16_t>(size_t(kRingFrames) * 2);
    VideoPlayerAVCodec engine{nullptr};
    bool open(const std::string& path) {
        engine.openStream(ring.data(), kRingFrames, 16, "", 0, 0);
        return engine.openVideo(path) == 0;
    }
};

// The play position walks through the clip one picture at a time; each step draws (and
// so decodes and converts) the picture that belongs to it.
void BM_EngineDecodeAndConvert(benchmark::State& state) {
    const std::string clip = clipFor(int(state.range(0)));
    Engine e;
    if (clip.empty() || !e.open(clip)) {
        state.SkipWithError("no clip");
        return;
    }
    const double rate = e.engine.getProperty(kPropSourceRate, 0);
    int frame = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        if (frame >= int(kSeconds * kFps) - 1) {
            state.PauseTiming();
            frame = 0;
            e.engine.jumpTo(0);
            state.ResumeTiming();
        }
        e.engine.setPosition(frame * rate / kFps);
        e.engine.decodeAhead(true);
        e.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
        ++frame;
        ++pictures;
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineDecodeAndConvert)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

void BM_FfmpegCliDecodeAndConvert(benchmark::State& state) {
    const std::string clip = clipFor(int(state.range(0)));
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    double total = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        const double s = runSeconds("ffmpeg -v error -threads 1 -i " + clip +
                                    " -an -pix_fmt bgra -f null -");
        state.SetIterationTime(s);
        total += s;
        pictures += int64_t(kSeconds * kFps);
    }
    state.counters["pictures/s"] = total > 0 ? double(pictures) / total : 0;
}
BENCHMARK(BM_FfmpegCliDecodeAndConvert)
    ->Arg(720)
    ->Arg(1080)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Jumps between two times: 0.4 s apart after a key frame they stay in the cache, 2.5 s
// apart they seek each time.
void BM_EngineJump(benchmark::State& state) {
    const std::string clip = clipFor(720);
    Engine e;
    if (clip.empty() || !e.open(clip)) {
        state.SkipWithError("no clip");
        return;
    }
    const double rate = e.engine.getProperty(kPropSourceRate, 0);
    const bool inside = state.range(0) == 1;
    const double a = 3.0, b = inside ? 2.6 : 0.5;
    // Fill the cache from the key frame at 2 s up to the first time.
    e.engine.jumpTo(a * rate);
    for (int i = 0; i < 100 && e.engine.decodeAhead(true) == 1; ++i) {
    }
    const int seeksBefore = e.engine.getCounters().demuxerSeeks;
    bool flip = false;
    for (auto _ : state) {
        const double t = flip ? a : b;
        flip = !flip;
        e.engine.jumpTo(t * rate);
        for (int i = 0; i < 100 && e.engine.decodeAhead(true) == 1; ++i) {
        }
        e.engine.drawVideo(nullptr, 0, 0, 0, 0, 1, nullptr, 0);
    }
    state.counters["demuxer seeks"] = e.engine.getCounters().demuxerSeeks - seeksBefore;
}
BENCHMARK(BM_EngineJump)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_FfmpegCliSeekOneFrame(benchmark::State& state) {
    const std::string clip = clipFor(720);
    if (clip.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(runSeconds("ffmpeg -v error -threads 1 -ss 2.6 -i " + clip +
                                          " -an -frames:v 1 -pix_fmt bgra -f null -"));
}
BENCHMARK(BM_FfmpegCliSeekOneFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
