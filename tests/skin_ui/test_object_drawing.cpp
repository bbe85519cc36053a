// The base drawing of buttons, sliders, knobs and text objects, and when objects are
// drawn again. Whole sheets of drawtypes and states are compared with golden images (made
// on the reference rasteriser and looked at; CVN_WRITE_GOLDEN=1 writes them again), the
// rules that matter most with pixels and counts worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "DrawRig.h"
#include "ObjectRig.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"
#include "skin/widgets/SkinListBox.h"
#include "video/Picture.h"
#include "tests/gfx/GoldenImage.h"

namespace {

using namespace objectrig;
using drawrig::Rig;

// Doubles as the colour each frame is cleared to and as the expected pixel wherever a test claims
// that nothing was drawn.
constexpr uint32_t kBackground = 0xFF303030u;
const std::string kGoldenFolder = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/skin_ui/";

SkinFont testFont() { return SkinFont("<name>t</name><face>DejaVu Sans</face><size>-11</size>"); }

// Colours of pictures, as 0xAARRGGBB pixels.
constexpr uint32_t kRed = 0xFFE03030u, kGreen = 0xFF30C040u, kBlue = 0xFF3050E0u,
                   kYellow = 0xFFE0D030u, kPurple = 0xFFA040C0u, kGrey = 0xFF808080u,
                   kCyan = 0xFF30C0C0u, kOrange = 0xFFF08020u;

// One drawing on a sheet: the object with the inputs it is to be drawn under. They are kept here
// because a sheet's cells share one ValueInterface, which holds a single percent and active flag.
struct SheetCell {
    std::unique_ptr<SkinObject> object;
    double percent = 0;
    bool active = false, hover = false, pressed = false;
};

// Owns what its objects point to. Objects keep raw pointers to the font and the pictures, so cells
// is declared last: members are destroyed in reverse order, and the objects go before the pictures
// and the font.
struct Sheet {
    ValueInterface ui;
    SkinFont font = testFont();
    std::vector<std::unique_ptr<Picture>> pictures;
    std::vector<SheetCell> cells;

