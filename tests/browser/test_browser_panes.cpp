#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "browser/BrowserPanes.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/TagCacheGate.h"
#include "tests/support/TestSupport.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// A list widget that records its progress bar.
class RecordingList : public BrowserListRows {
public:
    void setProgress(double fraction, bool shown) override {
        BrowserListRows::setProgress(fraction, shown);
        std::lock_guard<std::mutex> hold(recordLock);
        if (shown) shownProgress.push_back(fraction);
    }
    std::mutex recordLock;
    std::vector<double> shownProgress;
};

class PanesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        cache = std::make_unique<TagCache>(dir.file("tagcache.db"));
        panes = std::make_unique<BrowserPanes>(*cache);
        columns = {PlaylistColumn{"FileName", "FileName", 0, {}, {}, true, ""}};
        panes->rowContext.columns = &columns;
        int status = -1;
        testsupport::runCommand("sox -n -r 8000 -c 1 '" + dir.file("tone.wav") +
                                    "' synth 0.05 sine 440 2>&1",
                                &status);
        ASSERT_EQ(status, 0);
    }
    void TearDown() override {
        panes.reset();
        if (cache) waitIdle(*cache);
    }

    std::string folder(const std::string& name) {
        fs::create_directories(dir.file(name));
        return dir.file(name) + "/";
    }
    void addSound(const std::string& folderPath, const std::string& name) {
        fs::copy_file(dir.file("tone.wav"), folderPath + name);
    }
    bool waitPass() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (panes->isUpdateRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        return !panes->isUpdateRunning();
    }
    // Refreshes until the file list holds rows (the library fills folders on its worker;
    // the list's drawing asks again once a folder completes).
    size_t refreshUntilFilled(int pane, size_t expected) {
        for (int round = 0; round < 20; ++round) {
            EXPECT_TRUE(waitIdle(*cache));
            panes->requestPaneRefresh(pane);
            EXPECT_TRUE(waitPass());
            if (panes->panes[pane].fileList->count() >= expected) break;
        }
        return panes->panes[pane].fileList->count();
    }

    testsupport::TempDir dir{"cvn-panes"};
    std::unique_ptr<TagCache> cache;
    std::unique_ptr<BrowserPanes> panes;
    std::vector<PlaylistColumn> columns;
};

}  // namespace

TEST_F(PanesTest, SearchHistoryAndBrowse) {
    std::string a = folder("a"), b = folder("b");
    BrowserPane& p = panes->panes[0];
    panes->browseTo(0, a);
    panes->browseTo(0, a);
    panes->browseTo(0, b);
    EXPECT_EQ(p.folderHistory, (std::vector<std::string>{a, b}));

    panes->searchPane(0, "ab");  // two letters only
    EXPECT_EQ(p.currentFolder, b);
    panes->searchPane(0, "abc");
    EXPECT_EQ(p.currentFolder, "search:abc");
    EXPECT_EQ(p.folderHistory.size(), 2u);  // a search never enters the history
    panes->searchPane(0, "");
    EXPECT_EQ(p.currentFolder, b);

    panes->browseTo(0, "");
    EXPECT_EQ(p.currentFolder, b);
    panes->browseTo(0, "search:");  // an emptied search returns to the last folder
    EXPECT_EQ(p.currentFolder, b);

    struct StoreCase {
        std::string current, text, expected;
    } stores[] = {
        {"vidalto:\\Music\\x", "abc", "vidalto:\\abc"},
        {"medianet:", "abc", "medianet:abc"},
        {"medianet:\\", "abc", "medianet:abc"},
        {"medianet:\\Top\\", "abc", "medianet:\\abc"},
    };
    for (const StoreCase& c : stores) {
        p.currentFolder = c.current;
        panes->searchPane(1, "");  // another pane: untouched
        panes->panes[1].currentFolder = c.current;
        panes->searchPane(1, c.text);
        EXPECT_EQ(panes->panes[1].currentFolder, c.expected) << c.current;
    }
}

