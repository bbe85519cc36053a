// The saved layout: the text of a whole skin, zoom, monitors that are gone, "max"
// sizes, moveables by number and by percentage.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"

namespace {

using skintest::expectEdges;
using skintest::SkinFixture;

// The work area equals the full area, so no space is taken by bars at the edge of the screen.
win::MonitorInfo monitor(int left, int top, int right, int bottom) {
    win::MonitorInfo m;
    m.full = {left, top, right, bottom};
    m.work = m.full;
    return m;
}

struct StateFixture : SkinFixture {
    // A test can change this list after the fixture is built, because the function given to the
    // skin returns its content at the time of each call.
    std::vector<win::MonitorInfo> screens{monitor(0, 0, 1920, 1080)};
    StateFixture() {
        skin.name = "club";
        // The function holds the address of this fixture, so a copy or a moved fixture would still
        // answer with the screens of the first one.
        skin.monitors = [this] { return screens; };
    }
    // The reference stays good when more windows are added: the vector may move its pointers, but
    // the windows themselves stay where they are.
    SkinWindow& add(const std::string& text) {
        skin.windows.push_back(std::make_unique<SkinWindow>(&skin, text));
        return *skin.windows.back();
    }
};

// Builds the saved elements of one window instance in the order the saved text uses them. The size
// is fixed at 800 by 600 and can be left out, as it is for instances that are not wanted.
std::string instanceText(int i, bool size, int x, int y) {
    const std::string n = std::to_string(i);
    std::string t;
    if (size)
        t += "<WINDOW_WIDTH_" + n + ">800</WINDOW_WIDTH_" + n + "><WINDOW_HEIGHT_" + n +
             ">600</WINDOW_HEIGHT_" + n + ">";
    return t + "<WINDOW_POSX_" + n + ">" + std::to_string(x) + "</WINDOW_POSX_" + n +
           "><WINDOW_POSY_" + n + ">" + std::to_string(y) + "</WINDOW_POSY_" + n + ">";
}

TEST(SkinState, TheExampleTextRoundTripsByteForByte) {
    const std::string example =
        "<SKINNAME>club</SKINNAME><mainTABORDER><TABGROUP_0><TABORDER_0>0</TABORDER_0>"
        "<TABORDER_1>1</TABORDER_1><CURTAB_0>0</CURTAB_0><CURTAB_1>0</CURTAB_1>"
        "<CURTAB_2>0</CURTAB_2><CURTAB_3>0</CURTAB_3></TABGROUP_0>" +
        instanceText(0, true, 10, 20) + instanceText(1, false, 0, 0) +
        instanceText(2, false, 0, 0) + instanceText(3, false, 0, 0) + "</mainTABORDER>";
    StateFixture f;
    SkinWindow& w = f.add(
        "<window><name>main</name><startposition_1><width>300</width><height>200</height></"
        "startposition_1></window>");
    SkinTabGroup& g = *w.tabGroups[0];
    // The window text brings only one tab, while the example lists an order for two. Without this
    // second tab the saved text would lack "TABORDER_1".
    g.addTab(std::make_unique<SkinTab>(&g, &w));
    w.instances[0]->wanted = 1;
    f.skin.loadState(example);
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_EQ(w.instances[0]->x, 10);
    EXPECT_EQ(w.instances[0]->y, 20);
    // Comparing the whole text fixes the order of the elements as well as their values. The window
    // began at 300 by 200, so the 800 by 600 in the result can only come from the load.
    EXPECT_EQ(f.skin.saveState(), example);
}

TEST(SkinState, TabOrderCurrentTabsAndCaseOfNames) {
    StateFixture f;
    const std::string text =
        "<window><name>Mixer</name><tabs><tab><name>t0</name></tab><tab><name>t1</name></tab>"
        "<tab><name>t2</name></tab></tabs></window>";
    SkinWindow& w = f.add(text);
    // Group 0 holds the objects that stand directly in the window, so the group from the tabs
    // element has index 1. Two calls swap the outer entries and turn the order 0, 1, 2 into 2, 1,
    // 0.
    w.tabGroups[1]->setTabOrder(0, 2);
    w.tabGroups[1]->setTabOrder(2, 0);
    w.tabGroups[1]->selectTab(1, 2);
    w.tabGroups[1]->selectTab(3, 1);
    const std::string saved = f.skin.saveState();
    EXPECT_NE(saved.find("<MixerTABORDER>"), std::string::npos);

    StateFixture g;
    SkinWindow& restored = g.add(text);
    // Element names in any case.
    g.skin.loadState(toLowerCase(saved.substr(0, 30)) + saved.substr(30));
    EXPECT_EQ(restored.tabGroups[1]->tabOrder, (std::vector<int32_t>{2, 1, 0}));
    // Nothing was selected in instance 0, so it comes back with its first tab, while instances 1
    // and 3 keep their own choices.
    EXPECT_EQ(restored.tabGroups[1]->getCurrentTabIndex(0), 0);
    EXPECT_EQ(restored.tabGroups[1]->getCurrentTabIndex(1), 2);
    EXPECT_EQ(restored.tabGroups[1]->getCurrentTabIndex(3), 1);

    // Another skin's text changes nothing.
    StateFixture h;
    // The saved text names the skin "club". The window and its tabs are the same here, so the skin
    // name alone must stop the load.
    h.skin.name = "other";
    SkinWindow& untouched = h.add(text);
    h.skin.loadState(saved);
    EXPECT_EQ(untouched.tabGroups[1]->tabOrder, (std::vector<int32_t>{0, 1, 2}));
}

TEST(SkinState, AtZoomTwoValuesAreStoredHalved) {
    StateFixture f;
    SkinWindow& w = f.add(
        "<window><name>main</name><startposition_1><width>300</width><height>201</height></"
        "startposition_1></window>");
    // Odd numbers are chosen to show the rounding: 101 is stored as 50 and the height 201 as 100,
    // so the half is dropped.
    w.instances[0]->x = 101;
    w.instances[0]->y = 50;
    w.instances[2]->wanted = 1;
    // Only the zoom factor is set, without scaling the window, so the 300 by 201 above counts as
    // the size at zoom two.
    w.scale = 2;
    const std::string saved = w.saveState();
    EXPECT_NE(
        saved.find("<WINDOW_WIDTH_0>150</WINDOW_WIDTH_0><WINDOW_HEIGHT_0>100</WINDOW_HEIGHT_0>"
                   "<WINDOW_POSX_0>50</WINDOW_POSX_0><WINDOW_POSY_0>25</WINDOW_POSY_0>"),
        std::string::npos)
        << saved;
    // Sizes for instance 0 and wanted ones only; positions always.
    EXPECT_EQ(saved.find("WINDOW_WIDTH_1"), std::string::npos);
    EXPECT_NE(saved.find("<WINDOW_WIDTH_2>150</WINDOW_WIDTH_2>"), std::string::npos);
    EXPECT_NE(saved.find("<WINDOW_POSX_3>0</WINDOW_POSX_3>"), std::string::npos);
}

TEST(SkinState, PositionsOnAMonitorThatIsGoneAreIgnored) {
    StateFixture f;
    f.screens.push_back(monitor(1920, 0, 3840, 1080));
    SkinWindow& w = f.add("<window><name>main</name></window>");
    // The position 2000 lies on the second monitor, which spans 1920 to 3840, and 500 lies on the
    // first. Each instance is judged by itself when loading, so one lost position does not discard
    // the other.
    w.instances[0]->x = 2000;
    w.instances[1]->x = 500;
    const std::string saved = f.skin.saveState();
    StateFixture g;  // one monitor only now
    SkinWindow& r = g.add("<window><name>main</name></window>");
    r.instances[0]->x = 7;
    g.skin.loadState(saved);
    EXPECT_EQ(r.instances[0]->x, 7);
    EXPECT_EQ(r.instances[1]->x, 500);
}

TEST(SkinState, ARestoredSizeClearsMax) {
    StateFixture f;
    SkinWindow& w = f.add(
        "<window><name>main</name><startposition_1><width>max</width><height>max</height></"
        "startposition_1></window>");
    ASSERT_TRUE(w.heightMax);
    ASSERT_TRUE(w.widthMax);
    // The saved numbers must also switch off the "max" flags, or the window would hold a size and
    // a wish to fill the screen at the same time.
    w.loadState("<WINDOW_WIDTH_0>640</WINDOW_WIDTH_0><WINDOW_HEIGHT_0>480</WINDOW_HEIGHT_0>");
    EXPECT_FALSE(w.heightMax);
    EXPECT_FALSE(w.widthMax);
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);
    // Half a size pair is not applied.
    w.loadState("<WINDOW_WIDTH_0>10</WINDOW_WIDTH_0>");
    EXPECT_EQ(w.width, 640);
}

