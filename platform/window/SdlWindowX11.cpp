// Kept apart from the rest of the SDL back end: SDL's window-manager header brings in Xlib,
// whose macros (None, Bool, Status...) would clash with names there.
// Our headers come first, before Xlib's macros exist.
#include "platform/window/SdlWindowSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace win {

namespace {

bool x11Info(void* handle, SDL_SysWMinfo& info) {
    auto* w = static_cast<SDL_Window*>(handle);
    if (!w) return false;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11;
}

// The handler is process-wide (Xlib has one for every connection); it logs through the
// window system that installed it.
std::mutex gErrorLock;
LogFunction gErrorLog;
std::set<std::pair<int, int>> gErrorsSeen;  // (error code, request code) already logged

// Runs inside Xlib, on the thread that met the error: no requests to the server here.
int onX11Error(Display* display, XErrorEvent* error) {
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    char line[512];
    std::snprintf(line, sizeof line,
                  "The window system refused a request: %s (request %d.%d on 0x%lx); carrying "
                  "on, later errors of this kind are not logged",
                  text, error->request_code, error->minor_code,
                  static_cast<unsigned long>(error->resourceid));
    std::lock_guard<std::mutex> hold(gErrorLock);
    if (!gErrorsSeen.insert({error->error_code, error->request_code}).second) return 0;
    if (gErrorLog)
        gErrorLog(line);
    else
        std::fprintf(stderr, "%s\n", line);
    return 0;
}

}  // namespace

void SdlWindowSystem::installX11ErrorHandler() {
    if (driverName() != "x11") return;
    {
        std::lock_guard<std::mutex> hold(gErrorLock);
        gErrorLog = [this](const std::string& line) { log(line); };
    }
    // Replaces SDL's own handler, which passes every error on to Xlib's exiting one.
    XSetErrorHandler(&onX11Error);
}

void SdlWindowSystem::removeX11ErrorHandler() {
    // The handler stays (a late error must not exit either); it only stops logging here.
    std::lock_guard<std::mutex> hold(gErrorLock);
    gErrorLog = nullptr;
}

uintptr_t SdlWindowSystem::x11WindowId(WindowId window) const {
    SDL_SysWMinfo info;
    if (!x11Info(nativeHandle(window), info)) return 0;
    return static_cast<uintptr_t>(info.info.x11.window);
}

bool SdlWindowSystem::raiseX11(WindowId window) const {
    SDL_SysWMinfo info;
    if (!x11Info(nativeHandle(window), info)) return false;
    XRaiseWindow(info.info.x11.display, info.info.x11.window);
    XFlush(info.info.x11.display);
    return true;
}

bool SdlWindowSystem::passInputX11(WindowId window) const {
    SDL_SysWMinfo info;
    if (!x11Info(nativeHandle(window), info)) return false;
    Display* display = info.info.x11.display;
    // The input shape came with version 1.1 of the shape extension.
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase) ||
        !XShapeQueryVersion(display, &major, &minor) || (major < 1 || (major == 1 && minor < 1)))
        return false;
    // No rectangle at all: the window takes no pointer input anywhere.
    XShapeCombineRectangles(display, info.info.x11.window, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                            Unsorted);
    XFlush(display);
    return true;
}

void SdlWindowSystem::setOwnerX11(WindowId window, WindowId owner) const {
    SDL_SysWMinfo info, ownerInfo;
    if (!x11Info(nativeHandle(window), info) || !x11Info(nativeHandle(owner), ownerInfo)) return;
    XSetTransientForHint(info.info.x11.display, info.info.x11.window, ownerInfo.info.x11.window);
    XFlush(info.info.x11.display);
}

int SdlWindowSystem::stackingX11(WindowId window) const {
    SDL_SysWMinfo info;
    if (!x11Info(nativeHandle(window), info)) return -1;
    Display* display = info.info.x11.display;
    // The window's ancestor among the root's children: a window manager's frame, or the
    // window itself when none frames it.
    ::Window top = info.info.x11.window, root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    for (;;) {
        if (!XQueryTree(display, top, &root, &parent, &children, &count)) return -1;
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        top = parent;
    }
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) return -1;
    int at = -1;
    for (unsigned i = 0; i < count; ++i)
        if (children[i] == top) at = static_cast<int>(i);
    if (children) XFree(children);
    return at;
}

bool SdlWindowSystem::mapX11(WindowId window, bool map) const {
    SDL_SysWMinfo info;
    if (!x11Info(nativeHandle(window), info)) return false;
    // SDL learns of the change from the map and unmap notifications, as for its own.
    if (map)
        XMapRaised(info.info.x11.display, info.info.x11.window);
    else
        XUnmapWindow(info.info.x11.display, info.info.x11.window);
    XFlush(info.info.x11.display);
    return true;
}

float SdlWindowSystem::desktopDpiX11() const {
    if (driverName() != "x11") return 0;
    // The resource database is read from the root window when a connection opens; a short
    // connection of our own needs no window of ours to exist yet.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    float dpi = 0;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
                const double d = std::strtod(value.addr, nullptr);
                // Anything outside what a screen can be is a broken setting: ignored.
                if (d >= 24 && d <= 960) dpi = static_cast<float>(d);
            }
            XrmDestroyDatabase(db);
        }
    }
    XCloseDisplay(display);
    return dpi;
}

}  // namespace win
