/*
 * Turns UTF-8 text into pixels. Fontconfig finds a font file, FreeType renders each code point
 * once into a cached coverage bitmap, and layout places the glyphs along a pen. From there, draw
 * packs the bitmaps into a texture atlas tied to one device and issues textured triangles, while
 * drawToPixels blends them straight into memory. Both paths share the glyph cache and the one
 * placement list that layout refills on each call.
 */
#include "platform/gfx/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_LCD_FILTER_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gfx {

namespace {

// Also the largest glyph side the atlas takes; a full A8R8G8B8 atlas is 1024 * 1024 * 4 bytes, 4
// MB.
constexpr int kAtlasSide = 1024;
// Far above any text a screen shows; keeps a hostile size in a skin from asking FreeType
// for glyph bitmaps of gigabytes.
constexpr int kMaxPixelHeight = 1024;

FT_Library lib(void* p) {
    return static_cast<FT_Library>(p);
}
FT_Face face(void* p) {
    return static_cast<FT_Face>(p);
}

// The code point at s[i] (U+FFFD for a bad byte), moving i past it.
char32_t nextCodePoint(const unsigned char* s, size_t n, size_t& i) {
    const unsigned char c = s[i];
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0x80 matches none and
    // gives 0.
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // This test comes before the continuation bytes are read, so a sequence cut off by the end of
    // the text never reads past it.
    if (len == 0 || i + len > n) {
        ++i;
        return 0xFFFD;
    }
    // The lead byte's payload bits come first, then six bits from each following byte: C3 A9 gives
    // 3 << 6 | 0x29 = U+00E9.
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Only the lead byte is skipped, so a good character after it survives: C3 41 gives U+FFFD and
    // then "A".
    if (!ok) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

}  // namespace

std::u32string decodeUtf8(const std::string& text) {
    std::u32string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) out.push_back(nextCodePoint(s, text.size(), i));
    return out;
}

// The negative height makes pixelHeight the em size, so the cell scaling in the other create does
// not apply.
std::unique_ptr<Font> Font::create(const std::string& family, int pixelHeight, bool bold,
                                   bool italic, std::string* error) {
    FontSpec spec;
    spec.family = family;
    spec.height = -static_cast<float>(std::max(pixelHeight, 1));
    spec.weight = bold ? 700 : 400;
    spec.italic = italic;
    return create(spec, error);
}

