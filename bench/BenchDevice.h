#pragma once
// The drawing device a drawing benchmark runs on: the reference rasteriser, or GL on the
// display (off screen when there is none).
#include <cstdlib>
#include <memory>

#include "platform/gfx/GlDevice.h"
#include "platform/gfx/SoftwareDevice.h"

inline std::unique_ptr<gfx::Device> makeDevice(bool hardware, int width = 16, int height = 16) {
    gfx::PresentParameters p;
    p.window.width = width;
    p.window.height = height;
    if (!hardware) return gfx::SoftwareDevice::create(p, nullptr);
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    gfx::Result r;
    return gfx::GlDevice::create(p, &r);
}
