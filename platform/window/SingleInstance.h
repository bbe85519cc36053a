#pragma once
// One instance per user. A lock file held for the life of the first instance tells a
// later start that the program runs; a Unix socket, listened on once the main window
// exists, lets the later start hand its command line over. Both live in a folder of
// the user's runtime folder that only the user can enter (mode 0700), and both ends
// check that the process at the other end runs as the same user: a command line can
// run a script or quit the program.
//
// The hand-over frame: tag (4 bytes, little-endian), length (4 bytes, little-endian),
// then the bytes. The listener answers one byte 1 once the message is queued.
#include "platform/window/WindowSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win {

// The largest hand-over accepted; a command line is far smaller.
constexpr uint32_t kMaxHandOverBytes = 1 << 20;

// The instance folder under base (the user's runtime folder, $XDG_RUNTIME_DIR, when
// base is empty; "/tmp" when that is unset), made with mode 0700 when missing.
// Refuses (empty result, error set) a folder that is a link, not a folder, or owned by
// someone else; tightens the mode of our own folder when others could enter it.
std::string prepareInstanceFolder(const std::string& base, const std::string& productName,
                                  std::string* error);

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock in folder. False when the lock file cannot be opened (error set).
    // When another process holds it, true with alreadyExisted() set.
    bool acquire(const std::string& folder, std::string* error);
    bool alreadyExisted() const { return alreadyExisted_; }
    bool owned() const { return fd_ >= 0 && !alreadyExisted_; }
    void release();

private:
    int fd_ = -1;
    bool alreadyExisted_ = false;
};

enum class HandOverResult {
    Delivered,   // a listener of this user took the bytes
    NoListener,  // nobody listens (no instance, or it is still starting)
    Refused,     // someone listens but is not this user, or closed without taking them
};

// Connects to the listener in folder and hands data over with tag; waits at most
// timeoutMs for each step.
HandOverResult handOverToRunningInstance(const std::string& folder, uint32_t tag,
                                         const std::string& data, int timeoutMs);

// The listening end. Registered as a message source, it turns every complete frame
// from a process of the same user into a CopyData message for the target window.
class InstanceListener : public MessageSource {
public:
    InstanceListener() = default;
    ~InstanceListener() override;
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // ownsLock: this process holds the instance lock, so a socket file left behind is
    // stale and is replaced. Without it an existing live listener is left alone.
    bool start(const std::string& folder, bool ownsLock, WindowId target, std::string* error);
    void stop();
    // A later command line goes to this window (the main window changes with the skin).
    void setTarget(WindowId target) { target_ = target; }
    bool listening() const { return fd_ >= 0; }
    void setLogger(LogFunction logger) { logger_ = std::move(logger); }

    void poll(WindowSystem& system) override;

private:
    struct Client {
        int fd;
        std::string buffer;
        double startMs;
    };
    void log(const std::string& line) const;

    int fd_ = -1;
    std::string path_;
    uint64_t inode_ = 0;
    WindowId target_ = 0;
    std::vector<Client> clients_;
    LogFunction logger_;
};

std::string instanceSocketPath(const std::string& folder);
std::string instanceLockPath(const std::string& folder);

}  // namespace win
