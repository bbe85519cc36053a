// The list's layout, pointer, keys, scrolling and held-key repeats.
#include "ListTestSupport.h"

using listtest::ListFixture;

TEST(ListLayout, ColumnModeStacksRowsBelowTheHeader) {
    ListFixture f(300, 200, 14);
    f.list->showColumns = true;
    f.list->setColumns({"Name"});
    f.addRows(5);
    EXPECT_EQ(f.list->headerHeight, 17);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.list->rows[size_t(i)]->top, 17 + 14 * i);
        EXPECT_EQ(f.list->rows[size_t(i)]->bottom, 31 + 14 * i);
        EXPECT_EQ(f.list->rows[size_t(i)]->right, 285);
    }
    EXPECT_EQ(f.list->getContentHeight(), 17 + 5 * 14);
    // Row 0 spans 17..31, but nothing above 18 is a row.
    for (float y : {0.0f, 10.0f, 17.0f, 17.9f}) EXPECT_EQ(f.list->findItemAt(y, 50), nullptr) << y;
    EXPECT_EQ(f.list->findItemAt(18, 50), f.list->rows[0]);
    EXPECT_EQ(f.list->findItemAt(31, 50), f.list->rows[1]);
    EXPECT_EQ(f.list->findItemAt(31, 290), nullptr);  // the scrollbar column

    // Single-text mode starts at the top.
    ListFixture g(300, 200, 14);
    g.addRows(2);
    EXPECT_EQ(g.list->rows[0]->top, 0);
    EXPECT_EQ(g.list->findItemAt(5, 10), g.list->rows[0]);
}

// A menu's padding: the rows start half of it down, each is taller than its text by it, the
// content leaves it around the rows, and a click anywhere on a row's height hits that row.
TEST(ListLayout, PaddingSpacesAMenusRows) {
    ListFixture f(300, 200, 14);
    f.list->padding = 6;
    f.list->setColumns({"Text"});
    f.list->addItem({"a fairly long menu row of text"});  // 30 characters: 210 pixels
    f.addRows(2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.list->rows[size_t(i)]->top, 3 + 20 * i);
        EXPECT_EQ(f.list->rows[size_t(i)]->bottom, 23 + 20 * i);
    }
    EXPECT_EQ(f.list->getContentHeight(), 3 + 3 * 20 + 3);
    EXPECT_EQ(f.list->getContentWidth(), 210 + 15 + 2 * 6);
    EXPECT_EQ(f.list->findItemAt(42, 10), f.list->rows[1]);
    EXPECT_EQ(f.list->findItemAt(44, 10), f.list->rows[2]);
}

TEST(ListPointer, ShiftClickSelectsTowardsTheRow) {
    ListFixture f;
    f.addRows(8);
    f.list->handleMouseButton(10, f.rowY(5), 1, 0, false);
    f.list->handleMouseButton(10, f.rowY(5), 1, 0, true);
    f.list->handleMouseButton(10, f.rowY(2), 1, 1, false);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{5, 4, 3, 2}));
    ASSERT_EQ(f.ui.clicks.size(), 2u);
    EXPECT_EQ(f.ui.clicks[1].rows, (std::vector<std::string>{"row5", "row4", "row3", "row2"}));

    // A plain release on one of several selected rows (no drag) keeps only it.
    f.list->handleMouseButton(10, f.rowY(3), 1, 0, true);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{3}));
}

TEST(ListPointer, CtrlClickTogglesOnlyWithinASelectionOfTwo) {
    ListFixture f;
    f.addRows(4);
    f.list->handleMouseButton(10, f.rowY(1), 1, 2, false);
    f.list->handleMouseButton(10, f.rowY(1), 1, 2, true);
    f.list->handleMouseButton(10, f.rowY(1), 1, 2, false);  // the only one: stays
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{1}));
    f.list->handleMouseButton(10, f.rowY(3), 1, 2, false);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{1, 3}));
    f.list->handleMouseButton(10, f.rowY(1), 1, 2, false);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{3}));
}

