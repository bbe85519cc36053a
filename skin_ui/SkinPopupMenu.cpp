// The popup window and its menus: placing "_popupwindow" inside a monitor's work area,
// filling its list from ".lst" line menus and "<popupmenu>" item menus, and the base menu
// command that runs a chosen popup row.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "common/Files.h"
#include "common/Strings.h"
#include "common/TagText.h"
#include "platform/window/WindowSystem.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace {

// The value id of listbox objects that host the popup list.
constexpr int32_t kValuePopupMenu = skinvalues::kPopupMenu;
// A skin without a window of this name has no popup list, and the functions below then do nothing.
constexpr const char* kPopupWindow = "_popupwindow";
// Pixels around and between a menu's rows: enough that a row reads apart from the next and
// from the menu's edge.
constexpr int kPopupPadding = 6;

// The popup's list box has to be the first object of the first tab of its first group, as this is
// the only place looked at. Anything empty on the way gives null.
SkinObject* firstObject(SkinWindow* window) {
    if (!window || window->tabGroups.empty() || window->tabGroups[0]->tabs.empty()) return nullptr;
    SkinTab& tab = *window->tabGroups[0]->tabs[0];
    return tab.getObjectCount() > 0 ? tab.getObject(0) : nullptr;
}

// The first <condition> element of text with its own nested conditions inside it (the
// tag reader stops at the first closing tag, which would belong to the innermost one).
// Returns the element's value, and text without the element in rest.
std::string takeCondition(const std::string& text, std::string& rest) {
    // Tags are found in the lowered copy and cut from the original, which relies on both having
    // the same length.
    const std::string lowered = toLowerCase(text);
    static const std::string open = "<condition>", close = "</condition>";
    const size_t start = lowered.find(open);
    // Set first, so that both early returns hand back the whole text. rest must be a different
    // string from text, which is read again after rest is written.
    rest = text;
    if (start == std::string::npos) return std::string();
    size_t at = start + open.size();
    // Counts the open elements to find the closing tag that matches the first one.
    // "<condition>A<condition>B</condition></condition>C" returns "A<condition>B</condition>" and
    // leaves "C" in rest.
    int depth = 1;
    while (depth > 0) {
        const size_t nextOpen = lowered.find(open, at);
        const size_t nextClose = lowered.find(close, at);
        if (nextClose == std::string::npos) return std::string();  // unclosed: no condition
        if (nextOpen != std::string::npos && nextOpen < nextClose) {
            ++depth;
            at = nextOpen + open.size();
        } else {
            --depth;
            at = nextClose + close.size();
        }
    }
    const size_t valueStart = start + open.size();
    // at stands just behind the matching closing tag, so the value ends one tag length earlier.
    const size_t valueEnd = at - close.size();
    rest = text.substr(0, start) + text.substr(at);
    return text.substr(valueStart, valueEnd - valueStart);
}

std::string tag(const std::string& text, const char* name, const std::string& fallback) {
    return getTagValueOrDefault(text, toLowerCase(text), name, fallback);
}

// Anything else, including an empty text, counts as no.
bool isYes(const std::string& text) {
    return equalsNoCase(text, "yes") || equalsNoCase(text, "true") || text == "1";
}

// Blank lines are kept, because line menus pair lines by their position. A line break at the end
// adds an empty last line: "a" and "b", each with its break, give three entries.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    // A lone CR separates lines only in a text without a single LF.
    const char separator = text.find('\n') != std::string::npos ? '\n' : '\r';
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        // Files written on Windows end their lines in CR LF.
        if (separator == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

}  // namespace

// Connects popup placement to the window system. Both callbacks hold a reference, so windows must
// outlive them; they ask anew on each call and so follow a changed monitor setup.
void SkinInterface::usePopupPlacementOf(win::WindowSystem& windows) {
    monitors = [&windows] {
        std::vector<PopupMonitor> out;
        // The order left, top, right, bottom matters: showPopupWindow reads these by index.
        for (const win::MonitorInfo& m : windows.getMonitors())
            out.push_back({{m.full.left, m.full.top, m.full.right, m.full.bottom},
                           {m.work.left, m.work.top, m.work.right, m.work.bottom}});
        return out;
    };
    cursorPosition = [&windows](int& x, int& y) { windows.getCursorPosition(x, y); };
}

SkinListBox* SkinInterface::popupList() {
    SkinObject* host = firstObject(skin ? skin->findWindow(kPopupWindow) : nullptr);
    return host ? getListBox(host) : nullptr;
}