TEST_F(PanesTest, EmptyFolderShowsItsFilesRecursivelyWithFewSubfolders) {
    std::string few = folder("few"), many = folder("many");
    for (int i = 0; i < 3; ++i) {
        std::string sub = folder("few/s" + std::to_string(i));
        addSound(sub, "t.wav");
    }
    for (int i = 0; i < 5; ++i) {
        std::string sub = folder("many/s" + std::to_string(i));
        addSound(sub, "t.wav");
    }
    RecordingList list0, list1;
    panes->panes[0].fileList = &list0;
    panes->panes[1].fileList = &list1;

    panes->browseTo(0, few);
    EXPECT_EQ(refreshUntilFilled(0, 3), 3u);
    EXPECT_EQ(panes->panes[0].currentFolder, "recurse:" + few);

    panes->browseTo(1, many);
    refreshUntilFilled(1, 1);
    EXPECT_EQ(list1.count(), 0u);
    EXPECT_EQ(panes->panes[1].currentFolder, many);
    EXPECT_TRUE(panes->isBrowserList(&list0));
    EXPECT_FALSE(panes->isBrowserList(nullptr));
}

TEST_F(PanesTest, LargeFolderShowsProgressInStepsOf100Rows) {
    std::string big = folder("big");
    for (int i = 0; i < 250; ++i) addSound(big, "t" + std::to_string(1000 + i) + ".wav");
    RecordingList list;
    panes->panes[0].fileList = &list;
    panes->browseTo(0, big);
    ASSERT_EQ(refreshUntilFilled(0, 250), 250u);
    // The last pass: 0 when it starts, then 0.9 + 0.1 x index / count every 100 rows.
    std::vector<double> last(list.shownProgress.end() - 4, list.shownProgress.end());
    EXPECT_DOUBLE_EQ(last[0], 0);
    EXPECT_DOUBLE_EQ(last[1], 0.9);
    EXPECT_DOUBLE_EQ(last[2], 0.9 + 0.1 * 100 / 250);
    EXPECT_DOUBLE_EQ(last[3], 0.9 + 0.1 * 200 / 250);
    EXPECT_FALSE(list.showingProgress.load());
    // Filled to its end, the list stands at exactly 1 (the stress test loads only then).
    EXPECT_EQ(list.progress.load(), 1.0);
}

TEST_F(PanesTest, NewRequestsAbortTheRunningPassAndOnlyOnePassFills) {
    std::string big = folder("many");
    for (int i = 0; i < 300; ++i) addSound(big, "t" + std::to_string(1000 + i) + ".wav");
    std::string other = folder("other");
    addSound(other, "x.wav");
    RecordingList list;
    panes->panes[0].fileList = &list;
    panes->browseTo(0, big);
    refreshUntilFilled(0, 300);
    ASSERT_TRUE(waitIdle(*cache));
    // Requests in quick succession from the UI thread: the last one wins.
    for (int i = 0; i < 5; ++i) {
        panes->browseTo(0, i % 2 ? other : big);
        panes->searchPane(0, "zz");
    }
    panes->browseTo(0, other);
    EXPECT_EQ(refreshUntilFilled(0, 1), 1u);
    EXPECT_EQ(list.rows[0]->texts[0], other + "x.wav");
}

// An abort can land just after the pass it was meant for has ended (the refresh read the
// running flag a moment before the pass cleared it): the next refresh still fills its list.
TEST_F(PanesTest, AnAbortThatCameTooLateCostsTheNextRefreshNothing) {
    std::string one = folder("one");
    addSound(one, "a.wav");
    RecordingList list;
    panes->panes[0].fileList = &list;
    panes->browseTo(0, one);
    ASSERT_EQ(refreshUntilFilled(0, 1), 1u);
    ASSERT_TRUE(waitIdle(*cache));
    panes->updateAbort = true;  // as left by that late abort
    panes->requestPaneRefresh(0);
    ASSERT_TRUE(waitPass());
    EXPECT_EQ(list.count(), 1u);
}