// Null on failure, with the reason in error when that is given. The library and the face are
// stored in the Font as soon as they exist, so a later early return frees them through the
// destructor.
std::unique_ptr<Font> Font::create(const FontSpec& spec, std::string* error) {
    std::unique_ptr<Font> f(new Font());
    const std::string& family = spec.family;
    // The sign only says what the height measures, em (negative) or cell (positive); the size
    // itself is the magnitude, held to 1..1024.
    const double asked =
        std::clamp(std::fabs(static_cast<double>(spec.height)), 1.0, double(kMaxPixelHeight));
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) {
        if (error) *error = "bad font name " + family;
        return nullptr;
    }
    FcPatternAddDouble(pattern, FC_PIXEL_SIZE, asked);
    // A weight written into the name ("Arial:bold") stays; otherwise the asked one.
    FcValue given;
    if (FcPatternGet(pattern, FC_WEIGHT, 0, &given) != FcResultMatch)
        FcPatternAddInteger(pattern, FC_WEIGHT,
                            static_cast<int>(FcWeightFromOpenTypeDouble(spec.weight)));
    FcPatternAddInteger(pattern, FC_SLANT, spec.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions must run before FcFontMatch: they apply the user's configuration and fill
    // in the properties the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult res;
    FcPattern* match = FcFontMatch(nullptr, pattern, &res);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    int index = 0;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        if (match) FcPatternDestroy(match);
        if (error) *error = "no font matches " + family;
        return nullptr;
    }
    // Selects the face within a collection file; it stays 0 when the match names none.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The string belongs to match, so it is copied before match is destroyed.
    f->file_ = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);

    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        if (error) *error = "FreeType does not start";
        return nullptr;
    }
    f->library_ = library;
    FT_Face fc;
    if (FT_New_Face(library, f->file_.c_str(), index, &fc) != 0) {
        if (error) *error = "cannot load " + f->file_;
        return nullptr;
    }
    f->face_ = fc;

    int em = static_cast<int>(asked);
    if (spec.height > 0 && fc->units_per_EM > 0) {
        // A cell height covers the face's Windows ascent and descent, which is more than
        // its em: scale the em down so the cell comes out at the asked height.
        double cell = static_cast<double>(fc->ascender - fc->descender);
        // FreeType marks a missing OS/2 table with version 0xFFFF; the face's own ascender and
        // descender then serve. For a cell of 16, 2048 units per em and Windows metrics of 1854 +
        // 434 = 2288, the em is 16 * 2048 / 2288 = 14.3, rounded to 14.
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(fc, FT_SFNT_OS2));
            os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0)
            cell = static_cast<double>(os2->usWinAscent) + os2->usWinDescent;
        if (cell > 0) em = static_cast<int>(std::lround(asked * fc->units_per_EM / cell));
    }
    f->emPixels_ = std::max(em, 1);
    FT_Set_Pixel_Sizes(fc, 0, static_cast<FT_UInt>(f->emPixels_));
    // Whole turns need no matrix. The entries are 16.16 fixed point, so 900 tenths (90 degrees)
    // give xx = 0, xy = -0x10000 and yx = 0x10000, an anticlockwise turn. FreeType turns the
    // advances as well, which is why layout tracks a vertical pen.
    if (spec.angleTenths % 3600 != 0) {
        const double radians = spec.angleTenths / 10.0 * 3.14159265358979323846 / 180.0;
        FT_Matrix m;
        m.xx = static_cast<FT_Fixed>(std::lround(std::cos(radians) * 0x10000));
        m.xy = static_cast<FT_Fixed>(std::lround(-std::sin(radians) * 0x10000));
        m.yx = static_cast<FT_Fixed>(std::lround(std::sin(radians) * 0x10000));
        m.yy = m.xx;
        FT_Set_Transform(fc, &m, nullptr);
    }
    if (spec.lcd) {
        // Without the legacy filter compiled in FreeType still renders LCD coverage
        // (its own sub-pixel method); the call's answer does not matter.
        FT_Library_SetLcdFilter(library, FT_LCD_FILTER_DEFAULT);
        f->lcd_ = true;
    }
    // The metrics are in 1/64 pixel and are rounded up so that no row is lost: 14.25 pixels is
    // 912, and (912 + 63) >> 6 = 15.
    f->ascent_ = static_cast<int>((fc->size->metrics.ascender + 63) >> 6);
    f->lineHeight_ = static_cast<int>((fc->size->metrics.height + 63) >> 6);
    return f;
}

// Fills the cache ahead of drawing and returns its whole size, earlier glyphs included. The second
// test ends the loop when last is 0xFFFFFFFF and cp wraps to 0, for a first above 0.
size_t Font::preload(uint32_t first, uint32_t last) {
    for (uint32_t cp = first; cp <= last && cp >= first; ++cp) glyph(cp);
    return glyphs_.size();
}

// The face goes before the library, since FT_Done_FreeType also destroys the faces still open in
// it.
Font::~Font() {
    atlas_.reset();
    if (face_) FT_Done_Face(face(face_));
    if (library_) FT_Done_FreeType(lib(library_));
}

// Renders on first use, then answers from the cache. A glyph FreeType cannot load is cached too,
// without coverage, so it is not tried again. Placements keep the returned pointers, so the
// container must not move its entries as it grows.
const Font::Glyph* Font::glyph(uint32_t codepoint) {
    auto it = glyphs_.find(codepoint);
    if (it != glyphs_.end()) return &it->second;
    Glyph g;
    FT_Face fc = face(face_);
    // A code point the face lacks gives index 0, which renders the face's missing-glyph shape.
    const FT_UInt index = FT_Get_Char_Index(fc, codepoint);
    const FT_Int32 flags = FT_LOAD_RENDER | (lcd_ ? FT_LOAD_TARGET_LCD : 0);
    if (FT_Load_Glyph(fc, index, flags) == 0) {
        // This bitmap lives in the face's single glyph slot, which the next load overwrites; hence
        // the copy into coverage.
        const FT_Bitmap& bm = fc->glyph->bitmap;
        // LCD coverage comes as three filtered sub-pixels per pixel; the text paths
        // blend one coverage per pixel, so each pixel takes their mean.
        const bool triple = bm.pixel_mode == FT_PIXEL_MODE_LCD;
        g.width = static_cast<int>(triple ? bm.width / 3 : bm.width);
        g.height = static_cast<int>(bm.rows);
        g.left = fc->glyph->bitmap_left;
        g.top = fc->glyph->bitmap_top;
        // Rounds 1/64 pixels to the nearest whole one: 6.5 pixels is 416, and (416 + 32) >> 6 = 7.
        // The vertical advance changes sign because FreeType's y grows upwards and the screen's
        // downwards.
        g.advance = static_cast<int>((fc->glyph->advance.x + 32) >> 6);
        g.advanceDown = -static_cast<int>((fc->glyph->advance.y + 32) >> 6);
        g.coverage.resize(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < g.height; ++y) {
            // Source rows lie pitch bytes apart, padding included, while the rows of coverage are
            // packed tight.
            const uint8_t* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            uint8_t* dst = g.coverage.data() + static_cast<size_t>(y) * g.width;
            if (!triple) {
                std::memcpy(dst, src, static_cast<size_t>(g.width));
                continue;
            }
            // The added 1 rounds the mean to the nearest: 255, 255 and 254 sum to 764, and 765 / 3
            // = 255.
            for (int x = 0; x < g.width; ++x)
                dst[x] =
                    static_cast<uint8_t>((src[3 * x] + src[3 * x + 1] + src[3 * x + 2] + 1) / 3);
        }
    }
    return &glyphs_.emplace(codepoint, std::move(g)).first->second;
}

