// The built-in windows every skin gets and the conversion of older playlist windows.
#include <gtest/gtest.h>

#include <cstring>

#include "SkinLoadSupport.h"
#include "skin/Skin.h"
#include "skin/SkinWindow.h"

namespace {

using skintest::sized;
using skintest::SkinFolder;
using skintest::window;

// Loads skins from a temporary folder and checks which windows and objects exist afterwards beyond
// those the skin text asks for. Each test writes its skin and support files first, because the
// load reads them, and then inspects the finished Skin. Declared sizes act as markers: a window's
// width shows which source it came from. findWindow gives a single window, so this helper collects
// those sharing a name, in the order of skin.windows. The pointers it returns belong to the skin
// and must not outlive it.
std::vector<const SkinWindow*> windowsNamed(const Skin& skin, const std::string& name) {
    std::vector<const SkinWindow*> found;
    for (const auto& w : skin.windows)
        if (w->name == name) found.push_back(w.get());
    return found;
}

TEST(SkinBuiltIns, PopupWindowIsAlwaysAddedFromItsOwnText) {
    // The length excludes the terminating zero, so an edit that changes the text's length has to
    // change this number too.
    EXPECT_EQ(std::strlen(kPopupWindowText), 550u);
    SkinFolder f;
    Skin skin(&f.ui);
    skin.load(f.writeSkin(window("_popupwindow", sized(77, 66))));
    const auto popups = windowsNamed(skin, "_popupwindow");
    // Stops the test here on a wrong count, since popups[0] and popups[1] are read below.
    ASSERT_EQ(popups.size(), 2u);
    // The skin's own comes first, so lookups find it.
    EXPECT_EQ(skin.findWindow("_popupwindow"), popups[0]);
    EXPECT_EQ(popups[0]->width, 77);
    const SkinWindow& builtIn = *popups[1];
    // The flag is kept per instance: the same built-in window is separate in instance 0 and not in
    // instance 1.
    EXPECT_TRUE(builtIn.instances[0]->separateWindow);
    EXPECT_FALSE(builtIn.instances[1]->separateWindow);
    const SkinTab& tab = *builtIn.tabGroups[0]->tabs[0];
    ASSERT_EQ(tab.getObjectCount(), 1);
    EXPECT_EQ(tab.getObject(0)->type, kObjectListBox);
    EXPECT_EQ(tab.getObject(0)->leftAction, kActionDefault);
    EXPECT_EQ(tab.getObject(0)->rightAction, kActionDefault);
    ASSERT_TRUE(builtIn.playlistColors[5]);
    // The colour is packed with its first component in the lowest byte: 45 + 85 * 256 + 225 *
    // 65536 = 14767405.
    EXPECT_EQ(builtIn.playlistColors[5]->value, 45u | 85u << 8 | 225u << 16);
}

TEST(SkinBuiltIns, SupportFoldersUserFirstThenProgram) {
    SkinFolder f;
    // Both paths end in a slash because file names are appended to them directly.
    const std::string user = f.root.path() + "/support/";
    const std::string program = f.root.path() + "/program/support/";
    // Widths tell where a window came from.
    skintest::writeText(user + "tageditor.xml", sized(101, 50));
    // The tag editor is in both folders, so a width of 101 rather than 202 proves that the user's
    // file won. The shoutcast window is in the program folder alone and shows the fallback.
    skintest::writeText(program + "tageditor.xml", sized(202, 50));
    skintest::writeText(program + "shoutcast.xml", sized(203, 50));
    skintest::writeText(program + "purchasewindow.xml", sized(204, 50));
    skintest::writeText(user + "spleditor.xml", sized(105, 50));
    Skin skin(&f.ui);
    skin.load(f.writeSkin(window("main")));
    struct Case {
        const char* name;
        float width;  // 0: no window
    };
    // _options expects no window because neither folder holds an options file here.
    // _purchasewindow expects none although the program folder has one.
    for (const Case& c :
         {Case{"_tageditor", 101}, Case{"_shoutcast", 203}, Case{"_purchasewindow", 0},
          Case{"_spleditor", 105}, Case{"_options", 0}}) {
        const SkinWindow* w = skin.findWindow(c.name);
        if (c.width == 0) {
            EXPECT_EQ(w, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(w, nullptr) << c.name;
        EXPECT_EQ(w->width, c.width) << c.name;
        EXPECT_TRUE(w->instances[0]->separateWindow) << c.name;
    }
    // The purchase window only from the user's support folder.
    skintest::writeText(user + "purchasewindow.xml", sized(104, 50));
    // The first skin was loaded before this file was written, so a second Skin loads the same skin
    // file again to pick it up.
    Skin again(&f.ui);
    again.load(f.skinPath());
    ASSERT_NE(again.findWindow("_purchasewindow"), nullptr);
    EXPECT_EQ(again.findWindow("_purchasewindow")->width, 104);
}

TEST(SkinBuiltIns, OptionsWindowBringsItsElementsUnlessTheSkinHasOne) {
    CVN_NEED_TOOL("convert");
    for (const bool skinHasOptions : {false, true}) {
        SkinFolder f;
        const std::string program = f.root.path() + "/program/support/";
        skintest::writeText(program + "optionswindow.xml", sized(300, 200));
        skintest::writeText(program + "elements.xml",
                            "<picture>optionsart</picture><element><name>tick</name></element>"
                            "<element><name>cross</name></element>");
        // The image lies beside elements.xml and is named after its picture element, with .png
        // added.
        skintest::runCommand("convert -size 8x8 xc:blue '" + program + "optionsart.png'");
        Skin skin(&f.ui);
        // The two runs differ in the skin text alone: an empty one, or one with its own _options
        // window 50 wide against the support file's 300.
        skin.load(f.writeSkin(skinHasOptions ? window("_options", sized(50, 50)) : ""));
        const SkinWindow* options = skin.findWindow("_options");
        ASSERT_NE(options, nullptr);
        EXPECT_TRUE(options->instances[0]->separateWindow);
        EXPECT_EQ(options->width, skinHasOptions ? 50 : 300);
        // Unlike the popup window, which is added beside the skin's own, the options window exists
        // once in both runs.
        EXPECT_EQ(windowsNamed(skin, "_options").size(), 1u);
        // The two elements come along with the support folder's window, so a skin with its own
        // _options gets neither. The assertion also guards the indexing below.
        ASSERT_EQ(skin.imageRefs.size(), skinHasOptions ? 0u : 2u);
        if (!skinHasOptions) {
            EXPECT_EQ(skin.imageRefs[0]->name, "tick");
            EXPECT_EQ(skin.imageRefs[1]->name, "cross");
        }
    }
}

// Builds one object in the older format. The extra text goes between value and position, and the
// fixed position spans y 30 to 40, below the 25 pixel move bar.
std::string legacyObject(const char* type, const char* value, const char* extra = "") {
    return std::string("<object><type>") + type + "</type><value>" + value + "</value>" + extra +
           "<position><x>0</x><y>30</y><width>10</width><height>10</height></position></object>";
}

TEST(SkinBuiltIns, LegacyPlaylistObjectsAreConverted) {
    SkinFolder f;
    Skin skin(&f.ui);
    skin.load(f.writeSkin(
        "<info><name>Club</name></info><playlist>" + sized(400, 300) +
        legacyObject("playlist", "cases", "<tooltip>old</tooltip><drawtype>2</drawtype>") +
        legacyObject("playlist", "sortmenu") + legacyObject("playlist", "files") +
        legacyObject("playlist", "moveable") + legacyObject("playlist", "volume") +
        legacyObject("text", "searchfield", "<drawtype>-3</drawtype>") +
        legacyObject("button", "play", "<drawtype>-1</drawtype>") +
        legacyObject("button", "play", "<drawtype>3</drawtype>") + "</playlist>" +
        window("other", legacyObject("playlist", "cases"))));
    const SkinTab& tab = *skin.findWindow("playlist")->tabGroups[0]->tabs[0];
    struct Expect {
        int32_t type, drawType;
        const char* tooltip;
        bool allDefault;
    };
    // Row i describes the i-th object of the text above, so both lists must keep the same order.
    // The first row shows the old tooltip and draw type 2 being replaced. For plain buttons, draw
    // type -1 becomes 5 while 3 stays. A false allDefault means the actions are not checked in the
    // loop, not that they differ.
    const Expect expected[] = {
        {kObjectButton, 5, "*-*Case", true}, {kObjectButton, 5, "*-*Sort", true},
        {kObjectListBox, 0, "", true},       {kObjectMoveable, 0, "", true},
        {kObjectPlaylist, 0, "", true},      {kObjectTextBox, 0, "", false},
        {kObjectButton, 5, "", false},       {kObjectButton, 3, "", false},
    };
    // The grip and the move bar follow the converted objects.
    ASSERT_EQ(tab.getObjectCount(), static_cast<int>(std::size(expected)) + 2);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SkinObject& o = *tab.getObject(static_cast<int>(i));
        const Expect& e = expected[i];
        EXPECT_EQ(o.type, e.type) << i;
        EXPECT_EQ(o.drawType, e.drawType) << i;
        EXPECT_EQ(o.tooltip, e.tooltip) << i;
        if (e.allDefault) {
            EXPECT_EQ(o.leftAction, kActionDefault) << i;
            EXPECT_EQ(o.centerAction, kActionDefault) << i;
            EXPECT_EQ(o.rightAction, kActionDefault) << i;
            EXPECT_EQ(o.doubleClickAction, kActionDefault) << i;
        }
    }
    // The search field: left, right and double-click become default, the centre not.
    const SkinObject& search = *tab.getObject(5);
    // Index 5 is the searchfield text object, which became a text box.
    EXPECT_EQ(search.leftAction, kActionDefault);
    EXPECT_EQ(search.doubleClickAction, kActionDefault);
    EXPECT_EQ(search.centerAction, kActionNone);
    // The move bar: 25 pixels across the top.
    const SkinRect& bar = *tab.getObject(tab.getObjectCount() - 1)->position;
    // Positions hold edges rather than sizes, so y 0 with y2 25 is a height of 25, and x2 400 is
    // the full window width.
    EXPECT_EQ(bar.y, 0);
    EXPECT_EQ(bar.y2, 25);
    EXPECT_EQ(bar.x2, 400);
    // Windows of other names keep their objects as they are.
    EXPECT_EQ(skin.findWindow("other")->tabGroups[0]->tabs[0]->getObject(0)->type, kObjectPlaylist);
}

TEST(SkinBuiltIns, MoveBarUnlessTitleBarOrTheVexaSkin) {
    struct Case {
        const char* skinName;
        bool titleBar;
        bool moveBar;
    };
    // Vexa appears in two spellings because the name is matched without regard to case.
    for (const Case& c : {Case{"Club", false, true}, Case{"Vexa", false, false},
                          Case{"vexa", false, false}, Case{"Club", true, false}}) {
        SkinFolder f;
        Skin skin(&f.ui);
        // The title bar sits in a nested tab group, so it does not add to the count of the
        // window's own tab read below.
        skin.load(f.writeSkin(std::string("<info><name>") + c.skinName +
                              "</name></info><playlist>" + sized(400, 300) +
                              (c.titleBar ? "<tabs><tab><object><type>titlebar</type></object>"
                                            "</tab></tabs>"
                                          : "") +
                              "</playlist>"));
        // The window's own tab holds the grip, and the move bar when there is one.
        const SkinTab& tab = *skin.findWindow("playlist")->tabGroups[0]->tabs[0];
        EXPECT_EQ(tab.getObjectCount(), c.moveBar ? 2 : 1) << c.skinName << c.titleBar;
    }
}

}  // namespace
