// The base object input: presses, drags, wheel turns and keys on the skin engine's own
// object kinds, and the buttons of its own values. Controllers and scripts reach the
// same code through executeAction, so a control acts alike however it is driven.
#include <algorithm>
#include <filesystem>

#include "common/Strings.h"
#include "platform/window/WindowSystem.h"
#include "skin/Skin.h"
#include "skin/SkinImageRef.h"
#include "skin/SkinObject.h"
#include "skin/SkinRect.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/script/SkinScript.h"
#include "skin/widgets/SkinTextBox.h"
#include "skin/interface/SkinValueIds.h"

using namespace skinvalues;

namespace {

// Turns a point into a slider value from 0 to 1. A horizontal slider counts from its left edge; a
// vertical one counts from its bottom, hence the "1 -", because y grows downwards. With x 10 and
// width 200, a press at 60 gives 0.25, or 0.75 when the object is inverted.
float slidePosition(const SkinObject& object, float x, float y) {
    const SkinRect& r = *object.position;
    float p = 0;
    switch (object.drawType) {
    case -1:
    case 0:
    case 3:
    case 4:
    case 6:
        p = r.vertical != 0 ? 1 - (y - r.y) / r.height : (x - r.x) / r.width;
        break;
    case 1:
    case 2:
    case 5:
    case 21:
    case 22: {
        // These draw types have a handle picture, and its middle goes under the pointer. The
        // travel is therefore the slider's length less the handle's: with width 120 and a handle
        // 20 wide, an offset of 10 gives 0, 60 gives 0.5 and 110 gives 1.
        const auto& handle =
            object.additionalPictures[object.drawType >= 21 ? 2 : 1];
        // Without a handle picture both sizes are 0 and the formula below becomes the plain one
        // used above.
        const float hw = handle ? handle->rect->width : 0;
        const float hh = handle ? handle->rect->height : 0;
        p = r.vertical == 1 ? 1 - (y - r.y - hh / 2) / (r.height - hh)
                            : (x - r.x - hw / 2) / (r.width - hw);
        break;
    }
    // Other draw types take no position from the press: the result is the start of the range,
    // whatever the point.
    default: return object.invert ? 1.0f : 0.0f;
    }
    // A zero-size slider divides by zero; such a press means the start.
    if (!(p == p)) p = 0;
    // A drag may run past the ends, so the fraction is limited before it is inverted. The NaN test
    // has to come first, since std::clamp would hand a NaN straight through; an infinity from a
    // zero size ends at 0 or 1 here.
    p = std::clamp(p, 0.0f, 1.0f);
    return object.invert ? 1 - p : p;
}

// Must follow every change of r.x, so that the right edge and the stored share of the window's
// width agree with it. An xPercent of -1 means the object has no such share and stays -1;
// otherwise x 200 in a window 800 wide stores 0.25.
void recomputeX(SkinRect& r, const SkinWindow& w) {
    r.x2 = r.x + r.width;
    if (r.xPercent != -1 && w.width > 0) r.xPercent = r.x / w.width;
}

// The same for the vertical axis: call it after changing r.y, or y2 and yPercent keep describing
// the old place.
void recomputeY(SkinRect& r, const SkinWindow& w) {
    r.y2 = r.y + r.height;
    if (r.yPercent != -1 && w.height > 0) r.yPercent = r.y / w.height;
}

// Whether some object linked to the divider along an axis has become too thin.
bool linkedTooThin(const SkinWindow& w, const SkinObject* divider, bool alongX) {
    // Walks the tabs of all groups, not just the selected ones, so a divider can also be held back
    // by an object on a tab that is not showing.
    for (const auto& group : w.tabGroups)
        for (const auto& tab : group->tabs)
            for (const auto& o : tab->objects) {
                // Links are compared by address, so the divider must be the very object the links
                // point to, not a copy of it.
                const bool linked = alongX ? (o->linkLeftTarget == divider ||
                                              o->linkRightTarget == divider)
                                           : (o->linkTopTarget == divider ||
                                              o->linkBottomTarget == divider);
                // The limit is 5 units along the axis: a width of 4.9 is too thin, 5 is not, and a
                // negative size left by crossing edges counts as too thin as well.
                if (linked && (alongX ? o->position->width : o->position->height) < 5) return true;
            }
    return false;
}

}  // namespace

