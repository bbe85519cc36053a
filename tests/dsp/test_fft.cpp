#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dsp/TempoEvaluationAllowance.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "tests/support/TestSupport.h"

namespace {

// The packing every reader of the transform relies on: X0 and X(n/2) in the first two
// slots, then real and imaginary parts of X1..X(n/2-1), checked against a plain DFT.
TEST(Fft, RealTransformPacking) {
    for (int n : {1024, 8192}) {
        std::vector<double> x(n), a;
        std::mt19937 rng(n);
        std::uniform_real_distribution<double> u(-1, 1);
        for (auto& v : x) v = u(rng);
        a = x;
        realFft(a.data(), n);
        for (int k : {0, 1, 7, n / 4 + 3, n / 2 - 1, n / 2}) {
            std::complex<double> sum = 0;
            for (int i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2 * M_PI * k * i / n);
            double re, im = 0;
            if (k == 0) {
                re = a[0];
            } else if (k == n / 2) {
                re = a[1];
            } else {
                re = a[2 * k];
                im = a[2 * k + 1];
            }
            EXPECT_NEAR(re, sum.real(), 1e-9) << n << " " << k;
            EXPECT_NEAR(std::fabs(im), std::fabs(sum.imag()), 1e-9) << n << " " << k;
        }
    }
}

// The power spectrum is the packed transform's squares of the windowed frame, bin 0
// holding X0 and X(n/2) together as the packing puts them: a signal with energy at DC, at
// the Nyquist frequency and in between, one frame of one buffer. The tempo detector is
// off: it writes a value of its own into bin 0.
TEST(Fft, PowerSpectrumIsThePackedTransformSquared) {
    constexpr int n = 1024;
    std::vector<double> frame(n);
    for (int i = 0; i < n; ++i)
        frame[i] =
            2000 + (i % 2 ? -4000 : 4000) + std::round(1000 * std::sin(2 * M_PI * 37 * i / n));
    fft f(44100);
    f.configure(1, n, 1);
    f.setParameter(4, 0);
    int made = 0;
    for (double s : frame) made += f.addSample(float(s));
    ASSERT_EQ(made, 1);
    float power[fft::kPowerBinsCopied];
    f.getPowerSpectrum(power);

    std::vector<double> a(n);
    for (int i = 0; i < n; ++i)
        a[i] = frame[i] * (0.53836 - 0.46164 * std::cos(2 * M_PI * i / (n - 1))) / 32767;
    realFft(a.data(), n);
    for (int k : {0, 1, 36, 37, 38, 200, n / 2 - 1}) {
        const double expected = a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1];
        EXPECT_NEAR(power[k], expected, 1e-6 * expected + 1e-9) << k;
    }
    // Without X(n/2) bin 0 would be a fraction of this: the alternating part is the larger.
    EXPECT_GT(power[0], 1.5 * a[0] * a[0]);
}

std::vector<float> readMono16(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    return s;
}

