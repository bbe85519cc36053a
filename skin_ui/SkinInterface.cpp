/*
 * Supplies the fallback behaviour of a skin interface: a small action vocabulary and event
 * handlers that do nothing.
 */
#include "skin_ui/SkinInterface.h"

#include "common/Strings.h"

// Letter case is ignored; other text, the empty string included, gives kActionNone.
int32_t SkinInterface::actionIdFromName(const std::string& text) {
    if (equalsNoCase(text, "default") || equalsNoCase(text, "kill")) return kActionDefault;
    if (equalsNoCase(text, "reset")) return kActionReset;
    return kActionNone;
}

void SkinInterface::dropFiles(SkinObject*, int, const std::vector<std::string>&, float, float) {}

void SkinInterface::receiveCommandLine(const std::string&) {}

void SkinInterface::listHeaderClick(SkinObject*, int, int) {}

void SkinInterface::beginListDrag(SkinObject*, const std::vector<SkinListItem*>&) {}

void SkinInterface::deleteListRow(SkinObject*, SkinListItem*, bool&) {}
