#pragma once
// The SDL window system on an X server of the test's own: the server, DISPLAY and SDL's
// driver set for as long as the object lives.
#include <memory>
#include <optional>
#include <string>

#include "platform/window/SdlWindowSystem.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

struct OwnX11 {
    testsupport::VirtualDisplay x;
    std::optional<testsupport::ScopedEnv> display, driver;
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::string error;

    // False (with `error` saying why) when the server or the window system did not start.
    bool start() {
        if (!x.start("640x480x24")) {
            error = "no X server started";
            return false;
        }
        display.emplace("DISPLAY", x.display);
        driver.emplace("SDL_VIDEODRIVER", "x11");
        ws = win::SdlWindowSystem::create(true, &error);
        return ws != nullptr;
    }
};
