// The list's rows, formats, columns, their settings block and the selection.
#include "ListTestSupport.h"

using listtest::ListFixture;

TEST(ListColumns, WidthsFollowVisibility) {
    SkinListBox list;
    list.setColumns({"A", "B", "C"});
    for (float w : list.columnWidths) EXPECT_NEAR(w, 1.0f / 3, 1e-6);
    EXPECT_EQ(list.columnVisible, (std::vector<bool>{true, true, true}));

    // The two columns left have 1/3 each; divided by their sum of 2/3, each gets 0.5.
    list.setColumnVisible(1, false);
    EXPECT_NEAR(list.columnWidths[0], 0.5f, 1e-6);
    EXPECT_NEAR(list.columnWidths[2], 0.5f, 1e-6);

    // Shown again it takes 1/3 (three visible), then all three are renormalised:
    // 0.5, 1/3, 0.5 over their sum 4/3.
    list.setColumnVisible(1, true);
    EXPECT_NEAR(list.columnWidths[0], 0.375f, 1e-6);
    EXPECT_NEAR(list.columnWidths[1], 0.25f, 1e-6);
    EXPECT_NEAR(list.columnWidths[2], 0.375f, 1e-6);

    // Out of range and unchanged requests are ignored.
    list.setColumnVisible(7, false);
    list.setColumnWidth(9, 3, true);
    EXPECT_EQ(list.getColumnName(1), "B");
    EXPECT_EQ(list.getColumnName(3), "");
}

// The hidden third column is written like the others, and nothing in the block tells that it is
// hidden. With false as the last argument the widths stay as given, although they add up to 1.125.
// All three are exact binary fractions, so five decimals show them without rounding.
TEST(ListColumns, WidthBlockIsWrittenByteForByte) {
    SkinListBox list;
    list.setColumns({"Artist", "Title", "Length"});
    list.setColumnVisible(2, false);
    list.setColumnWidth(0, 0.25f, false);
    list.setColumnWidth(1, 0.75f, false);
    list.setColumnWidth(2, 0.125f, false);
    EXPECT_EQ(list.saveColumnWidths(),
              "<COLUMNWIDTHS><COL><NB>0</NB><WIDTH>0.25000</WIDTH></COL>"
              "<COL><NB>1</NB><WIDTH>0.75000</WIDTH></COL>"
              "<COL><NB>2</NB><WIDTH>0.12500</WIDTH></COL></COLUMNWIDTHS>");
}

