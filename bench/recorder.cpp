// How fast the recorder drains each kind of output, beside the reference encoder of
// that kind on the same PCM in the same run: `flac -5`, `oggenc -q 5`, and ffmpeg with
// libmp3lame and aac. The figure is the real-time factor (seconds of audio encoded per
// second of wall time); the reference tools' times include starting their process.
// Every file made, ours and the reference's, is decoded afterwards: it must open, hold the
// input's length (an encoder's priming and padding allowed) and carry sound, or the
// benchmark fails instead of reporting a figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "audio_io/recorder/Recorder.h"
#include "bench/Medians.h"
#include "bench/RatioReporter.h"
#include "common/Clock.h"
#include "common/Files.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 30;
constexpr int64_t kFrames = int64_t(kSeconds) * kRate;

// Music-like input: two tones and some noise, so no encoder has it easy.
const std::vector<float>& pcm() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(size_t(kFrames) * 2);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0, 1500);
        for (int64_t i = 0; i < kFrames; ++i) {
            double t = double(i) / kRate;
            out[size_t(2 * i)] =
                std::round(float(9000 * std::sin(2 * M_PI * 220 * t)) + noise(random));
            out[size_t(2 * i + 1)] =
                std::round(float(7000 * std::sin(2 * M_PI * 330 * t)) + noise(random));
        }
        return out;
    }();
    return samples;
}

const std::string& folder() {
    static const std::string path = [] {
        std::string dir = makePrivateTempFolder("bench-recorder");
        std::vector<int16_t> raw(pcm().begin(), pcm().end());
        FILE* f = fopen((dir + "/in.raw").c_str(), "wb");
        fwrite(raw.data(), 2, raw.size(), f);
        fclose(f);
        // The reference tools read a WAV; sox makes it from the same samples.
        std::string cmd =
            "sox -q -t raw -r 44100 -e signed -b 16 -c 2 " + dir + "/in.raw " + dir + "/in.wav";
        if (std::system(cmd.c_str()) != 0) fprintf(stderr, "sox failed: %s\n", cmd.c_str());
        return dir;
    }();
    return path;
}

struct Kind {
    const char* name;
    const char* file;
    float quality;
    const char* reference;  // command line; %s = input WAV, %o = output
};

const Kind kKinds[] = {
    {"wav", "out.wav", 0, "sox -q %s %o"},
    {"flac", "out.flac", 0, "flac -5 -s -f -o %o %s"},
    {"ogg", "out.ogg", 0.5f, "oggenc -Q -q 5 -o %o %s"},
    {"mp3", "out.mp3", 192, "ffmpeg -v error -y -i %s -c:a libmp3lame -b:a 192k %o"},
    {"mp4", "out.m4a", 192, "ffmpeg -v error -y -i %s -c:a aac -b:a 192k %o"},
};

// Empty when the file decodes to the input's length (within 4096 frames of priming and
// padding) and is not silent; else what is wrong with it.
std::string checkFile(const std::string& path) {
    AudioDecoder d;
    if (d.open(path, true) != 0) return path + " does not decode";
    std::vector<uint8_t> buffer(size_t(d.readRoom(1 << 16)) + (1 << 16));
    int64_t frames = 0;
    double power = 0;
    const int channels = std::max(1, d.getChannels());
    for (int got; (got = d.read(buffer.data(), 1 << 16)) > 0;) {
        const auto* pcm = reinterpret_cast<const int16_t*>(buffer.data());
        const int samples = got / 2;
        for (int i = 0; i < samples; ++i) power += double(pcm[i]) * pcm[i];
        frames += samples / channels;
    }
    if (std::abs(frames - kFrames) > 4096)
        return path + ": " + std::to_string(frames) + " frames of " + std::to_string(kFrames);
    if (frames == 0 || std::sqrt(power / double(frames * channels)) < 1000)
        return path + " is silent";
    return "";
}

// Fails the benchmark when `path` is not the input encoded.
bool fileReal(benchmark::State& state, const std::string& path) {
    const std::string wrong = checkFile(path);
    if (!wrong.empty()) state.SkipWithError(wrong.c_str());
    return wrong.empty();
}

