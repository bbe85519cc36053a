// A picture's texture on the graphics device and the two ways a picture is drawn: 1:1
// (skin pictures, text, list rows) and stretched with a transparency and a rotation (knobs,
// video frames, the slide show, the video mix). Each draw is one quad, handed to the device
// as a triangle fan of four vertices.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "video/CopyClip.h"
#include "video/Picture.h"

namespace {

// Blending of a 1:1 draw by the source's alpha state. Premultiplied pictures keep a
// transparency in their alpha byte, so their factors are the other way round.
const gfx::BlendState kTexturedBlend[] = {
    {false, gfx::BlendFactor::One, gfx::BlendFactor::Zero},             // opaque
    {true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha},  // colourKey
    {true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha},  // straight
    {true, gfx::BlendFactor::InvSrcAlpha, gfx::BlendFactor::SrcAlpha},  // premultiplied
    {true, gfx::BlendFactor::One, gfx::BlendFactor::InvSrcAlpha},       // premultipliedDirect
    {true, gfx::BlendFactor::InvSrcAlpha, gfx::BlendFactor::SrcAlpha},  // invertedMask
};

int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

// The size the device accepts for a wanted texture size: powers of two where the device
// needs them, never beyond its largest texture.
void adjustTextureSize(const gfx::Caps& caps, int& w, int& h) {
    if (caps.powerOfTwoOnly) {
        w = nextPowerOfTwo(w);
        h = nextPowerOfTwo(h);
    }
    w = std::min(w, caps.maxTextureWidth);
    h = std::min(h, caps.maxTextureHeight);
}

void prepareVertexBuffer(Picture& owner, gfx::Device& device) {
    if (owner.vertexBufferSize == 0) {
        // The quad is drawn by the fixed-function path: no shader of an earlier effect.
        device.setPixelShader(nullptr);
        owner.vertexBuffer.assign(4, gfx::Vertex{});
        owner.vertexBufferSize = 4;
    }
}

void writeVertex(gfx::Vertex& v, float x, float y, uint32_t diffuse, float u, float t) {
    v = {x, y, 0.0f, 1.0f, diffuse, u, t};
}

// Splits a picture larger than the device's largest texture into strips of whole rows
// (or columns), each an owned picture with its own copy of the pixels.
void buildStrips(Picture& p, bool rows) {
    const int side = rows ? p.maxTextureHeight : p.maxTextureWidth;
    const int extent = rows ? p.height : p.width;
    // A height that is an exact multiple gets a last strip of one (empty) row.
    const int count = extent / side + 1;
    for (int i = 0; i < count; ++i) {
        const int first = i * side;
        const int n = std::min(side, extent - first);
        auto strip = std::make_unique<Picture>();
        if (rows)
            strip->create(p.width, n);
        else
            strip->create(n, p.height);
        strip->alphaState = p.alphaState;
        if (strip->hasPixels() && p.pixels && n > 0) {
            if (rows) {
                std::memcpy(strip->pixels, p.row(first), size_t(n) * size_t(p.width) * 4);
            } else {
                for (int y = 0; y < p.height; ++y)
                    std::memcpy(strip->row(y), p.row(y) + size_t(first) * 4, size_t(n) * 4);
            }
        }
        p.strips.push_back(std::move(strip));
    }
    p.textureMode = rows ? TextureMode::rowStrips : TextureMode::columnStrips;
}

}  // namespace

void Picture::uploadTexture(Picture* target) {
    if (target && target->device != device) {
        releaseTexture();
        device = target->device;
    }
    if (!device || width <= 0 || height <= 0) return;

    const gfx::Caps caps = device->caps();
    maxTextureWidth = caps.maxTextureWidth;
    maxTextureHeight = caps.maxTextureHeight;
    if (maxTextureHeight < height || maxTextureWidth < width) {
        releaseTexture();
        buildStrips(*this, maxTextureHeight < height);
        dirty = false;
        return;
    }

    if (!(texture && int(textureWidth) >= width && int(textureHeight) >= height)) {
        int w = width, h = height;
        adjustTextureSize(caps, w, h);
        if (texture && (texture->width() != w || texture->height() != h)) releaseTexture();
        if (!texture) {
            const gfx::Usage usage =
                isRenderTarget ? gfx::Usage::RenderTarget : gfx::Usage::Default;
            texture = device->createTexture(w, h, gfx::Format::A8R8G8B8, usage);
            // A texture the device cannot keep the usual way may still be had plainly.
            if (!texture)
                texture = device->createTexture(w, h, gfx::Format::A8R8G8B8, gfx::Usage::Default);
            if (!texture) return;  // still dirty: the next draw tries again
            textureMode = TextureMode::single;
            textureWidth = float(texture->width());
            textureHeight = float(texture->height());
            if (isRenderTarget) {  // drawn into, never filled from the pixels
                dirty = false;
                return;
            }
        }
    }

    void* bits = nullptr;
    int pitch = 0;
    if (!texture->lock(&bits, &pitch)) return;  // a render target cannot be filled
    if (pixels) {
        const int rows = std::min(texture->height(), height);
        const size_t rowBytes = size_t(std::min(texture->width(), width)) * 4;
        auto* out = static_cast<uint8_t*>(bits);
        if (size_t(pitch) == rowBytes && texture->width() == width && texture->height() == height) {
            std::memcpy(out, pixels, rowBytes * size_t(rows));
        } else {
            for (int y = 0; y < rows; ++y) std::memcpy(out + size_t(y) * pitch, row(y), rowBytes);
        }
    }
    texture->unlock();
    dirty = false;
}

