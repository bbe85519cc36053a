/*
 * Keeps each window as a record in a map and imitates what a display would do to it. Creating,
 * destroying, resizing and focusing update the stored state first and queue the matching message
 * afterwards, so a handler that queries the system sees the new state. Ids are handed out in
 * rising order, which makes the map's order the creation order; hit testing uses that as the
 * stacking order.
 */
#include "platform/window/HeadlessWindowSystem.h"

namespace win {

HeadlessWindowSystem::HeadlessWindowSystem() {
    MonitorInfo m;
    m.full = {0, 0, 1920, 1080};
    m.work = m.full;
    m.primary = true;
    monitors_.push_back(m);
}

WindowId HeadlessWindowSystem::createWindow(const WindowParams& params) {
    // Ids start at 1, which leaves 0 free to mean no window in focus_, capture_ and
    // windowFromPoint.
    const WindowId id = next_++;
    windows_[id].params = params;
    ++created_;
    Message m;
    m.kind = MessageKind::Create;
    m.window = id;
    enqueue(m);
    return id;
}

void HeadlessWindowSystem::destroyWindow(WindowId window) {
    // Destroying an unknown or already destroyed window stops here, so no second Destroy message
    // is queued.
    if (!windows_.erase(window)) return;
    // Focus falls to none without a KillFocus message, and no other window receives it.
    if (focus_ == window) focus_ = 0;
    if (capture_ == window) capture_ = 0;
    forgetWindow(window);
    Message m;
    m.kind = MessageKind::Destroy;
    m.window = window;
    enqueue(m);
}

bool HeadlessWindowSystem::isWindow(WindowId window) const {
    return windows_.count(window) != 0;
}

void HeadlessWindowSystem::showWindow(WindowId window, ShowCommand command) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    // A minimized window counts as not visible, so windowFromPoint passes over it too.
    it->second.visible = command == ShowCommand::Show || command == ShowCommand::Restore;
    it->second.minimized = command == ShowCommand::Minimize;
}

bool HeadlessWindowSystem::isVisible(WindowId window) const {
    auto it = windows_.find(window);
    return it != windows_.end() && it->second.visible;
}

void HeadlessWindowSystem::moveWindow(WindowId window, int x, int y, int width, int height) {
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    WindowParams& p = it->second.params;
    // Compared before the fields are overwritten. A pure move queues nothing, while going from 100
    // by 50 to 100 by 60 queues one Size message with the new sides.
    const bool resized = p.width != width || p.height != height;
    p.x = x;
    p.y = y;
    p.width = width;
    p.height = height;
    if (resized) {
        Message m;
        m.kind = MessageKind::Size;
        m.window = window;
        m.width = width;
        m.height = height;
        enqueue(m);
    }
}

bool HeadlessWindowSystem::getWindowRect(WindowId window, Rect& rect) const {
    auto it = windows_.find(window);
    if (it == windows_.end()) return false;
    const WindowParams& p = it->second.params;
    // Right and bottom lie just outside the window: x 10 and width 100 give 110, a column
    // windowFromPoint does not count.
    rect = {p.x, p.y, p.x + p.width, p.y + p.height};
    return true;
}

void HeadlessWindowSystem::raiseWindow(WindowId window, bool activate) {
    // A transient window cannot take focus, so its raise is recorded even when activation is asked
    // for. Neither branch changes the stacking order that windowFromPoint uses.
    if (activate && !isTransientStyle(paramsOf(window).style)) setFocus(window);
    else raisedWindows.push_back(window);
}

void HeadlessWindowSystem::setTitle(WindowId window, const std::string& title) {
    auto it = windows_.find(window);
    if (it != windows_.end()) it->second.params.title = title;
}

void HeadlessWindowSystem::setFocus(WindowId window) {
    // Without the first test, refocusing the same window would send it KillFocus and SetFocus
    // again. Window 0 is never in the map, so this call cannot clear the focus.
    if (window == focus_ || !isWindow(window) || isTransientStyle(paramsOf(window).style)) return;
    const WindowId old = focus_;
    focus_ = window;
    // The loser hears first and learns the new window through otherWindow. When nothing had focus,
    // only SetFocus is queued.
    if (old) {
        Message k;
        k.kind = MessageKind::KillFocus;
        k.window = old;
        k.otherWindow = window;
        enqueue(k);
    }
    Message s;
    s.kind = MessageKind::SetFocus;
    s.window = window;
    enqueue(s);
}

WindowId HeadlessWindowSystem::windowFromPoint(int x, int y) const {
    // Later windows lie above earlier ones.
    WindowId found = 0;
    // Ids ascend and the last hit wins: if windows 1 and 2 both cover the point, 2 is returned.
    for (const auto& [id, r] : windows_) {
        const WindowParams& p = r.params;
        if (r.visible && x >= p.x && x < p.x + p.width && y >= p.y && y < p.y + p.height)
            found = id;
    }
    return found;
}

void HeadlessWindowSystem::getCursorPosition(int& x, int& y) const {
    x = cursorX_;
    y = cursorY_;
}

void HeadlessWindowSystem::setCursorPosition(int x, int y) {
    cursorX_ = x;
    cursorY_ = y;
}

bool HeadlessWindowSystem::isKeyDown(uint32_t virtualKey) const {
    auto it = keys_.find(virtualKey);
    // A key that was never set reads as up.
    return it != keys_.end() && it->second;
}

void HeadlessWindowSystem::setKeyDown(uint32_t virtualKey, bool down) {
    keys_[virtualKey] = down;
}

bool HeadlessWindowSystem::setClipboardText(const std::string& text) {
    clipboard_ = text;
    return true;
}

MessageBoxResult HeadlessWindowSystem::messageBox(const MessageBoxParams& params) {
    boxes_.push_back(params);
    log("Message box \"" + params.caption + "\": " + params.text);
    // Scripted answers are used up front to back: with two of them, the third box gets the default
    // answer.
    if (!answers_.empty()) {
        const MessageBoxResult r = answers_.front();
        answers_.erase(answers_.begin());
        return r;
    }
    return defaultAnswer(params);
}

std::string HeadlessWindowSystem::titleOf(WindowId window) const {
    auto it = windows_.find(window);
    return it == windows_.end() ? std::string() : it->second.params.title;
}

}  // namespace win
