/*
 * Rasterises triangles into 32-bit pixel arrays in main memory and shows the finished picture in
 * an SDL window. Drawing goes through draw(), which cuts the vertex list into triangles; a fan of
 * four vertices is first offered to drawUprightQuad and goes to drawTriangle when that refuses.
 * Both routes end in modulate and blendInto, which write to target_, a borrowed pointer to the
 * implicit swap chain's back buffer or to a caller's texture. The swap chain's present() then
 * copies its back buffer out. doReset makes the implicit chain and sets target_, so it has to run
 * before any drawing; create() sees to that.
 */
#include "platform/gfx/SoftwareDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/PixelMemory.h"
#include "platform/gfx/ScreenImage.h"

namespace gfx {

// Largest texture side the rasteriser accepts.
constexpr int kMaxTextureSide = 8192;
// Vertex positions are snapped to 1/256 pixel, as hardware snaps to a sub-pixel grid.
constexpr int kSubPixelBits = 8;
// 64-bit, so that the snapped coordinates and the products of two of them in the edge functions
// are computed in 64 bits.
constexpr int64_t kSubPixel = 1 << kSubPixelBits;

// Pixels lie row by row without padding, so texel (x, y) is pixels[y * width + x] and the pitch is
// four bytes times the width. The rasteriser reads and writes the array directly; lock and unlock
// are for the program's own uploads.
class SoftwareTexture : public Texture {
public:
    // A format without alpha starts as opaque black, the other as transparent black, so sampling a
    // texture before its first upload gives defined values.
    SoftwareTexture(int width, int height, Format format, Usage usage)
        : Texture(width, height, format, usage),
          pixels(static_cast<size_t>(width) * height,
                 format == Format::X8R8G8B8 ? 0xFF000000u : 0u) {}

    // Hands out the live array, not a copy: writes take effect at once, and the pointer is good as
    // long as the texture lives. On refusal bits and pitch are left untouched.
    bool lock(void** bits, int* pitch) override {
        if (usage() == Usage::RenderTarget) return false;
        *bits = pixels.data();
        *pitch = width() * 4;
        return true;
    }
    void unlock() override {
        // The caller may leave anything in the unused top byte, yet sampling reads it as alpha.
        // Setting it to 255 here lets the drawing code treat both formats alike.
        if (format() == Format::X8R8G8B8)
            for (uint32_t& p : pixels) p |= 0xFF000000u;
    }

    // A window's back buffer is made afresh at each resize.
    std::vector<uint32_t, PrefaultedAllocator<uint32_t>> pixels;
};

namespace {

// One back buffer that present() copies from and does not swap or clear, so the next frame starts
// from the last one's pixels. It holds a reference to the device, which must therefore outlive it.
class SoftwareSwapChain : public SwapChain {
public:
    // A window of zero size still gets a 1x1 buffer, so the target has at least one pixel.
    SoftwareSwapChain(SoftwareDevice& device, const PresentParameters& parameters)
        : SwapChain(parameters),
          device_(device),
          back_(std::max(1, parameters.window.width), std::max(1, parameters.window.height),
                Format::A8R8G8B8, Usage::RenderTarget) {}

    Texture* backBuffer() override { return &back_; }