TEST(ListColumns, WidthBlockIsReadWithFloorAndNormalisation) {
    struct Case {
        const char* why;
        std::string block;
        // Expected widths after reading: each width in the block is raised to at least 0.05, then
        // the visible columns are divided by their sum, or by 0.1 if the sum is smaller. In the
        // first case 0.01 becomes 0.05, the sum is 0.55, and the columns end near 0.091 and 0.909.
        std::vector<float> widths;
        std::vector<bool> visible;
    };
    const Case cases[] = {
        {"a narrow column is widened to 0.05, then both are divided by 0.55",
         "<columnwidths><col><nb>0</nb><width>0.01</width></col>"
         "<col><nb>1</nb><width>0.5</width></col></columnwidths>",
         {0.05f / 0.55f, 0.5f / 0.55f}, {true, true}},
        {"tag names in any case; a column beyond the list grows it, hidden and unscaled",
         "<LBPL0><ColumnWidths><COL><NB>3</NB><WIDTH>0.3</WIDTH></COL>"
         "<COL><NB>0</NB><WIDTH>0.5</WIDTH></COL></ColumnWidths></LBPL0>",
         {0.5f / 1.0f, 0.5f / 1.0f, 0, 0.3f}, {true, true, false, false}},
        {"visible widths summing to at most 0.1 are divided by 0.1",
         "<COLUMNWIDTHS><COL><NB>0</NB><WIDTH>0.02</WIDTH></COL>"
         "<COL><NB>1</NB><WIDTH>0.01</WIDTH></COL></COLUMNWIDTHS>",
         {0.05f / 0.1f, 0.05f / 0.1f}, {true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SkinListBox list;
        // Both columns start at 0.5. A column the block leaves out keeps that: in the second case
        // B stays at 0.5, and with A's 0.5 the sum is already 1. Column 2, which only fills the
        // gap up to column 3, gets width 0 and is hidden.
        list.setColumns({"A", "B"});
        list.loadColumnWidths(c.block);
        // The sizes must agree before the loop, which indexes both vectors by the same number.
        ASSERT_EQ(list.columnWidths.size(), c.widths.size());
        for (size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_NEAR(list.columnWidths[i], c.widths[i], 1e-5) << i;
        EXPECT_EQ(list.columnVisible, c.visible);
    }
}

TEST(ListColumns, WidthBlockRoundTrips) {
    SkinListBox a, b;
    a.setColumns({"A", "B", "C"});
    // The three widths add up to 1, so the division by their sum on reading changes nothing and
    // the two texts can be compared as they are.
    a.setColumnWidth(0, 0.2f, false);
    a.setColumnWidth(1, 0.3f, false);
    a.setColumnWidth(2, 0.5f, false);
    b.setColumns({"A", "B", "C"});
    // The block is found inside an enclosing tag, so it can be read out of a larger settings text.
    b.loadColumnWidths("<LBFILES0>" + a.saveColumnWidths() + "</LBFILES0>");
    EXPECT_EQ(b.saveColumnWidths(), a.saveColumnWidths());
}

TEST(ListRows, FormatsFillColumnsByNumberAndName) {
    SkinListBox list;
    list.setColumns({"Artist", "Title"});
    SkinListItem* row = list.addItem({"Ann", "Song"});
    EXPECT_EQ(row->getDisplayText(), "Ann");  // the default format shows the first column
    list.rowFormat = "%[Artist] - %[Title]";
    // The display text is cached with the format it was built from. clear drops that cache but
    // keeps the columns, so the next call builds "Ann - Song" from the same texts.
    row->clear();
    EXPECT_EQ(row->getDisplayText(), "Ann - Song");
    // A track without an artist reads as its title, not " - Song".
    SkinListItem* untitled = list.addItem({"", "Song"});
    EXPECT_EQ(untitled->getDisplayText(), "Song");
    // Numbers in a format count from 1, while getColumn and setColumn count from 0: "%[2]" and
    // getColumn(1) both mean the title.
    list.rowFormat = "%[2]";
    list.rightFormat = "(%[1])";
    row->clear();
    EXPECT_EQ(row->getDisplayText(), "Song");
    EXPECT_EQ(row->getRightText(), "(Ann)");

    // Named access to the row's texts.
    ASSERT_NE(row->getColumnText("Title"), nullptr);
    *row->getColumnText("Title") = "Other";
    EXPECT_EQ(row->getColumn(1), "Other");
    EXPECT_EQ(row->getColumnText("Genre"), nullptr);
    EXPECT_FALSE(row->setColumnText("Genre", "x"));
    // The row format shows only the title, yet setting the artist is enough to have the text built
    // anew, and so it picks up the "Other" written through the pointer.
    EXPECT_TRUE(row->setColumnText("Artist", "Bo"));
    EXPECT_EQ(row->getDisplayText(), "Other");  // setColumn dropped the cached text
    // Index 4 lies beyond the row's two texts, so the row grows to five.
    row->setColumn(4, "far");
    EXPECT_EQ(row->getColumnCount(), 5u);
}

TEST(ListSelection, SelectAddRemoveAndHighlight) {
    SkinListBox list;
    SkinListItem* a = list.addItem({"a"});
    SkinListItem* b = list.addItem({"b"});
    SkinListItem* c = list.addItem({"c"});
    // The second argument tells whether the row is added to the selection (true) or replaces it
    // (false).
    list.selectItem(a, false);
    list.selectItem(c, true);
    list.selectItem(a, true);  // already selected: no change
    ASSERT_EQ(list.getSelectedCount(), 2u);
    EXPECT_EQ(list.getSelectedItem(0), a);
    EXPECT_EQ(list.getSelectedItem(1), c);
    EXPECT_EQ(list.getSelectedItem(2), nullptr);
    list.selectItem(c, false);  // already selected, without add: only it stays
    ASSERT_EQ(list.getSelectedCount(), 1u);
    EXPECT_FALSE(a->selected);
    EXPECT_TRUE(c->selected);

    list.setHighlightedRow(0);
    // The highlight is stored as an index, so a move has to carry it along: row a goes from 0 to
    // 2, and so does highlightedRow.
    list.moveItemTo(2, a);  // the highlighted row keeps its highlight at its new place
    EXPECT_EQ(list.rows, (std::vector<SkinListItem*>{b, c, a}));
    EXPECT_EQ(list.highlightedRow, 2);
    // A target below 0 is taken as 0. Both c and b lie before the highlighted row before and after
    // the move, so its index stays at 2.
    list.moveItemTo(-5, c);
    EXPECT_EQ(list.rows, (std::vector<SkinListItem*>{c, b, a}));
    EXPECT_EQ(list.highlightedRow, 2);

    // The removed row stood at 0, before the highlighted one, so the highlight drops from 2 to 1
    // and stays on the same row.
    list.removeItem(c);  // leaves the selection with it
    EXPECT_EQ(list.getSelectedCount(), 0u);
    EXPECT_EQ(list.highlightedRow, 1);
    list.clear();
    EXPECT_EQ(list.getItemCount(), 0u);
    EXPECT_EQ(list.highlightedRow, -1);
}

TEST(ListRows, ProgressAndFonts) {
    SkinListBox list;
    // The flag is cleared by hand before each call to see which one sets it: switching the
    // progress display on does, while a new value during the display is only stored.
    list.needsRedraw = false;
    list.setProgress(0.25, true);
    EXPECT_TRUE(list.isShowingProgress());
    EXPECT_TRUE(list.needsRedraw);
    list.needsRedraw = false;
    list.setProgress(0.5, true);
    EXPECT_FALSE(list.needsRedraw);
    EXPECT_EQ(list.progress, 0.5);
}