    // The returned pointer stays good when the vector grows, because the vector moves the owning
    // pointers and not the pictures themselves.
    Picture* keep(std::unique_ptr<Picture> p) {
        pictures.push_back(std::move(p));
        return pictures.back().get();
    }
    // Returns the object and not its cell: the object lives on the heap and stays put, while a
    // reference to a cell would dangle once a later add makes the vector grow.
    SkinObject& add(int type, int drawType, const SkinRect& where, double percent = 0,
                    bool active = false, bool hover = false, bool pressed = false) {
        SheetCell c;
        c.object = object(type, drawType, where);
        c.object->font = &font;
        c.percent = percent;
        c.active = active;
        c.hover = hover;
        c.pressed = pressed;
        cells.push_back(std::move(c));
        return *cells.back().object;
    }
    // Loads each cell's inputs into the shared interface just before its object is drawn, so the
    // order inside the loop matters. Nothing is marked dirty here, since a new object starts out
    // dirty; a second call on the same sheet could not count on that.
    void draw(gfx::Device& device) {
        for (SheetCell& c : cells) {
            ui.percent = c.percent;
            // The value follows the percentage on a scale of 0 to 100, so a cell at 0.3 is drawn
            // with a value of 30.
            ui.value = c.percent * 100;
            ui.active = c.active;
            SkinObjectState& s = *c.object->states[0];
            s.hover = c.hover;
            s.pressed = c.pressed;
            ui.drawObject(device, c.object.get(), 0, nullptr);
        }
    }
};

// Drawtypes down, states across: idle, hover, active, pressed.
void buttonSheet(Sheet& sheet) {
    // Four frames side by side, one for each picture slot: picture n is read from x = (n - 1) *
    // 60, so slot 3 starts at 120 and shows blue.
    Picture* pics = sheet.keep(frames(60, 30, {kRed, kGreen, kBlue, kYellow}, false));
    Picture* strip = sheet.keep(frames(60, 30, {kCyan, kPurple, kOrange}, false));
    Picture* tile = sheet.keep(frames(16, 12, {kGreen}, false));
    // The entry -5 stands for drawtype 5 a second time, without pictures. The sign only picks the
    // setup below, and abs removes it before the object is made.
    const int rows[] = {0, 1, 2, 3, 4, 5, -5, 6, 7, 8, 100, 101};
    for (int row = 0; row < int(std::size(rows)); ++row)
        for (int state = 0; state < 4; ++state) {
            const int dt = std::abs(rows[row]);
            // Each state sets one flag alone, so the pressed column has neither hover nor active
            // set. The last cell ends at x 5 + 3 * 70 + 60 = 275 and y 5 + 11 * 40 + 30 = 475,
            // inside the 280 x 480 sheet.
            SkinObject& o = sheet.add(kObjectButton, dt, rect(5 + state * 70.f, 5 + row * 40.f, 60, 30),
                                      0, state == 2, state == 1, state == 3);
            setColour(o, 1, 0xFFFFFF);
            o.name = dt == 6 ? "Loop" : "Mode";
            if (rows[row] == -5) {  // the built-in button: no pictures
                o.name = "Play";
                continue;
            }
            if (dt == 4) {
                // The source covers all three frames, 3 * 60 = 180 pixels, because this drawtype
                // picks its frame out of one picture.
                setPicture(o, 1, strip, rect(0, 0, 180, 30));
            } else if (dt == 100) {
                // A 60 x 30 object is no multiple of the 16 x 12 tile (3.75 by 2.5 tiles), so the
                // golden image also shows tiles cut at the right and bottom edges.
                setPicture(o, 1, tile, rect(0, 0, 16, 12));
            } else if (dt == 101) {
                // Replaces the white given to every button above.
                setColour(o, 1, 0x40A0F0);
            } else if (dt != 2 && dt < 6) {
                // Drawtypes 0, 1, 3 and 5 get here. Drawtypes 2, 6, 7 and 8 match no branch and
                // are drawn with the colour and the name alone.
                for (int n = 1; n <= 4; ++n) setPicture(o, n, pics, rect((n - 1) * 60.f, 0, 60, 30));
            }
        }
}

// Drawtypes down; across: 0, 0.3 and 1 horizontally, then 0.3 vertically.
void sliderSheet(Sheet& sheet) {
    Picture* handle = sheet.keep(frames(10, 16, {kYellow}, false));
    Picture* barH = sheet.keep(frames(100, 20, {kOrange}, false));
    Picture* barV = sheet.keep(frames(20, 60, {kOrange}, false));
    Picture* segH = sheet.keep(frames(10, 20, {kGreen, kYellow, kGrey}, false));
    Picture* segV = sheet.keep(frames(20, 10, {kGreen, kYellow, kGrey}, false));
    // The films stack their five frames downwards, so their sources below are five frames tall: 5
    // * 20 = 100 for the horizontal one and 5 * 60 = 300 for the vertical one.
    Picture* filmH = sheet.keep(frames(100, 20, {kRed, kGreen, kBlue, kYellow, kPurple}, true));
    Picture* filmV = sheet.keep(frames(20, 60, {kRed, kGreen, kBlue, kYellow, kPurple}, true));
    Picture* backH = sheet.keep(frames(100, 20, {kBlue}, false));
    Picture* backV = sheet.keep(frames(20, 60, {kBlue}, false));
    std::vector<int> rows = {0, 1, 2, 3, 4, 5, 6, 10, 11, 12};
    // Brings the sheet to 20 rows. The last one starts at 5 + 19 * 70 = 1335 and its vertical
    // slider ends at 1395, which the sheet height of 1400 must hold; a new row needs a taller
    // sheet and a new golden image.
    for (int dt = 20; dt <= 29; ++dt) rows.push_back(dt);
    // The value 0.3 comes twice so that the vertical column can be compared with the horizontal
    // slider at the same position.
    const double percents[] = {0, 0.3, 1.0, 0.3};
    for (int row = 0; row < int(rows.size()); ++row)
        for (int col = 0; col < 4; ++col) {
            const int dt = rows[size_t(row)];
            const bool vertical = col == 3;
            // The vertical slider passes 1 as the fifth argument of rect and swaps the long side
            // to the height. The horizontal ones end at x 5 + 2 * 110 + 100 = 325, which leaves
            // column 340 free for it.
            const SkinRect where = vertical ? rect(340, 5 + row * 70.f, 20, 60, 1)
                                            : rect(5 + col * 110.f, 5 + row * 70.f, 100, 20);
            SkinObject& o = sheet.add(kObjectSlider, dt, where, percents[col]);
            // Both colours are set whatever the drawtype. Drawtypes 0 and 4 get no picture below,
            // so the colours are all they have to draw with.
            setColour(o, 1, 0x20C0FF);
            setColour(o, 2, 0x605040);
            if (dt == 1 || dt == 2 || dt == 5) setPicture(o, 1, handle, rect(0, 0, 10, 16));
            // Here the source is as large as the object itself, 100 x 20 or 20 x 60, unlike the
            // small handle of the drawtypes above.
            if (dt == 6) setPicture(o, 1, vertical ? barV : barH, vertical ? rect(0, 0, 20, 60) : rect(0, 0, 100, 20));
            if (dt >= 10 && dt <= 12)
                setPicture(o, 1, vertical ? segV : segH, vertical ? rect(0, 0, 20, 10) : rect(0, 0, 10, 20));
            if (dt == 3)
                setPicture(o, 1, vertical ? filmV : filmH, vertical ? rect(0, 0, 20, 300) : rect(0, 0, 100, 100));
            // From drawtype 20 on, slot 1 holds a background of the object's size and the handle
            // moves to slot 2.
            if (dt >= 20) {
                setPicture(o, 1, vertical ? backV : backH, vertical ? rect(0, 0, 20, 60) : rect(0, 0, 100, 20));
                setPicture(o, 2, handle, rect(0, 0, 10, 16));
            }
        }
}

// Drawtypes down, positions 0, 0.25, 0.5 and 1 across.
void knobSheet(Sheet& sheet) {
    // A dial with a mark at the top, so that rotation shows.
    auto dial = frames(40, 40, {kGrey}, false);
    // The mark covers x 18 to 21 and y 2 to 15, centred on the dial's middle at x 20, so an
    // unrotated dial shows it pointing straight up.
    for (int y = 2; y < 16; ++y)
        for (int x = 18; x < 22; ++x) setPixel(*dial, x, y, kRed);
    Picture* dialPicture = sheet.keep(std::move(dial));
    Picture* strip = sheet.keep(frames(40, 40, {kRed, kGreen, kBlue, kYellow, kPurple, kCyan}, true));
    const double percents[] = {0, 0.25, 0.5, 1.0};
    for (int dt = 0; dt <= 3; ++dt)
        for (int col = 0; col < 4; ++col) {
            SkinObject& o = sheet.add(kObjectKnob, dt, rect(5 + col * 50.f, 5 + dt * 50.f, 40, 40),
                                      percents[col]);
            setColour(o, 1, 0xFFFFFF);
            if (dt == 1 || dt == 2) setPicture(o, 1, dialPicture, rect(0, 0, 40, 40));
            // The source spans the whole stack of six frames, 6 * 40 = 240 pixels high.
            if (dt == 3) setPicture(o, 1, strip, rect(0, 0, 40, 240));
        }
}

// The size has to hold the last row and column that build lays out, since the golden image is
// compared at exactly this size.
struct SheetCase {
    const char* name;
    int width, height;
    std::function<void(Sheet&)> build;
};

// The parameter chooses the back end: true opens a GL device, false the reference rasteriser.
class ObjectSheets : public ::testing::TestWithParam<bool> {};

// Both back ends are compared with the same golden file of a sheet; the last argument of the check
// tells it which one made the pixels.
TEST_P(ObjectSheets, MatchTheirGoldenImages) {
    const bool gl = GetParam();
    const SheetCase sheets[] = {{"buttons", 280, 480, buttonSheet},
                                {"sliders", 370, 1400, sliderSheet},
                                {"knobs", 210, 210, knobSheet}};
    for (const SheetCase& c : sheets) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // GTEST_SKIP returns from the test, so without a device the first sheet ends the run and
        // the others are not tried.
        if (!rig.open(gl, c.width, c.height, kBackground)) GTEST_SKIP() << "no GL device here";
        // Declared after the rig, so the sheet and any textures its objects hold are destroyed
        // while the device still exists.
        Sheet sheet;
        c.build(sheet);
        sheet.draw(*rig.device);
        golden::check(rig.pixels(), c.width, c.height,
                      kGoldenFolder + "objects_" + c.name + ".png", gl ? "gl" : "reference");
    }
}

