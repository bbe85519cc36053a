#pragma once
// The program's tooltips and popup menus as the X server shows them, for the end-to-end
// runs that wait for one to open or close. Include it after every other header: Xlib's
// macros (None, Bool, Status) would rename names in headers that follow.
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmartest {

// The windows a window manager leaves alone: mapped override-redirect children of the root.
class Transients {
public:
    static constexpr const char* kPopupTitle = "_popupwindow";

    explicit Transients(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~Transients() {
        if (d_) XCloseDisplay(d_);
    }
    Transients(const Transients&) = delete;
    Transients& operator=(const Transients&) = delete;
    bool ok() const { return d_ != nullptr; }

    struct Seen {
        int tooltips = 0, popups = 0;
        int tooltipX = -1, tooltipY = -1;  // where a tooltip shows
        int tooltipW = 0, tooltipH = 0;
        int popupX = -1, popupY = -1;  // where a popup menu shows
        int popupW = 0, popupH = 0;
        // Whether the tooltip lies over any of a rectangle of the screen.
        bool tooltipOver(int x, int y, int w, int h) const {
            return tooltips > 0 && tooltipX < x + w && x < tooltipX + tooltipW &&
                   tooltipY < y + h && y < tooltipY + tooltipH;
        }
    };
    Seen now() {
        Seen seen;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return seen;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable ||
                !a.override_redirect || !ours(children[i]))
                continue;
            char* name = nullptr;
            const bool popup =
                XFetchName(d_, children[i], &name) && name && std::string(name) == kPopupTitle;
            if (name) XFree(name);
            ++(popup ? seen.popups : seen.tooltips);
            (popup ? seen.popupX : seen.tooltipX) = a.x;
            (popup ? seen.popupY : seen.tooltipY) = a.y;
            (popup ? seen.popupW : seen.tooltipW) = a.width;
            (popup ? seen.popupH : seen.tooltipH) = a.height;
        }
        if (children) XFree(children);
        return seen;
    }

private:
    // The program's windows, not the manager's own (its check window is mapped too).
    bool ours(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(d_, w, &hint)) return false;
        const bool program = hint.res_class && std::string(hint.res_class) == "corvane";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return program;
    }
    Display* d_;
};

}  // namespace velmartest
