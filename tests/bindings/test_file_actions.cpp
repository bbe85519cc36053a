// Folders, favourites, drives and the file operations of the browser panes: the popups'
// rows, adding a folder to a playlist over the ticks, moving a file a deck plays, deleting
// to the trash after the question, renaming and copying, and a drive's own library
// database coming and going with the drive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/BrowserListHookup.h"
#include "bindings/actions/CorvaneFileActions.h"
#include "bindings/actions/CorvanePopupRows.h"
#include "browser/BrowserPanes.h"
#include "browser/ListBinding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "skin/SkinWindow.h"
#include "skin_ui/SkinWindowProc.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

// A list that notes every progress bar it is asked to show.
struct NotedRows : BrowserListRows {
    std::vector<std::pair<double, bool>> bars;
    void setProgress(double fraction, bool shown) override {
        bars.push_back({fraction, shown});
        BrowserListRows::setProgress(fraction, shown);
    }
};

struct FileRig : EditorRig {
    FileRig() { shell::resetScriptedAnswers(); }
    BrowserPanes& panes() { return *app->browserPanes; }
    // A folder of the named files, a few bytes each; the folder path ends with "/".
    std::string folderOf(const std::string& name, const std::vector<std::string>& files) {
        const std::string folder = dir.file(name) + "/";
        makeDirectories(folder);
        for (const std::string& f : files) writeFileAtomic(folder + f, "RIFF");
        return folder;
    }
    // Pane 0 shows an empty playlist in the given list.
    TagCacheDirectory* showEmptyList(BrowserListRows& rows) {
        const std::string m3u = app->playlistsFolder + "/set.m3u";
        writeFileAtomic(m3u, "#EXTM3U\n");
        TagCacheDirectory* list = app->library->getDirectory(m3u, false, false, false, 0);
        panes().panes[0].playlistList = &rows;
        panes().panes[0].shownPlaylist = list;
        panes().panes[0].currentPlaylist = m3u;
        return list;
    }
    void answer(const std::string& lines) {
        answers = dir.file("answers.txt");
        writeFileAtomic(answers, lines);
        shell::resetScriptedAnswers();
    }
    // Runs the answered question's action.
    void runAnswer() {
        ASSERT_TRUE(ui->waitForDialogResult(60000));
        ui->runDialogResults();
    }
    std::vector<std::string> askedTexts() {
        std::vector<std::string> out;
        for (const auto& a : ui->asked) out.push_back(a.text);
        return out;
    }
    std::string answers;
    testsupport::ScopedEnv quiet{"CVN_QUIET_MESSAGE_BOXES", "1"};
};

}  // namespace

TEST(DrivePopup, RowTextByKind) {
    struct Case {
        BrowserDrive::Kind kind;
        const char* label;
        const char* text;
    };
    const Case cases[] = {
        {BrowserDrive::Fixed, "", "/home/  [HARDDISK]"},
        {BrowserDrive::Fixed, "Data", "/home/  [Data]"},
        {BrowserDrive::CdRom, "", "/home/  [CD-ROM]"},
        {BrowserDrive::Removable, "STICK", "/home/  [REMOVABLE]"},
        {BrowserDrive::Network, "", "/home/  [NETWORK]"},
        {BrowserDrive::Other, "misc", "/home/ misc"},
    };
    for (const Case& c : cases) {
        BrowserDrive d;
        d.root = "/home/";
        d.kind = c.kind;
        d.label = c.label;
        EXPECT_EQ(actions::driveRowText(d), c.text) << c.text;
    }
}