// Positions are relative to the text's start on the baseline. The returned list is the member that
// the next layout or measure call overwrites, so a caller that needs it longer must copy it. width
// gets the horizontal pen travel, not the extent of the ink.
const std::vector<Font::Placed>& Font::layout(const std::string& text, int* width) {
    std::vector<Placed>& placed = placed_;
    placed.clear();
    FT_Face fc = face(face_);
    const bool kerning = FT_HAS_KERNING(fc);
    FT_UInt previous = 0;
    int pen = 0, penDown = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = nextCodePoint(s, text.size(), i);
        const FT_UInt index = FT_Get_Char_Index(fc, cp);
        // Index 0 means a missing glyph, or no previous glyph at the start, so there is no pair to
        // kern.
        if (kerning && previous && index) {
            FT_Vector k;
            if (FT_Get_Kerning(fc, previous, index, FT_KERNING_DEFAULT, &k) == 0)
                pen += static_cast<int>(k.x >> 6);
        }
        const Glyph* g = glyph(cp);
        placed.push_back({g, pen, penDown});
        pen += g->advance;
        penDown += g->advanceDown;
        previous = index;
    }
    if (width) *width = pen;
    return placed;
}

// The height is that of one line whatever the text holds, even when it is empty.
void Font::measure(const std::string& text, int* width, int* height) {
    layout(text, width);
    if (height) *height = lineHeight_;
}

// Fills the atlas in shelves, left to right and then downwards, one pixel apart. After a 10 by 12
// glyph at the origin the next starts at x = 11, and the shelf below at y = 13 if nothing taller
// joins. Glyphs without pixels need no place and succeed.
bool Font::placeInAtlas(Device& device, Glyph& g) {
    if (g.width == 0 || g.height == 0) return true;
    if (g.width > kAtlasSide || g.height > kAtlasSide) return false;
    if (shelfX_ + g.width > kAtlasSide) {
        shelfX_ = 0;
        shelfY_ += shelfHeight_ + 1;
        shelfHeight_ = 0;
    }
    if (shelfY_ + g.height > kAtlasSide) return false;  // full: the caller starts over
    void* bits;
    int pitch;
    if (!atlas_->lock(&bits, &pitch)) return false;
    for (int y = 0; y < g.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(bits) +
                                                static_cast<ptrdiff_t>(shelfY_ + y) * pitch);
        // Texels are white with the coverage as alpha, 0x80 giving 0x80FFFFFF, so one atlas serves
        // text of every colour.
        for (int x = 0; x < g.width; ++x)
            row[shelfX_ + x] =
                (static_cast<uint32_t>(g.coverage[static_cast<size_t>(y) * g.width + x]) << 24) |
                0x00FFFFFFu;
    }
    atlasDirty_ = true;  // unlock (the upload) happens once per draw
    g.atlasX = shelfX_;
    g.atlasY = shelfY_;
    shelfX_ += g.width + 1;
    shelfHeight_ = std::max(shelfHeight_, g.height);
    (void)device;
    return true;
}

