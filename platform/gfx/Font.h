#pragma once
// Text: a font found through fontconfig and rendered with FreeType. The same glyph
// bitmaps serve both ways the program draws text: onto a device (glyph quads from an
// atlas texture, blended by coverage), and into a 32-bit pixel buffer (for pictures
// that cache their text).
#include "platform/gfx/Device.h"

#include <map>
#include <memory>
#include <string>

namespace gfx {

enum class TextAlign { Left = 0, Centre = 1, Right = 2 };

// A face as the skin describes it.
struct FontSpec {
    std::string family;
    int weight = 400;  // the OpenType weight class: 400 regular, 700 bold
    bool italic = false;
    // Below 0: the em height in pixels; above 0: the cell height (ascent plus descent of
    // the face's Windows metrics), the way skin designers measured their fonts.
    float height = -14;
    int angleTenths = 0;  // the baseline's angle, counter-clockwise, tenths of a degree
    bool lcd = false;     // LCD-filtered coverage instead of plain greyscale
};

class Font {
public:
    // family as fontconfig understands it ("DejaVu Sans", "sans-serif", "Arial"); the
    // closest installed face is used. Null when no face can be loaded.
    static std::unique_ptr<Font> create(const std::string& family, int pixelHeight, bool bold,
                                        bool italic, std::string* error);
    static std::unique_ptr<Font> create(const FontSpec& spec, std::string* error);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    const std::string& file() const { return file_; }
    int lineHeight() const { return lineHeight_; }
    int ascent() const { return ascent_; }
    // The em size in pixels the face was set to.
    int emPixels() const { return emPixels_; }

    // Renders the glyphs of the code points first..last now, so drawing them later
    // costs no rasterising; returns how many glyphs are held.
    size_t preload(uint32_t first, uint32_t last);
    size_t glyphCount() const { return glyphs_.size(); }

    // Size of one line of UTF-8 text (line breaks are not interpreted).
    void measure(const std::string& text, int* width, int* height);

    // Draws one line on the device's current render target into rect: aligned
    // horizontally, at the top; pixels outside rect are left alone. argb's alpha
    // scales the coverage.
    Result draw(Device& device, const std::string& text, const Rect& rect, uint32_t argb,
                TextAlign align);

    // Draws one line into 0xAARRGGBB pixels (pitch in pixels), vertically centred in
    // rect, colour blended over what is there by coverage; with ellipsis a text too
    // wide for rect ends in "...".
    void drawToPixels(uint32_t* pixels, int width, int height, int pitch, const std::string& text,
                      const Rect& rect, uint32_t rgb, TextAlign align, bool ellipsis);

    // Before a device reset or when the device goes away.
    void releaseDeviceResources();

private:
    struct Glyph {
        int width = 0, height = 0;
        int left = 0, top = 0;  // bitmap offset from the pen position and baseline
        int advance = 0;        // pixels
        int advanceDown = 0;    // pixels the pen moves down (rotated text)
        std::vector<uint8_t> coverage;
        int atlasX = -1, atlasY = -1;  // place in the atlas, -1 when not there
    };
    struct Placed {
        const Glyph* glyph;
        int x;  // pen position
        int y;  // pen offset downwards from the baseline's start (rotated text)
    };

    Font() = default;
    const Glyph* glyph(uint32_t codepoint);
    // The glyphs of text placed along the pen; valid until the next layout.
    const std::vector<Placed>& layout(const std::string& text, int* width);
    bool placeInAtlas(Device& device, Glyph& g);

    void* library_ = nullptr;  // FT_Library
    void* face_ = nullptr;     // FT_Face
    std::string file_;
    int lineHeight_ = 0, ascent_ = 0, emPixels_ = 0;
    bool lcd_ = false;
    std::map<uint32_t, Glyph> glyphs_;
    uint32_t lastGlyphIndex_ = 0;

    Device* atlasDevice_ = nullptr;
    std::unique_ptr<Texture> atlas_;
    int shelfX_ = 0, shelfY_ = 0, shelfHeight_ = 0;
    bool atlasDirty_ = false;
    // The last layout and the quads of the last draw: kept so that drawing text every
    // frame allocates nothing once they have grown.
    std::vector<Placed> placed_;
    std::vector<Vertex> vertices_;
};

// The code points of a UTF-8 text; bad bytes become U+FFFD.
std::u32string decodeUtf8(const std::string& text);

}  // namespace gfx