// Picks the deck an object acts on. The object's own player wins if its value has that many
// players: player 1 of 2 gives 1, while player -1, or player 5 of 2, falls back to the instance
// the event came from.
int SkinInterface::deckOf(const SkinObject* object, int instance) {
    if (object && object->player >= 0 && object->player < getPlayerCount(object->value))
        return object->player;
    return instance;
}

// Runs an action without a skin object by dressing it up as a button that lives for this call. The
// player goes in both as the object's own and as the instance, so deckOf returns it either way.
// The window is passed as null, which the cases in objectAction have to allow for.
void SkinInterface::executeActionState(int32_t valueId, const std::string& specifier, int player,
                                       bool release, int buttons) {
    SkinObject temporary(std::string(), std::string(), nullptr, nullptr);
    temporary.type = kObjectButton;
    temporary.value = valueId;
    temporary.valueSpecifier = specifier;
    temporary.player = player;
    objectAction(&temporary, 0, 0, kActionDefault, buttons, 0, nullptr, player, release);
}

// A full click: the press half runs most actions, while quitting, minimizing and a script's
// release run wait for the second half. Leaving out either call would lose one of these groups.
void SkinInterface::executeAction(int32_t valueId, const std::string& specifier, int player) {
    executeActionState(valueId, specifier, player, false, 1);
    executeActionState(valueId, specifier, player, true, 1);
}

// The answer depends on where the current run comes from; the command text itself is not looked
// at.
bool SkinInterface::allowsFileCommand(const std::string&) {
    return !inRemoteRun();
}

void SkinInterface::stepValue(int32_t valueId, const std::string& specifier, int player,
                              double delta, double factor, double) {
    const double low = getMinValue(valueId, specifier, player);
    const double high = getMaxValue(valueId, specifier, player);
    const double v = getValue(valueId, specifier, player) + delta * factor;
    // The limits are sorted first because a value may run from high to low, and std::clamp is
    // undefined when its lower bound is above the upper one.
    setValue(valueId, specifier, player, std::clamp(v, std::min(low, high), std::max(low, high)));
}

// Works on the 0 to 1 scale and, unlike stepValue, applies no limit of its own: the sum goes to
// setValuePercent as it is.
void SkinInterface::stepValuePercent(int32_t valueId, const std::string& specifier, int player,
                                     double delta) {
    setValuePercent(valueId, specifier, player, getValuePercent(valueId, specifier, player) + delta);
}

namespace {

// Where a tab order button points: a position of a tab group of a window. Every empty part
// of its specifier takes its default: position 1, the window's second group, and the window
// the click came from (else the object's own).
struct TabOrderPlace {
    SkinWindow* window = nullptr;  // null: a named window that does not exist
    int position = 1;              // counted from 1
    // Counted from 0, unlike position, so it can index tabGroups directly.
    int groupIndex = 1;
};

// Reads "position|group|window" from the split specifier. A missing part and a blank one are
// treated alike, so "3||Mixer" means position 3 of group 1 in the window named Mixer. Numbers are
// not checked here; tabOrderGroup does that.
TabOrderPlace tabOrderPlace(Skin* skin, const SkinObject& object, SkinWindow* window,
                            const std::vector<std::string>& parts) {
    const auto part = [&](size_t i) {
        return i < parts.size() ? trimSpaces(parts[i]) : std::string();
    };
    TabOrderPlace place;
    if (!part(0).empty()) place.position = parseInt(part(0));
    if (!part(1).empty()) place.groupIndex = parseInt(part(1));
    place.window = window ? window : object.window;
    // A given name replaces the click's window altogether. If no window has that name the result
    // is null, not the click's window, so a misspelt name cannot change the wrong one.
    if (!part(2).empty()) place.window = skin ? skin->findWindow(part(2)) : nullptr;
    return place;
}

// The place's group, or null when the window has no such group or the position lies
// outside its tab order.
SkinTabGroup* tabOrderGroup(const TabOrderPlace& place) {
    SkinWindow* w = place.window;
    if (!w || place.groupIndex < 0 || place.groupIndex >= static_cast<int>(w->tabGroups.size()))
        return nullptr;
    SkinTabGroup* g = w->tabGroups[static_cast<size_t>(place.groupIndex)].get();
    // The position is tested here because callers index tabOrder with position - 1 and do not test
    // it again.
    if (place.position < 1 || place.position > static_cast<int>(g->tabOrder.size()) ||
        place.position > static_cast<int>(g->tabs.size()))
        return nullptr;
    return g;
}

}  // namespace

