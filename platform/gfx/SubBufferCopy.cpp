#include "platform/gfx/SubBufferCopy.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <GL/glx.h>

#include <cstring>

namespace gfx {

SubBufferCopy SubBufferCopy::forWindow(void* sdlWindow) {
    SubBufferCopy c;
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return c;
    // SDL on X11 may run its GL through EGL instead; the GLX entry point then has no
    // current GLX context to work on.
    if (!glXGetCurrentContext()) return c;
    Display* display = info.info.x11.display;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    if (!extensions || !std::strstr(extensions, "GLX_MESA_copy_sub_buffer")) return c;
    c.copy_ = reinterpret_cast<Copy>(
        glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    c.display_ = display;
    c.drawable_ = info.info.x11.window;
#else
    (void)sdlWindow;
#endif
    return c;
}

void SubBufferCopy::operator()(int x, int y, int width, int height) const {
    if (copy_) copy_(display_, drawable_, x, y, width, height);
}

}  // namespace gfx
