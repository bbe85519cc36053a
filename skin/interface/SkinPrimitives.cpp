/*
 * Draws the skin's rectangles, gradients, lines, pictures and text on a graphics device.
 * Rectangles pass through one vertex batch and lines through one line run; a call made while none
 * is open opens and ends its own, so callers group many shapes by opening one first. Pictures are
 * drawn through a temporary picture that stands for the render target. Text goes directly to the
 * device, or, when it scrolls, through a picture kept in the object's state and redrawn only when
 * its text, colour or width changes. Batch, lines and draw count are shared members, so calls must
 * not overlap.
 */
#include "skin/interface/SkinPrimitives.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/Device.h"
#include "platform/gfx/Font.h"
#include "skin/SkinFont.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "video/Picture.h"

namespace {

// Vertices are pre-transformed with pixel centres on whole numbers: an integer edge lies
// half a pixel before the centre, so [x1, x2) covers exactly the pixels x1 .. x2 - 1.
constexpr float kPixelCentre = 0.5f;

// The scroll speeds of text wider than its box: 30 pixels a second when it is more than
// 30 pixels too wide, else half as fast; and the pauses at both ends, in position units.
constexpr float kFarOver = 30;
constexpr double kFastMsPerPixel = 33.3;
constexpr double kSlowMsPerPixel = 66.6;
// Added to the scroll position like pixels, so its length depends on the speed: 25 units last
// about 833 ms at the fast rate and 1665 ms at the slow one.
constexpr double kEndPause = 25;

// Turns transparency (0 opaque, 255 invisible) into alpha: 64 gives 191. Values outside that range
// are held at the nearest end.
uint32_t alphaOfTransparency(int transparency) {
    if (transparency >= 256) return 0;
    return static_cast<uint32_t>(std::clamp(255 - transparency, 0, 255));
}

// A value that is neither centre nor right falls back to left.
gfx::TextAlign textAlign(int alignment) {
    return alignment == kAlignCentre  ? gfx::TextAlign::Centre
           : alignment == kAlignRight ? gfx::TextAlign::Right
                                      : gfx::TextAlign::Left;
}

// The render target as a picture without pixels: what the picture drawing clips to.
struct TargetSurface {
    // Carries only size and device; without a render target the size keeps its defaults, so the
    // drawing methods test for one first.
    Picture picture;
    explicit TargetSurface(gfx::Device& device) {
        if (gfx::Texture* t = device.renderTarget()) {
            picture.width = t->width();
            picture.height = t->height();
        }
        picture.device = &device;
    }
    // The device is borrowed, so it is detached before the picture's own destructor runs.
    ~TargetSurface() { picture.device = nullptr; }
};

}  // namespace

// Swaps red and blue and puts alpha on top, ignoring the colour's own top byte: 0x00112233 with
// alpha 255 becomes 0xFF332211.
uint32_t skinColourToArgb(uint32_t colour, uint32_t alpha) {
    return (alpha & 0xFFu) << 24 | (colour & 0xFFu) << 16 | (colour & 0xFF00u) |
           (colour >> 16 & 0xFFu);
}

// --- triangle batches -----------------------------------------------------------------------

void SkinPrimitives::applyBatchState(gfx::Device& target) const {
    // Batches are plain coloured triangles, so no texture may stay bound and alpha comes from the
    // vertices. The additive flag matters only together with alpha, where the destination is kept
    // whole instead of being dimmed by the source's alpha.
    target.setTexture(nullptr);
    target.setAlphaOp(gfx::AlphaOp::SelectDiffuse);
    if (batchAlpha_)
        target.setBlend({true, gfx::BlendFactor::SrcAlpha,
                         batchAdditive_ ? gfx::BlendFactor::One : gfx::BlendFactor::InvSrcAlpha});
    else
        target.setBlend({});
}

// Only records the flags; device states stay untouched until endTriangles, which also decides the
// device. End an open batch first, because clear() drops whatever it still holds.
void SkinPrimitives::beginTriangles(gfx::Device&, bool alpha, bool additive) {
    if (vertices_.capacity() < kBatchVertices) vertices_.reserve(kBatchVertices);
    vertices_.clear();
    batchAlpha_ = alpha;
    batchAdditive_ = additive;
    batchOpen_ = true;
}

