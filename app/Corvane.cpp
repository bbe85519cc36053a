#include "app/Corvane.h"

#include "common/Files.h"
#include "common/LogHook.h"

namespace corvane {

Corvane* gCorvane = nullptr;

namespace {

void logSink(const std::string& line) {
    if (gCorvane) gCorvane->log(line);
}

}  // namespace

Corvane::Corvane(std::string userDataFolder, std::string programFolder)
    : userDataFolder_(std::move(userDataFolder)),
      programFolder_(std::move(programFolder)),
      log_(userDataFolder_) {
    if (!isDirectory(userDataFolder_)) makeDirectories(userDataFolder_);
    log_.openLogs();
    setLogSink(&logSink);
}

Corvane::~Corvane() {
    setLogSink(nullptr);
    log_.removeCrashMarker();
}

void Corvane::notBuiltYet(const char* what, bool& logged) {
    if (logged) return;
    logged = true;
    log(std::string(what) + ": not built yet");
}

void Corvane::receiveCommandLine(const std::string& text) {
    if (detailedLog()) log("Command line received: " + text);
    parseCommandLine(text);
}

void Corvane::parseCommandLine(const std::string& commandLine) {
    if (commandLine.find("-quit") != std::string::npos) ui.quitRequested = true;
    notBuiltYet("Command-line switches other than -quit, and media files", loggedCommandLine_);
}

void Corvane::tick() {
    notBuiltYet("Application tick", loggedTick_);
}
void Corvane::onSkinLoaded() {
    notBuiltYet("Skin hook-up (state, variables, scripts)", loggedSkinLoaded_);
}
void Corvane::fitSkinToScreen() {
    notBuiltYet("Fitting the skin to the screen", loggedFit_);
}
void Corvane::openAudioDevices() {
    notBuiltYet("Sound devices", loggedAudio_);
}
void Corvane::closeAudioDevices(bool) {}
void Corvane::createDevices() {
    notBuiltYet("Controllers", loggedControllers_);
}

}  // namespace corvane
