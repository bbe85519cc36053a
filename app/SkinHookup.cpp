// Connecting a loaded skin to the application: its saved state and variables, genre
// colours, the zoom that fits it to the screen, the video output window and the start-up
// scripts. What it needs of the skin and the screen comes through Corvane::skinHooks.
#include <cmath>

#include "app/Corvane.h"
#include "common/Files.h"

namespace corvane {

namespace {

// Falls back to the first monitor when none is marked primary, and to null for an empty list. The
// pointer is into the caller's vector and must not outlive it.
const win::MonitorInfo* primaryMonitor(const std::vector<win::MonitorInfo>& monitors) {
    for (const win::MonitorInfo& m : monitors)
        if (m.primary) return &m;
    return monitors.empty() ? nullptr : &monitors.front();
}

std::string positionText(int x, int y, const std::string& sizeText) {
    return "<position><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y>" + sizeText +
           "</position>";
}

std::string fixedSize(const win::Rect& m) {
    return "<width>" + std::to_string(m.width()) + "</width><height>" + std::to_string(m.height()) +
           "</height>";
}

constexpr const char* kFullSize = "<widthprcnt>100</widthprcnt><heightprcnt>100</heightprcnt>";

}  // namespace

// A setting above 0.05 is the zoom itself; within 0.1 of -2 it fits the skin to the work area's
// width, within 0.1 of -1 it is automatic, and otherwise the zoom is 1. The origins are written
// only when the setting is below 0.05, the skin has a width and a monitor is known; otherwise the
// caller's values stay.
double Corvane::computeSkinZoom(double setting, int skinWidth, int skinHeight, int mainWindowHeight,
                                const std::vector<win::MonitorInfo>& monitors, float dpi,
                                float* originX, float* originY) {
    if (setting > 0.05) return setting;
    // Written as a negation so that a NaN setting also ends here; a width of 0 would be a divisor
    // below.
    if (!(setting < 0.05) || skinWidth <= 0) return 1.0;
    const win::MonitorInfo* primary = primaryMonitor(monitors);
    if (!primary) return 1.0;
    const win::Rect& work = primary->work;
    if (originX) *originX = static_cast<float>(work.left);
    if (originY) *originY = static_cast<float>(work.top);

    if (std::fabs(setting + 2) < 0.1) return static_cast<double>(work.width()) / skinWidth;
    if (!(std::fabs(setting + 1) < 0.1)) return 1.0;

    // Automatic: shrink to the work area, grow to the display's scale when it fits, and
    // keep the whole skin and the main window on the screen.
    double z = 1.0;
    // At 144 dpi the scale is 1.5. A 1600 by 1000 skin with a main window 1000 high, on a 2560 by
    // 1440 monitor with 1400 of work height, starts at 1.5 (2400 wide fits), drops to 1.44 for the
    // monitor's height and ends at 1.4 for the work area.
    const double scale = dpi > 0 ? dpi / 96.0 : 1.0;
    if (skinWidth > work.width()) z = static_cast<double>(work.width()) / skinWidth;
    if (scale > z && work.width() >= skinWidth * scale) z = scale;
    const int monitorHeight = primary->full.height();
    if (monitorHeight > 0 && skinHeight * z > monitorHeight)
        z = static_cast<double>(monitorHeight) / skinHeight;
    if (mainWindowHeight > 0 && mainWindowHeight * z > work.height())
        z = static_cast<double>(work.height()) / mainWindowHeight;
    // Close to 1 the skin stays unscaled: 1930 wide on a work area of 1920 gives 0.995 and is
    // shown at 1.
    if (z > 0.99 && z < 1.05) z = 1.0;
    return z;
}

// Returns whether there is more than one monitor. When the second entry sits at the origin, rect
// stays the first entry's but the result is still true.
bool Corvane::chooseVideoMonitor(const std::vector<win::MonitorInfo>& monitors, win::Rect& rect) {
    rect = monitors.empty() ? win::Rect{} : monitors.front().full;
    if (monitors.size() < 2) return false;
    // A second monitor enumerated at the desktop origin is the first one seen again.
    if (monitors[1].full.left != 0 || monitors[1].full.top != 0) rect = monitors[1].full;
    return true;
}

std::string Corvane::videoOutputShowWindowButton(const win::Rect& monitor) {
    return "<object><type>button</type><value>ShowWindow</value><valuespecifier>_videooutput"
           "</valuespecifier><drawtype>-1</drawtype><left-action>default</left-action>" +
           positionText(0, 0, fixedSize(monitor)) + "</object>";
}

// Positions are relative to the skin's screen origin: a monitor starting at 1920 with the origin
// at 60 gets x 1860. The text gives the window no size, so createVideoOutputWindow passes it to
// addWindow separately.
std::string Corvane::videoOutputWindowText(const win::Rect& monitor, float originX, float originY,
                                           bool secondMonitor) {
    const int x = static_cast<int>(monitor.left - originX);
    const int y = static_cast<int>(monitor.top - originY);
    std::string text = "<window><name>_videooutput</name><startposition_1><x>" + std::to_string(x) +
                       "</x><y>" + std::to_string(y) + "</y></startposition_1>";
    text += "<object><type>special</type><value>VideoMix</value>" + positionText(0, 0, kFullSize) +
            "</object>";
    const std::string aspect =
        "<object><type>button</type><value>VideoOutputAspectRatio</value>"
        "<drawtype>-1</drawtype><right-action>default</right-action>";
    if (secondMonitor) {
        text += aspect + positionText(0, 0, fixedSize(monitor)) + "</object>";
    } else {
        // Full screen on the only monitor: a click anywhere closes it again.
        text += aspect + positionText(0, 0, kFullSize) + "</object>";
        text += videoOutputShowWindowButton(monitor);
    }
    return text + "</window>";
}

// The user's file wins over the program's; an empty result means neither exists.
std::string Corvane::findGenreColorsFile() const {
    for (const std::string& path :
         {userDataFolder() + "/genrecolors.xml", programFolder() + "/settings/genrecolors.xml"})
        if (fileExists(path)) return path;
    return std::string();
}

// Unlike the genre colours, no file hides another: up to four are returned, the user's folder
// first.
std::vector<std::string> Corvane::findStartupScripts() const {
    std::vector<std::string> found;
    for (const std::string& folder : {userDataFolder(), programFolder()})
        for (const char* name : {"startup.cvscript", "startup.cvnscript"})
            if (fileExists(folder + "/" + name)) found.push_back(folder + "/" + name);
    return found;
}

// A hook that is not set skips its step. Saved state and variables go in before the skin is
// fitted, and the scripts come last, when the zoom has been handed over and skinReady is set.
void Corvane::onSkinLoaded() {
    if (skinHooks.loadState) skinHooks.loadState(stored.skinTabOrder);
    if (skinHooks.loadVariables) skinHooks.loadVariables(stored.skinVariables);
    // The skin's own genre colours win; the file is looked for only when the skin reports none.
    if (skinHooks.hasGenreColors && !skinHooks.hasGenreColors() && skinHooks.loadGenreColors) {
        const std::string path = findGenreColorsFile();
        if (!path.empty()) skinHooks.loadGenreColors(path);
    }
    fitSkinToScreen();
    for (const std::string& script : findStartupScripts()) {
        if (commandLineHooks.runScriptFile)
            commandLineHooks.runScriptFile(script);
        else
            log("Start-up script not run (no script engine yet): " + script);
    }
}

// Without getSkinSize the width stays 0, so a setting below 0.05 gives zoom 1 and leaves the
// origin alone.
void Corvane::fitSkinToScreen(bool waitForPictures) {
    int width = 0, height = 0, mainHeight = 0;
    if (skinHooks.getSkinSize) skinHooks.getSkinSize(width, height, mainHeight);
    const std::vector<win::MonitorInfo> monitors =
        skinHooks.getMonitors ? skinHooks.getMonitors() : std::vector<win::MonitorInfo>{};
    float originX = 0, originY = 0;
    if (skinHooks.getScreenOrigin) skinHooks.getScreenOrigin(originX, originY);
    const float beforeX = originX, beforeY = originY;
    appliedSkinZoom =
        computeSkinZoom(skinZoom, width, height, mainHeight, monitors,
                        skinHooks.getDpi ? skinHooks.getDpi() : 96.0f, &originX, &originY);
    // The zoom used the work area: the skin's screen origin is its corner now.
    if ((originX != beforeX || originY != beforeY) && skinHooks.setScreenOrigin)
        skinHooks.setScreenOrigin(originX, originY);
    if (!waitForPictures && skinHooks.beginZoom)
        skinHooks.beginZoom(appliedSkinZoom);
    else if (skinHooks.setZoom)
        skinHooks.setZoom(appliedSkinZoom);
    // The track panel sizes its fonts by the zoom at its first drawing.
    infoPanels.zoom = appliedSkinZoom;
    // Must follow setScreenOrigin, because the window's position is worked out from the origin
    // read back through getScreenOrigin.
    createVideoOutputWindow(true);
    skinReady = true;
}

void Corvane::createVideoOutputWindow(bool hide) {
    const std::vector<win::MonitorInfo> monitors =
        skinHooks.getMonitors ? skinHooks.getMonitors() : std::vector<win::MonitorInfo>{};
    win::Rect monitor;
    const bool second = chooseVideoMonitor(monitors, monitor);
    float originX = 0, originY = 0;
    if (skinHooks.getScreenOrigin) skinHooks.getScreenOrigin(originX, originY);
    const int x = static_cast<int>(monitor.left - originX);
    const int y = static_cast<int>(monitor.top - originY);
    // True from the hook ends the work here; otherwise the window is built from text below. The
    // button that closes the video on a click is passed only without a second monitor.
    if (skinHooks.placeVideoOutputWindow &&
        skinHooks.placeVideoOutputWindow(
            x, y, monitor.width(), monitor.height(), hide && second,
            second ? std::string() : videoOutputShowWindowButton(monitor)))
        return;
    if (skinHooks.addWindow)
        skinHooks.addWindow(videoOutputWindowText(monitor, originX, originY, second),
                            monitor.width(), monitor.height(), second);
}

}  // namespace corvane
