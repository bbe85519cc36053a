// The overview's band colours from a real deck's own analysis of a sox-made track: 20 s of a
// 100 Hz tone, 20 s of a 10 kHz tone and 10 s of silence, drawn as a flat line.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bindings/drawing/CorvaneDrawing.h"
#include "engine/player/Player.h"
#include "skin/interface/SkinPrimitives.h"
#include "tests/bindings/ValueRig.h"
#include "tests/skin_ui/DrawRig.h"
#include "tests/skin_ui/ObjectRig.h"

namespace {

using namespace corvane::drawing;

TEST(BandColours, LowThenHighThenSilenceFromARealAnalysis) {
    valuetest::ValueRig rig;
    const std::string low = rig.makeTrack("low.wav", "synth 20 sine 100 vol 0.5");
    const std::string high = rig.makeTrack("high.wav", "synth 20 sine 10000 vol 0.5");
    const std::string quiet = rig.makeTrack("quiet.wav", "trim 0 10");
    const std::string path = rig.dir.file("three.wav");
    int status = -1;
    const std::string out = testsupport::runCommand(
        "sox '" + low + "' '" + high + "' '" + quiet + "' '" + path + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    CorvanePlayer& deck = rig.load(0, path);
    Player* engine = deck.getEngine();
    ASSERT_NE(engine, nullptr);
    const double frames = engine->getProperty(kPropLength, 0);
    ASSERT_GT(frames, 44100 * 49);
    // The loading thread analyses in the background; wait for it with a bound. A track
    // whose tempo reads weakly (these tones) is analysed a second time from the start once
    // the first pass ends, so the analysis counts as done once it has stayed at the end.
    const auto start = std::chrono::steady_clock::now();
    auto atEndSince = std::chrono::steady_clock::time_point{};
    while (std::chrono::steady_clock::now() - start < std::chrono::minutes(3)) {
        const auto now = std::chrono::steady_clock::now();
        if (engine->getAnalysisPosition() < frames) {
            atEndSince = {};
        } else if (atEndSince == std::chrono::steady_clock::time_point{}) {
            atEndSince = now;
        } else if (now - atEndSince > std::chrono::seconds(2)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(engine->getAnalysisPosition(), frames);

    drawrig::Rig target;
    const int width = 250, height = 40;
    ASSERT_TRUE(target.open(false, width, height, 0xFF000000u));
    SkinPrimitives p;
    WaveSource src = WaveSource::of(*engine);
    ASSERT_TRUE(src.overviewBands);  // the setting's default
    drawOverviewBars(Target{p, *target.device}, 0, src, 0, 0, width, height, 0, 0xFFFFFF,
                     0xFFFFFF);
    const std::vector<uint32_t> px = target.pixels();
    auto at = [&](int x) { return px[size_t(height / 2 - 1) * width + x]; };
    auto channel = [](uint32_t v, int shift) { return int((v >> shift) & 0xFF); };
    // Margins of a few columns around the joins, where an overview point spans both parts.
    // Nearly every column must show its part's band.
    int lowColumns = 0, lowBlue = 0, highColumns = 0, highRed = 0;
    for (int x = width * 5 / 100; x < width * 35 / 100; ++x, ++lowColumns) {
        // 0xAARRGGBB: the low band shows blue at full strength, well above the highs. Each
        // band is divided by its own maximum, and the analysis' mid band has its largest
        // values in the 100 Hz part too, so green is as strong as blue there.
        const uint32_t v = at(x);
        if (channel(v, 0) >= 0xE0 && channel(v, 0) > channel(v, 16) + 0x40) ++lowBlue;
    }
    for (int x = width * 45 / 100; x < width * 75 / 100; ++x, ++highColumns) {
        const uint32_t v = at(x);  // the high band shows red
        if (channel(v, 16) > 2 * channel(v, 0) && channel(v, 16) > 2 * channel(v, 8)) ++highRed;
    }
    EXPECT_GE(lowBlue, lowColumns * 9 / 10);
    EXPECT_GE(highRed, highColumns * 9 / 10);
    // The silent end is a flat line one pixel thick. (Its colour is whatever the analysis
    // leaves in its band curves there, which is not always silence.)
    for (int x = width * 85 / 100; x < width; ++x) {
        EXPECT_NE(at(x), 0xFF000000u) << x;
        EXPECT_EQ(px[size_t(height / 2 - 2) * width + x], 0xFF000000u) << x;
        EXPECT_EQ(px[size_t(height / 2) * width + x], 0xFF000000u) << x;
    }
}

}  // namespace
