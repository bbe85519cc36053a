#pragma once
// A font of the skin, by its name in the skin file. Two faces of the same description
// are kept: the text font for measuring and drawing into pictures, made at once, and
// the drawing font for the device, made on first use with the printable ASCII glyphs
// rendered ahead.
#include <cstdint>
#include <memory>
#include <string>

namespace gfx {
class Font;
}

class SkinFont {
public:
    static constexpr uint32_t kAntialiasedQuality = 4;
    static constexpr uint32_t kClearTypeQuality = 5;

    // text: <name>, <face>, <bold>, <pointsize>, <size>, <cleartype>, <angle>.
    explicit SkinFont(const std::string& text);
    // A copy of the description with faces of its own (text boxes keep such copies).
    SkinFont(const SkinFont& other);
    SkinFont& operator=(const SkinFont&) = delete;
    virtual ~SkinFont();

    // Makes the text font again from the fields; the drawing font follows on next use.
    void recreate();
    // A positive step moves the height away from 0; a negative one towards 0, but only
    // while its size is above 2.
    void changeSize(int32_t step);
    // The device's text font; null when no face can be loaded.
    gfx::Font* getDrawingFont();
    gfx::Font* textFont() const { return gdiFont.get(); }

    std::string name;
    std::string face = "Arial";
    float weight = 400;
    // Negative: the em height in pixels at 96 dots per inch; positive: the cell height.
    float height = 14;
    uint32_t quality = kClearTypeQuality;
    int32_t angle = 0;  // tenths of a degree
    // The steps the DJ took on this font (a list's enlarge and shrink), net. A zoom
    // changes the height too, but is no choice of theirs to keep.
    int32_t chosenSteps = 0;
    std::unique_ptr<gfx::Font> gdiFont;
    std::unique_ptr<gfx::Font> d3dFont;
    bool created = false;

private:
    std::unique_ptr<gfx::Font> makeFace() const;
};