void Picture::releaseTexture() {
    strips.clear();
    if (texture) {
        // The device holds no reference of its own: it must not keep a texture that is gone.
        if (device && device->texture() == texture.get()) device->setTexture(nullptr);
        if (device && device->renderTarget() == texture.get()) device->setRenderTarget(nullptr);
        texture.reset();
    }
    textureMode = TextureMode::none;
}

void Picture::makeRenderTarget() {
    if (!isRenderTarget) releaseTexture();
    isRenderTarget = true;
}

void Picture::drawTextured(float dstX, float dstY, float w, float h, Picture* source, float srcX,
                           float srcY) {
    if (!source || width <= 0 || height <= 0 || source->width <= 0 || source->height <= 0 ||
        !device)
        return;
    Picture& src = *source;
    if (src.device != device) {
        src.releaseTexture();  // while it still names the device the texture belongs to
        src.vertexBuffer.clear();
        src.vertexBufferSize = 0;
        src.device = device;
    }

    if (!clipCopy<float>(srcX, srcY, dstX, dstY, w, h, float(src.width), float(src.height),
                         float(width), float(height)))
        return;

    if (src.textureMode == TextureMode::none || src.dirty) src.uploadTexture(this);
    prepareVertexBuffer(src, *device);

    if (src.textureMode == TextureMode::rowStrips || src.textureMode == TextureMode::columnStrips) {
        // Every strip the rectangle reaches draws its own part; each strip's draw clips the
        // rectangle to its rows (columns), so the parts meet without gap or overlap.
        const bool rows = src.textureMode == TextureMode::rowStrips;
        const float side = float(rows ? src.maxTextureHeight : src.maxTextureWidth);
        const float start = rows ? srcY : srcX;
        const float end = start + (rows ? h : w);
        for (size_t i = size_t(std::floor(start / side));
             i < src.strips.size() && float(i) * side < end; ++i) {
            const float offset = float(i) * side;
            if (rows)
                drawTextured(dstX, dstY, w, h, src.strips[i].get(), srcX, srcY - offset);
            else
                drawTextured(dstX, dstY, w, h, src.strips[i].get(), srcX - offset, srcY);
        }
        return;
    }
    if (!src.texture) return;

    const int state = std::clamp(int(src.alphaState), 0, 5);
    device->setAlphaOp(gfx::AlphaOp::SelectTexture);
    device->setBlend(kTexturedBlend[state]);

    const float tw = src.textureWidth, th = src.textureHeight;
    const float x0 = dstX - 0.5f, y0 = dstY - 0.5f, x1 = dstX + w - 0.5f, y1 = dstY + h - 0.5f;
    const float u0 = srcX / tw, v0 = srcY / th, u1 = (srcX + w) / tw, v1 = (srcY + h) / th;
    gfx::Vertex* v = src.vertexBuffer.data();
    writeVertex(v[0], x0, y0, 0xFFFFFFFFu, u0, v0);
    writeVertex(v[1], x1, y0, 0xFFFFFFFFu, u1, v0);
    writeVertex(v[2], x1, y1, 0xFFFFFFFFu, u1, v1);
    writeVertex(v[3], x0, y1, 0xFFFFFFFFu, u0, v1);

    device->setTexture(src.texture.get());
    // Whole-pixel positions put every pixel centre on a texel centre, where bilinear
    // sampling gives the texel itself: point sampling gives the same pixels for less work
    // (a software GL samples four texels and weighs them for each pixel otherwise).
    const bool onTexels = dstX == std::floor(dstX) && dstY == std::floor(dstY) &&
                          srcX == std::floor(srcX) && srcY == std::floor(srcY) &&
                          w == std::floor(w) && h == std::floor(h);
    device->setFilter(onTexels ? gfx::Filter::Point : gfx::Filter::Linear);
    device->draw(gfx::Primitive::TriangleFan, v, 4);
}

