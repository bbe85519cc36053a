// The timecode signal library's building blocks: the 256-point FFT (complex and real)
// beside FFTW's single-precision plans, with the largest difference between the two
// reported as a counter relative to the largest bin; Viterbi decoding of the position
// words in words per second for each code; the half-band decimator in input samples per
// second; and the speed of every signal type through the library's context (SignalSpeed),
// with how fast it locks, how much noise it stands and which record speeds it follows,
// printed beside the targets; and the same for the positions of whole generated signals
// (SignalPosition).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/HalfbandDecimator.h"
#include "audio_io/timecode/TimecodeDecoder.h"
#include "audio_io/timecode/TrellisCode.h"
#include "tests/fixtures/timecode/PilotEncoder.h"
#include "tests/fixtures/timecode/SignalEncoder.h"

// The table-driven decoder on the generated record of each kind (TableDecoder/<kind>):
// decoding speed in multiples of real time, and, measured once beside the timing, how soon
// it finds the position (lock_ms: signal time to the first correct position at speed 1,
// -1 if none), how much white noise it stands (min_snr_db: the lowest SNR, in 1-dB steps
// down from 40 dB, at which 99 % of 10 s of positions after lock stay within a code word),
// and which speeds it locks to and holds (pitch_low, pitch_high: the outermost speeds in
// 0.05 steps from 1.0, within 0.1 to 3.0). wrong_pct is the share of the decoded positions
// (before and after lock) that were not within a code word, over the noise levels it
// holds: a faster lock must not buy wrong positions. The project's targets are printed
// beside them (25 ms, 20 dB, 0.5 to 1.5); nothing is asserted.
#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"
#include "tests/fixtures/TimecodeSignal.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tablebench {

constexpr double kRate = 44100;
constexpr double kStartPeak = 100000;

struct Subject {
    timecodesignal::Record record;
    std::unique_ptr<TimecodeTable> table;
    double rms = 0;
};

Subject& subject(int kind) {
    static std::unique_ptr<Subject> subjects[8];
    if (!subjects[kind]) {
        auto s = std::make_unique<Subject>();
        s->record = timecodesignal::Record::coded(kind, 260000);
        if (kind != 4) {
            const std::string path = "/tmp/cvn-bench-table-" + std::to_string(kind) + ".dat";
            s->record.writeTable(path);
            s->table = TimecodeTable::read(path, kind);
            std::remove(path.c_str());
        }
        double sum = 0;
        int n = 0;
        timecodesignal::Player p(s->record, kRate, kStartPeak);
        p.play(1.0, int(kRate), [&](float l, float r) {
            sum += double(l) * l + double(r) * r;
            n += 2;
        });
        s->rms = std::sqrt(sum / n);
        subjects[kind] = std::move(s);
    }
    return *subjects[kind];
}

struct Trial {
    double lockMs = -1;
    double heldShare = 0;  // checks after lock within a code word
    long decoded = 0;      // new positions, before and after lock
    long wrong = 0;        // of those, not within a code word
};

// Plays `seconds` of the record at `speed` with white noise at snrDb (none when above 100).
Trial run(int kind, double speed, double seconds, double snrDb, unsigned seed = 1) {
    Subject& s = subject(kind);
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, kind);
    d.setParameter(kVinylLeadIn, 0);
    d.setTable(s.table.get());
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, float(s.rms * std::pow(10.0, -snrDb / 20)));
    const bool noisy = snrDb <= 100;
    const double lead = kind == 0 ? 20000 : (kind == 2 || kind == 6) ? 3900 : 0;
    const double word = timecodesignal::peaksPerWord(kind) * timecodesignal::msPerPeak(kind);
    timecodesignal::Player p(s.record, kRate, kStartPeak);
    Trial t;
    long frames = 0, checks = 0, held = 0;
    const auto correct = [&] {
        return std::fabs(d.getPositionMs() - (s.record.positionMs(p.theta) - lead)) <= word;
    };
    p.play(speed, int(seconds * kRate), [&](float l, float r) {
        if (noisy) {
            l += noise(rng);
            r += noise(rng);
        }
        d.processSample(l, r);
        ++frames;
        const bool locked = t.lockMs >= 0;
        if (d.hasNewPosition()) {
            ++t.decoded;
            if (!correct())
                ++t.wrong;
            else if (t.lockMs < 0)
                t.lockMs = frames * 1000.0 / kRate;
        }
        if (locked && frames % 50 == 0) {
            ++checks;
            if (correct()) ++held;
        }
    });
    t.heldShare = checks > 0 ? double(held) / checks : 0;
    return t;
}

