// The audio-reactive visuals: the deck they follow, the items made from the level and the
// beat, how items move and leave, with scripted decks and a skin that records its calls;
// then drawn through the skin's triangle batch on the reference rasteriser.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "skin/interface/NullSkinInterface.h"
#include "tests/video/DrawTestUtil.h"
#include "video/ColorFloat.h"
#include "video/CorvaneVisualsRenderer.h"
#include "video/VisualsDecks.h"
#include "video/VisualsSkin.h"

namespace {

struct ScriptedDecks : VisualsDecks {
    double playing[2] = {0, 0};
    double beat[2] = {0, 0};
    float bands[2][3] = {};
    std::vector<int> asked;  // decks whose beat was read

    double getPlayingValue(int deck) override { return playing[deck]; }
    double getBeatPosition(int deck) override {
        asked.push_back(deck);
        return beat[deck];
    }
    void getBandValues(int deck, float out[3]) override {
        for (int i = 0; i < 3; ++i) out[i] = bands[deck][i];
    }
};

struct Fill {
    float x1, y1, x2, y2;
    uint32_t colour;
    int transparency;
};

// One frame's calls.
struct Frame {
    int begins = 0, ends = 0;
    bool alpha = false, additive = true;
    std::vector<Fill> fills;
    std::vector<int> levelPlayers;
};

struct RecordingSkin : VisualsSkin {
    double level = 0;
    std::vector<Frame> frames;

    double getValuePercent(int32_t valueId, const std::string& specifier, int player) override {
        EXPECT_EQ(valueId, 98);
        EXPECT_EQ(specifier, "");
        frames.back().levelPlayers.push_back(player);
        return level;
    }
    void beginTriangles(Picture*, bool alpha, bool additive) override {
        ++frames.back().begins;
        frames.back().alpha = alpha;
        frames.back().additive = additive;
    }
    void fillRectAlpha(Picture*, float x1, float y1, float x2, float y2, uint32_t colour,
                       int transparency) override {
        frames.back().fills.push_back({x1, y1, x2, y2, colour, transparency});
    }
    void endTriangles(Picture*, int) override { ++frames.back().ends; }
};

constexpr uint32_t kBassColour = 0x00FFBF40;   // (0.25, 0.75, 1.0)
constexpr uint32_t kMidColour = 0x0040BFFF;    // (1.0, 0.75, 0.25)
constexpr uint32_t kLevelColour = 0x00339933;  // (0.2, 0.6, 0.2)

struct Visuals {
    ScriptedDecks decks;
    RecordingSkin skin;
    CorvaneVisualsRenderer renderer{decks, [this] { return &skin; }};
    VisualsArea area{0, 0, 120, 90, 120, 90};

    Frame& render(float share = 1) {
        skin.frames.emplace_back();
        renderer.render(nullptr, area, share);
        return skin.frames.back();
    }
};

std::vector<Fill> fillsOf(const Frame& f, uint32_t colour) {
    std::vector<Fill> out;
    for (const Fill& x : f.fills)
        if (x.colour == colour) out.push_back(x);
    return out;
}

}  // namespace

TEST(Visuals, ColourPacksAsWindowsColourValue) {
    const struct {
        ColorFloat colour;
        uint32_t packed;
    } cases[] = {
        {{1.0, 0.5, 0.0}, 0x000080FF},
        {{1.2, -0.1, 0.5}, 0x008000FF},  // clamped; 0.5 rounds up to 128
        {{0.2, 0.6, 0.2, 0.3}, kLevelColour},  // a is not packed
    };
    for (const auto& c : cases) EXPECT_EQ(c.colour.pack(), c.packed);
    const ColorFloat byDefault;
    EXPECT_EQ(byDefault.a, 1);
    EXPECT_EQ(byDefault.pack(), 0u);
}

