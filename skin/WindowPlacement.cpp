#include "skin/WindowPlacement.h"

#include <algorithm>
#include <cstdint>

namespace {

int64_t overlapArea(const win::Rect& a, const win::Rect& b) {
    const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? int64_t{w} * h : 0;
}

// Start moved so that [start, start + size) lies inside [low, high), the low side first
// when it cannot.
int keepInside(int start, int size, int low, int high) {
    return std::max(low, std::min(start, high - size));
}

}  // namespace

WindowCorner placeOffMainWindow(const win::Rect& work, const win::Rect& main,
                                const std::vector<win::Rect>& controls, int width, int height) {
    const int besideY = keepInside(main.top, height, work.top, work.bottom);
    const int belowX = keepInside(main.left, width, work.left, work.right);
    const bool fitsHigh = height <= work.height(), fitsWide = width <= work.width();
    if (fitsHigh && main.right + width <= work.right) return {main.right, besideY};
    if (fitsWide && main.bottom + height <= work.bottom) return {belowX, main.bottom};
    if (fitsHigh && main.left - width >= work.left) return {main.left - width, besideY};
    if (fitsWide && main.top - height >= work.top) return {belowX, main.top - height};

    // No room outside (a maximised main window, a screen the skin fills): the corner that
    // hides the least; of corners that hide as much, the earlier one in this order.
    const int right = std::max(work.left, work.right - width);
    const int bottom = std::max(work.top, work.bottom - height);
    const WindowCorner corners[] = {
        {right, bottom}, {work.left, bottom}, {right, work.top}, {work.left, work.top}};
    WindowCorner best = corners[0];
    int64_t bestCover = -1;
    for (const WindowCorner& c : corners) {
        const win::Rect placed{c.x, c.y, c.x + width, c.y + height};
        int64_t cover = 0;
        for (const win::Rect& control : controls) cover += overlapArea(placed, control);
        if (bestCover < 0 || cover < bestCover) {
            best = c;
            bestCover = cover;
        }
    }
    return best;
}