bool holds(const Trial& t) { return t.lockMs >= 0 && t.heldShare >= 0.99; }

void BM_TableDecoder(benchmark::State& state, int kind) {
    Subject& s = subject(kind);
    std::vector<float> left, right;
    timecodesignal::Player p(s.record, kRate, kStartPeak);
    p.play(1.0, int(kRate), [&](float l, float r) {
        left.push_back(l);
        right.push_back(r);
    });
    TableDecoder d(kRate);
    d.setParameter(kVinylKind, kind);
    d.setTable(s.table.get());
    for (auto _ : state) {
        for (size_t i = 0; i < left.size(); ++i) d.processSample(left[i], right[i]);
        benchmark::DoNotOptimize(d.getPositionMs());
    }
    // Seconds of signal per second of processing: multiples of real time.
    state.counters["x_realtime"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);

    state.counters["lock_ms"] = run(kind, 1.0, 1.0, 1e9).lockMs;
    double snr = 41;
    long decoded = 0, wrong = 0;
    for (int db = 40; db >= 0; --db) {
        const Trial t = run(kind, 1.0, 10.0, db);
        if (!holds(t)) break;
        snr = db;
        decoded += t.decoded;
        wrong += t.wrong;
    }
    state.counters["min_snr_db"] = snr > 40 ? -1 : snr;
    state.counters["wrong_pct"] = decoded > 0 ? 100.0 * double(wrong) / double(decoded) : -1;
    double low = 1.0, high = 1.0;
    for (int k = 1; 1.0 - 0.05 * k >= 0.1 - 1e-9 && holds(run(kind, 1.0 - 0.05 * k, 2.0, 1e9)); ++k)
        low = 1.0 - 0.05 * k;
    for (int k = 1; 1.0 + 0.05 * k <= 3.0 + 1e-9 && holds(run(kind, 1.0 + 0.05 * k, 2.0, 1e9)); ++k)
        high = 1.0 + 0.05 * k;
    state.counters["pitch_low"] = low;
    state.counters["pitch_high"] = high;
    state.counters["target_lock_ms"] = 25;
    state.counters["target_snr_db"] = 20;
    state.counters["target_pitch_low"] = 0.5;
    state.counters["target_pitch_high"] = 1.5;
}

const bool registered = [] {
    for (int kind : {0, 1, 2, 4, 6})
        benchmark::RegisterBenchmark(("TableDecoder/" + std::to_string(kind)).c_str(),
                                     BM_TableDecoder, kind)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    return true;
}();

}  // namespace tablebench

namespace {

std::vector<float> signal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}

double relativeError(const float* got, const float* want, int n) {
    double largest = 0.0, error = 0.0;
    for (int i = 0; i < n; ++i) {
        largest = std::max(largest, std::fabs(double(want[i])));
        error = std::max(error, std::fabs(double(got[i]) - double(want[i])));
    }
    return error / largest;
}

void BM_Fft256Forward(benchmark::State& state) {
    const Fft256 fft;
    const std::vector<float> input = signal(512, 1);
    std::vector<float> data = input;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), data.begin());
        fft.forward(data.data());
        benchmark::DoNotOptimize(data.data());
    }
    auto* ref = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 256));
    fftwf_plan plan = fftwf_plan_dft_1d(256, ref, ref, FFTW_FORWARD, FFTW_ESTIMATE);
    std::copy(input.begin(), input.end(), reinterpret_cast<float*>(ref));
    fftwf_execute(plan);
    state.counters["error"] = relativeError(data.data(), reinterpret_cast<float*>(ref), 512);
    fftwf_destroy_plan(plan);
    fftwf_free(ref);
}
BENCHMARK(BM_Fft256Forward);