TEST(DrivePopup, ListsTheMountTableThenOtherDirectory) {
    FileRig rig;
    rig.click(kValueSelectDrive, "", 1);
    const auto rows = rig.popupRows();
    ASSERT_FALSE(rows.empty());
    const std::vector<std::string> last = {"Other Directory...", "ChangeFolder", "", "1"};
    EXPECT_EQ(rows.back(), last);
    ASSERT_EQ(rows.size(), rig.panes().drives.size() + 1);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_EQ(rows[i][1], "ChangeFolder");
        EXPECT_EQ(rows[i][2].back(), '/');
        EXPECT_EQ(rows[i][0].rfind(rows[i][2], 0), 0u) << rows[i][0];
    }
    // Its empty row asks for a folder with the folder dialog of the change-folder button.
    rig.click(kChangeFolder, "", 1);
    ASSERT_FALSE(rig.ui->asked.empty());
    EXPECT_EQ(rig.ui->asked.back().value, kChangeFolder);
    EXPECT_EQ(rig.ui->asked.back().text, "Select folder...");
}

// The drive rows take the folder tree's text colour only where it reads on the popup's own
// ground: a skin's light tree text would vanish on the popup's white.
TEST(DrivePopup, RowsKeepTheTreeColourOnlyWhereItReads) {
    FileRig rig;
    SkinWindow browser(rig.skin.get(),
                       "<window><object><type>listbox</type><name>tree</name><position><width>"
                       "200</width><height>100</height></position></object></window>");
    SkinObject* object = browser.findObject("tree");
    ASSERT_NE(object, nullptr);
    object->value = corvane::kListFolderTree;
    SkinListBox* tree = rig.app->browserLists->bind(object, 0, true);
    ASSERT_NE(tree, nullptr);
    struct Case {
        uint32_t treeText, rowText;
    } cases[] = {{0xC8C8C8, 0}, {0x202020, 0x202020}};
    for (const Case& c : cases) {
        tree->colours[SkinListBox::kFont] = c.treeText;
        rig.click(kValueSelectDrive, "", 0);
        ASSERT_FALSE(rig.popup()->rows.empty());
        EXPECT_EQ(rig.popup()->rows[0]->textColour, c.rowText) << std::hex << c.treeText;
    }
}

// Favourites first, then at most four history rows, newest first, without searches and
// store lists; a folder added twice is kept once and can be removed again.
TEST(FavouritesPopup, FavouritesThenRecentHistory) {
    FileRig rig;
    BrowserPanes& panes = rig.panes();
    const std::string music = rig.folderOf("music", {});
    rig.click(kAddFavouriteFolder, music.substr(0, music.size() - 1), 0);
    rig.click(kAddFavouriteFolder, music, 0);
    EXPECT_EQ(panes.favoriteFolders, std::vector<std::string>{music});
    EXPECT_EQ(panes.location(0), music);
    panes.panes[0].folderHistory = {"/a/",        "search:x", "/b/", "vidalto:y",   "/c/",
                                    "Medianet:z", "/d/",      music, "SEARCH:drums"};
    rig.click(kValueFavouriteDirectories, "", 0);
    const std::vector<std::vector<std::string>> expected = {
        {" - Favourites -", "", "", "0"},
        {"music", "ChangeFolder", music, "0"},
        {"Add favourite...", "Keyboard", "pl_addfavouritefolder", "0"},
        {" - History -", "", "", "0"},
        {"music", "ChangeFolder", music, "0"},
        {"d", "ChangeFolder", "/d/", "0"},
        {"c", "ChangeFolder", "/c/", "0"},
        {"b", "ChangeFolder", "/b/", "0"},
    };
    EXPECT_EQ(rig.popupRows(), expected);
    EXPECT_EQ(rig.popup()->rows[0]->textColour, corvane::kPopupGrey);
    // The playlist form of the popup loads lists.
    rig.click(kValueFavouriteDirectories, "playlist", 0);
    EXPECT_EQ(rig.popupRows()[1][1], "LoadPlaylist");

    rig.click(kRemoveFavouriteFolder, "/elsewhere/", 0);
    EXPECT_EQ(panes.favoriteFolders.size(), 1u);
    rig.click(kRemoveFavouriteFolder, music, 0);
    EXPECT_TRUE(panes.favoriteFolders.empty());
}

