// A real plug-in from Debian (lsp-plugins-vst's stereo delay compensator) through the host:
// its name and controls come through, and a sox chirp comes out delayed by exactly the
// samples its own display names, found by cross-correlation.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsp/VstPlugin.h"
#include "tests/dsp/SoxTools.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kDelayPlugin = "/usr/lib/vst/lsp-plugins/comp-delay-stereo.so";
constexpr const char* kPluginFolder = "/usr/lib/vst/lsp-plugins";
constexpr int kRate = 44100, kBlock = 512;

// Each of these plug-ins is a small stub that opens the package's shared core library, whose
// start-up makes a few allocations it never frees. Only stacks in that library are let pass.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:lsp-plugins-vst2-\n";
}

// The lag (0..maxLag) at which `out` best matches `in`.
int bestLag(const std::vector<float>& in, const std::vector<float>& out, int maxLag) {
    int best = 0;
    double bestSum = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double sum = 0;
        for (size_t i = 0; i + lag < out.size() && i < in.size(); ++i)
            sum += double(in[i]) * out[i + lag];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

int parameterIndex(const VstPlugin& p, const std::string& name) {
    for (int i = 0; i < p.getParameterCount(); ++i)
        if (p.getParameterName(i) == name) return i;
    return -1;
}

class VstRealPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kDelayPlugin))
            GTEST_SKIP() << "lsp-plugins-vst is not installed";
        // Held for the whole run: the plug-in's own start-up allocations stay reachable from
        // its globals, and are made once rather than at every load.
        // The core library is held too, so its frames can still be named when the leak
        // check runs at exit.
        pin = dlopen(kDelayPlugin, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(pin) << dlerror();
        for (const auto& entry : std::filesystem::directory_iterator(kPluginFolder))
            if (entry.path().filename().string().rfind("lsp-plugins-vst2-", 0) == 0)
                corePin = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    void* pin = nullptr;  // deliberately never closed
    void* corePin = nullptr;
};

TEST_F(VstRealPlugin, NamesControlsAndADelayOfTheSamplesItsDisplaySays) {
    VstPlugin p(kRate);
    p.load(kDelayPlugin);
    ASSERT_TRUE(p.isLoaded());
    EXPECT_EQ(p.getEffectName(), "Delay Compensator Stereo");
    ASSERT_GT(p.getParameterCount(), 5);
    const int mode = parameterIndex(p, "mode"), samples = parameterIndex(p, "samp");
    const int dry = parameterIndex(p, "dry"), wet = parameterIndex(p, "wet");
    ASSERT_GE(mode, 0);
    ASSERT_GE(samples, 0);
    ASSERT_GE(dry, 0);
    ASSERT_GE(wet, 0);
    EXPECT_EQ(p.getParameterDisplay(mode), "Samples");
    EXPECT_EQ(p.getParameterLabel(samples), "samp");
    EXPECT_EQ(p.getParameterLabel(wet), "dB");
    EXPECT_EQ(p.getParameterDisplay(dry), "-inf");  // all wet: only the delayed signal

    p.setParameter(samples, 0.03);
    const int delay = std::stoi(p.getParameterDisplay(samples));
    ASSERT_GT(delay, 10);
    ASSERT_LT(delay, 4000);

    testsupport::TempDir dir;
    // A chirp: unlike a steady tone it matches itself at one lag only.
    std::vector<float> chirp =
        dsptest::soxSynth(dir, "chirp.f32", kRate, 0.5, "sine 300-8000", 0.5);
    ASSERT_EQ(chirp.size(), size_t(kRate / 2));
    std::vector<float> in(chirp.size() + 2 * delay, 0.0f);
    for (size_t i = 0; i < chirp.size(); ++i) in[i] = chirp[i] * dsptest::kFullScale;
    std::vector<float> left = in, right = in;
    for (size_t at = 0; at < in.size(); at += kBlock) {
        const int n = int(std::min<size_t>(kBlock, in.size() - at));
        float* pair[2] = {left.data() + at, right.data() + at};
        p.processChain(n, 120, 100, pair);
    }
    EXPECT_EQ(bestLag(in, left, 2 * delay), delay);
    EXPECT_EQ(bestLag(in, right, 2 * delay), delay);
}

TEST_F(VstRealPlugin, AHundredLoadsAndUnloads) {
    // Run under LeakSanitizer: whatever the host made for a plug-in goes with it.
    VstPlugin p(kRate);
    for (int i = 0; i < 100; ++i) {
        p.load(kDelayPlugin);
        ASSERT_TRUE(p.isLoaded());
        float l[64] = {}, r[64] = {};
        float* pair[2] = {l, r};
        p.processChain(64, 120, 100, pair);
        p.unload();
        ASSERT_FALSE(p.isLoaded());
    }
}

}  // namespace