    // Tries the shared screen image first, then the window's SDL surface. Apart from a lost device
    // the result is Ok, even when there was no surface to show the picture on.
    Result present() override {
        if (device_.lost()) return DeviceLost;
        auto* window = static_cast<SDL_Window*>(parameters_.window.sdlWindow);
        if (!window) {
            device_.countPresent();
            return Ok;
        }
        int windowWidth = 0, windowHeight = 0;
        SDL_GetWindowSize(window, &windowWidth, &windowHeight);
        // A null image or a failed present falls through to the SDL surface below, so the frame
        // still has a way to the window.
        if (ScreenImage* image = device_.screenImage(window))
            if (image->present(window, back_.pixels.data(), back_.width() * 4, back_.width(),
                               back_.height(), windowWidth, windowHeight))
                return Ok;
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (!surface) return Ok;  // the window is going away; nothing to show
        // SDL makes the window's surface afresh after a resize: mapped in at once, the
        // copy below does not fault page by page.
        if (surface->pixels != surfacePixels_) {
            surfacePixels_ = surface->pixels;
            prefaultForWriting(surface->pixels, size_t(surface->pitch) * size_t(surface->h));
        }
        // Only the area both have in common is copied; the picture is not scaled. With an 800x600
        // surface and a 640x480 picture, w and h are 640 and 480, the right strip is 160x600 and
        // the lower one 640x120, so the strips do not overlap.
        const int w = std::min(surface->w, back_.width());
        const int h = std::min(surface->h, back_.height());
        // A window larger than the picture (a manager's resize, before the skin's zoom
        // follows, or of another shape) shows black beside it, never what the window
        // surface held before.
        const SDL_Rect right{w, 0, surface->w - w, surface->h};
        const SDL_Rect below{0, h, w, surface->h - h};
        const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
        if (right.w > 0) SDL_FillRect(surface, &right, black);
        if (below.h > 0) SDL_FillRect(surface, &below, black);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        // Converts from the back buffer's 0xAARRGGBB words to whatever pixel format the window
        // has. The surface may need to be locked while its pixels are touched, whereas the fills
        // above must come before the lock.
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, back_.pixels.data(), back_.width() * 4,
                          surface->format->format, surface->pixels, surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurface(window);
        return Ok;
    }

private:
    SoftwareDevice& device_;
    SoftwareTexture back_;
    const void* surfacePixels_ = nullptr;
};

// Multiplies two values that stand for 0..1 as 0..255. For 255 * 255, t is 65153, adding t >> 8
// (254) gives 65407, and the last shift gives 255, so full times full stays full; a plain shift of
// the product would give 254.
inline int mul8(int a, int b) {
    // a * b / 255 rounded, exact for all 8-bit inputs.
    const int t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

struct Rgba {
    int r, g, b, a;
};

inline Rgba unpack(uint32_t p) {
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF), static_cast<int>(p >> 24)};
}

inline uint32_t pack(const Rgba& c) {
    return (static_cast<uint32_t>(c.a) << 24) | (static_cast<uint32_t>(c.r) << 16) |
           (static_cast<uint32_t>(c.g) << 8) | static_cast<uint32_t>(c.b);
}

// Repeats the texture in both directions. The % operator keeps the sign of i, so wrap(-1, 4) gets
// -1 first and then 3, the last texel. n must be positive.
inline int wrap(int i, int n) {
    i %= n;
    return i < 0 ? i + n : i;
}

// Coordinates are in texture widths and heights, and those outside 0..1 repeat. The texture must
// not be empty.
Rgba sampleTexture(const SoftwareTexture& t, double u, double v, Filter filter) {
    const int w = t.width(), h = t.height();
    if (filter == Filter::Point) {
        const int x = wrap(static_cast<int>(std::floor(u * w)), w);
        const int y = wrap(static_cast<int>(std::floor(v * h)), h);
        return unpack(t.pixels[static_cast<size_t>(y) * w + x]);
    }
    // Bilinear with 8-bit weights, texel centres at half-integers.
    const long fx = std::lround((u * w - 0.5) * 256.0);
    const long fy = std::lround((v * h - 0.5) * 256.0);
    const int x0 = static_cast<int>(fx >> 8), y0 = static_cast<int>(fy >> 8);
    const int wx = static_cast<int>(fx & 255), wy = static_cast<int>(fy & 255);
    const int xa = wrap(x0, w), xb = wrap(x0 + 1, w);
    const int ya = wrap(y0, h), yb = wrap(y0 + 1, h);
    const Rgba c00 = unpack(t.pixels[static_cast<size_t>(ya) * w + xa]);
    const Rgba c10 = unpack(t.pixels[static_cast<size_t>(ya) * w + xb]);
    const Rgba c01 = unpack(t.pixels[static_cast<size_t>(yb) * w + xa]);
    const Rgba c11 = unpack(t.pixels[static_cast<size_t>(yb) * w + xb]);
    auto mix = [&](int a, int b, int c, int d) {
        const int top = a * (256 - wx) + b * wx;
        const int bottom = c * (256 - wx) + d * wx;
        // The weights of both directions multiply to a total of 65536, so the shift by 16 undoes
        // them and 32768 rounds to nearest.
        return (top * (256 - wy) + bottom * wy + 32768) >> 16;
    };
    return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
            mix(c00.b, c10.b, c01.b, c11.b), mix(c00.a, c10.a, c01.a, c11.a)};
}

