#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dsp/agc_limiter.h"
#include "tests/dsp/SoxTools.h"

namespace {

using namespace dsptest;

constexpr int kRate = 44100;
// 32767 x 0.97 / 65534 with 0.97 as the double of the float 0.97.
const float kSpikeTarget = float(32767 * double(0.97f) / 65534);

void processBlock(agc_limiter& l, std::vector<float>& left, std::vector<float>& right) {
    float* pair[2] = {left.data(), right.data()};
    l.process(pair, int(left.size()));
}

// A 512-frame block (one whole peak window) at 1000 with one sample at 65534.
std::vector<float> spikeBlock() {
    std::vector<float> b(512, 1000.0f);
    b[100] = 65534;
    return b;
}

TEST(Limiter, ASpikeDropsTheGainAtOnceAndItReleasesSlowly) {
    agc_limiter l(kRate);
    EXPECT_FLOAT_EQ(kSpikeTarget, 0.485f);
    std::vector<float> left = spikeBlock(), right(512, 500.0f);
    processBlock(l, left, right);
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], spikeBlock()[i] * kSpikeTarget) << i;
        ASSERT_EQ(right[i], 500.0f) << i;  // the right channel had no peak
    }
    EXPECT_FLOAT_EQ(float(l.getParameter(10)), kSpikeTarget);

    // The next, quiet blocks release by 1/4051.6875 per sample (4410 samples at 48 kHz).
    std::vector<float> quiet(512, 1000.0f), quietRight(512, 1000.0f);
    processBlock(l, quiet, quietRight);
    const double step = 1 / 4051.6875;
    for (int i : {0, 1, 255, 511})
        EXPECT_NEAR(quiet[size_t(i)] / 1000.0, kSpikeTarget + (i + 1) * step, 2e-5) << i;
    EXPECT_NEAR(l.getParameter(10), kSpikeTarget + 512 * step, 2e-5);
}

TEST(Limiter, WithLimitingOffTheGainOnlyFallsAtTheAttackStep) {
    agc_limiter l(kRate);
    l.setParameter(8, 0);
    EXPECT_EQ(l.getParameter(8), 0);
    std::vector<float> left = spikeBlock(), right(512, 0.0f);
    processBlock(l, left, right);
    // From 1, down by 1/940.8 per sample (1024 samples at 48 kHz), toward the same target
    // (reached after about 484 samples).
    for (int i : {0, 99, 100, 300, 480}) {
        const double gain = 1 - (i + 1) / 940.8;
        EXPECT_NEAR(left[size_t(i)], spikeBlock()[size_t(i)] * gain, 2e-5 * spikeBlock()[size_t(i)])
            << i;
    }
    EXPECT_GT(left[100], 32767);  // a short peak passes when limiting is off
    EXPECT_FLOAT_EQ(left[511], 1000 * kSpikeTarget);
}

// The block form's glide, checked sample by sample against the rule written out: after a
// 512-frame window holding one spike, quiet blocks of several sizes glide the gain back up to
// 1 one release step per sample; with limiting off the spike's window glides it down first.
// The spikes put the gain below 0.5 and 0.25 too, so the glide crosses powers of two, where
// the spacing of floats (and so each step's rounding) changes.
TEST(Limiter, TheBlockGlideTakesEveryStepAsItsRuleDoes) {
    struct Case {
        float spike;
        bool limiting;
        double volume;
        int block;
    };
    const Case cases[] = {
        {65534, true, 1, 64},      {131068, true, 1, 7},    {40000, true, 1.3, 129},
        {262136, true, 0.8, 512},  {65534, false, 1, 100},  {131068, false, 1.3, 1000},
        {40000, false, 1, 3},      {300000, true, 1, 1},
    };
    const float down = float(1 / float(kRate * 1024.0 / 48000));
    const float up = float(1 / float(kRate * 4410.0 / 48000));
    for (const Case& c : cases) {
        agc_limiter l(kRate);
        l.setParameter(8, c.limiting ? 1 : 0);
        l.setParameter(0, c.volume);
        std::vector<float> left(4608), right(4608);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = 1000 + float(i % 37) * 20;
            right[i] = -left[i];
        }
        left[0] = c.spike;
        right[5] = -c.spike;
        const std::vector<float> inLeft = left, inRight = right;
        for (size_t i = 0; i < left.size();) {
            const size_t n = i == 0 ? 512 : std::min(size_t(c.block), left.size() - i);
            float* pair[2] = {left.data() + i, right.data() + i};
            l.process(pair, int(n));
            i += n;
        }
        const float inputGain = float(c.volume);
        const float target = float(32767 * double(0.97f) / double(c.spike * inputGain));
        const std::string why = std::to_string(c.spike) + (c.limiting ? " on" : " off") +
                                ", block " + std::to_string(c.block);
        for (const auto& [in, out] : {std::pair{&inLeft, &left}, std::pair{&inRight, &right}}) {
            float g = 1;
            for (size_t i = 0; i < in->size(); ++i) {
                const float t = i < 512 ? target : 1.0f;
                if (i == 0 && c.limiting) g = t;
                if (g - down > t)
                    g -= down;
                else if (t > g + up)
                    g += up;
                else
                    g = t;
                ASSERT_EQ((*out)[i], (*in)[i] * inputGain * g) << why << ", frame " << i;
            }
        }
    }
}

