#pragma once
// Wide, anti-aliased lines drawn as triangles: a solid core and a one-pixel feather on
// each long side whose alpha falls to 0, so both back ends draw the same geometry.
// Ends are cut square.
#include "platform/gfx/Device.h"

#include <vector>

namespace gfx {

class LineDrawer {
public:
    // Opens a batch of segments of this width (pixels).
    void begin(Device& device, float width, bool antialias);
    // argb: the line's colour with its alpha.
    void add(float x1, float y1, float x2, float y2, uint32_t argb);
    // Draws the batch (one draw call) and closes it.
    Result end();
    bool open() const { return device_ != nullptr; }

private:
    Device* device_ = nullptr;
    float width_ = 1;
    bool antialias_ = true;
    std::vector<Vertex> vertices_;
};

}  // namespace gfx
