#pragma once
// Covers from tags, links and files beside the audio become Pictures: the tag layer finds
// the bytes and asks this loader, which the application registers at start-up.
#include <memory>

#include "tags/CoverArt.h"
#include "video/Picture.h"

class PictureCover : public CoverPicture {
public:
    explicit PictureCover(std::unique_ptr<Picture> picture) : picture(std::move(picture)) {}
    int getWidth() const override { return picture->width; }
    int getHeight() const override { return picture->height; }
    std::unique_ptr<Picture> picture;
};

class PictureCoverLoader : public CoverPictureLoader {
public:
    std::unique_ptr<CoverPicture> loadFromMemory(const std::string& mime,
                                                 const std::string& bytes) override;
    std::unique_ptr<CoverPicture> loadFile(const std::string& path) override;
    // Covers are made smaller with Spline36.
    std::unique_ptr<CoverPicture> scaled(const CoverPicture& picture, int width,
                                         int height) override;
};

// The loader the application registers; it lives as long as the program.
PictureCoverLoader& pictureCoverLoader();

// The picture of a cover this loader made; null for any other.
Picture* coverPicture(CoverPicture* cover);
