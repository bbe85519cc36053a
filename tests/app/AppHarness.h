/*
 * Tests create a Harness, adjust its doubles and pass env to the start-up code. env points at the
 * harness's own window system, device factory and clock, so the harness has to outlive everything
 * started with it. Files go under a temporary folder, while device requests and clock waits are
 * recorded for the test to check afterwards.
 */
#pragma once
// Runs the whole start-up and main loop headless: the headless window system, devices
// made by the reference rasteriser (failing on request), and a clock the test drives.
#include "app/Application.h"
#include "common/Files.h"
#include "platform/gfx/SoftwareDevice.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

#include <string>
#include <vector>

namespace apptest {

struct FakeClock : corvane::FrameClock {
    double now = 0;
    std::vector<double> waits;
    double nowMs() override { return now; }
    // Returns at once: the wait is logged and added to now, so after sleepPrecise(16) at time 100
    // the clock reads 116.
    int sleepPrecise(double ms) override {
        waits.push_back(ms);
        now += ms;
        return 0;
    }
};

struct FakeDevices : gfx::DeviceFactory {
    bool present = true;
    gfx::Result hardwareFailure = gfx::Ok;  // Ok: the hardware device is made
    gfx::Result referenceFailure = gfx::Ok;
    std::vector<gfx::DeviceType> requests;

    bool available() const override { return present; }
    std::unique_ptr<gfx::Device> createDevice(gfx::DeviceType type, const gfx::PresentParameters& p,
                                              gfx::Result* result) override {
        requests.push_back(type);
        // Any type other than Hardware takes referenceFailure. The request is already logged here,
        // so refused attempts show in requests too.
        const gfx::Result failure =
            type == gfx::DeviceType::Hardware ? hardwareFailure : referenceFailure;
        if (failure != gfx::Ok) {
            *result = failure;
            return nullptr;
        }
        return gfx::SoftwareDevice::create(p, result);
    }
};

struct Harness {
    testsupport::TempDir dir;
    win::HeadlessWindowSystem windows;
    FakeDevices devices;
    FakeClock clock;
    corvane::StartupEnvironment env;

    Harness() {
        env.commandLine = "/opt/corvane/corvane";
        env.userDataFolder = dir.file("user/Corvane");
        env.programFolder = dir.file("program");
        env.runtimeFolder = dir.file("run");
        mkdir(env.runtimeFolder.c_str(), 0700);
        makeDirectories(env.programFolder + "/skins");
        env.windows = &windows;
        env.devices = &devices;
        env.clock = &clock;
        env.handOverTimeoutMs = 5000;
    }

    // The constructor leaves the skins folder empty, so a test that needs the skin calls this
    // before start-up.
    void installShippedSkin() {
        copyFile(std::string(CVN_SOURCE_DIR) + "/data/skins/velmar.xml",
                 env.programFolder + "/skins/velmar.xml");
    }

    std::string instanceFolder() {
        std::string error;
        return win::prepareInstanceFolder(env.runtimeFolder, "Corvane", &error);
    }

    std::string logText() { return readFileToString(env.userDataFolder + "/log_dx.txt"); }
};

}  // namespace apptest
