/*
 * Lets the first instance of a program receive data from later starts by the same user. A start
 * gets its folder from prepareInstanceFolder, and InstanceLock then learns from a non-blocking
 * flock whether another holder exists. InstanceListener binds a Unix socket in that folder, and
 * handOverToRunningInstance connects to it, writes one frame and waits for a one-byte answer. The
 * listener has no thread of its own: frames are read only when poll runs, which collects what has
 * arrived without blocking and posts each whole frame to the window system's queue.
 */
#include "platform/window/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace win {

namespace {

// A client that has not sent its whole frame in this time is dropped, so one stalled
// process cannot hold the listener's memory.
constexpr double kClientTimeoutMs = 5000;

// The steady clock does not follow changes to the system time, so setting the clock cannot drop a
// client early or keep it longer.
double monotonicMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Reads errno at the time of the call, so it must run before any close or other call that could
// overwrite the failed call's code.
std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// False when path does not fit with its terminating zero: with Linux's 108-byte sun_path, 107
// characters pass and 108 do not. A cut-off path would name a different socket.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The credentials come from the kernel, not from bytes the peer sends. A failed query counts as a
// different user.
bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

void putLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller makes sure that four bytes exist from at onwards. Bytes 05 01 00 00 give 5 + 256 =
// 261; the step through unsigned char keeps a byte of 0x80 or more from spreading its sign into
// the higher bits.
uint32_t getLe32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

// Waits for fd to be ready for events; false on time-out or error.
bool waitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0) return false;
        // A signal only interrupts the wait, which then starts again with the full timeoutMs.
        if (errno != EINTR) return false;
    }
}

}  // namespace

std::string instanceSocketPath(const std::string& folder) {
    return folder + "/instance.sock";
}
std::string instanceLockPath(const std::string& folder) {
    return folder + "/instance.lock";
}

std::string prepareInstanceFolder(const std::string& base, const std::string& productName,
                                  std::string* error) {
    std::string lower;
    for (char c : productName)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string folder;
    if (!base.empty()) {
        folder = base + "/" + lower;
    } else {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        // Only an absolute path is accepted; a relative one would depend on the current directory,
        // and two starts could then look in different places.
        if (runtime && runtime[0] == '/')
            folder = std::string(runtime) + "/" + lower;
        else  // a shared folder: the name carries the user so users never meet
            folder = "/tmp/" + lower + "-" + std::to_string(geteuid());
    }
    // Makes only the last part of the path, so base itself must exist. A folder that is already
    // there is no error here, but it has to pass the checks below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = errnoText(("cannot create " + folder).c_str());
        return {};
    }
    struct stat st {};
    // lstat describes a link itself instead of what it points to, so a link fails the folder test
    // that follows.
    if (lstat(folder.c_str(), &st) != 0) {
        if (error) *error = errnoText(("cannot read " + folder).c_str());
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        if (error) *error = folder + " is not a folder";
        return {};
    }
    if (st.st_uid != geteuid()) {
        if (error) *error = folder + " belongs to another user";
        return {};
    }
    // A folder of ours with mode 0750 has 0050 left after the mask and is set to 0700; one with
    // 0700 is left as it is.
    if ((st.st_mode & 0077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = errnoText(("cannot restrict " + folder).c_str());
        return {};
    }
    return folder;
}

// ---------------------------------------------------------------------------------

InstanceLock::~InstanceLock() {
    release();
}

bool InstanceLock::acquire(const std::string& folder, std::string* error) {
    release();
    const std::string path = instanceLockPath(folder);
    // Without O_CLOEXEC a program started from here would inherit the descriptor and keep the lock
    // alive after this process ends.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        if (error) *error = errnoText(("cannot open " + path).c_str());
        return false;
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Someone else holds the lock, which is a successful answer and not an error. The
        // descriptor stays open without a lock, and owned() is false because of the flag.
        if (errno == EWOULDBLOCK) {
            alreadyExisted_ = true;
            return true;
        }
        // The text is made before release(), whose close could change errno.
        if (error) *error = errnoText(("cannot lock " + path).c_str());
        release();
        return false;
    }
    alreadyExisted_ = false;
    return true;
}

// The lock file stays on disk. If it were deleted, one process could still hold the old file while
// another locked a new one of the same name.
void InstanceLock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    fd_ = -1;
    alreadyExisted_ = false;
}

// ---------------------------------------------------------------------------------

