/*
 * Decodes cover bytes or files into Pictures and wraps them as the covers the tag layer handles.
 */
#include "video/CoverPictures.h"

namespace {

// Null when nothing was decoded, so the tag goes on to its next source.
std::unique_ptr<CoverPicture> coverOf(std::unique_ptr<Picture> picture) {
    // The loaders ignore the decoder's own result and rely on this test, so the picture must not
    // be null here.
    if (!picture->hasPixels()) return nullptr;
    return std::make_unique<PictureCover>(std::move(picture));
}

}  // namespace

std::unique_ptr<CoverPicture> PictureCoverLoader::loadFromMemory(const std::string& mime,
                                                                 const std::string& bytes) {
    auto picture = std::make_unique<Picture>();
    picture->loadFromMemory(mime, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return coverOf(std::move(picture));
}

std::unique_ptr<CoverPicture> PictureCoverLoader::loadFile(const std::string& path) {
    auto picture = std::make_unique<Picture>();
    picture->loadFile(path);
    return coverOf(std::move(picture));
}

std::unique_ptr<CoverPicture> PictureCoverLoader::scaled(const CoverPicture& cover, int width,
                                                         int height) {
    // Only covers that hold a Picture can be scaled; any other kind gives null.
    const auto* ours = dynamic_cast<const PictureCover*>(&cover);
    if (!ours) return nullptr;
    return coverOf(ours->picture->scaled(width, height, kScaleSpline36));
}

PictureCoverLoader& pictureCoverLoader() {
    static PictureCoverLoader loader;
    return loader;
}

// A null cover also gives null. The cover keeps ownership, so the result must not be used after
// the cover is gone.
Picture* coverPicture(CoverPicture* cover) {
    auto* ours = dynamic_cast<PictureCover*>(cover);
    return ours ? ours->picture.get() : nullptr;
}