// The generator turns the flag into a readable suffix, so the tests end in /Reference and /Gl
// instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(BackEnds, ObjectSheets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gl" : "Reference"; });

// --- rules worked out by hand ----------------------------------------------------------------

struct OneObject {
    // The rig comes first so that it is destroyed last: the object, its font and the interface go
    // while the device is still there.
    Rig rig;
    ValueInterface ui;
    SkinFont font = testFont();
    std::unique_ptr<SkinObject> o;
    // Uses EXPECT because the ASSERT macros return from their function with a value, which a
    // constructor cannot do. The object is drawn by the reference rasteriser, so its pixels can be
    // compared exactly.
    OneObject(int type, int drawType, const SkinRect& where, int w = 100, int h = 60) {
        EXPECT_TRUE(rig.open(false, w, h, kBackground));
        o = object(type, drawType, where);
        o->font = &font;
    }
    // Draws as a fresh frame: the background back, the object drawn when dirty.
    int frame() {
        // The clear happens even when the object is clean. After a frame that returns 0 the target
        // is plain background, so pixel checks make sense only after a frame that drew.
        rig.device->clear(kBackground);
        const int before = ui.primitives.drawCalls;
        // Must come before the draw: it compares the interface's current values with those
        // remembered in the object and marks the object dirty when they differ.
        ui.updateObjectState(o.get(), 0);
        ui.drawObject(*rig.device, o.get(), 0, nullptr);
        return ui.primitives.drawCalls - before;
    }
};

