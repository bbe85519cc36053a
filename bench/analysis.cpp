// Track analysis against its peers, on the same generated tracks (made at start in a private
// temp folder):
// - the tempo set of the tests' generator (three grooves, 70 to 180 BPM): how many readings
//   are within 4 % and within 0.05 BPM (half and double tempo count), and the CPU time per
//   track, ours beside `bpm` (bpm-tools) and `aubio tempo` (aubio-tools), track by track
//   in turn; the same three on the tests' wide table (meters, grooves, played timing), per
//   part and per meter and groove; the off-line analyser's seconds per minute of audio on
//   four beat tracks;
// - a ReplayGain scan of a FLAC file (decode and analysis) beside `metaflac
//   --add-replay-gain`;
// - the spectrum analyser's cost per frame beside a bare FFTW transform of the same size.
// Peers run as processes, so their figures include start-up and decoding.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <array>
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
#include "tests/support/TempoTable.h"
#include "utils/modules/AudioDecoder/AudioDecoder.h"

namespace {

constexpr double kSeconds = 60;

struct Track {
    const char* name;
    double bpm;
    testsupport::BeatSound sound;
    std::string wav, flac;
};

// A private folder under /tmp, removed with everything in it; empty when none could be made.
struct TempFolder {
    std::string dir;
    explicit TempFolder(const char* name) {
        std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
        if (mkdtemp(pattern.data())) dir = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

struct Files {
    TempFolder folder{"cvn-bench-analysis"};
    const std::string& dir = folder.dir;
    std::vector<Track> tracks = {{"kick98", 98, testsupport::BeatSound::Kick, "", ""},
                                 {"click120", 120, testsupport::BeatSound::Click, "", ""},
                                 {"kick128", 128, testsupport::BeatSound::Kick, "", ""},
                                 {"kick174", 174, testsupport::BeatSound::Kick, "", ""}};
    bool ok = false;
    Files() {
        if (dir.empty()) return;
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
    static bool run(const std::string& c) {
        return std::system(("{ " + c + " ; } >/dev/null 2>&1").c_str()) == 0;
    }
};

const Files& files() {
    static Files f;
    return f;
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

BENCHMARK(OfflineAnalyser)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- the tempo set -------------------------------------------------------------------------

// One track in the forms each side reads: our detector takes the samples, `bpm` raw floats
// on its input and aubio a 16-bit WAV file, all of the same 16-bit values.
struct PeerTrack {
    double bpm;
    std::vector<float> samples;
    std::string raw, wav;
};

bool writeWav(const std::string& path, const std::vector<int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = uint32_t(pcm.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(44100 * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
    return bool(out);
}

// Rounds generated samples to 16 bits and writes them for the peers as `dir`/`name`.f32
// and .wav; false when a file could not be written.
bool makePeerTrack(PeerTrack& t, const std::vector<float>& made, const std::string& dir,
                   const std::string& name) {
    t.raw = dir + "/" + name + ".f32";
    t.wav = dir + "/" + name + ".wav";
    std::vector<int16_t> pcm;
    std::vector<float> unit;
    for (float s : made) {
        pcm.push_back(int16_t(std::lround(s)));
        t.samples.push_back(pcm.back());
        unit.push_back(pcm.back() / 32768.0f);
    }
    std::ofstream(t.raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(unit.data()), std::streamsize(unit.size() * 4));
    return writeWav(t.wav, pcm);
}

struct TempoSetFiles {
    TempFolder folder{"cvn-bench-tempo"};
    const std::string& dir = folder.dir;
    std::vector<PeerTrack> tracks;
    bool ok = false;
    TempoSetFiles() {
        if (dir.empty()) return;
        ok = true;
        for (const testsupport::TempoCase& c : testsupport::tempoSet()) {
            PeerTrack t{c.bpm, {}, {}, {}};
            const auto made =
                testsupport::makeGrooveTrack(c.bpm, testsupport::kTempoSetSeconds, c.groove);
            ok = ok && makePeerTrack(t, made.samples, dir, std::to_string(tracks.size()));
            tracks.push_back(std::move(t));
        }
    }
};

const TempoSetFiles& tempoSetFiles() {
    static TempoSetFiles f;
    return f;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Runs a peer with `input` on its standard input (none: /dev/null); gives its standard
// output and the CPU time (user and system) it used.
std::string runPeer(std::vector<std::string> args, const std::string& input, double& cpu) {
    cpu = -1;
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(out[0]);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec * 1e-6 +
          double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec * 1e-6;
    return text;
}

struct SideResult {
    testsupport::TempoScore score;
    std::vector<double> cpu;
    int answered = 0;
    void add(double bpm, double seconds, double expected) {
        score.add(bpm, expected);
        cpu.push_back(seconds);
        answered += bpm > 0;
    }
    double medianCpuMs() {
        std::sort(cpu.begin(), cpu.end());
        return cpu.empty() ? 0 : cpu[cpu.size() / 2] * 1000;
    }
};

// One track read by all three tempo finders in turn, with the CPU time each took. Our
// figure is this thread's CPU time for the spectrum analyser with its detector, fed the
// samples; the peers' is their process's CPU time (bpm-tools reads raw floats, so it
// decodes nothing; aubio's command is a Python program whose start-up counts too).
struct Readings {
    double ours, bpm, aubio;
    double oursCpu, bpmCpu, aubioCpu;
};

Readings readTempo(const PeerTrack& t) {
    Readings r{};
    const double start = threadCpuSeconds();
    fft f(44100);
    for (float s : t.samples) f.addSample(s);
    r.ours = f.getBpm();
    r.oursCpu = threadCpuSeconds() - start;

    const std::string bpmOut = runPeer({"bpm", "-m", "80", "-x", "190"}, t.raw, r.bpmCpu);
    r.bpm = std::atof(bpmOut.c_str());

    const std::string aubioOut = runPeer({"aubio", "tempo", "-i", t.wav}, "", r.aubioCpu);
    const size_t at = aubioOut.rfind(" bpm");
    const size_t from = at == std::string::npos ? 0 : aubioOut.find_last_of('\n', at);
    r.aubio = at == std::string::npos
                  ? 0
                  : std::atof(aubioOut.c_str() + (from == std::string::npos ? 0 : from + 1));
    return r;
}

const char* const kSides[] = {"ours", "bpm", "aubio"};

// A side that reads no tempo for most tracks fails the run rather than print a figure.
bool sidesAnswered(benchmark::State& state, const int answered[3], int total) {
    static const char* const kMissing[] = {"our detector read no tempo",
                                           "bpm-tools read no tempo (bpm-tools missing?)",
                                           "aubio read no tempo (aubio-tools missing?)"};
    for (int i = 0; i < 3; ++i)
        if (answered[i] * 2 < total) {
            state.SkipWithError(kMissing[i]);
            return false;
        }
    return true;
}

// All three tempo finders on every track of the set, one track at a time.
void TempoSet(benchmark::State& state) {
    const TempoSetFiles& files = tempoSetFiles();
    if (!files.ok) {
        state.SkipWithError("tempo set files could not be written");
        return;
    }
    SideResult sides[3];
    for (auto _ : state) {
        for (const PeerTrack& t : files.tracks) {
            const Readings r = readTempo(t);
            sides[0].add(r.ours, r.oursCpu, t.bpm);
            sides[1].add(r.bpm, r.bpmCpu, t.bpm);
            sides[2].add(r.aubio, r.aubioCpu, t.bpm);
        }
    }
    const int total = int(files.tracks.size());
    const int answered[3] = {sides[0].answered, sides[1].answered, sides[2].answered};
    if (!sidesAnswered(state, answered, total)) return;
    for (int i = 0; i < 3; ++i) {
        const std::string n = kSides[i];
        state.counters[n + "_within4_pct"] = 100.0 * sides[i].score.within4 / total;
        state.counters[n + "_exact_pct"] = 100.0 * sides[i].score.exact / total;
        state.counters[n + "_cpu_ms"] = sides[i].medianCpuMs();
    }
    state.counters["tracks"] = total;
    state.counters["cpu_vs_bpm"] = sides[0].medianCpuMs() / sides[1].medianCpuMs();
    state.SetLabel(std::to_string(total) + " tracks of " +
                   std::to_string(int(testsupport::kTempoSetSeconds)) + " s");
}

BENCHMARK(TempoSet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the wide table ------------------------------------------------------------------------

struct TableFiles {
    TempFolder folder{"cvn-bench-table"};
    const std::string& dir = folder.dir;
    std::vector<testsupport::TableCase> cases = testsupport::tempoTable();
    std::vector<PeerTrack> tracks;
    bool ok = false;
    TableFiles() {
        if (dir.empty()) return;
        ok = true;
        for (const testsupport::TableCase& c : cases) {
            PeerTrack t{c.bpm, {}, {}, {}};
            ok = ok && makePeerTrack(t, testsupport::makeTablePiece(c), dir,
                                     std::to_string(tracks.size()));
            tracks.push_back(std::move(t));
        }
    }
};

// The cells the table is judged by: each meter and each groove, over both parts.
struct TableCells {
    std::vector<std::string> names;
    // scores[cell][part][side]
    std::vector<std::array<std::array<testsupport::TableScore, 3>, 2>> scores;
    TableCells() {
        for (auto m : {testsupport::Meter::FourFour, testsupport::Meter::ThreeFour,
                       testsupport::Meter::SixEight})
            names.push_back(testsupport::meterName(m));
        for (auto g : {testsupport::TableGroove::FourOnTheFloor, testsupport::TableGroove::Backbeat,
                       testsupport::TableGroove::KickOnOne, testsupport::TableGroove::NoKick,
                       testsupport::TableGroove::Broken})
            names.push_back(testsupport::tableGrooveName(g));
        scores.resize(names.size());
    }
    void add(const testsupport::TableCase& c, int side, double found) {
        scores[size_t(c.meter)][c.heldOut][size_t(side)].add(found, c);
        scores[3 + size_t(c.groove)][c.heldOut][size_t(side)].add(found, c);
    }
    // One line per cell: for each side the share within 4 % and within 1 % on the tuned
    // part, the held-out part and both.
    void print() const {
        std::printf(
            "\nwide table per cell, within 4 %% / within 1 %% (%%), tuned | held out | whole\n");
        std::printf("%-12s", "cell");
        for (const char* side : kSides) std::printf(" | %-29s", side);
        std::printf("\n");
        auto pct = [](int n, int total) { return total > 0 ? 100.0 * n / total : 0.0; };
        for (size_t i = 0; i < names.size(); ++i) {
            std::printf("%-12s", names[i].c_str());
            for (int side = 0; side < 3; ++side) {
                const testsupport::TableScore& t = scores[i][0][size_t(side)];
                const testsupport::TableScore& h = scores[i][1][size_t(side)];
                std::printf(" | %3.0f/%3.0f %3.0f/%3.0f %5.1f/%5.1f", pct(t.within4, t.total),
                            pct(t.within1, t.total), pct(h.within4, h.total),
                            pct(h.within1, h.total), pct(t.within4 + h.within4, t.total + h.total),
                            pct(t.within1 + h.within1, t.total + h.total));
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

// The tests' wide table (three meters, five grooves, played timing), read by all three
// finders: per part (tuned on, held out) and side, the share within 4 % and within 1 %
// (half and double count), of the metronomic pieces within 0.05 BPM, and the pieces read
// without a tempo; per meter and per groove (both parts) the shares within 4 % and 1 %, as
// counters and as a table printed with the part figures beside the whole.
void TempoTable(benchmark::State& state) {
    static const TableFiles files;
    if (!files.ok) {
        state.SkipWithError("table files could not be written");
        return;
    }
    testsupport::TableScore scores[2][3];
    TableCells cells;
    for (auto _ : state) {
        for (size_t i = 0; i < files.tracks.size(); ++i) {
            const testsupport::TableCase& c = files.cases[i];
            const Readings r = readTempo(files.tracks[i]);
            const double found[3] = {r.ours, r.bpm, r.aubio};
            for (int side = 0; side < 3; ++side) {
                scores[c.heldOut][side].add(found[side], c);
                cells.add(c, side, found[side]);
            }
        }
    }
    int answered[3];
    for (int side = 0; side < 3; ++side)
        answered[side] = scores[0][side].total - scores[0][side].none + scores[1][side].total -
                         scores[1][side].none;
    if (!sidesAnswered(state, answered, int(files.tracks.size()))) return;
    for (int part = 0; part < 2; ++part)
        for (int side = 0; side < 3; ++side) {
            const testsupport::TableScore& s = scores[part][side];
            const std::string n = std::string(kSides[side]) + (part ? "_held_" : "_tuned_");
            state.counters[n + "w4_pct"] = 100.0 * s.within4 / s.total;
            state.counters[n + "w1_pct"] = 100.0 * s.within1 / s.total;
            state.counters[n + "exact_pct"] = 100.0 * s.exact / s.metronomic;
            state.counters[n + "none"] = s.none;
        }
    for (size_t i = 0; i < cells.names.size(); ++i)
        for (int side = 0; side < 3; ++side) {
            const testsupport::TableScore& t = cells.scores[i][0][size_t(side)];
            const testsupport::TableScore& h = cells.scores[i][1][size_t(side)];
            const std::string n = std::string(kSides[side]) + "_" + cells.names[i] + "_";
            const int total = t.total + h.total;
            state.counters[n + "w4_pct"] = 100.0 * (t.within4 + h.within4) / total;
            state.counters[n + "w1_pct"] = 100.0 * (t.within1 + h.within1) / total;
        }
    cells.print();
    state.SetLabel(std::to_string(files.tracks.size()) + " pieces of " +
                   std::to_string(int(testsupport::kTablePieceSeconds)) + " s");
}

BENCHMARK(TempoTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
