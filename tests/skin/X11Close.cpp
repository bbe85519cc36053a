// What a window manager sends when the user closes a window, for tests on an X server
// without one. Apart from the tests: Xlib's macros clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <string>

bool sendWindowClose(const std::string& display, unsigned long window) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return false;
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(dpy, window, False, NoEventMask, &close) != 0;
    XFlush(dpy);
    XCloseDisplay(dpy);
    return sent;
}
