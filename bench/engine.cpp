// Our resampler against libsamplerate, our keylock against SoundTouch and Rubber Band, and
// our track loading against mpg123's whole-file decode, in the same run.
//
// Resampling: a multi-tone signal at 44.1 kHz read at a step of 0.91875 (44.1 -> 48 kHz)
// and 1.08 (a deck at +8 %); the ideal output is the same tones evaluated at the exact
// positions, so the SNR of each is measured against it. Keylock: a deck at pitch 1.08
// that keeps its pitch; CPU time per second of output and the worst single render call
// (a 512-frame block, as a sound device asks for it).
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>
#include <soundtouch/SoundTouch.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "engine/PcmSource.h"
#include "engine/Player.h"
#include "engine/Resample.h"
#include "engine/TrackLoading.h"

namespace {

constexpr double kRate = 44100;
constexpr int kFrames = 441000;  // 10 s
constexpr int kBlock = 512;
constexpr double kTones[][2] = {{440, 6000}, {1000, 6000}, {5000, 5000}, {12000, 4000}};

double tone(double t) {
    double v = 0;
    for (const auto& k : kTones) v += k[1] * std::sin(2 * M_PI * k[0] * t / kRate);
    return v;
}

const std::vector<int16_t>& input() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) v[2 * i] = v[2 * i + 1] = int16_t(std::lround(tone(i)));
        return v;
    }();
    return pcm;
}

// SNR in dB of out[i] against the tones at position i x step, away from both ends.
double snrDb(const std::vector<float>& out, double step) {
    double signal = 0, noise = 0;
    const size_t margin = 4096;
    for (size_t i = margin; i + margin < out.size(); ++i) {
        const double ideal = tone(i * step);
        signal += ideal * ideal;
        noise += (out[i] - ideal) * (out[i] - ideal);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-30));
}

void ourResampler(benchmark::State& state) {
    const int taps = int(state.range(0));
    const double step = state.range(1) / 100000.0;
    Resample r;
    r.buildTable(taps);
    r.bind(kFrames, kFrames, input().data(), 2);
    const size_t n = size_t((kFrames - 1) / step);
    std::vector<float> out(n);
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        double p = 0;
        for (size_t i = 0; i < n; ++i, p += step) out[i] = r.read(p, step, 0);
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_frame"] = seconds * 1e9 / (double(n) * state.iterations());
    state.counters["snr_db"] = snrDb(out, step);
    state.SetLabel("taps " + std::to_string(taps));
}

