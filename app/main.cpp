// Corvane's entry point: the real window system, graphics devices and clock, then the
// start-up and main loop.
#include "app/Application.h"
#include "common/Files.h"
#include "common/Http.h"
#include "common/Strings.h"
#include "common/System.h"
#include "platform/audio/BoundedCall.h"
#include "platform/gfx/Device.h"
#include "platform/shell/Dialogs.h"
#include "platform/window/DeviceMonitor.h"
#include "platform/window/SdlWindowSystem.h"

#include <dirent.h>
#include <unistd.h>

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

// The names of the process's threads other than this one, for the line at exit.
std::string otherThreads() {
    std::string names;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return names;
    const std::string self = std::to_string(gettid());
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::string name = readFileToString(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        names += (names.empty() ? "" : ", ") + name;
    }
    closedir(dir);
    return names;
}

// The program's life: every window, device and object made here is gone when it returns.
int runProgram(int argc, char** argv) {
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

}  // namespace

int main(int argc, char** argv) {
    const int result = runProgram(argc, argv);
    // A call into a sound server that was left behind at its bound (a server that was slow
    // or stuck) still runs in that server's library: it gets a few seconds to return, so the
    // process does not end under it.
    if (const int left = platform_audio::waitForAbandonedCalls(5000))
        std::fprintf(stderr, "Corvane: %d call(s) into a sound server still running at exit\n",
                     left);
    if (std::getenv("CVN_TEST")) {
        // What still runs as the process ends: a thread here is one whose library may be
        // caught mid-work by the teardown (tests print it beside a failed exit).
        const std::string threads = otherThreads();
        if (!threads.empty())
            std::fprintf(stderr, "Corvane: threads still running at exit: %s\n", threads.c_str());
    }
    return result;
}
