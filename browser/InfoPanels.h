#pragma once
// The information panels a browser list can cover its rows with: one about the selected
// track (title, artist, length, a table of its fields, its stored waveform and path) and
// one about the folder or playlist the list shows (its picture, name, totals and, for a
// smart list, its rules). The list widget paints the panel's background and frame and
// calls these with the panel's rectangle.
//
// UI thread, while the list draws.
#include <cstdint>
#include <functional>
#include <memory>

#include "browser/PanelCanvas.h"

class CID3v2Tag;
class TagCache;
class TagCacheDirectory;

namespace corvane {

struct PanelRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

class InfoPanels {
public:
    // The side of the cover or folder picture for a panel of width x height.
    static int pictureSize(int width, int height);
    // How long ago (now - played, seconds) a track was last played, as the panel says it:
    // the date with the year, the date with the days since, or the time alone.
    static std::string lastPlayedText(int64_t played, int64_t now);
    // The rating 0..255 as "80% ****", or "No Rating".
    static std::string ratingText(int rating, int stars);

    // Both return false (the list draws nothing more); nothing is drawn without a tag or
    // a folder.
    bool drawRowInfoPanel(PanelCanvas& canvas, CID3v2Tag* tag, const PanelRect& rect);
    bool drawListInfoPanel(PanelCanvas& canvas, TagCacheDirectory* folder, const PanelRect& rect);

    // The skin's zoom; the track panel's fonts are sized by it once, at its first drawing.
    double zoom = 1;
    // The stored waveforms the track panel draws (none without a library).
    TagCache* library = nullptr;
    // The wall clock (seconds since 1970) the last-played times are measured against.
    std::function<int64_t()> wallSeconds;

private:
    struct Fonts {
        std::unique_ptr<PanelFont> big, medium, small;
        bool made = false;
    };
    void makeFonts(PanelCanvas& canvas, Fonts& fonts, int big, int medium, int small);

    Fonts trackFonts_, folderFonts_;
};

}  // namespace corvane
