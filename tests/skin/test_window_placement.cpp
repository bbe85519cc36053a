// Where a tool window opens the first time, given the screen's work area, the main window
// and the main window's controls.
#include <gtest/gtest.h>

#include "skin/WindowPlacement.h"

TEST(WindowPlacement, BesideOrBelowTheMainWindowElseTheLeastCoveredCorner) {
    struct Row {
        const char* why;
        win::Rect work, main;
        std::vector<win::Rect> controls;
        WindowCorner expected;  // for a window of 360 x 140
    };
    const win::Rect skin720{0, 0, 1280, 720};
    const Row rows[] = {
        {"a wide screen has room to the right: tops aligned",
         {0, 0, 1920, 1040},
         skin720,
         {},
         {1280, 0}},
        {"as wide as the skin: below it, left sides aligned",
         {0, 0, 1280, 1024},
         skin720,
         {},
         {0, 720}},
        {"the main window at the right edge: below",
         {0, 0, 1920, 1040},
         {640, 0, 1920, 720},
         {},
         {640, 720}},
        {"no room right or below: to the left",
         {0, 0, 1920, 720},
         {640, 0, 1920, 720},
         {},
         {280, 0}},
        {"room only above", {0, 0, 1280, 1024}, {0, 300, 1280, 1024}, {}, {0, 160}},
        {"beside, pulled up to stay on the screen",
         {0, 0, 1920, 1040},
         {0, 950, 1280, 1040},
         {},
         {1280, 900}},
        {"below, pulled left to stay on the screen",
         {0, 0, 1280, 1024},
         {1000, 0, 1280, 720},
         {},
         {920, 720}},
        {"a second monitor's work area",
         {1920, 24, 3200, 1024},
         {1920, 24, 3200, 744},
         {},
         {1920, 744}},
        {"maximised, nothing in the way: the bottom right corner",
         skin720,
         skin720,
         {},
         {920, 580}},
        {"maximised: the corner that hides the least",
         skin720,
         skin720,
         {{1000, 600, 1280, 720},  // a fader at the bottom right: 280 x 120 covered
          {0, 680, 200, 720},      // a button at the bottom left: 200 x 40
          {900, 100, 1280, 150},   // a strip at the top right: 360 x 40
          {0, 0, 640, 30}},        // a menu bar at the top left: 360 x 30
         {0, 580}},
        {"maximised, a panel taken off the work area",
         {0, 30, 1280, 720},
         {0, 30, 1280, 720},
         {{900, 560, 1280, 720}, {0, 560, 400, 720}},
         {920, 30}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.why);
        const WindowCorner at = placeOffMainWindow(r.work, r.main, r.controls, 360, 140);
        EXPECT_EQ(at.x, r.expected.x);
        EXPECT_EQ(at.y, r.expected.y);
    }
}