TEST(ButtonDrawing, AThreeFrameFilmStripShowsNothingThenFramesZeroOneTwo) {
    OneObject t(kObjectButton, 4, rect(10, 10, 30, 20));
    auto strip = frames(30, 20, {kRed, kGreen, kBlue}, false);
    setPicture(*t.o, 1, strip.get(), rect(0, 0, 90, 20));
    struct Row {
        const char* state;
        bool hover, active, pressed;
        uint32_t centre;  // what shows at the object's centre
    } rows[] = {{"idle", false, false, false, kBackground},
                {"hover", true, false, false, kRed},
                {"active", false, true, false, kGreen},
                {"pressed", true, true, true, kBlue}};
    // The pressed row sets all three flags, which shows that pressed wins over active and hover.
    // The sampled point is the middle of the object: 10 + 30 / 2 = 25 and 10 + 20 / 2 = 20.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        t.o->states[0]->hover = r.hover;
        t.o->states[0]->pressed = r.pressed;
        t.ui.active = r.active;
        // Forces the draw, so that this test checks the choice of frame and does not depend on the
        // change of state being noticed.
        t.o->markDirty(0);
        t.frame();
        EXPECT_EQ(t.rig.at(25, 20), r.centre);
    }
}

TEST(ButtonDrawing, DrawtypeHundredWithoutPictureLogsOnceAndIsNeverDrawnAgain) {
    OneObject t(kObjectButton, 100, rect(0, 0, 50, 50));
    for (int i = 0; i < 3; ++i) {
        // Marked dirty each time, so a count of 0 cannot come from the object merely being
        // unchanged.
        t.o->markDirty(0);
        EXPECT_EQ(t.frame(), 0);
    }
    // Compares the whole log, so a second message from the later frames would fail here. The first
    // attempt sets the drawtype to -1, which isObjectDrawable refuses from then on.
    EXPECT_EQ(t.ui.log, std::vector<std::string>{"Error with button of drawtype 100, additionalpic missing"});
    EXPECT_EQ(t.o->drawType, -1);
    EXPECT_FALSE(t.ui.isObjectDrawable(t.o.get()));
}

// The object covers x 5 to 41 and y 5 to 27. Tile columns start at 5, 21 and 37 and rows at 5 and
// 17, so the last tile is cut to 5 x 11 pixels.
TEST(ButtonDrawing, TilesCoverTheObjectAndAreCutAtItsEdges) {
    OneObject t(kObjectButton, 100, rect(5, 5, 37, 23));
    auto tile = frames(16, 12, {kGreen}, false);
    setPicture(*t.o, 1, tile.get(), rect(0, 0, 16, 12));
    EXPECT_EQ(t.frame(), 3 * 2);  // 37 / 16 and 23 / 12, rounded up
    EXPECT_EQ(t.rig.at(41, 27), kGreen);  // the last tile's corner, inside the tile
    // The point is pixel (15, 11) of the second tile in the top row, as 21 + 15 = 36 and 5 + 11 =
    // 16. Finding the border there proves that tiles repeat at their full size.
    EXPECT_EQ(t.rig.at(36, 16), 0xFF202020u);  // the first tile's border corner
    EXPECT_EQ(t.rig.at(42, 27), kBackground);
    EXPECT_EQ(t.rig.at(41, 28), kBackground);
}

