#pragma once
// The process: start-up with the single-instance test, skin, windows and graphics
// device; the main loop (messages, tick, windows, rendering, lost-device recovery,
// frame pacing); and the shutdown order. Everything it reaches outside itself comes
// in through StartupEnvironment, so tests run it headless with fakes.
#include "bindings/CorvaneSkinInterface.h"
#include "app/Corvane.h"
#include "app/FrameClock.h"
#include "app/ThreadWaitWatch.h"
#include "platform/gfx/Device.h"
#include "platform/window/SingleInstance.h"
#include "platform/window/WindowSystem.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Skin;

namespace corvane {

class Application;

struct StartupEnvironment {
    std::string commandLine;  // the whole command line, program path included
    std::string userDataFolder;
    std::string programFolder;  // holds "skins"
    std::string runtimeFolder;  // base of the instance folder; empty: the user's runtime folder
    win::WindowSystem* windows = nullptr;
    gfx::DeviceFactory* devices = nullptr;
    FrameClock* clock = nullptr;
    // How long a second start waits for the running instance at each step.
    int handOverTimeoutMs = 5000;
    // Set from a signal handler: a termination request, handled like a quit action.
    std::atomic<bool>* terminateRequest = nullptr;
    // Test seam: called where the application tick runs, once per loop iteration.
    std::function<void(Application&)> onTick;
    // Reports disks and devices coming and going (null: none are reported); not owned.
    win::MessageSource* deviceMonitor = nullptr;
};

class Application {
public:
    explicit Application(StartupEnvironment& env);
    ~Application();

    // The process exit code: 0 after a normal run, a hand-over, a declined second
    // instance or "-quit"; -1 after a fatal start-up error.
    int run();

    // --- for the tick seam and tests ---
    Corvane* corvane() { return corvane_.get(); }
    Skin* skin() { return skin_.get(); }
    gfx::Device* device() { return device_.get(); }
    SkinTopWindows& windows() { return skinInterface_->topWindows; }
    Skin_Win32Window* mainWindow() { return mainWindow_; }
    CorvaneSkinInterface* skinInterface() { return skinInterface_.get(); }
    int iterations() const { return iterations_; }
    double lastLoopStart() const { return loopStart_; }

private:
    int startUp();
    int fatal(const std::string& text);
    void chooseAndLoadSkin();
    // A new, empty skin on the skin interface, placed at the primary monitor's corner.
    std::unique_ptr<Skin> makeSkin();
    // Replaces the running skin by the one a "Skin:" choice left pending. The choice runs
    // inside the running skin's own scripts and input handling, which must not see their
    // skin go, so the swap waits for the main loop.
    void applyPendingSkin();
    // The new main window's icon, the property later starts look for, and the target of
    // handed-over command lines.
    void adoptMainWindow();
    void connectSkinHooks();
    void createWindows();
    void refreshMainWindow();
    // Begins the zoom the main window's size from the window manager asks for; the frames
    // go on at the old zoom until its pictures are made.
    void zoomToWindowSize();
    // After a frame: counts the frames drawn while a zoom's pictures are made, and logs
    // them (and the longest) with the frame that took the zoom in.
    void noteZoomFrame(bool takenIn, double takingInMs, double frameMs);
    bool createDevice(int& errorCode);
    void mainLoop();
    // Logs a frame's work that was blocked for long (ms off the processor).
    void noteWait(double blockedMs);
    bool pumpMessages(double loopStart);
    void dispatch(const win::Message& message);
    void recoverLostDevice();
    void releaseDeviceResources();
    void shutDown();

    StartupEnvironment& env_;
    std::string instanceFolder_;
    win::InstanceLock lock_;
    win::InstanceListener listener_;
    std::unique_ptr<Corvane> corvane_;
    std::unique_ptr<CorvaneSkinInterface> skinInterface_;
    std::unique_ptr<Skin> skin_;
    // Skins a switch replaced: kept until shutdown, as parts of the program may still
    // hold pointers into their objects.
    std::vector<std::unique_ptr<Skin>> replacedSkins_;
    std::string loadedSkinName_;  // the skin name of skin_
    Skin_Win32Window* mainWindow_ = nullptr;
    std::unique_ptr<gfx::Device> device_;
    gfx::PresentParameters presentParameters_;
    bool running_ = true;
    double loopStart_ = 0;
    // The UI thread's waits on anything but the processor while it works, logged at exit.
    ThreadWaitWatch waits_;
    int iterations_ = 0;
    // The frames drawn since a zoom was begun, and the longest of them.
    int zoomFrames_ = 0;
    double zoomLongestFrameMs_ = 0;
    // A zoom was taken in last frame: this one fills its pictures' textures.
    bool zoomTexturesPending_ = false;
};

// Runs the whole process in env.
int runApplication(StartupEnvironment& env);

}  // namespace corvane
