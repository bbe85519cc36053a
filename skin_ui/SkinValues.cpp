// The skin engine's own values (ids 1 to 49): windows, tabs, variables, the clock,
// the battery and the frame rate. The application's values fall back to these.
#include <langinfo.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "common/Clock.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "common/System.h"
#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin_ui/SkinDialogs.h"
#include "skin/script/SkinScript.h"
#include "skin/interface/SkinValueIds.h"

// The interface constructed last. The destructor clears it only if it still points to the object
// being destroyed, so a newer interface stays registered.
SkinInterface* gSkinInterface = nullptr;

namespace skinvalues {

// Splits "name|instance" at the first bar; without a bar the instance is the player. "Mixer|2"
// gives the name "mixer" and instance 2. The instance is not range checked here, so callers put it
// through validInstance before they index a window's instances.
WindowSpecifier parseWindowSpecifier(const std::string& specifier, int player) {
    WindowSpecifier result{specifier, player};
    const size_t bar = specifier.find('|');
    if (bar != std::string::npos) {
        result.name = specifier.substr(0, bar);
        result.instance = parseInt(specifier.substr(bar + 1));
    }
    result.name = toLowerCase(trimSpaces(result.name));
    return result;
}

bool validInstance(int instance) { return instance >= 0 && instance < kWindowInstances; }

// Returns the first match or null. A null skin or an empty name also gives null, so callers need
// only test the result.
SkinWindow* findWindowNoCase(Skin* skin, const std::string& name) {
    if (!skin || name.empty()) return nullptr;
    for (const auto& w : skin->windows)
        if (equalsNoCase(w->name, name)) return w.get();
    return nullptr;
}

// Empty text gives false, and so does a sign or a space: "-1" is then looked up as a tab name, not
// as a position.
bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace skinvalues

using namespace skinvalues;

namespace {

// The tab at position n of the window's second group's tab order; null when out of range.
SkinTab* tabAtOrder(SkinWindow* window, int n, SkinTabGroup** group) {
    if (!window || window->tabGroups.size() < 2) return nullptr;
    SkinTabGroup* g = window->tabGroups[1].get();
    if (n < 0 || n >= static_cast<int>(g->tabs.size()) ||
        n >= static_cast<int>(g->tabOrder.size()))
        return nullptr;
    // The order list maps a position to an index in tabs: with tabOrder {2, 0, 1}, n = 0 returns
    // tabs[2]. The index read from it is checked as well as n, because an entry may lie outside
    // tabs.
    const int32_t index = g->tabOrder[static_cast<size_t>(n)];
    if (index < 0 || index >= static_cast<int>(g->tabs.size())) return nullptr;
    // Written only on success, so a caller may read group only when the returned tab is not null.
    if (group) *group = g;
    return g->tabs[static_cast<size_t>(index)].get();
}

void systemLocalTime(int& hour, int& minute) {
    const time_t now = time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    hour = parts.tm_hour;
    minute = parts.tm_min;
}

bool localeTwelveHour() {
    // nl_langinfo answers for the locale the program has set. Before any setlocale call that is
    // the "C" locale, whose time format is "%H:%M:%S" and counts as 24-hour.
    const char* format = nl_langinfo(T_FMT);
    return format && timeFormatIsTwelveHour(format);
}

}  // namespace

bool timeFormatIsTwelveHour(const std::string& format) {
    return format.find("%I") != std::string::npos || format.find("%l") != std::string::npos ||
           format.find("%r") != std::string::npos;
}

SkinInterface::SkinInterface()
    : clockMs(getTimeMs),
      localTime(systemLocalTime),
      twelveHourClock(localeTwelveHour),
      batteryLevel(getBatteryLevel) {
    openWithDesktop = [](const std::string& target) { return showInExplorer(target, ""); };
    programFolder = getProgramFolder();
    // getValueText subtracts this from a later clockMs reading for kTimeUsed, so both readings
    // must come from clocks with the same zero point.
    startTime = clockMs();
    dialogResults = std::make_shared<SkinDialogResults>();
    // Scrolling text follows the interface's clock, which tests replace.
    primitives.clockMs = [this] { return clockMs(); };
    gSkinInterface = this;
}

SkinInterface::~SkinInterface() {
    if (gSkinInterface == this) gSkinInterface = nullptr;
    // Dialogs still open answer into a closed queue.
    if (dialogResults) {
        // The queue is held by a shared pointer and can outlive this object. Setting closed under
        // its lock keeps the change from landing in the middle of work done by a thread that holds
        // the same lock.
        std::lock_guard<std::mutex> hold(dialogResults->lock);
        dialogResults->closed = true;
    }
}

int SkinInterface::getPlayerCount(int32_t) { return 4; }

// Window places and sizes are stored scaled and returned in skin units: a width of 600 at scale
// 1.5 reads 400, and setValue multiplies by the scale again. An unknown window, a zero scale, a
// missing skin or script and an unhandled id all read 0.
double SkinInterface::getValue(int32_t valueId, const std::string& specifier, int player) {
    switch (valueId) {
    case kWindowPosLeft:
    case kWindowPosTop:
    case kWindowHeight:
    case kWindowWidth: {
        const WindowSpecifier ws = parseWindowSpecifier(specifier, player);
        SkinWindow* w = findWindowNoCase(skin, ws.name);
        if (!w || w->scale == 0) return 0;
        if (valueId == kWindowHeight) return w->height / w->scale;
        if (valueId == kWindowWidth) return w->width / w->scale;
        // The size belongs to the window and is shared by its instances, so only a position needs
        // a valid instance.
        if (!validInstance(ws.instance)) return 0;
        const SkinWindowInstance& in = *w->instances[static_cast<size_t>(ws.instance)];
        return (valueId == kWindowPosLeft ? in.x : in.y) / w->scale;
    }
    // Counted from 1, to fit the 1 to 4 of getMinValue and getMaxValue. The active deck below is
    // the stored number counted from 0, and only getValueText adds 1 to it.
    case kCurrentDeck: return player + 1;
    case kActiveDeck: return activeDeck;
    case kBatteryStatus: return batteryLevel ? batteryLevel() : 1.0;
    case kVariable: return skin ? parseDouble(skin->getVariable(specifier)) : 0;
    case kConstant: return parseDouble(specifier);
    case kExecuteScript: {
        SkinScript* script = skin ? skin->getScript(specifier) : nullptr;
        return script ? script->getStatusValue(player, false) : 0;
    }
    default: return 0;
    }
}

// With getMaxValue this sets the scale for the percent methods. It does not limit what setValue
// accepts; that is the work of valueRange and admitValue.
double SkinInterface::getMinValue(int32_t valueId, const std::string&, int) {
    return valueId == kCurrentDeck ? 1 : 0;
}

double SkinInterface::getMaxValue(int32_t valueId, const std::string&, int) {
    switch (valueId) {
    case kWindowPosLeft:
    case kWindowWidth: return 1440;
    case kWindowPosTop:
    case kWindowHeight: return 900;
    case kCurrentDeck: return 4;
    case kActiveDeck: return 3;
    default: return 1;
    }
}

double SkinInterface::getValuePercent(int32_t valueId, const std::string& specifier, int player) {
    // A script reports its own position, so the minimum and maximum play no part.
    if (valueId == kExecuteScript) {
        SkinScript* script = skin ? skin->getScript(specifier) : nullptr;
        return script ? script->getStatusValue(player, true) : 0;
    }
    const double low = getMinValue(valueId, specifier, player);
    const double high = getMaxValue(valueId, specifier, player);
    // An empty range would make the division below divide by zero.
    if (high == low) return 0;
    // std::clamp needs its bounds in order, while the formula below also works for a reversed
    // range: low 10, high 0 and value 2.5 give (2.5 - 10) / (0 - 10) = 0.75.
    const double value = std::clamp(getValue(valueId, specifier, player), std::min(low, high),
                                    std::max(low, high));
    return (value - low) / (high - low);
}

// --- the value gate -------------------------------------------------------------------------

// A skin window's place or size in skin units: far beyond any screen, within a float's
// and an int's reach after zooming.
constexpr double kLargestWindowUnits = 100000;

// Returns true only for ids that have bounds of their own; otherwise low and high stay untouched
// and the general bound of admitValue applies. Positions may be negative, sizes may not.
bool SkinInterface::valueRange(int32_t valueId, const std::string&, int, double& low,
                               double& high) {
    switch (valueId) {
    case kWindowPosLeft:
    case kWindowPosTop:
        low = -kLargestWindowUnits;
        high = kLargestWindowUnits;
        return true;
    case kWindowHeight:
    case kWindowWidth:
        low = 0;
        high = kLargestWindowUnits;
        return true;
    default: return false;
    }
}

// Logs one message per source, whatever the id and whether the value was refused or clamped, so a
// controller sending bad values continuously cannot flood the log. The source is recorded before
// logMessage is tested, so a logger attached later hears nothing about sources already noted.
void SkinInterface::reportValue(int32_t valueId, const std::string& specifier, double value,
                                bool refused) {
    const std::string source = valueSource.empty() ? "the skin" : valueSource;
    if (std::find(reportedValueSources.begin(), reportedValueSources.end(), source) !=
        reportedValueSources.end())
        return;
    reportedValueSources.push_back(source);
    if (!logMessage) return;
    std::string name = getValueName(valueId);
    if (!specifier.empty()) name += " " + specifier;
    logMessage(std::string(refused ? "Value refused" : "Value clamped") + " from " + source +
               ": " + name + " " + (std::isnan(value) ? "NaN" : doubleToText(value)) +
               " (further ones from this source are not logged)");
}

// NaN and the infinities are refused, not clamped. Comparisons with NaN are false, so a clamp
// would let it through to the window layout and the stored variables.
bool SkinInterface::admitNumber(int32_t valueId, const std::string& specifier, double number) {
    if (std::isfinite(number)) return true;
    reportValue(valueId, specifier, number, true);
    return false;
}

// Returns false only for a number that is not finite. Any other value is admitted, and changed in
// place when it lies outside the range: a window width of -50 becomes 0 and is reported as
// clamped.
bool SkinInterface::admitValue(int32_t valueId, const std::string& specifier, int player,
                               double& value) {
    if (!admitNumber(valueId, specifier, value)) return false;
    double low = -kLargestValue, high = kLargestValue;
    if (valueRange(valueId, specifier, player, low, high)) {
        // A range read from a deck may itself be unusable; the general bound stands then.
        if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high)) {
            low = -kLargestValue;
            high = kLargestValue;
        }
    }
    const double held = std::clamp(value, low, high);
    if (held != value) {
        reportValue(valueId, specifier, value, false);
        value = held;
    }
    return true;
}