// Pink noise made by sox, 12 dB over full scale, through both forms with limiting on and in
// blocks of several sizes: not one sample leaves +-32767.
TEST(Limiter, NothingLeavesTheCeilingWithLimitingOn) {
    testsupport::TempDir dir;
    const std::vector<float> a = soxSynth(dir, "a.f32", kRate, 2, "pinknoise", 1);
    const std::vector<float> b = soxSynth(dir, "b.f32", kRate, 2, "pinknoise", 1);
    ASSERT_EQ(a.size(), size_t(2 * kRate));
    const float boost = kFullScale * 4;  // +12 dB
    std::vector<float> left(a.size()), right(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        left[i] = (a[i] * 0.7f + b[i] * 0.3f) * boost;
        right[i] = (b[i] * 0.7f + a[i] * 0.3f) * boost;
    }
    ASSERT_GT(*std::max_element(left.begin(), left.end()), 2 * 32767.0f);

    agc_limiter blocks(kRate), frames(kRate);
    std::vector<float> bl = left, br = right, fl = left, fr = right;
    const int sizes[] = {64, 512, 100, 1024, 7};
    for (size_t i = 0, k = 0; i < bl.size(); ++k) {
        const int n = int(std::min<size_t>(size_t(sizes[k % 5]), bl.size() - i));
        float* pair[2] = {bl.data() + i, br.data() + i};
        blocks.process(pair, n);
        i += size_t(n);
    }
    for (size_t i = 0; i < fl.size(); ++i) frames.processFrame(&fl[i], &fr[i]);
    for (const auto* v : {&bl, &br, &fl, &fr})
        for (size_t i = 0; i < v->size(); ++i) ASSERT_LE(std::fabs((*v)[i]), 32767.0f) << i;
}

TEST(Limiter, VolumeBalanceAndPeakStageSwitch) {
    struct Case {
        std::vector<std::pair<int, double>> settings;
        float in, left, right;  // one sample on both channels, and what comes out
    } cases[] = {
        {{{0, 0}}, 1000, 0, 0},                  // volume 0: silent
        {{{1, 0.5}}, 1000, 500, 1500},           // balance moves the level across
        {{{0, 0.5}, {1, -1}}, 1000, 1000, 0},    // left twice the volume, right off
        {{{0, 2}, {2, 0.25}}, 1000, 500, 2000},  // id 2: left relative to the volume
        {{{3, 0.5}}, 1000, 1000, 500},           // id 3: the right
        {{{9, 0.5}}, 65534, 65534, 65534},       // 0.5 is not above 0.5: peak stage off
        {{{9, 0.51}}, 65534, 65534 * kSpikeTarget, 65534 * kSpikeTarget},
        {{{9, 0}, {0, 0.5}}, 1000, 500, 500},  // the input gains still apply
    };
    for (const Case& c : cases) {
        agc_limiter l(kRate);
        for (auto [id, value] : c.settings) l.setParameter(id, value);
        std::vector<float> left(512, c.in), right(512, c.in);
        processBlock(l, left, right);
        EXPECT_FLOAT_EQ(left[511], c.left) << c.settings.front().first;
        EXPECT_FLOAT_EQ(right[511], c.right) << c.settings.front().first;
        float fl = c.in, fr = c.in;
        agc_limiter frame(kRate);
        for (auto [id, value] : c.settings) frame.setParameter(id, value);
        frame.processFrame(&fl, &fr);
        if (c.in < 32767) {
            EXPECT_FLOAT_EQ(fl, c.left);
            EXPECT_FLOAT_EQ(fr, c.right);
        }
    }
    agc_limiter l(kRate);
    l.setParameter(0, 0.75);
    EXPECT_EQ(l.getParameter(0), 0.75);
    EXPECT_EQ(l.getParameter(8), 1);
    EXPECT_EQ(l.getParameter(10), 1);
    EXPECT_EQ(l.getParameter(9), 0);
}