// Gives the factor on the 0..255 scale that mul8 expects, so 255 means one.
inline int factor(BlendFactor f, int srcAlpha) {
    switch (f) {
        case BlendFactor::Zero:
            return 0;
        case BlendFactor::One:
            return 255;
        case BlendFactor::SrcAlpha:
            return srcAlpha;
        case BlendFactor::InvSrcAlpha:
            return 255 - srcAlpha;
    }
    return 0;
}

// A texel modulated by the diffuse colour, its alpha chosen by the alpha operation.
inline Rgba modulate(const Rgba& t, const Rgba& d, AlphaOp op) {
    return {mul8(t.r, d.r), mul8(t.g, d.g), mul8(t.b, d.b),
            op == AlphaOp::SelectTexture   ? t.a
            : op == AlphaOp::SelectDiffuse ? d.a
                                           : mul8(t.a, d.a)};
}

// Writes the source colour over the pixel by the blend state.
inline void blendInto(uint32_t& dst, Rgba s, const BlendState& bl, bool opaqueTarget) {
    if (bl.enabled) {
        const Rgba o = unpack(dst);
        // Both factors come from the source alpha before s is overwritten below, and they apply to
        // the alpha channel too. With the usual blend, alpha 128 over an opaque pixel gives 64 +
        // 127 = 191, not 255.
        const int fs = factor(bl.source, s.a), fd = factor(bl.destination, s.a);
        // The sum needs the cap when the factors add up to more than one, as with One and One.
        s = {std::min(255, mul8(s.r, fs) + mul8(o.r, fd)),
             std::min(255, mul8(s.g, fs) + mul8(o.g, fd)),
             std::min(255, mul8(s.b, fs) + mul8(o.b, fd)),
             std::min(255, mul8(s.a, fs) + mul8(o.a, fd))};
    }
    // Keeps the top byte at 255 in a target without alpha, whatever the blend made of it.
    if (opaqueTarget) s.a = 255;
    dst = pack(s);
}

// A vertex position in 1/256 pixel. v points at the caller's vertex for its colour and texture
// coordinates, so it is valid just for the duration of the draw.
struct SnappedVertex {
    int64_t x, y;
    const Vertex* v;
};

}  // namespace

std::unique_ptr<SoftwareDevice> SoftwareDevice::create(const PresentParameters& parameters,
                                                       Result* result) {
    // The constructor is private, out of reach of std::make_unique. A new device has neither swap
    // chain nor target until doReset has run.
    std::unique_ptr<SoftwareDevice> d(new SoftwareDevice());
    if (d->doReset(parameters) != Ok) {
        if (result) *result = NotAvailable;
        return nullptr;
    }
    if (result) *result = Ok;
    return d;
}

SoftwareDevice::SoftwareDevice() : caps_{kMaxTextureSide, kMaxTextureSide, false} {}

SoftwareDevice::~SoftwareDevice() = default;

ScreenImage* SoftwareDevice::screenImage(void* sdlWindow) {
    // The attempt is made once, for the first window that asks. A null outcome is remembered as
    // well, so later presents go straight to the SDL surface instead of trying again each frame.
    if (!screenImageTried_) {
        screenImageTried_ = true;
        screenImage_ = ScreenImage::forWindow(sdlWindow);
    }
    return screenImage_.get();
}

Caps SoftwareDevice::caps() const {
    return caps_;
}

void SoftwareDevice::failTextureCreations(std::deque<Result> results) {
    // Replaces what is left of an earlier list instead of adding to it. The lock is shared with
    // createTexture, which may run on another thread.
    std::lock_guard<std::mutex> lock(failuresMutex_);
    failures_ = std::move(results);
}

