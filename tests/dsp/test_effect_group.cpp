// The effect chain: its defaults, the filter pair's law as measured responses, the
// equaliser kills, switches and lazy effects, the tempo hand-over, the clamp's condition,
// the plug-in slots, and a golden render with every effect on.
#include "dsp/EffectGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "common/LogHook.h"
#include "dsp/VstPlugin.h"
#include "dsp/fft.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/CookbookResponse.h"
#include "tests/support/VstTestPlugins.h"

namespace {

constexpr double kRate = 44100;

void run(EffectGroup& chain, std::vector<float>& left, std::vector<float>& right, int block) {
    for (size_t at = 0; at < left.size(); at += size_t(block)) {
        const int n = int(std::min(left.size() - at, size_t(block)));
        float* pair[2] = {left.data() + at, right.data() + at};
        chain.process(pair, n);
    }
}

std::vector<float> sine(double hz, size_t frames, double amplitude) {
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = float(amplitude * std::sin(2 * M_PI * hz * double(i) / kRate));
    return v;
}

double rms(const std::vector<float>& v, size_t from) {
    double sum = 0;
    for (size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - from));
}

using testsupport::largestStep;

double cookbookDb(bool lowPass, double f0, double octaves, double f) {
    return testsupport::cookbookPassDb(lowPass, kRate, f0, octaves, f);
}

struct ParameterSetting {
    int effect, parameter;
    double value;
};

TEST(EffectGroup, ANewChainChangesABlockOnlyByItsPeakStageAndMeasuresIt) {
    EffectGroup chain(kRate);
    std::vector<float> left = sine(1000, 4096, 20000), right = sine(300, 4096, 12000);
    const std::vector<float> inLeft = left, inRight = right;
    run(chain, left, right, 512);
    EXPECT_EQ(left, inLeft);
    EXPECT_EQ(right, inRight);
    // The meter saw the blocks (peaks of the last completed 768-frame block).
    EXPECT_NEAR(chain.getParameter(0, 3), 20000, 1);
    EXPECT_NEAR(chain.getParameter(0, 4), 12000, 1);

    // Above full scale the peak stage holds the block to 32767.
    std::vector<float> loud = sine(1000, 4096, 40000), loudRight = loud;
    run(chain, loud, loudRight, 512);
    for (float x : loud) ASSERT_LE(std::fabs(x), 32767.0f);
}

TEST(EffectGroup, TheFilterPairFollowsItsPositionLaw) {
    struct Case {
        double position;
        bool lowPass;
        double corner;
        std::vector<double> probes;
    };
    const Case cases[] = {
        {0.45, true, 17500, {1000, 12000, 17500}},
        {0.0, true, 5, {50, 200}},
        {0.55, false, 5, {10, 20, 1000}},
        {1.0, false, 17500, {5000, 17500, 20000}},
        {0.2, true, std::pow(0.2 / 0.45, 3) * 17500, {200, 1000, 5000}},
    };
    for (const Case& c : cases) {
        for (double f : c.probes) {
            EffectGroup chain(kRate);
            chain.setEnabled(EffectGroup::kFilterPair, 1);
            chain.setParameter(15, 100, 0, c.position);
            EXPECT_EQ(chain.getParameter(15, 100), c.position);
            // Two seconds for the glides (and a slow corner's ringing); the last half measured.
            const size_t frames = size_t(2 * kRate);
            std::vector<float> left = sine(f, frames, 10000), right = left;
            run(chain, left, right, 512);
            const double db = 20 * std::log10(rms(left, frames / 2) / (10000 / std::sqrt(2.0)));
            // A 5 Hz corner is a thousandth of the rate: single-precision coefficients move
            // its response by a few tenths of a dB.
            const double tolerance = c.corner < 10 ? 1.0 : 0.1;
            EXPECT_NEAR(db, cookbookDb(c.lowPass, float(c.corner), 1, f), tolerance)
                << "position " << c.position << " at " << f << " Hz";
        }
    }
    // The middle bypasses both, bit for bit, also after a trip through a filter.
    EffectGroup chain(kRate);
    chain.setEnabled(EffectGroup::kFilterPair, 1);
    chain.setParameter(15, 100, 0, 0.2);
    std::vector<float> left = sine(1000, 22050, 10000), right = left;
    run(chain, left, right, 512);
    chain.setParameter(15, 100, 0, 0.5);
    left = sine(1000, 22050, 10000);
    right = left;
    run(chain, left, right, 512);
    const std::vector<float> tail = sine(1000, 22050, 10000);
    for (size_t i = 11025; i < tail.size(); ++i) ASSERT_EQ(left[i], tail[i]) << i;
}

