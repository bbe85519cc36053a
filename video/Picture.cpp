/*
 * Allocates, frees and draws on the 32-bit bitmap of a picture with the processor. Making a bitmap
 * starts by dropping the old one, so pixels, size and alpha state are reset together, and
 * hasPixels tells afterwards whether it worked. A blit picks a plain copy, a keyed copy or a blend
 * by the source's alpha state, and may first convert the source itself. The fills overwrite pixels
 * without blending and leave the alpha state as it was.
 */
#include "video/Picture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/AlignedMemory.h"
#include "common/LogHook.h"
#include "platform/gfx/PixelMemory.h"
#include "video/CopyClip.h"

bool pictureSizeAllowed(int64_t width, int64_t height, const std::string& what) {
    // A side below 1 counts as 1, as in create, so it cannot make the product zero or negative.
    // With one side at 16384 the other may reach 4096, exactly the limit; 4097 is refused.
    if (width <= kMaxPictureFileSide && height <= kMaxPictureFileSide &&
        std::max<int64_t>(width, 1) * std::max<int64_t>(height, 1) <= kMaxPicturePixels)
        return true;
    logToSink(what + ": a picture of " + std::to_string(width) + " x " + std::to_string(height) +
              " pixels is larger than any picture may be; not loaded");
    return false;
}

Picture::Picture() = default;

Picture::Picture(int w, int h) {
    create(w, h);
}

Picture::~Picture() {
    freeBitmap();
    releaseTexture();
    vertexBuffer.clear();
    vertexBufferSize = 0;
}

void deletePicture(Picture* picture) {
    delete picture;
}

void Picture::create(int w, int h) {
    freeBitmap();
    w = std::max(w, 1);
    h = std::max(h, 1);
    auto size = [&] { return std::to_string(w) + " x " + std::to_string(h) + " pixels"; };
    // The product is taken in 64 bits because two large int sides would overflow.
    if (int64_t(w) * int64_t(h) > kMaxPicturePixels) {
        logToSink("A picture of " + size() + " is larger than any picture may be; not made");
        return;
    }
    const size_t bytes = size_t(w) * size_t(h) * 4;
    auto* block = static_cast<uint8_t*>(allocAligned16(bytes));
    if (!block) {
        logToSink("No memory for a picture of " + size());
        return;
    }
    gfx::prefaultForWriting(block, bytes);
    std::memset(block, 0, bytes);
    // The fields are set only once the block is cleared, so each failure above leaves the empty
    // state made by freeBitmap.
    pixels = block;
    width = w;
    height = h;
}

void Picture::freeBitmap() {
    if (pixels) freeAligned16(pixels);
    pixels = nullptr;
    dc = nullptr;
    width = 0;
    height = 0;
    alphaState = PictureAlpha::opaque;
    dirty = true;
}

void Picture::premultiply() {
    if (alphaState != PictureAlpha::straight) return;
    if (hasPixels()) {
        uint8_t* p = pixels;
        for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i, p += 4) {
            const unsigned a = p[3];
            // Using a + 1 keeps a colour unchanged at alpha 255. At alpha 127, 200 becomes 200 *
            // 128 / 256 = 100, and the alpha byte becomes 128, the share of the destination that
            // will show through.
            p[0] = uint8_t((p[0] * (a + 1)) >> 8);
            p[1] = uint8_t((p[1] * (a + 1)) >> 8);
            p[2] = uint8_t((p[2] * (a + 1)) >> 8);
            p[3] = uint8_t(255 - a);
        }
    }
    alphaState = PictureAlpha::premultiplied;
}

void Picture::blit(Picture* destination, int dstX, int dstY, int w, int h, int srcX, int srcY) {
    if (!destination || !hasPixels() || !destination->hasPixels()) return;
    Picture& dst = *destination;
    // Clipping is done in 64 bits so that no coordinate overflows on its way to the edge.
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, cw = w, ch = h;
    if (!clipCopy<int64_t>(sx, sy, dx, dy, cw, ch, width, height, dst.width, dst.height)) return;

    // Comes after clipping, so a copy that falls wholly outside leaves a straight source as it
    // was.
    premultiply();
    const size_t n = size_t(cw);
    for (int64_t y = 0; y < ch; ++y) {
        const uint8_t* s = row(int(sy + y)) + sx * 4;
        uint8_t* d = dst.row(int(dy + y)) + dx * 4;
        switch (alphaState) {
            case PictureAlpha::opaque:
                std::memmove(d, s, n * 4);
                break;
            case PictureAlpha::colourKey:
                for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
                    if (s[3] != 0) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                }
                break;
            case PictureAlpha::premultiplied:
                for (size_t i = 0; i < n; ++i, s += 4, d += 4) {
                    const unsigned t = s[3];
                    // Source 100 with transparency 128 over 100 gives 100 * 128 / 256 + 100 = 150.
                    // The destination's own alpha byte is kept.
                    d[0] = uint8_t(d[0] * t / 256 + s[0]);
                    d[1] = uint8_t(d[1] * t / 256 + s[1]);
                    d[2] = uint8_t(d[2] * t / 256 + s[2]);
                }
                break;
            default:  // text-rendering states are drawn only through textures
                return;
        }
    }
}

void Picture::fillRectAlpha(int x1, int y1, int x2, int y2, uint32_t colour, uint8_t alpha) {
    if (!hasPixels()) return;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width);
    y2 = std::min(y2, height);
    if (x1 >= x2 || y1 >= y2) return;
    // Memory order is blue first: 0x00FF8000 gives the bytes 255, 128, 0.
    const uint8_t bytes[4] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), alpha};
    uint8_t* first = row(y1) + size_t(x1) * 4;
    const size_t n = size_t(x2 - x1);
    // Only the first row is built pixel by pixel; the rows below are copies of it.
    for (size_t i = 0; i < n; ++i) std::memcpy(first + i * 4, bytes, 4);
    for (int y = y1 + 1; y < y2; ++y) std::memcpy(row(y) + size_t(x1) * 4, first, n * 4);
}

void Picture::fillRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    fillRectAlpha(x1, y1, x2, y2, colour, 255);
}
