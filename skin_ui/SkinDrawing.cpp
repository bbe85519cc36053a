/*
 * Draws plain rectangles and unscaled picture pieces straight onto the graphics device. A
 * rectangle becomes a four-vertex strip, drawn with the device's texture, alpha and blend settings
 * replaced for that one call and then put back. A picture piece goes through the picture class's
 * own textured drawing, with a temporary picture standing for the current render target. Without a
 * picture or a target, nothing is drawn.
 */
#include "skin_ui/SkinDrawing.h"

#include <algorithm>

#include "platform/gfx/Device.h"
#include "video/Picture.h"

void fillDeviceRect(gfx::Device& device, int x1, int y1, int x2, int y2, uint32_t colour) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (x1 == x2 || y1 == y2) return;
    // Red and blue change places and alpha is set to full: 0x00112233 becomes 0xFF332211.
    const uint32_t argb =
        0xFF000000u | (colour & 0xFFu) << 16 | (colour & 0xFF00u) | (colour >> 16 & 0xFFu);
    // Pixel centres are whole numbers: the edges lie half a pixel before them.
    const float l = float(x1) - 0.5f, t = float(y1) - 0.5f, r = float(x2) - 0.5f,
                b = float(y2) - 0.5f;
    const gfx::Vertex v[4] = {{l, t, 0, 1, argb, 0, 0},
                              {r, t, 0, 1, argb, 0, 0},
                              {l, b, 0, 1, argb, 0, 0},
                              {r, b, 0, 1, argb, 0, 0}};
    // The caller's settings are kept here and restored after the draw, so later drawing is not
    // affected.
    gfx::Texture* texture = device.texture();
    const gfx::AlphaOp op = device.alphaOp();
    const gfx::BlendState blend = device.blend();
    device.setTexture(nullptr);
    device.setAlphaOp(gfx::AlphaOp::SelectDiffuse);
    device.setBlend(gfx::BlendState{});
    device.draw(gfx::Primitive::TriangleStrip, v, 4);
    device.setTexture(texture);
    device.setAlphaOp(op);
    device.setBlend(blend);
}

void drawDevicePicture(gfx::Device& device, int x, int y, int width, int height, Picture* picture,
                       int sourceX, int sourceY) {
    gfx::Texture* target = device.renderTarget();
    if (!picture || !target) return;
    // The render target as a picture without pixels: what the texture drawing clips to.
    Picture surface;
    surface.width = target->width();
    surface.height = target->height();
    surface.device = &device;
    surface.drawTextured(float(x), float(y), float(width), float(height), picture, float(sourceX),
                         float(sourceY));
    surface.device = nullptr;
}
