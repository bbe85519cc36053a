#pragma once
// A named rectangle on a picture: object pictures, window edges and icons draw with it.
// The picture belongs to the skin's picture cache; the rectangle to the reference.
#include <memory>
#include <string>

#include "skin/SkinRect.h"

class Picture;

class SkinImageRef {
public:
    SkinImageRef() : rect(std::make_unique<SkinRect>()) {}
    // text: an <element> (<name>, <position>) on the picture of its <elements>.
    SkinImageRef(const std::string& text, Picture* picture);
    // No name; the rectangle's values copied.
    SkinImageRef(Picture* picture, const SkinRect& source);
    virtual ~SkinImageRef() = default;

    // A new picture of the rectangle's size holding a plain copy of the rectangle; blank
    // without a picture.
    std::unique_ptr<Picture> extractPicture() const;

    std::string name;
    Picture* picture = nullptr;
    std::unique_ptr<SkinRect> rect;
};
