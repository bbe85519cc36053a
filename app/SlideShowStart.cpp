// The main object's picture slide show: one for the run, pointed at the configured folder.
#include "app/Corvane.h"
#include "library/TagCacheDirectory.h"

namespace corvane {

PictureSlideShow* Corvane::startSlideShow() {
    if (!slideShow) {
        PictureSlideShow::Options options;
        options.log = [this](const std::string& line) { log(line); };
        slideShow = std::make_unique<PictureSlideShow>(std::move(options));
    }
    slideShow->setInterval(slideShowTime);
    // The folder's listing is read here, on the calling thread: a picture folder holds no
    // tracks, so this is a directory read.
    TagCacheDirectory* folder = nullptr;
    if (library && !slideShowFolder.empty())
        folder = library->getDirectory(slideShowFolder, false, false, false, 0);
    slideShow->setFolder(folder);
    return slideShow.get();
}

}  // namespace corvane
