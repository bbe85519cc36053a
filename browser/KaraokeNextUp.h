#pragma once
// The karaoke next-up picture: while karaoke mode is on and a deck stands still without
// video, the deck's video drawing shows who sings next. For the coming entries of the list
// automix plays, the singer on the right and the artist and title on the left, five lines
// at most, redrawn at most once a second. UI thread.
#include <functional>
#include <memory>
#include <string>

#include "browser/PanelCanvas.h"

class Picture;

namespace corvane {

class Automix;

class KaraokeNextUp {
public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 576;
    static constexpr double kRedrawMs = 1000;

    explicit KaraokeNextUp(Automix& automix);
    ~KaraokeNextUp();
    KaraokeNextUp(const KaraokeNextUp&) = delete;
    KaraokeNextUp& operator=(const KaraokeNextUp&) = delete;

    // Makes the picture on the first call and redraws it when a second has passed.
    void drawKaraokeNextUp();
    Picture* getPicture() const { return nextUpPicture_.get(); }

    // The program clock (ms); deck 1's track (empty: none); the skin's description of a
    // font by name (empty when the skin has no font of that name) and the addition of one;
    // the canvas that draws into the picture (the text layer's when unset).
    std::function<double()> clockMs;
    std::function<std::string()> deckOneTrack;
    std::function<std::string(const std::string& name)> skinFontDescription;
    std::function<void(const std::string& description)> addSkinFont;
    std::function<std::unique_ptr<PanelCanvas>(Picture& target)> makeCanvas;

private:
    Automix& automix_;
    std::unique_ptr<Picture> nextUpPicture_;
    std::unique_ptr<PanelCanvas> canvas_;
    std::unique_ptr<PanelFont> font_;
    double nextUpDrawTime_ = 0;
    bool drawn_ = false;
};

}  // namespace corvane
