// Playlist editing over a real library: sox-made tracks, playlist files on disk, and
// list widgets standing in for the skin's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "browser/BrowserPanes.h"
#include "browser/PlaylistEditing.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/support/TestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

class EditingTest : public ::testing::Test {
protected:
    void SetUp() override {
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        panes = std::make_unique<BrowserPanes>(*cache);
        columns = {PlaylistColumn{"FileName", "FileName", 0, {}, {}, true, ""}};
        panes->rowContext.columns = &columns;
        fs::create_directories(dir.file("playlists"));
        fs::create_directories(dir.file("music"));
        panes->playlistsFolder = dir.file("playlists") + "/";
        editing = std::make_unique<PlaylistEditing>(*panes, *cache);
        editing->clockMs = [this] { return now; };
        editing->karaokeMode = [this] { return karaoke; };
        editing->executeAction = [this](int id, const std::string& spec, int player) {
            actions.emplace_back(id, spec, player);
        };
    }
    void TearDown() override {
        editing.reset();
        panes.reset();
    }

    std::string track(const std::string& name) {
        const std::string path = dir.file("music/" + name + ".wav");
        int status = -1;
        testsupport::runCommand("sox -n -r 8000 -c 1 '" + path + "' synth 0.05 sine 440 2>&1",
                                &status);
        EXPECT_EQ(status, 0);
        return path;
    }
    std::string playlist(const std::string& name, const std::vector<std::string>& entries) {
        const std::string path = dir.file("playlists/" + name);
        std::ofstream out(path);
        for (const std::string& e : entries) out << e << "\n";
        return path;
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::string rowPath(BrowserListRows& list, size_t row) {
        return list.rows[row]->getTag() ? list.rows[row]->getTag()->path : "";
    }
    TagCacheDirectory* filled(const std::string& path) {
        return cache->getDirectory(path, false, true, false, 0);
    }

    testsupport::TempDir dir{"cvn-editing"};
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<BrowserPanes> panes;
    std::unique_ptr<PlaylistEditing> editing;
    std::vector<PlaylistColumn> columns;
    double now = 100000;
    bool karaoke = false;
    std::vector<std::tuple<int, std::string, int>> actions;
};

}  // namespace

// A name without a list extension gets ".m3u"; the file lies in the playlists folder and
// becomes the pane's playlist.
TEST_F(EditingTest, CreatePlaylistNames) {
    struct Case {
        const char* name;
        const char* file;
    } cases[] = {
        {"Best", "Best.m3u"}, {"Mix.SPL", "Mix.SPL"}, {"a.b", "a.b.m3u"}, {".m3u", ".m3u.m3u"}};
    for (const Case& c : cases) {
        editing->createPlaylist(c.name, 2, false);
        const std::string expected = dir.file(std::string("playlists/") + c.file);
        EXPECT_TRUE(fs::is_regular_file(expected)) << c.name;
        EXPECT_EQ(fs::file_size(expected), 0u) << c.name;
        EXPECT_EQ(panes->panes[2].currentPlaylist, expected) << c.name;
    }
    // An absolute path is kept; with the file-list flag it becomes the pane's location.
    const std::string elsewhere = dir.file("music/Set.m3u");
    editing->createPlaylist(elsewhere, 1, true);
    EXPECT_TRUE(fs::is_regular_file(elsewhere));
    EXPECT_EQ(panes->location(1), elsewhere);
}

// Creating a list whose file exists keeps its entries.
TEST_F(EditingTest, CreatingAnExistingPlaylistKeepsIt) {
    const std::string a = track("a");
    const std::string path = playlist("Old.m3u", {a});
    const std::string before = readFile(path);
    editing->createPlaylist("Old", 0, false);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(panes->panes[0].currentPlaylist, path);
    EXPECT_EQ(filled(path)->getEntryCount(), 1);
}

// A file dropped on position 0 comes first in the folder object and in the list, and the
// list is modified; a missing file is not added.
TEST_F(EditingTest, DropAtPositionZero) {
    const std::string a = track("a"), b = track("b"), c = track("c");
    const std::string path = playlist("Party.m3u", {a, b});
    TagCacheDirectory* folder = filled(path);
    ASSERT_EQ(folder->getEntryCount(), 2);
    BrowserListRows list;
    panes->panes[0].playlistList = &list;
    panes->panes[0].currentPlaylist = path;
    panes->refreshPlaylistPane(0);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_FALSE(folder->isModified());

    editing->addToPlaylist(c, 0, 0);
    ASSERT_EQ(folder->getEntryCount(), 3);
    EXPECT_EQ(folder->getEntry(0)->path, c);
    EXPECT_EQ(folder->getEntry(1)->path, a);
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(rowPath(list, 0), c);
    EXPECT_EQ(rowPath(list, 2), b);
    EXPECT_TRUE(folder->isModified());

    editing->addToPlaylist(a, 0, -1);  // at the end
    EXPECT_EQ(folder->getEntry(3)->path, a);
    EXPECT_EQ(rowPath(list, 3), a);
    editing->addToPlaylist(dir.file("music/gone.wav"), 0, -1);
    EXPECT_EQ(folder->getEntryCount(), 4);
    EXPECT_EQ(list.count(), 4u);
    EXPECT_TRUE(actions.empty());  // not a karaoke list
}

