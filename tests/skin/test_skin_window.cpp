// Windows: parsing, start positions, "max" sizes, edge objects, icons, layout, and
// hostile texts.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"
#include "video/Picture.h"

namespace {

using skintest::SkinFixture;

// Builds a monitor whose work area matches the full area on three sides and differs only at the
// bottom, as with a taskbar there. monitor(0, 0, 1920, 1080, 1040) has a 1040 high work area on a
// 1080 high screen, so a test can tell which of the two areas a size was taken from.
win::MonitorInfo monitor(int left, int top, int right, int bottom, int workBottom) {
    win::MonitorInfo m;
    m.full = {left, top, right, bottom};
    m.work = {left, top, right, workBottom};
    return m;
}

// Pins the defaults a window gets when its text holds only a name. Without a third constructor
// argument the name comes from the text, the size is 100 x 100, and one tab group with one
// unnamed, empty tab is still made, so code that reads tabGroups[0]->tabs[0] has something to
// find.
TEST(SkinWindow, BareWindow) {
    SkinFixture f;
    SkinWindow w(&f.skin, "<window><name>bare</name></window>");
    EXPECT_EQ(w.name, "bare");
    EXPECT_EQ(w.width, 100);
    EXPECT_EQ(w.height, 100);
    EXPECT_EQ(w.backgroundPicture, nullptr);
    EXPECT_EQ(w.backgroundColor, nullptr);
    ASSERT_EQ(w.tabGroups.size(), 1u);
    ASSERT_EQ(w.tabGroups[0]->tabs.size(), 1u);
    EXPECT_EQ(w.tabGroups[0]->tabs[0]->getObjectCount(), 0);
    EXPECT_EQ(w.tabGroups[0]->tabs[0]->name, "");
    // Every instance starts with a full redraw due. Index and last width start at -1 rather than
    // 0, since 0 would be a valid object index.
    for (const auto& i : w.instances) {
        EXPECT_EQ(i->wanted, 0);
        EXPECT_EQ(i->x, 0);
        EXPECT_EQ(i->y, 0);
        EXPECT_EQ(i->fullRedraw, 1);
        EXPECT_EQ(i->pressedObjectIndex, -1);
        EXPECT_EQ(i->lastWidth, -1);
    }
    EXPECT_EQ(w.scale, 1.0);
    EXPECT_EQ(w.displayZoom, 1.0);
    EXPECT_FALSE(w.hasTitlebar);
    for (SkinImageRef* icon : w.icons) EXPECT_EQ(icon, nullptr);
}

// The third constructor argument wins over the <name> in the text. The flags accept both "yes" and
// "TRUE".
TEST(SkinWindow, ElementsOfTheWindowText) {
    SkinFixture f;
    // The font has to be in the skin before the window is built, because the window looks it up by
    // name while parsing. The text says "list" and the font is "List", so the match ignores case.
    f.skin.addFont("<name>List</name>");
    SkinWindow w(&f.skin,
                 "<window><name>ignored</name><titlebar>Title</titlebar>"
                 "<alwaysontop>yes</alwaysontop><showinseparatewindow>TRUE</showinseparatewindow>"
                 "<window-background-color><r>10</r></window-background-color>"
                 "<playlist-font-color><name>f</name><g>1</g></playlist-font-color>"
                 "<playlist-font>list</playlist-font>"
                 "<playlist-scrollbar-pressed-color><b>3</b></playlist-scrollbar-pressed-color>"
                 "</window>",
                 "given");
    EXPECT_EQ(w.name, "given");
    EXPECT_TRUE(w.hasTitlebar);
    EXPECT_EQ(w.titlebar, "Title");
    EXPECT_TRUE(w.alwaysOnTop);
    // One element of the window text sets the flag on all instances, not just on the first.
    for (const auto& i : w.instances) EXPECT_EQ(i->separateWindow, 1);
    ASSERT_NE(w.backgroundColor, nullptr);
    // Red sits in the lowest byte, green in the next and blue in the third: r 10 gives 10, and
    // further down g 1 gives 0x100 and b 3 gives 0x030000.
    EXPECT_EQ(w.backgroundColor->value, 10u);
    // Only the two colours named in the text exist; the other slots stay null, so a reader of
    // playlistColors has to check before using one. Slot 3 is the font colour and slot 8 the
    // pressed scrollbar colour.
    for (int i = 0; i < kPlaylistColors; ++i)
        EXPECT_EQ(w.playlistColors[i] != nullptr, i == 3 || i == 8) << i;
    EXPECT_EQ(w.playlistColors[3]->value, 0x100u);
    EXPECT_EQ(w.playlistColors[8]->value, 0x030000u);
    EXPECT_EQ(w.playlistFont, f.skin.getFont("List"));
    // The selected font does not fall back to the playlist font here; it stays null when the text
    // gives none.
    EXPECT_EQ(w.playlistFontSelected, nullptr);
    for (Picture* p : w.scrollbarPictures) EXPECT_EQ(p, nullptr);
}

// Element startposition_n fills instance n - 1, while the width and height belong to the window as
// a whole and are shared by all instances.
TEST(SkinWindow, StartPositionsAndMaxAgainstTheMonitors) {
    SkinFixture f;
    // Replaces the monitor query with two fixed monitors side by side, so that the expected sizes
    // don't depend on the machine running the test. It must be set before the windows are built,
    // as "max" is resolved during construction.
    f.skin.monitors = [] {
        return std::vector<win::MonitorInfo>{monitor(0, 0, 1920, 1080, 1040),
                                             monitor(1920, 0, 3200, 1024, 1000)};
    };
    // x and y hold one expected place per instance. The checking loop indexes them up to
    // kWindowInstances, so a larger instance count needs longer arrays.
    struct Case {
        const char* why;
        const char* text;
        float width, height, minWidth, minHeight;
        bool widthMax, heightMax;
        float x[4], y[4];
    };
    // In the first case 300 replaces 200 as the width, the height 80 comes from startposition_4,
    // and the x of 9 in startposition_0 reaches no instance. With "max" the size runs from the
    // start position to the end of the work area: 1920 - 10 = 1910 wide and 1040 - 40 = 1000 high,
    // or 1000 - 100 = 900 high on the second monitor. An x of 5000 lies beyond the last monitor's
    // right edge at 3200, so the default height of 100 remains.
    const Case cases[] = {
        {"the last size given wins for all instances",
         "<startposition_0><width>900</width><x>9</x></startposition_0>"
         "<startposition_1><x>5</x><y>6</y><width>200</width><minwidth>50</minwidth>"
         "</startposition_1><startposition_2><width>300</width><x>7</x></startposition_2>"
         "<startposition_4><height>80</height><minheight>20</minheight><y>3</y></startposition_4>",
         300,
         80,
         50,
         20,
         false,
         false,
         {5, 7, 0, 0},
         {6, 0, 0, 3}},
        {"zero and negative sizes are no sizes",
         "<startposition_1><width>0</width><height>-4</height></startposition_1>",
         100,
         100,
         0,
         0,
         false,
         false,
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
        {"max fits the work area of the monitor under the start position",
         "<startposition_1><x>10</x><y>40</y><height>max</height><width>max</width>"
         "</startposition_1>",
         1910,
         1000,
         0,
         0,
         true,
         true,
         {10, 0, 0, 0},
         {40, 0, 0, 0}},
        {"on the second monitor",
         "<startposition_1><x>2000</x><y>100</y><height>max</height></startposition_1>",
         100,
         900,
         0,
         0,
         false,
         true,
         {2000, 0, 0, 0},
         {100, 0, 0, 0}},
        {"on no monitor the size stays but is marked",
         "<startposition_1><x>5000</x><height>max</height><width>250</width></startposition_1>",
         250,
         100,
         0,
         0,
         false,
         true,
         {5000, 0, 0, 0},
         {0, 0, 0, 0}},
        {"Max in capitals is no max",
         "<startposition_1><height>Max</height></startposition_1>",
         100,
         100,
         0,
         0,
         false,
         false,
         {0, 0, 0, 0},
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SkinWindow w(&f.skin, std::string("<window>") + c.text + "</window>");
        EXPECT_EQ(w.width, c.width);
        EXPECT_EQ(w.height, c.height);
        EXPECT_EQ(w.minWidth, c.minWidth);
        EXPECT_EQ(w.minHeight, c.minHeight);
        EXPECT_EQ(w.widthMax, c.widthMax);
        EXPECT_EQ(w.heightMax, c.heightMax);
        for (int i = 0; i < kWindowInstances; ++i) {
            EXPECT_EQ(w.instances[i]->x, c.x[i]) << i;
            EXPECT_EQ(w.instances[i]->y, c.y[i]) << i;
        }
    }
}

TEST(SkinWindow, BackgroundPictureSetsTheSize) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    // The window text names the picture as "face", without its extension.
    skintest::makePicture(f.skinFolder() + "face.png", "321x123");
    SkinWindow w(&f.skin,
                 "<window><background>face</background>"
                 "<window-background-color><r>1</r></window-background-color></window>");
    ASSERT_NE(w.backgroundPicture, nullptr);
    // The expected size is read from the file by an outside tool. The casts are needed because the
    // window's sizes are floats, which to_string would print with decimals.
    EXPECT_EQ(std::to_string(int(w.width)) + " " + std::to_string(int(w.height)),
              skintest::identifySize(f.skinFolder() + "face.png"));
    EXPECT_EQ(w.backgroundColor, nullptr);  // the picture is the face
}

// Only the window named "playlist" gets edge objects and scrollbar pictures from the skin's files.
// The same text under another name keeps just its own object.
TEST(SkinWindow, PlaylistEdgesFromThePlPicture) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    skintest::makePicture(f.skinFolder() + "pl.png", "120x40");
    for (const char* name : {"scrollup", "scrollup_sel", "scrolldown", "scrolldown_sel"})
        skintest::makePicture(f.skinFolder() + name + ".png", "8x8");
    const std::string text =
        "<window><startposition_1><width>300</width><height>200</height>"
        "</startposition_1><object><name>mine</name></object></window>";
    SkinWindow playlist(&f.skin, text, "playlist");
    SkinWindow other(&f.skin, text, "other");
    // Loading a name again returns the same Picture, which is why the checks below can compare
    // pointers instead of contents.
    Picture* pl = f.skin.loadPicture("pl");
    // The edge objects are expected to be opaque further down, and that only holds if the picture
    // they are cut from is.
    ASSERT_EQ(pl->alphaState, PictureAlpha::opaque);  // a plain red picture

    EXPECT_EQ(other.tabGroups[0]->tabs[0]->getObjectCount(), 1);
    for (Picture* p : other.scrollbarPictures) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(playlist.scrollbarPictures[0], f.skin.loadPicture("scrollup"));
    EXPECT_EQ(playlist.scrollbarPictures[3], f.skin.loadPicture("scrolldown_sel"));

    const SkinTab& tab = *playlist.tabGroups[0]->tabs[0];
    // Six edges plus the window's own object.
    ASSERT_EQ(tab.getObjectCount(), 7);
    struct Edge {
        const char* what;
        float x, y, width, height;  // placed in 300 x 200
        float pieceX, pieceY;       // the piece of "pl"
    };
    // Each edge went under everything before it: the bottom edge, added last, is first.
    const Edge edges[] = {
        {"bottom", 0, 196, 300, 4, 26, 17},
        {"right", 295, 0, 5, 200, 81, 17},
        {"left", 0, 0, 5, 200, 81, 17},
        {"top", 0, 0, 300, 17, 81, 0},
        {"right-bottom", 280, 180, 20, 20, 0, 17},
        {"left-top", 0, 0, 79, 17, 0, 0},
    };
    // Right and bottom edges are placed from the far side: 300 - 5 = 295 for the right edge, 200 -
    // 4 = 196 for the bottom one, and 280, 180 for the 20 x 20 corner. Left and right share the
    // same piece of the picture.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(edges[i].what);
        const SkinObject& o = *tab.getObject(i);
        EXPECT_EQ(o.type, kObjectButton);
        EXPECT_EQ(o.drawType, 100);
        EXPECT_EQ(o.position->x, edges[i].x);
        EXPECT_EQ(o.position->y, edges[i].y);
        EXPECT_EQ(o.position->x2 - o.position->x, edges[i].width);
        EXPECT_EQ(o.position->y2 - o.position->y, edges[i].height);
        ASSERT_NE(o.additionalPictures[0], nullptr);
        EXPECT_EQ(o.additionalPictures[0]->picture, pl);
        EXPECT_EQ(o.additionalPictures[0]->rect->x, edges[i].pieceX);
        EXPECT_EQ(o.additionalPictures[0]->rect->y, edges[i].pieceY);
        EXPECT_TRUE(o.opaque);
    }
    // The window's own object keeps the highest index, after all the edges that went in under it.
    EXPECT_EQ(tab.getObject(6)->name, "mine");
    // Once the window is built no piece is left in edgePictures; each is reached through
    // additionalPictures[0] of its edge object.
    for (const auto& piece : playlist.edgePictures) EXPECT_EQ(piece, nullptr);
}

