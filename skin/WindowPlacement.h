#pragma once
// Where a tool window opens the first time: off the main window, so that it hides none of
// the controls a DJ is using when it appears.
#include <vector>

#include "platform/window/WindowSystem.h"

struct WindowCorner {
    int x = 0, y = 0;
    bool operator==(const WindowCorner& other) const { return x == other.x && y == other.y; }
};

// The top-left corner, in screen pixels, for a window width x height on the work area
// `work`. Beside the main window (right, then left, its tops aligned) or below it (then
// above, its left sides aligned) where the work area has room for the whole window;
// otherwise the corner of the work area where the window covers the least of `controls`
// (the main window's controls, screen rectangles).
WindowCorner placeOffMainWindow(const win::Rect& work, const win::Rect& main,
                                const std::vector<win::Rect>& controls, int width, int height);