Result SoftwareDevice::doReset(const PresentParameters& parameters) {
    implicit_ = std::make_unique<SoftwareSwapChain>(*this, parameters);
    // The old chain and its back buffer are gone after the line above, so target_ must be moved to
    // the new one. A render target the caller had set is dropped by this.
    target_ = static_cast<SoftwareTexture*>(implicit_->backBuffer());
    return Ok;
}

std::unique_ptr<Texture> SoftwareDevice::createTexture(int width, int height, Format format,
                                                       Usage usage, Result* result) {
    // A power of two has a single bit set, so n & (n - 1) clears it to 0: 64 & 63 is 0, but 96 &
    // 95 is 64. Sizes below 1 are refused before this is asked.
    auto powerOfTwo = [](int n) { return (n & (n - 1)) == 0; };
    if (width < 1 || height < 1 || width > caps_.maxTextureWidth ||
        height > caps_.maxTextureHeight ||
        (caps_.powerOfTwoOnly && (!powerOfTwo(width) || !powerOfTwo(height)))) {
        if (result) *result = InvalidCall;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(failuresMutex_);
        // A creation that passed the size check uses up one entry. An Ok entry lets it succeed, so
        // a list of a failure, Ok and a failure makes the first and third attempts fail.
        if (!failures_.empty()) {
            const Result r = failures_.front();
            failures_.pop_front();
            if (r != Ok) {
                if (result) *result = r;
                return nullptr;
            }
        }
    }
    if (result) *result = Ok;
    return std::make_unique<SoftwareTexture>(width, height, format, usage);
}

std::unique_ptr<SwapChain> SoftwareDevice::createSwapChain(const PresentParameters& parameters,
                                                           Result* result) {
    if (result) *result = Ok;
    return std::make_unique<SoftwareSwapChain>(*this, parameters);
}

Result SoftwareDevice::setRenderTarget(Texture* target) {
    // Null goes back to the implicit back buffer. The device does not own the target: the caller
    // must set another before destroying its texture. A refused texture leaves the current target
    // in place.
    if (!target) target = implicit_->backBuffer();
    if (target->usage() != Usage::RenderTarget) return InvalidCall;
    target_ = static_cast<SoftwareTexture*>(target);
    return Ok;
}

Texture* SoftwareDevice::renderTarget() const {
    return target_;
}

void SoftwareDevice::clear(uint32_t argb) {
    if (target_) std::fill(target_->pixels.begin(), target_->pixels.end(), argb);
}

bool SoftwareDevice::readPixels(Texture* target, std::vector<uint32_t>& pixels) {
    if (!target) return false;
    const auto& own = static_cast<SoftwareTexture*>(target)->pixels;
    // A copy of width * height words, top row first and without padding.
    pixels.assign(own.begin(), own.end());
    return true;
}

Result SoftwareDevice::draw(Primitive primitive, const Vertex* v, int count) {
    // Too few vertices, or none, is no error and draws nothing; a negative count is. Such calls
    // are not counted by countDraw either.
    if (!target_ || !v || count < 3) return count < 0 ? InvalidCall : Ok;
    countDraw(primitive, v, count);
    switch (primitive) {
        case Primitive::TriangleList:
            // Vertices left over at the end are ignored: seven make two triangles.
            for (int i = 0; i + 2 < count; i += 3) drawTriangle(v[i], v[i + 1], v[i + 2]);
            break;
        case Primitive::TriangleFan:
            if (count == 4 && drawUprightQuad(v)) break;
            for (int i = 1; i + 1 < count; ++i) drawTriangle(v[0], v[i], v[i + 1]);
            break;
        case Primitive::TriangleStrip:
            // Every second triangle of a strip has the opposite winding, which needs no correction
            // since drawTriangle accepts both.
            for (int i = 0; i + 2 < count; ++i) drawTriangle(v[i], v[i + 1], v[i + 2]);
            break;
    }
    return Ok;
}