// Edges can also be given as elements, in a window of any name. One whose file can't be found
// makes no object, so only the right top corner is counted.
TEST(SkinWindow, EdgeElementsAndTheirTransparency) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    skintest::makePicture(f.skinFolder() + "corner.png", "12x9", "none");
    SkinWindow w(&f.skin,
                 "<window><image-edge-righttop><file>corner</file></image-edge-righttop>"
                 "<image-edge-leftbottom><file>missing</file></image-edge-leftbottom>"
                 "<startposition_1><width>50</width><height>40</height>"
                 "</startposition_1></window>");
    const SkinTab& tab = *w.tabGroups[0]->tabs[0];
    ASSERT_EQ(tab.getObjectCount(), 1);
    const SkinObject& o = *tab.getObject(0);
    // The corner touches the right edge: 50 - 12 = 38. It keeps the picture's own height of 9.
    EXPECT_EQ(o.position->x, 38);
    EXPECT_EQ(o.position->y, 0);
    EXPECT_EQ(o.position->y2, 9);
    EXPECT_FALSE(o.opaque);  // the corner has transparent pixels
}

// An icon the text leaves out takes the entry of a related icon. The borrowing runs in steps, so
// an entry can pass on what it borrowed itself: 9 goes to 11, from there to 14, and from there to
// 17. Changing the order of the steps changes the results.
TEST(SkinWindow, IconsBorrow) {
    SkinFixture f;
    for (const char* n : {"file", "played", "fclosed", "fopen", "pauto", "sopen"})
        f.skin.imageRefs.push_back(
            std::make_unique<SkinImageRef>(std::string("<name>") + n + "</name>", nullptr));
    // References held by the skin are not enough: with no icon element in the text there is
    // nothing to borrow from, and all entries stay null.
    SkinWindow none(&f.skin, "<window></window>");
    for (SkinImageRef* icon : none.icons) EXPECT_EQ(icon, nullptr);

    // ICON-FILE is in capitals because element names match whatever their case.
    SkinWindow w(&f.skin,
                 "<window><ICON-FILE>file</ICON-FILE><icon-file-played>played"
                 "</icon-file-played><icon-folder-closed>fclosed</icon-folder-closed>"
                 "<icon-folder-open>fopen</icon-folder-open>"
                 "<icon-smartlist-open>sopen</icon-smartlist-open>"
                 "<icon-file-new>nosuchref</icon-file-new></window>");
    SkinImageRef* const* icon = w.icons;
    // Without this check the comparisons with entry 0 below would also pass if both sides were
    // null.
    ASSERT_NE(icon[0], nullptr);
    EXPECT_EQ(icon[1], nullptr);    // file-new: a name the skin lacks, no borrowing
    EXPECT_EQ(icon[5], icon[0]);    // karaoke from file
    EXPECT_EQ(icon[6], icon[4]);    // karaoke-played from file-played
    EXPECT_EQ(icon[7], icon[0]);    // video from file
    EXPECT_EQ(icon[8], icon[4]);    // video-played from file-played
    EXPECT_EQ(icon[11], icon[9]);   // folder-autoplay from folder-closed (no playlist-autoplay)
    EXPECT_EQ(icon[12], icon[10]);  // playlist-open from folder-open
    EXPECT_EQ(icon[13], icon[9]);   // playlist-closed from folder-closed
    EXPECT_EQ(icon[14], icon[11]);  // playlist-autoplay from folder-autoplay
    EXPECT_NE(icon[15], icon[12]);  // smartlist-open given
    EXPECT_EQ(icon[16], icon[13]);  // smartlist-closed from playlist-closed
    EXPECT_EQ(icon[17], icon[14]);  // smartlist-autoplay from playlist-autoplay
    // Counts the five names that were found. Borrowed entries and the unknown name add nothing.
    EXPECT_EQ(w.iconRefs.size(), 5u);

    // With both possible sources given, folder-autoplay prefers playlist-autoplay to
    // folder-closed.
    SkinWindow pauto(&f.skin,
                     "<window><icon-playlist-autoplay>pauto</icon-playlist-autoplay>"
                     "<icon-folder-closed>fclosed</icon-folder-closed></window>");
    EXPECT_EQ(pauto.icons[11], pauto.icons[14]);  // folder-autoplay from playlist-autoplay
    EXPECT_NE(pauto.icons[11], pauto.icons[9]);
}