// Does nothing without an open batch, and an empty one costs no draw call. The device's blend,
// texture and alpha operation are saved before the draw and put back after it, so callers keep the
// states they had set.
void SkinPrimitives::endTriangles(gfx::Device& target, int) {
    if (!batchOpen_) return;
    batchOpen_ = false;
    if (vertices_.empty()) return;
    // Blits and text may have changed the device's states since the batch opened.
    const gfx::BlendState blend = target.blend();
    gfx::Texture* texture = target.texture();
    const gfx::AlphaOp op = target.alphaOp();
    applyBatchState(target);
    target.draw(gfx::Primitive::TriangleList, vertices_.data(), static_cast<int>(vertices_.size()));
    ++drawCalls;
    vertices_.clear();
    target.setBlend(blend);
    target.setTexture(texture);
    target.setAlphaOp(op);
}

// The corner colours are blended across the rectangle by the device. With no batch open the
// rectangle is drawn before returning; inside one it waits with the others.
void SkinPrimitives::appendRect(gfx::Device& target, float left, float top, float right,
                                float bottom, uint32_t topLeft, uint32_t topRight,
                                uint32_t bottomLeft, uint32_t bottomRight, bool alpha) {
    const bool own = !batchOpen_;
    if (own) beginTriangles(target, alpha, false);
    if (static_cast<int>(vertices_.size()) + 6 > kBatchVertices) {
        endTriangles(target);
        beginTriangles(target, alpha, false);
    }
    const float l = left - kPixelCentre, t = top - kPixelCentre, r = right - kPixelCentre,
                b = bottom - kPixelCentre;
    // Two triangles share the diagonal from top right to bottom left, so those two corners appear
    // twice, six vertices in all.
    vertices_.push_back({l, t, 0, 1, topLeft, 0, 0});
    vertices_.push_back({r, t, 0, 1, topRight, 1, 0});
    vertices_.push_back({l, b, 0, 1, bottomLeft, 0, 1});
    vertices_.push_back({r, t, 0, 1, topRight, 1, 0});
    vertices_.push_back({r, b, 0, 1, bottomRight, 1, 1});
    vertices_.push_back({l, b, 0, 1, bottomLeft, 0, 1});
    if (own) endTriangles(target);
}

void SkinPrimitives::fillRect(gfx::Device& target, int x1, int y1, int x2, int y2,
                              uint32_t colour) {
    // Corners may come in either order: (10, 10) to (5, 5) fills pixels 5 to 9 both ways.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const uint32_t c = skinColourToArgb(colour, 255);
    appendRect(target, float(x1), float(y1), float(x2), float(y2), c, c, c, c, false);
}

void SkinPrimitives::fillRectAlpha(gfx::Device& target, float x1, float y1, float x2, float y2,
                                   uint32_t colour, int transparency) {
    // Unlike fillRect, the corners are used as given, with fractions kept.
    const uint32_t c = skinColourToArgb(colour, alphaOfTransparency(transparency));
    appendRect(target, x1, y1, x2, y2, c, c, c, c, true);
}

void SkinPrimitives::fillGradientRect(gfx::Device& target, int left, int top, int right,
                                      int bottom, uint32_t colour1, uint32_t colour2,
                                      bool horizontal) {
    // Empty and reversed rectangles draw nothing here; they are not swapped as in fillRect.
    if (left >= right || top >= bottom) return;
    // The top byte of each colour is its transparency, not its alpha: 0x00 is opaque and 0x40
    // gives alpha 191.
    const uint32_t c1 = skinColourToArgb(colour1, alphaOfTransparency(int(colour1 >> 24)));
    const uint32_t c2 = skinColourToArgb(colour2, alphaOfTransparency(int(colour2 >> 24)));
    // Horizontal puts the second colour on both right corners, vertical on both bottom corners.
    appendRect(target, float(left), float(top), float(right), float(bottom), c1,
               horizontal ? c2 : c1, horizontal ? c1 : c2, c2, true);
}

// --- lines ------------------------------------------------------------------------------------

void SkinPrimitives::beginLines(gfx::Device& target, float width) {
    // There is a single line run, so one still open is finished before its width is replaced.
    if (lines_.open()) endLines(target);
    lines_.begin(target, width, true);
}

// Harmless without an open run; a whole run counts as one draw call, however many lines it holds.
void SkinPrimitives::endLines(gfx::Device&) {
    if (!lines_.open()) return;
    lines_.end();
    ++drawCalls;
}

