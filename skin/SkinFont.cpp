/*
 * Turns a font element's text into a description and builds gfx fonts from it. Both constructors
 * and changeSize end in recreate, which makes the text font and drops the drawing font;
 * getDrawingFont builds that one again on demand. Both come from makeFace, so code that writes the
 * fields directly must call recreate afterwards.
 */
#include "skin/SkinFont.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "platform/gfx/Font.h"
#include "skin/SkinRect.h"

namespace {

// The printable ASCII range the drawing font renders when it is made.
constexpr uint32_t kFirstPreloaded = 32;
constexpr uint32_t kLastPreloaded = 127;

}  // namespace

SkinFont::SkinFont(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    name = getTagValue(text, lowered, "name", "");
    face = getTagValue(text, lowered, "face", "Arial");
    weight = parseBool(getTagValue(text, lowered, "bold", "")) ? 700.0f : 400.0f;
    const double points = parseDouble(getTagValue(text, lowered, "pointsize", ""));
    if (points > 1.0) {
        // Points to pixels at 96 dots per inch, rounded as the integer multiply-divide
        // of the font APIs does; negative asks for the character (em) height.
        const int64_t p = truncateToInt(points);
        const int64_t product = p * 96;
        // Adding 36, half of 72, rounds to nearest: 11 points give 1056 + 36 = 1092, / 72 = 15, so
        // -15.
        height = -static_cast<float>((product + 36) / 72);
    } else {
        height = static_cast<float>(parseDouble(getTagValue(text, lowered, "size", "14")));
    }
    // "auto", the default, counts as yes.
    const std::string clearType = getTagValue(text, lowered, "cleartype", "auto");
    quality = equalsNoCase(clearType, "auto") || parseBool(clearType) ? kClearTypeQuality
                                                                      : kAntialiasedQuality;
    angle = parseInt(getTagValue(text, lowered, "angle", ""));
    recreate();
}

// chosenSteps is left out, so a copy starts counting from 0.
SkinFont::SkinFont(const SkinFont& o)
    : name(o.name),
      face(o.face),
      weight(o.weight),
      height(o.height),
      quality(o.quality),
      angle(o.angle) {
    recreate();
}

SkinFont::~SkinFont() = default;

std::unique_ptr<gfx::Font> SkinFont::makeFace() const {
    gfx::FontSpec spec;
    spec.family = face;
    spec.weight = static_cast<int>(weight);
    spec.height = static_cast<float>(truncateToInt(height));
    spec.angleTenths = angle;
    spec.lcd = quality == kClearTypeQuality;
    return gfx::Font::create(spec, nullptr);
}

void SkinFont::recreate() {
    // Pointers handed out earlier by getDrawingFont or textFont dangle from here on.
    d3dFont.reset();
    gdiFont = makeFace();
    created = gdiFont != nullptr;
}

void SkinFont::changeSize(int32_t step) {
    if (step > 0) {
        // The sign selects the height's meaning and must survive: -16 with step 2 becomes -18.
        height = height > 0 ? height + step : height - step;
    } else if (step < 0) {
        if (height > 2)
            height += step;
        else if (height < -2)
            height -= step;
    }
    recreate();
}

gfx::Font* SkinFont::getDrawingFont() {
    // A failed creation leaves this null, so the next call tries again.
    if (!d3dFont) {
        d3dFont = makeFace();
        if (d3dFont) d3dFont->preload(kFirstPreloaded, kLastPreloaded);
    }
    return d3dFont.get();
}