// The atlas positions must go together with the texture: -1 makes draw place a glyph again instead
// of sampling where it used to be. The rendered coverage stays, so FreeType has no work to repeat.
void Font::releaseDeviceResources() {
    atlas_.reset();
    atlasDevice_ = nullptr;
    shelfX_ = shelfY_ = shelfHeight_ = 0;
    for (auto& [cp, g] : glyphs_) g.atlasX = g.atlasY = -1;
}

// Draws one line from the top of rect, clipped to it. Glyphs are placed and uploaded before the
// vertices are built, because the texture coordinates come from their atlas positions.
Result Font::draw(Device& device, const std::string& text, const Rect& rect, uint32_t argb,
                  TextAlign align) {
    if (text.empty()) return Ok;
    if (atlasDevice_ != &device) {
        releaseDeviceResources();
        Result r;
        atlas_ = device.createTexture(kAtlasSide, kAtlasSide, Format::A8R8G8B8, Usage::Default, &r);
        if (!atlas_) return r;
        atlasDevice_ = &device;
    }
    int width = 0;
    const std::vector<Placed>& placed = layout(text, &width);
    // The first pass adds missing glyphs to what the atlas already holds. If one does not fit, the
    // restart marks every glyph unplaced, and the second pass places this text's glyphs in an
    // empty atlas. The placements stay valid throughout, as they point into the glyph cache.
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool full = false;
        for (const Placed& p : placed) {
            Glyph& g = const_cast<Glyph&>(*p.glyph);
            if (g.atlasX < 0 && g.width > 0 && !placeInAtlas(device, g)) full = true;
        }
        if (!full) break;
        // The atlas is full: start it again with only this text's glyphs.
        Device& d = device;
        releaseDeviceResources();
        atlas_ = d.createTexture(kAtlasSide, kAtlasSide, Format::A8R8G8B8, Usage::Default);
        if (!atlas_) return OutOfVideoMemory;
        atlasDevice_ = &d;
    }
    if (atlasDirty_) {
        atlas_->unlock();
        atlasDirty_ = false;
    }
    int x0 = rect.left;
    // Text wider than rect starts left of it and loses both ends to the clipping below.
    if (align == TextAlign::Centre) x0 = rect.left + (rect.right - rect.left - width) / 2;
    if (align == TextAlign::Right) x0 = rect.right - width;
    const int baseline = rect.top + ascent_;
    std::vector<Vertex>& v = vertices_;
    v.clear();
    const float inv = 1.0f / kAtlasSide;
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        if (g.width == 0 || g.atlasX < 0) continue;
        // g.top counts up from the baseline to the bitmap's first row, so it is subtracted.
        int l = x0 + p.x + g.left, t = baseline + p.y - g.top, r = l + g.width, b = t + g.height;
        int u0 = g.atlasX, v0 = g.atlasY;
        // Clip to the rectangle in whole pixels, moving the texture window along.
        if (l < rect.left) u0 += rect.left - l, l = rect.left;
        if (t < rect.top) v0 += rect.top - t, t = rect.top;
        r = std::min(r, rect.right);
        b = std::min(b, rect.bottom);
        if (r <= l || b <= t) continue;
        // Taken from the clipped size, so one texel still covers exactly one pixel.
        const int u1 = u0 + (r - l), v1 = v0 + (b - t);
        // The half-pixel shift puts the edges between pixel centres that lie at whole coordinates:
        // l = 10 and r = 14 become 9.5 and 13.5, around pixels 10 to 13.
        const float fl = l - 0.5f, ft = t - 0.5f, fr = r - 0.5f, fb = b - 0.5f;
        const Vertex a{fl, ft, 0, 1, argb, u0 * inv, v0 * inv};
        const Vertex bq{fr, ft, 0, 1, argb, u1 * inv, v0 * inv};
        const Vertex c{fr, fb, 0, 1, argb, u1 * inv, v1 * inv};
        const Vertex d{fl, fb, 0, 1, argb, u0 * inv, v1 * inv};
        v.insert(v.end(), {a, bq, c, a, c, d});
    }
    if (v.empty()) return Ok;
    // The caller's state is saved here and put back after the draw, whether or not the draw
    // succeeds.
    const BlendState savedBlend = device.blend();
    Texture* savedTexture = device.texture();
    const AlphaOp savedOp = device.alphaOp();
    const Filter savedFilter = device.filter();
    device.setBlend({true, BlendFactor::SrcAlpha, BlendFactor::InvSrcAlpha});
    device.setTexture(atlas_.get());
    // Modulate multiplies the white texel by the vertex colour, so argb gives the colour and
    // coverage scales its alpha.
    device.setAlphaOp(AlphaOp::Modulate);
    device.setFilter(Filter::Point);
    const Result r = device.draw(Primitive::TriangleList, v.data(), static_cast<int>(v.size()));
    device.setBlend(savedBlend);
    device.setTexture(savedTexture);
    device.setAlphaOp(savedOp);
    device.setFilter(savedFilter);
    return r;
}

