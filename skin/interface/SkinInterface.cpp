/*
 * Gives the base class its simplest behaviour: action lookup, drag bookkeeping and two drawing
 * calls. Drawing goes straight on to the shared primitives, while beginDrag leaves the drag in
 * public fields that a later drop can read. The handlers with empty bodies let a subclass override
 * just the events it needs.
 */
#include "skin/interface/SkinInterface.h"

#include "common/Strings.h"

// Touches no member, as lookups from loader threads require; an unmatched text gives kActionNone.
int32_t SkinInterface::actionIdFromName(const std::string& text) {
    if (equalsNoCase(text, "default") || equalsNoCase(text, "kill")) return kActionDefault;
    if (equalsNoCase(text, "reset")) return kActionReset;
    return kActionNone;
}

void SkinInterface::dropFiles(SkinObject*, int, const std::vector<std::string>&, float, float) {}

void SkinInterface::receiveCommandLine(const std::string&) {}
void SkinInterface::renderControllerDisplay(corvane::HIDDevice*, corvane::HIDObject*, int, int) {}

void SkinInterface::listHeaderClick(SkinObject*, int, int) {}

void SkinInterface::beginDrag(SkinObject* source, int32_t value,
                              const std::vector<std::string>& items) {
    // The source is not owned, but the items are copied.
    dragSource = source;
    dragValue = value;
    draggedItems = items;
    listDragRunning = true;
}

void SkinInterface::beginListDrag(SkinObject*, const std::vector<SkinListItem*>&) {}

void SkinInterface::deleteListRow(SkinObject*, SkinListItem*, bool&) {}

void SkinInterface::drawPicture(gfx::Device& target, int x, int y, int width, int height,
                                Picture* picture, int sourceX, int sourceY) {
    primitives.drawPicture(target, x, y, width, height, picture, sourceX, sourceY);
}

void SkinInterface::fillRect(gfx::Device& target, int x1, int y1, int x2, int y2,
                             uint32_t colour) {
    primitives.fillRect(target, x1, y1, x2, y2, colour);
}