TEST(EffectGroup, EqualiserBandsAreClampedKilledAndRestored) {
    EffectGroup chain(kRate);
    chain.setParameter(18, 0, 0, 2);
    EXPECT_EQ(chain.getParameter(18, 0), 1);
    EXPECT_EQ(chain.getEqualiser().getParameter(0), 1);
    chain.setParameter(18, 2, 0, 1);  // low kill
    EXPECT_EQ(chain.getParameter(18, 0), 1);
    EXPECT_EQ(chain.getParameter(18, 2), 1);
    EXPECT_EQ(chain.getEqualiser().getParameter(0), -1);
    chain.setParameter(18, 0, 0, -0.5);  // a move while killed is stored, not heard
    EXPECT_EQ(chain.getEqualiser().getParameter(0), -1);
    chain.setParameter(18, 2, 0, 0);
    EXPECT_EQ(chain.getParameter(18, 2), 0);
    EXPECT_EQ(chain.getEqualiser().getParameter(0), -0.5);
    // Mid and high go to the equaliser's ids 1 and 3; frequencies to 4, 5, 7.
    chain.setParameter(18, 3, 0, -3);
    chain.setParameter(18, 8, 0, 0.7);
    EXPECT_EQ(chain.getEqualiser().getParameter(1), -1);
    EXPECT_EQ(chain.getEqualiser().getParameter(3), -1);
    EXPECT_EQ(chain.getParameter(18, 3), -1);
    EXPECT_EQ(chain.getParameter(18, 6), 0);
    chain.setParameter(18, 4, 0, 1500);
    EXPECT_EQ(chain.getParameter(18, 4), chain.getEqualiser().getParameter(5));
    EXPECT_EQ(chain.getEqualiser().getParameter(2), 0);  // never driven from here
}

TEST(EffectGroup, SwitchesAndLazyEffects) {
    EffectGroup chain(kRate);
    // Defaults.
    for (int id : {0, 4, 14}) EXPECT_TRUE(chain.isEnabled(id)) << id;
    for (int id : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 100, 1000})
        EXPECT_FALSE(chain.isEnabled(id)) << id;
    // Only exactly 1 is on.
    for (int id : {6, 9, 15}) {
        chain.setEnabled(id, 1);
        EXPECT_TRUE(chain.isEnabled(id)) << id;
        chain.setEnabled(id, 2);
        EXPECT_FALSE(chain.isEnabled(id)) << id;
    }
    // Reading the reverb or the bit crusher before first use makes nothing: the defaults
    // (room size 1, 16 bits) are not there to read.
    EXPECT_EQ(chain.getParameter(13, 0), 0);
    EXPECT_EQ(chain.getParameter(13, 0), 0);
    EXPECT_EQ(chain.getParameter(17, 0), 0);
    chain.setEnabled(13, 0);  // switching off makes nothing either
    EXPECT_EQ(chain.getParameter(13, 0), 0);
    EXPECT_EQ(chain.getParameter(2, 0), 0);  // no analyser, no detector
    // Reading the echo makes it.
    EXPECT_EQ(chain.getParameter(8, 1), 4410);
    chain.setParameter(13, 1, 0, 0.25);
    EXPECT_EQ(chain.getParameter(13, 0), 1);
    EXPECT_EQ(chain.getParameter(13, 1), 0.25);
    chain.setEnabled(17, 1);
    EXPECT_EQ(chain.getParameter(17, 0), 16);
    // Unknown ids.
    chain.setParameter(3, 0, 0, 1);
    EXPECT_EQ(chain.getParameter(3, 0), 0);
    EXPECT_EQ(chain.getParameter(100, 0), 0);
    chain.setEnabled(100, 1);
    EXPECT_FALSE(chain.isEnabled(100));  // no slot object
}

