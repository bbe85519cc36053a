#pragma once
// A GL device for tests: on the X display when there is one, else on SDL's offscreen
// driver (EGL, no X needed).
#include "platform/gfx/GlDevice.h"

#include <cstdlib>
#include <memory>

inline std::unique_ptr<gfx::GlDevice> makeTestGlDevice(int width, int height, gfx::Result* result) {
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
    gfx::PresentParameters p;
    p.window.width = width;
    p.window.height = height;
    return gfx::GlDevice::create(p, result);
}