HandOverResult handOverToRunningInstance(const std::string& folder, uint32_t tag,
                                         const std::string& data, int timeoutMs) {
    if (data.size() > kMaxHandOverBytes) return HandOverResult::Refused;
    sockaddr_un addr;
    if (!fillAddress(instanceSocketPath(folder), addr)) return HandOverResult::NoListener;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return HandOverResult::NoListener;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return HandOverResult::NoListener;
    // A socket in our own 0700 folder can only be someone else's if root put it
    // there; still, never hand a command line to another user's process.
    if (!peerIsSameUser(fd)) return HandOverResult::Refused;

    std::string frame;
    putLe32(frame, tag);
    // The length counts the data alone, without the 8 header bytes: 5 bytes of data make a frame
    // of 13.
    putLe32(frame, static_cast<uint32_t>(data.size()));
    frame += data;
    const int flags = fcntl(fd, F_GETFL);
    // With a non-blocking socket a full send buffer shows as EAGAIN and leads to waitFor, so a
    // listener that does not read cannot hang this process in send. The time-out starts afresh for
    // each wait.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, timeoutMs)) return HandOverResult::Refused;
        } else {
            return HandOverResult::Refused;
        }
    }
    // The listener confirms once the message is queued; a listener that is busy longer
    // than the time-out still has the whole frame, so that counts as delivered.
    if (!waitFor(fd, POLLIN, timeoutMs)) return HandOverResult::Delivered;
    char ack = 0;
    // When the listener closes without answering, recv returns 0 or an error, and the result is
    // Refused.
    const ssize_t n = recv(fd, &ack, 1, 0);
    return n == 1 && ack == 1 ? HandOverResult::Delivered : HandOverResult::Refused;
}

// ---------------------------------------------------------------------------------

InstanceListener::~InstanceListener() {
    stop();
}

// fd_ is set only at the very end, so after a failure listening() is false and a later stop()
// leaves the socket path alone.
bool InstanceListener::start(const std::string& folder, bool ownsLock, WindowId target,
                             std::string* error) {
    stop();
    target_ = target;
    path_ = instanceSocketPath(folder);
    sockaddr_un addr;
    if (!fillAddress(path_, addr)) {
        if (error) *error = "socket path too long: " + path_;
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error) *error = errnoText("socket");
        return false;
    }
    // bind fails on any existing file, even one that nobody listens on, so the old file has to go
    // first.
    if (ownsLock) ::unlink(path_.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            if (error) *error = errnoText(("cannot bind " + path_).c_str());
            ::close(fd);
            return false;
        }
        // Left behind by an instance that did not end cleanly, or a live listener.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection succeeds only if some process listens; a mere leftover file refuses it, and
        // can then be removed and bound again.
        const bool live =
            probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) ::close(probe);
        if (live || ::unlink(path_.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (error) *error = live ? "another instance already listens" : errnoText("bind");
            ::close(fd);
            return false;
        }
    }
    chmod(path_.c_str(), 0600);
    if (listen(fd, 8) != 0) {
        if (error) *error = errnoText("listen");
        ::close(fd);
        ::unlink(path_.c_str());
        return false;
    }
    struct stat st {};
    // Remembers which file this listener made, so that stop() can tell it from a successor's file
    // at the same path.
    inode_ = stat(path_.c_str(), &st) == 0 ? st.st_ino : 0;
    fd_ = fd;
    return true;
}

// Clients still waiting are closed without the answer byte, so a sender that is waiting for it
// gets Refused.
void InstanceListener::stop() {
    for (Client& c : clients_) ::close(c.fd);
    clients_.clear();
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // Remove the socket file only while it is still ours (a later instance may have
    // replaced it).
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
}

void InstanceListener::log(const std::string& line) const {
    if (logger_) logger_(line);
}

// Accepts whatever is waiting and then reads every client once, so a frame that has fully arrived
// is accepted, posted and answered within a single call.
void InstanceListener::poll(WindowSystem& system) {
    if (fd_ < 0) return;
    for (;;) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        if (!peerIsSameUser(c)) {
            log("Refused a command line from a process of another user");
            ::close(c);
            continue;
        }
        clients_.push_back({c, {}, monotonicMs()});
    }
    const double now = monotonicMs();
    for (size_t i = 0; i < clients_.size();) {
        Client& c = clients_[i];
        bool done = false;
        char buf[4096];
        for (;;) {
            const ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.buffer.append(buf, static_cast<size_t>(n));
                // Stops reading once the buffer exceeds the largest possible frame, which bounds
                // the memory one client can take.
                if (c.buffer.size() > 8 + static_cast<size_t>(kMaxHandOverBytes)) break;
                continue;
            }
            if (n == 0) done = true;  // closed before a whole frame: dropped below
            break;
        }
        // A close or time-out does not discard a frame that is already complete: the length check
        // below still posts it before the client goes.
        bool drop = done || now - c.startMs > kClientTimeoutMs;
        if (c.buffer.size() >= 8) {
            const uint32_t length = getLe32(c.buffer, 4);
            if (length > kMaxHandOverBytes) {
                log("Refused a command line of " + std::to_string(length) + " bytes");
                drop = true;
            } else if (c.buffer.size() >= 8 + static_cast<size_t>(length)) {
                Message m;
                m.kind = MessageKind::CopyData;
                m.window = target_;
                m.tag = getLe32(c.buffer, 0);
                m.data = c.buffer.substr(8, length);
                system.postMessage(m);
                const char ack = 1;
                (void)!send(c.fd, &ack, 1, MSG_NOSIGNAL);
                drop = true;
            }
        }
        if (drop) {
            ::close(c.fd);
            // The next client moves into slot i, so i is not advanced; c must not be used after
            // this.
            clients_.erase(clients_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace win
