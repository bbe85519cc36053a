// The skin's list objects and the browser's lists: nothing binds before the skin is
// fitted, objects of no deck show the first pane, two objects of one list share one
// widget, and the widget shows the list's rows, highlight and progress as they change.
#include <gtest/gtest.h>

#include "app/BrowserListHookup.h"
#include "library/TagCache.h"
#include "skin/SkinFont.h"
#include "tags/ID3v2Tag.h"
#include "video/Picture.h"
#include "tests/library/TagCacheGate.h"
#include "tests/skin/SkinTestSupport.h"

using namespace corvane;
using skintest::SkinFixture;

namespace {

class HookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        panes = std::make_unique<BrowserPanes>(*cache);
        panes->favoriteFolders = {dir.path() + "/one/", dir.path() + "/two/"};
        hookup = std::make_unique<BrowserListHookup>(*panes, columns);
    }
    void TearDown() override {
        panes->stopUpdates();
        hookup.reset();
        panes.reset();
        waitIdle(*cache);
    }
    SkinObject* object(const char* name, int value, int player) {
        SkinObject* o = window.findObject(name);
        o->value = value;
        o->player = player;
        return o;
    }

    testsupport::TempDir dir{"cvn-hookup"};
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<BrowserPanes> panes;
    PlaylistColumnSet columns;
    std::unique_ptr<BrowserListHookup> hookup;
    SkinFixture skin;
    SkinWindow window{&skin.skin,
                      "<window><object><type>listbox</type><name>a</name><position><width>200"
                      "</width><height>100</height></position></object><object><type>listbox"
                      "</type><name>b</name><position><width>200</width><height>100</height>"
                      "</position></object><object><type>listbox</type><name>c</name>"
                      "<position><width>50</width><height>50</height></position></object>"
                      "</window>"};
};

}  // namespace