// An effect switched on and off while the music plays crosses over: no step at either
// switch is larger than the steps of the sound itself, dry or processed. A low tone has
// small steps of its own, so an effect that came in or went out from one sample to the
// next stands out of it many times over.
TEST(EffectGroup, SwitchingAnEffectWhilePlayingLeavesNoStep) {
    struct Case {
        const char* name;
        int effect;
        std::vector<ParameterSetting> parameters;
    };
    const Case cases[] = {
        {"filter pair", EffectGroup::kFilterPair, {{15, 100, 0.2}}},
        {"flanger", EffectGroup::kFlanger, {{9, 1, 0.8}}},
        {"reverb", EffectGroup::kReverb, {{13, 1, 0.6}}},
        {"equaliser with its low band killed", EffectGroup::kEqualiser, {{18, 2, 1}}},
    };
    constexpr int kBlock = 512;
    const size_t second = size_t(kRate);
    const size_t on = second, off = 2 * second, after = 4096;
    for (const Case& c : cases) {
        EffectGroup chain(kRate);
        for (const ParameterSetting& p : c.parameters)
            chain.setParameter(p.effect, p.parameter, 0, p.value);
        std::vector<float> left = sine(150, off + second / 2, 12000), right = left;
        for (size_t at = 0; at < left.size(); at += kBlock) {
            if (at == on - on % kBlock) chain.setEnabled(c.effect, 1);
            if (at == off - off % kBlock) chain.setEnabled(c.effect, 0);
            const int n = int(std::min(left.size() - at, size_t(kBlock)));
            float* pair[2] = {left.data() + at, right.data() + at};
            chain.process(pair, n);
        }
        const size_t switchOn = on - on % kBlock, switchOff = off - off % kBlock;
        const float own = std::max(largestStep(left, second / 2, switchOn),
                                   largestStep(left, switchOff - second / 2, switchOff));
        EXPECT_LE(largestStep(left, switchOn - 1, switchOn + after), 1.5f * own) << c.name;
        EXPECT_LE(largestStep(left, switchOff - 1, switchOff + after), 1.5f * own) << c.name;
    }
}

TEST(EffectGroup, HostTempoHoldsAndTheAnalyserTakesOverAfterItsInterval) {
    constexpr int kBlock = 441;  // 10 ms
    std::vector<float> left(kBlock), right(kBlock);
    auto block = [&](EffectGroup& chain, int b) {
        for (int i = 0; i < kBlock; ++i)
            left[size_t(i)] = right[size_t(i)] = (b * kBlock + i) % 22050 < 200 ? 15000.0f : 0.0f;
        float* pair[2] = {left.data(), right.data()};
        chain.process(pair, kBlock);
    };

    // A host tempo every 100 ms is never replaced.
    EffectGroup hosted(kRate);
    hosted.setEnabled(EffectGroup::kAnalyser, 1);
    for (int b = 0; b < 3000; ++b) {
        if (b % 10 == 0) hosted.setHostTempo(126.5, 80);
        block(hosted, b);
        ASSERT_EQ(hosted.getTempo(), 126.5) << b;
    }
    hosted.setParameter(1000, 0, 0, 130);  // keeps the confidence
    EXPECT_EQ(hosted.getTempo(), 130);
    EXPECT_EQ(hosted.getTempoConfidence(), 80);

    // Without one, the analyser's tempo comes in when 150000 samples have passed: after
    // the 341st block of 441 (150381), not after the 340th (149940).
    EffectGroup own(kRate);
    own.setEnabled(EffectGroup::kAnalyser, 1);
    own.setHostTempo(-7, 0);  // a value the analyser never gives
    for (int b = 0; b < 340; ++b) block(own, b);
    EXPECT_EQ(own.getTempo(), -7);
    block(own, 340);
    EXPECT_EQ(own.getTempo(), double(own.getFft()->getBpm()));
    EXPECT_EQ(own.getTempoConfidence(), own.getFft()->getBpmConfidence());

    // With the analyser off the tempo stays.
    EffectGroup off(kRate);
    off.setHostTempo(99, 1);
    for (int b = 0; b < 400; ++b) block(off, b);
    EXPECT_EQ(off.getTempo(), 99);
}

