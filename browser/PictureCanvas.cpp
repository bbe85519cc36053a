/*
 * Carries out the panel drawing calls on a Picture held by reference, which must outlive the
 * canvas. Fonts come from makeFont as text layer faces, and measuring and drawing go through that
 * face. Text and picture drawing mark the target as changed.
 */
#include "browser/PictureCanvas.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "platform/gfx/Font.h"
#include "video/Picture.h"

namespace corvane {

namespace {

// The measuring and drawing calls cast PanelFont to this type unchecked, so they must be given a
// font made by this class.
struct TextFont : PanelFont {
    std::unique_ptr<gfx::Font> face;
};

// 0x00BBGGRR to the text layer's 0xRRGGBB.
uint32_t toRgb(uint32_t colour) {
    // Swaps the red and blue bytes and keeps green: 0xE1552D becomes 0x2D55E1.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

}  // namespace

std::unique_ptr<PanelFont> PictureCanvas::makeFont(const std::string& description) {
    const std::string lowered = toLowerCase(description);
    gfx::FontSpec spec;
    spec.family = getTagValue(description, lowered, "face", "Arial");
    spec.weight = parseBool(getTagValue(description, lowered, "bold", "")) ? 700 : 400;
    spec.height = float(parseInt(getTagValue(description, lowered, "size", "14")));
    spec.lcd = false;
    auto font = std::make_unique<TextFont>();
    font->face = gfx::Font::create(spec, nullptr);
    // Null instead of a font without a face, because the other methods use face without a test.
    if (!font->face) return nullptr;
    return font;
}

void PictureCanvas::measureText(PanelFont& font, const std::string& text, int* width, int* height) {
    static_cast<TextFont&>(font).face->measure(text, width, height);
}

void PictureCanvas::drawText(PanelFont& font, const std::string& text, int x, int y, int width,
                             int height, uint32_t colour, bool alignRight, bool ellipsis) {
    if (!target_.hasPixels() || width <= 0 || height <= 0) return;
    // The text layer takes edges, not a size: x 10 with width 100 gives a right edge of 110.
    const gfx::Rect box{x, y, x + width, y + height};
    static_cast<TextFont&>(font).face->drawToPixels(
        reinterpret_cast<uint32_t*>(target_.pixels), target_.width, target_.height, target_.width,
        text, box, toRgb(colour), alignRight ? gfx::TextAlign::Right : gfx::TextAlign::Left,
        ellipsis);
    target_.dirty = true;
}

void PictureCanvas::drawPicture(Picture& picture, int x, int y) {
    picture.blit(&target_, x, y, picture.width, picture.height, 0, 0);
    target_.dirty = true;
}

void PictureCanvas::fillRect(int x1, int y1, int x2, int y2, uint32_t colour) {
    target_.fillRect(x1, y1, x2, y2, colour);
}

}  // namespace corvane
