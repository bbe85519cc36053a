// Tooltip and popup windows on a real X server, with and without a window manager: the
// manager leaves them alone (override-redirect, never reparented into a frame), and showing
// them never moves the input focus from the window that has it, and a press where a tooltip
// lies is the window's beneath. And an X error, such as a request on a window that is gone,
// is logged once and never ends the program.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/SdlWindowSystem.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/WindowManager.h"

// Last: Xlib's macros would rename names in the headers above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

struct Desktop {
    testsupport::VirtualDisplay x;
    testsupport::WindowManager manager;
    std::unique_ptr<testsupport::ScopedEnv> display, driver;
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::vector<std::string> logged;
    std::vector<win::Message> messages;  // every message pumped
    std::string why;

    bool start(bool withManager) {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return fail("no Xvfb");
        if (!x.start("800x600x24")) return fail("Xvfb did not start");
        if (withManager && !manager.start(x.display)) return fail(manager.why());
        display = std::make_unique<testsupport::ScopedEnv>("DISPLAY", x.display);
        driver = std::make_unique<testsupport::ScopedEnv>("SDL_VIDEODRIVER", "x11");
        std::string error;
        ws = win::SdlWindowSystem::create(true, &error);
        if (!ws) return fail("no window system: " + error);
        ws->setLogger([this](const std::string& line) { logged.push_back(line); });
        return true;
    }
    bool fail(const std::string& text) {
        why = text;
        return false;
    }
    // Pumps the window system's messages until the condition holds (up to 20 s).
    bool pumpUntil(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            win::Message m;
            while (ws->peekMessage(m, true)) messages.push_back(m);
            if (condition()) return true;
            SDL_Delay(5);
        }
        return false;
    }
    Display* xDisplay(win::WindowId window) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(ws->nativeHandle(window)), &info))
            return nullptr;
        return info.info.x11.display;
    }
};

}  // namespace

class TransientWindows : public ::testing::TestWithParam<bool> {};

TEST_P(TransientWindows, AreLeftAloneAndNeverTakeTheFocus) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    Desktop d;
    if (!d.start(GetParam())) GTEST_SKIP() << d.why;
    const win::WindowId main =
        d.ws->createWindow({"main", 50, 50, 400, 300, win::WindowStyle::AppWindow});
    ASSERT_NE(main, 0u);
    d.ws->showWindow(main, win::ShowCommand::Show);
    d.ws->setFocus(main);
    ASSERT_TRUE(d.pumpUntil([&] { return d.ws->focusedWindow() == main; }));
    Display* x = d.xDisplay(main);
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);

    for (win::WindowStyle style : {win::WindowStyle::Tooltip, win::WindowStyle::PopupMenu}) {
        SCOPED_TRACE(style == win::WindowStyle::Tooltip ? "tooltip" : "popup menu");
        win::WindowParams p{"transient", 100, 100, 120, 40, style};
        p.topmost = true;
        const win::WindowId w = d.ws->createWindow(p);
        ASSERT_NE(w, 0u);
        const Window xw = Window(d.ws->x11WindowId(w));
        for (int round = 0; round < 2; ++round) {
            d.ws->showWindow(w, win::ShowCommand::Show);
            d.ws->setFocus(w);
            d.ws->raiseWindow(w, true);
            EXPECT_TRUE(d.ws->isVisible(w));
            ASSERT_TRUE(d.pumpUntil([&] {
                XWindowAttributes a{};
                return XGetWindowAttributes(x, xw, &a) && a.map_state == IsViewable;
            }));
            XSync(x, False);
            XWindowAttributes a{};
            ASSERT_TRUE(XGetWindowAttributes(x, xw, &a));
            EXPECT_TRUE(a.override_redirect);
            Window r = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            ASSERT_TRUE(XQueryTree(x, xw, &r, &parent, &children, &n));
            if (children) XFree(children);
            EXPECT_EQ(parent, root) << "the manager reparented it into a frame";
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x, &focus, &revert);
            EXPECT_EQ(focus, Window(d.ws->x11WindowId(main)));
            d.pumpUntil([] { return true; });
            EXPECT_EQ(d.ws->focusedWindow(), main);
            d.ws->showWindow(w, win::ShowCommand::Hide);
            EXPECT_FALSE(d.ws->isVisible(w));
            ASSERT_TRUE(d.pumpUntil([&] {
                XWindowAttributes b{};
                return XGetWindowAttributes(x, xw, &b) && b.map_state == IsUnmapped;
            }));
        }
        // Mapped again after an unmapping, it is not a window asked to open again.
        for (const win::Message& m : d.messages)
            EXPECT_FALSE(m.window == w && m.kind == win::MessageKind::QueryOpen);
        d.ws->destroyWindow(w);
    }
    EXPECT_EQ(d.ws->focusedWindow(), main);
    if (GetParam()) {
        EXPECT_TRUE(d.manager.running());
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, TransientWindows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("UnderOpenbox")
                                               : std::string("WithoutAManager");
                         });