// Most quads are pictures drawn 1:1 and filled rectangles: their pixels are the texels (or
// the colour) blended, with the coverage of the two triangles of the fan, which share their
// diagonal without a gap or overlap. Each texel coordinate drawTriangle would compute is
// checked to lie within 1/1024 of a texel centre (the affine map is checked at the first and
// last pixel of each side, so it holds in between); there bilinear and point sampling both
// give the texel itself, whatever rounding the per-pixel arithmetic adds.
bool SoftwareDevice::drawUprightQuad(const Vertex* v) {
    const Vertex &a = v[0], &b = v[1], &c = v[2], &d = v[3];
    // The outline may start along a horizontal side or along a vertical one. Either way a and c
    // are opposite corners, so those two alone give the rectangle's extent below. The comparisons
    // are exact on purpose: a slightly tilted quad goes to drawTriangle.
    const bool across = a.y == b.y && b.x == c.x && c.y == d.y && d.x == a.x;
    const bool down = a.x == b.x && b.y == c.y && c.x == d.x && d.y == a.y;
    if (!across && !down) return false;
    if (a.diffuse != b.diffuse || a.diffuse != c.diffuse || a.diffuse != d.diffuse) return false;
    const SoftwareTexture* tex = static_cast<const SoftwareTexture*>(texture());
    // The vertices at the left and right (top and bottom) sides.
    const Vertex& left = a.x <= c.x ? a : c;
    const Vertex& right = a.x <= c.x ? c : a;
    const Vertex& top = a.y <= c.y ? a : c;
    const Vertex& bottom = a.y <= c.y ? c : a;
    // Texture coordinates must follow x alone and y alone.
    if (tex) {
        for (const Vertex* p : {&a, &b, &c, &d}) {
            if (p->x == left.x ? p->u != left.u : p->u != right.u) return false;
            if (p->y == top.y ? p->v != top.v : p->v != bottom.v) return false;
        }
    }
    auto snap = [](float f) { return std::llround(static_cast<double>(f) * kSubPixel); };
    const int64_t xl = snap(left.x), xr = snap(right.x), yt = snap(top.y), yb = snap(bottom.y);
    if (xl == xr || yt == yb) return true;  // no area: nothing drawn
    // Pixel centres on the left and top sides are inside, on the right and bottom outside.
    auto firstInside = [](int64_t s) {
        // Rounds up to the next whole pixel, where the centres are. A side at 2.5 is 640, and (640
        // + 255) >> 8 is 3; a side at exactly 3 also gives 3. As a left side that includes pixel
        // 3, as a right side it excludes it.
        return static_cast<int>((s + kSubPixel - 1) >> kSubPixelBits);
    };
    const int x0 = std::max(0, firstInside(xl));
    const int x1 = std::min(target_->width(), firstInside(xr));
    const int y0 = std::max(0, firstInside(yt));
    const int y1 = std::min(target_->height(), firstInside(yb));
    if (x0 >= x1 || y0 >= y1) return true;

    // The texel of the first pixel on each side; the map must step one texel per pixel.
    int tx0 = 0, ty0 = 0;
    if (tex) {
        auto texel = [](double from, double to, int64_t s0, int64_t s1, int size, int first,
                        int last, int& out) {
            // Texel position at the centre of pixel p, 0 at the centre of the first texel. A
            // 64-texel picture from x = 9.5 to 73.5 covers pixels 10 to 73, which map to 0 and 63,
            // so it passes. From 10 to 74 pixel 10 would map to -0.5, between two texels, and the
            // quad is refused.
            auto at = [&](int p) {
                const double f = static_cast<double>(static_cast<int64_t>(p) * kSubPixel - s0) /
                                 static_cast<double>(s1 - s0);
                return (from + (to - from) * f) * size - 0.5;
            };
            const double p = at(first), q = at(last - 1);
            const double k = std::round(p), m = std::round(q);
            // An error of 1/1024 texel is a quarter of a filter step of 1/256, so the rounding in
            // sampleTexture drops it.
            if (std::fabs(p - k) > 1.0 / 1024 || std::fabs(q - m) > 1.0 / 1024) return false;
            // Refuses scaled pictures and mirrored ones, whose texels do not advance by one per
            // pixel. A side of a single pixel passes with a difference of 0.
            if (m - k != last - 1 - first) return false;
            out = static_cast<int>(k);
            return true;
        };
        if (!texel(left.u, right.u, xl, xr, tex->width(), x0, x1, tx0) ||
            !texel(top.v, bottom.v, yt, yb, tex->height(), y0, y1, ty0))
            return false;
    }

    const BlendState bl = blend();
    const AlphaOp op = alphaOp();
    const bool opaqueTarget = target_->format() == Format::X8R8G8B8;
    const Rgba dc = unpack(a.diffuse);
    const int tw = tex ? tex->width() : 1, th = tex ? tex->height() : 1;
    const int width = target_->width();
    // A white diffuse leaves colour and alpha as they are in mul8, so Modulate and SelectTexture
    // give the same here. SelectDiffuse is left out because the alpha would not be the texel's.
    const bool plainTexels = a.diffuse == 0xFFFFFFFFu && op != AlphaOp::SelectDiffuse &&
                             bl.enabled && bl.source == BlendFactor::SrcAlpha &&
                             bl.destination == BlendFactor::InvSrcAlpha;
    for (int y = y0; y < y1; ++y) {
        uint32_t* row = target_->pixels.data() + static_cast<size_t>(y) * width;
        const uint32_t* texRow =
            tex ? tex->pixels.data() + static_cast<size_t>(wrap(ty0 + (y - y0), th)) * tw : nullptr;
        // The first texel may lie outside the texture when coordinates go beyond 0..1, hence the
        // wrap. After that the loop steps by one and starts over at the right edge.
        int tx = tex ? wrap(tx0, tw) : 0;
        for (int x = x0; x < x1; ++x) {
            Rgba s = dc;
            if (texRow) {
                const uint32_t texel = texRow[tx];
                if (++tx == tw) tx = 0;
                if (plainTexels) {
                    // White, the texel's own alpha, the usual blend: an opaque texel is
                    // written as it is, a transparent one leaves the pixel.
                    const uint32_t alpha = texel >> 24;
                    if (alpha == 255) {
                        row[x] = texel;
                        continue;
                    }
                    if (alpha == 0) {
                        // The blend would leave the pixel unchanged, but blendInto would also have
                        // set the top byte of a target without alpha.
                        if (opaqueTarget) row[x] |= 0xFF000000u;
                        continue;
                    }
                }
                s = modulate(unpack(texel), dc, op);
            }
            blendInto(row[x], s, bl, opaqueTarget);
        }
    }
    return true;
}

