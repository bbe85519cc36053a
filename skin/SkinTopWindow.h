#pragma once
// The top-level window that shows one instance of a skin window: its native window on
// the window layer, its swap chain on the shared graphics device (whose back buffer
// keeps its pixels between frames, so painting is incremental), its tooltip, and the
// translation of window messages into the skin window's input operations.
//
// UI thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/Device.h"
#include "platform/window/WindowSystem.h"

class Skin;
class SkinWindow;
struct MainWindowLayout;

// The skin window that shows popup menus.
inline constexpr const char* kPopupWindowName = "_popupwindow";
// The sampler's window: it opens off the main window the first time (WindowPlacement.h).
inline constexpr const char* kSamplerWindowName = "_sampler";
// The video output: placed on a monitor of its own choice, full screen on the only one.
inline constexpr const char* kVideoOutputWindowName = "_videooutput";

// The name kept from the skin engine's own vocabulary for this object.
class Skin_Win32Window {
public:
    Skin_Win32Window(win::WindowSystem& windows, SkinWindow& window, int instance);
    virtual ~Skin_Win32Window();
    Skin_Win32Window(const Skin_Win32Window&) = delete;
    Skin_Win32Window& operator=(const Skin_Win32Window&) = delete;

    void setDevice(gfx::Device* device);
    // Makes the swap chain when there is none or the size changed, and then asks for a
    // full redraw of every instance.
    void ensureSwapChain();
    // Before a device reset: the swap chains (the skin releases its textures and fonts).
    void releaseSwapChain();
    void show();
    void hide();
    // Once per frame and after presses and releases: 0, or -1 when the device failed or
    // is lost.
    int render();
    bool isWanted() const;
    void handleMessage(const win::Message& message);
    // Hides the popup window and leaves it unwanted.
    void closePopup();

    win::WindowId id() const { return hwnd; }
    SkinWindow& skinWindow() const { return *window; }
    int instanceIndex() const { return instance; }
    bool isShown() const { return shown; }
    bool hasSwapChain() const { return swapChain != nullptr; }
    // The tooltip shown now; empty when none.
    const std::string& tooltipText() const { return tooltipShown; }
    win::WindowId tooltipWindow() const { return tooltip; }
    double averageRenderMs() const { return renderTimeMs; }
    // Frames presented since the window was made.
    uint64_t presentCount() const { return presents; }
    // The window has the focus as the focus chain of the window procedure sees it.
    bool focused = false;

    // Pointer rest before a tooltip shows, and the longest tooltip in characters.
    static constexpr double kTooltipDelayMs = 500;
    // The smallest zoom a resize by the window manager chooses: below it the skin's
    // texts no longer read.
    static constexpr double kSmallestResizeZoom = 0.5;
    static constexpr size_t kTooltipCharacters = 79;

private:
    // Tells the skin window instance where this window now stands.
    void notePlace();
    // The first opening of a window that must not hide the main window's controls: its
    // instance gets the place beside the main window, or the screen's least crowded corner.
    void placeOffMain(const MainWindowLayout& layout);
    // The instance's place for a top-left corner in screen pixels.
    void placeInstanceAt(int left, int top);
    // The skin's tool windows go with the main window: the place of one is kept while it lies
    // on the screen and off the main window's title controls, and chosen off the main window
    // otherwise; one the program placed is placed again whenever the main window moves,
    // changes size or zoom. Looked at when the window appears and when the main window
    // changed since the last look.
    bool followsMain() const;
    void followMain(bool appearing);
    // The main window, its controls and the screens; false when there is no main window on
    // a known screen.
    bool mainLayout(MainWindowLayout& layout) const;
    // Where the window stands on the screen: where it was put, or where the window
    // system last said it went (a window manager moves windows too).
    int screenX() const { return screenLeft; }
    int screenY() const { return screenTop; }
    // Where the skin's place for the window lies on the screen.
    int placeX() const;
    int placeY() const;
    // A place of the skin (window units, whole ones as the window takes them) on the screen.
    int screenPlace(float at, float origin) const;
    // Puts the window at the skin's place and size.
    void moveToPlace();
    // The window system moved the window there.
    void movedBySystem(int left, int top);
    // The window system gave the window this size (a maximise, a resize by the window
    // manager): the main window asks for the skin zoom that fits the skin into it.
    void resizedBySystem(int pixelsWide, int pixelsHigh);
    int pixelWidth() const;
    int pixelHeight() const;
    // A length of the window, in skin units, on the screen.
    int pixels(int units) const;
    int modifiers(int fromMessage) const;
    void key(uint32_t keyCode, bool released, const std::string& text = std::string());
    void finishListDrag();
    void restoreAll();
    void updateTooltip();
    void hideTooltip();
    void drawTooltip();
    // A popup menu of the skin is open.
    bool popupOpen() const;
    // Whether this window (or its own tooltip) is the one of ours on top where the pointer
    // was last seen in it.
    bool pointerStillHere() const;