TEST_F(HookupTest, BindsAfterFittingOneWidgetPerListFilledFromItsRows) {
    SkinObject* a = object("a", kListFolderTree, 7);
    SkinObject* b = object("b", kListFolderTree, 0);
    SkinObject* c = object("c", 12, 0);  // no browser list
    EXPECT_EQ(hookup->bind(a, 0, false), nullptr);
    EXPECT_EQ(panes->panes[0].tree, nullptr);

    SkinListBox* tree = hookup->bind(a, 0, true);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(hookup->bind(b, 0, true), tree);  // the same list from a second object
    EXPECT_EQ(hookup->bind(c, 0, true), nullptr);
    ASSERT_NE(panes->panes[0].tree, nullptr);
    EXPECT_EQ(hookup->widgetOf(panes->panes[0].tree), tree);

    BrowserListRows& rows = *panes->panes[0].tree;
    auto texts = [&] {
        std::vector<std::string> shown;
        for (size_t i = 0; i < tree->getItemCount(); ++i)
            shown.push_back(tree->getItem(i)->getColumn(0));
        return shown;
    };
    auto expected = [&] {
        std::vector<std::string> have;
        std::lock_guard<std::mutex> hold(rows.lock);
        for (const auto& row : rows.rows) have.push_back(row->texts.at(0));
        return have;
    };
    ASSERT_GE(rows.count(), 2u);  // the two favourites at least
    EXPECT_EQ(texts(), expected());
    EXPECT_EQ(tree->getColumnName(0), "Name");
    // One line per folder, its name: the path is the row's data, not a second column.
    EXPECT_FALSE(tree->showColumns);
    EXPECT_EQ(tree->getItem(0)->getDisplayText(), texts()[0]);

    // Rows added and removed between two paints, the highlight and the progress.
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        rows.rows.erase(rows.rows.begin());
        auto extra = std::make_unique<BrowserListItem>();
        extra->texts = {"Extra", "/x/"};
        extra->depth = 2;
        rows.rows.push_back(std::move(extra));
        rows.highlighted = 0;
    }
    rows.setProgress(0.5, true);
    hookup->bind(b, 0, true);
    EXPECT_EQ(texts(), expected());
    EXPECT_EQ(tree->getItem(tree->getItemCount() - 1)->indent, 2);
    EXPECT_EQ(tree->highlightedRow, 0);
    EXPECT_TRUE(tree->isShowingProgress());
    // Rows appended by a pass: the rows shown so far stay the same widget rows.
    SkinListItem* kept = tree->getItem(0);
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        for (const char* name : {"More", "Most"}) {
            auto extra = std::make_unique<BrowserListItem>();
            extra->texts = {name, "/m/"};
            rows.rows.push_back(std::move(extra));
        }
    }
    hookup->bind(a, 0, true);
    EXPECT_EQ(texts(), expected());
    EXPECT_EQ(tree->getItem(0), kept);
    // A played file's rows stamped in place: the widget's rows and scroll position stay,
    // texts and icons follow, also when rows were appended in the same frame.
    tree->setScrollOffset(-7);  // the user scrolled
    rows.columns = {"FileName", "TimePlayed"};
    {
        std::lock_guard<std::mutex> hold(rows.lock);
        rows.rows.push_back(std::make_unique<BrowserListItem>());
        rows.rows.back()->texts = {"Last", "/l/"};
    }
    ASSERT_TRUE(stampPlayedRows(rows, "More", "21:05"));
    hookup->bind(a, 0, true);
    EXPECT_EQ(texts(), expected());
    EXPECT_EQ(tree->getItem(0), kept);
    EXPECT_EQ(tree->getScrollOffset(), -7);
    EXPECT_EQ(rows.scrollOffset.load(), -7) << "the pane keeps the user's position";
    // A position the pane gives back (a folder shown again) reaches the widget, also
    // when its rows are made again.
    rows.scrollOffset = -3;
    hookup->bind(a, 0, true);
    EXPECT_EQ(tree->getScrollOffset(), -3);
    rows.scrollOffset = -5;
    rows.layoutRows();
    hookup->bind(a, 0, true);
    EXPECT_EQ(tree->getScrollOffset(), -5);
    SkinListItem* more = tree->getItem(tree->getItemCount() - 3);
    EXPECT_EQ(more->getColumn(1), "21:05");
    EXPECT_EQ(more->userData, kIconPlayed);
    // A row the pointer selects in the widget becomes the list's selection; a selection
    // the list drops leaves the widget too.
    tree->selectItem(tree->getItem(1), false);
    hookup->bind(a, 0, true);
    EXPECT_EQ(rows.selected, std::vector<int>{1});
    rows.selected = {2, 0};
    hookup->bind(a, 0, true);
    ASSERT_EQ(tree->getSelectedCount(), 2u);
    EXPECT_EQ(tree->getSelectedItem(0), tree->getItem(2));
    EXPECT_EQ(rows.selected, (std::vector<int>{2, 0}));
    rows.selected.clear();
    hookup->bind(a, 0, true);
    EXPECT_EQ(tree->getSelectedCount(), 0u);
    rows.setProgress(1, false);
    rows.clear();
    hookup->bind(a, 0, true);
    EXPECT_EQ(tree->getItemCount(), 0u);
    EXPECT_FALSE(tree->isShowingProgress());
}

TEST_F(HookupTest, ColumnWidthsComeFromTheWidgetOnceShownElseFromTheSettings) {
    columns.columns = {PlaylistColumn{"FileName", "FileName", 0, {true, true, true, true},
                                      {true, true, true, true}, true, ""},
                       PlaylistColumn{"Title", "TIT2", 0, {true, true, true, true},
                                      {true, true, true, true}, true, ""}};
    const std::string saved =
        "<COLUMNWIDTHS><COL><NB>0</NB><WIDTH>0.25000</WIDTH></COL><COL><NB>1</NB><WIDTH>"
        "0.75000</WIDTH></COL></COLUMNWIDTHS>";
    hookup->binding.fileColumnWidths[1] = saved;
    EXPECT_EQ(hookup->columnWidths(1, false), saved);
    EXPECT_EQ(hookup->columnWidths(1, true), "");
    SkinListBox* files = hookup->bind(object("a", kListFiles, 1), 1, true);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(hookup->columnWidths(1, false), saved);
    files->setColumnWidth(0, 0.5f, true);
    EXPECT_EQ(hookup->columnWidths(1, false), files->saveColumnWidths());
    EXPECT_NE(hookup->columnWidths(1, false), saved);
}