void libsamplerate(benchmark::State& state) {
    const int converter = int(state.range(0));
    const double step = state.range(1) / 100000.0;
    std::vector<float> in(kFrames);
    for (int i = 0; i < kFrames; ++i) in[i] = float(input()[2 * i]) / 32768;
    const size_t n = size_t((kFrames - 1) / step);
    std::vector<float> out(n + 16);
    long produced = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = kFrames;
        d.data_out = out.data();
        d.output_frames = long(out.size());
        d.src_ratio = 1 / step;
        src_simple(&d, converter, 1);
        produced = d.output_frames_gen;
        benchmark::DoNotOptimize(out.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    out.resize(size_t(produced));
    for (auto& x : out) x *= 32768;
    state.counters["ns_per_frame"] = seconds * 1e9 / (double(produced) * state.iterations());
    state.counters["snr_db"] = snrDb(out, step);
    state.SetLabel(converter == SRC_SINC_FASTEST ? "SINC_FASTEST" : "SINC_MEDIUM_QUALITY");
}

// Quality settings 0..3 give 4, 7, 13 and 35 taps.
BENCHMARK(ourResampler)
    ->ArgsProduct({{4, 7, 13, 35}, {91875, 108000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(libsamplerate)
    ->ArgsProduct({{SRC_SINC_FASTEST, SRC_SINC_MEDIUM_QUALITY}, {91875, 108000}})
    ->Unit(benchmark::kMillisecond);

// Keylock ------------------------------------------------------------------------------

class MemorySource : public PcmSource {
public:
    int open(const std::string&, bool) override { return 0; }
    void seek(uint32_t) override {}
    int read(uint8_t*, int) override { return -1; }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return n; }
    void close() override {}
    float getSampleRate() const override { return float(kRate); }
    uint32_t getLength() const override { return kFrames; }
    int getChannels() const override { return 2; }
};

constexpr double kPitch = 1.08;
constexpr int kOutputFrames = int(kFrames / kPitch) - kBlock;

void report(benchmark::State& state, double seconds, double worstBlock, long frames) {
    state.counters["cpu_ms_per_s_output"] =
        seconds * 1000 / state.iterations() / (double(frames) / kRate);
    state.counters["worst_block_us"] = worstBlock * 1e6;
}

void ourKeylock(benchmark::State& state) {
    Player p(std::make_unique<MemorySource>());
    std::vector<int16_t> buffer(input());
    int bytes = p.open("memory", 13, 0, 0);
    p.setBuffer(buffer.data(), uint32_t(bytes));
    p.appendPcm(input().data(), kFrames);
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(kPitch, 0);
    double total = 0, worst = 0;
    std::vector<float> l(kBlock), r(kBlock);
    for (auto _ : state) {
        p.seek(0);
        p.setMode(1);
        for (int done = 0; done + kBlock <= kOutputFrames; done += kBlock) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kBlock; ++i) p.renderFrame(l[i], r[i]);
            double dt =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            total += dt;
            worst = std::max(worst, dt);
        }
        benchmark::DoNotOptimize(l.data());
    }
    report(state, total, worst, kOutputFrames);
}

void soundTouch(benchmark::State& state) {
    std::vector<float> in(size_t(kFrames) * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = input()[i] / 32768.0f;
    std::vector<float> out(size_t(kBlock) * 2);
    double total = 0, worst = 0;
    long produced = 0;
    for (auto _ : state) {
        soundtouch::SoundTouch st;
        st.setSampleRate(unsigned(kRate));
        st.setChannels(2);
        st.setTempo(kPitch);
        size_t fed = 0;
        produced = 0;
        while (produced + kBlock <= kOutputFrames && fed < size_t(kFrames)) {
            auto t0 = std::chrono::steady_clock::now();
            // Feed what the tempo needs for one output block, then take the block.
            unsigned got = 0;
            while (got < kBlock) {
                got += st.receiveSamples(out.data() + got * 2, kBlock - got);
                if (got < kBlock) {
                    const size_t n = std::min<size_t>(kBlock, kFrames - fed);
                    if (n == 0) break;
                    st.putSamples(in.data() + fed * 2, unsigned(n));
                    fed += n;
                }
            }
            double dt =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            total += dt;
            worst = std::max(worst, dt);
            produced += got;
            if (got < kBlock) break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, total, worst, produced);
}

void rubberBand(benchmark::State& state) {
    using RubberBand::RubberBandStretcher;
    std::vector<float> left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i) left[i] = right[i] = input()[2 * i] / 32768.0f;
    std::vector<float> outL(kBlock), outR(kBlock);
    double total = 0, worst = 0;
    long produced = 0;
    for (auto _ : state) {
        RubberBandStretcher rb(size_t(kRate), 2, RubberBandStretcher::OptionProcessRealTime);
        rb.setTimeRatio(1 / kPitch);
        size_t fed = 0;
        produced = 0;
        while (produced + kBlock <= kOutputFrames && fed < size_t(kFrames)) {
            auto t0 = std::chrono::steady_clock::now();
            while (rb.available() < kBlock && fed < size_t(kFrames)) {
                const size_t n = std::min<size_t>(rb.getSamplesRequired(), kFrames - fed);
                const float* chans[2] = {left.data() + fed, right.data() + fed};
                rb.process(chans, std::max<size_t>(n, 1), false);
                fed += std::max<size_t>(n, 1);
            }
            float* outs[2] = {outL.data(), outR.data()};
            const size_t ready = size_t(std::max(0, rb.available()));
            size_t got = rb.retrieve(outs, std::min<size_t>(ready, kBlock));
            double dt =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            total += dt;
            worst = std::max(worst, dt);
            produced += long(got);
            if (got < size_t(kBlock)) break;
        }
        benchmark::DoNotOptimize(outL.data());
    }
    report(state, total, worst, produced);
}

BENCHMARK(ourKeylock)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(soundTouch)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(rubberBand)->Unit(benchmark::kMillisecond)->Iterations(5);

// Loading -------------------------------------------------------------------------------
//
// A track from open to the first frame that sounds and to a complete waveform overview,
// with the real loading thread, for a 5-minute and a 90-minute MP3; beside it the time
// mpg123 needs to decode the whole file. The files (two tones, 192 kbit/s) are made once
// per run with sox and lame in a private temporary folder.

std::string mp3File(int minutes) {
    static std::map<int, std::string> made;
    static std::string dir;
    auto found = made.find(minutes);
    if (found != made.end()) return found->second;
    if (dir.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvn-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return "";
        dir = pattern;
        // The files are large (about 130 MB for 90 minutes): gone when the run ends.
        std::atexit([] { (void)std::system(("rm -rf '" + dir + "'").c_str()); });
    }
    const std::string path = dir + "/tones" + std::to_string(minutes) + ".mp3";
    const std::string command = "sox -q -n -r 44100 -c 2 -b 16 -t wav - synth " +
                                std::to_string(minutes * 60) +
                                " sine 440 sine 660 vol 0.5 | lame --quiet -b 192 - '" + path + "'";
    if (std::system(command.c_str()) != 0) return "";
    made[minutes] = path;
    return path;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void openToWaveform(benchmark::State& state) {
    const std::string path = mp3File(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox or lame could not make the MP3");
        return;
    }
    double opened = 0, firstAudible = 0, waveform = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Outlives the engine, which fills it to the end. Not cleared: zeroing 50 MB of a
        // 5-minute track's buffer would cost more than its first decoded block.
        std::unique_ptr<int16_t[]> buffer;
        Player p;
        const int bytes = p.open(path, 13, 0, 0);
        opened += secondsSince(t0);
        if (bytes <= 0) {
            state.SkipWithError("the decoder could not open the MP3");
            return;
        }
        buffer.reset(new int16_t[size_t(bytes) / 2]);
        p.setBuffer(buffer.get(), uint32_t(bytes));
        // The first frame sounds once the interpolator has its neighbours decoded.
        while (p.getDecodedFrames() < 64) std::this_thread::yield();
        firstAudible += secondsSince(t0);
        const double points = p.getProperty(kPropWaveformPointCount, 0);
        while (p.getProperty(kPropDecoding, 0) != 0 ||
               p.getProperty(kPropWaveformProgress, 0) < points - 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waveform += secondsSince(t0);
    }
    state.counters["open_ms"] = opened * 1000 / state.iterations();
    state.counters["first_audible_ms"] = firstAudible * 1000 / state.iterations();
    state.counters["waveform_s"] = waveform / state.iterations();
    state.SetLabel(std::to_string(state.range(0)) + " min");
}

void mpg123WholeFile(benchmark::State& state) {
    const std::string path = mp3File(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox or lame could not make the MP3");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string command = "mpg123 -q -s '" + path + "' > /dev/null";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("mpg123 failed");
            return;
        }
        total += secondsSince(t0);
    }
    state.counters["decode_s"] = total / state.iterations();
    state.SetLabel(std::to_string(state.range(0)) + " min");
}

BENCHMARK(openToWaveform)->Arg(5)->Arg(90)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(mpg123WholeFile)->Arg(5)->Arg(90)->Unit(benchmark::kSecond)->Iterations(1);

// Wake-up jitter: how late the loader's precise wait (on its running target) wakes for a
// 1 ms wait, beside a plain sleep of the same length.
template <typename Wait>
void jitter(benchmark::State& state, Wait wait) {
    std::vector<double> late;
    for (auto _ : state) {
        for (int i = 0; i < 500; ++i) late.push_back(wait());
    }
    std::sort(late.begin(), late.end());
    double mean = 0;
    for (double x : late) mean += x;
    state.counters["mean_us"] = mean / double(late.size());
    state.counters["p99_us"] = late[late.size() * 99 / 100];
    state.counters["worst_us"] = late.back();
}

void loaderWaitJitter(benchmark::State& state) {
    LoaderClock& clock = systemLoaderClock();
    jitter(state, [&] {
        const int64_t target = clock.now() + 10000;  // 1 ms in 100 ns units
        clock.waitUntil(target);
        return double(clock.now() - target) / 10;
    });
}

void sleepForJitter(benchmark::State& state) {
    jitter(state, [] {
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                   .count() -
               1000;
    });
}

BENCHMARK(loaderWaitJitter)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(sleepForJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