TEST(EffectGroup, TheClampRunsOnlyWithLimitingOff) {
    struct Case {
        double limiting;
        float expected;
    };
    for (const Case& c : {Case{1, 40000}, Case{0, 32767}}) {
        EffectGroup chain(kRate);
        chain.setEnabled(EffectGroup::kClamp, 1);
        chain.setEnabled(EffectGroup::kDcBlocker, 0);
        chain.setParameter(4, 9, 0, 0);  // no peak stage: only the clamp can hold a sample
        chain.setParameter(4, 8, 0, c.limiting);
        std::vector<float> left(256, 40000), right(256, -40000);
        run(chain, left, right, 256);
        EXPECT_EQ(left.back(), c.expected) << c.limiting;
        EXPECT_EQ(right.back(), c.limiting > 0.5 ? -40000 : -32768) << c.limiting;
    }
    // The limiter switched off leaves the clamp to it as well.
    EffectGroup chain(kRate);
    chain.setEnabled(EffectGroup::kClamp, 1);
    chain.setEnabled(EffectGroup::kDcBlocker, 0);
    chain.setEnabled(EffectGroup::kLimiter, 0);
    std::vector<float> left(256, 40000), right(256, -40000);
    run(chain, left, right, 256);
    EXPECT_EQ(left.back(), 32767);
    EXPECT_EQ(right.back(), -32768);
}

TEST(EffectGroup, TheDcBlockerFollowsItsRunningMean) {
    EffectGroup chain(kRate);
    chain.setEnabled(EffectGroup::kClamp, 1);
    chain.setEnabled(EffectGroup::kLimiter, 0);
    std::vector<float> left(20000, 1000), right(20000, -500);
    run(chain, left, right, 500);
    // Output x - s with s moving 0.1 % toward x each sample: 1000 × 0.999^n.
    for (size_t n : {0u, 1u, 100u, 5000u}) {
        EXPECT_NEAR(left[n], 1000 * std::pow(0.999, double(n)), 0.02) << n;
        EXPECT_NEAR(right[n], -500 * std::pow(0.999, double(n)), 0.01) << n;
    }
    // In single precision the mean stops a rounding step short of the level.
    EXPECT_LT(std::fabs(left.back()), 0.05);
    EXPECT_LT(std::fabs(right.back()), 0.05);
}

