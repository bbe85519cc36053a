// Corvane's entry point. Start-up sets up the user data folder and the log; the
// windows, decks and sound devices join here as they are built.
#include "app/Log.h"
#include "common/Files.h"
#include "common/Http.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "common/System.h"

#include <cstdio>

namespace {

AppLog* gLog = nullptr;

void logSink(const std::string& line) {
    if (gLog) gLog->log(line);
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
    const std::string userData = joinPath(getLocalAppDataFolder(), "Corvane");
    if (!makeDirectories(userData)) {
        std::fprintf(stderr, "Corvane: cannot create the user data folder %s\n", userData.c_str());
        return -1;
    }

    AppLog log(userData);
    gLog = &log;
    setLogSink(&logSink);
    log.openLogs();
    log.log("Corvane started");
    if (log.previousRunCrashed()) log.log("The previous run did not end cleanly");

    std::printf("Corvane: user data in %s\n", userData.c_str());
    std::printf("Corvane: the windows, decks and sound devices are not built yet; exiting.\n");

    log.log("Corvane stopped");
    setLogSink(nullptr);
    gLog = nullptr;
    log.removeCrashMarker();
    httpGlobalCleanup();
    return 0;
}
