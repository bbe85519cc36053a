// The mixer's master output for the standard deck scenarios, compared with stored reference
// renders (tests/fixtures/mixer/<scenario>.f32: interleaved little-endian float32 stereo at
// 44.1 kHz, 16-bit scale). A mismatch, or a missing reference, writes <scenario>.f32.actual
// into the build folder for inspection; accepting a change means copying it over the
// reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/audio_io/test_mix_support.h"

using namespace mixtest;

namespace {

// Scenario lengths and event times count in these blocks, so a new size changes every render: 12
// blocks are 3072 frames, or 6144 interleaved floats.
constexpr int kBlock = 256;
// On the 16-bit scale: far below anything audible, far above float rounding differences
// between builds.
constexpr float kTolerance = 1.0f;

// The right channel's second tone is half as high again, so swapped or folded channels change the
// result. One deck peaks at 14000 at most and two at 28000, within 16 bits.
std::vector<int16_t> twoTones(double a, double b) {
    return enginetest::makePcm(88200, 2, [&](uint32_t i, int c) {
        const double t = i / 44100.0;
        return int16_t(std::lround(9000 * std::sin(2 * M_PI * a * t) +
                                   5000 * std::sin(2 * M_PI * (c ? b * 1.5 : b) * t)));
    });
}

// The name also picks the reference file, so renaming a scenario means renaming its fixture. setUp
// must be set, while atBlock may be null.
struct Scenario {
    const char* name;
    int blocks;
    std::function<void(MixRig&)> setUp;
    // Called before block b is mixed.
    std::function<void(MixRig&, int b)> atBlock;
};

const Scenario kScenarios[] = {
    {"play", 12, [](MixRig& r) { r.play(0); }, nullptr},
    {"pause_ramp", 12, [](MixRig& r) { r.play(0); },
     [](MixRig& r, int b) {
         if (b == 4) r.decks[0]->setEngineValue(kPropPlaying, 0, 0);
     }},
    {"seek", 12, [](MixRig& r) { r.play(0); },
     [](MixRig& r, int b) {
         if (b == 4) r.decks[0]->setEngineValue(kPropPosition, 20000, 0);
     }},
    {"loop_wrap", 16,
     [](MixRig& r) {
         // Starting 200 frames before the loop, playback at pitch 1 first wraps after about 900
         // frames, then every 700. That is no multiple of 256, so wraps fall inside blocks.
         r.decks[0]->setEngineValue(kPropLoopIn, 3000, 0);
         r.decks[0]->setEngineValue(kPropLoopOut, 3700, 0);
         r.decks[0]->setEngineValue(kPropLoopActive, 1, 0);
         r.decks[0]->setEngineValue(kPropPosition, 2800, 0);
         r.play(0);
     },
     nullptr},
    {"keylock_on_off", 24,
     [](MixRig& r) {
         // The pitch stays at 1.06 throughout, so the halves before and after block 12 differ only
         // in keylock.
         r.decks[0]->setEngineValue(kPropPitch, 1.06, 0);
         r.decks[0]->setEngineValue(kPropKeylock, 1, 0);
         r.play(0);
     },
     [](MixRig& r, int b) {
         if (b == 12) r.decks[0]->setEngineValue(kPropKeylock, 0, 0);
     }},
    {"crossfader_ends", 16,
     [](MixRig& r) {
         r.decks[0]->crossfaderSide = 1;
         r.decks[1]->crossfaderSide = 2;
         r.core.setCrossfader(false, 0);
         r.play(0);
         r.play(1);
     },
     [](MixRig& r, int b) {
         if (b == 6) r.core.setCrossfader(false, 1);
     }},
};

// Each scenario gets a fresh rig and device, so no state carries over. setUp runs before
// updateAllGains so that the crossfader sides it writes directly count in the gains.
std::vector<float> render(const Scenario& s) {
    MixRig rig;
    // The references pin the mixer's own path; the chains' processing has its golden buffer.
    rig.plainMaster();
    rig.load(0, twoTones(330, 1234));
    rig.load(1, twoTones(520, 2345));
    s.setUp(rig);
    rig.core.updateAllGains();
    CorvaneAudioDevice dev("golden", &rig.host);
    setUpMainDevice(dev, kBlock, 44100);
    std::vector<float> out;
    for (int b = 0; b < s.blocks; ++b) {
        // Changes land between blocks: one at block 4 comes before frame 1024 of the output is
        // mixed.
        if (s.atBlock) s.atBlock(rig, b);
        onAudioThread([&] { mixDeviceBlock(&dev); });
        // The next block reuses these buffers, so they are copied out now.
        for (int j = 0; j < kBlock; ++j) {
            out.push_back(dev.busBuffers[0].left[j]);
            out.push_back(dev.busBuffers[0].right[j]);
        }
    }
    return out;
}

std::vector<float> readFloats(const std::string& path) {
    const std::string bytes = readFileToString(path);
    std::vector<float> v(bytes.size() / sizeof(float));
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t u = 0;
        // Starting from the last byte puts it on top whatever the host's byte order: 00 00 80 3F
        // becomes 0x3F800000, which is 1.0. The uint8_t cast stops a negative char from spreading
        // its sign bits.
        for (int k = 3; k >= 0; --k) u = (u << 8) | uint8_t(bytes[i * 4 + k]);
        std::memcpy(&v[i], &u, 4);
    }
    return v;
}

void writeFloats(const std::string& path, const std::vector<float>& v) {
    std::string bytes(v.size() * 4, '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t u;
        std::memcpy(&u, &v[i], 4);
        for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = char((u >> (8 * k)) & 0xff);
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

TEST(MixGolden, StandardScenariosMatchTheirReferences) {
    for (const Scenario& s : kScenarios) {
        const std::vector<float> actual = render(s);
        const std::string reference =
            std::string(CVN_SOURCE_DIR) + "/tests/fixtures/mixer/" + s.name + ".f32";
        const std::vector<float> expected = readFloats(reference);
        // The size stands for "no mismatch", as no valid index reaches it.
        size_t firstBad = actual.size();
        if (expected.size() == actual.size()) {
            // The negated comparison makes a NaN on either side count as a mismatch.
            for (size_t i = 0; i < actual.size(); ++i)
                if (!(std::fabs(actual[i] - expected[i]) <= kTolerance)) {
                    firstBad = i;
                    break;
                }
        } else {
            // Renders of different lengths are not compared sample by sample.
            firstBad = 0;
        }
        if (firstBad == actual.size()) continue;
        const std::string dump = std::string(CVN_BINARY_DIR) + "/" + s.name + ".f32.actual";
        writeFloats(dump, actual);
        // This failure doesn't end the test, so the remaining scenarios still run. The index
        // counts floats, not frames: 2049 is the right channel of frame 1024.
        ADD_FAILURE() << s.name << ": differs from " << reference << " at sample " << firstBad
                      << " (reference has " << expected.size() << " samples); wrote " << dump;
    }
}