// Needs no device. pitch counts pixels, not the bytes Texture::lock reports, and the line is
// centred vertically in rect, where draw starts at its top.
void Font::drawToPixels(uint32_t* pixels, int width, int height, int pitch, const std::string& text,
                        const Rect& rect, uint32_t rgb, TextAlign align, bool ellipsis) {
    if (!pixels || text.empty()) return;
    std::string shown = text;
    int textWidth = 0;
    std::vector<Placed> placed = layout(shown, &textWidth);
    const int boxWidth = rect.right - rect.left;
    if (ellipsis && textWidth > boxWidth) {
        // Drop whole characters until the text and "..." fit.
        std::u32string cps = decodeUtf8(text);
        // "Hello" is tried as "Hell...", "Hel..." and so on, with a fresh layout each time. When
        // nothing fits, the bare "..." remains and is clipped.
        while (!cps.empty()) {
            cps.pop_back();
            std::string t;
            // Encodes back to UTF-8, as layout takes bytes: U+20AC becomes E2 82 AC. Bad bytes in
            // the input come back as U+FFFD.
            for (char32_t c : cps) {
                if (c < 0x80)
                    t.push_back(static_cast<char>(c));
                else if (c < 0x800)
                    t += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
                else if (c < 0x10000)
                    t += {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
                else
                    t += {static_cast<char>(0xF0 | (c >> 18)),
                          static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
            }
            shown = t + "...";
            placed = layout(shown, &textWidth);
            if (textWidth <= boxWidth) break;
        }
    }
    int x0 = rect.left;
    if (align == TextAlign::Centre) x0 = rect.left + (boxWidth - textWidth) / 2;
    if (align == TextAlign::Right) x0 = rect.right - textWidth;
    // With a box 40 high, a line height of 20 and an ascent of 15, the baseline lies 10 + 15 = 25
    // below the top.
    const int baseline = rect.top + (rect.bottom - rect.top - lineHeight_) / 2 + ascent_;
    const int cr = (rgb >> 16) & 0xFF, cg = (rgb >> 8) & 0xFF, cb = rgb & 0xFF;
    // Only pixels inside both the surface and rect are written, so rect may reach past the
    // surface.
    const int clipL = std::max(0, rect.left), clipT = std::max(0, rect.top);
    const int clipR = std::min(width, rect.right), clipB = std::min(height, rect.bottom);
    for (const Placed& p : placed) {
        const Glyph& g = *p.glyph;
        const int gl = x0 + p.x + g.left, gt = baseline + p.y - g.top;
        for (int y = 0; y < g.height; ++y) {
            const int py = gt + y;
            if (py < clipT || py >= clipB) continue;
            uint32_t* row = pixels + static_cast<ptrdiff_t>(py) * pitch;
            for (int x = 0; x < g.width; ++x) {
                const int px = gl + x;
                if (px < clipL || px >= clipR) continue;
                const int a = g.coverage[static_cast<size_t>(y) * g.width + x];
                if (!a) continue;
                const uint32_t o = row[px];
                // Weights the text colour by coverage and rounds to the nearest: 255 over 0 at
                // coverage 128 gives (32640 + 127) / 255 = 128.
                auto mix = [a](int s, int d) { return (s * a + d * (255 - a) + 127) / 255; };
                const int oa = static_cast<int>(o >> 24);
                // Alpha keeps the larger of the old value and the coverage: opaque pixels stay
                // opaque, and text on a clear surface brings its own alpha.
                row[px] = (static_cast<uint32_t>(std::max(oa, a)) << 24) |
                          (static_cast<uint32_t>(mix(cr, (o >> 16) & 0xFF)) << 16) |
                          (static_cast<uint32_t>(mix(cg, (o >> 8) & 0xFF)) << 8) |
                          static_cast<uint32_t>(mix(cb, o & 0xFF));
            }
        }
    }
}

}  // namespace gfx