void SoftwareDevice::drawTriangle(const Vertex& va, const Vertex& vb, const Vertex& vc) {
    auto snap = [](const Vertex& v) {
        return SnappedVertex{std::llround(static_cast<double>(v.x) * kSubPixel),
                             std::llround(static_cast<double>(v.y) * kSubPixel), &v};
    };
    SnappedVertex a = snap(va), b = snap(vb), c = snap(vc);
    // Twice the signed area of p, q and the point (x, y), which is 0 on the line through p and q.
    // In whole numbers this is exact, so the edge tests need no tolerance.
    auto orient = [](const SnappedVertex& p, const SnappedVertex& q, int64_t x, int64_t y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    int64_t area = orient(a, b, c.x, c.y);
    if (area == 0) return;
    // Swapping two corners turns the triangle round, so that inside points have three positive
    // edge values. The colours and texture coordinates follow through the v pointers.
    if (area < 0) {  // no culling: either winding draws
        std::swap(b, c);
        area = -area;
    }
    // Top-left rule (y grows downwards): a centre exactly on an edge belongs to the
    // triangle only for a top edge (horizontal, going right) or a left edge (going up).
    auto bias = [](const SnappedVertex& p, const SnappedVertex& q) -> int64_t {
        // Edge values are integers, so a bias of -1 turns away exactly 0 and still lets 1 pass.
        // Two triangles that share an edge run along it in opposite directions; just one of them
        // finds it top or left, so its pixels are drawn once.
        const int64_t dx = q.x - p.x, dy = q.y - p.y;
        const bool topLeft = (dy == 0 && dx > 0) || dy < 0;
        return topLeft ? 0 : -1;
    };
    const int64_t biasA = bias(b, c), biasB = bias(c, a), biasC = bias(a, b);

    const int tw = target_->width(), th = target_->height();
    auto toPixelFloor = [](int64_t s) { return static_cast<int>(s >> kSubPixelBits); };
    // A bounding box clipped to the target. It may be a pixel too large, as the edge tests decide
    // on each centre.
    const int minX = std::max(0, toPixelFloor(std::min({a.x, b.x, c.x})));
    const int maxX = std::min(tw - 1, toPixelFloor(std::max({a.x, b.x, c.x})) + 1);
    const int minY = std::max(0, toPixelFloor(std::min({a.y, b.y, c.y})));
    const int maxY = std::min(th - 1, toPixelFloor(std::max({a.y, b.y, c.y})) + 1);
    if (minX > maxX || minY > maxY) return;

    const SoftwareTexture* tex = static_cast<const SoftwareTexture*>(texture());
    const BlendState bl = blend();
    const AlphaOp op = alphaOp();
    const Filter fil = filter();
    const bool opaqueTarget = target_->format() == Format::X8R8G8B8;
    const Rgba ca = unpack(a.v->diffuse), cb = unpack(b.v->diffuse), cc = unpack(c.v->diffuse);
    const double inv = 1.0 / static_cast<double>(area);

    // Edge functions are linear: step them by whole pixels instead of re-evaluating.
    const int64_t stepX0 = -(c.y - b.y) * kSubPixel, stepY0 = (c.x - b.x) * kSubPixel;
    const int64_t stepX1 = -(a.y - c.y) * kSubPixel, stepY1 = (a.x - c.x) * kSubPixel;
    const int64_t stepX2 = -(b.y - a.y) * kSubPixel, stepY2 = (b.x - a.x) * kSubPixel;
    const int64_t startX = static_cast<int64_t>(minX) * kSubPixel;
    const int64_t startY = static_cast<int64_t>(minY) * kSubPixel;
    // Edge values at the centre of the box's first pixel. Each belongs to the edge opposite a
    // corner, so row0 is the weight of a, row1 of b and row2 of c, and together they add up to
    // area.
    int64_t row0 = orient(b, c, startX, startY);
    int64_t row1 = orient(c, a, startX, startY);
    int64_t row2 = orient(a, b, startX, startY);
    // One colour for the whole triangle (fills, white textured quads): no interpolation.
    const bool flat = a.v->diffuse == b.v->diffuse && a.v->diffuse == c.v->diffuse;

    for (int y = minY; y <= maxY; ++y, row0 += stepY0, row1 += stepY1, row2 += stepY2) {
        uint32_t* row = target_->pixels.data() + static_cast<size_t>(y) * tw;
        int64_t w0 = row0, w1 = row1, w2 = row2;
        for (int x = minX; x <= maxX; ++x, w0 += stepX0, w1 += stepX1, w2 += stepX2) {
            if (w0 + biasA < 0 || w1 + biasB < 0 || w2 + biasC < 0) continue;
            // Dividing by the area makes weights that sum to 1, up to rounding. The test above
            // uses the integers, so this rounding cannot change which pixels are covered.
            const double l0 = w0 * inv, l1 = w1 * inv, l2 = w2 * inv;
            auto lerp = [&](double p, double q, double r) { return p * l0 + q * l1 + r * l2; };
            auto channel = [&](int p, int q, int r) {
                // Rounding in the weights can carry a value slightly past the ends, and pack does
                // not mask its channels.
                return std::clamp(static_cast<int>(std::lround(lerp(p, q, r))), 0, 255);
            };
            const Rgba d = flat ? ca
                                : Rgba{channel(ca.r, cb.r, cc.r), channel(ca.g, cb.g, cc.g),
                                       channel(ca.b, cb.b, cc.b), channel(ca.a, cb.a, cc.a)};
            Rgba s = d;
            if (tex) {
                // Interpolated straight across the screen; rhw is not read, so there is no
                // perspective correction.
                const double u = lerp(a.v->u, b.v->u, c.v->u);
                const double v = lerp(a.v->v, b.v->v, c.v->v);
                s = modulate(sampleTexture(*tex, u, v, fil), d, op);
            }
            blendInto(row[x], s, bl, opaqueTarget);
        }
    }
}

}  // namespace gfx