// Band values of sox-made tones and noise equal the band sums numpy computes from the
// same windowed frames, with the same running peaks.
TEST(Fft, BandsAgreeWithNumpy) {
    testsupport::TempDir dir;
    const std::string script = dir.file("bands.py");
    std::ofstream(script) << R"(import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype='<i2').astype(np.float64)
n, hop, window_type = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
i = np.arange(n)
if window_type == 0:
    w = (0.355768 - 0.487396*np.cos(2*np.pi*i/n) + 0.144232*np.cos(4*np.pi*i/n)
         - 0.012604*np.cos(6*np.pi*i/n)) / 32767
else:
    w = (0.53836 - 0.46164*np.cos(2*np.pi*i/(n-1))) / 32767
x = np.concatenate([np.zeros(n - hop), x])
widths = {32: [1,1,1,1,1,2,2,2,2,3,3,4,4,5,5,6,6,8,8,9,10,11,12,14,15,17,18,20,21,24,25,26],
          16: [2,2,3,4,5,7,9,11,14,17,21,30,35,40,50,59]}
peaks = {32: np.zeros(32), 16: np.zeros(16)}
out = []
for m in range((len(x) - n) // hop + 1):
    p = np.abs(np.fft.rfft(x[m*hop:m*hop+n] * w)) ** 2
    row = []
    for count in (16, 32):
        edges = np.concatenate([[1], 1 + np.cumsum(widths[count])])
        for b in range(count):
            peaks[count][b] *= 0.9995
            if peaks[count][b] > 65000: peaks[count][b] = 64000
            level = np.sqrt(p[edges[b]:edges[b+1]].sum())
            peaks[count][b] = max(peaks[count][b], level)
            row.append(level / peaks[count][b] if peaks[count][b] > 0 else 0.0)
    out.append(row)
np.array(out, dtype=np.float64).tofile(sys.argv[2])
)";
    struct Case {
        const char* synth;
        int n, k, window;
    } cases[] = {
        {"synth 1.5 sine 440 vol 0.5", 1024, 2, 1},
        {"synth 1.5 whitenoise vol 0.3", 1024, 2, 1},
        {"synth 1.5 sine 100-9000 vol 0.7", 2048, 4, 0},
        {"synth 1.5 pinknoise vol 0.6 synth sine amod 3", 4096, 2, 1},
    };
    for (const auto& c : cases) {
        const std::string raw = dir.file("t.raw"), ref = dir.file("ref.bin");
        int status = 0;
        testsupport::runCommand(
            "sox -R -n -r 44100 -c 1 -b 16 -e signed -t raw '" + raw + "' " + c.synth + " 2>&1",
            &status);
        ASSERT_EQ(status, 0) << c.synth;
        const int hop = c.n / c.k;
        testsupport::runCommand("/usr/bin/python3 '" + script + "' '" + raw + "' '" + ref + "' " +
                                    std::to_string(c.n) + " " + std::to_string(hop) + " " +
                                    std::to_string(c.window),
                                &status);
        ASSERT_EQ(status, 0);
        std::ifstream rf(ref, std::ios::binary);
        std::vector<char> rb((std::istreambuf_iterator<char>(rf)), {});
        std::vector<double> expected(rb.size() / sizeof(double));
        std::memcpy(expected.data(), rb.data(), expected.size() * sizeof(double));

        fft f(44100);
        f.configure(c.k, c.n, c.window);
        std::vector<float> got;
        for (float s : readMono16(raw)) {
            if (f.addSample(s) != 1) continue;
            float b16[16], b32[32];
            ASSERT_GE(f.getSpectrum(b16, 48, 0, b32), 0);
            got.insert(got.end(), b16, b16 + 16);
            got.insert(got.end(), b32, b32 + 32);
        }
        ASSERT_GE(got.size(), 48u * 20) << c.synth;
        ASSERT_LE(got.size(), expected.size()) << c.synth;
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-4 * std::fabs(expected[i]) + 1e-6)
                << c.synth << " frame " << i / 48 << " value " << i % 48;
    }
}

}  // namespace

// Lets the tests set the detector's result directly.
class BpmDetectionProbe {
public:
    static void setResult(bpm_detection& d, float bpm, float confidence) {
        d.storeBpm(bpm, confidence);
    }
    // The frame time (ms) of the detector's latest tempo evaluation.
    static double lastEvaluation(const bpm_detection& d) { return d.lastEvaluation; }
};

