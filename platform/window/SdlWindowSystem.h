#pragma once
// The window system on SDL2 (X11 or Wayland). Windows are made able to carry an
// OpenGL context, so the hardware graphics device can draw into them; the software
// device presents through the window's own surface instead.
//
// On X11 the window system's asynchronous errors (a request on a window that the window
// manager destroyed a moment before, say) are logged, the first of each kind, and never
// end the program: Xlib's own handler would exit.
#include "platform/window/WindowSystem.h"

#include <map>
#include <memory>

struct SDL_Cursor;

namespace win {

class SdlWindowSystem : public WindowSystem {
public:
    // Null when SDL's video part cannot start; error says why. With quietMessageBoxes
    // a message box is logged and answered by its default button instead of shown
    // (for runs that no one watches, such as end-to-end tests on a virtual display).
    static std::unique_ptr<SdlWindowSystem> create(bool quietMessageBoxes, std::string* error);
    ~SdlWindowSystem() override;

    WindowId createWindow(const WindowParams& params) override;
    void destroyWindow(WindowId window) override;
    bool isWindow(WindowId window) const override;
    void showWindow(WindowId window, ShowCommand command) override;
    bool isVisible(WindowId window) const override;
    void moveWindow(WindowId window, int x, int y, int width, int height) override;
    bool getWindowRect(WindowId window, Rect& rect) const override;
    void raiseWindow(WindowId window, bool activate) override;
    void setTitle(WindowId window, const std::string& title) override;
    void setFocus(WindowId window) override;
    WindowId focusedWindow() const override;
    void* nativeHandle(WindowId window) const override;
    uintptr_t x11WindowId(WindowId window) const override;
    WindowId windowFromPoint(int x, int y) const override;

    void setCapture(WindowId window) override;
    void releaseCapture() override;
    void setCursor(SystemCursor cursor) override;
    bool setColorCursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) override;
    // The window's icon from an ".ico" (or ".cur") file.
    bool setIconFromFile(WindowId window, const std::string& path) override;
    void getCursorPosition(int& x, int& y) const override;
    bool isKeyDown(uint32_t virtualKey) const override;

    std::vector<MonitorInfo> getMonitors() const override;
    float getDpi() const override;
    std::string getClipboardText() const override;
    bool setClipboardText(const std::string& text) override;
    MessageBoxResult messageBox(const MessageBoxParams& params) override;
    double nowMs() const override;

    // The SDL video driver in use ("x11", "wayland", "offscreen"...).
    std::string driverName() const;

protected:
    void gatherNativeEvents() override;

private:
    // Installs the X error handler that logs through this window system (X11 only).
    void installX11ErrorHandler();
    void removeX11ErrorHandler();
    // Maps or unmaps a tooltip or popup window on X11 without SDL: SDL hands the input
    // focus to every window it shows when no window manager runs. False when the window
    // is not an X11 window.
    bool mapX11(WindowId window, bool map) const;
    // Raises an X11 window in the stacking order without touching the focus; false when
    // the window is not an X11 window.
    bool raiseX11(WindowId window) const;
    // Lets the pointer through an X11 window to whatever lies beneath it (its input shape
    // is empty); false when the window is not an X11 window or the server cannot.
    bool passInputX11(WindowId window) const;
    // Marks an X11 window as transient for its owner, so that window managers keep it
    // above the owner; nothing when either is not an X11 window.
    void setOwnerX11(WindowId window, WindowId owner) const;
    // The resolution the X desktop asks programs to draw at ("Xft.dpi", set by its scale
    // setting), or 0 when it asks none.
    float desktopDpiX11() const;
    // The window's place in the X11 stacking order, bottom 0 upwards (its frame's place
    // under a window manager); -1 when it is not an X11 window.
    int stackingX11(WindowId window) const;
    explicit SdlWindowSystem(bool quietMessageBoxes);
    void translate(const void* sdlEvent);

    bool quietMessageBoxes_;
    std::map<WindowId, void*> windows_;  // SDL_Window*
    // Tooltip and popup windows, and whether each is shown (mapped by us, not by SDL).
    std::map<WindowId, bool> transientShown_;
    std::map<SystemCursor, SDL_Cursor*> cursors_;
    SDL_Cursor* colorCursor_ = nullptr;  // the last colour cursor, freed when replaced
    std::vector<std::string> pendingDrops_;
    WindowId dropWindow_ = 0;
};

}  // namespace win
