// Our resampler against libsamplerate, our keylock against SoundTouch and Rubber Band, and
// our track loading against mpg123's whole-file decode, in the same run.
//
// Resampling: a multi-tone signal at 44.1 kHz read at a step of 0.91875 (44.1 -> 48 kHz)
// and 1.08 (a deck at +8 %); the ideal output is the same tones evaluated at the exact
// positions, so the SNR of each is measured against it. Keylock and loading: see their
// sections below.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>
#include <samplerate.h>
#include <soundtouch/SoundTouch.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Medians.h"
#include "common/Clock.h"
#include "engine/player/PcmSource.h"
#include "engine/player/Player.h"
#include "engine/player/Resample.h"
#include "engine/track/TrackLoading.h"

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
//
// A four-partial chord played at 0.92, 1.08 and 1.25 with its pitch kept, by ours,
// SoundTouch (default settings, setTempo) and Rubber Band (real-time), each fed and
// drained in 512-frame blocks as a sound device asks for them. For each: the CPU time of
// the rendering thread per second of output (thread time, as the machine is shared and
// wall time would count other programs' work), and the artefact level, the power
// outside +-5 Hz of the partials over the power inside, from an averaged spectrum of the
// steady part of the output. The three run in turn, kRepeats times, and the figures are
// the medians. Ours also plays on a 48 kHz device (ours_48k_cpu_ms), where it reads the
// chord at fractional steps and its shortcuts for whole-frame steps do not apply; that
// output is at another rate, so only its CPU time is shown. Our engine loads the chord
// through its source like a deck loads a file, and a render whose output is silent is an
// error, not a fast result. The label shows a hash of our output, to check that a change
// made the keylock faster without changing what it plays.

constexpr double kChord[] = {261.63, 329.63, 392.0, 523.25};
constexpr double kChordAmplitude = 6000;
constexpr int kChordFrames = 441000;        // 10 s of input
constexpr long kStretchFrames = 7 * 44100;  // 7 s of output at every pitch
constexpr int kRepeats = 5;

const std::vector<int16_t>& chord() {
    static const std::vector<int16_t> pcm = [] {
        std::vector<int16_t> v(size_t(kChordFrames) * 2);
        for (int i = 0; i < kChordFrames; ++i) {
            double x = 0;
            for (double hz : kChord) x += kChordAmplitude * std::sin(2 * M_PI * hz * i / kRate);
            v[2 * size_t(i)] = v[2 * size_t(i) + 1] = int16_t(std::lround(x));
        }
        return v;
    }();
    return pcm;
}

// Serves the chord to the engine as a decoder would, a block per read.
class ChordSource : public PcmSource {
public:
    int open(const std::string&, bool) override {
        next_ = 0;
        return 0;
    }
    void seek(uint32_t frame) override { next_ = std::min<uint32_t>(frame, kChordFrames); }
    int read(uint8_t* buffer, int n) override {
        const uint32_t frames = std::min<uint32_t>(uint32_t(n) / 4, kChordFrames - next_);
        if (frames == 0) return -1;
        std::memcpy(buffer, chord().data() + size_t(next_) * 2, size_t(frames) * 4);
        next_ += frames;
        return int(frames * 4);
    }
    int readFloat(float*) override { return -1; }
    int readRoom(int n) const override { return n; }
    void close() override {}
    float getSampleRate() const override { return float(kRate); }
    uint32_t getLength() const override { return kChordFrames; }
    int getChannels() const override { return 2; }

private:
    uint32_t next_ = 0;
};

struct Stretched {
    std::vector<float> left;  // the left channel of the output
    double cpuSeconds = 0;
};