// Creates the list box on first use and returns the same one from then on. It belongs to the
// object's first state, so all instances of a window share it. Gives null for other kinds of
// object.
SkinListBox* SkinInterface::listBoxOf(SkinObject* object) {
    if (!object || object->type != kObjectListBox || !object->states[0]) return nullptr;
    SkinObjectState& state = *object->states[0];
    if (!state.listBox) {
        state.listBox = std::make_unique<SkinListBox>(this, object->position.get(), object);
        if (skin) {
            state.listBox->setFont(skin->getFont("default"));
            state.listBox->setBoldFont(skin->getFont("defaultbold"));
        }
        // The popup list's four columns, and a menu's room around and between its rows;
        // other lists get theirs from the application.
        if (object->value == kValuePopupMenu) {
            // Rows are filled in this order by loadPopupMenu and showTabOrderList, and menuCommand
            // reads them back by index, so a change here has to be made in all of them.
            state.listBox->setColumns({"Text", "Value", "ValueSpecifier", "Player"});
            state.listBox->padding = kPopupPadding;
        }
    }
    return state.listBox.get();
}

// Runs the first of the chosen rows, and only for the popup list; other lists are ignored.
void SkinInterface::menuCommand(SkinObject* listObject, const std::vector<SkinListItem*>& rows,
                                int button, int) {
    if (rows.empty() || !listObject || listObject->value != kValuePopupMenu) return;
    const SkinListItem* row = rows.front();
    // A row with too few columns reads as empty text, which makes a missing player 0.
    auto column = [&](size_t i) { return i < row->columns.size() ? row->columns[i] : std::string(); };
    const int32_t value = valueIdFromName(column(1));
    // The row's texts are copied before the action runs, because an action that opens another menu
    // clears this list and its rows.
    const std::string specifier = column(2);
    const int player = std::atoi(column(3).c_str());
    // Hidden before the action and not after it: a row that opens a further menu shows the same
    // window again, and hiding it later would close that menu.
    if (skin)
        if (SkinWindow* popup = skin->findWindow(kPopupWindow); popup && popup->instances[0])
            popup->instances[0]->wanted = 0;
    executeActionState(value, specifier, player, false, button);
    executeActionState(value, specifier, player, true, button);
}

// Works in screen pixels: the place is converted from the window's units, fitted to a monitor and
// converted back at the end. width and height stay in window units throughout. Without a window,
// the pointer's place replaces x and y.
void SkinInterface::showPopupWindow(SkinWindow* window, int instance, float x, float y,
                                    float width, float height, bool relative) {
    SkinWindow* popup = skin ? skin->findWindow(kPopupWindow) : nullptr;
    if (!popup || !popup->instances[0]) return;
    instance = std::clamp(instance, 0, kWindowInstances - 1);
    double scale = 1;
    float originX = skin->originX, originY = skin->originY;
    if (window) {
        // The instance's place is added before zooming, as it is stored unzoomed. With the
        // instance at 50, x 20, zoom 2 and origin 100, the popup starts at pixel 240.
        if (relative && window->instances[size_t(instance)]) {
            x += window->instances[size_t(instance)]->x;
            y += window->instances[size_t(instance)]->y;
        }
        scale = window->displayZoom > 0 ? window->displayZoom : 1;
        if (scale != 1) {
            x = float(x * scale);
            y = float(y * scale);
        }
        x += originX;
        y += originY;
    } else if (cursorPosition) {
        int cx = 0, cy = 0;
        cursorPosition(cx, cy);
        x = float(cx);
        y = float(cy);
    }
    // Has to live to the end of the function, since monitor points into it.
    const std::vector<PopupMonitor> screens = monitors ? monitors() : std::vector<PopupMonitor>{};
    // The right and bottom edges are left out, so with two screens side by side pixel 1920 belongs
    // to the second one and not to both.
    auto holding = [&](float px, float py) -> const PopupMonitor* {
        for (const PopupMonitor& m : screens)
            if (px >= float(m.full[0]) && px < float(m.full[2]) && py >= float(m.full[1]) &&
                py < float(m.full[3]))
                return &m;
        return nullptr;
    };
    const PopupMonitor* monitor = holding(x, y);
    // A point outside all monitors falls back to the one under the pointer; if that fails as well,
    // the popup is not fitted at all.
    if (!monitor && cursorPosition) {
        int cx = 0, cy = 0;
        cursorPosition(cx, cy);
        monitor = holding(float(cx), float(cy));
    }
    float top = y;
    if (monitor) {
        const float left = float(monitor->work[0]), workTop = float(monitor->work[1]);
        const float right = float(monitor->work[2]), bottom = float(monitor->work[3]);
        top = std::max(y, workTop);
        const float tall = float(height * scale);
        if (top + tall > bottom) {
            // A popup that would hang over the bottom is moved up: with a work area from 0 to
            // 1040, 300 pixels at 900 start at 740.
            if (tall <= bottom - workTop) {
                top = bottom - tall;
            } else {
                // A popup taller than the work area starts at its top and is shortened; the height
                // is divided by the scale because layout takes unzoomed units.
                top = workTop;
                height = float((bottom - workTop) / scale);
            }
        }
        const float wide = float(width * scale);
        // The right edge is corrected first and the left one last, so a popup wider than the area
        // keeps its left side visible.
        if (x + wide > right) x = right - wide;
        x = std::max(x, left);
    }
    SkinWindowInstance& place = *popup->instances[0];
    // Reverses the conversion above: pixel 240 with origin 100 and zoom 2 is stored as 70. Without
    // a window the pixels are stored unchanged.
    place.x = float((x - (window ? originX : 0)) / (window ? scale : 1));
    place.y = float((top - (window ? originY : 0)) / (window ? scale : 1));
    windowsChanged = true;
    popup->layout(width, height);
    place.wanted = 1;
    // The list gets the focus and the popup becomes the active window, so keys can go to the menu.
    // The popup uses instance 0, whichever instance opened it.
    popup->focusObject[0] = firstObject(popup);
    skin->activeWindow = popup;
    skin->activeInstance = 0;
}