TEST(EffectGroup, LoadingSlot102MakesTheSlotsBeforeItLinkedInOrder) {
    EffectGroup chain(kRate);
    chain.loadVst(99, vsttest::pluginPath("gain"));
    EXPECT_EQ(chain.getVstPlugin(100), nullptr);
    chain.loadVst(102, vsttest::pluginPath("gain"));
    for (int id : {100, 101, 102}) EXPECT_NE(chain.getVstPlugin(id), nullptr) << id;
    EXPECT_EQ(chain.getVstPlugin(103), nullptr);
    EXPECT_FALSE(chain.isEnabled(102));  // the remembered flag: off
    EXPECT_EQ(chain.getVstPluginName(102), chain.getVstPlugin(102)->getEffectName());
    EXPECT_FALSE(chain.getVstPluginName(102).empty());
    EXPECT_EQ(chain.getVstPluginName(100), "");
    EXPECT_EQ(chain.getVstProgramCount(102), 3);
    EXPECT_EQ(chain.getVstProgramName(102, 1), "Quiet");
    EXPECT_EQ(chain.getVstProgramCount(101), 0);

    // Only slot 102 holds a plug-in, reached from slot 100 through 101: a quarter gain.
    chain.setVstProgram(102, 1);
    chain.setParameter(102, -1, 0, 1);  // fully wet
    chain.setEnabled(102, 1);
    EXPECT_TRUE(chain.isEnabled(102));
    std::vector<float> left(8192, 8000), right(8192, 8000);
    run(chain, left, right, 512);
    EXPECT_NEAR(left.back(), 8000 * 0.25 * 2, 8000 * 0.01);  // the program value times 2

    // Unloading keeps the slot object and leaves it off.
    chain.loadVst(102, "");
    ASSERT_NE(chain.getVstPlugin(102), nullptr);
    EXPECT_FALSE(chain.getVstPlugin(102)->isLoaded());
    EXPECT_FALSE(chain.isEnabled(102));
}

TEST(EffectGroup, TheCurveProbeShowsTheFilterPairAndTheKills) {
    EffectGroup chain(kRate);
    float flat[512], cut[512];
    chain.setEnabled(EffectGroup::kFilterPair, 1);
    chain.computeImpulseResponse(flat, -1);
    chain.setParameter(15, 100, 0, 0.1);  // a low-pass near 190 Hz
    chain.computeImpulseResponse(cut, 15);
    // Bin 100 is about 4.3 kHz: four octaves above the corner.
    EXPECT_LT(cut[100], flat[100] * 1e-3);
    // Far below the corner the low-pass (a little resonant at one octave) passes.
    EXPECT_GT(cut[1], flat[1] * 0.9);
    EXPECT_LT(cut[1], flat[1] * 1.2);
    // The probe leaves the chain's own filters alone: their glide is still ahead of them.
    std::vector<float> left(64, 10000), right(64, 10000);
    run(chain, left, right, 64);
    EXPECT_GT(left[0], 9000);
}

// Every effect on, a plug-in in a slot, settings away from their defaults: the render is
// pinned by a reference, and so is the order the stages run in.
TEST(EffectGroup, EveryEffectOnMatchesItsGoldenRender) {
    constexpr float kTolerance = 0.5f;  // half a step of the 16-bit scale
    EffectGroup chain(kRate);
    for (int id : {0, 1, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17}) chain.setEnabled(id, 1);
    chain.setParameter(4, 8, 0, 0);
    chain.setParameter(15, 100, 0, 0.3);
    chain.setParameter(17, 0, 0, 10);
    chain.setParameter(8, 2, 0, 0.5);
    chain.setParameter(8, 1, 0, 1000);
    chain.setParameter(18, 0, 0, 0.5);
    chain.setParameter(18, 8, 0, 1);
    chain.setParameter(11, 0, 0, 0.4);
    chain.setParameter(9, 1, 0, 0.6);
    chain.setParameter(12, 1, 0, 0.5);
    chain.setParameter(13, 1, 0, 0.3);
    chain.loadVst(100, vsttest::pluginPath("gain"));
    chain.setEnabled(100, 1);
    chain.setHostTempo(120, 50);

    std::vector<float> left(16384), right(16384);
    uint32_t seed = 12345;
    for (size_t i = 0; i < left.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = float(int32_t(seed >> 16) - 32768) / 8;
        left[i] = float(12000 * std::sin(2 * M_PI * 220 * double(i) / kRate)) + noise;
        right[i] = float(9000 * std::sin(2 * M_PI * 3300 * double(i) / kRate)) - noise;
    }
    run(chain, left, right, 512);
    std::vector<float> actual;
    for (size_t i = 0; i < left.size(); ++i) {
        actual.push_back(left[i]);
        actual.push_back(right[i]);
    }

    const std::string reference =
        std::string(CVN_SOURCE_DIR) + "/tests/fixtures/effects/chain_all.f32";
    const std::string bytes = readFileToString(reference);
    std::vector<float> expected(bytes.size() / 4);
    if (!expected.empty())
        std::memcpy(expected.data(), bytes.data(), expected.size() * 4);  // little-endian host
    size_t bad = expected.size() == actual.size() ? actual.size() : 0;
    if (bad)
        for (size_t i = 0; i < actual.size(); ++i)
            if (!(std::fabs(actual[i] - expected[i]) <= kTolerance)) {
                bad = i;
                break;
            }
    if (bad != actual.size()) {
        const std::string dump = std::string(CVN_BINARY_DIR) + "/chain_all.f32.actual";
        if (FILE* f = std::fopen(dump.c_str(), "wb")) {
            std::fwrite(actual.data(), 4, actual.size(), f);
            std::fclose(f);
        }
        ADD_FAILURE() << "differs from " << reference << " at sample " << bad << "; wrote " << dump;
    }
}