// With karaoke mode on, a file added to a list named karaoke.m3u (any case) asks for its
// singer through the "setsinger" action, for the player of the pane.
TEST_F(EditingTest, KaraokeListAsksForTheSinger) {
    const std::string a = track("a");
    const std::string path = playlist("Karaoke.M3U", {});
    panes->panes[1].currentPlaylist = path;
    editing->addToPlaylist(a, 1, -1);
    EXPECT_TRUE(actions.empty());
    karaoke = true;
    editing->addToPlaylist(a, 1, -1);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0], std::make_tuple(212, path + "||" + a, 1));
    // The action runs also when the file could not be added.
    editing->addToPlaylist(dir.file("music/gone.wav"), 1, -1);
    EXPECT_EQ(actions.size(), 2u);
    EXPECT_EQ(filled(path)->getEntryCount(), 2);
}

// A file list showing an .m3u list takes the file; one showing a folder does not.
TEST_F(EditingTest, AddToFileList) {
    const std::string a = track("a");
    const std::string path = playlist("Files.m3u", {});
    BrowserListRows list;
    panes->panes[2].fileList = &list;
    panes->setLocation(2, dir.file("music/"));
    editing->addToFileList(2, a, -1);
    EXPECT_EQ(list.count(), 0u);
    panes->setLocation(2, path);
    editing->addToFileList(2, a, -1);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(filled(path)->getEntryCount(), 1);
}

// Every pane list showing the list gets the row; others do not.
TEST_F(EditingTest, AddToListsShowing) {
    const std::string a = track("a");
    const std::string path = playlist("Shared.m3u", {});
    const std::string other = playlist("Other.m3u", {});
    BrowserListRows files0, playlist3, playlist1;
    panes->panes[0].fileList = &files0;
    panes->setLocation(0, path);
    panes->panes[3].playlistList = &playlist3;
    panes->panes[3].currentPlaylist = path;
    panes->panes[1].playlistList = &playlist1;
    panes->panes[1].currentPlaylist = other;
    editing->addToListsShowing(a, path);
    EXPECT_EQ(files0.count(), 1u);
    EXPECT_EQ(playlist3.count(), 1u);
    EXPECT_EQ(playlist1.count(), 0u);
    EXPECT_EQ(filled(path)->getEntryCount(), 1);
    // Nothing for a file without a tag.
    editing->addToListsShowing(dir.file("music/gone.wav"), path);
    EXPECT_EQ(files0.count(), 1u);
}

// Cycling moves to the next list drawn within the last 4 s (pane by pane: file list, tree,
// playlist list); the kinds 1 to 3 name pane 0's lists.
TEST_F(EditingTest, ActiveList) {
    BrowserListRows files0, tree0, playlist0, files1, playlist1;
    panes->panes[0].fileList = &files0;
    panes->panes[0].tree = &tree0;
    panes->panes[0].playlistList = &playlist0;
    panes->panes[1].fileList = &files1;
    panes->panes[1].playlistList = &playlist1;
    for (BrowserListRows* l : {&files0, &tree0, &playlist1}) l->lookedAt = now - 1000;
    files1.lookedAt = now - 4000;  // just too long ago
    struct Case {
        BrowserListRows* active;
        int kind;
        BrowserListRows* expected;
        const char* why;
    } cases[] = {
        {&playlist1, 0, &files0, "after the last list on screen: the first"},
        {&files0, 0, &tree0, "the next list on screen"},
        {&tree0, 0, &playlist1, "lists not drawn lately are passed over"},
        {&files1, 0, &files0, "the current list is not on screen: the first"},
        {nullptr, 0, &files0, "no list yet"},
        {nullptr, 1, &playlist0, "pane 0's playlist list"},
        {nullptr, 2, &files0, "pane 0's file list"},
        {nullptr, 3, &tree0, "pane 0's tree"},
    };
    for (const Case& c : cases) {
        editing->activeList = c.active;
        editing->selectActiveList(c.kind);
        EXPECT_EQ(editing->activeList, c.expected) << c.why;
    }
    // Nothing drawn for 5 s: the first existing list.
    now += 5000;
    editing->activeList = &tree0;
    editing->selectActiveList(0);
    EXPECT_EQ(editing->activeList, &files0);
}

// The selection steps choose a list first when none is active, then move one row.
TEST_F(EditingTest, SelectionSteps) {
    const std::string a = track("a"), b = track("b"), c = track("c");
    const std::string path = playlist("Steps.m3u", {a, b, c});
    filled(path);
    BrowserListRows list;
    panes->panes[0].playlistList = &list;
    panes->panes[0].currentPlaylist = path;
    panes->refreshPlaylistPane(0);
    ASSERT_EQ(list.count(), 3u);
    editing->selectNextInActiveList();
    EXPECT_EQ(editing->activeList, &list);
    EXPECT_EQ(list.selected, std::vector<int>{0});
    editing->selectNextInActiveList();
    editing->selectNextInActiveList(true);
    EXPECT_EQ(list.selected, (std::vector<int>{1, 2}));
    editing->selectNextInActiveList();  // stays on the last row
    EXPECT_EQ(list.selected, std::vector<int>{2});
    editing->selectPreviousInActiveList();
    EXPECT_EQ(list.selected, std::vector<int>{1});
}
