// The list's drawing on both back ends: column and single-text lists against golden images
// (made on the reference rasteriser and looked at; CVN_WRITE_GOLDEN=1 writes them again),
// the progress bar's sizes worked out by hand, and the cached picture reused while nothing
// changes.
#include <gtest/gtest.h>

#include "DrawRig.h"
#include "skin/SkinFont.h"
#include "skin/SkinRect.h"
#include "skin/interface/NullSkinInterface.h"
#include "skin/widgets/SkinListBox.h"
#include "tests/gfx/GoldenImage.h"
#include "video/Picture.h"

namespace {

using drawrig::Rig;

const std::string kGoldenFolder = std::string(CVN_SOURCE_DIR) + "/tests/fixtures/skin_ui/";
constexpr uint32_t kWindow = 0xFF202020u;

// The list gets plain pointers to ui, rect and the fonts. They are declared before it and so
// destroyed after it; a member the list points to belongs above list.
struct DrawnList {
    NullSkinInterface ui;
    SkinRect rect;
    SkinFont font{"<name>t</name><face>DejaVu Sans</face><size>-11</size>"};
    SkinFont bold{"<name>b</name><face>DejaVu Sans</face><size>-11</size><bold>yes</bold>"};
    std::unique_ptr<SkinListBox> list;
    std::vector<std::unique_ptr<Picture>> pictures;

    DrawnList(float x, float y, float w, float h) {
        rect.x = x;
        rect.y = y;
        rect.width = w;
        rect.height = h;
        list = std::make_unique<SkinListBox>(&ui, &rect, nullptr);
        list->setFont(&font);
        list->setBoldFont(&bold);
    }
    // A solid picture of 0xAARRGGBB pixels.
    Picture* solid(int w, int h, uint32_t argb) {
        // The DrawnList owns the picture, and callers get a plain pointer for a row's icon or
        // picture. That pointer stays valid when the vector grows, since only the unique_ptrs
        // move.
        pictures.push_back(std::make_unique<Picture>(w, h));
        Picture& p = *pictures.back();
        for (int i = 0; i < w * h; ++i) reinterpret_cast<uint32_t*>(p.pixels)[i] = argb;
        return &p;
    }
};

// The parameter picks the back end: true for GL, false for the reference rasteriser.
class ListSheets : public ::testing::TestWithParam<bool> {};

TEST_P(ListSheets, ColumnsAndSingleTextMatchTheirGoldenImages) {
    const bool gl = GetParam();
    Rig rig;
    if (!rig.open(gl, 540, 240, kWindow)) GTEST_SKIP() << "no GL device here";

    // Columns: header with a sort column, stripes, selected, hovered and bold rows, icons
    // and a scrollbar (30 rows do not fit).
    DrawnList columns(10, 10, 300, 220);
    SkinListBox& a = *columns.list;
    a.colours[SkinListBox::kBackground] = 0x302820;
    a.colours[SkinListBox::kBackground2] = 0x403830;
    a.showColumns = true;
    a.showIcons = true;
    a.iconWidth = 20;
    a.sortColumn = 1;
    a.setColumns({"Artist", "Title", "Time"});
    a.setColumnWidth(0, 0.3f, false);
    a.setColumnWidth(1, 0.5f, false);
    a.setColumnWidth(2, 0.2f, true);
    Picture* icon = columns.solid(12, 12, 0xFF30C040u);
    // The texts and icons vary by row, so a row drawn at the wrong place shows up in the image.
    // Icons go to every third row: 0, 3, 6 and so on.
    for (int i = 0; i < 30; ++i) {
        SkinListItem* r = a.addItem({"Artist " + std::to_string(i), "Title " + std::to_string(i),
                                     "3:0" + std::to_string(i % 10)});
        r->icon = i % 3 == 0 ? icon : nullptr;
        r->iconAsked = true;
    }
    // The rows need their positions before the pointer can be placed: the hover below reads the
    // top of row 6.
    a.layoutRows();
    a.selectItem(a.rows[2], false);
    a.selectItem(a.rows[3], true);
    a.setHighlightedRow(5);
    a.rows[7]->textColour = 0x30A0F0;
    // The pointer is given in window coordinates: the list's own y of 10, plus the row's top, plus
    // 2 to land inside the row.
    a.handleMouseMove(60, 10 + float(a.rows[6]->top + 2), false);  // hover row 6
    a.draw(*rig.device);

    // Single text with a side colour, a right-hand text and a row picture.
    DrawnList single(330, 10, 200, 120);
    SkinListBox& b = *single.list;
    b.colours[SkinListBox::kSide] = 0x806040;
    b.colours[SkinListBox::kBackground] = 0xF0F0F0;
    b.colours[SkinListBox::kFont] = 0x202020;
    b.setColumns({"Name", "Size"});
    // The right-hand text names its column, so "Size" has to be among the columns set above.
    b.rightFormat = "%[Size]";
    for (const char* name : {"Crates", "Loops", "Samples"}) b.addItem({name, "12 MB"});
    b.rows[1]->picture = single.solid(10, 10, 0xFFE03030u);
    b.layoutRows();
    b.selectItem(b.rows[0], false);
    b.draw(*rig.device);

    // Progress.
    DrawnList busy(330, 140, 200, 90);
    busy.list->setProgress(0.4, true);
    busy.list->draw(*rig.device);

    // All three lists are in the one window, so a single image checks them together. Both back
    // ends are held to the same file; the last argument tells which of them was drawing.
    golden::check(rig.pixels(), 540, 240, kGoldenFolder + "list_sheet.png", gl ? "gl" : "reference");
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ListSheets, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Gl" : "Reference"; });

TEST(ListDrawing, ProgressBarSizes) {
    struct Case {
        int width;
        int length, height;
    };
    // The bar's length is no fixed share of the list's width: 280 of 700 is 0.4, 200 of 400 is 0.5
    // and 160 of 200 is 0.8. The three widths cover these different results.
    for (const Case& c : {Case{700, 280, 12}, Case{200, 160, 10}, Case{400, 200, 10}}) {
        SCOPED_TRACE(c.width);
        Rig rig;
        ASSERT_TRUE(rig.open(false, c.width, 100, kWindow));
        DrawnList l(0, 0, float(c.width), 100);
        l.list->setProgress(0.5, true);
        l.list->draw(*rig.device);
        const std::vector<uint32_t> px = rig.pixels();
        // Only the colour is compared; the mask takes the alpha byte off.
        auto at = [&](int x, int y) { return px[size_t(y) * size_t(c.width) + size_t(x)] & 0xFFFFFF; };
        // The bar is centred. At a width of 700, left is 350 - 140 = 210 and top is 50 - 6 = 44.
        const int left = c.width / 2 - c.length / 2, top = 50 - c.height / 2;
        // 0.5 squared: a quarter of the pale (255, 220, 220) and three quarters of the red
        // (240, 50, 50), truncated: (243, 92, 92).
        const uint32_t filled = 0xF35C5C;
        EXPECT_EQ(at(left, top), filled);
        // The last filled pixel at progress 0.5: at a width of 700 it is x 210 + 140 - 1 = 349 and
        // y 44 + 12 - 1 = 55.
        EXPECT_EQ(at(left + c.length / 2 - 1, top + c.height - 1), filled);
        EXPECT_EQ(at(left, top + c.height), 0u);  // the bar's height
        EXPECT_EQ(at(left + c.length / 2 + 1, top), 0u);  // background (black) past half
        EXPECT_EQ(at(left - 2, top - 2), 0xC8C8C8u);      // the frame
        EXPECT_EQ(at(left + c.length + 1, top + c.height + 1), 0xC8C8C8u);
        EXPECT_EQ(at(left - 1, top), 0u);  // the gap
        // Together with the two checks before it this fixes the frame: one pixel of gap beside the
        // bar, one pixel of frame, and background again from the third pixel on.
        EXPECT_EQ(at(left - 3, top), 0u);
    }
}

TEST(ListDrawing, NothingChangedCopiesTheCachedPicture) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 100, 100, kWindow));
    DrawnList l(0, 0, 100, 100);
    for (int i = 0; i < 3; ++i) l.list->addItem({"row"});
    EXPECT_TRUE(l.list->isRedrawNeeded());
    l.list->draw(*rig.device);
    EXPECT_FALSE(l.list->isRedrawNeeded());
    // The address is kept to show that the second draw goes on using this picture and does not put
    // another in its place.
    Picture* cached = l.list->offscreen.get();
    l.list->draw(*rig.device);
    EXPECT_EQ(l.list->offscreen.get(), cached);
    // A new selection changes how rows look, so it must ask for a redraw even though the rows
    // themselves are the same.
    l.list->selectItem(l.list->rows[1], false);
    EXPECT_TRUE(l.list->isRedrawNeeded());
}

}  // namespace

