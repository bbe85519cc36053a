#pragma once
// A panel canvas that draws into a picture with the text layer: the karaoke next-up
// picture is drawn this way, and so is any panel drawn off screen.
#include "browser/PanelCanvas.h"

namespace corvane {

class PictureCanvas : public PanelCanvas {
public:
    explicit PictureCanvas(Picture& target) : target_(target) {}

    // The description's face (Arial when none), <size> as the cell height in pixels (14
    // when none) and <bold>; plain greyscale coverage, so a picture looks the same wherever
    // it is made.
    std::unique_ptr<PanelFont> makeFont(const std::string& description) override;
    void measureText(PanelFont& font, const std::string& text, int* width, int* height) override;
    void drawText(PanelFont& font, const std::string& text, int x, int y, int width, int height,
                  uint32_t colour, bool alignRight, bool ellipsis) override;
    void drawPicture(Picture& picture, int x, int y) override;
    void fillRect(int x1, int y1, int x2, int y2, uint32_t colour) override;

private:
    Picture& target_;
};

}  // namespace corvane
