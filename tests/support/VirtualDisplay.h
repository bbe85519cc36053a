#pragma once
// An X server of the test's own (Xvfb on a display number it picks), stopped when the
// object goes. Its display name is known once start() returns true.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

// An X window id as xwininfo and xdotool write it.
inline std::string hexWindowId(uintptr_t id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(id));
    return hex;
}

// The given windows (ids as hexWindowId writes them) in the X server's stacking order,
// topmost first; a window the server does not list is left out.
inline std::vector<std::string> stackingOrder(const std::string& display,
                                              const std::vector<std::string>& ids) {
    const std::string tree =
        runCommand("DISPLAY=" + display + " timeout 20 xwininfo -root -children 2>&1");
    std::vector<std::pair<size_t, std::string>> at;
    for (const std::string& w : ids) at.emplace_back(tree.find(w + " "), w);
    std::sort(at.begin(), at.end());
    std::vector<std::string> order;
    for (const auto& [pos, w] : at)
        if (pos != std::string::npos) order.push_back(w);
    return order;
}

// How a display number is claimed, and why:
// - Xvfb's own choice (-displayfd) takes no lock file and counts up from 0, so servers of
//   parallel tests and of other programs crowd the low numbers, and a server shutting down
//   unlinks the socket path /tmp/.X11-unix/X<n> that a newcomer on the same number may
//   already have re-created. Clients reaching a display by that path (or a check through
//   it) then find nothing, or another test's server.
// - So a number is first claimed under a flock()ed file of ours, in a range such servers
//   rarely reach, and held until our server has ended; Xvfb then gets the number
//   explicitly, takes its own /tmp/.X<n>-lock (refusing a number whose lock is held) and
//   binds the sockets. The server counts only once both its sockets answer and their peer
//   is our child; any failure moves on to the next number.
struct VirtualDisplay {
    pid_t pid = -1;
    std::string display;

    // The server runs with -noreset: by default it resets whenever its last client leaves,
    // and a reset racing the next client under load left it running with no listening
    // socket.
    bool start(const char* screen = "1280x800x24") {
        stop();
        int launches = 0;
        const int offset = static_cast<int>(getpid() % kNumbers);
        for (int i = 0; i < kNumbers && launches < 8; ++i) {
            const int number = kFirstNumber + (offset + i) % kNumbers;
            if (!claim(number)) continue;
            ++launches;
            if (launch(number, screen) && ready(number)) {
                display = ":" + std::to_string(number);
                return true;
            }
            stop();
        }
        return false;
    }

    ~VirtualDisplay() { stop(); }

private:
    static constexpr int kFirstNumber = 460;
    static constexpr int kNumbers = 400;
    int claimFd_ = -1;

    static std::string socketPath(int number) {
        return "/tmp/.X11-unix/X" + std::to_string(number);
    }

    // The pid of the process listening on a display's socket (abstract or in the file
    // system), or -1 when nothing answers there.
    static pid_t listener(int number, bool abstract) {
        const std::string path = socketPath(number);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const size_t at = abstract ? 1 : 0;
        std::memcpy(a.sun_path + at, path.c_str(), path.size());
        const socklen_t len =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        pid_t peer = -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), len) == 0) {
            ucred cred{};
            socklen_t size = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0) peer = cred.pid;
        }
        close(fd);
        return peer;
    }

    // Our own lock on a number; a number some other server already answers on is passed by.
    bool claim(int number) {
        const std::string path = "/tmp/.corvane-x" + std::to_string(number) + ".lock";
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        fchmod(fd, 0666);  // tests of another user share the range
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || listener(number, true) != -1 ||
            listener(number, false) != -1) {
            close(fd);
            return false;
        }
        claimFd_ = fd;
        return true;
    }

    bool launch(int number, const char* screen) {
        const std::string name = ":" + std::to_string(number);
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", name.c_str(), "-noreset", "-screen", "0", screen, "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        return true;
    }

    // Up to 20 s for both sockets to answer from our server; false once it has ended (the
    // number was taken after all, or the server failed).
    bool ready(int number) {
        for (int i = 0; i < 2000; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            const pid_t abstractPeer = listener(number, true);
            const pid_t pathPeer = listener(number, false);
            if (abstractPeer == pid && pathPeer == pid) return true;
            // Someone else answers on our number: ours cannot get it.
            if ((abstractPeer != -1 && abstractPeer != pid) || (pathPeer != -1 && pathPeer != pid))
                return false;
            usleep(10000);
        }
        return false;
    }

    void stop() {
        display.clear();
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Xvfb ends at once on SIGTERM; a hung one is killed after 10 s.
            bool ended = false;
            for (int i = 0; i < 1000 && !ended; ++i) {
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                if (!ended) usleep(10000);
            }
            if (!ended) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        // Only now, with our server gone together with its sockets, may the number be reused.
        if (claimFd_ >= 0) close(claimFd_);
        claimFd_ = -1;
    }
};

}  // namespace testsupport