void BM_FftwComplex256(benchmark::State& state) {
    const std::vector<float> input = signal(512, 1);
    auto* data = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 256));
    fftwf_plan plan = fftwf_plan_dft_1d(256, data, data, FFTW_FORWARD, FFTW_MEASURE);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), reinterpret_cast<float*>(data));
        fftwf_execute(plan);
        benchmark::DoNotOptimize(data);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(data);
}
BENCHMARK(BM_FftwComplex256);

void BM_Fft256ForwardReal(benchmark::State& state) {
    const Fft256 fft;
    const std::vector<float> input = signal(256, 2);
    std::vector<float> data = input;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), data.begin());
        fft.forwardReal(data.data());
        benchmark::DoNotOptimize(data.data());
    }
    // FFTW's half spectrum in the packed layout: (X[0], X[128]), then X[1..127].
    std::vector<float> in = input;
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 129));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in.data(), out, FFTW_ESTIMATE);
    std::copy(input.begin(), input.end(), in.begin());
    fftwf_execute(plan);
    std::vector<float> packed(256);
    packed[0] = out[0][0];
    packed[1] = out[128][0];
    for (int k = 1; k < 128; ++k) packed[2 * k] = out[k][0], packed[2 * k + 1] = out[k][1];
    state.counters["error"] = relativeError(data.data(), packed.data(), 256);
    fftwf_destroy_plan(plan);
    fftwf_free(out);
}
BENCHMARK(BM_Fft256ForwardReal);

void BM_FftwReal256(benchmark::State& state) {
    const std::vector<float> input = signal(256, 2);
    std::vector<float> in(256);
    auto* out = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 129));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in.data(), out, FFTW_MEASURE);
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), in.begin());
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
}
BENCHMARK(BM_FftwReal256);

