#pragma once
// The drawing every skin object, widget and custom drawing is made of: batched coloured
// rectangles and gradients, anti-aliased lines, picture blits, image references and text,
// drawn into the graphics device's current render target (a skin window instance's
// surface). Coordinates are target pixels, (0, 0) at the top left; colours are 0x00BBGGRR.
//
// UI thread only.
//
// Rectangles collect in one vertex array that goes to the device in one draw call when
// the batch closes or holds kBatchVertices; a caller that draws many rectangles opens one
// batch around them (beginTriangles/endTriangles), a lone rectangle opens its own.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gfx/LineDrawer.h"
#include "platform/gfx/Types.h"

namespace gfx {
class Device;
}
class Picture;
class SkinFont;
class SkinImageRef;
struct SkinObjectState;

// Text alignment of drawText and drawTextGdi.
enum SkinTextAlign : int { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

class SkinPrimitives {
public:
    // 200 rectangles of 6 vertices per draw call.
    static constexpr int kBatchVertices = 1200;

    // --- triangle batches ----------------------------------------------------------------
    // Opens a batch; alpha blends by the vertices' alpha, additive adds the source onto
    // the target instead of covering it.
    void beginTriangles(gfx::Device& target, bool alpha, bool additive);
    // Draws the batch in one call and closes it (flag unused, kept for callers' symmetry).
    void endTriangles(gfx::Device& target, int flag = 0);
    bool triangleBatchOpen() const { return batchOpen_; }

    // Fills [x1, x2) x [y1, y2) opaquely; the corners may come in any order.
    void fillRect(gfx::Device& target, int x1, int y1, int x2, int y2, uint32_t colour);
    // A rectangle with alpha 255 - transparency (256 and above: invisible).
    void fillRectAlpha(gfx::Device& target, float x1, float y1, float x2, float y2,
                       uint32_t colour, int transparency);
    // colour1 to colour2 left to right (horizontal) or top to bottom; each colour is
    // 0xTTBBGGRR with a transparency TT in its top byte. Nothing when left >= right or
    // top >= bottom.
    void fillGradientRect(gfx::Device& target, int left, int top, int right, int bottom,
                          uint32_t colour1, uint32_t colour2, bool horizontal);

    // --- lines ---------------------------------------------------------------------------
    // An anti-aliased line with alpha (1 - transparency) x 255. Inside an open line
    // batch the batch's width applies; otherwise the line is its own batch.
    void drawLine(gfx::Device& target, int x1, int y1, int x2, int y2, float width,
                  uint32_t colour, float transparency);
    // An open line batch is ended first.
    void beginLines(gfx::Device& target, float width);
    void endLines(gfx::Device& target);
    bool lineBatchOpen() const { return lines_.open(); }

    // --- pictures ------------------------------------------------------------------------
    // The width x height block of source at (sourceX, sourceY), 1:1 at (x, y), clipped to
    // both, blended by the source's alpha state.
    void drawPicture(gfx::Device& target, int x, int y, int width, int height, Picture* source,
                     int sourceX, int sourceY);
    // The reference's rectangle at (x, y); disabled shows the third frame of a three-frame
    // strip (two reference widths to the right). flag unused.
    void drawImageRef(gfx::Device& target, const SkinImageRef* reference, float x, float y,
                      bool enabled, int flag = 0);

    // The source rectangle (sourceLeft, sourceTop)-(sourceRight, sourceBottom) stretched
    // into the destination rectangle, transparency 0 (opaque) .. 255, rotated by angle
    // (radians) about its centre.
    void drawPictureTransformed(gfx::Device& target, Picture* source, float x, float y,
                                float width, float height, float sourceLeft, float sourceTop,
                                float sourceRight, float sourceBottom, int transparency,
                                float angle);
    // Runs draw with the device's current render target as a picture without pixels, for
    // the drawing that takes a target picture (video frames, the slide show, the visuals).
    void withTargetPicture(gfx::Device& target, const std::function<void(Picture&)>& draw);

    // --- text ----------------------------------------------------------------------------
    // One line of UTF-8 text in the box, top aligned. Drawn directly with the font's
    // device face; scrolling text (which needs the state) is rendered once into the state's
    // cache picture and shown through a window that moves back and forth over it.
    void drawText(gfx::Device& target, const std::string& text, float left, float top,
                  float right, float bottom, uint32_t colour, SkinFont* font, int alignment,
                  SkinObjectState* state, bool scroll);
    // Text into a picture's own pixels, vertically centred in the box; with ellipsis a text
    // too wide ends in "...". flag unused.
    void drawTextGdi(Picture& target, const std::string& text, float x, float y, float width,
                     float height, uint32_t colour, SkinFont* font, int flag, bool ellipsis,
                     int alignment);
    // The text's width and height; the in values are the smallest box (trailing blanks
    // count with their real advance).
    void measureText(const std::string& text, int* width, int* height, SkinFont* font);

    // The clock of scrolling text, milliseconds.
    std::function<double()> clockMs;
    // Every draw call issued by these primitives (a batch, a line batch, a blit, a text).
    int drawCalls = 0;

private:
    void appendRect(gfx::Device& target, float left, float top, float right, float bottom,
                    uint32_t topLeft, uint32_t topRight, uint32_t bottomLeft,
                    uint32_t bottomRight, bool alpha);
    void applyBatchState(gfx::Device& target) const;

    std::vector<gfx::Vertex> vertices_;
    bool batchOpen_ = false;
    bool batchAlpha_ = false;
    bool batchAdditive_ = false;
    gfx::LineDrawer lines_;
};

// Where the window over a scrolling text's cache picture stands for a scroll position,
// the text being over pixels wider than its box: moving left to the end, a pause, back
// to the start, a pause (position units are pixels).
double scrollSourceX(double position, double over);

// 0x00BBGGRR with an alpha byte as the device's 0xAARRGGBB.
uint32_t skinColourToArgb(uint32_t colour, uint32_t alpha);
