// The skin's lookups: colours, fonts, image references and pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "SkinTestSupport.h"
#include "platform/gfx/Font.h"
#include "video/Picture.h"

namespace {

using skintest::SkinFixture;

// Checks how a skin turns short texts into colours, fonts, image references and pictures, and
// which results it shares. Fonts and pictures are kept by the skin, so repeated lookups are
// expected to return the same pointer, while an image reference comes back as a new object around
// a shared picture. The font tests go from the parsed fields to the glyphs drawn into pixel
// buffers. SkinFixture supplies the skin and its temporary folders, and files have to be written
// there before the lookup that should find them.
TEST(SkinColor, ParseColorAndSkinColorRead) {
    SkinFixture f;
    f.skin.colors.push_back(std::make_unique<SkinColor>("Highlight", 0x00123456u));
    struct Case {
        const char* why;
        const char* text;
        uint32_t parsed;
    };
    // Red is the low byte, so 1, 2, 3 gives 0x00030201. In the first row 300 is capped at FF, -1
    // keeps its low byte FF and blue is 0, which makes 0x0000FFFF.
    const Case cases[] = {
        {"above 254 is 255, below 0 keeps its low byte", "<r>300</r><g>-1</g><b>0</b>",
         0x0000FFFFu},
        {"0x00BBGGRR", "<r>1</r><g>2</g><b>3</b>", 0x00030201u},
        {"missing components are 0", "<r>16</r>", 0x00000010u},
        {"a skin colour by name, in any case", "highlight", 0x00123456u},
        {"a name with blanks around it", "  HIGHLIGHT ", 0x00123456u},
        {"a name in <name>", "<name>Highlight</name>", 0x00123456u},
        {"hex digits as they stand: blue", "#ff0000", 0x00FF0000u},
        {"hex digits as they stand: red", "#0000ff", 0x000000FFu},
        {"no hex number after #", "#zz", 0},
        {"neither a name nor #", "purple", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(f.skin.parseColor(c.text), c.parsed) << c.why;

    // The record keeps only the low eight bits, with no clamping.
    SkinColor record("<name>x</name><r>300</r><g>-1</g><b>0</b>");
    EXPECT_EQ(record.value & 0xFF, 44u);
    EXPECT_EQ((record.value >> 8) & 0xFF, 255u);
    // The set bits of -1 must not spill from green into blue.
    EXPECT_EQ(record.value >> 16, 0u);
    EXPECT_EQ(record.name, "x");
    SkinColor empty("");
    EXPECT_EQ(empty.name, "empty");
    EXPECT_EQ(empty.value, 0u);
}

TEST(SkinColor, GenreColorsAppendInFileOrder) {
    SkinFixture f;
    const std::string path = f.root.path() + "/genrecolors.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is read. The second tag is in capitals to show that case does not matter.
    std::ofstream(path) << "<genres><genre><name>Rock</name><r>255</r></genre>\n"
                           "<GENRE><name>Jazz</name><b>2</b></GENRE></genres>";
    f.skin.loadGenreColors(path);
    ASSERT_EQ(f.skin.genreColors.size(), 2u);
    EXPECT_EQ(f.skin.genreColors[0]->name, "Rock");
    EXPECT_EQ(f.skin.genreColors[0]->value, 0xFFu);
    EXPECT_EQ(f.skin.genreColors[1]->name, "Jazz");
    EXPECT_EQ(f.skin.genreColors[1]->value, 0x020000u);
    f.skin.loadGenreColors(f.root.path() + "/missing.xml");
    EXPECT_EQ(f.skin.genreColors.size(), 2u);
}

// Asks Fontconfig's own tool for the expected file, so the tests follow the fonts installed on the
// machine. The pattern is put in single quotes for the shell and must not contain one.
std::string fcMatchFile(const std::string& pattern) {
    return skintest::runCommand("fc-match -f '%{file}' '" + pattern + "'");
}

TEST(SkinFont, FieldsFaceAndHeightRule) {
    struct Case {
        const char* why;
        const char* text;
        float height, weight;
        uint32_t quality;
        int angle;
    };
    // A point size becomes a negative height: 12 * 96 / 72 = 16 gives -16. 10.9 is cut to 10
    // first, and 10 * 96 / 72 = 13.3 gives -13. A plain size stays positive.
    const Case cases[] = {
        {"defaults: size 14, ClearType by auto", "<name>a</name>", 14, 400, 5, 0},
        {"pointsize 12 at 96 dpi", "<pointsize>12</pointsize><size>30</size>", -16, 400, 5, 0},
        {"pointsize 1 falls back to size", "<pointsize>1</pointsize><size>30</size>", 30, 400, 5,
         0},
        {"pointsize 10.9 truncates first", "<pointsize>10.9</pointsize>", -13, 400, 5, 0},
        {"bold and no ClearType", "<bold>Yes</bold><cleartype>no</cleartype>", 14, 700, 4, 0},
        {"angle in tenths", "<angle>900</angle><cleartype>TRUE</cleartype>", 14, 400, 5, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SkinFont font(c.text);
        EXPECT_EQ(font.height, c.height);
        EXPECT_EQ(font.weight, c.weight);
        EXPECT_EQ(font.quality, c.quality);
        EXPECT_EQ(font.angle, c.angle);
        EXPECT_EQ(font.face, "Arial");
        EXPECT_TRUE(font.created);
    }
}

TEST(SkinFont, FaceIsWhatFontconfigNames) {
    SkinFont regular("<name>r</name>");
    SkinFont bold("<bold>yes</bold>");
    ASSERT_TRUE(regular.textFont());
    ASSERT_TRUE(bold.textFont());
    EXPECT_EQ(regular.textFont()->file(), fcMatchFile("Arial"));
    EXPECT_EQ(bold.textFont()->file(), fcMatchFile("Arial:bold"));
    SkinFont named("<face>Arial:bold</face>");
    EXPECT_EQ(named.textFont()->file(), fcMatchFile("Arial:bold"));
}

TEST(SkinFont, NegativeHeightIsTheEmAndPositiveTheCell) {
    if (fcMatchFile("Arial").find("LiberationSans") == std::string::npos)
        GTEST_SKIP() << "Arial is not Liberation Sans here";
    // Liberation Sans (Arial's metrics): 2048 units per em, Windows ascent 1854 and
    // descent 434, so a cell of 14 pixels holds an em of 14 * 2048 / 2288 = 12.5 -> 13.
    SkinFont em("<pointsize>12</pointsize>");
    SkinFont cell("<size>14</size>");
    // 12 points give a height of -16, and a negative height is the em without conversion.
    EXPECT_EQ(em.textFont()->emPixels(), 16);
    EXPECT_EQ(cell.textFont()->emPixels(), 13);
}

TEST(SkinFont, ChangeSizeMovesAwayFromAndTowardsZero) {
    struct Case {
        float height;
        int step;
        float result;
    };
    // The step applies to the distance from zero, so -16 by 2 gives -18. With -5, 4 crosses zero
    // to -1, whereas 2 and -2 stay as they are.
    const Case cases[] = {
        {14, 2, 16}, {-16, 2, -18}, {14, -3, 11}, {-16, -3, -13},
        {2, -5, 2},  {-2, -5, -2},  {4, -5, -1},  {-4, -5, 1},
    };
    for (const Case& c : cases) {
        SkinFont font("");
        font.height = c.height;
        font.changeSize(c.step);
        EXPECT_EQ(font.height, c.result) << c.height << " by " << c.step;
        EXPECT_TRUE(font.created);
    }
}

TEST(SkinFont, DrawingFontIsMadeOnFirstUseWithPrintableAsciiReady) {
    SkinFont font("<size>20</size>");
    EXPECT_EQ(font.d3dFont, nullptr);
    gfx::Font* drawing = font.getDrawingFont();
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->glyphCount(), 96u);  // 32 to 127
    EXPECT_EQ(font.getDrawingFont(), drawing);
    // recreate() drops the drawing font, so the pointer taken above is no longer the current one.
    font.recreate();
    EXPECT_EQ(font.d3dFont, nullptr);
    SkinFont copy(font);
    EXPECT_NE(copy.textFont(), font.textFont());
    EXPECT_EQ(copy.height, 20);
    EXPECT_EQ(copy.d3dFont, nullptr);
}

// The ink's bounding box of one character drawn into a pixel buffer.
void inkBox(SkinFont& font, int& inkWidth, int& inkHeight) {
    constexpr int kSide = 120;
    std::vector<uint32_t> pixels(kSide * kSide, 0);
    // Starting at (30, 30) leaves room above and to the left for a glyph that is turned.
    font.textFont()->drawToPixels(pixels.data(), kSide, kSide, kSide, "l",
                                  gfx::Rect{30, 30, kSide, kSide}, 0xFFFFFF, gfx::TextAlign::Left,
                                  false);
    // The bounds start inverted, so the first inked pixel sets all four.
    int left = kSide, right = -1, top = kSide, bottom = -1;
    // The top byte of a pixel is taken as its coverage, and faint edge pixels up to 128 do not
    // count as ink.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (pixels[y * kSide + x] >> 24 > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    inkWidth = right - left + 1;
    inkHeight = bottom - top + 1;
}

TEST(SkinFont, AngleTurnsTheGlyphs) {
    SkinFont upright("<size>-40</size><cleartype>no</cleartype>");
    // The angle is in tenths of a degree, so 900 is 90 degrees.
    SkinFont turned("<size>-40</size><angle>900</angle><cleartype>no</cleartype>");
    int w0, h0, w1, h1;
    inkBox(upright, w0, h0);
    inkBox(turned, w1, h1);
    EXPECT_GT(h0, 3 * w0);  // an upright "l" is a tall stroke
    EXPECT_GT(w1, 3 * h1);  // a quarter turn lays it down
}

// The skin starts without fonts here. The first lookup that finds nothing adds "default", and
// later misses share it. "DefaultBold" is made on request in the same way and is then found in any
// case.
TEST(Skin, DefaultFontsAreMadeOnce) {
    SkinFixture f;
    SkinFont* byEmpty = f.skin.getFont("");
    SkinFont* byUnknown = f.skin.getFont("nosuchfont");
    EXPECT_EQ(byEmpty, byUnknown);
    EXPECT_EQ(byEmpty->name, "default");
    EXPECT_EQ(byEmpty->height, 14);
    EXPECT_EQ(f.skin.fonts.size(), 1u);
    SkinFont* bold = f.skin.getFont("DefaultBold");
    EXPECT_EQ(bold->weight, 700);
    EXPECT_EQ(f.skin.getFont("defaultbold"), bold);
    EXPECT_EQ(f.skin.fonts.size(), 2u);
    SkinFont* added = f.skin.addFont("<name>Big</name><size>30</size>");
    EXPECT_EQ(f.skin.getFont("BIG"), added);
}

// Pins the search order by placing files of the same name in several folders and formats. A name
// goes without extension, since one is appended: "ext.png" finds ext.png.png and "knobs/big.png"
// finds nothing.
TEST(Skin, PictureLookupOrder) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    const std::string skin = f.skinFolder(), skins = f.skinsFolder();
    const std::string support = f.root.path() + "/support/";
    const std::string programSupport = f.root.path() + "/program/support/";
    f.ui.fallbackSkinName = "older";
    for (const std::string& p :
         {skin + "knobs/big.png", skin + "both.png", skin + "both.jpg", skin + "jg.gif",
          skin + "jg.jpg", skin + "only.bmp", skins + "both.gif", skins + "shared.gif",
          skins + "older/fallback.jpg", support + "support.png", support + "supportjpg.jpg",
          programSupport + "program.png", programSupport + "programjpg.jpg", skin + "ext.png.png"})
        skintest::makePicture(p, "3x2");
    struct Case {
        const char* name;
        std::string path;  // empty: not found
    };
    // both exists as png and jpg in the skin folder and as gif in the shared one, and the skin's
    // png wins. jg shows jpg before gif. In the two support folders the png files are found but
    // the jpg files are not, so supportjpg and programjpg yield null.
    const Case cases[] = {
        {"knobs/big", skin + "knobs/big.png"},
        {"knobs\\big", skin + "knobs/big.png"},
        {"both", skin + "both.png"},
        {"jg", skin + "jg.jpg"},
        {"only", skin + "only.bmp"},
        {"shared", skins + "shared.gif"},
        {"fallback", skins + "older/fallback.jpg"},
        {"support", support + "support.png"},
        {"supportjpg", ""},
        {"program", programSupport + "program.png"},
        {"programjpg", ""},
        {"ext.png", skin + "ext.png.png"},
        {"knobs/big.png", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture* p = f.skin.loadPicture(c.name);
        if (c.path.empty()) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        // picturePaths and pictures run in parallel, so the index of the expected path leads to
        // the picture that was loaded from it.
        auto at = std::find(f.skin.picturePaths.begin(), f.skin.picturePaths.end(), c.path);
        ASSERT_NE(at, f.skin.picturePaths.end());
        EXPECT_EQ(f.skin.pictures[at - f.skin.picturePaths.begin()].get(), p);
        EXPECT_EQ(std::to_string(p->width) + " " + std::to_string(p->height),
                  skintest::identifySize(c.path));
    }
    // One decoded picture per path.
    const size_t cached = f.skin.pictures.size();
    EXPECT_EQ(f.skin.loadPicture("knobs/big"), f.skin.loadPicture("knobs\\big"));
    EXPECT_EQ(f.skin.pictures.size(), cached);
}

TEST(Skin, ImageReferences) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    skintest::makePicture(f.skinFolder() + "sheet.png", "40x30");
    Picture* sheet = f.skin.loadPicture("sheet");
    ASSERT_NE(sheet, nullptr);
    f.skin.imageRefs.push_back(std::make_unique<SkinImageRef>(
        "<name>Knob</name><position><x>4</x><y>5</y><width>10</width><height>6</height></position>",
        sheet));
    EXPECT_EQ(f.skin.imageRefs[0]->name, "Knob");

    // Both forms of asking return a nameless copy with the stored picture but a rectangle of its
    // own, so changing one leaves the stored reference alone. Its y2 is 5 + 6 = 11.
    for (const char* text : {"<name>knob</name>", "KNOB"}) {
        auto ref = f.skin.getImageRef(text);
        ASSERT_NE(ref, nullptr) << text;
        EXPECT_EQ(ref->name, "");
        EXPECT_EQ(ref->picture, sheet);
        EXPECT_EQ(ref->rect->x, 4);
        EXPECT_EQ(ref->rect->y2, 11);
        EXPECT_NE(ref->rect.get(), f.skin.imageRefs[0]->rect.get());
    }
    auto whole = f.skin.getImageRef("<file>sheet</file>");
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->picture, sheet);
    EXPECT_EQ(whole->rect->x, 0);
    EXPECT_EQ(whole->rect->x2, 40);
    EXPECT_EQ(whole->rect->width, 40);
    EXPECT_EQ(whole->rect->y2, 30);
    EXPECT_EQ(f.skin.getImageRef("<file>missing</file>"), nullptr);
    EXPECT_EQ(f.skin.getImageRef("<name>other</name>"), nullptr);
    EXPECT_EQ(f.skin.getImageRef(""), nullptr);
}

TEST(SkinImageRef, ExtractPictureCopiesTheRectangle) {
    Picture source(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Each pixel encodes its own position, so a copied pixel tells where it came from. The
            // largest fourth byte is 7 * 10 = 70 and fits.
            uint8_t* p = source.row(y) + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 7;
            p[3] = static_cast<uint8_t>(x * 10);
        }
    source.alphaState = PictureAlpha::straight;
    SkinRect r("<x>2</x><y>3</y><width>4</width><height>2</height>");
    SkinImageRef ref(&source, r);
    auto piece = ref.extractPicture();
    ASSERT_EQ(piece->width, 4);
    ASSERT_EQ(piece->height, 2);
    EXPECT_EQ(piece->alphaState, PictureAlpha::straight);
    EXPECT_EQ(source.alphaState, PictureAlpha::straight);
    // Column 3, row 1 of the piece plus the corner (2, 3) is source (5, 4), so the fourth byte is
    // 5 * 10 = 50.
    const uint8_t* p = piece->row(1) + 3 * 4;  // source (5, 4)
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(p[3], 50);
    SkinImageRef empty;
    EXPECT_EQ(empty.extractPicture()->width, 1);  // a zero size becomes 1 x 1, blank
}

}  // namespace

