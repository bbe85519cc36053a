#pragma once
#include <algorithm>

namespace gfx {

// The parts of a render target that draws changed, as rectangles in pixels (row 0 at the
// top). A draw adds its vertices' bounds. Each rectangle costs a present a copy of its
// own, so a box joins one it overlaps or nearly meets when the rectangle holding both
// covers few pixels more than the two; others stay apart, for a frame's changes lie in
// scattered strips, and one rectangle round two of them copies the screen between. When
// the rectangles run out, the new one joins the one it grows least. Fixed storage: a
// frame allocates nothing here.
struct Damage {
    static constexpr int kRects = 32;
    // The pixels a join may add, about what a copy of its own costs.
    static constexpr long long kJoinSlack = 2048;
    struct Box {
        int x0, y0, x1, y1;
        long long area() const { return (long long)(x1 - x0) * (y1 - y0); }
    };
    Box rects[kRects];
    int count = 0;
    bool whole = true;  // a new target is new everywhere

    void add(Box b) {
        if (whole || b.x0 >= b.x1 || b.y0 >= b.y1) return;
        for (int i = 0; i < count; ++i)
            if (contains(rects[i], b)) return;
        // A joined box may now meet others: look again until none joins.
        for (int i = 0; i < count;) {
            const Box u = joined(rects[i], b);
            if (u.area() - rects[i].area() - b.area() + overlap(rects[i], b) <= kJoinSlack) {
                b = u;
                rects[i] = rects[--count];
                i = 0;
            } else {
                ++i;
            }
        }
        if (count < kRects) {
            rects[count++] = b;
            return;
        }
        int best = 0;
        long long bestGrowth = -1;
        for (int i = 0; i < count; ++i) {
            const long long growth = joined(rects[i], b).area() - rects[i].area();
            if (bestGrowth < 0 || growth < bestGrowth) best = i, bestGrowth = growth;
        }
        rects[best] = joined(rects[best], b);
    }
    void clear() {
        count = 0;
        whole = false;
    }
    static bool contains(const Box& a, const Box& b) {
        return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1;
    }
    static long long overlap(const Box& a, const Box& b) {
        const long long w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
        const long long h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
        return w > 0 && h > 0 ? w * h : 0;
    }
    static Box joined(const Box& a, const Box& b) {
        return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                std::max(a.y1, b.y1)};
    }
};

}  // namespace gfx