// Fills the shared popup list with one row per tab of the group. A chosen row comes back through
// menuCommand as a specifier with all four parts, which makes objectAction set the order instead
// of opening this list again.
void SkinInterface::showTabOrderList(SkinObject& object, const std::vector<std::string>& parts,
                                     float x, float y, SkinWindow* window, int instance, int deck) {
    const TabOrderPlace place = tabOrderPlace(skin, object, window, parts);
    const SkinTabGroup* g = tabOrderGroup(place);
    // Leaving before the list is cleared keeps whatever the popup held when the place does not
    // exist.
    if (!g) return;
    SkinListBox* list = popupList();
    if (!list) return;
    list->clear();
    // The defaults are written out in full because a chosen row runs later without the window of
    // this click. For position 2 of group 1 in a window named Main, the third row carries
    // "2|1|Main|3".
    const std::string head = std::to_string(place.position) + "|" +
                             std::to_string(place.groupIndex) + "|" + place.window->name + "|";
    const std::string player = std::to_string(deck);
    for (size_t i = 0; i < g->tabs.size(); ++i)
        list->addItem({g->tabs[i]->name, "TabOrderSelect", head + std::to_string(i + 1), player});
    // tabOrder holds tab indices counted from 0, the same as the list's rows, so the tab now at
    // this position is the highlighted row.
    list->setHighlightedRow(g->tabOrder[static_cast<size_t>(place.position - 1)]);
    // The size is asked for after the rows are in, since it depends on them.
    showPopupWindow(object.window, instance, x, y, list->getContentWidth(),
                    list->getContentHeight(), true);
}

