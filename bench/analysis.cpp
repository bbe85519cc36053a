// Track analysis against its peers, on the same generated tracks (60 s of kicks or clicks
// over noise, made at start in a private temp folder):
// - the off-line analyser's seconds per minute of audio and its BPM error, beside
//   `aubio tempo` (aubio-tools) and `bpm` (bpm-tools, fed by sox);
// - a ReplayGain scan of a FLAC file (decode and analysis) beside `metaflac
//   --add-replay-gain`;
// - the spectrum analyser's cost per frame beside a bare FFTW transform of the same size.
// Peers run as processes, so their figures include start-up and decoding.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "dsp/GainAnalysis.h"
#include "dsp/fft.h"
#include "engine/player/FModAnalyser.h"
#include "tests/support/BeatTracks.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {

constexpr double kSeconds = 60;

struct Track {
    const char* name;
    double bpm;
    testsupport::BeatSound sound;
    std::string wav, flac;
};

struct Files {
    std::string dir;
    std::vector<Track> tracks = {{"kick98", 98, testsupport::BeatSound::Kick, "", ""},
                                 {"click120", 120, testsupport::BeatSound::Click, "", ""},
                                 {"kick128", 128, testsupport::BeatSound::Kick, "", ""},
                                 {"kick174", 174, testsupport::BeatSound::Kick, "", ""}};
    bool ok = false;
    Files() {
        char pattern[] = "/tmp/cvn-bench-analysis-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        ok = true;
        for (Track& t : tracks) {
            const auto beat = testsupport::makeBeatTrack(t.bpm, kSeconds, t.sound);
            std::vector<int16_t> pcm;
            for (float s : beat.samples) pcm.push_back(int16_t(std::lround(s)));
            const std::string raw = dir + "/" + t.name + ".raw";
            std::ofstream(raw, std::ios::binary)
                .write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size() * 2));
            t.wav = dir + "/" + t.name + ".wav";
            t.flac = dir + "/" + t.name + ".flac";
            const std::string in = "sox -t raw -r 44100 -e signed -b 16 -L -c 1 '" + raw + "' ";
            ok = ok && run(in + "-c 2 '" + t.wav + "'") && run(in + "-c 2 '" + t.flac + "'");
        }
    }
    ~Files() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static bool run(const std::string& c) {
        return std::system(("{ " + c + " ; } >/dev/null 2>&1").c_str()) == 0;
    }
};

const Files& files() {
    static Files f;
    return f;
}

std::string output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Runs one tempo finder per iteration; reports wall seconds per minute of audio and
// the BPM error of the last run.
template <typename F>
void tempoBench(benchmark::State& state, F find) {
    if (!files().ok) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    const Track& t = files().tracks[size_t(state.range(0))];
    state.SetLabel(t.name);
    double bpm = 0, seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bpm = find(t);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["s_per_audio_min"] = seconds / double(state.iterations()) / (kSeconds / 60);
    state.counters["bpm_error"] = std::fabs(bpm - t.bpm);
}

void OfflineAnalyser(benchmark::State& state) {
    tempoBench(state, [](const Track& t) {
        FModAnalyser a;
        if (a.start(t.wav) != 0) return 0.0;
        while (a.getResult(FModAnalyser::kResultProcessed, 0) <
               a.getResult(FModAnalyser::kResultLength, 0))
            sleepMs(1);
        return a.getResult(FModAnalyser::kResultBpm, 0);
    });
}

void AubioTempo(benchmark::State& state) {
    tempoBench(state, [](const Track& t) {
        const std::string out = output("aubio tempo -i '" + t.wav + "' 2>/dev/null");
        const size_t at = out.rfind(" bpm");
        if (at == std::string::npos) return 0.0;
        const size_t from = out.find_last_of('\n', at);
        return std::atof(out.c_str() + (from == std::string::npos ? 0 : from + 1));
    });
}

void BpmTools(benchmark::State& state) {
    tempoBench(state, [](const Track& t) {
        return std::atof(output("sox '" + t.wav +
                                "' -t raw -r 44100 -e float -c 1 - 2>/dev/null | bpm -m 80 -x 185")
                             .c_str());
    });
}

BENCHMARK(OfflineAnalyser)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(AubioTempo)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BpmTools)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- ReplayGain scan of one FLAC file ----------------------------------------------------

void ReplayGainOurs(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        AudioDecoder d;
        if (d.open(files().tracks[0].flac, false) != 0) {
            state.SkipWithError("open failed");
            return;
        }
        GainAnalysis g(44100);
        int got;
        while ((got = d.read(buffer.data(), 1 << 18)) >= 0) {
            const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
            for (int i = 0; i + 1 < got / 2; i += 2) g.analyzeSample(s[i], s[i + 1]);
        }
        benchmark::DoNotOptimize(g.getTitleGain());
    }
}

void ReplayGainMetaflac(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("fixture tools missing");
        return;
    }
    const std::string copy = files().dir + "/rg.flac";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(files().tracks[0].flac, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        Files::run("metaflac --add-replay-gain '" + copy + "'");
    }
}

BENCHMARK(ReplayGainOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReplayGainMetaflac)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- one spectrum frame ------------------------------------------------------------------

// The analyser's work per frame: n/2 samples in (two buffers), one transform, the band
// maps and the beat detector's frame step.
void AnalyserFrame(benchmark::State& state) {
    const int n = int(state.range(0));
    fft f(44100);
    f.setParameter(0, n);
    std::vector<float> samples(size_t(n) * 64);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(8000 * std::sin(i * 0.05) + (i % 97) * 20);
    size_t at = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        int made = 0;
        while (made == 0) {
            made = f.addSample(samples[at]) == 1;
            at = at + 1 == samples.size() ? 0 : at + 1;
        }
        ++frames;
    }
    state.SetItemsProcessed(frames);
}

// FFTW alone: one real transform of n points with a plan made once.
void FftwTransform(benchmark::State& state) {
    const int n = int(state.range(0));
    double* in = fftw_alloc_real(size_t(n));
    double* out = fftw_alloc_real(size_t(n));
    fftw_plan plan = fftw_plan_r2r_1d(n, in, out, FFTW_R2HC, FFTW_ESTIMATE);
    for (int i = 0; i < n; ++i) in[i] = std::sin(i * 0.05);
    for (auto _ : state) {
        fftw_execute(plan);
        benchmark::DoNotOptimize(out[1]);
    }
    state.SetItemsProcessed(state.iterations());
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
}

BENCHMARK(AnalyserFrame)->RangeMultiplier(2)->Range(1024, 8192);
BENCHMARK(FftwTransform)->RangeMultiplier(2)->Range(1024, 8192);

}  // namespace

BENCHMARK_MAIN();