TEST_F(HookupTest, RowIconsComeFromTheSkinsFallbackPicturesWithoutWindowIcons) {
    if (!skintest::haveTool("convert")) GTEST_SKIP() << "ImageMagick is needed";
    skintest::makePicture(skin.skinFolder() + "folder_closed.png", "12x12", "blue");
    SkinWindow own(&skin.skin,
                   "<window><object><type>listbox</type><name>t</name><position><width>200"
                   "</width><height>100</height></position></object></window>");
    BrowserListHookup::ListIcons icons;
    BrowserListHookup::loadListIcons(icons, &own, true);
    Picture* closed = skin.skin.loadPicture("folder_closed");
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(icons.pictures[0], closed);  // folder closed
    EXPECT_EQ(icons.pictures[3], closed);  // smart list closed: the same fallback
    EXPECT_EQ(icons.pictures[6], closed);  // playlist closed
    EXPECT_EQ(icons.pictures[1], nullptr);  // no folder_open picture anywhere

    SkinObject* t = own.findObject("t");
    t->value = kListFolderTree;
    SkinListBox* tree = hookup->bind(t, 0, true);
    ASSERT_NE(tree, nullptr);
    ASSERT_GE(tree->getItemCount(), 1u);
    EXPECT_TRUE(tree->showIcons);
    EXPECT_EQ(tree->getItem(0)->getIcon(), closed);  // a favourite: a closed folder
    SkinListItem none;
    none.userData = kIconNone;
    EXPECT_EQ(BrowserListHookup::getListIcon(&none, 16, &icons), nullptr);
}

// Lists take the holding window's playlist fonts. The playlist lists' size step is applied
// once to fonts that several panes' lists share, and the settings get how far the font
// stands from the skin's size. The shared lists take the skin's default fonts and the
// mapping list its own colours.
TEST_F(HookupTest, ListFontsAndColours) {
    skin.skin.addFont("<name>rows</name><size>12</size>");
    skin.skin.addFont("<name>rowsbold</name><size>12</size><bold>yes</bold>");
    SkinWindow lists{&skin.skin,
                     "<window><playlist-font>rows</playlist-font><playlist-font-selected>"
                     "rowsbold</playlist-font-selected><object><type>listbox</type><name>p0"
                     "</name><position><width>200</width></position></object><object><type>"
                     "listbox</type><name>p1</name><position><width>200</width></position>"
                     "</object>"
                     "<object><type>listbox</type><name>m</name></object></window>"};
    SkinFont* rows = lists.playlistFont;
    SkinFont* bold = lists.playlistFontSelected;
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(bold, nullptr);
    hookup->playlistFontSizeStep = 2;
    EXPECT_EQ(hookup->playlistFontSteps(), 2);  // no playlist list yet: the setting
    // Default column widths are measured with the list's font, already enlarged.
    columns.columns = {PlaylistColumn{"Title", "TIT2", 0, {true, true, true, true},
                                      {true, true, true, true}, true, "A Title"}};
    std::vector<std::pair<SkinFont*, float>> measured;
    hookup->measureWith = [&](SkinFont* font, const std::string&) {
        measured.emplace_back(font, font ? font->height : 0);
        return 50.0f;
    };
    auto bindIn = [&](const char* name, int value, int player) {
        SkinObject* o = lists.findObject(name);
        o->value = value;
        o->player = player;
        return hookup->bind(o, player, true);
    };
    SkinListBox* p0 = bindIn("p0", kListPlaylist, 0);
    SkinListBox* p1 = bindIn("p1", kListPlaylist, 1);
    ASSERT_NE(p0, nullptr);
    ASSERT_NE(p1, nullptr);
    EXPECT_EQ(p0->font, rows);
    EXPECT_EQ(p0->boldFont, bold);
    EXPECT_EQ(p1->font, rows);
    EXPECT_EQ(rows->height, 14);  // 12 and two steps, once
    EXPECT_EQ(bold->height, 14);
    EXPECT_EQ(hookup->playlistFontSteps(), 2);
    ASSERT_EQ(measured.size(), 2u);  // once per new list
    EXPECT_EQ(measured[0], std::make_pair(rows, 14.0f));
    p0->ctrlHeld = true;
    p0->scrollByWheel(-1);  // the wheel makes it smaller
    p0->ctrlHeld = false;
    EXPECT_EQ(rows->height, 13);
    EXPECT_EQ(hookup->playlistFontSteps(), 1);

    SkinListBox* mapping = bindIn("m", kListMapping, 0);
    ASSERT_NE(mapping, nullptr);
    EXPECT_EQ(mapping->font, skin.skin.getFont("default"));
    EXPECT_EQ(mapping->boldFont, skin.skin.getFont("defaultbold"));
    EXPECT_EQ(mapping->colours[SkinListBox::kBackground], 0xFFFFFFu);
    EXPECT_EQ(mapping->colours[SkinListBox::kBackground2], 0xDEDEDEu);
    EXPECT_EQ(mapping->colours[SkinListBox::kFont], 0u);
    EXPECT_EQ(mapping->colours[SkinListBox::kSelectedFont], 0xFFFFFFu);
    EXPECT_EQ(mapping->colours[SkinListBox::kSelectedBack], 0xE1552Du);
    EXPECT_EQ(mapping->colours[SkinListBox::kHeaderBack], 0xE1552Du);
}

