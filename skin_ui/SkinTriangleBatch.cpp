// The skin interface's triangle batch as the pictures below the skin reach it: the same
// batch the skin objects use, on the device of the target picture.
#include "skin/interface/SkinInterface.h"
#include "video/Picture.h"

void SkinInterface::beginTriangles(Picture* target, bool alphaBlending, bool additive) {
    if (target && target->device) primitives.beginTriangles(*target->device, alphaBlending, additive);
}

void SkinInterface::fillRectAlpha(Picture* target, float x1, float y1, float x2, float y2,
                                  uint32_t colour, int transparency) {
    if (target && target->device)
        primitives.fillRectAlpha(*target->device, x1, y1, x2, y2, colour, transparency);
}

void SkinInterface::endTriangles(Picture* target, int flag) {
    if (target && target->device) primitives.endTriangles(*target->device, flag);
}
