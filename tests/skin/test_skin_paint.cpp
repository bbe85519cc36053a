// Incremental painting on the reference rasteriser with a recording interface: what
// is drawn when, and the pixels it leaves (golden images, .actual written beside them on
// a mismatch).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "SkinTestSupport.h"
#include "platform/gfx/SoftwareDevice.h"
#include "tests/gfx/GoldenImage.h"

namespace {

using skintest::SkinFixture;

// Draws each object as a rectangle of its own colour; an object "changes" when the
// test says so. Every drawing call is recorded by object name ("bg" for the background).
class RecordingInterface : public skintest::FakeSkinInterface {
public:
    void updateObjectState(SkinObject* o, int instance) override {
        if (changed.erase(o->name)) o->markDirty(instance);
    }
    void drawObject(gfx::Device& target, SkinObject* o, int instance, SkinWindow*) override {
        if (deviceReady && !o->states[instance]->dirty) return;
        drawn.push_back(o->name);
        const SkinRect& r = *o->position;
        primitives.fillRect(target, int(r.x), int(r.y), int(r.x2), int(r.y2), colours[o->name]);
        o->clearDirty(instance);
    }
    void fillRect(gfx::Device& target, int x1, int y1, int x2, int y2, uint32_t c) override {
        backgrounds.push_back({x1, y1, x2, y2});
        primitives.fillRect(target, x1, y1, x2, y2, c);
    }
    void clearRecord() {
        drawn.clear();
        backgrounds.clear();
    }

    std::map<std::string, uint32_t> colours;
    std::set<std::string> changed;
    std::vector<std::string> drawn;
    std::vector<std::array<int, 4>> backgrounds;
};

struct PaintFixture {
    skintest::TempDir root{"cvn-paint"};
    RecordingInterface ui;
    Skin skin{&ui};
    std::unique_ptr<gfx::SoftwareDevice> device;
    std::unique_ptr<gfx::Texture> target;
    std::unique_ptr<SkinWindow> window;

    PaintFixture() {
        gfx::PresentParameters p;
        p.window = {nullptr, 16, 16};
        device = gfx::SoftwareDevice::create(p, nullptr);
        target = device->createTexture(64, 48, gfx::Format::A8R8G8B8, gfx::Usage::RenderTarget);
        device->setRenderTarget(target.get());
        // "a" and "b" overlap; "c" lies inside "a" (so it is opaque); "d" stands alone.
        window = std::make_unique<SkinWindow>(
            &skin,
            "<window><name>w</name><startposition_1><width>64</width><height>48</height></"
            "startposition_1>"
            "<window-background-color><r>0</r><g>0</g><b>128</b></window-background-color>" +
                object("a", 4, 4, 30, 20) + object("b", 24, 14, 20, 20) + object("c", 8, 8, 6, 6) +
                object("d", 48, 30, 10, 10) + "</window>");
        window->layout(64, 48);
        ui.colours = {{"a", 0x0000FF}, {"b", 0x00FF00}, {"c", 0xFFFFFF}, {"d", 0x00FFFF}};
    }
    static std::string object(const char* name, int x, int y, int w, int h) {
        return std::string("<object><type>button</type><name>") + name + "</name><position><x>" +
               std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><width>" +
               std::to_string(w) + "</width><height>" + std::to_string(h) +
               "</height></position></object>";
    }
    std::vector<uint32_t> pixels() {
        std::vector<uint32_t> out;
        device->readPixels(target.get(), out);
        return out;
    }
    bool paint() {
        device->beginScene();
        const bool drew = window->paint(*device, 0);
        device->endScene();
        return drew;
    }
    void checkGolden(const char* name) {
        golden::check(pixels(), 64, 48,
                      std::string(CVN_SOURCE_DIR) + "/tests/fixtures/skin_paint/" + name + ".png",
                      "reference");
    }
};

using Names = std::vector<std::string>;

TEST(SkinPaint, BeforeDrawingIsSetUpEveryPaintDrawsAll) {
    PaintFixture f;
    f.ui.deviceReady = false;
    for (int i = 0; i < 2; ++i) {
        f.ui.clearRecord();
        EXPECT_TRUE(f.paint());
        EXPECT_EQ(f.ui.drawn, (Names{"a", "b", "c", "d"}));
        ASSERT_EQ(f.ui.backgrounds.size(), 1u);
        EXPECT_EQ(f.ui.backgrounds[0], (std::array<int, 4>{0, 0, 64, 48}));
    }
    f.checkGolden("full");
}

TEST(SkinPaint, NothingChangedDrawsNothing) {
    PaintFixture f;
    f.ui.deviceReady = true;
    EXPECT_TRUE(f.paint());  // the first paint of an instance is a full one
    EXPECT_EQ(f.ui.drawn, (Names{"a", "b", "c", "d"}));
    f.checkGolden("full");
    const auto before = f.pixels();
    f.ui.clearRecord();
    EXPECT_FALSE(f.paint());
    EXPECT_TRUE(f.ui.drawn.empty());
    EXPECT_TRUE(f.ui.backgrounds.empty());
    EXPECT_EQ(f.pixels(), before);
}

TEST(SkinPaint, ASizeChangeDrawsEverything) {
    PaintFixture f;
    f.ui.deviceReady = true;
    f.paint();
    f.window->layout(60, 40);
    f.ui.clearRecord();
    EXPECT_TRUE(f.paint());
    EXPECT_EQ(f.ui.drawn, (Names{"a", "b", "c", "d"}));
    ASSERT_EQ(f.ui.backgrounds.size(), 1u);
    EXPECT_EQ(f.ui.backgrounds[0], (std::array<int, 4>{0, 0, 60, 40}));
}

TEST(SkinPaint, BackgroundOnlyUnderDirtyObjectsThatAreNotOpaque) {
    PaintFixture f;
    f.ui.deviceReady = true;
    f.paint();
    ASSERT_FALSE(f.window->findObject("d")->opaque);

    // "d" changes colour: its background, then it alone.
    f.ui.colours["d"] = 0xFF00FF;
    f.ui.changed = {"d"};
    f.ui.clearRecord();
    EXPECT_TRUE(f.paint());
    EXPECT_EQ(f.ui.drawn, (Names{"d"}));
    ASSERT_EQ(f.ui.backgrounds.size(), 1u);
    EXPECT_EQ(f.ui.backgrounds[0], (std::array<int, 4>{48, 30, 58, 40}));
    f.checkGolden("one_changed");

    // "c" (opaque, inside "a") changes: "a" under it and "b" over "a" are drawn again,
    // and only "a" and "b" get their background back.
    f.ui.changed = {"c"};
    f.ui.clearRecord();
    EXPECT_TRUE(f.paint());
    EXPECT_TRUE(f.window->findObject("c")->opaque);
    EXPECT_EQ(f.ui.drawn, (Names{"a", "b", "c"}));
    EXPECT_EQ(f.ui.backgrounds,
              (std::vector<std::array<int, 4>>{{4, 4, 34, 24}, {24, 14, 44, 34}}));
}

TEST(SkinPaint, AChangedObjectRedrawsWhatOverlapsIt) {
    PaintFixture f;
    f.ui.deviceReady = true;
    f.paint();
    f.ui.changed = {"b"};
    f.ui.clearRecord();
    EXPECT_TRUE(f.paint());
    // "a" overlaps "b" and is drawn first, so "b" stays on top; "c" lies over "a".
    EXPECT_EQ(f.ui.drawn, (Names{"a", "b", "c"}));
    f.checkGolden("full");
}

}  // namespace