namespace {

TEST(ListDrawing, PreviewBoxesWhileTheirButtonIsHeld) {
    Rig rig;
    ASSERT_TRUE(rig.open(false, 200, 120, kWindow));
    DrawnList l(0, 0, 200, 120);
    // Twenty rows do not fit into a height of 120, so there is something to scroll and the
    // scrollbar can be pressed below.
    for (int i = 0; i < 20; ++i) l.list->addItem({"row" + std::to_string(i)});
    std::vector<std::string> calls;
    // Both callbacks only record their numbers, so the final comparison checks the boxes, their
    // order and that no draw without a held button made a call.
    l.list->rowPreviewCallback = [&](Picture&, int a, int b, int c, int d, SkinListItem* row) {
        calls.push_back("row " + row->columns[0] + " " + std::to_string(a) + "," +
                        std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d));
    };
    l.list->scrollbarPreviewCallback = [&](Picture&, int a, int b, int c, int d) {
        calls.push_back("scrollbar " + std::to_string(a) + "," + std::to_string(b) + "," +
                        std::to_string(c) + "," + std::to_string(d));
    };
    // No layoutRows call comes before this, so it is the first draw that gives row 2 the top used
    // for the pointer.
    l.list->draw(*rig.device);
    const float y = float(l.list->rows[2]->top + 2);
    l.list->handleMouseButton(20, y, 3, 0, false);  // middle button on row 2
    l.list->draw(*rig.device);
    // The frame runs 10 pixels inside the list's edges. The callbacks get the area one pixel
    // further in: 11 to 189 across the width of 200, and 11 to 109 down the height of 120.
    EXPECT_EQ(rig.at(10, 60) & 0xFFFFFF, 0x646464u);  // the frame
    l.list->handleMouseButton(20, y, 3, 0, true);  // released: gone
    // x 195 lies in the scrollbar at the right edge, so this press picks the scrollbar's callback
    // and not the one for rows.
    l.list->handleMouseButton(195, 60, 2, 0, false);  // right button on the scrollbar
    l.list->draw(*rig.device);
    EXPECT_EQ(calls, (std::vector<std::string>{"row row2 11,11,189,109", "scrollbar 11,11,189,109"}));
}

}  // namespace