void Picture::drawTransformed(Picture* target, float dstX, float dstY, float dstW, float dstH,
                              float srcX1, float srcY1, float srcX2, float srcY2, int transparency,
                              float angle) {
    if (!target || width <= 0 || height <= 0 || target->width <= 0 || target->height <= 0 ||
        !target->device)
        return;
    Picture& dst = *target;

    // The source start moves with the destination; the source is not rescaled by a clip.
    srcX2 = std::min(srcX2, float(width));
    srcY2 = std::min(srcY2, float(height));
    if (dstX + dstW > float(dst.width)) dstW = float(dst.width) - dstX;
    if (dstY + dstH > float(dst.height)) dstH = float(dst.height) - dstY;
    if (srcX1 < 0) {
        dstW += srcX1;
        dstX -= srcX1;
        srcX1 = 0;
    }
    if (srcY1 < 0) {
        dstH += srcY1;
        dstY -= srcY1;
        srcY1 = 0;
    }
    if (dstX < 0) {
        dstW += dstX;
        srcX1 -= dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        dstH += dstY;
        srcY1 -= dstY;
        dstY = 0;
    }
    if (dstW < 0 || dstH < 0) return;
    if (srcX1 >= float(width) || srcY1 >= float(height) || dstX >= float(dst.width) ||
        dstY >= float(dst.height) || srcX2 <= srcX1 || srcY2 <= srcY1)
        return;

    if (textureMode == TextureMode::none || dirty || device != dst.device) uploadTexture(target);
    if (textureMode == TextureMode::none) return;
    if (dirty) {  // the texture could not be filled: a new one next time
        releaseTexture();
        return;
    }
    gfx::Device& d = *dst.device;
    prepareVertexBuffer(dst, d);
    if (textureMode != TextureMode::single || !texture) return;  // strips are not stretched

    transparency = std::clamp(transparency, 0, 255);
    d.setFilter(gfx::Filter::Linear);
    // Opaque pictures are added onto the target weighted by their opacity, so two drawn at
    // t and 255 - t onto black give their crossfade.
    if (alphaState == PictureAlpha::opaque) {
        d.setAlphaOp(gfx::AlphaOp::SelectDiffuse);
        d.setBlend({transparency != 0, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::One});
    } else if (alphaState == PictureAlpha::premultiplied) {
        d.setAlphaOp(gfx::AlphaOp::Modulate);
        d.setBlend({true, gfx::BlendFactor::InvSrcAlpha, gfx::BlendFactor::SrcAlpha});
    } else {
        d.setAlphaOp(gfx::AlphaOp::Modulate);
        d.setBlend({true, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::One});
    }

    const uint32_t diffuse = (uint32_t(255 - transparency) << 24) | 0x00FFFFFFu;
    const float tw = textureWidth, th = textureHeight;
    const float u0 = srcX1 / tw, v0 = srcY1 / th, u1 = srcX2 / tw, v1 = srcY2 / th;
    float x[4], y[4];
    if (angle == 0.0f) {
        x[0] = x[3] = dstX - 0.5f;
        x[1] = x[2] = dstX + dstW - 0.5f;
        y[0] = y[1] = dstY - 0.5f;
        y[2] = y[3] = dstY + dstH - 0.5f;
    } else {
        // The corners stand at fixed angles around the centre: a non-square rectangle
        // becomes a square of the same diagonal, and any turn starts a quarter turn away
        // from the unturned drawing. Knob skins are drawn with this rule.
        const double cx = dstX + dstW * 0.5 - 0.5, cy = dstY + dstH * 0.5 - 0.5;
        const double r = std::sqrt(double(dstW) * dstW + double(dstH) * dstH) * 0.5;
        for (int k = 0; k < 4; ++k) {
            const double phi = angle + (3 + 2 * k) * M_PI / 4;
            x[k] = float(cx + r * std::cos(phi));
            y[k] = float(cy + r * std::sin(phi));
        }
    }
    gfx::Vertex* v = dst.vertexBuffer.data();
    writeVertex(v[0], x[0], y[0], diffuse, u0, v0);
    writeVertex(v[1], x[1], y[1], diffuse, u1, v0);
    writeVertex(v[2], x[2], y[2], diffuse, u1, v1);
    writeVertex(v[3], x[3], y[3], diffuse, u0, v1);

    d.setTexture(texture.get());
    d.draw(gfx::Primitive::TriangleFan, v, 4);
}
