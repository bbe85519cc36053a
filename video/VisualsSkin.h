#pragma once
// What the audio-reactive visuals reach of the skin interface: one value as a fraction
// (the deck level meter) and the skin's batch of coloured triangles. The skin interface
// implements it; the visuals sit below the skin and see only this. UI thread only.
//
// The triangles go into whatever render target the caller has set on the target
// picture's device.
#include <cstdint>
#include <string>

class Picture;

class VisualsSkin {
public:
    virtual ~VisualsSkin() = default;

    // The value as a fraction 0 to 1.
    virtual double getValuePercent(int32_t valueId, const std::string& specifier, int player) = 0;
    // Opens a batch; with alpha blending and not additive, colours blend by source alpha
    // and inverse source alpha.
    virtual void beginTriangles(Picture* target, bool alphaBlending, bool additive) = 0;
    // Two triangles over the rectangle (x1, y1)-(x2, y2) in a 0x00BBGGRR colour with alpha
    // 255 - min(transparency, 255); a rectangle outside a batch is a batch of its own.
    virtual void fillRectAlpha(Picture* target, float x1, float y1, float x2, float y2,
                               uint32_t colour, int transparency) = 0;
    // Draws the batch in one call.
    virtual void endTriangles(Picture* target, int flag) = 0;
};
