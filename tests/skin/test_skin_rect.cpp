// Positions: the parse table, the strict hit and overlap tests, and zoom.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"
#include "skin/SkinRect.h"

namespace {

// Checks how a position is built from its text and how the result behaves in hit tests, overlap
// tests, zoom and copying. The parse cases run through one loop, while the other tests build
// rectangles from the same kind of text and try one group of operations each. The direction is
// settled when the text is parsed, and the later tests expect zoom and assignment to leave it
// alone.
struct ParseCase {
    const char* why;
    const char* text;
    float x, x2, y, y2, width, height;
    int vertical;
    float designWidth;
};

// After the text come both x edges, both y edges, width, height, direction and design width. With
// x 100 and width -20 the far edge is 80 and the design width -20, but the width itself is 0.
const ParseCase kParseCases[] = {
    {"empty text: all zero, square counts as vertical", "", 0, 0, 0, 0, 0, 0, 1, 0},
    {"x2 before x is swapped", "<x>50</x><x2>10</x2>", 10, 50, 0, 0, 40, 0, 0, 40},
    {"a negative x2 collapses the extent", "<x>50</x><x2>-5</x2>", 50, 50, 0, 0, 0, 0, 1, 0},
    {"a width wins over x2", "<x>7</x><width>30</width><x2>500</x2>", 7, 37, 0, 0, 30, 0, 0, 30},
    {"wider than high is horizontal", "<width>40</width><height>10</height>", 0, 40, 0, 10, 40, 10,
     0, 40},
    {"10 by 10 is vertical", "<width>10</width><height>10</height>", 0, 10, 0, 10, 10, 10, 1, 10},
    {"direction Horizontal (capital H) is vertical",
     "<width>40</width><height>10</height><direction>Horizontal</direction>", 0, 40, 0, 10, 40, 10,
     1, 40},
    {"direction horizontal on a tall control",
     "<height>40</height><direction>horizontal</direction>", 0, 0, 0, 40, 0, 40, 0, 0},
    {"a negative width survives only in the far edge and the design width",
     "<x>100</x><width>-20</width>", 100, 80, 0, 0, 0, 0, 1, -20},
    {"names in any case, numbers as streams read them", "<X> 12.7</X><Y>3</Y><HEIGHT>5</HEIGHT>",
     12, 12, 3, 8, 0, 5, 1, 0},
    {"y2 before y is swapped", "<y>30</y><y2>20</y2>", 0, 0, 20, 30, 0, 10, 1, 0},
};

TEST(SkinRect, ParsesEveryForm) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.why);
        SkinRect r(c.text);
        skintest::expectEdges(r, c.x, c.x2, c.y, c.y2, c.width, c.height);
        EXPECT_EQ(r.vertical, c.vertical);
        EXPECT_EQ(r.designWidth, c.designWidth);
    }
}

TEST(SkinRect, FractionsAreGivenPercentagesOverHundred) {
    SkinRect missing("");
    // -1 stands for a percentage that was not given, which keeps it apart from a given 0.
    EXPECT_EQ(missing.widthPercent, -1);
    EXPECT_EQ(missing.heightPercent, -1);
    EXPECT_EQ(missing.xPercent, -1);
    EXPECT_EQ(missing.yPercent, -1);
    SkinRect given(
        "<xprcnt>0</xprcnt><yprcnt>50</yprcnt><widthprcnt>100</widthprcnt>"
        "<heightprcnt>12.5</heightprcnt>");
    EXPECT_EQ(given.xPercent, 0);  // a given zero is a fraction
    EXPECT_EQ(given.yPercent, 0.5f);
    EXPECT_EQ(given.widthPercent, 1.0f);
    EXPECT_EQ(given.heightPercent, 0.125f);
    SkinRect defaults;
    EXPECT_EQ(defaults.xPercent, -1);
    EXPECT_EQ(defaults.width, 0);
}

TEST(SkinRect, HitAndOverlapTestsAreStrict) {
    SkinRect a("<x>0</x><y>0</y><width>10</width><height>10</height>");
    // Starts at x 10, exactly where a ends, so the two share an edge but no area.
    SkinRect touching("<x>10</x><y>0</y><width>10</width><height>10</height>");
    SkinRect overlapping("<x>9</x><y>9</y><width>10</width><height>10</height>");
    SkinRect inner("<x>1</x><y>1</y><width>8</width><height>8</height>");
    // Its left edge equals that of a, which is enough to fail the inside test.
    SkinRect sharingAnEdge("<x>0</x><y>1</y><width>8</width><height>8</height>");
    EXPECT_FALSE(a.intersects(touching));
    EXPECT_FALSE(touching.intersects(a));
    EXPECT_TRUE(a.intersects(overlapping));
    EXPECT_TRUE(inner.liesInside(a));
    EXPECT_FALSE(a.liesInside(inner));
    EXPECT_FALSE(a.liesInside(a));
    EXPECT_FALSE(sharingAnEdge.liesInside(a));
    EXPECT_TRUE(a.containsPoint(5, 5));
    // Points on the border miss: x 0 and y 10 lie on edges of a.
    EXPECT_FALSE(a.containsPoint(0, 5));
    EXPECT_FALSE(a.containsPoint(5, 10));
    EXPECT_FALSE(a.containsPoint(10, 10));
}

TEST(SkinRect, ScaleThereAndBackRestoresEdgesAndKeepsFractions) {
    // The far x edge is 13 - 21 = -8 and the far y edge 7 + 33 = 40, so doubling gives -42 for the
    // design width and 80 for y2.
    SkinRect r("<x>13</x><y>7</y><width>-21</width><height>33</height><xprcnt>25</xprcnt>");
    const SkinRect before = r;
    r.scale(2.0);
    EXPECT_EQ(r.x, 26);
    EXPECT_EQ(r.designWidth, -42);
    EXPECT_EQ(r.y2, 80);
    // A fraction is relative, so zoom must not touch it.
    EXPECT_EQ(r.xPercent, 0.25f);
    r.scale(0.5);
    for (auto [a, b] : {std::pair{r.x, before.x},
                        {r.x2, before.x2},
                        {r.y, before.y},
                        {r.y2, before.y2},
                        {r.width, before.width},
                        {r.height, before.height},
                        {r.designX, before.designX},
                        {r.designWidth, before.designWidth},
                        {r.designY, before.designY},
                        {r.designHeight, before.designHeight}})
        EXPECT_FLOAT_EQ(a, b);
    EXPECT_EQ(r.xPercent, before.xPercent);
    EXPECT_EQ(r.vertical, before.vertical);
}

TEST(SkinRect, AssignCopiesAllButTheDirection) {
    // 30 by 4 is horizontal and a height of 50 alone is vertical, so the last check shows that the
    // target kept its own direction.
    SkinRect source("<x>1</x><y>2</y><width>30</width><height>4</height><yprcnt>10</yprcnt>");
    SkinRect target("<height>50</height>");
    ASSERT_EQ(target.vertical, 1);
    target.assign(source);
    EXPECT_EQ(target.x2, 31);
    EXPECT_EQ(target.yPercent, 0.1f);
    EXPECT_EQ(target.designHeight, 4);
    EXPECT_EQ(target.vertical, 1);
}

}  // namespace
