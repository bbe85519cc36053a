// Objects: presets, knob specifiers, actions, player words, links, colours, pictures,
// film strips and opacity.
#include <gtest/gtest.h>

#include "SkinTestSupport.h"
#include "video/Picture.h"

namespace {

using skintest::SkinFixture;

// Checks what a skin object holds once a window has been built from skin text. The usual path is a
// fixture whose skin gets its fonts, colours or image references first, then a window built from a
// string, then reads of the parsed objects in the first tab of the first tab group. That order
// matters because names in the text are looked up in the skin and the window. The window keeps
// using the fixture's skin, so the fixture is declared first and is destroyed last. Tables of
// cases cover specifiers, links and frame counts, with a trace or message naming the failing case.
std::unique_ptr<SkinWindow> makeWindow(SkinFixture& f, const std::string& objects,
                                       const std::string& before = "") {
    return std::make_unique<SkinWindow>(&f.skin, "<window>" + before + objects + "</window>",
                                        "test");
}

// Returns a borrowed pointer that is good only while the window lives. The count check is an
// EXPECT because googletest's ASSERT macros cannot be used in a function that returns a value.
SkinObject* only(SkinWindow& w) {
    EXPECT_EQ(w.tabGroups[0]->tabs[0]->objects.size(), 1u);
    return w.tabGroups[0]->tabs[0]->objects.front().get();
}

// Two objects load the same preset: the first adds only a second colour, the second overrides
// name, value, position and font. Comparing them shows which fields are inherited and which are
// replaced.
TEST(SkinObject, PresetGivesWhatTheObjectDoesNotOverride) {
    SkinFixture f;
    // The font has to be in the skin before the window is built, since the preset refers to it by
    // name.
    f.skin.addFont("<name>Big</name><size>30</size>");
    const std::string presets =
        "<presets><preset><name>Deck</name><type>button</type><value>play</value>"
        "<valuespecifier>s</valuespecifier><left-action>play</left-action><player>2</player>"
        "<invert>yes</invert><tooltip>tip</tooltip><drawtype>7</drawtype><font>Big</font>"
        "<color><r>1</r></color><position><x>5</x><y>6</y><width>30</width><height>10</height>"
        "<xprcnt>50</xprcnt></position></preset></presets>";
    // The preset is called Deck but is loaded as DECK and deck, so preset names match whatever
    // their case.
    auto w = makeWindow(f,
                        "<object><loadpreset>DECK</loadpreset><color2>#10</color2></object>"
                        "<object><loadpreset>deck</loadpreset><name>own</name><value>volume</value>"
                        "<position><x>1</x><y>2</y><width>3</width><height>40</height></position>"
                        "<font>nothing</font></object>",
                        presets);
    ASSERT_EQ(w->presets.size(), 1u);
    const auto& objects = w->tabGroups[0]->tabs[0]->objects;
    ASSERT_EQ(objects.size(), 2u);
    const SkinObject& copied = *objects[0];
    EXPECT_EQ(copied.name, "Deck");
    EXPECT_EQ(copied.type, kObjectButton);
    // The preset's value word play arrives as the number 7, while the same word as an action is 3
    // below: values and actions are numbered separately.
    EXPECT_EQ(copied.value, 7);
    EXPECT_EQ(copied.valueSpecifier, "s");
    EXPECT_EQ(copied.leftAction, 3);
    EXPECT_EQ(copied.player, 2);
    EXPECT_EQ(copied.drawType, 7);
    EXPECT_EQ(copied.font, f.skin.getFont("Big"));
    EXPECT_TRUE(copied.colorSet[0]);
    // Red sits in the lowest byte, so a colour with only r set to 1 is the number 1.
    EXPECT_EQ(copied.colors[0], 1u);
    // The object's own color2 is added beside the preset's first colour instead of replacing the
    // whole set; its digits are read as hex, so #10 is 0x10.
    EXPECT_TRUE(copied.colorSet[1]);
    EXPECT_EQ(copied.colors[1], 0x10u);
    // Edges and size come over, the fractions and design values do not.
    EXPECT_EQ(copied.position->x, 5);
    // The right edge is x plus width, 5 + 30 = 35.
    EXPECT_EQ(copied.position->x2, 35);
    // The preset does set xprcnt to 50, so -1 here shows that the fraction was left behind and
    // still has its unset value.
    EXPECT_EQ(copied.position->xPercent, -1);
    EXPECT_EQ(copied.position->vertical, 0);
    // The preset sets both invert and tooltip, yet neither reaches the object; a change that
    // copied every preset field would fail here.
    EXPECT_FALSE(copied.invert);
    EXPECT_EQ(copied.tooltip, "");

    const SkinObject& own = *objects[1];
    EXPECT_EQ(own.name, "own");
    EXPECT_EQ(own.value, 5);
    EXPECT_EQ(own.type, kObjectButton);
    // The object's own position replaces the preset's: 1 + 3 = 4, not 35.
    EXPECT_EQ(own.position->x2, 4);
    // An object 3 wide and 40 high counts as vertical.
    EXPECT_EQ(own.position->vertical, 1);
    // An unknown font name falls back to the skin's default font, not to the preset's Big.
    EXPECT_EQ(own.font, f.skin.getFont("default"));  // a named font the skin lacks
}

TEST(SkinObject, KnobSpecifiersTextBoxActionsAndPlayerWords) {
    SkinFixture f;
    struct Case {
        const char* why;
        const char* text;
        std::string specifier;
        double typeVariable;
        // Actions are compared as numbers: 0 is no action, 1 is the text box default, 2 is reset
        // and 3 is play. The centre action has no text box default.
        int32_t left, center, right, doubleClick;
        // A deck number is kept as it is; -1 stands for auto, which is also the result when no
        // player is given, and -2 for active.
        int32_t player;
    };
    // In the first row "3 | 0.5" is split at the bar: the specifier becomes 3 without the blanks
    // and the step 0.5 goes into typeVariable. Only the knob rows treat typeVariable this way; the
    // slider keeps its 2.5.
    const Case cases[] = {
        {"a knob's step rides on its specifier",
         "<type>knob</type><valuespecifier>3 | 0.5</valuespecifier>", "3", 0.5, 0, 0, 0, 0, -1},
        {"a knob without a step has 1, whatever typevariable says",
         "<type>KNOB</type><valuespecifier>3</valuespecifier><typevariable>2</typevariable>", "3",
         1.0, 0, 0, 0, 0, -1},
        {"other types keep typevariable", "<type>slider</type><typevariable>2.5</typevariable>", "",
         2.5, 0, 0, 0, 0, -1},
        {"text boxes default three actions", "<type>textbox</type>", "", 0, 1, 0, 1, 1, -1},
        {"a text box's given action wins",
         "<type>textbox</type><left-action>play</left-action>"
         "<center-action>reset</center-action>",
         "", 0, 3, 2, 1, 1, -1},
        {"a button has no default actions", "<type>button</type>", "", 0, 0, 0, 0, 0, -1},
        {"unknown action names are 0", "<left-action>fly</left-action>", "", 0, 0, 0, 0, 0, -1},
        {"active", "<player>Active</player>", "", 0, 0, 0, 0, 0, -2},
        {"auto", "<player>AUTO</player>", "", 0, 0, 0, 0, 0, -1},
        {"a fixed deck", "<player>2</player>", "", 0, 0, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto w = makeWindow(f, std::string("<object>") + c.text + "</object>");
        const SkinObject& o = *only(*w);
        EXPECT_EQ(o.valueSpecifier, c.specifier);
        EXPECT_DOUBLE_EQ(o.typeVariable, c.typeVariable);
        EXPECT_EQ(o.leftAction, c.left);
        EXPECT_EQ(o.centerAction, c.center);
        EXPECT_EQ(o.rightAction, c.right);
        EXPECT_EQ(o.doubleClickAction, c.doubleClick);
        EXPECT_EQ(o.player, c.player);
    }
    // Temporary objects (no window) take no actions.
    SkinObject temporary("<type>textbox</type>", "<type>textbox</type>", nullptr, nullptr);
    EXPECT_EQ(temporary.leftAction, 0);
    EXPECT_NE(temporary.position, nullptr);
    EXPECT_EQ(temporary.font, nullptr);
}

TEST(SkinObject, LinksCompareExactly) {
    SkinFixture f;
    struct Case {
        const char* why;
        const char* position;
        // Link codes: 0 is no link, 1 another object, 2 side, 3 rightside, 4 bottomside. Code 3 is
        // accepted only for the left edge and code 4 only for the top edge.
        int32_t left, right, bottom, top;
        const char* leftTarget;  // name of the target, or null
    };
    // Tag names ignore case, as LINKLEFT shows, but the words inside do not: side gives code 2,
    // while Side is looked up as an object name and FIRST does not find first.
    const Case cases[] = {
        {"side",
         "<linkleft>side</linkleft><linkright>side</linkright><linkbottom>side</linkbottom>"
         "<linktop>side</linktop>",
         2, 2, 2, 2, nullptr},
        {"Side with a capital S names an object", "<linkleft>Side</linkleft>", 1, 0, 0, 0, "Side"},
        {"rightside and bottomside", "<LINKLEFT>rightside</LINKLEFT><LinkTop>bottomside</LinkTop>",
         3, 0, 0, 4, nullptr},
        {"rightside only for the left edge",
         "<linkright>rightside</linkright>"
         "<linkbottom>bottomside</linkbottom>",
         0, 0, 0, 0, nullptr},
        {"previous is the tab's last object", "<linkleft>previous</linkleft>", 1, 0, 0, 0, "last"},
        {"an object by name",
         "<linkleft>first</linkleft><linkright>last</linkright>"
         "<linktop>first</linktop><linkbottom>last</linkbottom>",
         1, 1, 1, 1, "first"},
        {"a missing object is no link", "<linkleft>nobody</linkleft><linktop>FIRST</linktop>", 0, 0,
         0, 0, nullptr},
        {"link keys outside the position do nothing", "", 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The probe comes last so that the three objects it may link to already exist, with last
        // directly before it. Its extra linkleft after the position would give code 2 if it were
        // read, which the row with an empty position rules out.
        auto w = makeWindow(f, std::string("<object><name>first</name></object>"
                                           "<object><name>Side</name></object>"
                                           "<object><name>last</name></object>"
                                           "<object><name>probe</name><position>") +
                                   c.position + "</position><linkleft>side</linkleft></object>");
        const SkinObject& o = *w->findObject("probe");
        EXPECT_EQ(o.linkLeft, c.left);
        EXPECT_EQ(o.linkRight, c.right);
        EXPECT_EQ(o.linkBottom, c.bottom);
        EXPECT_EQ(o.linkTop, c.top);
        // Targets are compared as pointers into this window, so a link must lead to the very
        // object findObject returns. The codes side, rightside and bottomside leave the target
        // null.
        EXPECT_EQ(o.linkLeftTarget, c.leftTarget ? w->findObject(c.leftTarget) : nullptr);
    }
    // The first object of a tab: "previous" is looked up as a name.
    auto first =
        makeWindow(f, "<object><position><linkleft>previous</linkleft></position></object>");
    EXPECT_EQ(only(*first)->linkLeft, kLinkNone);
    // Object x has no link key, so merely following an object named previous does not link it.
    auto named = makeWindow(f,
                            "<object><name>previous</name></object><object><name>x</name>"
                            "</object>");
    EXPECT_EQ(named->findObject("x")->linkLeft, kLinkNone);
}

TEST(SkinObject, ColoursTooltipAndStates) {
    SkinFixture f;
    // The skin's entry is Glow and the object asks for glow, so colour names are matched without
    // regard to case.
    f.skin.colors.push_back(std::make_unique<SkinColor>("Glow", 0x00ABCDEFu));
    auto w = makeWindow(f,
                        "<object><color>glow</color><color3><r>255</r><b>255</b></color3>"
                        "<color4>#00ff00</color4><tooltip>Hello</tooltip></object>");
    const SkinObject& o = *only(*w);
    EXPECT_TRUE(o.colorSet[0]);
    // Colour slots are filled by their own number: color2 is absent, so slot 1 stays unset at 0
    // while slots 2 and 3 are filled.
    EXPECT_FALSE(o.colorSet[1]);
    EXPECT_TRUE(o.colorSet[2]);
    EXPECT_TRUE(o.colorSet[3]);
    EXPECT_EQ(o.colors[0], 0x00ABCDEFu);
    EXPECT_EQ(o.colors[1], 0u);
    // Red 255 fills the low byte and blue 255 the third; green is not given and counts as 0.
    EXPECT_EQ(o.colors[2], 0x00FF00FFu);
    EXPECT_EQ(o.colors[3], 0x0000FF00u);
    EXPECT_EQ(o.tooltip, "Hello");
    // These are the starting values of a state before anything is drawn: marked dirty, with no
    // widget and with negative numbers for what has not been recorded yet.
    for (const auto& s : o.states) {
        EXPECT_EQ(s->dirty, 1);
        EXPECT_EQ(s->lastLit, -2);
        EXPECT_EQ(s->drawCacheInt4, -1);
        EXPECT_EQ(s->widget, nullptr);
    }
}

TEST(SkinObject, PicturesFilmStripsAndOpacity) {
    CVN_NEED_TOOL("convert");
    SkinFixture f;
    for (const char* name : {"strip", "slider", "disc", "zero", "sheet", "narrow"})
        skintest::makePicture(f.skinFolder() + name + ".png", "120x40");
    skintest::makePicture(f.skinFolder() + "clear.png", "20x20", "none");
    skintest::makePicture(f.skinFolder() + "back.png", "300x200");
    Picture* sheet = f.skin.loadPicture("sheet");
    // The reference covers a 40 by 40 piece of the sheet picture. It must be in the skin before
    // the window is built, because the object named piece finds it by name.
    f.skin.imageRefs.push_back(std::make_unique<SkinImageRef>(
        "<name>piece</name><position><width>40</width><height>40</height></position>", sheet));

    const std::string square = "<position><width>40</width><height>40</height></position>";
    // Several objects put their picture tags before their position, so sizes that depend on both
    // cannot rely on tag order. The solid object reuses the strip picture without a size, and the
    // strip must still keep its 3 columns.
    auto w = makeWindow(
        f,
        "<object><name>strip</name><type>button</type><drawtype>4</drawtype>"
        "<additionalpic_1><file>strip</file></additionalpic_1>" +
            square +
            "</object>"
            "<object><name>slider</name><type>slider</type><drawtype>3</drawtype>"
            "<additionalpic_1><file>slider</file></additionalpic_1><position><width>30</width>"
            "<height>20</height></position></object>"
            "<object><name>disc</name><type>special</type><value>Disc</value><drawtype>3</drawtype>"
            "<additionalpic_1><file>disc</file></additionalpic_1>" +
            square +
            "</object>"
            "<object><name>zero</name><type>knob</type><drawtype>3</drawtype>"
            "<additionalpic_1><file>zero</file></additionalpic_1></object>"
            "<object><name>piece</name><type>button</type><drawtype>4</drawtype>"
            "<additionalpic_1>piece</additionalpic_1>" +
            square +
            "</object>"
            "<object><name>narrow</name><type>button</type><drawtype>4</drawtype>"
            "<additionalpic_1><file>narrow</file></additionalpic_1><position><width>500</width>"
            "<height>500</height></position></object>"
            "<object><name>grow</name><type>button</type><additionalpic_3><file>clear</file>"
            "</additionalpic_3><position><x>5</x><y>5</y><width>4</width><height>30</height>"
            "</position></object>"
            "<object><name>solid</name><type>button</type><drawtype>100</drawtype>"
            "<additionalpic_1><file>strip</file></additionalpic_1></object>"
            "<object><name>seethrough</name><type>button</type><drawtype>100</drawtype>"
            "<additionalpic_1><file>clear</file></additionalpic_1></object>"
            "<object><name>always</name><type>button</type><drawtype>101</drawtype></object>"
            "<object><name>onback</name><additionalpic_2><ref>background</ref></additionalpic_2>"
            "<additionalpic_1><ref>selected</ref></additionalpic_1><position><x>7</x><y>8</y>"
            "<width>9</width><height>10</height></position></object>",
        "<background>back</background>");
    struct Strip {
        const char* name;
        int columns, rows;
    };
    // Counts are picture size / object size, rounded.
    for (const Strip& s : {Strip{"strip", 3, 1}, Strip{"slider", 4, 2}, Strip{"disc", 3, 1},
                           Strip{"zero", 1, 1}, Strip{"sheet", 1, 1}, Strip{"narrow", 1, 1}}) {
        // The counts are stored on the picture, and loading by name again must give the same
        // picture the window's objects worked on.
        Picture* p = f.skin.loadPicture(s.name);
        EXPECT_EQ(p->frameColumns, s.columns) << s.name;
        EXPECT_EQ(p->frameRows, s.rows) << s.name;
    }
    const SkinObject& grow = *w->findObject("grow");
    // The third picture is 20 by 20 and the object 4 by 30, so the width rises to 20 and the right
    // edge moves to 5 + 20 = 25.
    EXPECT_EQ(grow.position->width, 20);
    EXPECT_EQ(grow.position->x2, 25);
    EXPECT_EQ(grow.position->height, 30);  // only grows
    EXPECT_TRUE(w->findObject("solid")->opaque);
    EXPECT_FALSE(w->findObject("seethrough")->opaque);
    // Draw type 101 is opaque without any picture, whereas 100 depends on whether its picture has
    // transparency.
    EXPECT_TRUE(w->findObject("always")->opaque);
    const SkinObject& onBack = *w->findObject("onback");
    ASSERT_NE(onBack.additionalPictures[1], nullptr);
    EXPECT_EQ(onBack.additionalPictures[1]->picture, w->backgroundPicture);
    // A picture taken from the window background uses the object's own area, 7 + 9 = 16, held in a
    // separate rectangle so that the two can change independently.
    EXPECT_EQ(onBack.additionalPictures[1]->rect->x2, 16);
    EXPECT_NE(onBack.additionalPictures[1]->rect.get(), onBack.position.get());
    ASSERT_NE(onBack.additionalPictures[0], nullptr);  // a window picture the window lacks
    // The entry exists although its picture is null, so code that uses it has to check the picture
    // as well as the entry.
    EXPECT_EQ(onBack.additionalPictures[0]->picture, nullptr);
}

}  // namespace

namespace {

TEST(SkinObject, ButtonsGrowToTheirThirdPictureOutsideThePlaylist) {
    SkinFixture f;
    // The reference has no picture behind it; its 20 by 40 position alone supplies the size to
    // grow to.
    f.skin.imageRefs.push_back(std::make_unique<SkinImageRef>(
        "<name>big</name><position><width>20</width><height>40</height></position>", nullptr));
    const std::string text =
        "<window><object><type>button</type><additionalpic_3>big"
        "</additionalpic_3><position><x>1</x><y>2</y><width>5</width>"
        "<height>5</height></position></object></window>";
    for (const char* name : {"player", "playlist"}) {
        // Built directly because makeWindow always names its window test, and here the name
        // decides whether the button grows.
        SkinWindow w(&f.skin, text, name);
        const bool grows = std::string(name) != "playlist";
        // Edges are given as left, right, top, bottom, then width and height. Outside the playlist
        // the button grows from 5 by 5 to 20 by 40, so its edges become 1 + 20 = 21 and 2 + 40 =
        // 42; in the playlist they stay at 6 and 7.
        skintest::expectEdges(*w.tabGroups[0]->tabs[0]->getObject(0)->position, 1, grows ? 21 : 6,
                              2, grows ? 42 : 7, grows ? 20 : 5, grows ? 40 : 5);
    }
}

}  // namespace