TEST(AddToPlaylist, PopupRowsAndTheDialogs) {
    FileRig rig;
    rig.click(kValueAddToPlaylistMenu, "", 2);
    const std::vector<std::vector<std::string>> expected = {
        {"Add File...", "AddToPlaylistMenu", "addfile", "2"},
        {"Add Folder...", "AddToPlaylistMenu", "addfolder", "2"},
        {"Add Folder (recursive)...", "AddToPlaylistMenu", "addfolderrecursive", "2"},
    };
    EXPECT_EQ(rig.popupRows(), expected);
    for (const char* spec : {"addfile", "addfolder", "addfolderrecursive"})
        rig.click(kValueAddToPlaylistMenu, spec, 2);
    ASSERT_EQ(rig.ui->asked.size(), 3u);
    EXPECT_EQ(rig.ui->asked[0].specifier, "addfile:%value%");
    EXPECT_EQ(rig.ui->asked[1].specifier, "addfolder:%value%");
    EXPECT_EQ(rig.ui->asked[2].specifier, "addfolderrecursive:%value%");
    EXPECT_EQ(rig.ui->asked[2].text,
              "Select folder to add to playlist. Subfolders will also be added.");
}

// The folder is read by the library's worker while the ticks go on; then its files are
// appended with the bar at 0.49 + 0.5 i / count, and the bar goes.
TEST(AddToPlaylist, FolderIsAppendedOverTheTicksWithTheBar) {
    FileRig rig;
    NotedRows rows;
    TagCacheDirectory* list = rig.showEmptyList(rows);
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("t" + std::to_string(i) + ".wav");
    const std::string folder = rig.folderOf("ten", names);
    rig.click(kValueAddToPlaylistMenu, "addfolder:" + folder, 0);
    // The job queues itself again every tick while the worker reads the folder, so the
    // bound is time, not a count of ticks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((rows.bars.empty() || rows.bars.back().second) &&
           std::chrono::steady_clock::now() < deadline) {
        rig.app->waitForQueuedAction(50);
        rig.app->runQueuedActions();
    }
    ASSERT_FALSE(rows.bars.empty());
    EXPECT_FALSE(rows.bars.back().second);
    std::vector<double> appending;
    for (const auto& [fraction, shown] : rows.bars) {
        if (!shown) continue;
        if (fraction < 0.49) {
            EXPECT_TRUE(appending.empty()) << "reading after appending began";
            continue;
        }
        appending.push_back(fraction);
    }
    ASSERT_EQ(appending.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_NEAR(appending[i], 0.49 + 0.05 * double(i), 1e-9);
    ASSERT_EQ(list->getEntryCount(), 10);
    EXPECT_EQ(getFileName(list->getEntry(9)->path), "t9.wav");
    EXPECT_EQ(rows.count(), 10u);
}

// Another list shown in the pane ends the job before anything is appended.
TEST(AddToPlaylist, AnotherListShownCancels) {
    FileRig rig;
    NotedRows rows;
    TagCacheDirectory* list = rig.showEmptyList(rows);
    const std::string folder = rig.folderOf("few", {"a.wav", "b.wav"});
    // Held at the worker's first folder, so the job is still waiting when the list changes.
    std::mutex gate;
    gate.lock();
    rig.app->library->workerPausePoint = [&](const char* point, TagCacheDirectory*) {
        if (std::string(point) == "fill") {
            gate.lock();
            gate.unlock();
        }
    };
    rig.click(kValueAddToPlaylistMenu, "addfolder:" + folder, 0);
    ASSERT_FALSE(rows.bars.empty());
    EXPECT_TRUE(rows.bars.back().second);
    rig.panes().panes[0].currentPlaylist = rig.app->playlistsFolder + "/other.m3u";
    rig.app->runQueuedActions();
    gate.unlock();
    EXPECT_FALSE(rows.bars.back().second);
    rig.app->runQueuedActions();
    EXPECT_EQ(list->getEntryCount(), 0);
    rig.app->library->stopWorker();
    rig.app->library->workerPausePoint = nullptr;
}

