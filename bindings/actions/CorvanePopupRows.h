#pragma once
// The popup list the application's menus and buttons fill: rows of the four popup columns
// (label, action value name, specifier, player), with the heading colours the menus use,
// shown sized to their content.
#include <cstdint>
#include <string>

#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/CorvaneSkinInterface.h"
#include "skin/widgets/SkinListBox.h"

class SkinInterface;
class SkinWindow;

namespace corvane {

// Heading and lesser-group text colours (0x00BBGGRR).
constexpr uint32_t kPopupSilver = 0xC0C0C0;
constexpr uint32_t kPopupGrey = 0x808080;
constexpr uint32_t kPopupDarkGrey = 0x606060;

// The list of the first object of "_popupwindow", emptied; null without that window.
SkinListBox* clearedPopupList(SkinInterface& ui);
// Appends a row; colour 0 keeps the list's own.
SkinListItem* addPopupRow(SkinListBox& list, const std::string& label, const std::string& value,
                          const std::string& specifier, int player, uint32_t colour = 0);
// A heading row: a label alone in its colour.
SkinListItem* addPopupHeading(SkinListBox& list, const std::string& label, uint32_t colour);
// Shows the popup sized to its rows; without a window at the pointer.
void showPopupList(SkinInterface& ui, SkinListBox& list, SkinWindow* window, int instance,
                   float x, float y);

}  // namespace corvane

namespace corvane::actions {

// The popup window's list, emptied; null when the skin has no popup window.
inline SkinListBox* beginPopup(ActionCall& c) {
    return c.ui.loadPopupMenu(c.window, 0, std::string(), c.deck, std::string(), 0, 0, 0, false);
}

// Shows the filled list at the pointer.
inline void showPopup(ActionCall& c, SkinListBox& list) {
    showPopupList(c.ui, list, nullptr, 0, 0, 0);
}

// A slot or deck number in the two digits popup specifiers carry.
inline std::string twoDigits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// A colour given as 0xRRGGBB in the list's 0x00BBGGRR order.
constexpr uint32_t rgbColour(uint32_t rgb) {
    return ((rgb & 0xff) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 0xff);
}

}  // namespace corvane::actions
