#pragma once
// A real window manager (openbox) on a test's X server, as on a DJ's desktop: it frames,
// reparents and focuses top-level windows. Stopped by its pid when the object goes.
//
//     testsupport::WindowManager manager;
//     if (!manager.start(display)) GTEST_SKIP() << manager.why();
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

class WindowManager {
public:
    ~WindowManager() { stop(); }

    static bool available() {
        return runCommand("command -v openbox >/dev/null && command -v xprop >/dev/null && echo y") ==
               "y\n";
    }

    // Starts openbox on the display and waits (up to 30 s) until it manages the screen: it
    // names itself on the root window once it has taken the screen over.
    bool start(const std::string& display) {
        stop();
        if (!available()) return fail("no openbox or xprop");
        display_ = display;
        pid_ = fork();
        if (pid_ < 0) return fail("fork failed");
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            setenv("HOME", home_.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", home_.file("config").c_str(), 1);
            setenv("XDG_CACHE_HOME", home_.file("cache").c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
            const std::string log = home_.file("openbox.log");
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 3000; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return fail("openbox ended: " + readLog());
            }
            if (managing()) return true;
            usleep(10000);
        }
        return fail("openbox did not take the screen over: " + readLog());
    }

    // The window manager's check window is on the root window.
    bool managing() const {
        return runCommand("DISPLAY=" + display_ + " xprop -root _NET_SUPPORTING_WM_CHECK 2>&1")
                   .find("window id #") != std::string::npos;
    }
    bool running() {
        return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended) usleep(10000);
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    const std::string& why() const { return why_; }
    std::string readLog() const { return runCommand("cat '" + home_.file("openbox.log") + "' 2>&1"); }

private:
    bool fail(const std::string& why) {
        why_ = why;
        return false;
    }
    TempDir home_{"cvn-openbox"};
    std::string display_;
    pid_t pid_ = -1;
    std::string why_;
};

}  // namespace testsupport