// A deck streaming the file lets go of it, the file moves, and the deck comes back on the
// new path where it was, playing; a deck holding the whole decoded track plays on.
TEST(MoveFile, StreamingDeckReloadsAndWholeTrackDeckPlaysOn) {
    if (!haveSox()) GTEST_SKIP() << "sox missing";
    FileRig rig;
    rig.load(0, 120);  // decoded whole
    const std::string source = rig.deck(0).getTag()->path;
    CorvanePlayer& streaming = rig.deck(1);
    streaming.loadSong(source, true, true, false);
    ASSERT_EQ(int(streaming.engineKind), kEngineStreaming);
    streaming.seekMs(false, 5000);
    streaming.getEngine()->setProperty(kPropPlaying, 1, 0);
    const double before = streaming.getPositionMs();
    Player* whole = rig.deck(0).getEngine();

    const std::string target = rig.dir.file("moved.wav");
    rig.click(kMoveFile, source + "||" + target, 1);
    EXPECT_FALSE(fileExists(source));
    EXPECT_TRUE(fileExists(target));
    ASSERT_NE(streaming.getTag(), nullptr);
    EXPECT_EQ(streaming.getTag()->path, target);
    EXPECT_EQ(int(streaming.engineKind), kEngineStreaming);
    EXPECT_NEAR(streaming.getPositionMs(), before, 100);
    EXPECT_GE(streaming.getEngine()->getProperty(kPropPlaying, 0), 0.5);
    EXPECT_EQ(rig.deck(0).getEngine(), whole);
    EXPECT_EQ(rig.deck(0).getTag()->path, target);

    // A move onto an existing file fails and the deck comes back on the old path.
    const std::string taken = rig.dir.file("taken.wav");
    writeFileAtomic(taken, "keep");
    rig.click(kMoveFile, target + "||" + taken, 1);
    EXPECT_EQ(readFileToString(taken), "keep");
    EXPECT_TRUE(fileExists(target));
    EXPECT_EQ(streaming.getTag()->path, target);
}

TEST(MoveFile, TagAsksWhereToWithTheLoadedFile) {
    if (!haveSox()) GTEST_SKIP() << "sox missing";
    FileRig rig;
    // A dialog's thread reads the environment, which cannot change safely while one runs:
    // the answers are named before any dialog opens (none written yet: cancelled).
    rig.answer("");
    testsupport::ScopedEnv scripted("CVN_DIALOG_ANSWERS", rig.answers);
    rig.click(kMoveFile, "tag", 0);  // nothing loaded: nothing asked
    EXPECT_TRUE(rig.ui->asked.empty());
    rig.load(0, 120);
    const std::string path = rig.deck(0).getTag()->path;
    rig.click(kMoveFile, "tag", 0);
    ASSERT_EQ(rig.ui->asked.size(), 1u);
    EXPECT_EQ(rig.ui->asked[0].specifier, path + "||%value%");
    EXPECT_EQ(rig.ui->asked[0].text, "Move file...");
    // The chosen place comes back as a move of the loaded file.
    const std::string target = rig.dir.file("chosen.wav");
    rig.answer("ok " + target + "\n");
    rig.click(kMoveFile, "tag", 0);
    rig.runAnswer();
    EXPECT_TRUE(fileExists(target));
    EXPECT_FALSE(fileExists(path));
    EXPECT_EQ(rig.deck(0).getTag()->path, target);
}

