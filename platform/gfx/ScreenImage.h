#pragma once
// The reference rasteriser's way to an X window: one shared-memory image the size of the
// screen, made once per device and used by every window in turn. SDL's own window surface
// is a new shared-memory segment at every window size, and a new segment is slow to use
// twice over: our first writes fault its pages in, and the X server faults them in again
// as it first reads them (40 to 130 ms for a 1920 x 1080 window on a virtual machine,
// all in the frame a window manager's maximise arrives). The screen-sized image pays that
// once, at the first frame, and a resize then costs nothing but the copy.
#include <cstdint>
#include <memory>

namespace gfx {

class ScreenImage {
public:
    // Null where the window is not an X11 one, the display has no shared memory (a remote
    // X server) or the window's pixels are not 32-bit XRGB: SDL's surface serves there.
    static std::unique_ptr<ScreenImage> forWindow(void* sdlWindow);
    ~ScreenImage();
    ScreenImage(const ScreenImage&) = delete;
    ScreenImage& operator=(const ScreenImage&) = delete;

    // Shows `width` x `height` ARGB pixels at the window's top left, the rest of the
    // window's `windowWidth` x `windowHeight` black, and waits until the server has read
    // them. False when this window cannot be shown through the image (another visual, or
    // larger than the screen): the caller presents another way.
    bool present(void* sdlWindow, const uint32_t* pixels, int pitch, int width, int height,
                 int windowWidth, int windowHeight);

private:
    struct X11;
    explicit ScreenImage(std::unique_ptr<X11> x);
    std::unique_ptr<X11> x_;
};

}  // namespace gfx
