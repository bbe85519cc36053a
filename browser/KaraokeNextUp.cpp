/*
 * Paints the coming singers and songs into a picture that is made on the first draw and then kept.
 * A draw that is due clears the picture, asks automix for the entry after deck 1's track, and
 * feeds each returned path back in to get the next one. Without a usable font just the background
 * is painted. Unset callbacks fall back to the program clock, the text layer's canvas and a
 * built-in font description.
 */
#include "browser/KaraokeNextUp.h"

#include <algorithm>

#include "browser/Automix.h"
#include "browser/PictureCanvas.h"
#include "common/Clock.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "video/Picture.h"

namespace corvane {

namespace {

constexpr const char* kFontName = "karaokefont";
constexpr const char* kDefaultFont = "<name>karaokefont</name><size>48</size><face>Arial</face>";
constexpr uint32_t kBackground = 0x800000;  // dark blue
constexpr uint32_t kSingerColour = 0xFFFFFF;
constexpr uint32_t kSongColour = 0xDEDEDE;
constexpr int kLineHeight = 64;
constexpr int kLines = 5;

}  // namespace

KaraokeNextUp::KaraokeNextUp(Automix& automix) : automix_(automix) {}

// Defined here because the header just declares Picture, and deleting it through the unique_ptr
// needs the complete type.
KaraokeNextUp::~KaraokeNextUp() = default;

void KaraokeNextUp::drawKaraokeNextUp() {
    if (!nextUpPicture_) {
        nextUpPicture_ = std::make_unique<Picture>(kWidth, kHeight);
        canvas_ = makeCanvas ? makeCanvas(*nextUpPicture_)
                             : std::make_unique<PictureCanvas>(*nextUpPicture_);
        std::string description = skinFontDescription ? skinFontDescription(kFontName) : "";
        if (description.empty()) {
            // The skin has no font of that name: a large Arial joins the skin's fonts.
            description = kDefaultFont;
            if (addSkinFont) addSkinFont(description);
        }
        font_ = canvas_->makeFont(description);
    }
    const double now = clockMs ? clockMs() : getTimeMs();
    // drawn_ lets the first call through: nextUpDrawTime_ starts at 0, so a clock still below 1000
    // ms would otherwise hold back the first picture.
    if (drawn_ && now - nextUpDrawTime_ < kRedrawMs) return;
    Picture& picture = *nextUpPicture_;
    canvas_->fillRect(0, 0, picture.width, picture.height, kBackground);

    // A walk of its own through automix's order: automix's position stays where it is.
    int position = automix_.index;
    CID3v2Tag* tag = nullptr;
    PlaylistEntryInfo* info = nullptr;
    std::string path = automix_.nextAutomixTrack(deckOneTrack ? deckOneTrack() : "", false, &tag,
                                                 &info, 1, true, &position);
    for (int line = 0; line < kLines && !path.empty() && font_; ++line) {
        const int y = line * kLineHeight;
        int singerWidth = 0;
        if (info && info->extraText && !info->extraText->empty()) {
            int height = 0;
            canvas_->measureText(*font_, *info->extraText, &singerWidth, &height);
            // A very long name is held to 1024 - 50 = 974 pixels, which still leaves the song a
            // box of 1024 - 30 - 974 = 20.
            singerWidth = std::min(singerWidth, picture.width - 50);
            canvas_->drawText(*font_, *info->extraText, picture.width - 10 - singerWidth, y,
                              singerWidth, kLineHeight, kSingerColour, true, false);
        }
        if (tag)
            canvas_->drawText(*font_, tag->getFrameText("TPE1") + " - " + tag->getFrameText("TIT2"),
                              10, y, picture.width - 30 - singerWidth, kLineHeight, kSongColour,
                              false, true);
        // Cleared before each lookup, so nothing of this line can carry over to the next.
        tag = nullptr;
        info = nullptr;
        path = automix_.nextAutomixTrack(path, false, &tag, &info, 1, true, &position);
    }
    // Set even when no line was drawn, so a picture that was merely cleared counts as changed too.
    picture.dirty = true;
    nextUpDrawTime_ = now;
    drawn_ = true;
}

}  // namespace corvane
