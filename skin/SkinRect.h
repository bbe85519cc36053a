#pragma once
// The position of a skin object in its window, or the source rectangle of a picture
// piece: floating-point edges in window units, read from the children of a <position>
// element. Knows nothing of objects or windows; link keys in the same text belong to
// the object.
#include <cstdint>
#include <string>

// A coordinate or size as a whole number the way a cast truncates it, but saturated:
// skin texts may hold sizes no int can take.
int32_t truncateToInt(double value);

class SkinRect {
public:
    SkinRect() = default;
    // text: the content of a <position> element.
    explicit SkinRect(const std::string& text);
    virtual ~SkinRect() = default;

    // Everything but vertical.
    void assign(const SkinRect& source);
    // Strict on every side: rectangles that only touch do not intersect, a point on an
    // edge is outside, an equal rectangle does not lie inside.
    bool intersects(const SkinRect& other) const;
    bool liesInside(const SkinRect& other) const;
    bool containsPoint(float px, float py) const;
    // Edges, sizes and design values; the fractions are relative to the window and stay.
    void scale(double factor);

    float x = 0, x2 = 0;
    float y = 0, y2 = 0;
    float width = 0, height = 0;
    // Fractions of the window width or height; negative when not given.
    float widthPercent = -1, heightPercent = -1, xPercent = -1, yPercent = -1;
    // The left edge, width, top edge and height as parsed (sizes before the clamp at 0);
    // layout reads them as margins and offsets.
    float designX = 0, designWidth = 0, designY = 0, designHeight = 0;
    int vertical = 0;
};