// Handles one press or release. List boxes and text boxes take theirs before the action is looked
// at, so they work even with kActionNone. After that come sliders and knobs, then buttons, where
// the release has its own short branch and the switch below runs on the press alone.
void SkinInterface::objectAction(SkinObject* object, float x, float y, int32_t action,
                                 int buttons, int keys, SkinWindow* window, int instance,
                                 bool release) {
    if (object && object->type == kObjectListBox) {
        if (SkinListBox* list = getListBox(object))
            list->handleMouseButton(x, y, buttons, keys, release);
        return;
    }
    if (object && object->type == kObjectTextBox) {
        // The box of the instance the click came from; a release changes nothing.
        if (!release)
            if (SkinTextBox* box = textBoxOf(object, instance))
                box->handleMouseButton(x, y, buttons, keys, false);
        return;
    }
    if (!object || action == kActionNone) return;
    // Values and tabs use deck, which the object's own player may set; instance remains the window
    // copy that was clicked and is still needed to place popups.
    const int deck = deckOf(object, instance);
    const std::string& spec = object->valueSpecifier;
    if (object->type == kObjectSlider || object->type == kObjectKnob) {
        // Only the press resets, otherwise one click would reset the value twice.
        if (action == kActionReset && !release) resetValue(object->value, spec, deck);
        // A slider takes the pointer's position on press and release alike. A knob has no such
        // position; it changes in mouseMove, by the distance dragged.
        if (object->type == kObjectSlider && action == kActionDefault && object->position)
            setValuePercent(object->value, spec, deck, slidePosition(*object, x, y));
        return;
    }
    if (object->type != kObjectButton || action != kActionDefault) return;
    if (release) {
        if (object->value == kValueQuit) quitRequested = true;
        // Passes true for the release; the press case below passes false, so a script is run for
        // both halves of a click.
        if (object->value == kExecuteScript && skin)
            if (SkinScript* script = skin->getScript(spec)) script->execute(true, deck, false, 0, 0);
        if (object->value == kMinimize && skin)
            for (const auto& w : skin->windows)
                for (auto& in : w->instances)
                    if (in->wanted && !in->separateWindow) {
                        // Only instances that are showing inside the main window are hidden. The
                        // mark tells them apart from those that were hidden already.
                        in->wanted = 0;
                        in->hiddenByMinimize = 1;
                        windowsChanged = true;
                    }
        return;
    }
    switch (object->value) {
    case kTabSelect: {
        // deck is used as an index into the window's instances further down, so it has to be valid
        // before anything else happens.
        if (!validInstance(deck)) return;
        SkinWindow* w = window ? window : object->window;
        std::string tabText = spec;
        // "Browser:2" names the window before the first colon and the tab after it. If no window
        // has that name, the current one is kept, but the prefix is still cut off.
        const size_t colon = spec.find(':');
        if (colon != std::string::npos) {
            if (SkinWindow* named = findWindowNoCase(skin, spec.substr(0, colon))) w = named;
            tabText = spec.substr(colon + 1);
        }
        // Plain digits, or text with a bar, mean a position counted from 1, and only the part
        // before the bar is read: both "2" and "2|x" give n = 1. Anything else is taken as a tab
        // name.
        if (tabText.find('|') != std::string::npos || allDigits(tabText)) {
            const int n = parseInt(trimSpaces(splitString(tabText, "|")[0])) - 1;
            // Positions refer to the window's second group, so a window with fewer than two groups
            // has nothing to select.
            if (!w || w->tabGroups.size() < 2) return;
            SkinTabGroup& g = *w->tabGroups[1];
            if (n < 0 || n >= static_cast<int>(g.tabs.size()) ||
                n >= static_cast<int>(g.tabOrder.size()))
                return;
            // The position goes through the tab order: with an order of 2, 0, 1, the text "1"
            // selects the tab with index 2.
            g.selectTab(deck, g.tabOrder[static_cast<size_t>(n)]);
        } else {
            // Selects the first tab with this name in each group of the window, ignoring case, and
            // reports whether there was one.
            const auto selectIn = [&](SkinWindow& in) {
                bool found = false;
                for (const auto& g : in.tabGroups)
                    for (size_t i = 0; i < g->tabs.size(); ++i)
                        if (equalsNoCase(g->tabs[i]->name, tabText)) {
                            g->selectTab(deck, static_cast<int>(i));
                            found = true;
                            break;
                        }
                return found;
            };
            // Scripts and controllers come without a window, so the name is then looked for in all
            // windows of the skin.
            if (w) {
                selectIn(*w);
            } else if (skin) {
                for (const auto& each : skin->windows)
                    if (selectIn(*each)) w = each.get();
            }
        }
        // When only dirty parts are drawn, the instance must be marked, as a new tab changes more
        // than the button that was pressed.
        if (w && drawOnlyDirty) w->instances[static_cast<size_t>(deck)]->fullRedraw = 1;
        return;
    }
    // Toggles a window. "Effects|2" means instance 2 of Effects; without a bar the deck picks the
    // instance.
    case kShowWindow: {
        if (spec.empty() || !skin) return;
        std::string name = spec;
        int which = deck;
        if (const size_t bar = spec.find('|'); bar != std::string::npos) {
            name = spec.substr(0, bar);
            which = parseInt(spec.substr(bar + 1));
        }
        // A script or controller may name any instance; only 0-3 exist.
        if (!validInstance(which)) return;
        name = trimSpaces(name);
        for (const auto& w : skin->windows) {
            if (!equalsNoCase(w->name, name)) continue;
            SkinWindowInstance& in = *w->instances[static_cast<size_t>(which)];
            in.wanted = in.wanted ? 0 : 1;
            if (in.wanted) {
                windowsChanged = true;
                in.fullRedraw = 1;
            }
            // Showing runs the window's on-load objects and hiding its on-unload objects, taken
            // from the first tab of the first group.
            const int32_t kind = in.wanted ? int32_t{kObjectOnLoad} : int32_t{kObjectOnUnload};
            if (w->tabGroups.empty() || w->tabGroups[0]->tabs.empty()) continue;
            // The objects are gathered before any of them runs, so that no action is executed
            // while the loop walks the tab's own list.
            std::vector<SkinObject*> runs;
            for (const auto& o : w->tabGroups[0]->tabs[0]->objects)
                if (o->type == kind) runs.push_back(o.get());
            for (SkinObject* o : runs) executeAction(o->value, o->valueSpecifier, o->player);
        }
        return;
    }
    case kTabOrderSelect: {
        if (spec.empty() || !validInstance(deck)) return;
        const TextList parts = splitString(spec, "|");
        // Fewer than four parts leave the tab open, so a list is shown to choose it; the rows of
        // that list supply the fourth part.
        if (parts.size() < 4) {
            showTabOrderList(*object, parts, x, y, window, instance, deck);
            return;
        }
        const TabOrderPlace place = tabOrderPlace(skin, *object, window, parts);
        SkinTabGroup* g = tabOrderGroup(place);
        const int tabIndex = parseInt(trimSpaces(parts[3])) - 1;
        // A group, position or tab outside the window does nothing.
        if (!g || tabIndex < 0 || tabIndex >= static_cast<int>(g->tabs.size())) return;
        // The order is set for the group as a whole, while the selection that follows applies to
        // this deck alone. Both take indices from 0, hence the - 1 on the position.
        g->setTabOrder(place.position - 1, tabIndex);
        g->selectTab(deck, tabIndex);
        if (drawOnlyDirty) place.window->instances[static_cast<size_t>(deck)]->fullRedraw = 1;
        return;
    }
    // The clicked instance places the menu, while deck becomes the default player of its rows.
    case kPopupMenu:
        loadPopupMenu(object->window, instance, spec, deck, std::string(), x, y, 0, true);
        return;
    case kMainMenu:
        loadPopupMenu(object->window, deck, "mainmenu", deck, std::string(), x, y, 0, true);
        return;
    // Title bar drags in mouseMove check this flag and do nothing while it is set.
    case kLockWindows: windowsLocked = !windowsLocked; return;
    case kActiveDeck:
        // A number outside 0 to 3 leaves the active deck as it was.
        if (deck >= 0 && deck < 4) activeDeck = deck;
        return;
    case kExecuteScript:
        if (SkinScript* script = skin ? skin->getScript(spec) : nullptr)
            script->execute(false, deck, false, 0, 0);
        return;
    // Both values read "window|instance=command", where the instance may be left out, and share
    // the same commands. For a plain number, object->value decides which of the two is set.
    case kWindowPosLeft:
    case kWindowHeight: {
        const size_t equals = spec.find('=');
        if (equals == std::string::npos || !skin) return;
        const std::string command = spec.substr(equals + 1);
        std::string name = spec.substr(0, equals);
        int which = deck;
        if (const size_t bar = name.find('|'); bar != std::string::npos) {
            which = parseInt(name.substr(bar + 1));
            name = name.substr(0, bar);
        }
        if (!validInstance(which)) return;
        name = toLowerCase(trimSpaces(name));
        for (const auto& window2 : skin->windows) {
            SkinWindow& w = *window2;
            if (!equalsNoCase(w.name, name)) continue;
            const SkinWindowInstance& in = *w.instances[static_cast<size_t>(which)];
            // Instance places are stored before zoom and without the skin's origin. With zoom 2
            // and origin 50, an x of 100 is screen pixel 250. A zoom of 0 or less counts as 1.
            const float zoom = w.displayZoom > 0 ? static_cast<float>(w.displayZoom) : 1.0f;
            win::MonitorInfo monitor;
            bool have = skin->monitorAt(static_cast<int>(in.x * zoom + skin->originX),
                                        static_cast<int>(in.y * zoom + skin->originY), monitor);
            // If the window's corner is on no monitor, the primary one is used. Should that fail
            // too, the commands that need a monitor do nothing.
            if (!have && skin->monitors)
                for (const win::MonitorInfo& m : skin->monitors())
                    if (m.primary) monitor = m, have = true;
            if ((command == "max" || command == "maxfull") && have) {
                // "max" stops at the work area, which leaves out the taskbar; "maxfull" goes down
                // to the monitor's edge.
                const win::Rect& area = command == "max" ? monitor.work : monitor.full;
                const float top = in.y * zoom + skin->originY;
                // Only the height changes: it reaches from the window's present top to the bottom
                // of the area, divided back by the zoom. A top of 40, a bottom of 1040 and zoom 2
                // give 500.
                w.layout(w.width, (area.bottom - top) / zoom);
            } else if (command == "center" && have) {
                setValue(object->value, name + "|" + intToText(which), which,
                         (monitor.work.width() / 2.0 - w.width / 2.0) / zoom);
            } else if (allDigits(command) && parseInt(command) > 10) {
                // Only plain digits above 10 get this far: "640" is set, while "10", "-50" and
                // "12.5" are ignored.
                setValue(object->value, name + "|" + intToText(which), which, parseInt(command));
            }
        }
        return;
    }
    case kOpenUrl: {
        if (!openWithDesktop) return;
        if (startsWithNoCase(spec, "http")) {
            openWithDesktop(spec);
            return;
        }
        // Apart from web addresses, only local HTML pages are opened.
        if (!endsWithNoCase(spec, ".html") && !endsWithNoCase(spec, ".htm")) return;
        // Two dots in a row anywhere refuse the page, so "a..b.html" is turned down just like a
        // path that climbs out of its folder.
        if (!skin || spec.find("..") != std::string::npos) return;
        std::string page = spec;
        if (page.empty() || page[0] != '/') page = "/" + page;
        std::string folder = skin->folder;
        while (!folder.empty() && folder.back() == '/') folder.pop_back();
        // Looks in the skin's folder, then in its parent and then one further up. For /a/b/skin
        // that is /a/b/skin, /a/b and /a, and the first folder that has the page wins.
        for (int up = 0; up < 3 && !folder.empty(); ++up) {
            if (std::filesystem::is_regular_file(folder + page)) {
                openWithDesktop(folder + page);
                return;
            }
            const size_t slash = folder.find_last_of('/');
            if (slash == std::string::npos) break;
            folder.resize(slash);
        }
        return;
    }
    case kShowInExplorer: {
        // The file manager opens the folder, or the folder that holds the file.
        const std::string folder = spec.empty() || spec.back() == '/' ? spec : getFolder(spec);
        if (!folder.empty() && openWithDesktop) openWithDesktop(folder);
        return;
    }
    case kOption:
        if (spec != "inputbox") return;
        runPendingInput();
        return;
    default: return;
    }
}