// Names the source that reportValue logs for as long as the scope lives. The destructor puts the
// previous name back, so scopes may nest but must end in reverse order, and the interface must
// outlive them. A null interface makes the scope do nothing.
ValueSourceScope::ValueSourceScope(SkinInterface* ui, std::string source) : ui(ui) {
    if (!ui) return;
    previous = std::move(ui->valueSource);
    ui->valueSource = std::move(source);
}

ValueSourceScope::~ValueSourceScope() {
    if (ui) ui->valueSource = std::move(previous);
}

// All numeric writes pass admitValue first, which may alter value. A window value goes to every
// window with a matching name, where getValue reads only the first. Ids without a case are
// ignored.
void SkinInterface::setValue(int32_t valueId, const std::string& specifier, int player,
                             double value) {
    if (!admitValue(valueId, specifier, player, value)) return;
    switch (valueId) {
    case kWindowPosLeft:
    case kWindowPosTop:
    case kWindowHeight:
    case kWindowWidth: {
        const WindowSpecifier ws = parseWindowSpecifier(specifier, player);
        // An instance from a script or a controller may be anything; only 0-3 exist.
        if (!validInstance(ws.instance) || !skin || ws.name.empty()) return;
        for (const auto& window : skin->windows) {
            SkinWindow& w = *window;
            if (!equalsNoCase(w.name, ws.name)) continue;
            SkinWindowInstance& in = *w.instances[static_cast<size_t>(ws.instance)];
            const float zoom = static_cast<float>(w.displayZoom);
            if (valueId == kWindowPosLeft || valueId == kWindowPosTop) {
                in.placeChosen = true;
                in.placeFollowsMain = false;
            }
            // The left edge is only stored; the monitor lookup below serves the top edge and the
            // sizes.
            if (valueId == kWindowPosLeft) {
                in.x = static_cast<float>(w.scale * value);
                continue;
            }
            if (valueId == kWindowPosTop) in.y = static_cast<float>(w.scale * value);
            // Zoom and origin turn a place in the window's units into a screen point: x 100 at
            // zoom 1.5 with origin 40 is 190. The monitor is the one found at the instance's top
            // left corner.
            win::MonitorInfo monitor;
            const bool haveMonitor =
                skin->monitorAt(static_cast<int>(in.x * zoom + skin->originX),
                                static_cast<int>(in.y * zoom + skin->originY), monitor);
            // A window moved down keeps its width but loses height if it would pass the bottom of
            // the work area. With zoom 1, origin 0, bottom 1000, y 300 and height 800, it would
            // end at 1100, so the height becomes 700.
            if (valueId == kWindowPosTop) {
                if (haveMonitor && (in.y + w.height) * zoom + skin->originY > monitor.work.bottom)
                    w.layout(w.width, (monitor.work.bottom - skin->originY) / zoom - in.y);
                continue;
            }
            const bool vertical = valueId == kWindowHeight;
            // The size is cut where the window would cross the right or bottom edge of the work
            // area. With zoom 2, origin 0, limit 1000, start 100 and size 500, the end is (100 +
            // 500) * 2 = 1200, so the size becomes 1000 / 2 - 100 = 400.
            double size = w.scale * value;
            if (haveMonitor && zoom > 0) {
                const float start = vertical ? in.y : in.x;
                const float origin = vertical ? skin->originY : skin->originX;
                const int limit = vertical ? monitor.work.bottom : monitor.work.right;
                if ((start + size) * zoom + origin > limit) size = (limit - origin) / zoom - start;
            }
            if (vertical)
                w.layout(w.width, static_cast<float>(size));
            else
                w.layout(static_cast<float>(size), w.height);
        }
        return;
    }
    case kExecuteScript:
        if (SkinScript* script = skin ? skin->getScript(specifier) : nullptr)
            script->execute(false, player, true, 0, value);
        return;
    case kVariable:
        // Variables are kept as text; getValue parses the number back out of it.
        if (skin) skin->setVariable(specifier, doubleToText(value));
        return;
    case kActiveDeck:
        // The fraction is dropped, so 2.7 selects 2. A number outside 0 to 3 leaves the active
        // deck as it was, since valueRange here gives this id no bounds of its own.
        if (value >= 0 && value < 4) activeDeck = static_cast<int>(value);
        return;
    default: return;
    }
}