// Fills the popup list from a menu file and shows it if asked. The list returned is the shared
// one, so the next menu replaces its rows. Null means the skin has no popup list.
SkinListBox* SkinInterface::loadPopupMenu(SkinWindow* window, int instance,
                                          const std::string& menu, int deck,
                                          const std::string& valueText, float x, float y, int,
                                          bool show) {
    SkinListBox* list = popupList();
    if (!list) return nullptr;
    list->clear();

    std::string path;
    // The name is tried as a path first, then as a ".lst" file in the skin's folder. If neither
    // exists the text stays empty and so does the list.
    if (!menu.empty() && fileExists(menu)) path = menu;
    else if (!menu.empty() && fileExists(skin->folder + menu + ".lst")) path = skin->folder + menu + ".lst";
    std::string text = path.empty() ? std::string() : readFileToString(path);
    // Done before the text is parsed, so the placeholder works in labels, specifiers and
    // conditions alike.
    if (!valueText.empty()) text = replaceAll(text, "%value%", valueText);
    const std::string deckText = std::to_string(deck);

    // The content decides the format, not the file's name.
    if (toLowerCase(text).find("<popupmenu>") == std::string::npos) {
        // Pairs of lines: the row's label, then the script line it runs.
        const std::vector<std::string> lines = text.empty() ? std::vector<std::string>{} : splitLines(text);
        // A last line without a partner is dropped, which also removes the empty entry left by a
        // final line break.
        for (size_t k = 0; k + 1 < lines.size(); k += 2)
            list->addItem({lines[k], "ExecuteScript", "script:" + lines[k + 1], deckText});
    } else {
        const std::string lowered = toLowerCase(text);
        size_t from = 0, end = 0;
        for (;;) {
            std::string item = findTagValueInLowered(text, lowered, "item", from, end);
            // The search reports the end of the item it found; an end that has not moved past from
            // means there are no more.
            if (end <= from) break;
            from = end;
            std::string fields;
            // The condition is taken out first, because its value, valuespecifier and player tags
            // have the same names as the item's own and could be read in their place.
            std::string condition = takeCondition(item, fields);
            bool shown = true;
            // Each turn tests one condition and goes on with the one nested in it, so a row shows
            // only if the whole chain holds; the first failure ends the loop.
            while (shown && !condition.empty()) {
                std::string own;
                const std::string nested = takeCondition(condition, own);
                std::string player = tag(own, "player", deckText);
                if (player == "%player%") player = deckText;
                const bool active = isActive(valueIdFromName(tag(own, "value", "")),
                                             tag(own, "valuespecifier", ""),
                                             std::atoi(player.c_str()), window);
                // Without invert the value has to be active; with it, the value has to be
                // inactive.
                shown = active != isYes(tag(own, "invert", "no"));
                condition = nested;
            }
            if (!shown) continue;
            const std::string value = tag(fields, "value", "");
            const std::string specifier = tag(fields, "valuespecifier", "");
            std::string player = tag(fields, "player", deckText);
            if (player == "%player%") player = deckText;
            const int playerNumber = std::atoi(player.c_str());
            const int32_t valueId = valueIdFromName(value);
            std::string name = tag(fields, "name", "");
            // An item without a name shows the text its value has at the moment the menu is
            // loaded.
            if (name.empty()) name = getValueText(valueId, specifier, playerNumber);
            SkinListItem* row = list->addItem({name, value, specifier, player});
            const std::string colour = tag(fields, "color", "");
            if (!colour.empty()) row->textColour = skin->parseColor(colour);
            const std::string colour2 = tag(fields, "color2", "");
            // Comes after "color", so for an active value the second colour replaces the first.
            if (!colour2.empty() && isActive(valueId, specifier, playerNumber, window))
                row->textColour = skin->parseColor(colour2);
            if (isYes(tag(fields, "boldonactive", "no")) &&
                isActive(valueId, specifier, playerNumber, window))
                list->setHighlightedRow(int(list->getItemCount()) - 1);
        }
    }
    // Placed after filling, as the popup takes its size from the rows. Without show, the caller
    // just gets the filled list.
    if (show)
        showPopupWindow(window, instance, x, y, list->getContentWidth(), list->getContentHeight(),
                        true);
    return list;
}
