#pragma once
// The window layer: top-level windows, their messages, properties and timers, the
// mouse capture and cursors, monitors and their work areas, DPI, the clipboard and
// message boxes. Two back ends: SDL2 (the real one) and a headless one whose message
// queue the unit tests fill and drain.
//
// UI thread only, except postMessage, which any thread may call.
#include "platform/window/Message.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

struct MonitorInfo {
    Rect full;
    Rect work;  // the full rectangle less panels and docks
    bool primary = false;
};

enum class WindowStyle {
    AppWindow,   // has the taskbar entry (the main window)
    ToolWindow,  // no taskbar entry, no decoration
    Captioned,   // a system caption (plug-in editors)
    // Transient windows that the window manager leaves alone (no frame, no reparenting:
    // override-redirect on X11) and that never take the input focus, with or without a
    // manager: setFocus on them is ignored, and showing one leaves the focus where it was.
    Tooltip,
    PopupMenu,
};

// Tooltips and popup menus: see WindowStyle.
inline bool isTransientStyle(WindowStyle style) {
    return style == WindowStyle::Tooltip || style == WindowStyle::PopupMenu;
}

struct WindowParams {
    std::string title;
    int x = 0, y = 0, width = 1, height = 1;
    WindowStyle style = WindowStyle::ToolWindow;
    bool topmost = false;  // above every other window (tooltips)
    // The window stays above this one and goes with it (transient for it on X11); 0 none.
    WindowId owner = 0;
    // The window manager may resize and maximise it; the others keep the size asked for.
    bool resizable = false;
};

enum class ShowCommand { Show, Hide, Minimize, Restore };

enum class SystemCursor { Arrow, Hand, IBeam, Wait, SizeWE, SizeNS, SizeAll, No };

enum class MessageBoxButtons { Ok, YesNo };
enum class MessageBoxIcon { None, Error, Warning, Information, Question };
enum class MessageBoxResult { Ok, Yes, No };

struct MessageBoxParams {
    std::string text;
    std::string caption;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxIcon icon = MessageBoxIcon::None;
    int defaultButton = 0;  // 0 the first button, 1 the second
};

// The answer a message box gives when no one can see it: its default button.
MessageBoxResult defaultAnswer(const MessageBoxParams& params);

class WindowSystem;

// Something that produces messages outside the native event stream (the instance
// hand-over socket). Polled at every peekMessage.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual void poll(WindowSystem& system) = 0;
};

using LogFunction = std::function<void(const std::string&)>;

class WindowSystem {
public:
    virtual ~WindowSystem();

    // --- windows ---------------------------------------------------------------
    // 0 when the window cannot be made; the reason is logged. New windows are hidden.
    virtual WindowId createWindow(const WindowParams& params) = 0;
    virtual void destroyWindow(WindowId window) = 0;
    virtual bool isWindow(WindowId window) const = 0;
    virtual void showWindow(WindowId window, ShowCommand command) = 0;
    virtual bool isVisible(WindowId window) const = 0;
    // Position in screen pixels, size of the client area.
    virtual void moveWindow(WindowId window, int x, int y, int width, int height) = 0;
    virtual bool getWindowRect(WindowId window, Rect& rect) const = 0;
    // Activation is ignored for tooltips and popup menus.
    virtual void raiseWindow(WindowId window, bool activate) = 0;
    virtual void setTitle(WindowId window, const std::string& title) = 0;
    // Ignored for tooltips and popup menus.
    virtual void setFocus(WindowId window) = 0;
    virtual WindowId focusedWindow() const = 0;
    // The window's icon from a picture file; false (and a log line) on a window system
    // without icons (the headless one).
    virtual bool setIconFromFile(WindowId window, const std::string& path);
    // The SDL_Window* behind a window, null for headless windows.
    virtual void* nativeHandle(WindowId window) const = 0;
    // The X11 window id behind a window (what plug-in editors take as their parent), 0
    // when the window is not an X11 window (headless, Wayland, offscreen).
    virtual uintptr_t x11WindowId(WindowId) const { return 0; }
    // The top-level window of ours under a screen point (the topmost where they overlap),
    // 0 when none.
    virtual WindowId windowFromPoint(int x, int y) const = 0;

