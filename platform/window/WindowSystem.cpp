/*
 * Holds the parts of a window system that need no native calls: the message queue, timers, polled
 * message sources, per-window properties and monitor lookup. A back end supplies the native
 * events, the clock and the monitor list. Everything is driven by peekMessage, which gathers
 * native events, polls the sources and fires due timers before it looks at the queue. The queue
 * has a mutex, while timers, sources and properties have none and must stay on one thread.
 */
#include "platform/window/WindowSystem.h"

#include <algorithm>

namespace win {

// defaultButton counts from 0, so 1 is the second button, No. Any other value gives Yes, and box
// kinds other than YesNo give Ok.
MessageBoxResult defaultAnswer(const MessageBoxParams& params) {
    if (params.buttons == MessageBoxButtons::YesNo)
        return params.defaultButton == 1 ? MessageBoxResult::No : MessageBoxResult::Yes;
    return MessageBoxResult::Ok;
}

WindowSystem::~WindowSystem() = default;

bool WindowSystem::setIconFromFile(WindowId, const std::string& path) {
    log("This window system shows no window icons (" + path + ")");
    return false;
}

bool WindowSystem::setColorCursor(const uint32_t*, int, int, int, int) {
    log("This window system shows no colour cursors");
    return false;
}

void WindowSystem::setProperty(WindowId window, const std::string& name, intptr_t value) {
    properties_[{window, name}] = value;
}

// A property that was never set reads as 0, just like one set to 0.
intptr_t WindowSystem::getProperty(WindowId window, const std::string& name) const {
    auto it = properties_.find({window, name});
    return it == properties_.end() ? 0 : it->second;
}

void WindowSystem::removeProperty(WindowId window, const std::string& name) {
    properties_.erase({window, name});
}

// With remove false the message stays at the front and the next call returns it again, though
// sources and timers still run each time. When the queue is empty, message is left untouched.
bool WindowSystem::peekMessage(Message& message, bool remove) {
    gatherNativeEvents();
    {
        if (polling_.size() <= pollingDepth_) polling_.emplace_back();
        // A source may call peekMessage from its own poll. Each nesting depth has its own copy of
        // the list, so the inner call does not overwrite the one being walked, and sources added
        // meanwhile wait for the next round.
        std::vector<MessageSource*>& polled = polling_[pollingDepth_];
        polled.assign(sources_.begin(), sources_.end());
        struct Depth {
            size_t& depth;
            explicit Depth(size_t& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
            Depth(const Depth&) = delete;
            Depth& operator=(const Depth&) = delete;
        } nested(pollingDepth_);
        for (MessageSource* source : polled) source->poll(*this);
    }
    fireTimers();
    // Locked only now, because sources and timers post through postMessage, which takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (queue_.empty()) return false;
    message = queue_.front();
    if (remove) queue_.pop_front();
    return true;
}

void WindowSystem::postMessage(const Message& message) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.push_back(message);
}

void WindowSystem::postQuitMessage(int exitCode) {
    Message m;
    m.kind = MessageKind::Quit;
    // The exit code travels in the unsigned tag: -1 is stored as 4294967295 and has to be cast
    // back. Messages queued earlier are still delivered first.
    m.tag = static_cast<uint32_t>(exitCode);
    postMessage(m);
}

void WindowSystem::enqueue(Message message) {
    postMessage(message);
}

// Adding a source twice has no effect, so it is polled once per round. Only the pointer is kept;
// the caller still owns the source.
void WindowSystem::addMessageSource(MessageSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void WindowSystem::removeMessageSource(MessageSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

// Setting a timer again replaces it and restarts its interval. Intervals below 1 ms become 1.
void WindowSystem::setTimer(WindowId window, int timerId, int intervalMs) {
    killTimer(window, timerId);
    timers_.push_back(
        {window, timerId, std::max(1, intervalMs), nowMs() + std::max(1, intervalMs)});
}

// A Timer message that is already queued is still delivered.
void WindowSystem::killTimer(WindowId window, int timerId) {
    timers_.erase(
        std::remove_if(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.window == window && t.id == timerId; }),
        timers_.end());
}

void WindowSystem::fireTimers() {
    if (timers_.empty()) return;
    const double now = nowMs();
    for (Timer& t : timers_) {
        // With an interval of 100, due at 1000 and reached at 1350, one message is queued and the
        // next is due at 1450.
        if (now < t.dueMs) continue;
        // Like native timers, a late timer fires once, not once per missed interval.
        t.dueMs = now + t.intervalMs;
        Message m;
        m.kind = MessageKind::Timer;
        m.window = t.window;
        m.timerId = t.id;
        enqueue(m);
    }
}

void WindowSystem::forgetWindow(WindowId window) {
    for (auto it = properties_.begin(); it != properties_.end();)
        it = it->first.first == window ? properties_.erase(it) : std::next(it);
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
}

// Index -1 asks for the primary monitor, or the first one when none is marked. Any other index
// outside the list returns false and leaves rect unchanged.
bool WindowSystem::getMonitorRect(int index, bool workArea, Rect& rect) const {
    const std::vector<MonitorInfo> monitors = getMonitors();
    const MonitorInfo* found = nullptr;
    if (index == -1) {
        for (const MonitorInfo& m : monitors)
            if (m.primary) found = &m;
        if (!found && !monitors.empty()) found = &monitors.front();
    } else if (index >= 0 && index < static_cast<int>(monitors.size())) {
        found = &monitors[index];
    }
    if (!found) return false;
    rect = workArea ? found->work : found->full;
    return true;
}

// The result for a point on no monitor, -1, means the primary monitor when passed to
// getMonitorRect.
int WindowSystem::monitorFromPoint(int x, int y) const {
    const std::vector<MonitorInfo> monitors = getMonitors();
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].full.contains(x, y)) return static_cast<int>(i);
    return -1;
}

void WindowSystem::log(const std::string& line) const {
    if (logger_) logger_(line);
}

}  // namespace win
