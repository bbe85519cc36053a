#include "skin/WindowPlacement.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace {

int64_t overlapArea(const win::Rect& a, const win::Rect& b) {
    const int w = std::min(a.right, b.right) - std::max(a.left, b.left);
    const int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? int64_t{w} * h : 0;
}

int64_t coveredArea(const std::vector<win::Rect>& controls, const win::Rect& placed) {
    int64_t cover = 0;
    for (const win::Rect& control : controls) cover += overlapArea(placed, control);
    return cover;
}

bool inside(const win::Rect& outer, const win::Rect& r) {
    return r.left >= outer.left && r.top >= outer.top && r.right <= outer.right &&
           r.bottom <= outer.bottom;
}

// Start moved so that [start, start + size) lies inside [low, high), the low side first
// when it cannot.
int keepInside(int start, int size, int low, int high) {
    return std::max(low, std::min(start, high - size));
}

// Spots of the work area tried when every corner lies over a title control: this many steps
// across and down the room the window leaves.
constexpr int kSpotSteps = 8;

}  // namespace

WindowCorner placeOffMainWindow(const MainWindowLayout& layout, int width, int height) {
    const win::Rect& work = layout.work;
    const win::Rect& main = layout.main;
    const int besideY = keepInside(main.top, height, work.top, work.bottom);
    const int belowX = keepInside(main.left, width, work.left, work.right);
    // Outside the main window it hides nothing of it; it must still lie wholly on the screen
    // (the main window may stand partly off it).
    const WindowCorner outside[] = {{main.right, besideY},
                                    {belowX, main.bottom},
                                    {main.left - width, besideY},
                                    {belowX, main.top - height}};
    for (const WindowCorner& c : outside)
        if (inside(work, {c.x, c.y, c.x + width, c.y + height})) return c;

    // No room outside (a maximised main window, a screen the skin fills): the corner that
    // hides the least; of corners that hide as much, the earlier one in this order. The title
    // controls are never covered while some spot leaves them free.
    const int right = std::max(work.left, work.right - width);
    const int bottom = std::max(work.top, work.bottom - height);
    std::vector<WindowCorner> spots = {
        {right, bottom}, {work.left, bottom}, {right, work.top}, {work.left, work.top}};
    for (int row = 0; row <= kSpotSteps; ++row)
        for (int column = 0; column <= kSpotSteps; ++column)
            spots.push_back({work.left + (right - work.left) * column / kSpotSteps,
                             work.top + (bottom - work.top) * row / kSpotSteps});
    constexpr size_t kCorners = 4;
    WindowCorner best = spots[0];
    std::tuple<int64_t, int, int64_t> bestScore{-1, 0, 0};
    for (size_t i = 0; i < spots.size(); ++i) {
        const WindowCorner& c = spots[i];
        const win::Rect placed{c.x, c.y, c.x + width, c.y + height};
        const int64_t overTitle = coveredArea(layout.titleControls, placed);
        // A corner before any other spot that covers no title control either.
        const std::tuple<int64_t, int, int64_t> score{overTitle, i < kCorners ? 0 : 1,
                                                      coveredArea(layout.controls, placed)};
        if (std::get<0>(bestScore) < 0 || score < bestScore) {
            best = c;
            bestScore = score;
        }
    }
    return best;
}

bool placeStands(const MainWindowLayout& layout, const win::Rect& placed) {
    if (coveredArea(layout.titleControls, placed) > 0) return false;
    return std::any_of(layout.workAreas.begin(), layout.workAreas.end(),
                       [&](const win::Rect& work) { return inside(work, placed); });
}