void setRealTimeFactor(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(double(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

// The mixer step pushes the recording through the ring and it is drained into the
// writer; done when the file is finished (the Recorder's destruction).
void drainOurs(benchmark::State& state, const Kind& kind) {
    const std::vector<float>& samples = pcm();
    std::string path = folder() + "/ours-" + kind.file;
    for (auto _ : state) {
        Recorder rec(path, kRate, kind.quality);
        if (rec.failed) {
            state.SkipWithError(rec.getStatusText().c_str());
            return;
        }
        for (int64_t i = 0; i < kFrames; ++i) {
            rec.pushFrame(samples[size_t(2 * i)], samples[size_t(2 * i + 1)]);
            // Drained here rather than waiting for the thread's 100 ms cadence, which
            // would cap the figure; the lock keeps the two drains apart.
            // Drained to the last frame pushed: a drain that found the lock held by the
            // recorder's thread would otherwise let the ring overflow, and frames lost
            // there never count as written (the wait below would not end).
            if ((i & 65535) == 65535)
                while (int64_t(rec.getFramesWritten()) <= i) rec.drainRing();
        }
        while (int64_t(rec.getFramesWritten()) < kFrames) rec.drainRing();
    }
    if (!fileReal(state, path)) return;
    setRealTimeFactor(state);
}

void runReference(benchmark::State& state, const Kind& kind) {
    std::string cmd = kind.reference;
    std::string in = folder() + "/in.wav";
    std::string out = folder() + "/ref-" + kind.file;
    cmd.replace(cmd.find("%o"), 2, out);
    cmd.replace(cmd.find("%s"), 2, in);
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError(("reference failed: " + cmd).c_str());
            return;
        }
    }
    if (!fileReal(state, out)) return;
    setRealTimeFactor(state);
}

// WAV beside sox, in turn, kWavRuns times; medians. Ours is split into the mixer's part
// (pushing every frame into the ring) and the writer's (draining the ring into the
// file); sox's figure includes starting its process and reading its input file. The
// ratios are sox's time over ours whole and over our writer's part alone.
constexpr int kWavRuns = 9;

double wallSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void wavAgainstSox(benchmark::State& state) {
    const Kind& kind = kKinds[0];
    const std::vector<float>& samples = pcm();
    const std::string path = folder() + "/ours-runs-" + kind.file;
    std::string cmd = kind.reference;
    cmd.replace(cmd.find("%o"), 2, folder() + "/ref-runs-" + kind.file);
    cmd.replace(cmd.find("%s"), 2, folder() + "/in.wav");
    Medians m;
    for (auto _ : state) {
        for (int run = 0; run < kWavRuns; ++run) {
            double pushMs = 0, drainMs = 0;
            auto t0 = std::chrono::steady_clock::now();
            {
                Recorder rec(path, kRate, kind.quality);
                if (rec.failed) {
                    state.SkipWithError(rec.getStatusText().c_str());
                    return;
                }
                drainMs += wallSince(t0);
                for (int64_t at = 0; at < kFrames; at += 65536) {
                    auto t1 = std::chrono::steady_clock::now();
                    const int64_t end = std::min<int64_t>(at + 65536, kFrames);
                    for (int64_t i = at; i < end; ++i)
                        rec.pushFrame(samples[size_t(2 * i)], samples[size_t(2 * i + 1)]);
                    pushMs += wallSince(t1);
                    t1 = std::chrono::steady_clock::now();
                    while (int64_t(rec.getFramesWritten()) < end) rec.drainRing();
                    drainMs += wallSince(t1);
                }
                t0 = std::chrono::steady_clock::now();
            }
            drainMs += wallSince(t0);  // the file finished
            t0 = std::chrono::steady_clock::now();
            if (std::system(cmd.c_str()) != 0) {
                state.SkipWithError(("reference failed: " + cmd).c_str());
                return;
            }
            const double soxMs = wallSince(t0);
            m.add("push_ms", pushMs);
            m.add("writer_ms", drainMs);
            m.add("ours_ms", pushMs + drainMs);
            m.add("sox_ms", soxMs);
            m.add("sox_over_ours", soxMs / (pushMs + drainMs));
            m.add("sox_over_writer", soxMs / drainMs);
        }
    }
    if (!fileReal(state, path) || !fileReal(state, folder() + "/ref-runs-" + kind.file)) return;
    m.report(state);
    state.SetLabel(std::to_string(kWavRuns) + " interleaved runs, medians");
}

}  // namespace

int main(int argc, char** argv) {
    for (const Kind& k : kKinds) {
        benchmark::RegisterBenchmark((std::string(k.name) + "/ours").c_str(),
                                     [&k](benchmark::State& s) { drainOurs(s, k); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
        benchmark::RegisterBenchmark((std::string(k.name) + "/reference").c_str(),
                                     [&k](benchmark::State& s) { runReference(s, k); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("wavAgainstSox", wavAgainstSox)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter ratios("reference");
    benchmark::RunSpecifiedBenchmarks(&ratios);
    ratios.printRatios();
    benchmark::Shutdown();
    removeTree(folder());
    return 0;
}
