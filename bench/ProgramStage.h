#pragma once
// Shared by the benchmarks that run the whole program loop in this process: an X server
// of its own (Xvfb), a private JACK server (dummy driver) as the main output, the SDL
// windows, and a frame clock that notes each loop iteration's time.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "platform/window/SdlWindowSystem.h"
#include "tests/audio_io/test_asio_JackServer.h"
#include "tests/support/VirtualDisplay.h"

namespace programbench {

// The clock the loop paces with, noting each frame's time: from the loop's start to the
// wait that ends it.
struct MeasuringClock : corvane::SystemFrameClock {
    std::vector<double>* frames = nullptr;
    double loopStart = -1;
    bool sleepOrWake(double ms, corvane::FrameWake& wake) override {
        if (frames && loopStart >= 0) frames->push_back(nowMs() - loopStart);
        loopStart = -1;
        return corvane::SystemFrameClock::sleepOrWake(ms, wake);
    }
};

// The X server, the JACK server and the SDL windows, made once for the process: SDL's video
// part, once up, stays with the X server it first met.
struct Stage {
    testsupport::VirtualDisplay display;
    std::unique_ptr<jacktest::JackServer> jack;
    std::unique_ptr<win::SdlWindowSystem> windows;
    std::string why;

    static Stage& get(const std::string& name) {
        static Stage stage(name);
        return stage;
    }

private:
    explicit Stage(const std::string& name) {
        if (!display.start("1920x1080x24")) {
            why = "Xvfb did not start";
            return;
        }
        jack = std::make_unique<jacktest::JackServer>(name, 44100, 256);
        if (!jack->ok()) {
            why = "no JACK server: " + jack->why();
            return;
        }
        setenv("DISPLAY", display.display.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        windows = win::SdlWindowSystem::create(true, &why);
        if (!windows) why = "no display: " + why;
    }
};

// The program's start-up as the stage runs it: a user folder and a runtime folder under
// `folder`, the data folder of the source tree, the stage's windows, and the given
// drawing devices and frame clock.
inline corvane::StartupEnvironment stageEnvironment(Stage& stage,
                                                    const std::filesystem::path& folder,
                                                    gfx::SystemDeviceFactory& devices,
                                                    MeasuringClock& clock) {
    corvane::StartupEnvironment env;
    env.commandLine = "/opt/corvane/corvane";
    env.userDataFolder = (folder / "user" / "Corvane").string();
    env.programFolder = std::string(CVN_SOURCE_DIR) + "/data";
    env.runtimeFolder = (folder / "run").string();
    env.windows = stage.windows.get();
    env.devices = &devices;
    env.clock = &clock;
    return env;
}

inline double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

}  // namespace programbench