TEST_F(PanesTest, TreeFavouritesPlaylistsAndSearchPanes) {
    std::string music = folder("music");
    std::string house = folder("music/house");
    folder("music/techno");
    std::string lists = folder("playlists");
    std::ofstream(lists + "set.m3u") << "";
    panes->playlistsFolder = lists;
    panes->favoriteFolders = {music, ""};
    RecordingList tree0, tree2;
    panes->panes[0].tree = &tree0;
    panes->panes[2].tree = &tree2;

    panes->browseTo(0, house);
    auto names = [](BrowserListRows& t) {
        std::vector<std::string> out;
        for (auto& r : t.rows) out.push_back(r->texts[0]);
        return out;
    };
    EXPECT_EQ(names(tree0),
              (std::vector<std::string>{"music", "house", "techno", "Playlists", "set", "iTunes"}));
    ASSERT_EQ(tree0.selected.size(), 1u);
    EXPECT_EQ(tree0.rows[tree0.selected[0]]->texts[1], house);
    EXPECT_EQ(tree0.rows[tree0.highlighted]->texts[1], house);

    // Pane 2 with only searches takes pane 0's last location.
    panes->panes[2].folderHistory = {"search:abc"};
    panes->panes[2].currentFolder = "search:abc";
    panes->fillBrowserTree(2);
    ASSERT_EQ(tree2.selected.size(), 1u);
    EXPECT_EQ(tree2.rows[tree2.selected[0]]->texts[1], house);
    // A playlist from the playlists folder: the last disk folder stays open and the list
    // is highlighted and selected under "Playlists".
    panes->browseTo(0, lists + "set.m3u");
    int set = tree0.selected.at(0);
    EXPECT_EQ(tree0.rows[set]->texts[1], lists + "set.m3u");
    EXPECT_EQ(tree0.rows[set]->icon, 7);  // playlist icon, shown
    EXPECT_EQ(tree0.highlighted, set);
    EXPECT_EQ(tree0.rows[1]->texts[0], "house");

}

TEST_F(PanesTest, TreeDrivesInOpenCloseMode) {
    std::string usb = folder("usb");
    folder("usb/sets");
    panes->folderOpenCloseMode = true;
    panes->drives = {{"/", BrowserDrive::Fixed, ""},
                     {usb, BrowserDrive::Removable, "STICK"},
                     {"/mnt/nas/", BrowserDrive::Network, ""},
                     {"/mnt/data/", BrowserDrive::Fixed, "Data"},
                     {"cdda:/dev/sr0/", BrowserDrive::CdRom, ""}};
    RecordingList tree;
    panes->panes[0].tree = &tree;
    panes->browseTo(0, usb + "sets/");
    std::vector<std::string> names;
    for (auto& r : tree.rows) names.push_back(r->texts[0]);
    EXPECT_EQ(names[0], "/  [HARDDISK]");
    EXPECT_EQ(names[1], usb + "  [REMOVABLE]");
    EXPECT_EQ(names[2], "sets");  // the drive holding the location is open
    EXPECT_EQ(names[3], "/mnt/nas/  [NETWORK]");
    EXPECT_EQ(names[4], "/mnt/data/  [Data]");
    EXPECT_EQ(names[5], "cdda:/dev/sr0/  [CD-ROM]");
    EXPECT_EQ(tree.rows[1]->icon, 1);

    // Browsing to the current folder again closes it in open/close mode; again opens it.
    TagCacheDirectory* sets = cache->getDirectory(usb + "sets/", true, false, false, 0);
    ASSERT_NE(sets, nullptr);
    bool before = sets->isExpanded();
    panes->browseTo(0, usb + "sets/");
    EXPECT_NE(sets->isExpanded(), before);
    panes->browseTo(0, usb + "sets/");
    EXPECT_EQ(sets->isExpanded(), before);
}

TEST_F(PanesTest, RowsOfAFolderThatLetsGoOfItsTagsStillDraw) {
    std::string usb = folder("usb");
    addSound(usb, "a.wav");
    addSound(usb, "b.wav");
    RecordingList list;
    panes->panes[0].fileList = &list;
    panes->browseTo(0, usb);
    ASSERT_EQ(refreshUntilFilled(0, 2), 2u);
    ASSERT_TRUE(waitIdle(*cache));
    // The drive goes away: its folder object empties and gives its tags back.
    TagCacheDirectory* shown = panes->panes[0].shownFolder.load();
    ASSERT_NE(shown, nullptr);
    shown->clear(false);
    std::lock_guard<std::mutex> hold(list.lock);
    ASSERT_EQ(list.rows.size(), 2u);
    EXPECT_EQ(list.rows[0]->getTag()->path, usb + "a.wav");
    EXPECT_EQ(list.rows[1]->texts[0], usb + "b.wav");
}