// Runs the action that was waiting for the input box, with every "%value%" in its specifier
// replaced by the typed text. Both the box's button and the Enter key end here.
void SkinInterface::runPendingInput() {
    executeAction(pendingInputValue, replaceAll(pendingInputSpecifier, "%value%", inputBoxText),
                  pendingInputPlayer);
    // kShowWindow toggles, so this hides the box because it is showing; the release half of the
    // call does nothing for this value and does not bring it back.
    executeAction(kShowWindow, "_inputbox", 0);
}

// Handles pointer moves, with or without a button held. dx and dy are measured from the caller's
// previous point, so drags other than a slider's add up small distances, and a wrong previous
// point would make the object jump.
void SkinInterface::mouseMove(SkinObject* object, float x, float y, float previousX,
                              float previousY, int32_t action, int buttons, int keys,
                              SkinWindow* window, int instance) {
    if (!object) return;
    const int deck = deckOf(object, instance);
    const bool dragging = buttons != 0;
    const float dx = x - previousX, dy = y - previousY;
    switch (object->type) {
    case kObjectListBox:
        if (SkinListBox* list = getListBox(object)) list->handleMouseMove(x, y, dragging);
        return;
    case kObjectTextBox:
        if (SkinTextBox* box = textBoxOf(object, instance)) {
            box->handleMouseMove(x, y, buttons);
            // A held button drags the selection along.
            if (dragging) box->handleMouseButton(x, y, 1, keys, true);
        }
        return;
    case kObjectSlider:
        // A slider drag is a press repeated at each new point, which keeps the position arithmetic
        // in objectAction.
        if (dragging && action != kActionNone)
            objectAction(object, x, y, action, buttons, keys, window, deck, false);
        return;
    case kObjectKnob: {
        if (!dragging || action != kActionDefault) return;
        // A knob needs 60 pixels for its whole range, times typeVariable if that is above 0.
        // Moving up by 6 pixels adds 0.1 at the default scale and 0.05 with typeVariable 2;
        // sideways movement changes nothing.
        const double scale = (object->typeVariable > 0 ? object->typeVariable : 1.0) * 60;
        const double p = getValuePercent(object->value, object->valueSpecifier, deck) +
                         (previousY - y) / scale;
        setValuePercent(object->value, object->valueSpecifier, deck, std::clamp(p, 0.0, 1.0));
        return;
    }
    case kObjectMoveable: {
        SkinWindow* w = window ? window : object->window;
        if (!w || !object->position) return;
        SkinRect& r = *object->position;
        const std::string& spec = object->valueSpecifier;
        const bool both = startsWith(spec, "both");
        // "vertical" describes the divider's shape: an upright bar, which moves left and right.
        // Without a keyword the longer side decides, and a square counts as horizontal.
        const bool vertical = startsWith(spec, "vertical") ||
                              (!both && !startsWith(spec, "horizontal") && r.height > r.width);
        // Set before the dragging test, so the cursor already shows the direction when the pointer
        // only hovers.
        if (setCursor)
            setCursor(static_cast<int>(both       ? win::SystemCursor::SizeAll
                                      : vertical ? win::SystemCursor::SizeWE
                                                 : win::SystemCursor::SizeNS));
        if (!dragging) return;
        std::string linkName;
        // Everything after "link:" up to the end is the name, so this part has to come last in the
        // specifier.
        if (const size_t link = spec.find("link:"); link != std::string::npos)
            linkName = spec.substr(link + 5);
        float movedX = 0, movedY = 0;
        if (both || vertical) {
            const float before = r.x;
            // Keeps 8 units free at both edges of the window; if it is too narrow for that, the
            // left margin wins. In a window 400 wide, a bar 10 wide at 380 dragged by 5 stops at
            // 382.
            r.x = std::max(8.0f, std::min(r.x + dx, w->width - 8 - r.width));
            // The distance really moved, which is 2 in that case and not 5. The undo step and the
            // linked objects below depend on it.
            movedX = r.x - before;
            recomputeX(r, *w);
        }
        if (both || !vertical) {
            const float before = r.y;
            r.y = std::max(8.0f, std::min(r.y + dy, w->height - 8 - r.height));
            movedY = r.y - before;
            recomputeY(r, *w);
        }
        // The layout has to run before the check below, which reads the sizes of the objects
        // linked to the divider.
        w->layout(w->width, w->height);
        // If the move squeezes a linked object, this axis is taken back and laid out again.
        // Clearing movedX also keeps the objects named by "link:" where they are.
        if (movedX != 0 && linkedTooThin(*w, object, true)) {
            r.x -= movedX;
            movedX = 0;
            recomputeX(r, *w);
            w->layout(w->width, w->height);
        }
        // Tested on its own after the horizontal undo, so a drag blocked in one direction can
        // still move in the other.
        if (movedY != 0 && linkedTooThin(*w, object, false)) {
            r.y -= movedY;
            movedY = 0;
            recomputeY(r, *w);
            w->layout(w->width, w->height);
        }
        if (both && !linkName.empty() && object->tab && (movedX != 0 || movedY != 0)) {
            for (const auto& o : object->tab->objects) {
                // Objects of that name on the same tab follow by the same distance. The comparison
                // is case-sensitive, and the divider itself is left out so that it does not move
                // twice.
                if (o.get() == object || o->name != linkName || !o->position) continue;
                o->position->x += movedX;
                o->position->y += movedY;
                recomputeX(*o->position, *w);
                recomputeY(*o->position, *w);
            }
            w->layout(w->width, w->height);
        }
        return;
    }
    case kObjectResizeWindow: {
        SkinWindow* w = window ? window : object->window;
        if (setCursor) setCursor(static_cast<int>(win::SystemCursor::SizeAll));
        if (!dragging || !w) return;
        float width = w->width + dx, height = w->height + dy;
        // "horizontal" holds the width, so only the height can change, as with a horizontal
        // divider. A width below the minimum keeps the present one instead of going to the limit:
        // with a minimum of 300, 310 less 20 stays 310.
        if (equalsNoCase(object->valueSpecifier, "horizontal") || width < w->minWidth)
            width = w->width;
        if (equalsNoCase(object->valueSpecifier, "vertical") || height < w->minHeight)
            height = w->height;
        w->layout(width, height);
        windowResized = true;
        return;
    }
    case kObjectTitleBar: {
        SkinWindow* w = window ? window : object->window;
        if (!dragging || windowsLocked || !w || !validInstance(deck)) return;
        SkinWindowInstance& inst = *w->instances[static_cast<size_t>(deck)];
        float moveX = dx, moveY = dy;
        if (inst.placed) {
            // The pointer's positions are relative to where the window stood when they
            // were made, and the window follows the pointer: the grab point (kept as the
            // pointer's last place while dragging) goes under the pointer from the place
            // the window has, so a moved window neither takes back nor doubles the way.
            moveX = inst.placedX + dx - inst.x;
            moveY = inst.placedY + dy - inst.y;
            suppressNextPointerUpdate = true;
        }
        // For a placed window the result is placedX + dx whatever inst.x was: placed at 100 and
        // now at 130, a dx of 40 gives moveX 10 and a new x of 140.
        inst.x += moveX;
        inst.y += moveY;
        // The DJ's place from now on: it no longer goes with the main window.
        inst.placeChosen = true;
        inst.placeFollowsMain = false;
        windowMoved = true;
        if (object->valueSpecifier.empty() || !skin) return;
        // The specifier lists windows that travel along, separated by commas. They move by the
        // same distance, in the same deck's instance.
        for (const std::string& name : splitString(object->valueSpecifier, ",")) {
            for (const auto& other : skin->windows) {
                // The dragged window is skipped even if it is listed, or it would move twice.
                if (other.get() == w || !equalsNoCase(other->name, trimSpaces(name))) continue;
                other->instances[static_cast<size_t>(deck)]->x += moveX;
                other->instances[static_cast<size_t>(deck)]->y += moveY;
            }
        }
        return;
    }
    default: return;
    }
}

