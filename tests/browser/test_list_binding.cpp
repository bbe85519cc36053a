/*
 * Checks how ListBinding ties the list objects of a skin to the row lists of the panes. A test
 * sets skinFitted, then calls bindListObject with a list kind, a player number, the object's
 * address and its width; the row list that comes back carries the columns, widths and formats
 * worked out from the column set. Objects of the same pane and kind share one row list, so the
 * tests compare pointers.
 */
#include <gtest/gtest.h>

#include "browser/ListBinding.h"
#include "library/TagCache.h"
#include "tests/library/TagCacheGate.h"
#include "tests/support/TestSupport.h"

using namespace corvane;

namespace {

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        panes = std::make_unique<BrowserPanes>(*cache);
        // "Hidden" has loading switched off, so it is missing from the bound columns although its
        // first four flags are all set. The last text is a sample whose measured width sets the
        // column's share.
        set.columns = {
            PlaylistColumn{"FileName", "FileName", 0, {}, {}, true, ""},
            PlaylistColumn{"Title", "TIT2", 0, {true, false, false, false},
                           {false, true, false, false}, true, "WWWW"},
            PlaylistColumn{"Hidden", "TXXX", 0, {true, true, true, true}, {}, false, "W"},
            PlaylistColumn{"BPM", "TBPM", 2, {true, true, true, true},
                           {true, true, true, true}, true, "WW"},
        };
        // The three slashes part the formats of the first and second text line of a row. The
        // playlist format has none, so its second line stays empty.
        set.browserFormat = "%[Title]///%[BPM]";
        set.playlistFormat = "%[1]";
        binding = std::make_unique<ListBinding>(*panes, set);
    }
    // Updates stop before the panes go, and the cache is waited for last, while it still exists.
    void TearDown() override {
        panes->stopUpdates();
        panes.reset();
        waitIdle(*cache);
    }

    testsupport::TempDir dir{"cvn-bind"};
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<BrowserPanes> panes;
    PlaylistColumnSet set;
    std::unique_ptr<ListBinding> binding;
};

}  // namespace

TEST_F(BindingTest, NothingBeforeTheSkinIsFittedThenOneListPerPaneAndKind) {
    // The integers hold nothing of use: their addresses stand for the skin's objects, so each
    // needs its own variable.
    int objectA = 0, objectB = 0, objectC = 0;
    EXPECT_EQ(binding->bindListObject(kListFiles, 0, &objectA, 300), nullptr);
    binding->skinFitted = true;
    EXPECT_EQ(binding->bindListObject(99, 0, &objectA, 300), nullptr);  // no browser list

    // Ten pixels a character make the sample "WW" 20 wide, the figure in the width check below.
    binding->measureText = [](const std::string& text) { return 10.0f * text.size(); };
    BrowserListRows* files = binding->bindListObject(kListFiles, 7, &objectA, 330);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(panes->panes[0].fileList, files);  // player 7 binds pane 0
    EXPECT_EQ(files->columns, (std::vector<std::string>{"FileName", "Title", "BPM"}));
    EXPECT_EQ(files->columnVisible, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(files->rowFormat, "%[Title]");
    EXPECT_EQ(files->secondRowFormat, "%[BPM]");
    EXPECT_EQ(files->typeAheadColumn, 2);
    // Only BPM is visible with a sample: 20 / 300; the others keep 1; then normalised.
    float bpm = 20.0f / 300, sum = 1 + 1 + bpm;
    EXPECT_FLOAT_EQ(files->columnWidths[2], bpm / sum);
    EXPECT_FLOAT_EQ(files->columnWidths[0], 1 / sum);

    EXPECT_EQ(binding->bindListObject(kListFiles, 0, &objectB, 330), files);  // shared
    BrowserListRows* playlist = binding->bindListObject(kListPlaylist, 1, &objectC, 330);
    ASSERT_NE(playlist, nullptr);
    EXPECT_EQ(panes->panes[1].playlistList, playlist);
    EXPECT_EQ(playlist->columnVisible, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(playlist->secondRowFormat, "");
}

TEST_F(BindingTest, MappingListFromTwoWindowsIsOneListAndTheEditorFills) {
    binding->skinFitted = true;
    int fills = 0;
    binding->fillMappingList = [&](BrowserListRows&) { ++fills; };
    int windowA = 0, windowB = 0, editor = 0;
    BrowserListRows* a = binding->bindListObject(kListMapping, 0, &windowA, 200);
    BrowserListRows* b = binding->bindListObject(kListMapping, 2, &windowB, 200);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    // The third call repeats a known object. It returns the same list but does not fill again,
    // hence two fills for three calls.
    EXPECT_EQ(binding->bindListObject(kListMapping, 0, &windowA, 200), a);
    EXPECT_EQ(fills, 2);  // once per newly bound object
    EXPECT_EQ(a->rowFormat, "%[2]-%[1]");
    // The four shares add up to about 0.728, so the first, 1/6, becomes about 0.229.
    EXPECT_FLOAT_EQ(a->columnWidths[0], (1.0f / 6) / (1.0f / 6 + 1.0f / 9 + 0.4f + 0.05f));

    // The lines and the current line are set before the bind, which turns them into rows and the
    // highlight.
    binding->editorLines = {"genre is house", "bpm > 120"};
    binding->editorCurrentLine = 1;
    BrowserListRows* lines = binding->bindListObject(kListEditor, 0, &editor, 200);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->count(), 2u);
    EXPECT_EQ(lines->rows[1]->texts, (std::vector<std::string>{"bpm > 120"}));
    EXPECT_EQ(lines->highlighted, 1);
    EXPECT_FALSE(lines->columnMode);
}

TEST_F(BindingTest, SavedColumnWidthBlocksAreRead) {
    binding->skinFitted = true;
    binding->fileColumnWidths[0] =
        "<COLUMNWIDTHS><COL><NB>0</NB><WIDTH>0.30000</WIDTH></COL><COL><NB>1</NB><WIDTH>0.30000"
        "</WIDTH></COL><COL><NB>2</NB><WIDTH>0.01000</WIDTH></COL></COLUMNWIDTHS>";
    int object = 0;
    BrowserListRows* files = binding->bindListObject(kListFiles, 0, &object, 330);
    ASSERT_NE(files, nullptr);
    // Only BPM is visible: raised to 0.05, then divided by the 0.1 floor of the sum; the
    // hidden columns keep what the block says.
    EXPECT_FLOAT_EQ(files->columnWidths[2], 0.5f);
    EXPECT_FLOAT_EQ(files->columnWidths[0], 0.3f);
}