// Power outside +-5 Hz of the partials over the power inside, in dB, from Hann-windowed
// spectra averaged over the output after its first second (the stretchers' start-up)
// and before its last half second.
double artefactDb(const std::vector<float>& out) {
    constexpr int n = 32768;
    float* in = static_cast<float*>(fftwf_malloc(sizeof(float) * n));
    auto* spectrum = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * (n / 2 + 1)));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, spectrum, FFTW_ESTIMATE);
    std::vector<double> power(n / 2 + 1, 0);
    const size_t first = size_t(kRate), last = out.size() - size_t(kRate / 2);
    for (size_t at = first; at + n <= last; at += n / 2) {
        for (int i = 0; i < n; ++i)
            in[i] = out[at + size_t(i)] * float(0.5 - 0.5 * std::cos(2 * M_PI * i / n));
        fftwf_execute(plan);
        for (int k = 0; k <= n / 2; ++k)
            power[size_t(k)] +=
                double(spectrum[k][0]) * spectrum[k][0] + double(spectrum[k][1]) * spectrum[k][1];
    }
    fftwf_destroy_plan(plan);
    fftwf_free(spectrum);
    fftwf_free(in);
    double inside = 0, outside = 0;
    for (int k = 1; k <= n / 2; ++k) {
        const double hz = k * kRate / n;
        bool near = false;
        for (double partial : kChord) near = near || std::fabs(hz - partial) <= 5;
        (near ? inside : outside) += power[size_t(k)];
    }
    return 10 * std::log10(std::max(outside, 1e-30) / std::max(inside, 1e-30));
}

// The RMS of the steady part against the chord's own (2 x 2 partials' mean square).
bool silent(const std::vector<float>& out, double fullScale) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = size_t(kRate); i + size_t(kRate / 2) < out.size(); ++i, ++count)
        sum += double(out[i]) * out[i];
    const double expected = kChordAmplitude / fullScale * std::sqrt(4 / 2.0);
    return count == 0 || std::sqrt(sum / double(count)) < 0.25 * expected;
}

uint32_t hashOf(const std::vector<float>& out) {
    uint32_t h = 2166136261u;  // FNV-1a over the float bits
    for (float x : out) {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xff)) * 16777619u;
    }
    return h;
}

