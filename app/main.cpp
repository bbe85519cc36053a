// Corvane's entry point: the real window system, graphics devices and clock, then the
// start-up and main loop.
#include "app/Application.h"
#include "common/Http.h"
#include "common/Strings.h"
#include "common/System.h"
#include "platform/gfx/Device.h"
#include "platform/shell/Dialogs.h"
#include "platform/window/DeviceMonitor.h"
#include "platform/window/SdlWindowSystem.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::atomic<bool> gTerminate{false};

void onTerminate(int) {
    gTerminate.store(true);
}

// The whole command line as one text, program path first, arguments with blanks
// quoted, as the hand-over and the command-line parser expect it.
std::string joinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        if (i) line += ' ';
        line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
    }
    return line;
}

// CVN_GRAPHICS_DEVICE=reference: no hardware device, as on a machine without
// OpenGL 3.3, so the start-up falls back to the reference rasteriser.
class DeviceChoice : public gfx::SystemDeviceFactory {
public:
    std::unique_ptr<gfx::Device> createDevice(gfx::DeviceType type, const gfx::PresentParameters& p,
                                              gfx::Result* result) override {
        const char* choice = std::getenv("CVN_GRAPHICS_DEVICE");
        if (type == gfx::DeviceType::Hardware && choice && std::string(choice) == "reference") {
            *result = gfx::NotAvailable;
            return nullptr;
        }
        return gfx::SystemDeviceFactory::createDevice(type, p, result);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // A termination request ends the program the same way a quit action does, so the
    // settings are written and the crash marker removed.
    std::signal(SIGINT, onTerminate);
    std::signal(SIGTERM, onTerminate);

    // Runs that no one watches (a virtual display in tests) answer message boxes
    // with their default button instead of waiting for a click.
    const char* quiet = std::getenv("CVN_QUIET_MESSAGE_BOXES");
    std::string error;
    auto windows = win::SdlWindowSystem::create(quiet && *quiet == '1', &error);
    if (!windows) {
        std::fprintf(stderr, "Corvane: no display (%s)\n", error.c_str());
        return -1;
    }
    DeviceChoice devices;
    corvane::SystemFrameClock clock;

    corvane::StartupEnvironment env;
    env.commandLine = joinCommandLine(argc, argv);
    env.userDataFolder = joinPath(getLocalAppDataFolder(), corvane::Corvane::kProductName);
    env.programFolder = getProgramFolder();
    env.windows = windows.get();
    win::DeviceMonitor deviceMonitor([](const std::string& line) {
        if (corvane::gCorvane) corvane::gCorvane->log(line);
    });
    env.deviceMonitor = &deviceMonitor;
    env.devices = &devices;
    env.clock = &clock;
    env.terminateRequest = &gTerminate;
    windows->setLogger([](const std::string& line) {
        if (corvane::gCorvane)
            corvane::gCorvane->log(line);
        else
            std::fprintf(stderr, "Corvane: %s\n", line.c_str());
    });

    const int result = corvane::runApplication(env);
    // Dialogs still open are the program's: they go with it.
    shell::endDialogs();
    httpGlobalCleanup();
    return result;
}
