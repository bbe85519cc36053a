/*
 * Ties a rectangle to a picture it does not own, reading it from tagged text or copying it, and
 * cuts that area out as a new picture.
 */
#include "skin/SkinImageRef.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "video/Picture.h"

SkinImageRef::SkinImageRef(const std::string& text, Picture* picture) : picture(picture) {
    const std::string lowered = toLowerCase(text);
    name = getTagValue(text, lowered, "name", "");
    rect = std::make_unique<SkinRect>(getTagValue(text, lowered, "position", ""));
}

SkinImageRef::SkinImageRef(Picture* picture, const SkinRect& source)
    : picture(picture), rect(std::make_unique<SkinRect>()) {
    rect->assign(source);
}

std::unique_ptr<Picture> SkinImageRef::extractPicture() const {
    auto result = std::make_unique<Picture>();
    const int w = truncateToInt(rect->width), h = truncateToInt(rect->height);
    result->create(w, h);
    if (!picture) return result;
    // A plain copy keeps the source's alpha bytes as they are; the new picture reads them
    // the way the source does.
    const PictureAlpha saved = picture->alphaState;
    // The shared source is itself switched to opaque for the blit and then restored, although the
    // method is const, so nothing else may draw from that picture meanwhile.
    picture->alphaState = PictureAlpha::opaque;
    picture->blit(result.get(), 0, 0, w, h, truncateToInt(rect->x), truncateToInt(rect->y));
    picture->alphaState = saved;
    result->alphaState = saved;
    return result;
}
