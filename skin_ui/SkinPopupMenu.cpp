// The popup window's menus: the base menu command that runs a chosen popup row.
#include <cstdlib>

#include "skin/Skin.h"
#include "skin/SkinObject.h"
#include "skin/SkinWindow.h"
#include "skin_ui/SkinInterface.h"
#include "skin_ui/SkinListBox.h"

namespace {
// The value id of listbox objects that host the popup list.
constexpr int32_t kValuePopupMenu = 14;
}  // namespace

void SkinInterface::menuCommand(SkinObject* listObject, const std::vector<SkinListItem*>& rows,
                                int button, int) {
    if (rows.empty() || !listObject || listObject->value != kValuePopupMenu) return;
    const SkinListItem* row = rows.front();
    auto column = [&](size_t i) { return i < row->columns.size() ? row->columns[i] : std::string(); };
    const int32_t value = valueIdFromName(column(1));
    const std::string specifier = column(2);
    const int player = std::atoi(column(3).c_str());
    if (skin)
        if (SkinWindow* popup = skin->findWindow("_popupwindow"); popup && popup->instances[0])
            popup->instances[0]->wanted = 0;
    executeActionState(value, specifier, player, false, button);
    executeActionState(value, specifier, player, true, button);
}