// Transparency is a fraction here, not 0 to 255: 0.25 gives 191.25, cut to alpha 191. Inside an
// open run the width is ignored, since beginLines has already fixed it.
void SkinPrimitives::drawLine(gfx::Device& target, int x1, int y1, int x2, int y2, float width,
                              uint32_t colour, float transparency) {
    const double opacity = (1.0 - double(transparency)) * 255.0;
    const uint32_t alpha = static_cast<uint32_t>(std::clamp(opacity, 0.0, 255.0));
    const bool own = !lines_.open();
    if (own) beginLines(target, width);
    lines_.add(float(x1), float(y1), float(x2), float(y2), skinColourToArgb(colour, alpha));
    if (own) endLines(target);
}

// --- pictures ---------------------------------------------------------------------------------

void SkinPrimitives::drawPicture(gfx::Device& target, int x, int y, int width, int height,
                                 Picture* source, int sourceX, int sourceY) {
    // A missing source or target, or an empty size, is skipped and not counted as a draw call.
    if (!source || !target.renderTarget() || width <= 0 || height <= 0) return;
    TargetSurface surface(target);
    surface.picture.drawTextured(float(x), float(y), float(width), float(height), source,
                                 float(sourceX), float(sourceY));
    ++drawCalls;
}

void SkinPrimitives::drawImageRef(gfx::Device& target, const SkinImageRef* reference, float x,
                                  float y, bool enabled, int) {
    if (!reference || !reference->picture) return;
    const SkinRect& r = *reference->rect;
    // The disabled image lies two widths to the right of the enabled one: with x 10 and width 20
    // it starts at 50.
    const float sourceX = enabled ? r.x : r.x + 2 * r.width;
    drawPicture(target, truncateToInt(x), truncateToInt(y), truncateToInt(r.width),
                truncateToInt(r.height), reference->picture, truncateToInt(sourceX),
                truncateToInt(r.y));
}

void SkinPrimitives::drawPictureTransformed(gfx::Device& target, Picture* source, float x, float y,
                                            float width, float height, float sourceLeft,
                                            float sourceTop, float sourceRight,
                                            float sourceBottom, int transparency, float angle) {
    // Needs a source and a render target; here the source draws itself onto the surface, the
    // reverse of drawPicture.
    if (!source || !target.renderTarget()) return;
    TargetSurface surface(target);
    source->drawTransformed(&surface.picture, x, y, width, height, sourceLeft, sourceTop,
                            sourceRight, sourceBottom, transparency, angle);
    ++drawCalls;
}

// The picture lives only for the duration of the callback, which must not keep a reference to it.
// Without a render target the callback is not run.
void SkinPrimitives::withTargetPicture(gfx::Device& target,
                                       const std::function<void(Picture&)>& draw) {
    if (!target.renderTarget()) return;
    TargetSurface surface(target);
    draw(surface.picture);
}

// --- text -------------------------------------------------------------------------------------