// The start's folder is in no history: a search typed before any folder was chosen still
// leaves the tree on it, an emptied search returns to it, and it is what the pane keeps.
TEST_F(PanesTest, SearchOnAFreshStartKeepsTheFolderTree) {
    std::string music = folder("music");
    folder("music/house");
    RecordingList tree;
    panes->panes[0].tree = &tree;
    panes->setLocation(0, music);  // as the settings leave it
    panes->searchPane(0, "ocean");
    EXPECT_EQ(panes->location(0), "search:ocean");
    EXPECT_EQ(panes->browsedLocation(0), music);
    ASSERT_EQ(tree.selected.size(), 1u);
    EXPECT_EQ(tree.rows[tree.selected[0]]->texts[1], music);
    panes->searchPane(0, "");
    EXPECT_EQ(panes->location(0), music);
    EXPECT_EQ(panes->panes[0].folderHistory, std::vector<std::string>{music});

    // The file system's root is a row that browses it.
    panes->setLocation(0, "/");
    panes->fillBrowserTree(0);
    ASSERT_FALSE(tree.rows.empty());
    EXPECT_EQ(tree.rows[0]->texts, (std::vector<std::string>{"/", "/"}));
}

// Choosing a folder again (or the recursive view of one) shows the files added and
// removed since it was read.
TEST_F(PanesTest, ChoosingAFolderAgainReadsItFromDiskAgain) {
    std::string flat = folder("flat");
    addSound(flat, "a.wav");
    addSound(flat, "b.wav");
    std::string deep = folder("deep");
    std::string sub = folder("deep/s1");
    addSound(sub, "a.wav");
    addSound(sub, "b.wav");
    RecordingList list;
    panes->panes[0].fileList = &list;
    auto paths = [&] {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> hold(list.lock);
        for (auto& r : list.rows) out.push_back(r->texts[0]);
        std::sort(out.begin(), out.end());
        return out;
    };
    for (const std::string& f : {flat, sub}) {
        const std::string chosen = f == flat ? flat : deep;
        SCOPED_TRACE(chosen);
        panes->browseTo(0, chosen);
        ASSERT_EQ(refreshUntilFilled(0, 2), 2u);
        addSound(f, "c.wav");
        fs::remove(f + "a.wav");
        panes->browseTo(0, chosen);
        refreshUntilFilled(0, 2);
        EXPECT_EQ(paths(), (std::vector<std::string>{f + "b.wav", f + "c.wav"}));
    }
}

// Rows of tracks the decks played since the start show the played icon, whenever the list
// is filled.
TEST_F(PanesTest, RowsOfPlayedTracksShowThePlayedIcon) {
    std::string music = folder("music");
    addSound(music, "a.wav");
    addSound(music, "b.wav");
    std::vector<std::string> played;
    panes->playedPaths = [&] { return played; };
    RecordingList list;
    panes->panes[0].fileList = &list;
    panes->browseTo(0, music);
    ASSERT_EQ(refreshUntilFilled(0, 2), 2u);
    played.push_back(music + "b.wav");
    panes->requestPaneRefresh(0);
    ASSERT_TRUE(waitPass());
    std::map<std::string, int> icons;
    for (auto& r : list.rows) icons[r->texts[0]] = r->icon;
    EXPECT_EQ(icons[music + "b.wav"], kIconPlayed);
    EXPECT_EQ(icons[music + "a.wav"], kIconHot) << "made just now, not played";
    // Rows are dated against the wall clock unless the caller set a time.
    std::vector<std::string> held;
    EXPECT_NEAR(double(panes->fillContext(true, held).now), double(std::time(nullptr)), 60);
}