// Viterbi decoding of noisy words: the code (0 8-state phase, 1 16-state phase, 2 16-point),
// its points, tail points and bits.
void BM_ViterbiWords(benchmark::State& state) {
    Psk8TrellisCode small(3), large(4);
    Qam16TrellisCode qam(4);
    struct Shape {
        TrellisCode* code;
        int count, tail, bits;
    } shapes[] = {{&small, 10, 3, 17}, {&large, 11, 2, 18}, {&qam, 8, 2, 20}};
    const Shape& s = shapes[state.range(0)];
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 0.1);
    constexpr int kWords = 64;
    std::vector<double> re(kWords * 16), im(kWords * 16), metrics(16);
    std::vector<std::int32_t> survivors(16);
    for (int w = 0; w < kWords; ++w) {
        int st = 0;
        s.code->encode(rng() & ((1u << s.bits) - 1), &re[w * 16], &im[w * 16], &st, s.bits, s.tail);
        for (int j = 0; j < s.count; ++j)
            re[w * 16 + j] += noise(rng), im[w * 16 + j] += noise(rng);
    }
    int w = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.code->decode(&re[w * 16], &im[w * 16], s.count, s.tail,
                                                metrics.data(), survivors.data()));
        w = (w + 1) % kWords;
    }
    state.counters["words/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViterbiWords)->Arg(0)->Arg(1)->Arg(2);

// One stage (the speed detector's) and two; 1024-sample stereo blocks.
void BM_HalfbandDecimator(benchmark::State& state) {
    HalfbandDecimator d(int(state.range(0)));
    const std::vector<float> left = signal(1024, 4), right = signal(1024, 5);
    std::vector<float> outL(1024), outR(1024);
    int count = 0;
    for (auto _ : state) {
        d.process(left.data(), right.data(), outL.data(), outR.data(), 1024, &count);
        benchmark::DoNotOptimize(outL.data());
    }
    state.counters["samples/s"] =
        benchmark::Counter(double(state.iterations()) * 1024, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HalfbandDecimator)->Arg(1)->Arg(2);

// --- speed of the signal types -------------------------------------------------------------
constexpr int kBlock = 64;
constexpr double kRate = 44100;
// A block's speed counts as right within 1 %; a held lock keeps 99 % of blocks right.
constexpr double kSpeedTolerance = 0.01;
constexpr double kHeldShare = 0.99;

struct SignalContext {
    explicit SignalContext(int type) : context(createTimecodeDecoder(512, kRate)) {
        // As the signal decoder sets the library up.
        setTimecodeLevelDb(context, -37);
        setTimecodeLevelSlope(context, 2);
        setTimecodeSignalType(context, type);
    }
    ~SignalContext() { destroyTimecodeDecoder(context); }
    SignalContext(const SignalContext&) = delete;
    SignalContext& operator=(const SignalContext&) = delete;
    // Decodes one block; the block's first speed.
    double block(float* left, float* right) {
        double speeds[3], levels[3], positions[3];
        int count = 3;
        decodeTimecodeBlock(context, left, right, kBlock, speeds, levels, positions, &count);
        return getTimecodeSpeed(context);
    }
    TimecodeDecoder* context;
};

std::vector<double> blockSpeeds(int type, pilot::Stereo s) {
    SignalContext c(type);
    std::vector<double> speeds;
    for (int at = 0; at + kBlock <= s.frames(); at += kBlock)
        speeds.push_back(c.block(s.left.data() + at, s.right.data() + at));
    return speeds;
}

bool right(double got, double want) {
    return std::fabs(got - want) <= kSpeedTolerance * std::fabs(want);
}

int lockBlock(const std::vector<double>& speeds, double want) {
    for (size_t i = 0; i < speeds.size(); ++i)
        if (right(speeds[i], want)) return int(i);
    return -1;
}

bool locksAndHolds(const std::vector<double>& speeds, double want) {
    const int lock = lockBlock(speeds, want);
    if (lock < 0) return false;
    const long held = std::count_if(speeds.begin() + lock, speeds.end(),
                                    [&](double v) { return right(v, want); });
    return double(held) >= kHeldShare * double(speeds.size() - size_t(lock));
}

struct SignalFigures {
    double lockMs, minSnrDb, pitchLow, pitchHigh;
    // Positions only: the slowest lock over the start phases, and the share of reported
    // positions that were wrong, in %.
    double lockWorstMs = std::nan("");
    double wrongPct = std::nan("");
};

// The outermost speeds, in 0.05 steps from 1.0 within 0.1 to 3.0, at which holdsAt holds.
template <typename HoldsAt>
void scanPitch(SignalFigures& f, HoldsAt holdsAt) {
    f.pitchLow = f.pitchHigh = std::nan("");
    for (int k = 0; 1.0 - 0.05 * k >= 0.1 - 1e-9 && holdsAt(1.0 - 0.05 * k); ++k)
        f.pitchLow = 1.0 - 0.05 * k;
    for (int k = 0; 1.0 + 0.05 * k <= 3.0 + 1e-9 && holdsAt(1.0 + 0.05 * k); ++k)
        f.pitchHigh = 1.0 + 0.05 * k;
}

// The figures and the project's targets beside them, as counters.
void reportFigures(benchmark::State& state, const SignalFigures& f) {
    // A block's duration at 44100 Hz, to read the time per block against.
    state.counters["budget_ns"] = kBlock / kRate * 1e9;
    state.counters["lock_ms"] = f.lockMs;
    state.counters["min_snr_db"] = f.minSnrDb;
    state.counters["pitch_low"] = f.pitchLow;
    state.counters["pitch_high"] = f.pitchHigh;
    if (!std::isnan(f.lockWorstMs)) state.counters["lock_worst_ms"] = f.lockWorstMs;
    if (!std::isnan(f.wrongPct)) state.counters["wrong_pct"] = f.wrongPct;
    state.counters["target_lock_ms"] = 25;
    state.counters["target_snr_db"] = 20;
    state.counters["target_pitch_low"] = 0.5;
    state.counters["target_pitch_high"] = 1.5;
}

SignalFigures measure(int type) {
    SignalFigures f{};
    const int lock = lockBlock(blockSpeeds(type, pilot::encode(type, 1.0, int(kRate))), 1.0);
    f.lockMs = lock < 0 ? -1 : (lock + 1) * kBlock * 1000 / kRate;

    // White noise over the whole band, the same for every run; SNR against the pilot's power
    // per channel (a^2 / 2).
    const double amplitude = 0.5;
    const pilot::Stereo clean = pilot::encode(type, 1.0, int(10 * kRate), kRate, amplitude);
    f.minSnrDb = std::nan("");
    for (int snr = 40; snr >= -20; --snr) {
        std::mt19937 rng(60);
        std::normal_distribution<double> noise(
            0.0, std::sqrt(amplitude * amplitude / 2 / std::pow(10.0, snr / 10.0)));
        pilot::Stereo s = clean;
        for (int i = 0; i < s.frames(); ++i) {
            s.left[size_t(i)] += float(noise(rng));
            s.right[size_t(i)] += float(noise(rng));
        }
        if (!locksAndHolds(blockSpeeds(type, s), 1.0)) break;
        f.minSnrDb = snr;
    }

    scanPitch(f, [&](double speed) {
        return locksAndHolds(blockSpeeds(type, pilot::encode(type, speed, int(2 * kRate))), speed);
    });
    return f;
}

// A 64-frame block of the nominal pilot per iteration for signal type state.range(0).
// Not asserted: the figures are read beside the targets.
void SignalSpeed(benchmark::State& state) {
    const int type = int(state.range(0));
    // Measured once per type: the benchmark calls this function several times.
    static std::map<int, SignalFigures> figures;
    if (!figures.count(type)) figures[type] = measure(type);
    const SignalFigures& f = figures[type];

    SignalContext c(type);
    pilot::Stereo s = pilot::encode(type, 1.0, 64 * kBlock);
    int at = 0;
    for (auto _ : state) {
        // The context copies its input, so the same signal can be fed again.
        benchmark::DoNotOptimize(c.block(s.left.data() + at, s.right.data() + at));
        at = (at + kBlock) % s.frames();
    }
    reportFigures(state, f);
}

BENCHMARK(SignalSpeed)->DenseRange(0, 6);

// --- positions of the signal types ---------------------------------------------------------
// The error of a block without a position.
constexpr double kNoPosition = 1e9;

// Each block's last position against the encoded position of the samples the position path
// has seen (the context delays it by its input delay); right within one symbol.
std::vector<double> blockPositionErrors(int type, pilot::Stereo s, const tcsignal::Options& o) {
    SignalContext c(type);
    const int delay = c.context->inputDelay();
    std::vector<double> errors;
    for (int at = 0; at + kBlock <= s.frames(); at += kBlock) {
        double speeds[3], levels[3], positions[3];
        int count = 3;
        decodeTimecodeBlock(c.context, s.left.data() + at, s.right.data() + at, kBlock, speeds,
                            levels, positions, &count);
        const double got = count > 0 ? positions[count - 1] : -1.0;
        errors.push_back(got < 0
                             ? kNoPosition
                             : std::fabs(got - tcsignal::positionAt(type, at + kBlock - delay, o)));
    }
    return errors;
}

// The signal time in ms to the end of the first hop whose position is right: the library
// gives one position per hop of the speed detector, so the lock is read at the hop, not at
// the end of the block that holds it. -1 when no position is right.
double positionLockMs(int type, pilot::Stereo s, const tcsignal::Options& o) {
    SignalContext c(type);
    const int delay = c.context->inputDelay();
    const int hop = c.context->speedDetector().getHop() << c.context->speedDetector().getStages();
    for (int at = 0; at + kBlock <= s.frames(); at += kBlock) {
        double speeds[kBlock], levels[kBlock], positions[kBlock];
        int count = kBlock;
        decodeTimecodeBlock(c.context, s.left.data() + at, s.right.data() + at, kBlock, speeds,
                            levels, positions, &count);
        for (int i = 0; i < count; ++i) {
            const int end = std::min(at + (i + 1) * hop, at + kBlock);
            if (positions[i] >= 0 &&
                std::fabs(positions[i] - tcsignal::positionAt(type, end - delay, o)) <= 1.0)
                return end * 1000 / kRate;
        }
    }
    return -1;
}

int positionLockBlock(const std::vector<double>& errors) {
    for (size_t i = 0; i < errors.size(); ++i)
        if (errors[i] <= 1.0) return int(i);
    return -1;
}

bool positionsHold(const std::vector<double>& errors) {
    const int lock = positionLockBlock(errors);
    if (lock < 0) return false;
    const long held =
        std::count_if(errors.begin() + lock, errors.end(), [](double e) { return e <= 1.0; });
    return double(held) >= kHeldShare * double(errors.size() - size_t(lock));
}

tcsignal::Options positionOptions(double speed) {
    tcsignal::Options o;
    o.speed = speed;
    o.startSymbols = 5000.5;
    return o;
}

// The signal with white noise over the whole band at snrDb below `power`; the same seed
// gives the same noise.
pilot::Stereo withWhiteNoise(pilot::Stereo s, double power, int snrDb, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, std::sqrt(power / std::pow(10.0, snrDb / 10.0)));
    for (int i = 0; i < s.frames(); ++i) {
        s.left[size_t(i)] += float(noise(rng));
        s.right[size_t(i)] += float(noise(rng));
    }
    return s;
}

// Adds the blocks that have a position, and those whose position is wrong, to the counts.
void countWrong(const std::vector<double>& errors, long& reported, long& wrong) {
    for (double e : errors) {
        if (e >= kNoPosition) continue;
        ++reported;
        if (e > 1.0) ++wrong;
    }
}

SignalFigures measurePositions(int type) {
    SignalFigures f{};
    const tcsignal::Options nominal = positionOptions(1.0);
    // The mean and the slowest lock over eight start phases within a symbol: where the first
    // symbol boundary falls decides how soon a whole symbol has been heard, so a single
    // phase could flatter or wrong a decoder. -1 when one of them never locks.
    double sum = 0, worst = 0;
    for (int k = 0; k < 8 && sum >= 0; ++k) {
        tcsignal::Options o = nominal;
        o.startSymbols = 5000 + k / 8.0;
        const double ms = positionLockMs(type, tcsignal::encode(type, int(kRate), o), o);
        sum = ms < 0 ? -1 : sum + ms;
        worst = std::max(worst, ms);
    }
    f.lockMs = sum < 0 ? -1 : sum / 8;
    f.lockWorstMs = sum < 0 ? -1 : worst;

    // White noise over the whole band, the same for every run, against the signal's power.
    const pilot::Stereo clean = tcsignal::encode(type, int(10 * kRate), nominal);
    const double power = tcsignal::power(clean);
    f.minSnrDb = std::nan("");
    long reported = 0, wrong = 0;
    for (int snr = 40; snr >= -20; --snr) {
        const std::vector<double> errors =
            blockPositionErrors(type, withWhiteNoise(clean, power, snr, 61), nominal);
        if (!positionsHold(errors)) break;
        f.minSnrDb = snr;
        countWrong(errors, reported, wrong);
    }
    // The acquisition under noise at every start phase too, where a decoder that decides
    // early would first go wrong: the first second at the levels it holds, in 2-dB steps.
    for (int k = 0; k < 8 && !std::isnan(f.minSnrDb); ++k) {
        tcsignal::Options o = nominal;
        o.startSymbols = 5000 + k / 8.0;
        const pilot::Stereo start = tcsignal::encode(type, int(kRate), o);
        for (int snr = 40; snr >= f.minSnrDb; snr -= 2)
            countWrong(blockPositionErrors(type, withWhiteNoise(start, power, snr, 61 + k), o),
                       reported, wrong);
    }
    f.wrongPct = reported > 0 ? 100.0 * double(wrong) / double(reported) : -1;

    scanPitch(f, [&](double speed) {
        const tcsignal::Options o = positionOptions(speed);
        return positionsHold(
            blockPositionErrors(type, tcsignal::encode(type, int(2 * kRate), o), o));
    });
    return f;
}

// A 64-frame block of a whole signal at nominal speed per iteration, positions on, for
// signal type state.range(0). lock_ms is read at the hop, as the mean over start phases
// (lock_worst_ms the slowest); wrong_pct is the share of blocks with a position whose
// position was wrong, over the noise levels it holds (and the first second of every start
// phase at them). Not asserted: the figures are read beside the targets.
void SignalPosition(benchmark::State& state) {
    const int type = int(state.range(0));
    static std::map<int, SignalFigures> figures;
    if (!figures.count(type)) figures[type] = measurePositions(type);
    const SignalFigures& f = figures[type];

    SignalContext c(type);
    pilot::Stereo s = tcsignal::encode(type, 256 * kBlock, positionOptions(1.0));
    int at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.block(s.left.data() + at, s.right.data() + at));
        at = (at + kBlock) % s.frames();
    }
    reportFigures(state, f);
}
BENCHMARK(SignalPosition)->DenseRange(0, 6);

}  // namespace

BENCHMARK_MAIN();