// Requests on a window that is gone, on the program's own connection: each kind of error is
// logged once, and the program goes on (Xlib's own handler would exit).
TEST(SdlWindowSystem, AnXErrorIsLoggedOnceAndNeverEndsTheProgram) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    Desktop d;
    if (!d.start(false)) GTEST_SKIP() << d.why;
    const win::WindowId main =
        d.ws->createWindow({"main", 0, 0, 200, 100, win::WindowStyle::AppWindow});
    Display* x = d.xDisplay(main);
    ASSERT_NE(x, nullptr);
    const Window root = DefaultRootWindow(x);
    const Window gone = XCreateSimpleWindow(x, root, 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(x, gone);
    for (int i = 0; i < 3; ++i) {
        int tx = 0, ty = 0;
        Window child = 0;
        XTranslateCoordinates(x, gone, root, 0, 0, &tx, &ty, &child);  // BadWindow, as a reply
        XMapWindow(x, gone);                                           // BadWindow, later
        XSync(x, False);
    }
    d.pumpUntil([] { return true; });
    int badWindow = 0;
    for (const std::string& line : d.logged)
        if (line.find("BadWindow") != std::string::npos) ++badWindow;
    EXPECT_EQ(badWindow, 2) << testing::PrintToString(d.logged);  // one per kind of request
    // Still talking to the server.
    d.ws->showWindow(main, win::ShowCommand::Show);
    EXPECT_TRUE(d.pumpUntil([&] { return d.ws->isVisible(main); }));
}

// A tooltip shows beside the pointer, often over the control the pointer goes to next: a
// press there (the tooltip still shown) is the window's beneath, at its own place in that
// window, never lost on the tooltip.
TEST(SdlWindowSystem, APressWhereATooltipLiesReachesTheWindowBeneath) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xdotool";
    Desktop d;
    if (!d.start(false)) GTEST_SKIP() << d.why;
    const win::WindowId main =
        d.ws->createWindow({"main", 50, 50, 400, 300, win::WindowStyle::AppWindow});
    ASSERT_NE(main, 0u);
    d.ws->showWindow(main, win::ShowCommand::Show);
    win::WindowParams p{"tooltip", 100, 100, 120, 40, win::WindowStyle::Tooltip};
    p.topmost = true;
    const win::WindowId tooltip = d.ws->createWindow(p);
    ASSERT_NE(tooltip, 0u);
    d.ws->showWindow(tooltip, win::ShowCommand::Show);
    Display* x = d.xDisplay(main);
    ASSERT_NE(x, nullptr);
    const auto viewable = [&](win::WindowId w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(x, Window(d.ws->x11WindowId(w)), &a) &&
               a.map_state == IsViewable;
    };
    ASSERT_TRUE(d.pumpUntil([&] { return viewable(main) && viewable(tooltip); }));
    win::Rect under, over;
    ASSERT_TRUE(d.ws->getWindowRect(main, under));
    ASSERT_TRUE(d.ws->getWindowRect(tooltip, over));
    const int px = 150, py = 120;  // on the screen: in both windows
    ASSERT_TRUE(under.contains(px, py) && over.contains(px, py));

    const std::string xdotool = "DISPLAY=" + d.x.display + " timeout 20 xdotool ";
    testsupport::runCommand(xdotool + "mousemove " + std::to_string(px) + " " + std::to_string(py) +
                            " click 1 2>&1");
    const auto released = [&] {
        for (const win::Message& m : d.messages)
            if (m.kind == win::MessageKind::ButtonUp) return true;
        return false;
    };
    ASSERT_TRUE(d.pumpUntil(released)) << "no press came at all";
    int presses = 0;
    for (const win::Message& m : d.messages) {
        if (m.kind != win::MessageKind::ButtonDown && m.kind != win::MessageKind::ButtonUp)
            continue;
        ++presses;
        EXPECT_EQ(m.window, main) << "the press went to the tooltip";
        EXPECT_EQ(m.button, 1);
        EXPECT_EQ(m.x, px - under.left);
        EXPECT_EQ(m.y, py - under.top);
    }
    EXPECT_EQ(presses, 2);  // down and up
    EXPECT_TRUE(d.ws->isVisible(tooltip));
}