// Each row scripts the decks and the level for a run of frames and checks what the frames
// drew and asked.
TEST(Visuals, ItemsFollowTheDeckLevelAndBeat) {
    struct Case {
        const char* name;
        std::function<void(Visuals&)> run;
    };
    const Case cases[] = {
        {"deck 1 stopped and deck 2 playing: deck 2; otherwise deck 1",
         [](Visuals& v) {
             const struct {
                 double p1, p2;
                 int deck;
             } choices[] = {{0, 1, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}, {0.5, 0.6, 0}, {0.4, 0.5, 0}};
             for (const auto& c : choices) {
                 v.decks.playing[0] = c.p1;
                 v.decks.playing[1] = c.p2;
                 v.decks.asked.clear();
                 const Frame& f = v.render();
                 EXPECT_EQ(f.levelPlayers, std::vector<int>{c.deck}) << c.p1 << " " << c.p2;
                 EXPECT_EQ(v.decks.asked, std::vector<int>{c.deck}) << c.p1 << " " << c.p2;
             }
         }},
        {"level 0: a 0 x 0 item that leaves over the top-left edge",
         [](Visuals& v) {
             v.render();  // made at the centre (60, 45); drawn from the next frame on
             // After k steps it stands at (60 - 3k, 45 - 3k); past the top edge once
             // 45 - 3k < 0, at k = 16.
             for (int k = 1; k <= 16; ++k) {
                 const Frame& f = v.render();
                 if (k < 16) {
                     ASSERT_EQ(f.fills.size(), size_t(k)) << k;
                     const Fill& oldest = f.fills.front();
                     EXPECT_FLOAT_EQ(oldest.x1, 60.0f - 3 * k);
                     EXPECT_FLOAT_EQ(oldest.y1, 45.0f - 3 * k);
                     EXPECT_EQ(oldest.x2, oldest.x1);  // stays 0 x 0
                     EXPECT_EQ(oldest.y2, oldest.y1);
                     EXPECT_EQ(oldest.colour, kLevelColour);
                     EXPECT_EQ(oldest.transparency, 255);  // a = 1 at level 0
                 } else {
                     ASSERT_EQ(f.fills.size(), 15u);
                     EXPECT_FLOAT_EQ(f.fills.front().y1, 0.0f);  // the second item, 15 steps on
                 }
             }
         }},
        {"a beat with low 0.5 and mid 0.8 adds both items",
         [](Visuals& v) {
             v.decks.bands[0][0] = 0.5f;
             v.decks.bands[0][1] = 0.8f;
             v.decks.bands[0][2] = 0.75f;
             v.decks.beat[0] = 4.2;
             v.render();  // the first frame counts as a new beat
             v.decks.beat[0] = 4.9;  // the same beat: nothing new
             const Frame& f = v.render();
             const auto bass = fillsOf(f, kBassColour);
             const auto mid = fillsOf(f, kMidColour);
             ASSERT_EQ(bass.size(), 1u);
             ASSERT_EQ(mid.size(), 1u);
             // Bass: at (40, 30), 10 x 45, one step of (-1, +1) and x 1.01.
             EXPECT_FLOAT_EQ(bass[0].x1, 39.0f);
             EXPECT_FLOAT_EQ(bass[0].y1, 31.0f);
             EXPECT_NEAR(bass[0].x2 - bass[0].x1, 10.1f, 1e-4);
             EXPECT_NEAR(bass[0].y2 - bass[0].y1, 45.45f, 1e-4);
             EXPECT_EQ(bass[0].transparency, int(std::floor((0.5 / 3 + 0.5) * 255)));
             // Mid: at (48, 45), 10 x 27, moving (+1.5, -0.5); its share from the high band.
             EXPECT_FLOAT_EQ(mid[0].x1, 49.5f);
             EXPECT_FLOAT_EQ(mid[0].y1, 44.5f);
             EXPECT_NEAR(mid[0].y2 - mid[0].y1, 27.27f, 1e-4);
             EXPECT_EQ(mid[0].transparency, int(std::floor((0.75 / 3 + 0.5) * 255)));
             v.decks.beat[0] = 5.0;  // a new beat
             EXPECT_EQ(fillsOf(v.render(), kMidColour).size(), 1u);
             EXPECT_EQ(fillsOf(v.render(), kMidColour).size(), 2u);
         }},
        {"bands at the thresholds add nothing",
         [](Visuals& v) {
             v.decks.bands[0][0] = 0.4f;
             v.decks.bands[0][1] = 0.7f;
             v.render();
             const Frame& f = v.render();
             EXPECT_TRUE(fillsOf(f, kBassColour).empty());
             EXPECT_TRUE(fillsOf(f, kMidColour).empty());
         }},
        {"the mid item goes once its left edge is past the right edge",
         [](Visuals& v) {
             v.decks.bands[0][1] = 0.9f;
             v.render();
             // x = 48 + 1.5k: 120 at k = 48 (still in), 121.5 at k = 49 (gone).
             for (int k = 1; k <= 49; ++k) {
                 const auto mid = fillsOf(v.render(), kMidColour);
                 ASSERT_EQ(mid.size(), k < 49 ? 1u : 0u) << k;
                 if (k == 48) {
                     EXPECT_FLOAT_EQ(mid[0].x1, 120.0f);
                 }
             }
         }},
        {"an area not at (0, 0) neither moves, adds nor draws items",
         [](Visuals& v) {
             v.skin.level = 0.5;
             v.render();
             v.area.left = 10;
             for (int i = 0; i < 3; ++i) {
                 const Frame& f = v.render();
                 EXPECT_EQ(f.begins + f.ends, 0);
                 EXPECT_TRUE(f.fills.empty());
                 EXPECT_TRUE(f.levelPlayers.empty());
             }
             v.area = {0, 10, 120, 100, 120, 90};
             EXPECT_TRUE(v.render().fills.empty());
             v.area = {0, 0, 120, 90, 120, 90};
             const Frame& f = v.render();
             ASSERT_EQ(f.fills.size(), 1u);  // the one item, one step from its start
             EXPECT_FLOAT_EQ(f.fills[0].x1, 57.0f);
             EXPECT_NEAR(f.fills[0].x2 - f.fills[0].x1, 10.1f, 1e-4);
         }},
        {"one batch per frame, alpha blended and not additive; share scales transparency",
         [](Visuals& v) {
             v.skin.level = 0.6;
             v.render();
             const Frame& f = v.render(0.25f);
             EXPECT_EQ(f.begins, 1);
             EXPECT_EQ(f.ends, 1);
             EXPECT_TRUE(f.alpha);
             EXPECT_FALSE(f.additive);
             ASSERT_EQ(f.fills.size(), 1u);
             // a = 0.5 + 0.4 x 0.5 = 0.7; at share 0.25 nearly opaque.
             EXPECT_EQ(f.fills[0].transparency, int(std::floor(0.7 * 255 * 0.25)));
             EXPECT_NEAR(f.fills[0].x2 - f.fills[0].x1, 12 * 1.01, 1e-4);  // loud: 1 % growth
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Visuals v;
        c.run(v);
    }
}

// Drawn by the skin's own triangle batch: every item of a frame in one draw call; an item
// with a = 0.5 at share 1 half transparent, a louder level item more opaque.
TEST(Visuals, DrawnThroughTheSkinTriangleBatch) {
    struct LevelSkin : NullSkinInterface {
        double level = 0;
        double getValuePercent(int32_t, const std::string&, int) override { return level; }
    };
    auto device = drawtest::referenceDevice();
    const VisualsArea area{0, 0, 200, 100, 200, 100};

    // Frame 1 makes a mid item with high 0 (a = 0.5) and every frame a small level item;
    // in frame 11 the ten level items and the mid item are drawn by one call.
    {
        drawtest::Target target(*device, 200, 100);
        LevelSkin skin;
        ScriptedDecks decks;
        decks.bands[0][1] = 0.9f;
        CorvaneVisualsRenderer renderer(decks, [&] { return &skin; });
        skin.level = 0.1;
        for (int i = 0; i < 10; ++i) renderer.render(&target.picture, area, 1);
        target.bind(0xFF000000u);
        const int calls = skin.primitives.drawCalls;
        renderer.render(&target.picture, area, 1);
        EXPECT_EQ(skin.primitives.drawCalls, calls + 1);
        EXPECT_EQ(renderer.getItems().size(), 12u);
        // The mid item after 10 steps: from (95, 45), 11 x 33; the level items stay above
        // the centre line.
        const uint32_t p = target.at(100, 70);
        const int alpha = 255 - int(std::floor(0.5 * 255));  // 128
        EXPECT_NEAR(int(p >> 16 & 0xFF), int(std::lround(255 * alpha / 255.0)), 1);
        EXPECT_NEAR(int(p >> 8 & 0xFF), int(std::lround(191 * alpha / 255.0)), 1);
        EXPECT_NEAR(int(p & 0xFF), int(std::lround(64 * alpha / 255.0)), 1);
        EXPECT_EQ(target.at(100, 90), 0xFF000000u);  // below it: nothing
    }

    // One level item per level, drawn in the second frame at the centre minus 3.
    auto levelGreen = [&](double level) {
        drawtest::Target target(*device, 200, 100);
        LevelSkin skin;
        ScriptedDecks decks;
        CorvaneVisualsRenderer renderer(decks, [&] { return &skin; });
        skin.level = level;
        renderer.render(&target.picture, area, 1);
        target.bind(0xFF000000u);
        renderer.render(&target.picture, area, 1);
        return int(target.at(99, 49) >> 8 & 0xFF);
    };
    const int quiet = levelGreen(0.3), loud = levelGreen(0.9);
    // a = 0.5 + (1 - L) x 0.5; alpha = 255 - floor(a x 255); green 153 weighted by it.
    auto expected = [](double level) {
        const int alpha = 255 - int(std::floor((0.5 + (1 - level) * 0.5) * 255));
        return int(std::lround(153 * alpha / 255.0));
    };
    EXPECT_NEAR(quiet, expected(0.3), 1);
    EXPECT_NEAR(loud, expected(0.9), 1);
    EXPECT_GT(loud, quiet + 20);
}