// The UI thread switches effects, moves knobs, changes the equaliser mode, probes the curve
// and loads and unloads a plug-in while a device thread processes. Run under the thread
// sanitiser this is the chain's race check; everywhere it checks that no plug-in is called
// once it was closed.
TEST(EffectGroup, UiChangesWhileTheDeviceThreadProcesses) {
    vsttest::RecorderAccess recorder;
    ASSERT_TRUE(recorder.ok());
    recorder.reset();
    EffectGroup chain(kRate);
    chain.setEnabled(EffectGroup::kClamp, 1);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread device([&] {
        std::vector<float> left(256), right(256);
        double phase = 0;
        while (!stop.load()) {
            for (size_t i = 0; i < left.size(); ++i) {
                left[i] = right[i] = float(20000 * std::sin(phase));
                phase = std::fmod(phase + 0.05, 2 * M_PI);
            }
            float* pair[2] = {left.data(), right.data()};
            chain.process(pair, 256);
            blocks.fetch_add(1);
        }
    });
    // Each step waits for the device thread to run a few blocks, so the two overlap.
    auto waitBlocks = [&](int count) {
        const int target = blocks.load() + count;
        while (blocks.load() < target) std::this_thread::yield();
    };
    float curve[512];
    const int switches[] = {1, 6, 7, 8, 9, 11, 12, 13, 14, 15, 17};
    for (int step = 0; step < 60; ++step) {
        chain.setEnabled(switches[step % 11], step % 3 != 0);
        chain.setParameter(15, 100, 0, (step % 10) / 9.0);
        chain.setParameter(18, 2 + 3 * (step % 3), 0, step % 2);
        chain.setParameter(18, 3, 0, (step % 5) / 5.0);
        chain.setParameter(6, 8, 0, step % 3);
        chain.setParameter(13, 0, 0, 0.2 + (step % 4) * 0.2);
        chain.setParameter(8, 2, 0, 0.4);
        chain.setParameter(1000, 0, 0, 120 + step);
        chain.computeImpulseResponse(curve, -1);
        if (step % 6 == 0) {
            chain.loadVst(100 + step % 2, vsttest::pluginPath("recorder"));
            chain.setEnabled(100 + step % 2, 1);
        } else if (step % 6 == 3) {
            chain.loadVst(100 + (step / 6) % 2, "");
        }
        waitBlocks(3);
    }
    stop.store(true);
    device.join();

    int processed = 0;
    for (const RecordedCall& call : recorder.log()) {
        EXPECT_FALSE(call.afterClose) << "opcode " << call.opcode;
        processed += call.opcode == kRecordedProcess;
    }
    EXPECT_GT(processed, 0);  // the plug-ins did run between loads
}

