#pragma once
// Where a tool window of the main window stands: off the main window, so that it hides none
// of the controls a DJ is using, wholly on the screen, and never over the main window's title
// controls (its own title bar, minimise and close), which the DJ must always reach.
#include <vector>

#include "platform/window/WindowSystem.h"

struct WindowCorner {
    int x = 0, y = 0;
    bool operator==(const WindowCorner& other) const { return x == other.x && y == other.y; }
};

// The main window as the tool windows that follow it see it, in screen pixels.
struct MainWindowLayout {
    win::Rect main;
    // The work area of the screen that holds the main window's centre.
    win::Rect work;
    // The work areas of every screen.
    std::vector<win::Rect> workAreas;
    // Every object of the main window's current tabs, and of them the title controls.
    std::vector<win::Rect> controls;
    std::vector<win::Rect> titleControls;
};

// The top-left corner, in screen pixels, for a window width x height. Beside the main window
// (right, then left, its tops aligned) or below it (then above, its left sides aligned) where
// the work area has room for the whole window; otherwise the corner of the work area where
// the window covers the least of the controls and none of the title controls; when every
// corner covers a title control, the spot of the work area that does not and covers the
// least.
WindowCorner placeOffMainWindow(const MainWindowLayout& layout, int width, int height);

// A place someone else chose for the window (the DJ, a script, the saved layout) stands while
// it lies wholly inside one screen's work area and over none of the title controls.
bool placeStands(const MainWindowLayout& layout, const win::Rect& placed);