TEST(ListPointer, MoveWithTheButtonDownDragsTheSelectionAtOnce) {
    ListFixture f;
    f.addRows(4);
    f.list->handleMouseButton(10, f.rowY(2), 1, 0, false);
    f.list->handleMouseMove(11, f.rowY(2), true);
    EXPECT_EQ(f.ui.drags, 1);
    EXPECT_EQ(f.ui.dragged, 1u);
    f.list->handleMouseMove(40, f.rowY(3), true);
    EXPECT_EQ(f.ui.drags, 1);  // one drag per press
    f.list->handleMouseButton(40, f.rowY(3), 1, 0, true);
    EXPECT_FALSE(f.list->dragging);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{2}));
}

TEST(ListPointer, ThumbDragMovesContentByTheTrackRatio) {
    ListFixture f(300, 200, 14);
    f.addRows(100);  // content 1400 high
    // Press on the thumb (at the top of the track, below the up button).
    f.list->handleMouseButton(295, 20, 1, 0, false);
    ASSERT_EQ(f.list->pressedPart, -4);
    EXPECT_EQ(f.list->getScrollOffset(), 0);
    f.list->handleMouseMove(295, 30, true);
    // dy 10 x content 1400 / (200 - 30)
    EXPECT_NEAR(f.list->getScrollOffset(), -10 * 1400.0 / 170, 1e-3);
    f.list->handleMouseMove(295, 1000, true);  // clamped at the end
    EXPECT_EQ(f.list->getScrollOffset(), -(1400 - 200));
}

TEST(ListPointer, HeaderClicksAndColumnResizing) {
    ListFixture f(315, 200, 14);  // 300 pixels of columns beside the scrollbar
    f.list->showColumns = true;
    f.list->setColumns({"A", "B", "C"});
    f.addRows(3);
    f.list->handleMouseButton(50, 5, 1, 0, false);
    f.list->handleMouseButton(250, 5, 2, 0, false);
    EXPECT_EQ(f.ui.headerClicks, (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}}));
    // Near the border between A and B (x 100): resize B from its left border.
    f.list->handleMouseButton(102, 5, 1, 0, false);
    EXPECT_EQ(f.list->pressedPart, -5);
    EXPECT_EQ(f.list->resizeColumn, 1);
    EXPECT_EQ(f.ui.headerClicks.size(), 2u);
    f.list->handleMouseMove(132, 5, true);  // 30 pixels right: A grows by 30/300
    EXPECT_NEAR(f.list->columnWidths[0], 1.0 / 3 + 0.1, 1e-5);
    EXPECT_NEAR(f.list->columnWidths[1], 1.0 / 3 - 0.1, 1e-5);
}

TEST(ListKeys, TypeAheadMovesToTheNextUnselectedMatch) {
    ListFixture f;
    for (const char* name : {"Ann", "Bob", "Bill", "Bert"}) f.list->addItem({name});
    f.list->layoutRows();
    EXPECT_TRUE(f.list->handleKey(66, "b", false));
    EXPECT_EQ(f.list->selection.front()->columns[0], "Bob");
    EXPECT_TRUE(f.list->handleKey(66, "b", false));
    EXPECT_EQ(f.list->selection.front()->columns[0], "Bill");
    EXPECT_TRUE(f.list->handleKey(90, "z", false));  // no match: handled anyway
    EXPECT_EQ(f.list->selection.front()->columns[0], "Bill");
    EXPECT_FALSE(f.list->handleKey(120, "", false));  // F9 is not the list's
}

TEST(ListKeys, EndHomeSelectAllAndEnter) {
    ListFixture f;
    f.addRows(50);
    f.list->handleKey(35, "", false);  // End
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{49}));
    EXPECT_EQ(f.list->rows.back()->bottom + f.list->getScrollOffset(), 200);
    f.list->handleKey(36, "", false);  // Home
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{0}));
    EXPECT_EQ(f.list->getScrollOffset(), 0);
    f.list->handleKey(16, "", false);  // Shift down, then End adds every later row
    f.list->handleKey(35, "", false);
    EXPECT_EQ(f.list->getSelectedCount(), 50u);
    f.list->handleKey(16, "", true);
    f.list->handleKey(13, "", false);  // Enter: as a double click
    ASSERT_EQ(f.ui.clicks.size(), 1u);
    EXPECT_EQ(f.ui.clicks[0].button, 4);
    f.list->handleKey(36, "", false);
    f.list->handleKey(17, "", false);
    f.list->handleKey(65, "a", false);  // Ctrl+A
    EXPECT_EQ(f.list->getSelectedCount(), 50u);
}

