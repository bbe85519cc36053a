// The resolution the skin's automatic size follows: the desktop's scale setting, as a
// desktop leaves it in the root window's resources (Xft.dpi), before the monitor's own.
#include <gtest/gtest.h>

#include <string>

#include "platform/window/SdlWindowSystem.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/window/OwnX11.h"

TEST(SdlWindowSystem, DpiFollowsTheDesktopScale) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("{ command -v Xvfb && command -v xprop; } >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb or xprop";
    OwnX11 own;
    ASSERT_TRUE(own.start()) << own.error;
    const testsupport::VirtualDisplay& x = own.x;
    auto& ws = own.ws;
    const auto setResources = [&](const std::string& text) {
        int status = -1;
        const std::string out = testsupport::runCommand(
            "DISPLAY=" + x.display + " xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER '" +
                text + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    };
    const float monitor = ws->getDpi();  // no resources yet: the monitor's, or 96
    EXPECT_GT(monitor, 0);

    struct Case {
        const char* resources;
        float expected;  // 0: the monitor's
    };
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 144},                                      // 150%
        {"Xft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},  // among others
        {"*dpi:\t192\n", 192},      // a wildcard entry counts as the desktop's
        {"Xft.hinting:\t1\n", 0},   // no resolution set
        {"Xft.dpi:\t0\n", 0},       // impossible values are ignored
        {"Xft.dpi:\t100000\n", 0},  // too large
        {"Xft.dpi:\tlarge\n", 0},   // not a number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resources);
        setResources(c.resources);
        EXPECT_FLOAT_EQ(ws->getDpi(), c.expected > 0 ? c.expected : monitor);
    }
}