TEST(SkinState, MoveablesByNumberAndByPercentage) {
    StateFixture f;
    SkinWindow& w = f.add(
        "<window><name>main</name><startposition_1><width>400</width><height>200</height></"
        "startposition_1>"
        "<object><type>button</type><position><x>1</x><y>1</y><width>5</width><height>5</height></"
        "position></object>"
        "<object><type>moveable</type><position><x>100</x><y>40</y><width>10</width><height>10</"
        "height></position></object>"
        "<object><type>moveable</type><position><xprcnt>50</xprcnt><y>10</y><width>10</"
        "width><height>10</height></position></object>"
        "</window>");
    // The layout turns percentages into pixels, which puts the second moveable at 200 of 400. The
    // percentage is kept next to it as a fraction, so 50 is stored as 0.5.
    w.layout(400, 200);
    SkinTab& tab = *w.tabGroups[0]->tabs[0];
    ASSERT_EQ(tab.getObject(2)->position->xPercent, 0.5f);
    // Scaling the group does not touch the window's own factor and size, so the next lines set
    // them by hand to match.
    w.tabGroups[0]->scale(2);
    w.scale = 2;
    w.width = 800;
    w.height = 400;
    const std::string saved = tab.saveMoveables();
    // Numbers count every object of the tab, and the button takes 0, so the moveables are 1 and 2.
    // Pixel values are divided by the zoom, 200 back to 100, while the fraction needs no change.
    EXPECT_EQ(saved,
              "<MOVEABLE><NR>1</NR><LEFT>100</LEFT><TOP>40</TOP></MOVEABLE>"
              "<MOVEABLE><NR>2</NR><LEFTPRCNT>0.5</LEFTPRCNT><TOP>10</TOP></MOVEABLE>");

    StateFixture g;
    SkinWindow& r = g.add(
        "<window><name>main</name><startposition_1><width>300</width><height>200</height></"
        "startposition_1>"
        "<object><type>button</type><position><x>1</x><y>1</y><width>5</width><height>5</height></"
        "position></object>"
        "<object><type>moveable</type><position><x>0</x><y>0</y><width>10</width><height>10</"
        "height></position></object>"
        "<object><type>moveable</type><position><x>0</x><y>0</y><width>10</width><height>10</"
        "height></position></object>"
        "</window>");
    SkinTab& rt = *r.tabGroups[0]->tabs[0];
    // The two added entries name the button and an index below the first object. Neither may move
    // anything or stop the good entries from being applied.
    rt.loadMoveables(saved +
                     "<MOVEABLE><NR>0</NR><LEFT>77</LEFT></MOVEABLE>"
                     "<MOVEABLE><NR>-1</NR><LEFT>77</LEFT></MOVEABLE>");
    expectEdges(*rt.getObject(1)->position, 100, 110, 40, 50, 10, 10);
    // The new window is 300 wide, so the fraction 0.5 gives 150 and not the 200 of the old window.
    // The object was written with a pixel position and takes over the percentage from the saved
    // text.
    expectEdges(*rt.getObject(2)->position, 150, 160, 10, 20, 10, 10);
    EXPECT_EQ(rt.getObject(2)->position->xPercent, 0.5f);
    EXPECT_EQ(rt.getObject(0)->position->x, 1);  // a button is not moved
}

TEST(SkinState, TheLayoutOfARemovedWindowIsSkipped) {
    StateFixture f;
    // The removed window comes first in the saved text, so matching by order instead of by name
    // would give its 40 to "kept".
    f.add("<window><name>gone</name></window>").instances[0]->x = 40;
    f.add("<window><name>kept</name></window>").instances[0]->x = 30;
    const std::string saved = f.skin.saveState();
    StateFixture g;
    SkinWindow& kept = g.add("<window><name>kept</name></window>");
    SkinWindow& added = g.add("<window><name>added</name></window>");
    added.instances[0]->x = 5;
    g.skin.loadState(saved);
    EXPECT_EQ(kept.instances[0]->x, 30);
    // A window that the saved text does not know keeps the position it had before the load.
    EXPECT_EQ(added.instances[0]->x, 5);
}

}  // namespace