// How many frames, segments or tiles fit is a quotient of sizes, as with 37 / 16 above, so a zero
// size has to end in no drawing at all.
TEST(ObjectDrawing, ZeroSizedStripsSegmentsAndTilesDrawNothing) {
    auto strip = frames(30, 20, {kRed, kGreen, kBlue}, false);
    struct Row {
        const char* what;
        int type, drawType;
        SkinRect where, source;
    } rows[] = {
        {"film strip button of no width", kObjectButton, 4, rect(10, 10, 0, 20), rect(0, 0, 90, 20)},
        {"film strip button of no height", kObjectButton, 4, rect(10, 10, 30, 0), rect(0, 0, 90, 20)},
        {"film strip knob of no size", kObjectKnob, 3, rect(10, 10, 0, 0), rect(0, 0, 30, 60)},
        {"segments of no width", kObjectSlider, 10, rect(10, 10, 80, 20), rect(0, 0, 0, 20)},
        {"segments of no height", kObjectSlider, 11, rect(10, 10, 20, 40, 1), rect(0, 0, 20, 0)},
        {"tiles of no size", kObjectButton, 100, rect(10, 10, 80, 40), rect(0, 0, 0, 0)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        OneObject t(r.type, r.drawType, r.where);
        setPicture(*t.o, 1, strip.get(), r.source);
        // Active and half way, because an idle film strip button shows nothing anyway and would
        // pass whatever its size.
        t.ui.active = true;
        t.ui.percent = 0.5;
        EXPECT_EQ(t.frame(), 0);
    }
}

// The knob's centre is at (30, 30). The lit points lie 18 pixels above it for 0.5, and 12 across
// and 12 down to the left for 0 and to the right for 1.
TEST(KnobDrawing, DrawtypeZeroPointsUpAtHalfAndLowerLeftAtZero) {
    struct Row {
        double percent;
        int litX, litY;    // a pixel on the line
        int darkX, darkY;  // a pixel the line does not reach
    } rows[] = {{0.5, 30, 12, 30, 48}, {0.0, 18, 42, 42, 18}, {1.0, 42, 42, 18, 42}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.percent);
        OneObject t(kObjectKnob, 0, rect(10, 10, 40, 40));
        setColour(*t.o, 1, 0xFFFFFF);
        t.ui.percent = r.percent;
        t.frame();
        // The lowest byte is enough to tell the two apart: it is 0x30 in the background and 0xFF
        // in a fully covered white pixel.
        EXPECT_GE(t.rig.at(r.litX, r.litY) & 0xFFu, 0x80u);  // on the anti-aliased line
        EXPECT_EQ(t.rig.at(r.darkX, r.darkY), kBackground);
    }
}

// At zero the bar's length would be 0 of 80 pixels; the first column at x 10 is lit all the same,
// and the next one is not.
TEST(SliderDrawing, APlainBarAtZeroStillShowsOnePixel) {
    OneObject t(kObjectSlider, 0, rect(10, 10, 80, 20));
    setColour(*t.o, 1, 0xFFFFFF);
    t.ui.percent = 0;
    t.frame();
    EXPECT_EQ(t.rig.at(10, 15), 0xFFFFFFFFu);
    EXPECT_EQ(t.rig.at(11, 15), kBackground);
}

// Stores the text and colour that drawObject decided on instead of rendering them. The tests can
// then compare exact strings and colours, and their objects need no font.
class RecordingText : public ValueInterface {
public:
    void drawObjectText(gfx::Device&, const std::string& text, SkinObject*, int, uint32_t colour,
                        SkinFont*) override {
        shown.push_back(text);
        colours.push_back(colour);
    }
    std::vector<std::string> shown;
    std::vector<uint32_t> colours;
};