// The settings keep the playlist font steps the DJ chose (the setting's own step and their
// enlargements and reductions with ctrl and the wheel), never what a zoom did to the
// font's height: a window manager's resize must not enlarge the rows at the next start.
TEST_F(HookupTest, SavedFontStepsAreTheDjsNotTheZooms) {
    struct Case {
        int setting;
        double wheel;  // the DJ's ctrl + wheel on the list, between two zooms
        int saved;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 2, 2},
        {3, 0, 3},
        {2, -3, -1},
    };
    int pane = 0;  // a pane's playlist list is bound once: each case has a pane of its own
    for (const Case& c : cases) {
        SkinFixture own;
        own.skin.addFont("<name>rows</name><size>12</size>");
        SkinWindow lists{&own.skin,
                         "<window><playlist-font>rows</playlist-font><object><type>listbox"
                         "</type><name>p</name><position><width>200</width></position>"
                         "</object></window>"};
        BrowserListHookup listHookup(*panes, columns);
        listHookup.playlistFontSizeStep = c.setting;
        SkinObject* o = lists.findObject("p");
        o->value = kListPlaylist;
        o->player = pane;
        SkinListBox* list = listHookup.bind(o, pane++, true);
        ASSERT_NE(list, nullptr);
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " wheel " << c.wheel);
        own.skin.setZoom(1.5);
        EXPECT_EQ(listHookup.playlistFontSteps(), c.setting);
        list->ctrlHeld = true;
        list->scrollByWheel(c.wheel);
        list->ctrlHeld = false;
        own.skin.setZoom(1.25);
        EXPECT_EQ(listHookup.playlistFontSteps(), c.saved);
    }
}