// Maps the position onto the minimum and maximum: 0.25 for kWindowWidth sets 360 of 1440. The
// position is not held to 0 to 1 here; the result only has to pass the gate in setValue. Testing
// the position first makes the log show the number that was sent.
void SkinInterface::setValuePercent(int32_t valueId, const std::string& specifier, int player,
                                    double position) {
    if (!admitNumber(valueId, specifier, position)) return;
    const double low = getMinValue(valueId, specifier, player);
    const double high = getMaxValue(valueId, specifier, player);
    setValue(valueId, specifier, player, low + (high - low) * position);
}

// Only the "inputbox" option takes text, which getValueText returns under the same specifier;
// other ids are ignored.
void SkinInterface::setValueText(int32_t valueId, const std::string& specifier, int,
                                 const std::string& text) {
    if (valueId == kOption && specifier == "inputbox") inputBoxText = text;
}

// Resetting is an ordinary write of 0 with all its effects: a script is run with the value 0, and
// the active deck becomes the first.
void SkinInterface::resetValue(int32_t valueId, const std::string& specifier, int player) {
    setValue(valueId, specifier, player, 0);
}

// Cases that break instead of returning, such as a tab that was not found, end at the last line
// and show the plain number from getValue.
std::string SkinInterface::getValueText(int32_t valueId, const std::string& specifier,
                                        int player) {
    switch (valueId) {
    case kConstant: return specifier;
    case kTabSelect: {
        std::string windowName = "fx", tabText = specifier;
        // The specifier is "window:tab" or just "tab". Without a colon, or when the named window
        // does not exist, the "fx" window is used with the same tab part.
        const size_t colon = specifier.find(':');
        SkinWindow* w = nullptr;
        if (colon != std::string::npos) {
            w = findWindowNoCase(skin, specifier.substr(0, colon));
            tabText = specifier.substr(colon + 1);
        }
        if (!w) w = findWindowNoCase(skin, windowName);
        if (!w) break;
        TextList parts = splitString(tabText, "|");
        for (std::string& part : parts) part = toLowerCase(trimSpaces(part));
        // A single part that is not a number is a tab name, looked up in every group. Otherwise
        // the first part counts from 1 in the tab order, so "3|1" asks tabAtOrder for position 2.
        if (parts.size() == 1 && !allDigits(parts[0])) {
            for (const auto& group : w->tabGroups)
                for (const auto& tab : group->tabs)
                    if (equalsNoCase(tab->name, parts[0])) return tab->name;
            break;
        }
        if (SkinTab* tab = parts.empty() ? nullptr : tabAtOrder(w, parseInt(parts[0]) - 1, nullptr))
            return tab->name;
        break;
    }
    case kCurrentDeck:
        // The specifier picks the form: for player 2, "ab" gives "c", "AB" gives "C" and anything
        // else gives "3".
        if (startsWith(specifier, "ab")) return std::string(1, static_cast<char>('a' + player));
        if (startsWith(specifier, "AB")) return std::string(1, static_cast<char>('A' + player));
        return intToText(player + 1);
    case kExecuteScript: {
        std::string text;
        if (SkinScript* script = skin ? skin->getScript(specifier) : nullptr)
            script->getStatusText(text, player);
        return text;
    }
    case kVariable: return skin ? skin->getVariable(specifier) : std::string();
    case kCurrentTime: {
        int hour = 0, minute = 0;
        localTime(hour, minute);
        if (twelveHourClock && twelveHourClock()) {
            // Midnight and noon both show 12: 0 and 12 leave 0 here and become 12, while 13
            // becomes 1.
            hour %= 12;
            if (hour == 0) hour = 12;
        }
        return padWithZeros(intToText(hour), 2) + ":" + padWithZeros(intToText(minute), 2);
    }
    case kTimeUsed: {
        const double ms = clockMs() - startTime;
        const std::string text = formatDuration(0, ms / 1000.0);
        // Past one hour only the first five characters are kept, which limits the width of the
        // text; a shorter text would come back whole.
        return ms > 3600000.0 ? text.substr(0, 5) : text;
    }
    case kBatteryStatus: {
        const double level = getValue(kBatteryStatus, specifier, player);
        if (level > 1) return "-";
        // The level comes as a float: 42 % reads 0.41999998, which must not show 41 %.
        return padWithZeros(intToText(static_cast<int>(level * 100 + 1e-4)), 2) + "%";
    }
    case kPopupMenu: return std::string();
    case kOption:
        if (specifier == "inputbox") return inputBoxText;
        break;
    case 39: return "Tormalyne Skin Interface";
    case kActiveDeck: return intToText(activeDeck + 1);
    case kFps: return padWithZeros(doubleToTextFixed(0, measuredFps), 2);
    default: break;
    }
    return doubleToTextFixed(1, getValue(valueId, specifier, player));
}

