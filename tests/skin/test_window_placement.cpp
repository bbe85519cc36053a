// Where a tool window of the main window stands, given the screen's work area, the main
// window, its controls and its title controls.
#include <gtest/gtest.h>

#include "skin/WindowPlacement.h"

TEST(WindowPlacement, BesideOrBelowTheMainWindowElseTheLeastCoveredCornerOffTheTitleControls) {
    struct Row {
        const char* why;
        win::Rect work, main;
        std::vector<win::Rect> controls, titleControls;
        WindowCorner expected;  // for a window of 360 x 140
    };
    const win::Rect skin720{0, 0, 1280, 720};
    // Maximised at zoom 1: a close button at the top right, the title bar at the top left.
    const win::Rect close{1238, 4, 1274, 24}, titleBar{0, 0, 120, 28};
    const Row rows[] = {
        {"a wide screen has room to the right: tops aligned",
         {0, 0, 1920, 1040},
         skin720,
         {},
         {},
         {1280, 0}},
        {"as wide as the skin: below it, left sides aligned",
         {0, 0, 1280, 1024},
         skin720,
         {},
         {},
         {0, 720}},
        {"the main window at the right edge: below",
         {0, 0, 1920, 1040},
         {640, 0, 1920, 720},
         {},
         {},
         {640, 720}},
        {"no room right or below: to the left",
         {0, 0, 1920, 720},
         {640, 0, 1920, 720},
         {},
         {},
         {280, 0}},
        {"room only above", {0, 0, 1280, 1024}, {0, 300, 1280, 1024}, {}, {}, {0, 160}},
        {"beside, pulled up to stay on the screen",
         {0, 0, 1920, 1040},
         {0, 950, 1280, 1040},
         {},
         {},
         {1280, 900}},
        {"below, pulled left to stay on the screen",
         {0, 0, 1280, 1024},
         {1000, 0, 1280, 720},
         {},
         {},
         {920, 720}},
        {"a second monitor's work area",
         {1920, 24, 3200, 1024},
         {1920, 24, 3200, 744},
         {},
         {},
         {1920, 744}},
        {"the main window dragged off the left edge: not beside it, off the screen",
         {0, 0, 1920, 1040},
         {-1500, 0, -220, 720},
         {},
         {},
         {0, 720}},
        {"maximised, nothing in the way: the bottom right corner",
         skin720,
         skin720,
         {},
         {},
         {920, 580}},
        {"maximised: the corner that hides the least",
         skin720,
         skin720,
         {{1000, 600, 1280, 720},  // a fader at the bottom right: 280 x 120 covered
          {0, 680, 200, 720},      // a button at the bottom left: 200 x 40
          {900, 100, 1280, 150},   // a strip at the top right: 360 x 40
          {0, 0, 640, 30}},        // a menu bar at the top left: 360 x 30
         {},
         {0, 580}},
        {"maximised, a panel taken off the work area",
         {0, 30, 1280, 720},
         {0, 30, 1280, 720},
         {{900, 560, 1280, 720}, {0, 560, 400, 720}},
         {},
         {920, 30}},
        {"maximised: the corner over the close button hides the least, but never that one",
         skin720,
         skin720,
         {{1000, 600, 1280, 720}, {0, 600, 400, 720}, {0, 0, 10, 10}, close},
         {close},
         {0, 0}},
        {"maximised: both top corners hold a title control",
         skin720,
         skin720,
         {{1000, 600, 1280, 720}, {0, 600, 400, 720}, titleBar, close},
         {titleBar, close},
         {920, 580}},
        {"a title control in every corner: the free spot that hides the least",
         skin720,
         skin720,
         {{0, 0, 1280, 720}, titleBar, close, {0, 700, 20, 720}, {1260, 700, 1280, 720}},
         {titleBar, close, {0, 700, 20, 720}, {1260, 700, 1280, 720}},
         {230, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        MainWindowLayout layout;
        layout.work = r.work;
        layout.main = r.main;
        layout.workAreas = {r.work};
        layout.controls = r.controls;
        layout.titleControls = r.titleControls;
        const WindowCorner at = placeOffMainWindow(layout, 360, 140);
        EXPECT_EQ(at.x, r.expected.x);
        EXPECT_EQ(at.y, r.expected.y);
        // Wherever it goes, it lies wholly on the screen and off the title controls.
        EXPECT_TRUE(placeStands(layout, {at.x, at.y, at.x + 360, at.y + 140}));
    }
}

// A place someone chose stands while it lies wholly on one screen and off the title controls.
TEST(WindowPlacement, AChosenPlaceStandsWhileOnAScreenAndOffTheTitleControls) {
    MainWindowLayout layout;
    layout.workAreas = {{0, 0, 1920, 1040}, {1920, 0, 3200, 1024}};
    layout.titleControls = {{1238, 4, 1274, 24}};
    struct Row {
        const char* why;
        win::Rect placed;
        bool stands;
    };
    const Row rows[] = {
        {"on the first screen", {100, 800, 460, 940}, true},
        {"on the second screen", {2000, 100, 2360, 240}, true},
        {"touching the work area's edges", {1560, 900, 1920, 1040}, true},
        {"one pixel below the work area (on a panel)", {1560, 901, 1920, 1041}, false},
        {"across two screens", {1800, 100, 2160, 240}, false},
        {"off the left edge", {-10, 100, 350, 240}, false},
        {"over the close button", {1000, 0, 1360, 140}, false},
        {"beside the close button", {1274, 0, 1634, 140}, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(placeStands(layout, r.placed), r.stands);
    }
}
