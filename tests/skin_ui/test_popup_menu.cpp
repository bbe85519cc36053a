// Popup menus: line menus, item menus with conditions, placement and choosing a row.
#include "PopupTestSupport.h"

using popuptest::PopupFixture;
using Rows = std::vector<std::vector<std::string>>;

// Each pair of lines becomes a row of label, ExecuteScript, the script line with a script: prefix,
// and the number passed to loadPopupMenu. The text passed after that number replaces %value%, so
// "Stop %value%" becomes "Stop X".
TEST(PopupMenu, LineMenusPairLabelsWithScriptLines) {
    struct Case {
        const char* why;
        std::string text;
        Rows rows;
    };
    // CR LF must count as one line end. Taken as two, it would put an empty line between A and
    // a_line, and the pairs would no longer match.
    const Case cases[] = {
        {"five lines: the fifth has no partner",
         "Play\nplay\nStop %value%\nstop\nlonely",
         {{"Play", "ExecuteScript", "script:play", "2"},
          {"Stop X", "ExecuteScript", "script:stop", "2"}}},
        {"carriage returns only", "A\ra_line\rB\rb_line",
         {{"A", "ExecuteScript", "script:a_line", "2"}, {"B", "ExecuteScript", "script:b_line", "2"}}},
        {"CR LF line ends", "A\r\na_line\r\n", {{"A", "ExecuteScript", "script:a_line", "2"}}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PopupFixture f;
        // Written with its extension but loaded as plain "menu": the loader adds the folder and
        // .lst to a bare name.
        f.write("menu.lst", c.text);
        SkinListBox* list = f.ui.loadPopupMenu(nullptr, 0, "menu", 2, "X", 0, 0, 0, false);
        ASSERT_EQ(list, f.list());
        EXPECT_EQ(f.rows(), c.rows);
    }
    // A missing file gives an empty menu; a full path is taken as it is.
    PopupFixture f;
    EXPECT_EQ(f.ui.loadPopupMenu(nullptr, 0, "none", 0, "", 0, 0, 0, false)->getItemCount(), 0u);
    const std::string path = f.write("other.txt", "Go\ngo\n");
    f.ui.loadPopupMenu(nullptr, 0, path, 1, "", 0, 0, 0, false);
    EXPECT_EQ(f.rows(), (Rows{{"Go", "ExecuteScript", "script:go", "1"}}));
}

TEST(PopupMenu, ItemMenusTestNestedConditions) {
    PopupFixture f;
    // Conditions and the two middle items name no fixed player, so they use the player passed to
    // loadPopupMenu, here 1. The last item has no name and takes its label from the interface,
    // which the fixture answers with "text of" and the key.
    f.write("items.lst", R"(<popupmenu>
<item><name>Always</name><value>play</value><valuespecifier>a</valuespecifier></item>
<item><name>When loop</name><value>play</value>
  <condition><value>loop</value><valuespecifier>on</valuespecifier>
    <condition><value>pause</value><invert>yes</invert></condition>
  </condition></item>
<item><name>When not loop</name><value>pause</value><player>%player%</player>
  <condition><value>loop</value><valuespecifier>on</valuespecifier><invert>yes</invert></condition></item>
<item><value>save</value><valuespecifier>s</valuespecifier><player>3</player>
  <color><r>255</r><g>0</g><b>0</b></color>
  <color2><r>0</r><g>0</g><b>255</b></color2><boldonactive>yes</boldonactive></item>
</popupmenu>)");
    // The active set holds keys of value number, specifier and player: "62/on/1" is loop with
    // specifier on for player 1, and "61//1" is pause without a specifier.
    struct Case {
        const char* why;
        std::set<std::string> active;
        Rows rows;
        // Colours have red in the lowest byte, so the item's red gives 0x0000FF and its second,
        // blue colour gives 0xFF0000. The second one is used while the item's own value is active.
        uint32_t lastColour;
        int highlighted;
    };
    const Case cases[] = {
        {"nothing lit: the inverted condition holds",
         {},
         {{"Always", "play", "a", "1"},
          {"When not loop", "pause", "", "1"},
          {"text of 70/s/3", "save", "s", "3"}},
         0x0000FF,
         -1},
        {"loop lit, pause not: the nested inverted condition holds too",
         {"62/on/1", "70/s/3"},
         {{"Always", "play", "a", "1"},
          {"When loop", "play", "", "1"},
          {"text of 70/s/3", "save", "s", "3"}},
         0xFF0000,
         2},
        {"loop and pause lit: the nested condition fails",
         {"62/on/1", "61//1"},
         {{"Always", "play", "a", "1"}, {"text of 70/s/3", "save", "s", "3"}},
         0x0000FF,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The same fixture serves each case, so loading must replace the rows of the menu before
        // it and not add to them.
        f.ui.active = c.active;
        SkinListBox* list = f.ui.loadPopupMenu(nullptr, 0, "items", 1, "", 0, 0, 0, false);
        EXPECT_EQ(f.rows(), c.rows);
        ASSERT_FALSE(list->rows.empty());
        EXPECT_EQ(list->rows.back()->textColour, c.lastColour);
        EXPECT_EQ(list->highlightedRow, c.highlighted);
    }
}

TEST(PopupWindow, TallPopupFillsTheWorkAreaOfItsMonitor) {
    PopupFixture f;
    // The second monitor lies right of the first and 200 pixels lower.
    f.ui.monitors = [] {
        PopupMonitor a, b;
        // The first rectangle is the whole monitor, the second its work area, both as left, top,
        // right and bottom.
        a = {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
        b = {{1920, 200, 3200, 1224}, {1920, 230, 3200, 1184}};
        return std::vector<PopupMonitor>{a, b};
    };
    int cursorX = 2500, cursorY = 600;
    // Captures the position by reference, so the new cursor values further down take effect
    // without setting the function again.
    f.ui.cursorPosition = [&](int& x, int& y) {
        x = cursorX;
        y = cursorY;
    };
    // With false as the last argument the popup opens at the cursor and not at the given 0, 0. The
    // cursor is on the second monitor, whose work area is 1184 - 230 = 954 high, so a height of
    // 2000 is cut to that.
    f.ui.showPopupWindow(nullptr, 0, 0, 0, 150, 2000, false);
    SkinWindowInstance& place = *f.popup->instances[0];
    EXPECT_EQ(place.wanted, 1);
    EXPECT_EQ(place.x, 2500);
    EXPECT_EQ(place.y, 230);
    EXPECT_EQ(f.popup->height, 1184 - 230);
    EXPECT_EQ(f.skin.activeWindow, f.popup);
    EXPECT_TRUE(f.ui.windowsChanged);

    // One that fits but passes the bottom and the right edge moves up and left.
    cursorX = 3150;
    cursorY = 1100;
    // At the cursor it would reach x 3350 and y 1400, so it moves back to 3000 and 884. The height
    // is 300 again, so the earlier cut does not stick.
    f.ui.showPopupWindow(nullptr, 0, 0, 0, 200, 300, false);
    EXPECT_EQ(place.x, 3200 - 200);
    EXPECT_EQ(place.y, 1184 - 300);
    EXPECT_EQ(f.popup->height, 300);
}

TEST(PopupWindow, ChoosingARowHidesThePopupThenPressesAndReleases) {
    PopupFixture f;
    f.write("menu.lst", "Play\nplay\nStop\nstop\n");
    f.ui.monitors = [] { return std::vector<PopupMonitor>{{{0, 0, 800, 600}, {0, 0, 800, 600}}}; };
    // True as the last argument shows the popup straight away, at the given 10, 10.
    SkinListBox* list = f.ui.loadPopupMenu(nullptr, 0, "menu", 0, "", 10, 10, 0, true);
    ASSERT_EQ(f.popup->instances[0]->wanted, 1);
    // Rows need their positions before a click can be matched to one.
    list->layoutRows();
    // The click lands 24 pixels down, past the first 16 pixel row and in the middle of the second,
    // which is Stop.
    list->handleMouseButton(list->rect->x + 5, list->rect->y + 16 + 8, 1, 0, false);
    EXPECT_EQ(f.popup->instances[0]->wanted, 0);
    // One click yields two actions: the press at index 0 and the release at index 1.
    ASSERT_EQ(f.ui.actions.size(), 2u);
    EXPECT_EQ(f.ui.actions[0].value, 48);
    EXPECT_EQ(f.ui.actions[0].specifier, "script:stop");
    EXPECT_FALSE(f.ui.actions[0].release);
    EXPECT_TRUE(f.ui.actions[1].release);
}
