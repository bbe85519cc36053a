#pragma once
// The popup list the application's menus fill: rows of label, action value name,
// specifier and player, with the heading colours the menus use.
#include <cstdint>
#include <string>

class SkinInterface;
class SkinListBox;
class SkinListItem;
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