namespace {

std::vector<int> framePositions(fft& f, int samples) {
    std::vector<int> at;
    for (int i = 1; i <= samples; ++i)
        if (f.addSample(0.5f) == 1) at.push_back(i);
    return at;
}

TEST(Fft, EdgeCases) {
    {
        SCOPED_TRACE("defaults: the first frame after 512 samples, then every 512");
        fft f(44100);
        EXPECT_EQ(framePositions(f, 1600), (std::vector<int>{512, 1024, 1536}));
    }
    {
        SCOPED_TRACE("three buffers of 1024 start at 0, 341 and 682");
        fft f(44100);
        f.setParameter(1, 3);
        EXPECT_EQ(framePositions(f, 1400), (std::vector<int>{342, 683, 1024, 1366}));
    }
    {
        SCOPED_TRACE("a silent band reads 0; the first level of a band exactly 1");
        fft f(44100);
        float bands[16] = {};
        // 44100 * 20 / 1024 Hz lies in bin 20, which belongs to band 6 (bins 19..25).
        int produced = 0;
        for (int i = 0; produced == 0; ++i)
            produced = f.addSample(float(10000 * std::sin(2 * M_PI * 20 * i / 1024.0)));
        ASSERT_GE(f.getSpectrum(bands, 16, 0), 0);
        EXPECT_EQ(bands[6], 1.0f);
        float power[512];
        f.getPowerSpectrum(power);
        EXPECT_EQ(std::max_element(power + 1, power + 512) - power, 20);
        fft quiet(44100);
        for (int i = 0; i < 512; ++i) quiet.addSample(0);
        ASSERT_GE(quiet.getSpectrum(bands, 16, 0), -1);
        for (float b : bands) EXPECT_EQ(b, 0.0f);
    }
    {
        SCOPED_TRACE("getSpectrum: -1 before the first frame and on a repeat, untouched");
        fft f(44100);
        float bands[16];
        std::fill(bands, bands + 16, 7.0f);
        EXPECT_EQ(f.getSpectrum(bands, 16, 0), -1);
        for (int i = 0; i < 512; ++i) f.addSample(float(i % 50) * 100);
        EXPECT_NEAR(f.getSpectrum(bands, 16, 0), 512 / 44.1, 1e-9);
        std::fill(bands, bands + 16, 7.0f);
        EXPECT_EQ(f.getSpectrum(bands, 16, 0), -1);
        for (float b : bands) EXPECT_EQ(b, 7.0f);
    }
    {
        SCOPED_TRACE("a latency of 20 ms or more picks the newest frame that old");
        fft f(44100);
        for (int i = 0; i < 512 * 12; ++i) f.addSample(float(i % 31) * 50);
        const double now = 512 * 12 / 44.1, hop = 512 / 44.1;
        float bands[16];
        const double first = f.getSpectrum(bands, 16, 40);
        EXPECT_LE(first, now - 40);
        EXPECT_GT(first, now - 40 - hop);
        // Asked again with no new samples, the wanted time moves on by 15 ms.
        const double second = f.getSpectrum(bands, 16, 40);
        EXPECT_LE(second, now - 40 + 15);
        EXPECT_GT(second, first);
    }
    {
        SCOPED_TRACE("frame times follow the positions: 44100 is 1000 ms at 44100 Hz");
        fft f(44100);
        int last = 0;
        for (int p = 44100 - 511; p <= 44100; ++p) last = f.addSampleAt(p, 1000);
        EXPECT_EQ(last, 1);
        float bands[16];
        EXPECT_DOUBLE_EQ(f.getSpectrum(bands, 16, 0), 1000);
    }
    {
        SCOPED_TRACE("the counter wraps from 2147483645 to 0");
        fft f(44100);
        float bands[16];
        for (int i = 0; i < 512; ++i) f.addSample(100);
        ASSERT_GT(f.getSpectrum(bands, 16, 0), 0);
        for (int i = 0; i < 510; ++i) f.addSample(100);
        EXPECT_EQ(f.addSampleAt(2147483645, 100), 0);
        EXPECT_EQ(f.addSample(100), 1);
        EXPECT_EQ(f.getSpectrum(bands, 16, 0), 0);
    }
    {
        SCOPED_TRACE("getBpm: 300 is a tempo, 300.5 and negative values are not");
        fft f(44100);
        for (auto [set, shown] :
             {std::pair{300.0f, 300.0f}, {300.5f, 0.0f}, {-1.0f, 0.0f}, {128.25f, 128.25f}}) {
            BpmDetectionProbe::setResult(*f.getBpmDetection(), set, 250.7f);
            EXPECT_EQ(f.getBpm(), shown) << set;
        }
        EXPECT_EQ(f.getBpmConfidence(), 250);
        EXPECT_EQ(f.getBpmDetection()->getParameter(1), 99);
    }
}

// A buffer's samples handed over in runs make the frames that the same samples make one
// at a time: each run stops at the sample that completes a frame, which is then taken
// (same bands, same time), and the tempo comes out the same. Mono and stereo buffers.
TEST(Fft, RunsOfSamplesAreTheSamplesOneByOne) {
    const int frames = 44100 * 12;
    std::vector<int16_t> stereo(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const int beat = i % 22050;  // 120 BPM: a decaying low thump on every beat
        stereo[2 * size_t(i)] = int16_t(
            std::lround(20000 * std::exp(-beat / 2000.0) * std::sin(2 * M_PI * 60 * i / 44100.0) +
                        500 * std::sin(2 * M_PI * 3000 * i / 44100.0)));
        stereo[2 * size_t(i) + 1] = int16_t(i % 100);
    }
    const int first = 1000;  // a track position, so frame times follow it
    struct Frame {
        int at;
        double time;
        std::vector<float> bands;
        bool operator==(const Frame&) const = default;
    };
    auto take = [](fft& f, int at, std::vector<Frame>& out) {
        float bands[16];
        const double time = f.getSpectrum(bands, 16, 0);
        out.push_back({at, time, std::vector<float>(bands, bands + 16)});
    };
    fft oneByOne(44100);
    std::vector<Frame> expected;
    for (int i = 0; i < frames; ++i)
        if (oneByOne.addSampleAt(first + i, stereo[2 * size_t(i)]) == 1)
            take(oneByOne, first + i, expected);
    ASSERT_GT(expected.size(), 1000u);
    ASSERT_GT(oneByOne.getBpm(), 0);
    for (int stride : {2, 1}) {
        const std::vector<int16_t> pcm = stride == 2 ? stereo : [&] {
            std::vector<int16_t> left(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i) left[size_t(i)] = stereo[2 * size_t(i)];
            return left;
        }();
        for (int run : {1, 700, 8192}) {
            fft runs(44100);
            std::vector<Frame> got;
            for (int at = 0; at < frames;) {
                bool frameMade = false;
                const int count = std::min(run, frames - at);
                const int taken = runs.addSamplesAt(first + at, pcm.data() + size_t(at) * stride,
                                                    stride, count, frameMade);
                ASSERT_GT(taken, 0);
                ASSERT_TRUE(frameMade || taken == count);
                at += taken;
                if (frameMade) take(runs, first + at - 1, got);
            }
            EXPECT_TRUE(got == expected) << "stride " << stride << ", runs of " << run;
            EXPECT_EQ(runs.getBpm(), oneByOne.getBpm())
                << "stride " << stride << ", runs of " << run;
            EXPECT_EQ(runs.getBpmConfidence(), oneByOne.getBpmConfidence());
        }
    }
}

// Sizes and counts outside what the tables and band layouts were made for come from
// skins and controllers: they leave the analyser as it was.
TEST(Fft, OutOfRangeConfigurationChangesNothing) {
    struct Case {
        int id;
        double value;
    } cases[] = {{0, 512}, {0, 1000}, {0, 3000}, {0, 16384}, {0, -1024}, {0, 1e12},
                 {1, 0},   {1, 17},   {1, -3},   {2, 2},     {2, -1}};
    for (const auto& c : cases) {
        fft f(44100);
        f.setParameter(c.id, c.value);
        EXPECT_EQ(f.getParameter(0), 1024) << c.id << " " << c.value;
        EXPECT_EQ(f.getParameter(1), 2) << c.id << " " << c.value;
        EXPECT_EQ(f.getParameter(2), 1) << c.id << " " << c.value;
        EXPECT_EQ(framePositions(f, 1100), (std::vector<int>{512, 1024})) << c.id << " " << c.value;
    }
    fft f(44100);
    f.setParameter(0, 8192);
    f.setParameter(1, 16);
    f.setParameter(2, 0);
    EXPECT_EQ(f.getParameter(0), 8192);
    EXPECT_EQ(f.getParameter(1), 16);
    EXPECT_EQ(f.getParameter(2), 0);
    EXPECT_EQ(framePositions(f, 1100), (std::vector<int>{512, 1024}));
}

// An audio thread's stereo blocks make the frames, spectra and tempo that their mono mix
// makes one sample at a time, in blocks that end before, on and after a frame's last sample.
TEST(Fft, StereoBlocksAreTheirMonoSamplesOneByOne) {
    const int frames = 44100 * 12;
    std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
    for (int i = 0; i < frames; ++i) {
        const int beat = i % 21000;  // 126 BPM: a decaying low thump on every beat
        left[size_t(i)] =
            float(20000 * std::exp(-beat / 2000.0) * std::sin(2 * M_PI * 60 * i / 44100.0));
        right[size_t(i)] =
            float(600 * std::sin(2 * M_PI * 3000 * i / 44100.0)) + 0.3f * float(i % 7);
    }
    for (int block : {128, 300, 512}) {
        fft oneByOne(44100), blocks(44100);
        for (int at = 0; at < frames; at += block) {
            const int count = std::min(block, frames - at);
            int made = 0;
            for (int i = at; i < at + count; ++i)
                made = std::max(made,
                                oneByOne.addSample(static_cast<float>(
                                    (double(left[size_t(i)]) + double(right[size_t(i)])) * 0.5)));
            ASSERT_EQ(blocks.addStereoBlock(left.data() + at, right.data() + at, count), made)
                << at;
            float expected[16], got[16];
            const double expectedTime = oneByOne.getSpectrum(expected, 16, 0);
            ASSERT_EQ(blocks.getSpectrum(got, 16, 0), expectedTime) << at;
            if (expectedTime >= 0) {
                ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << at;
            }
        }
        ASSERT_GT(oneByOne.getBpm(), 0);
        EXPECT_EQ(blocks.getBpm(), oneByOne.getBpm()) << block;
        EXPECT_EQ(blocks.getBpmConfidence(), oneByOne.getBpmConfidence()) << block;
    }
}

// Four decks started together fall due for their tempo evaluations in the same audio
// block. Under the audio thread's allowance of one evaluation a block they take turns, each
// within a few blocks of its frame, still every 500 ms of frame time, and each reads the
// tempo it reads with no allowance (where, as on a loading thread, all four pile up).
TEST(Fft, DetectorsFedTogetherTakeTurnsToEvaluate) {
    constexpr double kRate = 44100;
    constexpr int kDecks = 4, kBlock = 128, kHop = 512;  // a frame every 512 samples
    const int frames = int(kRate * 8);
    std::vector<float> left(static_cast<size_t>(frames)), right(left.size());
    for (int i = 0; i < frames; ++i) {
        const int beat = i % 22050;  // 120 BPM: a decaying low thump on every beat
        left[size_t(i)] =
            float(20000 * std::exp(-beat / 2000.0) * std::sin(2 * M_PI * 60 * i / kRate));
        right[size_t(i)] = float(500 * std::sin(2 * M_PI * 3000 * i / kRate));
    }
    struct Evaluation {
        int block;
        double time;
    };
    struct Run {
        std::vector<Evaluation> evaluations[kDecks];
        std::vector<int> perBlock;
        float bpm[kDecks];
    };
    auto run = [&](int allowance) {
        Run r;
        std::vector<std::unique_ptr<fft>> decks;
        for (int d = 0; d < kDecks; ++d) decks.push_back(std::make_unique<fft>(kRate));
        double last[kDecks] = {};
        for (int at = 0, block = 0; at + kBlock <= frames; at += kBlock, ++block) {
            std::optional<TempoEvaluationAllowance> scope;
            if (allowance > 0) scope.emplace(allowance);
            int evaluated = 0;
            for (int d = 0; d < kDecks; ++d) {
                decks[d]->addStereoBlock(left.data() + at, right.data() + at, kBlock);
                const double t = BpmDetectionProbe::lastEvaluation(*decks[d]->getBpmDetection());
                if (t == last[d]) continue;
                last[d] = t;
                r.evaluations[d].push_back({block, t});
                ++evaluated;
            }
            r.perBlock.push_back(evaluated);
        }
        for (int d = 0; d < kDecks; ++d) r.bpm[d] = decks[d]->getBpm();
        return r;
    };
    const Run alone = run(0), turns = run(1);
    EXPECT_EQ(*std::max_element(alone.perBlock.begin(), alone.perBlock.end()), kDecks)
        << "with no allowance the four decks evaluate in one block";
    EXPECT_EQ(*std::max_element(turns.perBlock.begin(), turns.perBlock.end()), 1);
    const double hopMs = kHop / kRate * 1000;
    for (int d = 0; d < kDecks; ++d) {
        SCOPED_TRACE("deck " + std::to_string(d + 1));
        const auto& e = turns.evaluations[d];
        // 8 s of frames: one evaluation a little over every 500 ms.
        EXPECT_GE(e.size(), 14u);
        EXPECT_EQ(e.size(), alone.evaluations[d].size());
        for (size_t i = 0; i < e.size(); ++i) {
            // The block that made the frame the evaluation fell due at, and the turn it waited.
            const int due = int((e[i].time / 1000 * kRate - 1) / kBlock);
            EXPECT_GE(e[i].block, due);
            EXPECT_LT(e[i].block, due + kDecks) << i;
            if (i > 0) {
                EXPECT_GT(e[i].time - e[i - 1].time, 500) << i;
                EXPECT_LT(e[i].time - e[i - 1].time, 500 + hopMs + 1e-6) << i;
            }
        }
        EXPECT_NEAR(turns.bpm[d], 120, 0.5);
        EXPECT_NEAR(turns.bpm[d], alone.bpm[d], 0.01);
    }
}

}  // namespace
