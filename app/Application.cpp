#include "app/Application.h"
#include "app/BrowserListHookup.h"

#include "skin_ui/SkinWindowProc.h"

#include "common/Files.h"
#include "common/Strings.h"
#include "skin/Skin.h"
#include "skin/script/SkinScript.h"
#include "skin/SkinWindow.h"

#include <cmath>
#include <cstdio>

namespace corvane {

namespace {

// The longest the message pump may take of one frame.
constexpr double kPumpBudgetMs = 15;

}  // namespace

int runApplication(StartupEnvironment& env) {
    Application app(env);
    return app.run();
}

Application::Application(StartupEnvironment& env) : env_(env) {}

Application::~Application() {
    listener_.stop();
    if (env_.windows) env_.windows->removeMessageSource(&listener_);
    if (env_.windows && env_.deviceMonitor) env_.windows->removeMessageSource(env_.deviceMonitor);
    if (skinInterface_) skinInterface_->topWindows.clear();
    if (skin_) skin_->releaseDeviceResources();
    for (const auto& old : replacedSkins_) old->releaseDeviceResources();
    device_.reset();
    if (gCorvane == corvane_.get()) gCorvane = nullptr;
    // The main object writes the settings as it goes, VARIABLES from the skin.
    corvane_.reset();
}

int Application::run() {
    const int result = startUp();
    if (result != 1) return result;
    mainLoop();
    shutDown();
    return 0;
}

int Application::fatal(const std::string& text) {
    corvane_->log(text);  // whatever the detailed-log flag
    win::MessageBoxParams box;
    box.text = text;
    box.caption = "Error";
    box.icon = win::MessageBoxIcon::Error;
    env_.windows->messageBox(box);
    lock_.release();
    return -1;
}

// 1 to go on into the main loop, else the exit code.
int Application::startUp() {
    // The instance test comes before the main object exists: a second start must not
    // open the logs, write a crash report or touch the running instance's crash marker.
    std::string error;
    instanceFolder_ = win::prepareInstanceFolder(env_.runtimeFolder, Corvane::kProductName, &error);
    bool alreadyRunning = false;
    if (instanceFolder_.empty()) {
        std::fprintf(stderr, "%s: no single-instance folder (%s)\n", Corvane::kProductName,
                     error.c_str());
    } else if (!lock_.acquire(instanceFolder_, &error)) {
        std::fprintf(stderr, "%s: no single-instance lock (%s)\n", Corvane::kProductName,
                     error.c_str());
    } else {
        alreadyRunning = lock_.alreadyExisted();
    }
    const std::string& commandLine = env_.commandLine;

    if (!instanceFolder_.empty() &&
        win::handOverToRunningInstance(instanceFolder_, 1, commandLine, env_.handOverTimeoutMs) ==
            win::HandOverResult::Delivered) {
        lock_.release();
        return 0;
    }
    if (alreadyRunning) {
        win::MessageBoxParams box;
        box.text = std::string(Corvane::kProductName) +
                   " is already running. Are you sure you want to open a second instance?";
        box.caption = Corvane::kProductName;
        box.buttons = win::MessageBoxButtons::YesNo;
        box.icon = win::MessageBoxIcon::Question;
        box.defaultButton = 1;
        if (env_.windows->messageBox(box) != win::MessageBoxResult::Yes) return 0;
    }
    if (commandLine.find("-quit") != std::string::npos) {
        lock_.release();
        return 0;
    }

    corvane_ = std::make_unique<Corvane>(env_.userDataFolder, env_.programFolder);
    gCorvane = corvane_.get();

    chooseAndLoadSkin();
    corvane_->onSkinLoaded();
    if (corvane_->detailedLog()) corvane_->log("Skin Loaded (" + skin_->name + ")");

    SkinTopWindows& windows = skinInterface_->topWindows;
    windows.createWindows(*skin_, nullptr);
    if (env_.deviceMonitor) env_.windows->addMessageSource(env_.deviceMonitor);
    adoptMainWindow();
    if (windows.list().empty())
        return fatal("Error initializing skin (" + corvane_->skinName + ")");

    if (mainWindow_) {
        // What a later start looks for: the property (set above), and the hand-over socket.
        if (!instanceFolder_.empty()) {
            listener_.setLogger([this](const std::string& line) { corvane_->log(line); });
            if (listener_.start(instanceFolder_, lock_.owned(), mainWindow_->id(), &error))
                env_.windows->addMessageSource(&listener_);
            else
                corvane_->log("No command-line hand-over for later starts: " + error);
        }
    }

    int errorCode = 0;
    if (!createDevice(errorCode))
        return fatal("Unable to initialize DirectX! (Error code: " + std::to_string(errorCode) +
                     ")");
    // No hardware video decoding device manager on this system.
    windows.setDevice(device_.get());
    windows.ensureSwapChains();
    skinInterface_->deviceReady = true;
    refreshMainWindow();
    if (corvane_->detailedLog()) corvane_->log("Finished DX initialize and after skin load");
    corvane_->openAudioDevices();
    if (corvane_->detailedLog()) corvane_->log("Finished audio init");
    corvane_->createDevices();
    corvane_->parseCommandLine(commandLine);
    if (corvane_->detailedLog()) corvane_->log("Before launch");
    return 1;
}

void Application::chooseAndLoadSkin() {
    Corvane& c = *corvane_;
    skinInterface_ = std::make_unique<CorvaneSkinInterface>(c, *env_.windows);
    skinInterface_->programFolder = c.programFolder();
    skinInterface_->fallbackSkinName = c.fallbackSkinName;
    skinInterface_->highQualitySkinResize = c.stored.highQualitySkinResize;
    skinInterface_->showTooltips = c.showTooltips;
    skin_ = makeSkin();
    const std::string cache = c.userDataFolder() + "/piccache";
    makeDirectories(cache);
    setPictureCacheFolder(isDirectory(cache) ? cache : std::string());
    connectSkinHooks();
    auto inUser = [&](const char* ext) {
        return c.userDataFolder() + "/skins/" + c.skinName + ext;
    };
    auto inProgram = [&] { return c.programFolder() + "/skins/" + c.skinName + ".xml"; };
    // Each step only when the file chosen so far does not exist; the last one chosen
    // is loaded even when missing, and its name is the skin name from then on.
    std::string path = inUser(".xml");
    if (!fileExists(path)) path = inUser(".zip");
    if (!fileExists(path)) path = inProgram();
    if (!fileExists(path)) {
        c.skinName = c.fallbackSkinName;
        path = inProgram();
    }
    if (!fileExists(path)) {
        c.skinName = Corvane::kDefaultSkinName;
        path = inProgram();
    }
    loadedSkinName_ = c.skinName;
    skin_->load(path);  // a skin that loads badly is not an error here
}

std::unique_ptr<Skin> Application::makeSkin() {
    auto skin = std::make_unique<Skin>(skinInterface_.get());
    skin->monitors = [this] { return env_.windows->getMonitors(); };
    win::Rect work;
    if (env_.windows->getMonitorRect(-1, true, work)) {
        skin->originX = static_cast<float>(work.left);
        skin->originY = static_cast<float>(work.top);
    }
    return skin;
}

void Application::adoptMainWindow() {
    mainWindow_ = skinInterface_->topWindows.find("main", 0);
    if (!mainWindow_) return;
    if (fileExists(corvane_->iconFile()))
        env_.windows->setIconFromFile(mainWindow_->id(), corvane_->iconFile());
    env_.windows->setProperty(mainWindow_->id(), Corvane::kProductName, 1);
    listener_.setTarget(mainWindow_->id());
}

namespace {

bool hasWantedWindow(const Skin& skin) {
    for (const auto& w : skin.windows)
        for (const auto& instance : w->instances)
            if (instance->wanted) return true;
    return false;
}

}  // namespace

void Application::applyPendingSkin() {
    CorvaneSkinInterface& ui = *skinInterface_;
    if (ui.pendingSkinFile.empty()) return;
    const std::string path = ui.pendingSkinFile;
    ui.pendingSkinFile.clear();
    Corvane& c = *corvane_;
    std::string name = getFileName(path);
    name = name.substr(0, name.rfind('.'));

    std::unique_ptr<Skin> next = makeSkin();  // the interface's skin while it loads
    next->load(path);
    if (!hasWantedWindow(*next)) {
        // Nothing of it could be shown: the running skin stays, and is the one kept.
        next.reset();
        ui.skin = skin_.get();
        c.skinName = loadedSkinName_;
        const std::string text = "The skin \"" + name + "\" could not be loaded (" + path +
                                 "); keeping " + loadedSkinName_;
        c.log(text);
        win::MessageBoxParams box;
        box.text = text;
        box.caption = "Skin";
        box.icon = win::MessageBoxIcon::Warning;
        env_.windows->messageBox(box);
        return;
    }

    // What the old skin keeps between runs goes to the settings now; its script values
    // carry over to the new skin.
    c.stored.skinTabOrder = skin_->saveState();
    c.stored.skinVariables = skin_->saveVariables();
    // The old windows go, and with them the device made on the main one: the new skin's
    // windows get a new device, as at start-up.
    releaseDeviceResources();
    SkinTopWindows& windows = ui.topWindows;
    windows.setDevice(nullptr);
    c.setDrawingDevice(nullptr);
    device_.reset();
    windows.clear();
    mainWindow_ = nullptr;
    ui.dragListObject = nullptr;
    ui.dragSource = nullptr;
    ui.listDragRunning = false;
    ui.repeatingTextBox = nullptr;

    replacedSkins_.push_back(std::move(skin_));
    skin_ = std::move(next);
    connectSkinHooks();
    skin_->loadVariables(c.stored.skinVariables);
    c.skinName = loadedSkinName_ = name;

    windows.createWindows(*skin_, nullptr);
    adoptMainWindow();
    int errorCode = 0;
    if (!createDevice(errorCode)) {
        // Nothing can be drawn any more: end the way a quit does, so the settings are kept.
        c.log("No graphics device for the skin " + name + " (error code " +
              std::to_string(errorCode) + ")");
        ui.quitRequested = true;
        return;
    }
    windows.setDevice(device_.get());
    windows.ensureSwapChains();
    refreshMainWindow();
    c.log("Skin switched to " + name);
}

void Application::connectSkinHooks() {
    Corvane::SkinHooks& h = corvane_->skinHooks;
    Skin* skin = skin_.get();
    h.loadState = [skin](const std::string& text) { skin->loadState(text); };
    h.saveState = [skin] { return skin->saveState(); };
    h.loadVariables = [skin](const std::string& text) { skin->loadVariables(text); };
    h.saveVariables = [skin] { return skin->saveVariables(); };
    h.tick = [skin] { skin->tick(); };
    // Script files (start-up scripts, "-script:") run once, as a press and a release.
    corvane_->commandLineHooks.runScriptFile = [skin](const std::string& path) {
        if (SkinScript* script = skin->getScript(path)) script->execute(false, 0, true, 0, 0);
    };
    h.hasGenreColors = [skin] { return !skin->genreColors.empty(); };
    h.loadGenreColors = [skin](const std::string& path) { skin->loadGenreColors(path); };
    h.getSkinSize = [skin](int& width, int& height, int& mainHeight) {
        width = skin->resolutionWidth;
        height = skin->resolutionHeight;
        // In skin pixels: the window's size is in pixels of the zoom it has now, and the fit
        // that follows the first one at start-up must not count that zoom twice.
        const SkinWindow* main = skin->findWindow("main");
        const double shown = main && main->scale > 0 ? main->scale : 1.0;
        mainHeight = main ? static_cast<int>(std::lround(main->height / shown)) : 0;
    };
    h.getMonitors = [this] { return env_.windows->getMonitors(); };
    h.getDpi = [this] { return env_.windows->getDpi(); };
    h.setZoom = [skin](double zoom) { skin->setZoom(zoom); };
    h.beginZoom = [skin](double zoom) { skin->beginZoom(zoom); };
    h.setScreenOrigin = [skin](float x, float y) {
        skin->originX = x;
        skin->originY = y;
    };
    h.getScreenOrigin = [skin](float& x, float& y) {
        x = skin->originX;
        y = skin->originY;
    };
}

bool Application::createDevice(int& errorCode) {
    errorCode = 0;
    if (!env_.devices->available()) return false;
    const Skin_Win32Window* main =
        mainWindow_ ? mainWindow_ : skinInterface_->topWindows.list().front().get();
    presentParameters_ = {};
    presentParameters_.window = {env_.windows->nativeHandle(main->id()), 1, 1};
    win::Rect r;
    if (env_.windows->getWindowRect(main->id(), r))
        presentParameters_.window = {presentParameters_.window.sdlWindow, r.width(), r.height()};
    gfx::Result result = gfx::Ok;
    device_ = env_.devices->createDevice(gfx::DeviceType::Hardware, presentParameters_, &result);
    if (!device_) {
        corvane_->log(std::string("No hardware graphics device (") + gfx::resultName(result) +
                      "); using the reference rasteriser");
        device_ =
            env_.devices->createDevice(gfx::DeviceType::Reference, presentParameters_, &result);
    }
    if (!device_) {
        errorCode = static_cast<int>(result);
        return false;
    }
    corvane_->setDrawingDevice(device_.get());
    if (corvane_->detailedLog()) corvane_->log("Graphics device: " + device_->description());
    return true;
}

void Application::refreshMainWindow() {
    mainWindow_ = skinInterface_->topWindows.find("main", 0);
    corvane_->fitSkinToScreen();
    createWindows();
}

void Application::zoomToWindowSize() {
    // Kept as the skin-size setting: the next start shows the skin at the size chosen.
    corvane_->skinZoom = skinInterface_->zoomFromWindowSize;
    skinInterface_->zoomFromWindowSize = 0;
    if (!skin_->zoomPending()) {
        zoomFrames_ = 0;
        zoomLongestFrameMs_ = 0;
    }
    corvane_->fitSkinToScreen(false);
}

void Application::noteZoomFrame(bool takenIn, double takingInMs, double frameMs) {
    if (takenIn) {
        corvane_->log("Skin zoom " + doubleToTextFixed(3, skin_->zoom) + " shown after " +
                      std::to_string(zoomFrames_) + " frames at the old zoom (the longest " +
                      std::to_string(int(zoomLongestFrameMs_)) + " ms); this frame " +
                      std::to_string(int(frameMs)) + " ms, of which taking it in " +
                      std::to_string(int(takingInMs)) + " ms");
        zoomFrames_ = 0;
        zoomLongestFrameMs_ = 0;
    } else if (skin_->zoomPending()) {
        ++zoomFrames_;
        zoomLongestFrameMs_ = std::max(zoomLongestFrameMs_, frameMs);
    }
}

void Application::createWindows() {
    skinInterface_->createWindows(*skin_, device_.get());
    skinInterface_->windowsChanged = false;
}

void Application::mainLoop() {
    FrameClock& clock = *env_.clock;
    while (running_) {
        loopStart_ = clock.nowMs();
        ++iterations_;
        waits_.begin();
        // A zoom the window manager's resize asked for last frame: that frame showed the
        // window at its new size, which alone is a slow frame; copying the pictures for the
        // zoom is this one's work.
        if (skinInterface_->zoomFromWindowSize > 0) zoomToWindowSize();
        pumpMessages(loopStart_);

        corvane_->tick();
        if (env_.onTick) env_.onTick(*this);
        // The pictures are swapped in once made; the windows take their new sizes as they
        // draw.
        const double beforeZoom = clock.nowMs();
        const bool zoomTakenIn = skin_->zoomPending() && skin_->applyZoom();
        const double takingInMs = clock.nowMs() - beforeZoom;
        const bool texturesFilled = zoomTexturesPending_;
        if (texturesFilled) skin_->uploadZoomedPictures();
        zoomTexturesPending_ = zoomTakenIn;
        if (skinInterface_->windowsChanged || skinInterface_->windowSyncRequested) createWindows();
        // Taskbar progress: no taskbar progress on this system.
        applyPendingSkin();

        // A new zoom is shown over three frames, none of them doing two of the slow steps:
        // the pictures and windows taken in, then the textures filled, then the windows drawn
        // at their new sizes. The first two draw nothing: the old picture stays on screen.
        const int worst =
            zoomTakenIn || texturesFilled ? 0 : skinInterface_->topWindows.renderAll();
        noteZoomFrame(zoomTakenIn, takingInMs, clock.nowMs() - loopStart_);
        if (worst == -1 && device_ && device_->testCooperativeLevel() == gfx::DeviceNotReset)
            recoverLostDevice();

        // The rest of the frame; work another thread posts for this one meanwhile
        // (controller input, dialog answers) runs at once, then the wait goes on.
        noteWait(waits_.end());
        double wait = frameWaitMs(skinInterface_->targetFps, clock.nowMs() - loopStart_);
        while (clock.sleepOrWake(wait, *corvane_->uiWake)) {
            waits_.begin();
            corvane_->runQueuedActions();
            skinInterface_->runDialogResults();
            noteWait(waits_.end());
            wait = frameWaitMs(skinInterface_->targetFps, clock.nowMs() - loopStart_);
            if (wait <= 1) break;  // the frame time is up
        }
        skinInterface_->measuredFps =
            updateMeasuredFps(skinInterface_->measuredFps, clock.nowMs() - loopStart_);
    }
}

void Application::noteWait(double blockedMs) {
    // A frame's work that waited this long on something else is a freeze a DJ sees.
    constexpr double kReportedWaitMs = 500;
    if (blockedMs > kReportedWaitMs)
        corvane_->log("The interface waited " + std::to_string(int(blockedMs)) +
                      " ms in one frame (on a lock, another process or the disk)");
}

bool Application::pumpMessages(double loopStart) {
    win::WindowSystem& ws = *env_.windows;
    if (env_.terminateRequest && env_.terminateRequest->exchange(false)) {
        corvane_->log("Termination requested");
        skinInterface_->quitRequested = true;
    }
    win::Message m;
    while (running_ && ws.peekMessage(m, false)) {
        ws.peekMessage(m, true);
        // The loop never ends on the quit message: only the quit request ends it.
        if (m.kind != win::MessageKind::Quit) {
            dispatch(m);
        }
        if (skinInterface_->quitRequested) {
            skinInterface_->quitRequested = false;
            ws.postQuitMessage(0);
            running_ = false;
        }
        if (env_.clock->nowMs() - loopStart > kPumpBudgetMs) break;
    }
    // A quit request raised outside a message (a signal, the tick) counts too.
    if (skinInterface_->quitRequested) {
        skinInterface_->quitRequested = false;
        running_ = false;
    }
    return running_;
}

void Application::dispatch(const win::Message& m) {
    if (skinWindowProc(skinInterface_->topWindows, *skinInterface_, m)) return;
    if (m.kind == win::MessageKind::Destroy) env_.windows->postQuitMessage(0);
}

void Application::recoverLostDevice() {
    releaseDeviceResources();
    const gfx::Result r = device_->reset(presentParameters_);
    SkinTopWindows& windows = skinInterface_->topWindows;
    if (r == gfx::Ok) {
        windows.ensureSwapChains();
        win::MessageBoxParams box;
        box.text = "Recovered from lost device";
        box.caption = "Recovered";
        env_.windows->messageBox(box);
    } else if (r == gfx::InvalidCall) {
        // Make the device again, on the first window, hardware only.
        windows.setDevice(nullptr);
        device_.reset();
        gfx::PresentParameters p = presentParameters_;
        if (!windows.list().empty())
            p.window.sdlWindow = env_.windows->nativeHandle(windows.list().front()->id());
        gfx::Result result;
        device_ = env_.devices->createDevice(gfx::DeviceType::Hardware, p, &result);
        if (!device_) {
            corvane_->log(std::string("The graphics device could not be made again: ") +
                          gfx::resultName(result));
            return;
        }
        corvane_->setDrawingDevice(device_.get());
        windows.setDevice(device_.get());
        windows.ensureSwapChains();
    }
    // DeviceLost: tried again on a later frame. Anything else: nothing to do.
}

void Application::releaseDeviceResources() {
    // A lost device is reset only once nothing made on it is left.
    skinInterface_->topWindows.releaseSwapChains();
    if (skin_) skin_->releaseDeviceResources();
    // A replaced skin's fonts and pictures may still be drawn through pointers kept into it.
    for (const auto& old : replacedSkins_) old->releaseDeviceResources();
    if (corvane_) corvane_->releaseVideoTextures();
    if (corvane_ && corvane_->browserLists) corvane_->browserLists->releaseDeviceResources();
}

void Application::shutDown() {
    Corvane& c = *corvane_;
    c.closeAudioDevices(false);
    releaseDeviceResources();
    skinInterface_->topWindows.setDevice(nullptr);
    c.setDrawingDevice(nullptr);
    device_.reset();
    c.log("Before window releases");
    listener_.stop();
    env_.windows->removeMessageSource(&listener_);
    skinInterface_->topWindows.clear();
    mainWindow_ = nullptr;
    if (waits_.available())
        c.log("Longest wait of the interface in one frame: " +
              std::to_string(int(waits_.longestMs())) + " ms");
    c.log("Before cvn release");
    // The main object writes the settings as it goes, VARIABLES from the skin: the
    // skin goes after it.
    gCorvane = nullptr;
    corvane_.reset();
    replacedSkins_.clear();
    skin_.reset();
    skinInterface_.reset();
    lock_.release();
}

}  // namespace corvane
