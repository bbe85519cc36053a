#pragma once
// The main application object, as far as start-up and the main loop need it so far:
// identity, folders, the log and crash marker, the skin and skin-interface values the
// loop reads. Its subsystems (decks, sound devices, library, settings, controllers,
// the tick) join as they are built; the operations the start-up already calls for
// them are declared here and log once that they are not built yet.
#include "app/Log.h"
#include "engine/CorvaneCore.h"

#include <string>

namespace corvane {

// Values of the skin interface that the main loop reads and writes.
struct SkinInterfaceState {
    bool quitRequested = false;  // a quit action or "-quit" handed over
    bool windowsChanged = false;
    float targetFps = 30;
    double measuredFps = 30;
};

class Corvane : public CorvaneCore {
public:
    static constexpr const char* kProductName = "Corvane";
    static constexpr const char* kDefaultSkinName = "velmar";
    static constexpr const char* kFallbackSkinName = "tvq2-1280";

    // Makes the user data folder when missing, opens the logs and writes this run's
    // crash marker.
    Corvane(std::string userDataFolder, std::string programFolder);
    // Removes the crash marker: the run ended cleanly.
    ~Corvane() override;
    Corvane(const Corvane&) = delete;
    Corvane& operator=(const Corvane&) = delete;

    void log(const std::string& text) override { log_.log(text); }
    bool detailedLog() const { return log_.detailed(); }
    AppLog& appLog() { return log_; }

    const std::string& userDataFolder() const { return userDataFolder_; }
    const std::string& programFolder() const { return programFolder_; }
    std::string iconFile() const { return programFolder_ + "/Corvane.ico"; }

    std::string skinName = kDefaultSkinName;
    std::string fallbackSkinName = kFallbackSkinName;
    SkinInterfaceState ui;

    // The skin interface's receive-command-line operation: a second start handed its
    // command line over.
    void receiveCommandLine(const std::string& text);

    // --- not built yet: each logs once and does nothing -----------------------------
    void tick();
    void onSkinLoaded();
    void fitSkinToScreen();
    void openAudioDevices();
    void closeAudioDevices(bool keepRecording);
    void createDevices();
    // Only "-quit" is acted on so far.
    void parseCommandLine(const std::string& commandLine);

    // --- settings --------------------------------------------------------------------------

    // --- tick --------------------------------------------------------------------------------

    // --- devices -------------------------------------------------------------------------------

private:
    void notBuiltYet(const char* what, bool& logged);

    std::string userDataFolder_;
    std::string programFolder_;
    AppLog log_;
    bool loggedTick_ = false, loggedSkinLoaded_ = false, loggedFit_ = false, loggedAudio_ = false,
         loggedControllers_ = false, loggedCommandLine_ = false;
};

// The one main object; null before start-up makes it and after shutdown deletes it.
extern Corvane* gCorvane;

}  // namespace corvane
