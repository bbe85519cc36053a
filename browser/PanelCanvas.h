#pragma once
// What the information panels and the karaoke next-up picture draw with: the skin
// interface's text, measuring and picture operations on one drawing target (a list's
// surface, or a picture). Colours are 0x00BBGGRR values; text is one line, left-aligned
// unless said otherwise.
#include <cstdint>
#include <memory>
#include <string>

class Picture;

namespace corvane {

// A font made from a skin font description; its owner keeps it.
class PanelFont {
public:
    virtual ~PanelFont() = default;
};

class PanelCanvas {
public:
    virtual ~PanelCanvas() = default;
    // description: the skin's font text ("<face>Arial</face><size>18</size><bold>yes</bold>").
    // Null when no face can be had.
    virtual std::unique_ptr<PanelFont> makeFont(const std::string& description) = 0;
    // The size of one line of text in the font.
    virtual void measureText(PanelFont& font, const std::string& text, int* width, int* height) = 0;
    // One line in the box; alignRight puts it at the box's right edge; ellipsis ends a text
    // too wide for the box in "...", otherwise it is cut at the box.
    virtual void drawText(PanelFont& font, const std::string& text, int x, int y, int width,
                          int height, uint32_t colour, bool alignRight, bool ellipsis) = 0;
    // The whole picture, 1:1, with its top left corner at (x, y).
    virtual void drawPicture(Picture& picture, int x, int y) = 0;
    // [x1, x2) x [y1, y2).
    virtual void fillRect(int x1, int y1, int x2, int y2, uint32_t colour) = 0;
};

}  // namespace corvane
