#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dsp/AdvancedEcho.h"

namespace {

constexpr double kRate = 44100;
constexpr float kClick = 10000;
// The clicks come after the source level has glided in from 0 (about 500 frames).
constexpr int kClickAt = 1000;

struct Stereo {
    std::vector<float> left, right;
};

// Runs `frames` frames of silence with a click at kClickAt on the chosen channels; `atFrame`
// may change settings before a frame.
Stereo runClicks(AdvancedEcho& echo, int frames, bool clickLeft, bool clickRight,
                 const std::function<void(int)>& atFrame = nullptr) {
    Stereo out{std::vector<float>(size_t(frames)), std::vector<float>(size_t(frames))};
    for (int i = 0; i < frames; ++i) {
        if (atFrame) atFrame(i);
        float l = i == kClickAt && clickLeft ? kClick : 0;
        float r = i == kClickAt && clickRight ? kClick : 0;
        echo.process(&l, &r);
        out.left[size_t(i)] = l;
        out.right[size_t(i)] = r;
    }
    return out;
}

// The frames where a channel is not exactly silent.
std::vector<int> soundingFrames(const std::vector<float>& v) {
    std::vector<int> at;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0) at.push_back(int(i));
    return at;
}

TEST(Echo, ClicksRepeatWhereTheSettingsPutThem) {
    const int L = 4410;
    const int c = kClickAt;
    struct Case {
        std::string why;
        std::vector<std::pair<int, double>> settings;
        bool clickLeft, clickRight;
        std::function<void(AdvancedEcho&, int)> atFrame;
        std::vector<int> left, right;  // frames that sound
    };
    const std::vector<Case> cases = {
        {"echo level 0: only the input, though the ring records it",
         {},
         true,
         true,
         nullptr,
         {c},
         {c}},
        {"echo level 1: a repeat every length frames",
         {{2, 1}},
         true,
         true,
         nullptr,
         {c, c + L, c + 2 * L, c + 3 * L},
         {c, c + L, c + 2 * L, c + 3 * L}},
        {"ping-pong: a left click returns on the right, then home",
         {{2, 1}, {8, 1}},
         true,
         false,
         nullptr,
         {c, c + 2 * L},
         {c + L, c + 3 * L}},
        {"stereo offset 100: the left echo 100 frames after the right",
         {{2, 1}, {7, 100}},
         true,
         true,
         nullptr,
         {c, c + L + 100, c + 2 * (L + 100), c + 3 * (L + 100)},
         {c, c + L, c + 2 * L, c + 3 * L}},
        {"4410 -> 2205 keeps the taps: the first repeat stays, the next comes 2205 later",
         {{2, 1}},
         true,
         true,
         [](AdvancedEcho& e, int i) {
             if (i == c + 3000) e.setParameter(1, 2205);
         },
         {c, c + L, c + L + 2205, c + L + 2 * 2205, c + L + 3 * 2205, c + L + 4 * 2205},
         {c, c + L, c + L + 2205, c + L + 2 * 2205, c + L + 3 * 2205, c + L + 4 * 2205}},
        {"2205 -> 4410 jumps the taps 2205 frames back",
         {{2, 1}, {1, 2205}},
         true,
         true,
         [](AdvancedEcho& e, int i) {
             if (i == c + 1000) e.setParameter(1, 4410);
         },
         {c, c + L, c + 2 * L, c + 3 * L},
         {c, c + L, c + 2 * L, c + 3 * L}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        AdvancedEcho echo(kRate);
        for (auto [id, value] : k.settings) echo.setParameter(id, value);
        Stereo out = runClicks(echo, c + 3 * L + 500, k.clickLeft, k.clickRight, [&](int i) {
            if (k.atFrame) k.atFrame(echo, i);
        });
        // Exact silence between the clicks also shows that the default corners (5 Hz and
        // 20 kHz) skip both shelves: a filter would smear every repeat.
        EXPECT_EQ(soundingFrames(out.left), k.left);
        EXPECT_EQ(soundingFrames(out.right), k.right);
        for (int f : k.left) EXPECT_NEAR(out.left[size_t(f)], kClick, 0.01) << f;
        for (int f : k.right) EXPECT_NEAR(out.right[size_t(f)], kClick, 0.01) << f;
    }
}

TEST(Echo, AShelfAboveItsOffCornerFiltersTheRepeats) {
    AdvancedEcho echo(kRate);
    echo.setParameter(2, 1);
    echo.setParameter(5, 2000);  // high-pass corner
    EXPECT_EQ(echo.getParameter(5), 2000);
    Stereo out = runClicks(echo, kClickAt + 4410 + 100, true, true);
    EXPECT_EQ(out.left[kClickAt], kClick);
    // The repeat is smeared over the frames after it and no longer a single click.
    EXPECT_NE(out.left[kClickAt + 4410 + 1], 0);
    EXPECT_LT(std::fabs(out.left[kClickAt + 4410]), kClick * 0.9);
}

TEST(Echo, EchoLevelZeroGivesTheSourceLevelledLimitedInput) {
    AdvancedEcho echo(kRate);
    // The source level glides in from 0 by 0.002 a sample (the fine 0.0004 near the end);
    // a hot input is held under the 16-bit ceiling.
    for (int i = 0; i < 2000; ++i) {
        const float in = i < 1000 ? 1000 : 40000;
        float l = in, r = -in;
        echo.process(&l, &r);
        if (i < 450) {
            ASSERT_NEAR(l, 1000 * 0.002 * (i + 1), 0.01) << i;
            ASSERT_NEAR(r, -1000 * 0.002 * (i + 1), 0.01) << i;
        } else if (i >= 600 && i < 1000) {
            ASSERT_EQ(l, 1000) << i;
        } else if (i >= 1000) {
            ASSERT_LE(std::fabs(l), 32767.0f) << i;
            ASSERT_LE(std::fabs(r), 32767.0f) << i;
        }
    }
}

TEST(Echo, ReadingTheBackwardsDistanceResetsIt) {
    AdvancedEcho echo(kRate);
    echo.setParameter(0, -1);
    for (int i = 0; i < 100; ++i) {
        float l = 0, r = 0;
        echo.process(&l, &r);
    }
    EXPECT_EQ(echo.getParameter(0), 100);
    EXPECT_EQ(echo.getParameter(0), 0);
}

// The published optimal 4-point, 4th-order interpolator (4x oversampling), z-form, written
// out here on its own. Like the echo it takes the four samples when the integer position
// changes and keeps them while it stays.
struct FourPoint {
    long cached = -1;
    double ym1 = 0, y0 = 0, y1 = 0, y2 = 0;
    double at(const std::vector<float>& ring, double p) {
        const int n = int(ring.size());
        const long i = long(p);
        const double z = p - double(i) - 0.5;
        auto sample = [&](long k) { return double(ring[size_t(((k % n) + n) % n)]); };
        if (i != cached) {
            cached = i;
            ym1 = sample(i - 1), y0 = sample(i), y1 = sample(i + 1), y2 = sample(i + 2);
        }
        const double even1 = y1 + y0, odd1 = y1 - y0, even2 = y2 + ym1, odd2 = y2 - ym1;
        const double c0 = even1 * 0.4656725512077849 + even2 * 0.03432729708429672;
        const double c1 = odd1 * 0.5374383075356016 + odd2 * 0.1542946255730746;
        const double c2 = even2 * 0.2519474493593906 - even1 * 0.25194210134021744;
        const double c3 = odd2 * 0.15578800670302476 - odd1 * 0.46896069955075126;
        const double c4 = even1 * 0.00986988334359864 - even2 * 0.00989340017126506;
        return (((c4 * z + c3) * z + c2) * z + c1) * z + c0;
    }
};

TEST(Echo, BackwardsPlayInterpolatesTheRingWithTheFourPointFormula) {
    AdvancedEcho echo(kRate);
    // With echo level 0 and the source level settled the ring holds the input as it is (a tone
    // well under the limiter); the first frames are silence while the source glides in.
    std::vector<float> ringLeft(AdvancedEcho::kCapacity), ringRight(AdvancedEcho::kCapacity);
    const double speed = -0.37;
    double position = 0;
    FourPoint leftReader, rightReader;
    for (int i = 0; i < 3000; ++i) {
        if (i == 2000) {
            echo.setParameter(0, speed);
            position = i;  // the backwards read starts at the writer
        }
        const float in =
            i < 1000 ? 0 : float(8000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
        float l = in, r = in * 0.5f;
        ringLeft[size_t(i)] = l;
        ringRight[size_t(i)] = r;
        echo.process(&l, &r);
        if (i < 2000) {
            ASSERT_EQ(l, in) << i;
            continue;
        }
        position += speed;
        ASSERT_NEAR(l, leftReader.at(ringLeft, position), 1e-3) << i;
        ASSERT_NEAR(r, rightReader.at(ringRight, position), 1e-3) << i;
    }
}

TEST(Echo, FreezeLoopsTheRingAndFarSettingsStayInside) {
    AdvancedEcho echo(kRate);
    echo.setParameter(2, 0.5);
    echo.setParameter(1, 1000);
    runClicks(echo, 2000, true, true);
    echo.setParameter(6, 1);  // freeze: the ring content repeats unchanged every 1000 frames
    EXPECT_EQ(echo.getParameter(6), 1);
    std::vector<float> loop;
    for (int i = 0; i < 3000; ++i) {
        float l = 0, r = 0;
        echo.process(&l, &r);
        loop.push_back(l);
    }
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(loop[size_t(i)], loop[size_t(i + 1000)]) << i;
    // Lengths, offsets and speeds far outside the ring are wrapped in one step.
    for (double far : {1e12, -1e12, 3e9, -7.5e5}) {
        echo.setParameter(1, far);
        echo.setParameter(7, far);
        echo.setParameter(0, far < 0 ? far : -far);
        for (int i = 0; i < 10; ++i) {
            float l = 1000, r = 1000;
            echo.process(&l, &r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
        }
    }
    EXPECT_EQ(echo.getParameter(1), -750000);
}

// The block form gives what the frame form gives, bit for bit, where no shelf is on: each
// setting below runs as whole runs (or frame by frame where it must), with the echo's
// limiter resting on quiet material and limiting on loud, its peak windows ending inside
// runs, and blocks that are not whole runs.
TEST(Echo, BlocksGiveTheFramesSamples) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, double>> settings;
        float level;  // the input's peak
    };
    const Case cases[] = {
        {"plain", {{2, 0.6}, {1, 300}}, 8000},
        {"loud into the limiter", {{2, 0.9}, {1, 300}}, 60000},
        {"ping-pong, a stereo offset and the feed",
         {{2, 0.5}, {1, 700}, {8, 1}, {7, 90}, {9, 0.7}},
         12000},
        {"echo shorter than a block", {{2, 0.7}, {1, 40}}, 20000},
        {"no echo", {{2, 0}, {1, 300}}, 30000},
        {"frozen", {{2, 0.5}, {1, 300}, {6, 1}}, 8000},
        {"backwards", {{2, 0.5}, {1, 300}, {0, -0.7}}, 8000},
    };
    constexpr int kFrames = 6000;
    for (const Case& c : cases) {
        AdvancedEcho block(kRate), frame(kRate);
        std::vector<float> left(kFrames), right(kFrames);
        uint32_t seed = 3;
        for (int i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = float(int32_t(seed >> 16) - 32768) / 32768;
            left[size_t(i)] = c.level * float(std::sin(i * 0.031)) * (0.6f + 0.4f * noise);
            right[size_t(i)] = c.level * float(std::sin(i * 0.017 + 1)) * (0.6f - 0.4f * noise);
        }
        std::vector<float> l2 = left, r2 = right;
        // Settings from the second block on, so the levels have a glide to finish first.
        for (int i = 0, n = 0; i < kFrames; i += n, n = 37 + (i / 37) % 300) {
            n = std::min(n == 0 ? 100 : n, kFrames - i);
            if (i == 100)
                for (auto [id, value] : c.settings) {
                    block.setParameter(id, value);
                    frame.setParameter(id, value);
                }
            float* pair[2] = {left.data() + i, right.data() + i};
            block.process(pair, n);
            for (int k = i; k < i + n; ++k) frame.process(&l2[size_t(k)], &r2[size_t(k)]);
        }
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(left[size_t(i)], l2[size_t(i)]) << c.name << ", frame " << i;
            ASSERT_EQ(right[size_t(i)], r2[size_t(i)]) << c.name << ", frame " << i;
        }
    }
}

}  // namespace