// The trash takes the file after Yes (as the desktop's own tool lists it) and the library
// forgets it; after No nothing changes.
TEST(DeleteFile, AsksThenTrashesAndForgets) {
    FileRig rig;
    testsupport::ScopedEnv data("XDG_DATA_HOME", rig.dir.file("data"));
    const std::string folder = rig.folderOf("crate", {"gone.wav", "kept.wav"});
    makeClickTrack(folder + "gone.wav", 120, 2);
    makeClickTrack(folder + "kept.wav", 120, 2);
    TagCacheDirectory* dir = rig.app->library->getDirectory(folder, false, false, false, 0);
    ASSERT_EQ(dir->getEntryCount(), 2);
    rig.answer("yes\nno\n");
    testsupport::ScopedEnv scripted("CVN_DIALOG_ANSWERS", rig.answers);

    rig.click(kDeleteFile, folder + "gone.wav", 0);
    rig.runAnswer();
    EXPECT_FALSE(fileExists(folder + "gone.wav"));
    const std::string db = rig.app->userDataFolder() + "/tagcache.db";
    const std::string count =
        "sqlite3 " + quoted(db) + " \"SELECT count(*) FROM files WHERE name = '";
    // The library stores a file's whole path as its name.
    EXPECT_EQ(testsupport::runCommand(count + folder + "gone.wav'\""), "0\n");
    EXPECT_EQ(testsupport::runCommand(count + folder + "kept.wav'\""), "1\n");
    if (testsupport::runCommand("command -v trash-list >/dev/null && echo yes") == "yes\n") {
        const std::string listed = testsupport::runCommand(
            "XDG_DATA_HOME=" + quoted(rig.dir.file("data")) + " trash-list 2>&1");
        EXPECT_NE(listed.find(folder + "gone.wav"), std::string::npos) << listed;
    }
    // The folder is read again on the library's worker.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((dir->getProgress() < 1.0 || dir->getEntryCount() != 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dir->getEntryCount(), 1);

    rig.click(kDeleteFile, folder + "kept.wav", 0);
    ASSERT_TRUE(rig.ui->waitForDialogsClosed(60000));
    rig.ui->runDialogResults();
    EXPECT_TRUE(fileExists(folder + "kept.wav"));
    EXPECT_EQ(rig.askedTexts().size(), 0u);  // the question is the program's own
}

TEST(RenameFile, ShortNamesDoNothingOthersAskOrRename) {
    FileRig rig;
    const std::string folder = rig.folderOf("names", {"old.flac", "other.mp3"});
    struct Case {
        std::string spec;
        const char* title;  // empty: no dialog
    };
    const Case cases[] = {
        {"abcd", ""},
        {"x.mp3", "Enter new name for x.mp3"},
        {folder + "old.flac", "Enter new name for old.flac"},
    };
    for (const Case& c : cases) {
        rig.ui->asked.clear();
        rig.click(kRenameFile, c.spec, 0);
        if (!*c.title) {
            EXPECT_TRUE(rig.ui->asked.empty()) << c.spec;
            continue;
        }
        ASSERT_EQ(rig.ui->asked.size(), 1u) << c.spec;
        EXPECT_EQ(rig.ui->asked[0].text, c.title);
        EXPECT_EQ(rig.ui->asked[0].specifier, c.spec + "||%value%");
    }
    // A rename never replaces a file; a free name is taken and a pane showing it follows.
    rig.click(kRenameFile, folder + "old.flac||" + folder + "other.mp3", 0);
    EXPECT_TRUE(fileExists(folder + "old.flac"));
    EXPECT_EQ(readFileToString(folder + "other.mp3"), "RIFF");
    const std::string list = rig.app->playlistsFolder + "/a.m3u";
    writeFileAtomic(list, "#EXTM3U\n");
    rig.panes().browseTo(3, list);
    rig.click(kRenameFile, list + "||" + rig.app->playlistsFolder + "/b.m3u", 3);
    EXPECT_FALSE(fileExists(list));
    EXPECT_EQ(rig.panes().location(3), rig.app->playlistsFolder + "/b.m3u");
}

TEST(CopyFile, OverwritesAndNeedsBothPaths) {
    FileRig rig;
    const std::string folder = rig.folderOf("copies", {});
    writeFileAtomic(folder + "a.mp3", "new");
    writeFileAtomic(folder + "b.mp3", "old");
    rig.click(kCopyFile, folder + "a.mp3", 0);
    rig.click(kCopyFile, folder + "a.mp3||" + folder + "a.mp3", 0);
    EXPECT_EQ(readFileToString(folder + "a.mp3"), "new");
    EXPECT_EQ(readFileToString(folder + "b.mp3"), "old");
    rig.click(kCopyFile, folder + "a.mp3||" + folder + "b.mp3", 0);
    EXPECT_EQ(readFileToString(folder + "b.mp3"), "new");
    // A copy that cannot be made leaves the target as it was.
    rig.click(kCopyFile, folder + "missing.mp3||" + folder + "b.mp3", 0);
    EXPECT_EQ(readFileToString(folder + "b.mp3"), "new");
}

