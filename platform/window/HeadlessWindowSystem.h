#pragma once
// A window system without a display, for unit tests: windows are records, the queue
// holds only what the test posts (and timers), the clock is the test's, monitors are
// the test's list, and message boxes are answered from a script (else by their
// default button) and remembered.
#include "platform/window/WindowSystem.h"

#include <map>

namespace win {

class HeadlessWindowSystem : public WindowSystem {
public:
    HeadlessWindowSystem();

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
    WindowId focusedWindow() const override { return focus_; }
    void* nativeHandle(WindowId) const override { return nullptr; }
    WindowId windowFromPoint(int x, int y) const override;

    void setCapture(WindowId window) override { capture_ = window; }
    void releaseCapture() override { capture_ = 0; }
    void setCursor(SystemCursor cursor) override { cursor_ = cursor; }
    void getCursorPosition(int& x, int& y) const override;
    bool isKeyDown(uint32_t virtualKey) const override;

    std::vector<MonitorInfo> getMonitors() const override { return monitors_; }
    float getDpi() const override { return dpi_; }
    std::string getClipboardText() const override { return clipboard_; }
    bool setClipboardText(const std::string& text) override;
    MessageBoxResult messageBox(const MessageBoxParams& params) override;
    double nowMs() const override { return now_; }

    // --- for tests ---
    void setNow(double ms) { now_ = ms; }
    void setMonitors(std::vector<MonitorInfo> monitors) { monitors_ = std::move(monitors); }
    void setDpi(float dpi) { dpi_ = dpi; }
    void setCursorPosition(int x, int y);
    void setKeyDown(uint32_t virtualKey, bool down);
    // The answers the next message boxes give, in order; the default button after that.
    void scriptAnswers(std::vector<MessageBoxResult> answers) { answers_ = std::move(answers); }
    const std::vector<MessageBoxParams>& shownMessageBoxes() const { return boxes_; }
    // Every window raised without activation, in order.
    std::vector<WindowId> raisedWindows;
    int windowCount() const { return static_cast<int>(windows_.size()); }
    // Windows ever created, destroyed ones included.
    int windowsCreated() const { return created_; }
    std::string titleOf(WindowId window) const;
    // What the window was made with (position and size as last moved); default when gone.
    WindowParams paramsOf(WindowId window) const {
        auto it = windows_.find(window);
        return it == windows_.end() ? WindowParams{} : it->second.params;
    }
    WindowId capture() const { return capture_; }
    SystemCursor cursor() const { return cursor_; }

protected:
    void gatherNativeEvents() override {}

private:
    struct Record {
        WindowParams params;
        bool visible = false;
        bool minimized = false;
    };
    std::map<WindowId, Record> windows_;
    WindowId next_ = 1;
    int created_ = 0;
    WindowId focus_ = 0;
    WindowId capture_ = 0;
    SystemCursor cursor_ = SystemCursor::Arrow;
    double now_ = 0;
    float dpi_ = 96;
    int cursorX_ = 0, cursorY_ = 0;
    std::map<uint32_t, bool> keys_;
    std::vector<MonitorInfo> monitors_;
    std::string clipboard_;
    std::vector<MessageBoxResult> answers_;
    std::vector<MessageBoxParams> boxes_;
};

}  // namespace win