// A fresh engine per run, so every run plays the same: loaded through its source, fully
// decoded before the first frame is asked for.
std::string renderOurs(double pitch, Stretched& result, double deviceRate = kRate) {
    std::vector<int16_t> buffer;  // outlives the engine, which the loading thread reads
    Player p(std::make_unique<ChordSource>());
    const int bytes = p.open("chord", 13, 0, 0);
    if (bytes <= 0) return "the engine could not open the chord";
    buffer.assign(size_t(bytes) / 2, 0);
    p.setBuffer(buffer.data(), uint32_t(bytes));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (p.getProperty(kPropDecoding, 0) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return "the chord was not decoded";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (p.getLengthFrames() != uint32_t(kChordFrames)) return "the engine shortened the chord";
    p.setProperty(kPropOutputRate, deviceRate, 0);
    p.setProperty(kPropKeylock, 1, 0);
    p.setSpeed(pitch, 0);
    p.setMode(1);
    result.left.assign(size_t(kStretchFrames), 0);
    float l[kBlock], r[kBlock];
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (long done = 0; done < kStretchFrames; done += kBlock) {
        const long n = std::min<long>(kBlock, kStretchFrames - done);
        p.renderBlock(l, r, int(n));  // as the device mixer asks for a deck's block
        std::copy(l, l + n, result.left.begin() + done);
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    p.close();
    return "";
}

std::string renderSoundTouch(double pitch, const std::vector<float>& in, Stretched& result) {
    std::vector<float> out(size_t(kBlock) * 2);
    result.left.clear();
    soundtouch::SoundTouch st;
    st.setSampleRate(unsigned(kRate));
    st.setChannels(2);
    st.setTempo(pitch);
    size_t fed = 0;
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (long(result.left.size()) < kStretchFrames) {
        // Feed what the tempo needs for one output block, then take the block.
        unsigned got = 0;
        while (got < kBlock) {
            got += st.receiveSamples(out.data() + got * 2, kBlock - got);
            if (got < kBlock) {
                const size_t n = std::min<size_t>(kBlock, kChordFrames - fed);
                if (n == 0) return "SoundTouch ran out of input";
                st.putSamples(in.data() + fed * 2, unsigned(n));
                fed += n;
            }
        }
        for (unsigned i = 0; i < got; ++i) result.left.push_back(out[2 * i]);
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    result.left.resize(size_t(kStretchFrames));
    return "";
}

std::string renderRubberBand(double pitch, const std::vector<float>& mono, Stretched& result) {
    using RubberBand::RubberBandStretcher;
    std::vector<float> outL(kBlock), outR(kBlock);
    result.left.clear();
    RubberBandStretcher rb(size_t(kRate), 2, RubberBandStretcher::OptionProcessRealTime);
    rb.setTimeRatio(1 / pitch);
    size_t fed = 0;
    const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    while (long(result.left.size()) < kStretchFrames) {
        while (rb.available() < kBlock) {
            if (fed >= size_t(kChordFrames)) return "Rubber Band ran out of input";
            const size_t n =
                std::clamp<size_t>(rb.getSamplesRequired(), 1, size_t(kChordFrames) - fed);
            const float* chans[2] = {mono.data() + fed, mono.data() + fed};
            rb.process(chans, n, false);
            fed += n;
        }
        float* outs[2] = {outL.data(), outR.data()};
        const size_t got = rb.retrieve(outs, kBlock);
        result.left.insert(result.left.end(), outL.begin(), outL.begin() + long(got));
    }
    result.cpuSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0;
    result.left.resize(size_t(kStretchFrames));
    return "";
}

void keylock(benchmark::State& state) {
    const double pitch = double(state.range(0)) / 100;
    std::vector<float> stereo(chord().size()), mono(chord().size() / 2);
    for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = chord()[i] / 32768.0f;
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i];
    const double outputSeconds = double(kStretchFrames) / kRate;
    const char* names[4] = {"ours", "soundtouch", "rubberband", "ours_48k"};
    Medians m;
    uint32_t hash = 0;
    for (auto _ : state) {
        for (int rep = 0; rep < kRepeats; ++rep) {
            for (int which = 0; which < 4; ++which) {
                Stretched s;
                const std::string error = which == 0   ? renderOurs(pitch, s)
                                          : which == 1 ? renderSoundTouch(pitch, stereo, s)
                                          : which == 2 ? renderRubberBand(pitch, mono, s)
                                                       : renderOurs(pitch, s, 48000);
                if (!error.empty()) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                if (silent(s.left, which == 0 || which == 3 ? 1 : 32768)) {
                    state.SkipWithError((std::string(names[which]) + " rendered silence").c_str());
                    return;
                }
                if (which == 0) {
                    const uint32_t h = hashOf(s.left);
                    if (rep > 0 && h != hash) {
                        state.SkipWithError("our keylock played differently in two runs");
                        return;
                    }
                    hash = h;
                }
                if (which == 3) {
                    // Its spectrum is at another rate: only its CPU time is compared.
                    m.add("ours_48k_cpu_ms", s.cpuSeconds * 1000 / (kStretchFrames / 48000.0));
                    continue;
                }
                m.add(std::string(names[which]) + "_cpu_ms", s.cpuSeconds * 1000 / outputSeconds);
                m.add(std::string(names[which]) + "_artefact_db", artefactDb(s.left));
            }
        }
    }
    m.report(state);
    char label[64];
    std::snprintf(label, sizeof label, "pitch %.2f, ours %08x", pitch, hash);
    state.SetLabel(label);
}

// One iteration runs the three stretchers kRepeats times in turn.
BENCHMARK(keylock)->Arg(92)->Arg(108)->Arg(125)->Iterations(1)->Unit(benchmark::kMillisecond);

// Loading -------------------------------------------------------------------------------
//
// A track from open to the first frame that sounds, to the end of decoding and to a
// complete waveform overview, with the real loading thread, for a 5-minute and a
// 90-minute MP3; beside it the time mpg123 needs to decode the whole file, and the
// shortest time the loader's pacing allows the overview (overview_floor_s). The files
// (two tones, 192 kbit/s) are made once per run with sox and lame in a private temporary
// folder.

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

// Open to the complete overview with the real loading thread, which paces itself.
struct LoadTimes {
    double opened = 0, firstAudible = 0, decoded = 0, overview = 0;
    double cpu = 0;  // the process's CPU time meanwhile: mostly the loading thread's
    double frames = 0;
};

// Once a track is decoded, the loader's pacing lets its overview advance by at most 64
// frames per step (twice the 32 of a position far behind, as no engine is urgent), in at
// most kMaxSweeps steps per pass, and a pass lasts at least its 1 ms wait: the shortest
// time the overview of `frames` frames can take, however cheap each step is.
double overviewFloorSeconds(double frames) {
    return frames / (64.0 * TrackLoadingScheduler::kMaxSweeps) / 1000;
}

std::string loadToOverview(const std::string& path, LoadTimes& t) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    // Outlives the engine, which fills it to the end. Not cleared: zeroing 50 MB of a
    // 5-minute track's buffer would cost more than its first decoded block.
    std::unique_ptr<int16_t[]> buffer;
    Player p;
    const int bytes = p.open(path, 13, 0, 0);
    t.opened = secondsSince(t0);
    if (bytes <= 0) return "the decoder could not open the MP3";
    t.frames = p.getLengthFrames();
    buffer.reset(new int16_t[size_t(bytes) / 2]);
    p.setBuffer(buffer.get(), uint32_t(bytes));
    // The first frame sounds once the interpolator has its neighbours decoded.
    while (p.getDecodedFrames() < 64) std::this_thread::yield();
    t.firstAudible = secondsSince(t0);
    const double points = p.getProperty(kPropWaveformPointCount, 0);
    while (p.getProperty(kPropDecoding, 0) != 0 ||
           p.getProperty(kPropWaveformProgress, 0) < points - 1) {
        if (t.decoded == 0 && p.getProperty(kPropDecoding, 0) == 0) t.decoded = secondsSince(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    t.overview = secondsSince(t0);
    if (t.decoded == 0) t.decoded = t.overview;
    t.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    p.close();
    return "";
}

// mpg123's own decode of the whole file to nowhere.
std::string plainDecode(const std::string& path, double& seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string command = "mpg123 -q -s '" + path + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return "mpg123 failed";
    seconds = secondsSince(t0);
    return "";
}

// Ours and mpg123 in turn, range(1) times; medians, and the overview's time over the
// plain decode's (the median of the runs' ratios).
void overviewAgainstDecode(benchmark::State& state) {
    const std::string path = mp3File(int(state.range(0)));
    if (path.empty()) {
        state.SkipWithError("sox or lame could not make the MP3");
        return;
    }
    Medians m;
    for (auto _ : state) {
        for (int rep = 0; rep < state.range(1); ++rep) {
            LoadTimes t;
            double plain = 0;
            std::string error = loadToOverview(path, t);
            if (error.empty()) error = plainDecode(path, plain);
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                return;
            }
            m.add("open_ms", t.opened * 1000);
            m.add("first_audible_ms", t.firstAudible * 1000);
            m.add("decoded_s", t.decoded);
            m.add("overview_cpu_s", t.cpu);
            m.add("overview_s", t.overview);
            m.add("overview_floor_s", overviewFloorSeconds(t.frames));
            m.add("mpg123_s", plain);
            m.add("overview_over_decode", t.overview / plain);
        }
    }
    m.report(state);
    state.SetLabel(std::to_string(state.range(0)) + " min, " + std::to_string(state.range(1)) +
                   " runs");
}

BENCHMARK(overviewAgainstDecode)
    ->Args({5, 5})
    ->Args({90, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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
