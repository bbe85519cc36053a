/*
 * Fills and shows the skin's popup list. A caller takes the emptied list first, appends rows and
 * headings, and shows it last, because the popup's size is read from the list's content at that
 * moment. The list is looked up anew for each menu, and the lookup gives null when the window, its
 * first tab or a list box there is absent.
 */
#include "bindings/actions/CorvanePopupRows.h"

#include "skin/Skin.h"
#include "skin/SkinTab.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "skin/widgets/SkinListBox.h"

namespace corvane {

SkinListBox* clearedPopupList(SkinInterface& ui) {
    SkinWindow* popup = ui.skin ? ui.skin->findWindow("_popupwindow") : nullptr;
    if (!popup || popup->tabGroups.empty() || popup->tabGroups[0]->tabs.empty()) return nullptr;
    SkinTab& tab = *popup->tabGroups[0]->tabs[0];
    if (tab.getObjectCount() == 0) return nullptr;
    SkinListBox* list = ui.getListBox(tab.getObject(0));
    if (list) list->clear();
    return list;
}

SkinListItem* addPopupRow(SkinListBox& list, const std::string& label, const std::string& value,
                          const std::string& specifier, int player, uint32_t colour) {
    SkinListItem* row = list.addItem({label, value, specifier, std::to_string(player)});
    // Zero means no colour here, so black cannot be asked for, while addPopupHeading applies 0 as
    // given.
    if (row && colour) row->textColour = colour;
    return row;
}

SkinListItem* addPopupHeading(SkinListBox& list, const std::string& label, uint32_t colour) {
    SkinListItem* row = list.addItem({label});
    if (row) row->textColour = colour;
    return row;
}

void showPopupList(SkinInterface& ui, SkinListBox& list, SkinWindow* window, int instance,
                   float x, float y) {
    ui.showPopupWindow(window, instance, x, y, list.getContentWidth(), list.getContentHeight(),
                       window != nullptr);
}

}  // namespace corvane