    // --- properties: named values attached to a window ----------------------------
    void setProperty(WindowId window, const std::string& name, intptr_t value);
    intptr_t getProperty(WindowId window, const std::string& name) const;  // 0 when unset
    void removeProperty(WindowId window, const std::string& name);

    // --- messages ------------------------------------------------------------------
    // The next message, or false when the queue is empty. Native events are gathered
    // first, then message sources are polled, then due timers fire.
    bool peekMessage(Message& message, bool remove);
    // Any thread.
    void postMessage(const Message& message);
    void postQuitMessage(int exitCode);
    // A message source stays registered until removed; not owned.
    void addMessageSource(MessageSource* source);
    void removeMessageSource(MessageSource* source);

    // --- timers (fire as Timer messages while the queue is pumped) -------------------
    void setTimer(WindowId window, int timerId, int intervalMs);
    void killTimer(WindowId window, int timerId);

    // --- mouse ----------------------------------------------------------------------
    virtual void setCapture(WindowId window) = 0;
    virtual void releaseCapture() = 0;
    virtual void setCursor(SystemCursor cursor) = 0;
    // A cursor from 32-bit BGRA pixels; false (and a log line) on a window system without
    // cursors (the headless one).
    virtual bool setColorCursor(const uint32_t* pixels, int width, int height, int hotX, int hotY);
    virtual void getCursorPosition(int& x, int& y) const = 0;  // screen pixels
    // Whether a key (virtual-key code) is held now.
    virtual bool isKeyDown(uint32_t virtualKey) const = 0;

    // --- monitors -------------------------------------------------------------------
    virtual std::vector<MonitorInfo> getMonitors() const = 0;
    // Index -1 is the primary monitor. False when there is no such monitor.
    bool getMonitorRect(int index, bool workArea, Rect& rect) const;
    // The monitor whose full rectangle holds the point, -1 when none.
    int monitorFromPoint(int x, int y) const;
    // Horizontal dots per inch of the primary display; 96 when the system does not say.
    virtual float getDpi() const = 0;

    // --- clipboard ------------------------------------------------------------------
    virtual std::string getClipboardText() const = 0;
    virtual bool setClipboardText(const std::string& text) = 0;

    // --- message boxes ---------------------------------------------------------------
    // Modal. Without a display it logs the text and gives the default answer.
    virtual MessageBoxResult messageBox(const MessageBoxParams& params) = 0;

    // --- clock for timers; the headless back end lets tests set it -------------------
    virtual double nowMs() const = 0;

    void setLogger(LogFunction logger) { logger_ = std::move(logger); }

protected:
    void log(const std::string& line) const;
    // Adds a message at the end of the queue; for back ends (UI thread).
    void enqueue(Message message);
    // Back ends move their native events into the queue here.
    virtual void gatherNativeEvents() = 0;
    // Called by back ends when a window goes away, to drop its properties and timers.
    void forgetWindow(WindowId window);

private:
    struct Timer {
        WindowId window;
        int id;
        int intervalMs;
        double dueMs;
    };
    void fireTimers();

    mutable std::mutex queueMutex_;
    std::deque<Message> queue_;
    std::vector<MessageSource*> sources_;
    // The sources one poll goes through, copied as a source may add or remove sources;
    // one list per nesting depth (a source may pump messages), kept from poll to poll.
    std::deque<std::vector<MessageSource*>> polling_;
    size_t pollingDepth_ = 0;
    std::vector<Timer> timers_;
    std::map<std::pair<WindowId, std::string>, intptr_t> properties_;
    LogFunction logger_;
};

}  // namespace win