std::vector<std::string> gLogLines;
void keepLogLine(const std::string& line) {
    gLogLines.push_back(line);
}

// A callback stalled inside a plug-in outlasts loadVst's wait: the plug-in stays loaded and
// on, with a log line, rather than being closed under the running call.
TEST(EffectGroup, AStalledBlockKeepsItsPluginLoaded) {
    vsttest::RecorderAccess recorder;
    ASSERT_TRUE(recorder.ok() && recorder.hold && recorder.isHeld);
    gLogLines.clear();
    setLogSink(&keepLogLine);
    EffectGroup chain(kRate);
    chain.loadVst(100, vsttest::pluginPath("recorder"));
    chain.setEnabled(100, 1);
    recorder.hold(1);
    std::thread device([&] {
        std::vector<float> left(256), right(256);
        float* pair[2] = {left.data(), right.data()};
        chain.process(pair, 256);
    });
    while (!recorder.isHeld()) std::this_thread::yield();
    chain.loadVst(100, "");
    EXPECT_TRUE(chain.getVstPlugin(100)->isLoaded());
    EXPECT_TRUE(chain.isEnabled(100));
    ASSERT_EQ(gLogLines.size(), 1u);
    EXPECT_NE(gLogLines[0].find("still processing"), std::string::npos) << gLogLines[0];
    recorder.hold(0);
    device.join();
    setLogSink(nullptr);
    // With nothing running the unload goes ahead.
    chain.loadVst(100, "");
    EXPECT_FALSE(chain.getVstPlugin(100)->isLoaded());
    EXPECT_FALSE(chain.isEnabled(100));
}

}  // namespace

// What a controller, a script or a remote client hands a chain may be anything: a value
// that is not finite leaves the parameter as it was, one outside the parameter's range is
// held at its end (a flanger fed back by more than its input once diverged to infinity).
TEST(EffectGroup, ParametersRefuseNonFiniteValuesAndClampToTheirRanges) {
    struct Case {
        int effect, parameter;
        double value, expected;
    };
    const Case cases[] = {
        {9, 5, 5, 1},          {9, 5, -7, -1},       {9, 1, 1e30, 1},
        {9, 3, -4, 1},         {9, 4, 2e9, 150},     {8, 2, 3, 1},
        {8, 3, -1, 0},         {8, 1, 1e12, 220500}, {8, 7, -1e9, -220500},
        {12, 0, 2147483648.0, 1e7}, {12, 1, 9, 1},   {13, 1, 40, 1},
        {13, 4, -3, 0},        {15, 100, 7, 1},      {17, 0, -5, 2},
        {17, 1, 1e300, 4096},  {18, 0, 1e6, 1},      {18, 2, 5, 1},
        {4, 0, 1e20, 10000},      {11, 0, -1e6, -1},
    };
    for (const Case& c : cases) {
        EffectGroup chain(kRate);
        chain.setParameter(c.effect, c.parameter, 0, c.value);
        EXPECT_DOUBLE_EQ(chain.getParameter(c.effect, c.parameter), c.expected)
            << c.effect << "/" << c.parameter << " set to " << c.value;
        const double before = chain.getParameter(c.effect, c.parameter);
        for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
            chain.setParameter(c.effect, c.parameter, 0, bad);
            EXPECT_EQ(chain.getParameter(c.effect, c.parameter), before)
                << c.effect << "/" << c.parameter << " set to " << bad;
        }
    }
}

