#pragma once
// Copies a rectangle of a GL window's back buffer to the window itself, where the driver
// offers it (GLX_MESA_copy_sub_buffer, as Mesa's software drivers do): a present then
// sends the X server only what changed instead of the whole window.
namespace gfx {

class SubBufferCopy {
public:
    // The copy for an SDL window on X11 with GLX; an empty one (false) elsewhere.
    static SubBufferCopy forWindow(void* sdlWindow);
    explicit operator bool() const { return copy_ != nullptr; }
    // The rectangle's lower-left corner in GL window coordinates (row 0 at the bottom).
    void operator()(int x, int y, int width, int height) const;

private:
    using Copy = void (*)(void* display, unsigned long drawable, int x, int y, int width,
                          int height);
    Copy copy_ = nullptr;
    void* display_ = nullptr;
    unsigned long drawable_ = 0;
};

}  // namespace gfx