void SkinInterface::readValueText(int32_t valueId, const std::string& specifier, int player,
                                  std::string& out) {
    out = getValueText(valueId, specifier, player);
}

// The window argument is the one a tab specifier without a window name refers to. A player at or
// beyond getPlayerCount is never active, whatever the id.
bool SkinInterface::isActive(int32_t valueId, const std::string& specifier, int player,
                             SkinWindow* window) {
    if (player >= getPlayerCount(valueId)) return false;
    switch (valueId) {
    case kTabSelect: {
        std::string tabText = specifier;
        const size_t colon = specifier.find(':');
        if (colon != std::string::npos) {
            // A named window replaces the caller's even when it is not found. The result is then
            // false; there is no fallback to "fx" as in getValueText.
            window = findWindowNoCase(skin, specifier.substr(0, colon));
            tabText = specifier.substr(colon + 1);
        }
        // The player indexes the group's current tab below. The test at the top stops only numbers
        // that are too high, so this one also stops negative ones.
        if (!validInstance(player)) return false;
        if (window && tabText.find('|') == std::string::npos && !allDigits(tabText)) {
            for (const auto& group : window->tabGroups)
                if (equalsNoCase(group->getCurrentTab(player)->name, tabText)) return true;
            return false;
        }
        const TextList parts = splitString(tabText, "|");
        SkinTabGroup* group = nullptr;
        SkinTab* tab = parts.empty() ? nullptr
                                     : tabAtOrder(window, parseInt(trimSpaces(parts[0])) - 1, &group);
        // The tab is tested first because tabAtOrder sets group only when it finds one.
        return tab && group->getCurrentTab(player) == tab;
    }
    case kShowWindow: {
        const WindowSpecifier ws = parseWindowSpecifier(specifier, player);
        SkinWindow* w = findWindowNoCase(skin, ws.name);
        return w && validInstance(ws.instance) &&
               w->instances[static_cast<size_t>(ws.instance)]->wanted;
    }
    case kCurrentDeck: return !specifier.empty() && parseInt(specifier) == player;
    case kExecuteScript: {
        SkinScript* script = skin ? skin->getScript(specifier) : nullptr;
        return script && script->isStatusActive(player);
    }
    // Active means running low: 0.34 is active, 0.35 is not.
    case kBatteryStatus: return getValue(kBatteryStatus, specifier, player) < 0.35;
    case kOption: return specifier == "tooltips" && showTooltips;
    case kActiveDeck: return player == activeDeck;
    case kLockWindows: return windowsLocked;
    case kHasWindow: return findWindowNoCase(skin, specifier) != nullptr;
    default: return getValue(valueId, specifier, player) > 0;
    }
}

// No window is passed on, so a tab lights its LED only when the specifier names the window, as in
// "fx:2".
bool SkinInterface::getLedState(int32_t valueId, const std::string& specifier, int player) {
    return isActive(valueId, specifier, player, nullptr);
}
