// The real program with a JACK server that does not answer: calls into it are left behind
// after a bound, so the UI thread goes on (it never waits 2 s in a frame) and the log says
// why there is no sound. Once at start (a server that takes connections and never
// answers), and once mid-run (the server stops; the watchdog's close and restart would
// otherwise hang, as after a kill -9 that left a dead client with the server).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "tests/support/RemoteProgram.h"
#include "tests/support/SilentJackServer.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;

namespace {

// The longest the interface may wait on anything but the processor in one frame. The
// program measures it itself (its UI thread's time off the processor, less the time it was
// queued for one), so a busy machine or a sanitizer's slower build does not stretch it, and
// a wait on the sound server (which never answers) would far pass it.
constexpr double kWaitBoundMs = 2000;

// The program's own figure, from the line its log ends with; -1 without one.
double longestWaitMs(const std::string& log) {
    const std::string key = "Longest wait of the interface in one frame: ";
    const size_t at = log.rfind(key);
    return at == std::string::npos ? -1 : std::atof(log.c_str() + at + key.size());
}

// Pings the program's window as a window manager does (_NET_WM_PING): the answer comes
// from the program's main loop, which turns the window's events. (The session's status
// records need sound: without a device that plays they do not come at all.)
class WindowPing {
public:
    explicit WindowPing(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) return;
        root_ = DefaultRootWindow(d_);
        protocols_ = XInternAtom(d_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(d_, "_NET_WM_PING", False);
        // The answer goes to the root window for the window manager: there is none here.
        XSelectInput(d_, root_, SubstructureNotifyMask);
    }
    ~WindowPing() {
        if (d_) XCloseDisplay(d_);
    }
    WindowPing(const WindowPing&) = delete;
    WindowPing& operator=(const WindowPing&) = delete;

    // A top-level window that takes pings (0 while none).
    Window findWindow() {
        if (!d_) return 0;
        Window r = 0, parent = 0, found = 0;
        Window* kids = nullptr;
        unsigned n = 0;
        XQueryTree(d_, root_, &r, &parent, &kids, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom* protocols = nullptr;
            int count = 0;
            if (!XGetWMProtocols(d_, kids[i], &protocols, &count)) continue;
            for (int k = 0; k < count; ++k)
                if (protocols[k] == ping_) found = kids[i];
            XFree(protocols);
        }
        if (kids) XFree(kids);
        return found;
    }

    // One ping: how long its answer took in ms (a large number when none came).
    double answer(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(ping_);
        e.xclient.data.l[1] = ++stamp_;
        e.xclient.data.l[2] = long(w);
        const auto sent = std::chrono::steady_clock::now();
        XSendEvent(d_, w, False, NoEventMask, &e);
        XFlush(d_);
        if (!waitPong(stamp_)) return 1e9;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
            .count();
    }

    // For about durationMs, pings the window one ping at a time; the slowest answer in ms.
    // Each slow answer is printed with when its ping went, so a failure shows its pattern
    // (one long wait, or a wait every few seconds as a call into the server would make).
    double slowest(Window w, double durationMs) {
        double slowest = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::milliseconds(static_cast<long>(durationMs));
        while (std::chrono::steady_clock::now() < end) {
            const double at =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            const double took = answer(w);
            if (took > 250) std::cout << "ping at " << at << " ms answered in " << took << " ms\n";
            slowest = std::max(slowest, took);
            if (took >= 1e9) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return slowest;
    }

private:
    bool waitPong(long stamp) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(d_)) {
                XEvent e{};
                XNextEvent(d_, &e);
                if (e.type == ClientMessage && Atom(e.xclient.data.l[0]) == ping_ &&
                    e.xclient.data.l[1] == stamp)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    Display* d_;
    Window root_ = 0;
    Atom protocols_ = 0, ping_ = 0;
    long stamp_ = 0;
};

}  // namespace

TEST(EndToEndWedgedJack, AStartOnAServerThatNeverAnswersStaysResponsive) {
    testsupport::SilentJackServer silent("e2e");
    ASSERT_TRUE(silent.ok());
    RemoteProgram::Options options;
    options.jack = false;
    options.settings = "<OUTPUTDEVICE0>JACK - " + silent.name() +
                       "</OUTPUTDEVICE0>\n<OUTPUTCHANNELS0>0/1</OUTPUTCHANNELS0>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    EXPECT_TRUE(program.waitForLog("\"" + silent.name() + "\" does not answer", 30000))
        << program.log();
    WindowPing ping(program.display());
    Window window = 0;
    ASSERT_TRUE(program.waitFor([&] { return (window = ping.findWindow()) != 0; }, 30000));
    // The window exists before the main loop turns: the first answer waits for the start's
    // first frames (seconds on a busy machine, with or without a sound server), so the
    // measure begins with it. It then runs past the device's next attempt to open (5 s
    // after the first failed), which goes to the server as the first did.
    std::cout << "first answer " << ping.answer(window) << " ms\n";
    const double slowest = ping.slowest(window, 7000);
    std::cout << "slowest answer " << slowest << " ms\n";
    EXPECT_LT(slowest, 1e9) << "the window stopped answering\n" << program.report();
    EXPECT_EQ(program.quit(), 0) << program.report();
    const double waited = longestWaitMs(program.log());
    std::cout << "longest wait of the interface " << waited << " ms\n";
    EXPECT_GE(waited, 0) << "the program did not report its waits\n" << program.log();
    EXPECT_LT(waited, kWaitBoundMs) << program.log();
    // libjack's, alsa-lib's and RtMidi's words went into the log, not onto the terminal.
    for (const char* noise : {"Cannot connect to server", "ALSA lib", "sequencer"})
        EXPECT_EQ(program.output().find(noise), std::string::npos) << noise << "\n"
                                                                   << program.output();
}

TEST(EndToEndWedgedJack, AServerThatStopsMidRunIsLeftBehind) {
    RemoteProgram program;
    CVN_START_OR_SKIP(program);
    ASSERT_TRUE(program.waitForLog("open at", 30000)) << program.log();
    WindowPing ping(program.display());
    Window window = 0;
    ASSERT_TRUE(program.waitFor([&] { return (window = ping.findWindow()) != 0; }, 30000));
    std::cout << "first answer " << ping.answer(window) << " ms\n";
    ASSERT_TRUE(program.jackServer()->pause());
    // The watchdog notices the silence after 5 s, leaves the client behind and fails to
    // restart; all the while the program answers.
    const double slowest = ping.slowest(window, 12000);
    std::cout << "slowest answer " << slowest << " ms\n";
    EXPECT_LT(slowest, 1e9) << "the window stopped answering\n" << program.report();
    EXPECT_TRUE(program.waitForLog("left behind", 30000)) << program.log();
    EXPECT_TRUE(program.waitForLog("did not restart", 30000)) << program.log();
    EXPECT_NE(program.log().find("\"" + program.jackServerName() + "\" does not answer"),
              std::string::npos)
        << program.log();
    EXPECT_EQ(program.quit(), 0) << program.report();
    const double waited = longestWaitMs(program.log());
    std::cout << "longest wait of the interface " << waited << " ms\n";
    EXPECT_GE(waited, 0) << "the program did not report its waits\n" << program.log();
    EXPECT_LT(waited, kWaitBoundMs) << program.log();
    program.jackServer()->resume();
}
