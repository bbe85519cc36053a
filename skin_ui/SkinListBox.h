#pragma once
// The list widget of listbox objects, as far as the window model asks for it: a mark
// that the list must be drawn again, and optionally its rows laid out again.
namespace gfx {
class Device;
}
class SkinRect;

class SkinListBox {
public:
    virtual ~SkinListBox() = default;
    virtual void invalidate(bool relayout) {
        needsRedraw = true;
        if (relayout) needsRelayout = true;
    }

    // A list drag is near the top or bottom edge at (x, y): scroll while it stays there.
    virtual void scrollAtEdge(float, float) {}
    virtual void stopEdgeScroll() {}
    // The object's rectangle, and drawing into the window's target.
    virtual void setRect(const SkinRect&) {}
    virtual void draw(gfx::Device&) {}

    bool needsRedraw = false;
    bool needsRelayout = false;
};
