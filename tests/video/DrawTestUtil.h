#pragma once
// Helpers of the picture drawing tests: a render-target picture on a device, reading its
// pixels back, and pictures filled with patterns whose pixels a test can compute.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/SoftwareDevice.h"
#include "video/Picture.h"

namespace drawtest {

inline std::unique_ptr<gfx::SoftwareDevice> referenceDevice(gfx::Caps caps = {8192, 8192, false}) {
    gfx::PresentParameters p;
    p.window = {nullptr, 16, 16};
    auto d = gfx::SoftwareDevice::create(p, nullptr);
    d->setCaps(caps);
    return d;
}

// A render-target picture whose texture the device draws into, as a skin window's surface.
struct Target {
    Picture picture;
    gfx::Device& device;

    Target(gfx::Device& d, int w, int h, uint32_t clearArgb = 0xFF000000u) : device(d) {
        picture.create(w, h);
        picture.device = &d;
        picture.makeRenderTarget();
        picture.uploadTexture();
        EXPECT_TRUE(picture.texture);
        if (picture.texture) bind(clearArgb);
    }
    ~Target() { device.setRenderTarget(nullptr); }
    void bind(uint32_t clearArgb) {
        EXPECT_EQ(device.setRenderTarget(picture.texture.get()), gfx::Ok);
        device.clear(clearArgb);
    }
    std::vector<uint32_t> pixels() {
        std::vector<uint32_t> p;
        EXPECT_TRUE(device.readPixels(picture.texture.get(), p));
        return p;
    }
    uint32_t at(int x, int y) {
        const int tw = picture.texture->width();
        return pixels()[size_t(y) * tw + x];
    }
};

inline uint32_t pixelAt(const Picture& p, int x, int y) {
    uint32_t v;
    std::memcpy(&v, p.row(y) + size_t(x) * 4, 4);
    return v;
}

inline void setPixel(Picture& p, int x, int y, uint32_t argb) {
    std::memcpy(p.row(y) + size_t(x) * 4, &argb, 4);
}

// Opaque pixels that differ from row to row and column to column.
inline uint32_t patternAt(int x, int y) {
    const uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    return 0xFF000000u | (h & 0xFFFFFFu);
}

inline std::unique_ptr<Picture> patterned(int w, int h) {
    auto p = std::make_unique<Picture>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(*p, x, y, patternAt(x, y));
    return p;
}

inline std::unique_ptr<Picture> uniform(int w, int h, uint32_t argb, PictureAlpha state) {
    auto p = std::make_unique<Picture>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) setPixel(*p, x, y, argb);
    p->alphaState = state;
    return p;
}

}  // namespace drawtest