TEST(ListKeys, DeleteAsksEachRowAndSelectsTheNextOne) {
    ListFixture f;
    f.addRows(5);
    f.ui.keepRow = "row2";
    f.list->handleMouseButton(10, f.rowY(1), 1, 0, false);
    f.list->handleMouseButton(10, f.rowY(2), 1, 2, false);
    f.list->handleKey(46, "", false);
    // row1 went, row2 was kept (and stays selected).
    ASSERT_EQ(f.list->getItemCount(), 4u);
    EXPECT_EQ(f.list->rows[1]->columns[0], "row2");
    EXPECT_EQ(f.list->getSelectedCount(), 1u);
    f.ui.keepRow.clear();
    f.list->handleKey(8, "", false);  // row2 goes; the row now at its index is selected
    ASSERT_EQ(f.list->getItemCount(), 3u);
    EXPECT_EQ(f.list->selection.front()->columns[0], "row3");
}

TEST(ListKeys, HeldDownRepeatsAt200MsThenEvery100) {
    ListFixture f;
    f.addRows(30);
    f.list->handleKey(40, "", false);  // Down: row 0 at once (nothing was selected)
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{0}));
    ASSERT_TRUE(f.list->repeatRunning());
    std::vector<std::pair<double, int>> moves;
    int last = 0;
    for (int t = 20; t <= 420; t += SkinListBox::kRepeatIntervalMs) {
        f.clockMs = t;
        ASSERT_TRUE(f.list->runRepeatStep());
        int now = f.list->selection.back()->index;
        if (now != last) moves.emplace_back(t, now);
        last = now;
    }
    EXPECT_EQ(moves, (std::vector<std::pair<double, int>>{{200, 1}, {300, 2}, {400, 3}}));
    f.list->handleKey(40, "", true);
    f.clockMs = 440;
    EXPECT_FALSE(f.list->runRepeatStep());
    EXPECT_EQ(SkinListBox::repeatingList(), nullptr);
}

TEST(ListScroll, ScrollButtonsWheelAndEdges) {
    ListFixture f(300, 200, 14);
    f.addRows(100);
    f.list->handleMouseButton(295, 195, 1, 0, false);  // the down button
    EXPECT_EQ(f.list->getScrollOffset(), -10);
    f.clockMs = 20;
    f.list->runRepeatStep();  // 10 pixels per 20 ms while held
    EXPECT_EQ(f.list->getScrollOffset(), -20);
    f.list->handleMouseButton(295, 195, 1, 0, true);
    EXPECT_FALSE(f.list->runRepeatStep());

    f.list->scrollByWheel(1);  // 18 pixels a notch, never above 0
    EXPECT_EQ(f.list->getScrollOffset(), -2);
    f.list->scrollByWheel(1);
    EXPECT_EQ(f.list->getScrollOffset(), 0);

    f.list->scrollAtEdge(10, 190);  // near the bottom: scrolls down after 100 ms
    EXPECT_EQ(f.list->edgeSpeed, -1);
    f.clockMs = 60;
    f.list->runRepeatStep();
    EXPECT_EQ(f.list->getScrollOffset(), 0);
    f.clockMs = 120;
    f.list->runRepeatStep();
    EXPECT_LT(f.list->getScrollOffset(), 0);
    f.list->stopEdgeScroll();
    EXPECT_FALSE(f.list->runRepeatStep());
}

TEST(ListScroll, SelectionMovesOfControllers) {
    ListFixture f(300, 140, 14);  // ten rows visible
    f.addRows(40);
    f.list->moveSelection(1);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{0}));
    f.list->moveSelection(0.5);
    f.list->moveSelection(0.5);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{1}));
    f.list->moveSelectionBack(1);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{0}));
    f.list->selectNextRows(10);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{10}));
    SkinListItem* r = f.list->rows[10];
    EXPECT_GE(r->top + f.list->getScrollOffset(), 0);
    EXPECT_LE(r->bottom + f.list->getScrollOffset(), 140);
    f.list->selectPreviousRows(3);
    EXPECT_EQ(f.selectedIndexes(), (std::vector<int>{7}));
}