void SkinInterface::mouseWheel(SkinObject* object, float, float, int, int steps, int instance) {
    if (object && object->type == kObjectListBox) {
        if (SkinListBox* list = getListBox(object)) list->scrollByWheel(steps);
        return;
    }
    if (!object || (object->type != kObjectSlider && object->type != kObjectKnob)) return;
    const int deck = deckOf(object, instance);
    // Thirty wheel steps cover the whole range, so 3 steps add 0.1; the result is then held
    // between 0 and 1.
    double p = getValuePercent(object->value, object->valueSpecifier, deck) + steps / 30.0;
    p = p > 1 ? 1 : p <= 0 ? 0 : p;
    setValuePercent(object->value, object->valueSpecifier, deck, p);
}

// Returns true when the key was used up here. List boxes and text boxes get the key first, and
// Enter and Escape have a meaning of their own only if the text box leaves them.
bool SkinInterface::keyEvent(SkinObject* object, int keyCode, const std::string& text,
                             bool released, int instance) {
    // The modifier flags are updated before the object is looked at, so they stay right when
    // nothing has the focus.
    if (keyCode == 16) shiftDown = !released;
    if (keyCode == 17) ctrlDown = !released;
    if (keyCode == 18) altDown = !released;
    if (object && object->type == kObjectListBox) {
        SkinListBox* list = getListBox(object);
        return list && list->handleKey(keyCode, text, released);
    }
    SkinTextBox* box = textBoxOf(object, instance);
    if (!box) return false;
    if (box->handleKey(keyCode, text, released)) return true;
    constexpr int kEnter = 13, kEscape = 27;
    if (object->value == kOption && object->valueSpecifier == "inputbox" && keyCode == kEnter &&
        !released) {
        runPendingInput();
    } else if (keyCode == kEscape && !released) {
        const int deck = deckOf(object, instance);
        // Escape takes the focus away from this deck's instance; the check protects the index into
        // focusObject.
        if (object->window && validInstance(deck)) object->window->focusObject[deck] = nullptr;
        box->handleKey(kEscape, std::string(), true);
        return true;
    }
    return false;
}