// A chain with its stateful effects on meets a block of NaN and infinities: that block
// leaves the chain finite, and the next block of music sounds as it does through a twin
// chain that never met them. A block of the largest finite floats (whose sums overflow in
// the echo and the reverb) leaves it finite too, and the music is back within a second,
// once the limiters that caught it have let go.
TEST(EffectGroup, ANonFiniteOrOverflowingBlockIsSilencedAndTheNextBlockSounds) {
    struct Setting {
        const char* name;
        std::vector<int> on;
        std::vector<ParameterSetting> parameters;
    };
    const Setting settings[] = {
        {"echo", {8}, {{8, 2, 1}, {8, 1, 300}}},
        {"reverb", {13}, {{13, 1, 1}}},
        {"flanger fed back", {9}, {{9, 1, 1}, {9, 5, 1}}},
        {"filter pair", {15}, {{15, 100, 0.2}}},
        {"equaliser", {6}, {{18, 0, 1}, {18, 6, 1}}},
        {"bit crusher", {17}, {{17, 0, 8}}},
        {"gate and stereo", {11, 12}, {{12, 1, 0.5}, {11, 0, 0.5}}},
        {"limiting with the clamp", {10}, {{4, 8, 1}, {4, 9, 1}}},
        {"everything", {6, 8, 9, 10, 11, 12, 13, 15, 17}, {{8, 2, 1}, {9, 5, 1}, {9, 1, 1}}},
    };
    constexpr int kBlock = 512;
    auto block = [](const std::vector<float>& poison, size_t shift) {
        std::vector<float> b(kBlock);
        for (size_t i = 0; i < b.size(); ++i) b[i] = poison[(i + shift) % poison.size()];
        return b;
    };
    auto finite = [](const std::vector<float>& b) {
        return std::all_of(b.begin(), b.end(), [](float x) { return std::isfinite(x); });
    };
    for (const Setting& s : settings) {
        EffectGroup chain(kRate), twin(kRate);
        for (EffectGroup* c : {&chain, &twin}) {
            for (int id : s.on) c->setEnabled(id, 1);
            for (const ParameterSetting& p : s.parameters)
                c->setParameter(p.effect, p.parameter, 0, p.value);
            std::vector<float> left = sine(440, kBlock * 4, 8000), right = left;
            run(*c, left, right, kBlock);
        }
        std::vector<float> badLeft = block({NAN, INFINITY, -INFINITY, 100}, 0),
                           badRight = block({NAN, INFINITY, -INFINITY, 100}, 1);
        run(chain, badLeft, badRight, kBlock);
        EXPECT_TRUE(finite(badLeft) && finite(badRight)) << s.name;
        std::vector<float> music = sine(440, kBlock, 8000), musicRight = music;
        run(twin, music, musicRight, kBlock);
        std::vector<float> after = sine(440, kBlock, 8000), afterRight = after;
        run(chain, after, afterRight, kBlock);
        EXPECT_TRUE(finite(after) && finite(afterRight)) << s.name;
        EXPECT_GT(rms(after, 0), 0.5 * rms(music, 0)) << s.name;
        EXPECT_GT(rms(afterRight, 0), 0.5 * rms(musicRight, 0)) << s.name;

        std::vector<float> hugeLeft = block({FLT_MAX, -FLT_MAX, FLT_MAX}, 0),
                           hugeRight = block({FLT_MAX, FLT_MAX, -FLT_MAX}, 0);
        run(chain, hugeLeft, hugeRight, kBlock);
        EXPECT_TRUE(finite(hugeLeft) && finite(hugeRight)) << s.name;
        std::vector<float> second = sine(440, size_t(kRate), 8000), secondRight = second;
        run(chain, second, secondRight, kBlock);
        EXPECT_TRUE(finite(second) && finite(secondRight)) << s.name;
        std::vector<float> twinLeft = sine(440, kBlock, 8000), twinRight = twinLeft;
        run(twin, twinLeft, twinRight, kBlock);
        twinLeft = sine(440, size_t(kRate), 8000);
        twinRight = twinLeft;
        run(twin, twinLeft, twinRight, kBlock);
        const size_t last = second.size() - 8 * kBlock;
        EXPECT_GT(rms(second, last), 0.25 * rms(twinLeft, last)) << s.name;
    }
}
