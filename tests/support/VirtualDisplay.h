#pragma once
// An X server of the test's own (Xvfb on a display number it picks), stopped when the
// object goes. Its display name is known once start() returns true.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace testsupport {

// An X window id as xwininfo and xdotool write it.
inline std::string hexWindowId(uintptr_t id) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(id));
    return hex;
}

struct VirtualDisplay {
    pid_t pid = -1;
    std::string display;

    // The server runs with -noreset: by default it resets whenever its last client leaves,
    // and a reset racing the next client under load left it running with no listening
    // socket. Xvfb picks a free display number itself (under its own lock file), so tests
    // running in parallel never share one; a server counts only once a client connects to
    // it, and a few are tried.
    bool start(const char* screen = "1280x800x24") {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (startOnce(screen) && reachable()) return true;
            stop();
            display.clear();
        }
        return false;
    }

    ~VirtualDisplay() { stop(); }

private:
    bool reachable() {
        const std::string number = display.substr(1);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "/tmp/.X11-unix/X%s", number.c_str());
        for (int i = 0; i < 500; ++i) {  // up to 5 s
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (fd >= 0) close(fd);
            if (ok) return true;
            usleep(10000);
        }
        return false;
    }

    bool startOnce(const char* screen) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen,
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        pollfd p{fds[0], POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, 20000) == 1 && read(fds[0], buf, sizeof buf - 1) > 0)
            display = ":" + std::string(buf, strcspn(buf, "\n"));
        close(fds[0]);
        return display.size() > 1;
    }
    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Xvfb ends at once on SIGTERM; a hung one is killed after 10 s.
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

}  // namespace testsupport