namespace {

std::vector<uint32_t> drawn(SkinFont& font) {
    std::vector<uint32_t> pixels(64 * 32, 0);
    font.textFont()->drawToPixels(pixels.data(), 64, 32, 64, "Wave", gfx::Rect{0, 0, 64, 32},
                                  0xFFFFFF, gfx::TextAlign::Left, false);
    return pixels;
}

TEST(SkinFont, ClearTypeDrawsFilteredCoverage) {
    SkinFont grey("<size>-20</size><cleartype>no</cleartype>");
    SkinFont lcd("<size>-20</size><cleartype>yes</cleartype>");
    const std::vector<uint32_t> a = drawn(grey), b = drawn(lcd);
    // Counting inked pixels makes sure that both fonts drew the word before the buffers are
    // compared.
    int inkA = 0, inkB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        inkA += a[i] != 0;
        inkB += b[i] != 0;
    }
    EXPECT_GT(inkA, 50);
    EXPECT_GT(inkB, 50);
    EXPECT_NE(a, b);  // the filter spreads coverage sideways
}

TEST(Skin, LoaderThreadsShareFontsAndPictures) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    skintest::makePicture(f.skinFolder() + "face.png", "40x30");
    const std::string text =
        "<window><background>face</background><object><font>nosuch</font>"
        "</object><object><font>defaultbold</font></object></window>";
    // Sized up front, so each thread fills its own slot and the vector never moves while they run.
    std::vector<std::unique_ptr<SkinWindow>> windows(6);
    std::vector<std::thread> threads;
    for (auto& w : windows)
        threads.emplace_back([&f, &w, &text] { w = std::make_unique<SkinWindow>(&f.skin, text); });
    // The threads hold references to the fixture, the text and the slots, so all of them end
    // before anything is read.
    for (auto& t : threads) t.join();
    ASSERT_EQ(f.skin.fonts.size(), 2u);  // "default" and "defaultbold", each made once
    Picture* first = f.skin.loadPicture("face");
    // The unknown font name falls back to "default". The window text gives no size, so the width
    // of 40 comes from face.png.
    for (const auto& w : windows) {
        EXPECT_EQ(w->tabGroups[0]->tabs[0]->getObject(0)->font, f.skin.getFont("default"));
        EXPECT_EQ(w->tabGroups[0]->tabs[0]->getObject(1)->font, f.skin.getFont("defaultbold"));
        EXPECT_EQ(w->width, 40);
        ASSERT_NE(w->backgroundPicture, nullptr);
    }
    // Threads that missed the cache together may each have added the file; the first
    // entry answers from now on.
    EXPECT_EQ(f.skin.loadPicture("face"), first);
    EXPECT_EQ(first, f.skin.pictures.front().get());
}

}  // namespace

namespace {

TEST(SkinFont, HostileSizesStayUsable) {
    // Among these are values beyond the range of a 32-bit int, -2147483648, which cannot be
    // negated in one, and 0. Each font must still have an em of 1 to 1024 pixels and measure text
    // to a positive width.
    for (const char* text : {"<size>99999999999</size>", "<pointsize>1e300</pointsize>",
                             "<size>-2147483648</size>", "<size>0</size>", "<angle>-7</angle>"}) {
        SkinFont font(text);
        ASSERT_NE(font.textFont(), nullptr) << text;
        EXPECT_LE(font.textFont()->emPixels(), 1024) << text;
        EXPECT_GE(font.textFont()->emPixels(), 1) << text;
        int w = 0, h = 0;
        font.textFont()->measure("Ab", &w, &h);
        EXPECT_GT(w, 0) << text;
    }
}

}  // namespace
