// The X11 id behind a skin window, which plug-in editors take as their parent: on an X
// server of the test's own, xwininfo finds a window of that id with the window's title.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/SdlWindowSystem.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/window/OwnX11.h"

TEST(SdlWindowSystem, X11IdOfAWindow) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb or xwininfo";
    OwnX11 own;
    ASSERT_TRUE(own.start()) << own.error;
    const testsupport::VirtualDisplay& x = own.x;
    auto& ws = own.ws;
    const win::WindowId id =
        ws->createWindow({"Editor parent", 0, 0, 320, 200, win::WindowStyle::AppWindow});
    const uintptr_t x11 = ws->x11WindowId(id);
    ASSERT_NE(x11, 0u);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(x11));
    int status = 1;
    const std::string info =
        testsupport::runCommand("DISPLAY=" + x.display + " xwininfo -id " + hex + " 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("\"Editor parent\""), std::string::npos) << info;
    EXPECT_EQ(ws->x11WindowId(id + 1000), 0u);  // no such window
    ws->destroyWindow(id);
}

TEST(HeadlessWindowSystem, HasNoX11Ids) {
    win::HeadlessWindowSystem ws;
    const win::WindowId id = ws.createWindow({"w", 0, 0, 10, 10, win::WindowStyle::AppWindow});
    EXPECT_EQ(ws.x11WindowId(id), 0u);
}