// The automatic gain stage with a pre-gain of 2 and a threshold of 16000: a quiet passage is
// doubled; a step past the threshold takes the gain down by 1/720 per frame until it has
// undone the pre-gain; back in the quiet, once the peak follower (x0.998 per frame, x0.92
// after 128 frames without a new peak) is below the threshold, it climbs by 1/9600 a frame.
TEST(Limiter, AutomaticGainFollowsALevelStep) {
    agc_limiter l(kRate);
    l.setParameter(9, 0);
    l.setParameter(4, 16000);
    l.setParameter(5, 2);
    l.setParameter(6, 720);
    l.setParameter(7, 9600);
    std::vector<float> left(4000, 5000.0f);
    for (size_t i = 1000; i < 2000; ++i) left[i] = 12000;
    std::vector<float> right = left, in = left;
    for (size_t i = 0; i < left.size(); i += 256) {
        float* pair[2] = {left.data() + i, right.data() + i};
        l.process(pair, int(std::min<size_t>(256, left.size() - i)));
    }
    EXPECT_FLOAT_EQ(left[999], 10000);
    for (int k : {1, 100, 359}) EXPECT_NEAR(left[size_t(999 + k)], 24000 * (1 - k / 720.0), 1) << k;
    EXPECT_FLOAT_EQ(left[1500], 12000);

    // When the follower falls below the threshold after the step, written out as stated.
    float follower = 24000;
    int count = 0, below = -1;
    for (int k = 0; k < 2000 && below < 0; ++k) {
        follower = float(follower * double(0.998f));
        if (++count > 128) {
            follower = float(follower * 0.92);
            count = 0;
        }
        if (10000 > follower) {
            follower = 10000;
            count = 0;
        }
        if (!(follower > 16000)) below = 2000 + k;
    }
    ASSERT_GT(below, 2000);
    EXPECT_FLOAT_EQ(left[size_t(below - 1)], 5000);
    EXPECT_NEAR(left[size_t(below + 500)] - left[size_t(below)], 500 * 10000 / 9600.0, 1);
    EXPECT_EQ(right, left);
}

// A run of frames gives each frame's samples and leaves the state as many single frames
// would: quiet stretches (the gain resting at 1, peak windows ending inside a run), spikes
// past the ceiling, the glide back, and an input gain.
TEST(Limiter, ARunOfFramesIsEachFrameInTurn) {
    for (float inputGain : {1.0f, 1.7f}) {
        agc_limiter runs(kRate), frames(kRate);
        for (agc_limiter* l : {&runs, &frames}) l->setParameter(2, inputGain);
        std::vector<float> left(20000), right(20000);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = float(9000 * std::sin(double(i) * 0.05));
            right[i] = float(7000 * std::sin(double(i) * 0.021));
        }
        left[3000] = 70000;  // a spike, then a long quiet stretch for the release
        right[9000] = -50000;
        for (size_t i = 14000; i < 14600; ++i) left[i] *= 5;  // a loud stretch
        std::vector<float> l2 = left, r2 = right;
        for (size_t i = 0, n = 1; i < left.size(); i += n, n = n % 700 + 61) {
            n = std::min(n, left.size() - i);
            runs.processFrames(runs.frameSettings(), left.data() + i, right.data() + i, int(n));
            for (size_t k = i; k < i + n; ++k)
                frames.processFrame(frames.frameSettings(), &l2[k], &r2[k]);
            runs.publishGains();
            frames.publishGains();
            ASSERT_EQ(runs.getParameter(10), frames.getParameter(10)) << "after frame " << i + n;
        }
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(left[i], l2[i]) << "gain " << inputGain << ", frame " << i;
            ASSERT_EQ(right[i], r2[i]) << "gain " << inputGain << ", frame " << i;
        }
    }
}

}  // namespace