TEST(TextDrawing, TextPercentageIsTwoDigitsAndASign) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 60, 20, kBackground));
    RecordingText ui;
    auto o = object(kObjectTextPercentage, 0, rect(0, 0, 60, 20));
    // The fraction is cut off, not rounded: 0.057 is 5.7 percent and shows as 05%. Two digits are
    // the minimum, so 1.0 still takes three.
    for (double p : {0.057, 0.5, 1.0, 0.0}) {
        ui.percent = p;
        ui.drawObject(*rig.device, o.get(), 0, nullptr);
        // A draw leaves the object clean, and updateObjectState is not called here, so without
        // this the next percentage would not be drawn.
        o->markDirty(0);
    }
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"05%", "50%", "100%", "00%"}));
}

TEST(TextDrawing, ColourFollowsDrawtypeActiveHoverAndPressed) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 60, 20, kBackground));
    struct Row {
        int drawType;
        bool active, hover, pressed;
        uint32_t colour;
    } rows[] = {
        {0, true, true, true, 1},    // plain text keeps colour 1
        {1, false, false, false, 1}, {1, true, false, false, 2},
        {5, false, false, false, 1}, {5, false, true, false, 2},
        {5, false, true, true, 4},   {6, true, false, false, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.drawType << r.active << r.hover << r.pressed);
        RecordingText ui;
        ui.text = "x";
        ui.active = r.active;
        auto o = object(kObjectText, r.drawType, rect(0, 0, 60, 20));
        // Colour n gets the value n, so the recorded colour names the slot that was chosen.
        for (int n = 1; n <= 4; ++n) setColour(*o, n, uint32_t(n));
        o->states[0]->hover = r.hover;
        o->states[0]->pressed = r.pressed;
        ui.drawObject(*rig.device, o.get(), 0, nullptr);
        // An assertion, because the next line reads the first element. It also shows that the text
        // was drawn exactly once.
        ASSERT_EQ(ui.colours.size(), 1u);
        EXPECT_EQ(ui.colours[0], r.colour);
    }
}

TEST(DirtyTracking, AnUnchangedObjectIsNotDrawnAgainAndAChangedOneIs) {
    OneObject t(kObjectKnob, 0, rect(10, 10, 40, 40));
    t.ui.value = 0.25;
    EXPECT_GT(t.frame(), 0);  // new objects are dirty
    EXPECT_EQ(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
    // The step is 1e-8. A float has a spacing of about 3e-8 here and would round it back to 0.25,
    // so the value and its remembered copy both have to stay double.
    t.ui.value = 0.25000001;  // any change at all
    EXPECT_GT(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
    t.o->states[0]->hover = 1;  // the pointer came over it
    EXPECT_GT(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
}

TEST(DirtyTracking, ButtonsRedrawWhenTheirLitStateChanges) {
    // The value never changes in this test, so the redraw can come only from the active flag being
    // compared with its last state.
    OneObject t(kObjectButton, 101, rect(10, 10, 40, 40));
    EXPECT_GT(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
    t.ui.active = true;
    EXPECT_GT(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
}

TEST(DirtyTracking, ScrollingTextThatFitsIsDrawnOnceAndWiderTextEveryFrame) {
    OneObject t(kObjectText, 3, rect(5, 5, 200, 20), 220, 30);
    t.ui.text = "fits";
    EXPECT_GT(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
    EXPECT_EQ(t.frame(), 0);
    t.ui.text = "a text that is far too wide for a box of two hundred pixels, so it scrolls";
    // The first of these frames could be drawn just because the text changed; the other three are
    // drawn only because the text scrolls.
    for (int i = 0; i < 4; ++i) {
        t.ui.now += 33;
        EXPECT_GT(t.frame(), 0) << i;
    }
}

TEST(DirtyTracking, TextCachesLetGoOfTheirTexturesWithTheSkin) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 120, 30, kBackground));
    ValueInterface ui;
    // The object is reached through a real skin, since releaseDeviceResources works from the skin
    // down and would not find a loose object. The rig is declared first and so outlives the skin.
    Skin skin(&ui);
    skin.windows.push_back(std::make_unique<SkinWindow>(
        &skin, "<window><name>w</name><object><type>text</type><drawtype>3</drawtype>"
               "<position><x>0</x><y>0</y><width>60</width><height>20</height></position>"
               "</object></window>"));
    SkinObject* o = skin.windows[0]->tabGroups[0]->tabs[0]->objects[0].get();
    // The text has to be wider than the 60 pixel box: the cache checked below belongs to scrolling
    // text.
    ui.text = "a scrolling title far wider than sixty pixels";
    ui.drawObject(*rig.device, o, 0, nullptr);
    ASSERT_TRUE(o->states[0]->cachePicture);
    EXPECT_TRUE(o->states[0]->cachePicture->texture);
    skin.releaseDeviceResources();  // before the device goes
    // Only the texture goes. The cached picture itself must remain, or this line would follow a
    // null pointer.
    EXPECT_FALSE(o->states[0]->cachePicture->texture);
}

// A list's page as last drawn (a popup list's too) holds a texture on the device: it goes
// with the skin's device resources, so the list can still be destroyed after the device.
TEST(DirtyTracking, ListPagesLetGoOfTheirTexturesWithTheSkin) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 120, 30, kBackground));
    ValueInterface ui;
    Skin skin(&ui);
    skin.windows.push_back(std::make_unique<SkinWindow>(
        &skin, "<window><name>w</name><object><type>listbox</type>"
               "<position><x>0</x><y>0</y><width>60</width><height>20</height></position>"
               "</object></window>"));
    SkinObject* o = skin.windows[0]->tabGroups[0]->tabs[0]->objects[0].get();
    // The list and its page are made by hand, so the test needs no list drawing to get a page with
    // a texture.
    o->states[0]->listBox = std::make_unique<SkinListBox>(&ui, o->position.get(), nullptr);
    // A reference to the list's own pointer, so the page assigned next belongs to the list and is
    // what the skin finds when it releases.
    auto& page = o->states[0]->listBox->offscreen;
    page = std::make_unique<Picture>(60, 20);
    // Set before the upload, which needs a device to create the texture on.
    page->device = rig.device.get();
    page->uploadTexture();
    ASSERT_TRUE(page->texture);
    skin.releaseDeviceResources();  // before the device goes
    EXPECT_FALSE(page->texture);
}