    win::WindowSystem& windows;
    gfx::Device* device = nullptr;
    std::unique_ptr<gfx::SwapChain> swapChain;
    std::unique_ptr<gfx::SwapChain> tooltipChain;
    int surfaceWidth = 0, surfaceHeight = 0;  // the size the swap chain was made for
    int width = 0, height = 0;                // skin units, as last applied
    int x = 0, y = 0;
    int screenLeft = 0, screenTop = 0;
    // Places we moved the window to that the window system has not reported back yet.
    static constexpr size_t kAskedPlaces = 32;
    std::vector<std::pair<int, int>> askedPlaces;
    // The main window's rectangle and zoom, and this window's size, at the last look of
    // followMain.
    struct Followed {
        win::Rect main;
        double zoom = 0;
        int width = 0, height = 0;
        bool operator==(const Followed& o) const {
            return main.left == o.main.left && main.top == o.main.top &&
                   main.right == o.main.right && main.bottom == o.main.bottom && zoom == o.zoom &&
                   width == o.width && height == o.height;
        }
    } followed;
    double renderTimeMs = 0;
    uint64_t presents = 0;
    int mouseX = 0, mouseY = 0;
    bool mouseInside = false;
    double lastMoveMs = 0;
    bool altHeld = false;
    double altPressTime = 0;
    win::WindowId hwnd = 0;
    win::WindowId tooltip = 0;
    std::string tooltipShown;
    SkinWindow* window;
    int instance;
    bool shown = false;
    bool presentWanted = true;
};

// The process-wide list of top-level windows: made for every instance that became
// wanted, rendered every frame, released around device resets.
class SkinTopWindows {
public:
    explicit SkinTopWindows(win::WindowSystem& windows) : windows_(windows) {}
    // Makes a window for every wanted instance of the skin without one, gives it the
    // device and its swap chain and shows it. Returns how many were made.
    int createWindows(Skin& skin, gfx::Device* device);
    // The worst render result of all windows.
    int renderAll();
    void setDevice(gfx::Device* device);
    void releaseSwapChains();
    void ensureSwapChains();
    // False when the message is for none of the windows. The popup window, which never
    // takes the focus, closes on a press in another of the windows, on Escape and when
    // the focus leaves the program.
    bool dispatch(const win::Message& message);
    void clear() { list_.clear(); }
    Skin_Win32Window* find(win::WindowId id) const;
    Skin_Win32Window* find(const std::string& windowName, int instance) const;
    const std::vector<std::unique_ptr<Skin_Win32Window>>& list() const { return list_; }

    win::WindowSystem& system() const { return windows_; }

    // Non-zero while the focus passes from one of these windows to another, so that the
    // arrival does not raise the others again (the window procedure's).
    int focusChainGuard = 0;

private:
    // True when the message only closed the popup.
    bool closePopupFor(const win::Message& message);

    win::WindowSystem& windows_;
    std::vector<std::unique_ptr<Skin_Win32Window>> list_;
};
