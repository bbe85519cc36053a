// The timecode signal library's building blocks: the 256-point FFT (complex and real)
// beside FFTW's single-precision plans, with the largest difference between the two
// reported as a counter relative to the largest bin; Viterbi decoding of the position
// words in words per second for each code; the half-band decimator in input samples per
// second.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio_io/timecode/Fft256.h"
#include "audio_io/timecode/HalfbandDecimator.h"
#include "audio_io/timecode/TrellisCode.h"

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

}  // namespace

BENCHMARK_MAIN();
