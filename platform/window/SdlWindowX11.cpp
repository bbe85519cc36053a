// Kept apart from the rest of the SDL back end: SDL's window-manager header brings in Xlib,
// whose macros (None, Bool, Status...) would clash with names there.
// Our headers come first, before Xlib's macros exist.
#include "platform/window/SdlWindowSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace win {

uintptr_t SdlWindowSystem::x11WindowId(WindowId window) const {
    auto* w = static_cast<SDL_Window*>(nativeHandle(window));
    if (!w) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<uintptr_t>(info.info.x11.window);
}

bool SdlWindowSystem::raiseX11(WindowId window) const {
    auto* w = static_cast<SDL_Window*>(nativeHandle(window));
    if (!w) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    XRaiseWindow(info.info.x11.display, info.info.x11.window);
    XFlush(info.info.x11.display);
    return true;
}

}  // namespace win