TEST(SkinWindow, LayoutLinksPercentagesAndEdgeOrder) {
    SkinFixture f;
    // The expected edges come in the order expectEdges takes them: x, x2, y, y2, then width and
    // height. Width and height are listed separately because they need not equal the distance
    // between the edges.
    struct Case {
        const char* why;
        const char* position;  // of the probe, placed after an object "t" at 10,20 - 40,30
        float W, H;
        float x, x2, y, y2, width, height;
    };
    // Linking the right or bottom edge turns the design size into a margin: y 20 and height 10 in
    // a window 100 high end at 100 - 10 = 90, which makes the height 70. The right edge in a
    // window 40 wide falls at 40 - 10 = 30, left of x 50, so the edges are swapped but the width
    // stays -20. For xprcnt 0 the far edge counts the design width twice, 0 + 10 + 10 = 20. For
    // widthprcnt 100 the design width of -20 is added to the full 300, giving 280.
    const Case cases[] = {
        {"bottom side keeps the design height as margin",
         "<y>20</y><height>10</height><linkbottom>side</linkbottom>", 50, 100, 0, 0, 20, 90, 0, 70},
        {"bottom side below zero height stops at 0",
         "<y>95</y><height>10</height><linkbottom>side</linkbottom>", 50, 100, 0, 0, 95, 95, 0, 0},
        {"right side with a negative width swaps the edges",
         "<x>50</x><width>10</width><linkright>side</linkright>", 40, 50, 30, 50, 0, 0, -20, 0},
        {"rightside measures the left edge from the right",
         "<x>3</x><width>20</width><linkleft>rightside</linkleft>", 300, 50, 277, 297, 0, 0, 20, 0},
        {"bottomside measures the top edge from the bottom",
         "<y>2</y><height>20</height><linktop>bottomside</linktop>", 50, 200, 0, 0, 178, 198, 0,
         20},
        {"left to an object: its right edge plus the design x",
         "<x>5</x><width>10</width><linkleft>t</linkleft>", 100, 100, 45, 55, 0, 0, 10, 0},
        {"top to an object: its bottom edge plus the design y",
         "<y>1</y><height>4</height><linktop>t</linktop>", 100, 100, 0, 0, 31, 35, 0, 4},
        {"right to an object: up to its left edge",
         "<x>2</x><width>1</width><linkright>t</linkright>", 100, 100, 2, 9, 0, 0, 7, 0},
        {"bottom to an object: up to its top edge",
         "<y>5</y><height>1</height><linkbottom>t</linkbottom>", 100, 100, 0, 0, 5, 19, 0, 14},
        // The top edge's far side takes the design height on top of the height, as the
        // percentages do; the left edge's does not.
        {"side on the left and the top keeps the design place",
         "<x>7</x><y>8</y><width>3</width><height>2</height><linkleft>side</linkleft>"
         "<linktop>side</linktop>",
         100, 100, 7, 10, 8, 12, 3, 2},
        {"xprcnt 0 places the left edge at 0", "<x>40</x><width>10</width><xprcnt>0</xprcnt>", 100,
         100, 0, 20, 0, 0, 10, 0},
        {"widthprcnt 100 with width -20 ends 20 short of the right edge",
         "<x>0</x><width>-20</width><widthprcnt>100</widthprcnt>", 300, 100, 0, 280, 0, 0, 300, 0},
        {"yprcnt and heightprcnt", "<yprcnt>50</yprcnt><heightprcnt>25</heightprcnt>", 100, 200, 0,
         0, 100, 150, 0, 50},
        {"a 0 by 0 window is 1 by 1", "<widthprcnt>100</widthprcnt><heightprcnt>100</heightprcnt>",
         0, 0, 0, 1, 0, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The object "t" comes first in the text and gives its far edges instead of a size. Its
        // links to the probe therefore use 40 and 30 as right and bottom.
        SkinWindow w(&f.skin, std::string("<window><object><name>t</name><position><x>10</x>"
                                          "<y>20</y><x2>40</x2><y2>30</y2></position></object>"
                                          "<object><name>probe</name><position>") +
                                  c.position + "</position></object></window>");
        // Positions are read only after layout has placed the objects for the new size.
        w.layout(c.W, c.H);
        const SkinRect& r = *w.findObject("probe")->position;
        skintest::expectEdges(r, c.x, c.x2, c.y, c.y2, c.width, c.height);
    }
    // Sizes below 1 are raised to 1, for zero and negative values alike.
    SkinWindow w(&f.skin, "<window></window>");
    // New windows start with this flag at 1. It is cleared first so that the check at the end can
    // only pass if layout set it again.
    for (auto& i : w.instances) i->fullRedraw = 0;
    w.layout(0, -5);
    EXPECT_EQ(w.width, 1);
    EXPECT_EQ(w.height, 1);
    for (auto& i : w.instances) EXPECT_EQ(i->fullRedraw, 1);
}

// Broken or extreme texts must still give a window that can be laid out and marked dirty, with a
// tab to show for each instance.
TEST(SkinWindow, HostileTextsBuild) {
    SkinFixture f;
    // Among them are cut off tags, tab groups without tabs, links to an object that doesn't exist
    // or to a previous one when there is none, numbers at or beyond the integer range, a preset
    // that loads itself, and empty names.
    const char* texts[] = {
        "",
        "<window",
        "<window><object><name>cut",
        "<window><tabs></tabs><tabs><tab></tab></tabs>",
        "<window><tabs><tab><object><position><linkleft>nobody</linkleft><linktop>previous"
        "</linktop></position></object></tab>",
        "<window><startposition_1><width>2147483647</width><height>99999999999999</height>"
        "</startposition_1><object><position><x>-2147483648</x><width>2147483647</width>"
        "<widthprcnt>1e30</widthprcnt></position></object></window>",
        "<window><presets><preset><name>a</name><loadpreset>a</loadpreset></preset></presets>"
        "<object><loadpreset>a</loadpreset><type>knob</type><valuespecifier>|||</valuespecifier>"
        "</object><icon-file></icon-file><image-edge-top><file></file></image-edge-top>",
        "<window><object><type>button</type><drawtype>4</drawtype><additionalpic_1><ref>"
        "background</ref></additionalpic_1><additionalpic_3><name></name></additionalpic_3>"
        "</object></window>",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        SkinWindow w(&f.skin, text);
        // Stops here if there are no groups, since the inner loop below would then check nothing.
        ASSERT_FALSE(w.tabGroups.empty());
        w.layout(0, 0);
        // The second layout goes to the other extreme, on the same window that was just shrunk to
        // its smallest size.
        w.layout(1e9f, 1e9f);
        for (int i = 0; i < kWindowInstances; ++i) {
            w.markDirty(i, true);
            // Each group has to offer a current tab to every instance, including the group whose
            // <tabs> element is empty.
            for (const auto& g : w.tabGroups) ASSERT_NE(g->getCurrentTab(i), nullptr);
        }
    }
}

}  // namespace
