/*
 * Turns the text of a position element into edges and sizes and answers geometry questions about
 * the result. The constructor reads the near edges and sizes first, because readExtent derives the
 * far edges from them and may change them. The direction, the design values and the clamp at 0
 * come afterwards and depend on that outcome.
 */
#include "skin/SkinRect.h"

#include "common/Strings.h"
#include "common/TagText.h"

namespace {

// One extent: a given size wins over the far edge; a far edge before the near one is
// swapped into place; a missing (negative) far edge collapses the extent.
void readExtent(const std::string& text, const std::string& lowered, const char* farKey,
                float& nearEdge, float& farEdge, float& size) {
    // A size of 0 counts as not given: x 10, x2 50 and width 0 give width 40, while with width 20
    // the x2 is ignored and becomes 30.
    if (size != 0) {
        farEdge = nearEdge + size;
        return;
    }
    farEdge = static_cast<float>(parseInt(getTagValue(text, lowered, farKey, "-1")));
    if (farEdge < 0) {
        farEdge = nearEdge;
        return;
    }
    if (nearEdge > farEdge) std::swap(nearEdge, farEdge);
    size = farEdge - nearEdge;
}

float readFraction(const std::string& text, const std::string& lowered, const char* key) {
    // A missing key reads as -100 and becomes -1, the mark for not given; 25 becomes 0.25.
    return static_cast<float>(parseDouble(getTagValue(text, lowered, key, "-100")) / 100.0);
}

}  // namespace

int32_t truncateToInt(double value) {
    // This test must go first: NaN fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (!(value == value)) return 0;  // NaN
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

SkinRect::SkinRect(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    x = static_cast<float>(parseInt(getTagValue(text, lowered, "x", "")));
    y = static_cast<float>(parseInt(getTagValue(text, lowered, "y", "")));
    width = static_cast<float>(parseInt(getTagValue(text, lowered, "width", "")));
    height = static_cast<float>(parseInt(getTagValue(text, lowered, "height", "")));
    readExtent(text, lowered, "x2", x, x2, width);
    readExtent(text, lowered, "y2", y, y2, height);

    const std::string direction = getTagValue(text, lowered, "direction", "");
    if (!direction.empty())
        vertical = direction == "horizontal" ? 0 : 1;
    else
        vertical = width > height ? 0 : 1;  // a square control is vertical

    widthPercent = readFraction(text, lowered, "widthprcnt");
    heightPercent = readFraction(text, lowered, "heightprcnt");
    xPercent = readFraction(text, lowered, "xprcnt");
    yPercent = readFraction(text, lowered, "yprcnt");

    // Taken after readExtent, so swapped edges are already in order, and before the clamp: a width
    // of -20 stays -20 here.
    designX = x;
    designWidth = width;
    designY = y;
    designHeight = height;
    // A negative size lives on only in the design values and the far edge.
    if (width < 0) width = 0;
    if (height < 0) height = 0;
}

void SkinRect::assign(const SkinRect& s) {
    x = s.x;
    x2 = s.x2;
    y = s.y;
    y2 = s.y2;
    width = s.width;
    height = s.height;
    widthPercent = s.widthPercent;
    heightPercent = s.heightPercent;
    xPercent = s.xPercent;
    yPercent = s.yPercent;
    designX = s.designX;
    designWidth = s.designWidth;
    designY = s.designY;
    designHeight = s.designHeight;
}

bool SkinRect::intersects(const SkinRect& o) const {
    // An empty rectangle can still intersect: one with both x edges at 5 meets one spanning 0 to
    // 10 if their y ranges overlap too.
    return o.x2 > x && x2 > o.x && o.y2 > y && y2 > o.y;
}

bool SkinRect::liesInside(const SkinRect& o) const {
    return x > o.x && o.x2 > x2 && y > o.y && o.y2 > y2;
}

bool SkinRect::containsPoint(float px, float py) const {
    return px > x && px < x2 && py > y && py < y2;
}

void SkinRect::scale(double f) {
    for (float* v :
         {&x, &x2, &y, &y2, &width, &height, &designX, &designWidth, &designY, &designHeight})
        *v = static_cast<float>(static_cast<double>(*v) * f);
}
