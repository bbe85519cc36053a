#pragma once
// The drawing every skin interface needs on the graphics layer: filled rectangles and
// pieces of pictures, 1:1, into the device's current render target.
#include <cstdint>

namespace gfx {
class Device;
}
class Picture;

// [x1, x2) x [y1, y2), corners in any order, in an opaque 0x00BBGGRR colour.
void fillDeviceRect(gfx::Device& device, int x1, int y1, int x2, int y2, uint32_t colour);
// The width x height piece of the picture at (sourceX, sourceY), drawn at (x, y).
void drawDevicePicture(gfx::Device& device, int x, int y, int width, int height, Picture* picture,
                       int sourceX, int sourceY);
