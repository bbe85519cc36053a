// What a present copies: the boxes a frame's draws reached, kept apart when they lie
// apart, joined when the join costs few pixels, and never missing a pixel.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gfx/Damage.h"

namespace {

using Box = gfx::Damage::Box;

long long presented(const gfx::Damage& d) {
    long long sum = 0;
    for (int i = 0; i < d.count; ++i) sum += d.rects[i].area();
    return sum;
}

bool covered(const gfx::Damage& d, const Box& b) {
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) {
            bool in = false;
            for (int i = 0; i < d.count && !in; ++i)
                in = gfx::Damage::contains(d.rects[i], {x, y, x + 1, y + 1});
            if (!in) return false;
        }
    return true;
}

TEST(Damage, ScatteredStripsStayApartAndNearPartsJoin) {
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        int rects;
        long long pixels;
    } cases[] = {
        // Twelve strips down a tall screen, far apart: each travels alone, not as the
        // rectangle round them (the screen between included).
        {"strips", {}, 12, 12 * 600 * 10},
        {"inside another", {{0, 0, 100, 100}, {10, 10, 20, 20}}, 1, 100 * 100},
        {"side by side", {{0, 0, 50, 10}, {50, 0, 100, 10}}, 1, 100 * 10},
        {"a small gap", {{0, 0, 50, 10}, {60, 0, 100, 10}}, 1, 100 * 10},
        {"far apart", {{0, 0, 50, 10}, {500, 500, 550, 510}}, 2, 2 * 500},
        // A box joining one may then reach a third.
        {"a chain", {{0, 0, 10, 10}, {40, 0, 50, 10}, {20, 0, 30, 10}}, 1, 50 * 10},
    };
    for (int i = 0; i < 12; ++i) cases[0].boxes.push_back({0, i * 90, 600, i * 90 + 10});
    for (const Case& c : cases) {
        gfx::Damage d;
        d.clear();
        for (const Box& b : c.boxes) d.add(b);
        EXPECT_EQ(d.count, c.rects) << c.what;
        EXPECT_EQ(presented(d), c.pixels) << c.what;
        for (const Box& b : c.boxes) EXPECT_TRUE(covered(d, b)) << c.what;
    }
}

TEST(Damage, MorePartsThanRectanglesAreAllCovered) {
    gfx::Damage d;
    d.clear();
    std::vector<Box> boxes;
    for (int i = 0; i < 3 * gfx::Damage::kRects; ++i)
        boxes.push_back({(i * 97) % 1900, (i * 211) % 1000, (i * 97) % 1900 + 5, (i * 211) % 1000 + 5});
    for (const Box& b : boxes) d.add(b);
    EXPECT_LE(d.count, gfx::Damage::kRects);
    for (const Box& b : boxes) EXPECT_TRUE(covered(d, b));
    // A new render target is new everywhere: nothing to list until its first present.
    gfx::Damage fresh;
    fresh.add({0, 0, 5, 5});
    EXPECT_TRUE(fresh.whole);
    EXPECT_EQ(fresh.count, 0);
}

}  // namespace