// A drive's own "tagcache.db" joins the library when the drive arrives and leaves with it;
// a pane showing one of its folders lets go of the folder object first.
TEST(DriveChange, MountsTheDrivesDatabaseOnArrivalAndDropsItOnRemoval) {
    FileRig rig;
    const std::string root = rig.folderOf("stick", {"song.wav"});
    const std::string db = root + "tagcache.db";
    int status = -1;
    testsupport::runCommand("sqlite3 " + quoted(db) +
                                " \"CREATE TABLE marks (x); CREATE VIEW v AS SELECT "
                                "unaccent('x') AS y; CREATE TRIGGER t AFTER INSERT ON marks BEGIN "
                                "INSERT INTO marks SELECT unaccent('y') WHERE 0; END;\"",
                            &status);
    ASSERT_EQ(status, 0);
    TagCache& library = *rig.app->library;
    const int before = library.getDatabaseCount();
    const std::string drive = root.substr(0, root.size() - 1);  // the monitor's form
    rig.click(kValueDriveChange, "arrived||" + drive, 0);
    ASSERT_EQ(library.getDatabaseCount(), before + 1);
    EXPECT_NE(library.getDatabaseForPath(root + "song.wav"), library.getDatabaseList()[0]);
    rig.panes().browseTo(0, root);
    TagCacheDirectory* shown = library.getDirectory(root, false, false, false, 0);
    rig.panes().panes[0].shownFolder = shown;
    EXPECT_EQ(shown->getEntryCount(), 1);
    // The drive's view and trigger may not call our functions through our connection.
    SQLDatabase* own = library.getDatabaseForPath(root + "song.wav");
    EXPECT_EQ(own->queryString("SELECT y FROM v"), "");
    EXPECT_FALSE(own->execute("INSERT INTO marks VALUES (1)"));
    EXPECT_EQ(testsupport::runCommand("sqlite3 " + quoted(db) + " 'SELECT count(*) FROM marks'"),
              "0\n");

    rig.click(kValueDriveChange, "removed||" + drive, 0);
    EXPECT_EQ(library.getDatabaseCount(), before);
    EXPECT_EQ(rig.panes().panes[0].shownFolder.load(), nullptr);
    // "queryremove" of a drive without its own database changes nothing.
    rig.click(kValueDriveChange, "queryremove||" + rig.dir.file("user"), 0);
    EXPECT_EQ(library.getDatabaseCount(), before);
}

// The tab popup lists the window's second tab group; a window with no second group keeps
// the popup as it was.
TEST(ModeMenu, ListsTheTabsOfTheSecondGroup) {
    FileRig rig;
    SkinWindow tabbed(rig.skin.get(),
                      "<window><tabs><tab><name>Mixer</name></tab><tab><name>FX</name></tab>"
                      "</tabs></window>",
                      "deck");
    SkinWindow plain(rig.skin.get(), "<window></window>", "plain");
    auto press = [&](SkinWindow& w) {
        SkinObject o(std::string(), std::string(), nullptr, nullptr);
        o.type = kObjectButton;
        o.value = kValueModeMenu;
        o.player = 1;
        rig.ui->objectAction(&o, 0, 0, kActionDefault, 1, 0, &w, 0, false);
    };
    press(tabbed);
    const std::vector<std::vector<std::string>> expected = {
        {"Mixer", "TabSelect", "deck:Mixer", "1"},
        {"FX", "TabSelect", "deck:FX", "1"},
    };
    EXPECT_EQ(rig.popupRows(), expected);
    press(plain);
    EXPECT_EQ(rig.popupRows(), expected);
}
