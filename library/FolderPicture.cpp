// The picture that stands for a disk folder: a cover named as one, or the only picture of
// a folder that holds a single record, fitted into the box the browser draws it in.
#include <algorithm>
#include <memory>

#include "common/Strings.h"
#include "library/TagCacheDirectory.h"
#include "video/Picture.h"

namespace {

// Names that mark a picture file as the folder's cover, in any case.
constexpr const char* kCoverNamePrefixes[] = {"cd.", "folder", "front", "album"};
// A folder of at most this many entries is one record: its only picture is its cover.
constexpr int kSingleRecordEntries = 6;
// More pictures than this are scans of booklets, not a cover.
constexpr int kMostLoosePictures = 10;

bool isCoverName(const std::string& name) {
    for (const char* prefix : kCoverNamePrefixes)
        if (startsWithLiteralNoCase(name, prefix)) return true;
    return false;
}

}  // namespace

Picture* TagCacheDirectory::getFolderPicture(int width, int height) {
    // A picture made for this box is found again even when it came out smaller than the
    // box on both sides; a picture that fills the box on one side serves any box of that
    // side.
    for (const CoverCacheEntry& entry : coverCache) {
        Picture* p = entry.picture.get();
        if ((entry.boxWidth == width && entry.boxHeight == height) ||
            (p->width == width && p->height <= height) ||
            (p->width <= width && p->height == height))
            return p;
    }

    std::string chosen, loose;
    int looseCount = 0;
    for (const std::string& name : fileNames) {
        if (!isPictureFileName(name)) continue;
        if (isCoverName(name)) {
            chosen = name;
            break;
        }
        ++looseCount;
        loose = name;
    }
    if (chosen.empty()) {
        if (loose.empty() || looseCount >= kMostLoosePictures ||
            getEntryCountHeld() >= kSingleRecordEntries)
            return nullptr;
        chosen = loose;
    }

    auto picture = std::make_shared<Picture>();
    picture->loadFile(path + chosen);
    if ((picture->width > width || picture->height > height) && width > 0 && height > 0 &&
        picture->width > 0 && picture->height > 0) {
        const double factor =
            std::min(double(width) / picture->width, double(height) / picture->height);
        std::unique_ptr<Picture> fitted = picture->scaled(
            int(picture->width * factor), int(picture->height * factor), kScaleSpline36);
        if (!fitted) return nullptr;
        picture = std::shared_ptr<Picture>(fitted.release());
    }
    if (picture->width <= 0) return nullptr;
    coverCache.push_back({width, height, picture});
    return picture.get();
}