void SkinPrimitives::measureText(const std::string& text, int* width, int* height,
                                 SkinFont* font) {
    // Without a usable font the outputs stay as they were, so callers set fallback sizes
    // beforehand, as drawText does. Either output may be null.
    gfx::Font* face = font ? font->textFont() : nullptr;
    if (!face) return;
    int w = 0, h = 0;
    face->measure(text, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
}

// Writes into the picture's own pixels in memory rather than to a device, then marks them changed.
// An empty text, a missing font or a picture without pixels leaves it untouched.
void SkinPrimitives::drawTextGdi(Picture& target, const std::string& text, float x, float y,
                                 float width, float height, uint32_t colour, SkinFont* font, int,
                                 bool ellipsis, int alignment) {
    gfx::Font* face = font ? font->textFont() : nullptr;
    if (text.empty() || !face || !target.hasPixels()) return;
    const gfx::Rect box{truncateToInt(x), truncateToInt(y), truncateToInt(x + width),
                        truncateToInt(y + height)};
    face->drawToPixels(reinterpret_cast<uint32_t*>(target.pixels), target.width, target.height,
                       target.width, text, box, skinColourToArgb(colour, 0), textAlign(alignment),
                       ellipsis);
    target.dirty = true;
}

// Maps a steadily growing position to a source offset that runs forward, rests, runs back and
// rests. With over 60, position 60 to 85 holds 60, position 100 gives 145 - 100 = 45, and from 145
// on it is 0.
double scrollSourceX(double position, double over) {
    if (position <= over) return position;
    if (position <= over + kEndPause) return over;
    if (position <= 2 * over + kEndPause) return 2 * over + kEndPause - position;
    return 0;
}

void SkinPrimitives::drawText(gfx::Device& target, const std::string& text, float left, float top,
                              float right, float bottom, uint32_t colour, SkinFont* font,
                              int alignment, SkinObjectState* state, bool scroll) {
    if (!font) return;
    const float w = right - left, h = bottom - top;
    // Scrolling needs a state to remember its position and picture in; without one the text is
    // drawn in place.
    if (!scroll || !state) {
        gfx::Font* face = font->getDrawingFont();
        if (!face || text.empty()) return;
        const gfx::Rect box{truncateToInt(left), truncateToInt(top), truncateToInt(right),
                            truncateToInt(bottom)};
        face->draw(target, text, box, skinColourToArgb(colour, 255), textAlign(alignment));
        ++drawCalls;
        return;
    }
    // With no clock the time stays 0, so the text does not move.
    const double now = clockMs ? clockMs() : 0;
    SkinObjectState& s = *state;
    const bool valid = s.cachedText == text && s.cachedColour == colour && s.cachePicture &&
                       s.cachedWidth == w;
    if (valid) {
        // How many pixels the text exceeds its box. Text that fits a box of whole width gives 0,
        // which keeps the offset at 0 throughout.
        const double over = double(s.measuredWidth) - w;
        // Advances by elapsed time, not by frame, so speed does not depend on the frame rate: 16
        // ms at the fast rate adds about 0.48 pixels.
        s.scrollPosition += (now - s.lastScrollTime) / (over > kFarOver ? kFastMsPerPixel
                                                                        : kSlowMsPerPixel);
        // One full cycle is both runs plus both pauses: 170 units when over is 60.
        if (s.scrollPosition > 2 * over + 2 * kEndPause) s.scrollPosition = 0;
        // A clock that went backwards could make the position negative, which would ask for pixels
        // left of the picture.
        if (s.scrollPosition < 0) s.scrollPosition = 0;
        s.lastScrollTime = now;
        drawPicture(target, truncateToInt(left), truncateToInt(top), truncateToInt(w),
                    truncateToInt(h), s.cachePicture.get(),
                    truncateToInt(scrollSourceX(s.scrollPosition, over)), 0);
        return;
    }
    s.scrollPosition = 0;
    // The clock starts with the new text, so its first frame does not jump.
    s.lastScrollTime = now;
    s.cachedText = text;
    s.cachedColour = colour;
    s.cachedWidth = w;
    // The box size stands in when measureText finds no font.
    int mw = truncateToInt(w), mh = truncateToInt(h);
    measureText(text, &mw, &mh, font);
    // Never narrower than the box, so short text still has the full width to be aligned in: a 160
    // pixel text in a box of 100 gives 160, an 80 pixel text gives 100.
    mw = std::max(mw, truncateToInt(w));
    mh = std::max(mh, truncateToInt(h));
    if (!s.cachePicture) {
        s.cachePicture = std::make_unique<Picture>();
        s.cachePicture->create(mw, truncateToInt(h));
    } else {
        Picture& c = *s.cachePicture;
        if ((c.width != mw && alignment != kAlignLeft) || c.width < mw)
            c.create(mw, truncateToInt(h));
        else if (w > float(c.width) || h > float(c.height))
            c.create(truncateToInt(w), truncateToInt(h));
    }
    // Later frames take the scroll distance from this width, so it must match the text just laid
    // out.
    s.measuredWidth = float(mw);
    Picture& cache = *s.cachePicture;
    // Glyph coverage drawn over transparent black is the text premultiplied by its own
    // alpha, whatever its colour: one blend serves light and dark text alike.
    cache.fillRectAlpha(0, 0, cache.width, cache.height, 0, 0);
    cache.alphaState = PictureAlpha::premultipliedDirect;
    // No ellipsis, as the part beyond the box is shown by scrolling.
    drawTextGdi(cache, text, 0, 0, float(mw), float(mh), colour, font, 0, false, alignment);
    // Set here too, because drawTextGdi returns before marking the picture when the text is empty
    // or has no font, although the old text has just been cleared.
    cache.dirty = true;
    // The first frame shows the start of the text, matching the position reset above.
    drawPicture(target, truncateToInt(left), truncateToInt(top), truncateToInt(w),
                truncateToInt(h), &cache, 0, 0);
}