TEST(DirtyTracking, WhatIsNeverDrawn) {
    ValueInterface ui;
    struct Row {
        // Some refused rows differ in one field from a drawable one, which pins the cause: a
        // button with value 5 and drawtype 0 is drawable, but not with value 38 or with drawtype
        // -1.
        int type, value, drawType;
        bool drawable;
    } rows[] = {{kObjectMoveable, 5, 0, false}, {kObjectResizeWindow, 5, 0, false},
                {kObjectTitleBar, 5, 0, false}, {kObjectButton, 38, 0, false},
                {0, 5, 0, false},               {kObjectOnLoad, 5, 0, false},
                {kObjectOnUnload, 5, 0, false}, {21, 0, 0, false},
                {21, 5, 0, true},               {kObjectButton, 5, -1, false},
                {kObjectButton, 5, 0, true},    {kObjectSpecial, 5, 2, true}};
    for (const Row& r : rows) {
        auto o = object(r.type, r.drawType, rect(0, 0, 1, 1));
        o->value = r.value;
        EXPECT_EQ(ui.isObjectDrawable(o.get()), r.drawable) << r.type << " " << r.value;
    }
}

// An object whose type the drawing shows nothing for is not drawn again every frame: its
// background repainted would only cost the frame. What the base cannot compare still is.
TEST(DirtyTracking, OnlyObjectsThatShowSomethingAreDrawnEveryFrame) {
    ValueInterface ui;
    struct Row {
        int type;
        bool everyFrame;
    } rows[] = {{5, false},  {4, false},  {7, false},  {17, false},
                {18, false}, {21, false}, {kObjectSpecial, false},
                {kObjectTextPercentage, true}};
    for (const Row& r : rows) {
        auto o = object(r.type, 0, rect(0, 0, 10, 10));
        o->value = 5;
        ui.updateObjectState(o.get(), 0);  // a new object is dirty
        // Stands in for a draw. The first update has taken in the current values, so if the second
        // one marks the object dirty again, its type asks for every frame.
        o->clearDirty(0);
        ui.updateObjectState(o.get(), 0);
        EXPECT_EQ(o->states[0]->dirty != 0, r.everyFrame) << r.type;
        o->states[0]->hover = 1;  // the pointer came over it: drawn again all the same
        ui.updateObjectState(o.get(), 0);
        EXPECT_TRUE(o->states[0]->dirty) << r.type;
    }
}

}  // namespace