// In side-picture mode a row shows its tag's picture where it has one, else its icon; the
// tag stays alive while the widget shows its picture, even after the list let it go.
TEST_F(HookupTest, SidePicturesShowTheRowPictureAndHoldItsTag) {
    columns.columns = {PlaylistColumn{"FileName", "FileName", 0, {true, true, true, true},
                                      {true, true, true, true}, true, ""}};
    Picture cover;
    bool side = false;
    std::vector<int> sizes;
    hookup->sidePictureMode = [&] { return side; };
    hookup->rowPicture = [&](CID3v2Tag* tag, int size) -> Picture* {
        sizes.push_back(size);
        return tag->path == "/m/a.mp3" ? &cover : nullptr;
    };
    SkinListBox* files = hookup->bind(object("a", kListFiles, 0), 0, true);
    ASSERT_NE(files, nullptr);
    panes->stopUpdates();
    BrowserListRows& rows = *panes->panes[0].fileList;
    rows.clear();
    const int before = CID3v2Tag::getLiveTagCount();
    RowContext context;
    context.columns = &columns.columns;
    for (const char* path : {"/m/a.mp3", "/m/b.mp3"}) {
        CID3v2Tag* tag = new CID3v2Tag();
        tag->path = path;
        ASSERT_TRUE(fillListRow(rows, *tag, nullptr, context));
        tag->release();  // the list's rows hold them now
    }
    hookup->bind(object("a", kListFiles, 0), 0, true);
    ASSERT_EQ(files->getItemCount(), 2u);
    Picture* icon = files->getItem(1)->getIcon();  // the row's kind icon
    EXPECT_TRUE(sizes.empty());

    side = true;  // the options page switches it on: every row asks again
    hookup->bind(object("a", kListFiles, 0), 0, true);
    ASSERT_EQ(files->getItemCount(), 2u);
    EXPECT_EQ(files->getItem(0)->getIcon(), &cover);
    EXPECT_EQ(files->getItem(1)->getIcon(), icon);
    EXPECT_EQ(sizes, (std::vector<int>{files->iconWidth, files->iconWidth}));

    // The held button's panels: the row's track panel and the pane's list panel.
    std::vector<std::string> panels;
    hookup->drawRowPanel = [&](Picture&, int, int, int, int, CID3v2Tag* tag) {
        panels.push_back(tag->path);
    };
    hookup->drawListPanel = [&](Picture&, int, int, int, int, int pane, bool playlist) {
        panels.push_back(std::to_string(pane) + (playlist ? " playlist" : " files"));
    };
    Picture target;
    ASSERT_TRUE(files->rowPreviewCallback && files->scrollbarPreviewCallback);
    files->rowPreviewCallback(target, 0, 0, 100, 100, files->getItem(1));
    files->scrollbarPreviewCallback(target, 0, 0, 100, 100);
    EXPECT_EQ(panels, (std::vector<std::string>{"/m/b.mp3", "0 files"}));

    rows.clear();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before + 2);  // held by the widget's rows
    files->rowPreviewCallback(target, 0, 0, 100, 100, files->getItem(1));
    EXPECT_EQ(panels.size(), 2u) << "a row the list no longer holds has no panel";
    hookup->bind(object("a", kListFiles, 0), 0, true);
    EXPECT_EQ(files->getItemCount(), 0u);
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before);
}

// Without saved widths, a column's default width is its sample text measured with the list's
// font against the list object's width (less 30 for the scrollbar), then all are normalised;
// a column without sample text keeps an equal share.
TEST_F(HookupTest, DefaultColumnWidthsComeFromTheSampleTextsAndTheObjectWidth) {
    columns.columns = {PlaylistColumn{"FileName", "FileName", 0, {true, true, true, true},
                                      {true, true, true, true}, true, ""},
                       PlaylistColumn{"Title", "TIT2", 0, {true, true, true, true},
                                      {true, true, true, true}, true, "xxxx"},
                       PlaylistColumn{"Artist", "TPE1", 0, {true, true, true, true},
                                      {true, true, true, true}, true, "xx"}};
    hookup->measureWith = [](SkinFont*, const std::string& text) {
        return 17.0f * float(text.size());
    };
    SkinListBox* files = hookup->bind(object("a", kListFiles, 2), 2, true);  // 200 wide
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->columnWidths.size(), 3u);
    // 1, 68 / 170 = 0.4 and 34 / 170 = 0.2, normalised over 1.6.
    EXPECT_FLOAT_EQ(files->columnWidths[0], 0.625f);
    EXPECT_FLOAT_EQ(files->columnWidths[1], 0.25f);
    EXPECT_FLOAT_EQ(files->columnWidths[2], 0.125f);
}
