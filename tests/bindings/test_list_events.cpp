// The browser and controller lists: dragging rows, header clicks and the column popup,
// Delete on rows of each list kind, the row context menus over a real folder tree, each
// shipped menu row acting on its row, the double click that adds to the wait list, and
// where named menus are found.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "app/ConfigRecord.h"
#include "browser/BrowserPanes.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "controllers/DeviceDescriptions.h"
#include "library/TagCacheDirectory.h"
#include "platform/shell/Dialogs.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

// Rig for the list tests: a music folder with three wav files, the app's playlists folder, and
// list objects made on demand for a list kind and a pane. Both folder strings end in a slash, so
// tests build paths by plain joining, as in music + "a.wav".
struct ListRig : EditorRig {
    ListRig() {
        music = dir.file("music/");
        makeDirectories(music);
        // These files hold just the four bytes RIFF, enough for tests that look at names and
        // paths. A test that really plays or analyses a track has to make its own.
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) writeFileAtomic(music + name, "RIFF");
        lists = app->playlistsFolder + "/";
        // Makes a list box the first time an object asks for one and keeps it in bound under the
        // object's address. Later calls for the same object get the same list back, so rows added
        // through it are still there when the code under test looks the object up.
        app->bindListObject = [this](SkinObject* o, int) -> SkinListBox* {
            auto& list = bound[o];
            if (!list) {
                list = std::make_unique<SkinListBox>(ui.get(), nullptr, o);
                // The order matters to the header tests: a left click passes an index into these
                // four, so 1 is Path and 2 is Title.
                list->setColumns({"FileName", "Path", "Title", "Artist"});
            }
            return list.get();
        };
        // Starts with no playlist shown or current in any pane. The file menu and the double click
        // choose their target by what is open, so a leftover playlist would change their results.
        for (int p = 0; p < kPaneCount; ++p) {
            panes().panes[size_t(p)].currentPlaylist.clear();
            panes().panes[size_t(p)].shownPlaylist = nullptr;
        }
    }
    BrowserPanes& panes() { return *app->browserPanes; }
    // One object per pair of list kind and pane, made on first use. Holding it by unique_ptr keeps
    // its address fixed while the map grows, which bound relies on because it uses that address as
    // its key.
    SkinObject& object(int32_t value, int pane) {
        auto& o = objects[{value, pane}];
        if (!o) {
            o = std::make_unique<SkinObject>(std::string(), std::string(), nullptr, nullptr);
            o->type = kObjectListBox;
            o->value = value;
            o->player = pane;
        }
        return *o;
    }
    // Rows of a list object, one per file (FileName and Path both the file).
    std::vector<SkinListItem*> rows(SkinObject& o, const std::vector<std::string>& files) {
        // The list is emptied first, so a second call for the same object replaces the rows of the
        // first. Use the pointers returned by the latest call and drop the older ones.
        SkinListBox* list = ui->getListBox(&o);
        list->clear();
        std::vector<SkinListItem*> out;
        for (const std::string& f : files) out.push_back(list->addItem({f, f, "", ""}));
        return out;
    }
    TagCacheDirectory* folder(const std::string& path) {
        return app->library->getDirectory(path, false, false, false, 0);
    }
    // The menus the program ships, where the browser's right press looks for them.
    void useShippedMenus() {
        // ASSERT_TRUE returns from the function it stands in, so this helper has to return void,
        // and a failed copy ends the helper but not the test that called it.
        for (const char* menu : {"file_rightclick.lst", "folder_rightclick.lst"})
            ASSERT_TRUE(copyFile(std::string(CVN_SOURCE_DIR) + "/data/support/" + menu,
                                 app->programFolder() + "/support/" + menu));
    }
    std::string music, lists;
    std::map<SkinObject*, std::unique_ptr<SkinListBox>> bound;
    std::map<std::pair<int32_t, int>, std::unique_ptr<SkinObject>> objects;
};

}  // namespace

TEST(ListHeaders, LeftClickSortsAndReversesRightClickListsEveryColumn) {
    ListRig rig;
    Corvane& app = *rig.app;
    // The column records are replaced by five known ones, so the popup's rows can be written out
    // in full below. Album is the one hidden in the browser; in the playlist list all five are
    // visible.
    app.playlistColumns.columns.clear();
    auto column = [](const char* name, const char* id, bool shown) {
        PlaylistColumn c;
        c.name = name;
        c.id = id;
        c.load = true;
        c.visibleBrowser.fill(shown);
        c.visiblePlaylist.fill(true);
        return c;
    };
    app.playlistColumns.columns = {column("FileName", "FileName", true),
                                   column("Title", "TIT2", true), column("Artist", "TPE1", true),
                                   column("Album", "TALB", false), column("BPM", "TBPM", true)};
    TagCacheDirectory* d = rig.folder(rig.music);
    rig.panes().panes[1].shownFolder = d;
    SkinObject& files = rig.object(kValueFiles, 1);

    // Index 2 is Title in the list box, and its column record has the id TIT2. The sort is stored
    // under that id, both in the pane and in the folder shown there.
    rig.ui->listHeaderClick(&files, 2, 1);  // "Title"
    EXPECT_EQ(rig.panes().panes[1].sortOrder, "TIT2");
    EXPECT_EQ(d->sortColumn, "TIT2");
    EXPECT_FALSE(d->sortDescending);
    // A second click on the column already sorted by keeps the column and turns the direction
    // round.
    rig.ui->listHeaderClick(&files, 2, 1);
    EXPECT_TRUE(d->sortDescending);
    rig.ui->listHeaderClick(&files, 1, 1);  // "Path" names no column record: the name itself
    EXPECT_EQ(rig.panes().panes[1].sortOrder, "Path");

    // The toggle rows that end each popup. FileName is not among them, so the menu offers no way
    // to hide it.
    const std::vector<std::string> all = {"Title", "Artist", "Album", "BPM"};
    struct Case {
        int index;
        std::vector<std::string> moves;
    };
    // For a right click the index goes by the column records, not by the list box: 1 gives Title
    // here, though the list box has Path in that place. FileName stays first, so it has no Move
    // Left, and neither has Title, which would have to pass it. Artist at 2 can go both ways.
    const Case cases[] = {{0, {"Move Right: FileName"}},
                          {1, {"Move Right: Title"}},
                          {2, {"Move Left: Artist", "Move Right: Artist"}}};
    for (const Case& c : cases) {
        rig.ui->listHeaderClick(&files, c.index, 2);
        std::vector<std::string> expected = c.moves;
        expected.insert(expected.end(), all.begin(), all.end());
        EXPECT_EQ(rig.popupLabels(), expected) << c.index;
        const auto rows = rig.popupRows();
        // The cells are label, action, specifier and pane number, hence the 1 at the end for pane
        // 1.
        EXPECT_EQ(rows.back(), (std::vector<std::string>{"BPM", "ToggleBrowserColumn", "BPM", "1"}));
        // Counted from the end, because the number of Move rows differs per case: the last row is
        // BPM, the one before it Album, and the third from the end Artist, which is visible and so
        // black.
        EXPECT_EQ(rig.popup()->rows[rows.size() - 2]->textColour, 0x808080u);  // hidden: grey
        EXPECT_EQ(rig.popup()->rows[rows.size() - 3]->textColour, 0u);
    }
    // A pane number past the four panes is pane 0.
    SkinObject& playlist = rig.object(kValuePlaylist, 4);
    rig.ui->listHeaderClick(&playlist, 1, 2);
    EXPECT_EQ(rig.popupRows().back()[1], "TogglePlaylistColumn");
    // The command carries the pane it will act on, already corrected from 4 to 0.
    EXPECT_EQ(rig.popupRows().back()[3], "0");
}

TEST(ListDelete, PlaylistFilesLoseEntriesDiskFoldersAndTreesKeepRows) {
    ListRig rig;
    const std::string m3u = rig.lists + "set.m3u";
    const std::string a = rig.music + "a.wav", b = rig.music + "b.wav", c = rig.music + "c.wav";
    ASSERT_TRUE(writeFileAtomic(m3u, "#EXTM3U\n" + a + "\n" + b + "\n" + c + "\n"));
    // This one list object is shown by pane 0 as its folder and by pane 2 as its playlist. Both
    // deletions below therefore count down the same entries: 3, then 2, then 1.
    TagCacheDirectory* list = rig.folder(m3u);
    ASSERT_EQ(list->getEntryCount(), 3);
    rig.panes().panes[0].shownFolder = list;
    // The file on disk is set.m3u. Giving the location in capitals checks that the pane is still
    // taken to be inside a playlist file.
    rig.panes().setLocation(0, rig.lists + "SET.M3U");
    rig.panes().panes[2].shownPlaylist = list;

    SkinObject& files = rig.object(kValueFiles, 0);
    auto rows = rig.rows(files, {a, b, c});
    // deleteListRow sets keep to true when the row must stay in the list. It is put back to false
    // before each call, so that a true can come from that call alone.
    bool keep = false;
    rig.ui->deleteListRow(&files, rows[1], keep);
    EXPECT_FALSE(keep);
    ASSERT_EQ(list->getEntryCount(), 2);
    // With b gone, c has moved up from index 2 to index 1, which shows that the entry of the
    // chosen row was removed and not simply the last one.
    EXPECT_EQ(list->getEntry(1)->path, c);

    // A disk folder's rows stay, and its files too.
    TagCacheDirectory* disk = rig.folder(rig.music);
    rig.panes().panes[3].shownFolder = disk;
    rig.panes().setLocation(3, rig.music);
    SkinObject& diskFiles = rig.object(kValueFiles, 3);
    rows = rig.rows(diskFiles, {a});
    keep = false;
    rig.ui->deleteListRow(&diskFiles, rows[0], keep);
    EXPECT_TRUE(keep);
    EXPECT_TRUE(fileExists(a));
    // Both kinds of folder tree refuse the deletion in the same way and leave the row in place.
    for (int32_t tree : {kValueFolders, kValueFoldersAndCases}) {
        SkinObject& o = rig.object(tree, 0);
        rows = rig.rows(o, {rig.music});
        keep = false;
        rig.ui->deleteListRow(&o, rows[0], keep);
        EXPECT_TRUE(keep);
    }
    // The playlist list of pane 2 removes from the same list.
    SkinObject& playlist = rig.object(kValuePlaylist, 2);
    rows = rig.rows(playlist, {a, c});
    keep = false;
    rig.ui->deleteListRow(&playlist, rows[0], keep);
    EXPECT_FALSE(keep);
    EXPECT_EQ(list->getEntryCount(), 1);

    // The list file holds what is left after exit.
    rig.skin.reset();
    // The app goes last, after the skin and the ui, and the file is read once all three are gone,
    // so the check sees what was written by then. Of a, b and c, the two deletions leave c.
    rig.ui.reset();
    rig.app.reset();
    EXPECT_EQ(m3uPaths(readFileToString(m3u)), (std::vector<std::string>{c}));
}

TEST(ListMenus, FileMenuRowsByListKindAndMode) {
    ListRig rig;
    Corvane& app = *rig.app;
    // Both folders get a menu of the same name with a different label, so the popup shows which
    // one was used. In this format a row is a label line followed by its action line.
    writeFileAtomic(rig.skin->folder + "file_rightclick.lst", "Skin row\nplay\n");
    makeDirectories(app.programFolder() + "/support");
    writeFileAtomic(app.programFolder() + "/support/file_rightclick.lst", "Support row\nplay\n");
    app.karaokeMode = true;
    const std::string a = rig.music + "a.wav";
    rig.panes().setLocation(0, rig.music);

    // A row of the playlist list gets no row for adding it. In karaoke mode it does get the singer
    // row, whose specifier pl tells it apart from br, used for a playlist opened in the file list.
    SkinObject& playlist = rig.object(kValuePlaylist, 0);
    rig.ui->menuCommand(&playlist, rig.rows(playlist, {a}), 2, 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"Skin row", "Change Singer..."}));
    EXPECT_EQ(rig.popupRows()[1][2], "pl");

    // The file list shows a disk folder and no playlist is open, so the row added in front targets
    // the wait list, and there is no singer row even though karaoke mode is on.
    SkinObject& files = rig.object(kValueFiles, 0);
    rig.ui->menuCommand(&files, rig.rows(files, {a}), 2, 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"Add to waitlist", "Skin row"}));
    EXPECT_EQ(rig.popupRows()[0], (std::vector<std::string>{"Add to waitlist", "Keyboard",
                                                            "pl_playlist_add", "0"}));
    // Now the file list itself stands in a playlist, recognised in spite of the capital extension,
    // and a playlist is shown. The first row changes to adding to that playlist, and the singer
    // row comes back.
    rig.panes().setLocation(0, rig.lists + "x.M3U");
    rig.panes().panes[0].shownPlaylist = rig.folder(app.waitlistPath());
    rig.ui->menuCommand(&files, rig.rows(files, {a}), 2, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"Add to playlist", "Skin row", "Change Singer..."}));
    EXPECT_EQ(rig.popupRows()[2][2], "br");

    // The pane still stands in the playlist, so turning karaoke mode off is what drops the singer
    // row. That leaves three rows: the add row, the skin's row and the rip row.
    app.karaokeMode = false;
    const std::string cd = "cdda:/dev/sr0/";
    // The second track has its extension in capitals and must still count as a CD track. The rip
    // row names all selected tracks in list order, each in its own src tag.
    auto cdRows = rig.rows(files, {cd + "Track01.cda", cd + "Track02.CDA", cd + "Track03.cda"});
    rig.ui->menuCommand(&files, cdRows, 2, 0);
    const auto rows = rig.popupRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], "Rip selected tracks...");
    EXPECT_EQ(rows[2][1], "ConvertTrack");
    EXPECT_EQ(rows[2][2], "<src>" + cd + "Track01.cda</src><src>" + cd + "Track02.CDA</src><src>" +
                              cd + "Track03.cda</src>");

    // Without the skin's menu the program's support menu is used.
    deleteFile(rig.skin->folder + "file_rightclick.lst", false);
    rig.ui->menuCommand(&playlist, rig.rows(playlist, {a}), 2, 0);
    EXPECT_EQ(rig.popupLabels(), (std::vector<std::string>{"Support row"}));
}

TEST(ListMenus, FolderMenuInsideAndOutsideThePlaylistsFolder) {
    ListRig rig;
    Corvane& app = *rig.app;
    SkinObject& tree = rig.object(kValueFolders, 1);
    // No such file is written: the path and its extension are enough to bring up the edit, rename
    // and delete rows. No menu files are copied in this test either, so the rows seen are those
    // the browser adds itself.
    const std::string spl = rig.lists + "party.spl";
    rig.ui->menuCommand(&tree, rig.rows(tree, {spl}), 2, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"Set Autoplay Folder", "Create new playlist...",
                                        "Create new smart playlist...", "Edit party.spl...",
                                        "Rename party.spl...", "Delete party.spl...",
                                        "Add to favorites"}));
    const auto rows = rig.popupRows();
    // A new playlist is given the folder alone, while a smart one has .spl added after the
    // folder's slash.
    EXPECT_EQ(rows[1][2], "br:" + rig.lists);
    EXPECT_EQ(rows[2][2], "br:" + rig.lists + ".spl");
    EXPECT_EQ(rows[3], (std::vector<std::string>{"Edit party.spl...", "OpenTagEditor", spl, "1"}));

    // Making the music folder both the autoplay folder and a favourite turns both rows into their
    // opposites. Outside the playlists folder the create, edit, rename and delete rows are gone,
    // and the slide show row appears.
    app.automix.listPath = rig.music;
    rig.panes().favoriteFolders = {rig.music};
    rig.ui->menuCommand(&tree, rig.rows(tree, {rig.music}), 2, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"Unset Autoplay Folder", "Set Picture Slide Show",
                                        "Remove from favorites"}));
    // The row that unsets the autoplay folder carries an empty path, where the row that sets it
    // would name one.
    EXPECT_EQ(rig.popupRows()[0][2], "");
}

// The menus a DJ gets: the shipped file and folder menus with the rows the browser adds.
// Every entry shows once (no two rows with one label, in either spelling of "favourite",
// or with one action and specifier), and a folder offers to add or to remove itself as a
// favourite by whether it is one.
TEST(ListMenus, ShippedMenusShowEachEntryOnce) {
    ListRig rig;
    Corvane& app = *rig.app;
    rig.useShippedMenus();
    const std::string m3u = rig.lists + "set.m3u", a = rig.music + "a.wav";
    ASSERT_TRUE(writeFileAtomic(m3u, "#EXTM3U\n" + a + "\n"));
    // The playlists folder is the autoplay folder and the music folder is not, so the cases below
    // cover both the Set and the Unset row. The favourites hold one folder and one playlist file.
    app.automix.listPath = rig.lists;
    rig.panes().favoriteFolders = {rig.music, m3u};
    rig.panes().setLocation(0, rig.music);

    // One right press: the list kind, the row's path, whether pane 0 has a playlist open, and
    // labels that must and must not be in the popup. The checks for doubled rows run on every case
    // as well.
    struct Case {
        const char* what;
        int32_t list;
        std::string row;
        bool playlistOpen;
        std::vector<std::string> shown, absent;
    };
    const std::string add = "Add to favorites", remove = "Remove from favorites";
    const auto upper = [](std::string text) {
        // toupper is undefined for negative values, which a plain char can hold for bytes above
        // 127, so the cast to unsigned char comes first.
        for (char& ch : text) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        return text;
    };
    const Case cases[] = {
        {"a file row, no playlist open", kValueFiles, a, false, {"Add to waitlist", "Load to deck"},
         {"Add to playlist"}},
        {"a file row, a playlist open", kValueFiles, a, true, {"Add to playlist"},
         {"Add to waitlist"}},
        // The playlist list's row is already in a playlist.
        {"a playlist row", kValuePlaylist, a, true, {"Load to deck"},
         {"Add to playlist", "Add to waitlist"}},
        {"a favourite folder", kValueFolders, rig.music, false, {remove, "Set Autoplay Folder"},
         {add}},
        {"a favourite folder in other case", kValueFoldersAndCases, upper(rig.music), false,
         {remove}, {add}},
        {"a folder that is no favourite", kValueFolders, rig.lists, false,
         {add, "Unset Autoplay Folder"}, {remove, "Set Autoplay Folder"}},
        {"a favourite playlist", kValueFolders, m3u, false, {remove, "Delete set.m3u..."}, {add}},
        {"a playlist that is no favourite", kValueFoldersAndCases, rig.lists + "other.m3u",
         false, {add}, {remove}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.panes().panes[0].shownPlaylist = c.playlistOpen ? rig.folder(m3u) : nullptr;
        SkinObject& o = rig.object(c.list, 0);
        rig.ui->menuCommand(&o, rig.rows(o, {c.row}), 2, 0);
        const auto rows = rig.popupRows();
        std::map<std::string, int> labels, actions;
        for (const auto& r : rows) {
            // Labels are compared in lower case with one spelling, so "Add to Favourites" and "Add
            // to favorites" would count as 2 under one key and fail.
            ++labels[replaceAll(toLowerCase(r[0]), "favourite", "favorite")];
            // Action and specifier together form the second key. It catches two rows that do the
            // same thing under different labels, which the count of labels would let through.
            ++actions[toLowerCase(r[1]) + " " + r[2]];
        }
        for (const auto& [label, count] : labels) EXPECT_EQ(count, 1) << label << " shows twice";
        for (const auto& [action, count] : actions) EXPECT_EQ(count, 1) << action << " twice";
        const std::vector<std::string> shown = rig.popupLabels();
        const auto has = [&](const std::string& label) {
            return std::find(shown.begin(), shown.end(), label) != shown.end();
        };
        for (const std::string& label : shown)
            EXPECT_EQ(toLowerCase(label).find("favourite"), std::string::npos) << label;
        for (const std::string& label : c.shown) EXPECT_TRUE(has(label)) << "no " << label;
        for (const std::string& label : c.absent) EXPECT_FALSE(has(label)) << label;
    }
}

// Each row of the shipped file and folder menus, picked, acts on the file or folder the
// menu was opened on.
TEST(ListMenus, ShippedMenuRowsActOnTheirRow) {
    // The track made below has to be real audio, as it is analysed and loaded into a deck.
    if (!haveSox()) GTEST_SKIP() << "sox is not installed";
    ListRig rig;
    Corvane& app = *rig.app;
    rig.useShippedMenus();
    const std::string music = rig.music, track = music + "t.wav";
    ASSERT_TRUE(makeClickTrack(track, 120, 1));
    // The desktop's trash lies under XDG_DATA_HOME, so whatever the Delete row puts there stays
    // inside the test's own folder.
    testsupport::ScopedEnv trash("XDG_DATA_HOME", rig.dir.file("data"));
    const std::string answers = rig.dir.file("answers.txt");
    testsupport::ScopedEnv scripted("CVN_DIALOG_ANSWERS", answers);
    std::string opened;
    // Records what would be handed to the desktop instead of opening a window, and reports
    // success.
    rig.ui->openWithDesktop = [&](const std::string& target) {
        opened = target;
        return true;
    };
    // Searches everything asked since the test began, not just the latest question. That works
    // because each case looks for a kind and specifier that no other case produces.
    const auto asked = [&](int32_t value, const std::string& spec) {
        return std::any_of(rig.ui->asked.begin(), rig.ui->asked.end(),
                           [&](const auto& a) { return a.value == value && a.specifier == spec; });
    };
    // Walks the worker's analysis tasks, passing the last one found to get the next, until one has
    // this track as its source or none is left.
    const auto analysing = [&] {
        CorvaneBackgroundWorker& w = *app.backgroundWorker;
        for (BackgroundTask* t = w.findTask(kTaskAnalyzeSong, nullptr); t;
             t = w.findTask(kTaskAnalyzeSong, t))
            if (t->src == track) return true;
        return false;
    };
    // The load may still be running when the menu command returns, so the deck's tag is polled for
    // up to 60 seconds.
    const auto loaded = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            CID3v2Tag* tag = rig.deck(0).getTag();
            if (tag && tag->path == track) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    // Reads the database file with the sqlite3 command-line tool, so the check is on what was
    // really stored and not on what the program holds in memory.
    const std::string roots = "sqlite3 " + quoted(app.userDataFolder() + "/tagcache.db") +
                              " 'SELECT path FROM tagcachefolders'";

    struct Case {
        const char* row;
        bool folderMenu;     // opened on the music folder, else on the track
        const char* answer;  // the one dialog's scripted answer
        std::function<bool()> done;
    };
    // The order is part of the test: Delete removes the track, so it comes after all the other
    // rows that need it. Cancelled dialogs are checked by the question they asked, with %value%
    // still unfilled. For "ok crate" the word after ok is the name typed in, which gives crate.m3u
    // in the music folder.
    const Case cases[] = {
        {"Edit tags...", false, "",
         [&] { return app.tagEditorTag && app.tagEditorTag->path == track; }},
        {"Analyse", false, "", analysing},
        {"Convert...", false, "cancel",
         [&] {
             return asked(kConvertTrack, "<src>" + track + "</src><dstpath>%value%</dstpath>");
         }},
        {"Rename...", false, "cancel", [&] { return asked(kRenameFile, track + "||%value%"); }},
        {"Move to...", false, "cancel", [&] { return asked(kMoveFile, track + "||%value%"); }},
        {"Show in folder", false, "", [&] { return opened == music; }},
        // After "Edit tags...": without a path that opens the tag of the deck's track.
        {"Load to deck", false, "", loaded},
        {"Delete", false, "yes", [&] { return !fileExists(track); }},
        {"New crate", true, "ok crate", [&] { return fileExists(music + "crate.m3u"); }},
        {"New smart list", true, "ok party", [&] { return fileExists(music + "party.spl"); }},
        {"Build tag cache", true, "",
         [&] { return testsupport::runCommand(roots).find(music) != std::string::npos; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The answer has to be in the file, and the scripted answers reset, before the row is
        // picked, or a dialog would meet the previous case's answer.
        ASSERT_TRUE(writeFileAtomic(answers, std::string(c.answer) + "\n"));
        shell::resetScriptedAnswers();
        SkinObject& list = rig.object(c.folderMenu ? kValueFolders : kValueFiles, 0);
        rig.ui->menuCommand(&list, rig.rows(list, {c.folderMenu ? music : track}), 2, 0);
        SkinListItem* row = nullptr;
        for (SkinListItem* r : rig.popup()->rows)
            if (r->getColumn(0) == c.row) row = r;
        ASSERT_NE(row, nullptr) << "no such row";
        // Two presses make a pick: button 2 on the list opened the popup, and button 1 on the
        // popup's own object runs the row.
        rig.ui->menuCommand(rig.popupObject(), {row}, 1, 0);
        // Closing a dialog is not enough: its result is applied by runDialogResults, so done is
        // checked after both calls.
        ASSERT_TRUE(rig.ui->waitForDialogsClosed(60000));
        rig.ui->runDialogResults();
        EXPECT_TRUE(c.done()) << "nothing done on " << (c.folderMenu ? music : track);
    }
    // A folder whose pane shows its whole tree: the menu names it "recurse:" + folder, and
    // the library keeps the folder itself among its roots.
    const std::string sub = music + "sub/";
    ASSERT_TRUE(makeDirectories(sub));
    rig.panes().setLocation(0, "recurse:" + sub);
    SkinObject& folders = rig.object(kValueFolders, 0);
    rig.ui->menuCommand(&folders, rig.rows(folders, {sub}), 2, 0);
    for (SkinListItem* r : rig.popup()->rows)
        if (r->getColumn(0) == "Build tag cache") rig.ui->menuCommand(rig.popupObject(), {r}, 1, 0);
    const std::string kept = testsupport::runCommand(roots);
    // The loop above has already stored the music folder, but that cannot satisfy this check,
    // since the path searched for is the longer one ending in sub/.
    EXPECT_NE(kept.find(sub), std::string::npos) << kept;
    EXPECT_EQ(kept.find("recurse:"), std::string::npos) << kept;

    // Every row of both menus was picked.
    size_t shipped = 0;
    for (const char* menu : {"file_rightclick.lst", "folder_rightclick.lst"}) {
        const std::string text = readFileToString(app.programFolder() + "/support/" + menu);
        // Splitting at n markers gives n + 1 pieces, hence the minus 1. A row added to either
        // shipped menu makes this count differ from the cases until it gets a case of its own.
        shipped += splitString(text, "<item>").size() - 1;
    }
    EXPECT_EQ(shipped, std::size(cases));
}

TEST(ListMenus, DoubleClickAddsToTheWaitListWhenNothingIsOpen) {
    ListRig rig;
    Corvane& app = *rig.app;
    app.plFileDoubleClickAction = 1;
    // With no automix list set and no playlist shown in the pane, which the rig sees to, the
    // double click has the wait list left as its target.
    app.automix.listPath.clear();
    rig.panes().setLocation(0, rig.music);
    rig.panes().panes[0].shownFolder = rig.folder(rig.music);
    const std::string b = rig.music + "b.wav";
    SkinObject& files = rig.object(kValueFiles, 0);
    rig.ui->menuCommand(&files, rig.rows(files, {b}), 4, 0);
    TagCacheDirectory* waitlist = rig.folder(app.waitlistPath());
    // The wait list may already hold entries, so the test asks for at least one and then looks at
    // the last.
    ASSERT_GE(waitlist->getEntryCount(), 1);
    EXPECT_EQ(waitlist->getEntry(waitlist->getEntryCount() - 1)->path, b);
    // Fetched now, because the app that knows the path is gone by the time the file is read.
    const std::string path = app.waitlistPath();
    rig.skin.reset();
    rig.ui.reset();
    rig.app.reset();
    const auto paths = m3uPaths(readFileToString(path));
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back(), b);
}

TEST(ListMenus, ControllerMappingAndPlayerOffsetMenus) {
    ListRig rig;
    Corvane& app = *rig.app;
    makeDirectories(app.userDataFolder() + "/devices");
    makeDirectories(app.programFolder() + "/devices");
    // Definitions in the user's folder and in the program's folder are listed under separate
    // headings. The capital P in Pad.xml shows that the names sort without regard to case: by
    // character code it would come before other.xml.
    writeFileAtomic(app.userDataFolder() + "/devices/mine.xml", "<x/>");
    writeFileAtomic(app.programFolder() + "/devices/Pad.xml", "<x/>");
    writeFileAtomic(app.programFolder() + "/devices/other.xml", "<x/>");
    SkinObject& devices = rig.object(kValueMidiDevices, 0);
    SkinListBox* list = rig.ui->getListBox(&devices);
    list->clear();
    // The device's name, its mapping file and the numbers in the last two cells. The 2 and the 1
    // turn up again in the specifiers below, as in MidiConfigCreate:Pad:-:2:-:1.
    SkinListItem* row = list->addItem({"Pad", "pad.xml", "", "2", "1"});
    rig.ui->menuCommand(&devices, {row}, 1, 0);
    const std::string base = "MidiConfig:Pad:-:2:=";
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"- Modify Mapping -", "Edit pad.xml...",
                                        "Create xml for Pad...", "- Mappings -", "None",
                                        "- User Mappings -", "mine.xml", "- Native Mappings -",
                                        "other.xml", "Pad.xml"}));
    const auto rows = rig.popupRows();
    EXPECT_EQ(rows[2][2], "MidiConfigCreate:Pad:-:2:-:1");
    EXPECT_EQ(rows[4][2], base + "None");
    EXPECT_EQ(rows[9][2], base + "Pad.xml");
    EXPECT_EQ(rig.popup()->highlightedRow, 9);  // the mapping in use, in any case
    EXPECT_EQ(rig.popup()->rows[0]->textColour, 0xC0C0C0u);

    rig.ui->menuCommand(&devices, {row}, 2, 0);  // no configuration yet: no menu
    // Ten is the size of the mapping menu opened before, so the popup was left as it was.
    EXPECT_EQ(rig.popupLabels().size(), 10u);
    // A stored configuration for Pad and 2, the same name and number as in the row, with an offset
    // of 3. Row 0 is the heading and row 1 is +0, so the offset in use, +3, is highlighted at row
    // 4.
    app.stored.deviceConfigs.push_back({"Pad", "2", 3, "pad.xml"});
    rig.ui->menuCommand(&devices, {row}, 2, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"- Player offset -", "+0", "+1", "+2", "+3"}));
    EXPECT_EQ(rig.popupRows()[4][2], "MidiConfigPlayerOffset:Pad:-:2:=3");
    EXPECT_EQ(rig.popup()->highlightedRow, 4);
}

// Definitions whose descriptor names the controller's input are offered first; the other
// native mappings then follow in dark grey.
TEST(ListMenus, ControllerMappingMenuPrefersDefinitionsForThisInput) {
    ListRig rig;
    Corvane& app = *rig.app;
    const std::string user = app.userDataFolder() + "/devices/";
    makeDirectories(user);
    makeDirectories(app.programFolder() + "/devices");
    // A minimal definition whose descriptor names one input. The input "Pad 2" used below merely
    // starts with the device's name, and its file must stay out of the preferred group.
    auto definition = [](const char* input) {
        return std::string("<MAPPING><DESCRIPTOR><manufacturer>Maker</manufacturer>") +
               "<input_endpoint_name>" + input + "</input_endpoint_name></DESCRIPTOR></MAPPING>";
    };
    writeFileAtomic(user + "pad-a.xml", definition("Pad"));
    writeFileAtomic(user + "pad-b.xml", definition("Pad"));
    writeFileAtomic(user + "other.xml", definition("Pad 2"));
    writeFileAtomic(app.programFolder() + "/devices/generic.xml", "<x/>");
    // The scan runs once per process, on the user's devices folder: this test's folder gets
    // a scan of its own, and the tests after it find none.
    struct Rescan {
        Rescan() { forgetDeviceDescriptions(); }
        ~Rescan() { forgetDeviceDescriptions(); }
    } rescan;
    // The menu can prefer a definition once the scan's results are in, so the test waits for the
    // scan and finishes it before opening any menu. The deadline turns a scan that hangs into a
    // failed assertion.
    app.refreshDeviceList();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!deviceDescriptionsDone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(deviceDescriptionsDone());
    finishDeviceDescriptionScan();

    SkinObject& devices = rig.object(kValueMidiDevices, 0);
    SkinListBox* list = rig.ui->getListBox(&devices);
    list->clear();
    // The mapping is given in capitals. It matches pad-b.xml in both the user group, row 8, and
    // the preferred group, row 11, and the first match gets the highlight.
    SkinListItem* row = list->addItem({"Pad", "PAD-B.xml", "", "1", "1"});
    rig.ui->menuCommand(&devices, {row}, 1, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"- Modify Mapping -", "Edit PAD-B.xml...",
                                        "Create xml for Pad...", "- Mappings -", "None",
                                        "- User Mappings -", "other.xml", "pad-a.xml", "pad-b.xml",
                                        "- Preferred Native Mappings -", "pad-a.xml", "pad-b.xml",
                                        "- Native Mappings -", "generic.xml"}));
    const auto& rows = rig.popup()->rows;
    EXPECT_EQ(rows[9]->textColour, 0xC0C0C0u);
    EXPECT_EQ(rig.popupRows()[10][2], "MidiConfig:Pad:-:1:=pad-a.xml");
    EXPECT_EQ(rows[10]->textColour, rows[7]->textColour) << "a preferred row is not greyed";
    // Row 13 is generic.xml, whose content names no input, so it is greyed while the preferred
    // group stands above it.
    EXPECT_EQ(rows[13]->textColour, 0x606060u);
    EXPECT_EQ(rig.popup()->highlightedRow, 8) << "the user's copy is found first";

    // A controller no description names: no preferred group, native rows as usual.
    row = list->addItem({"Mixer", "", "", "0", "4"});
    rig.ui->menuCommand(&devices, {row}, 1, 0);
    EXPECT_EQ(rig.popupLabels(),
              (std::vector<std::string>{"- Modify Mapping -", "- Mappings -", "None",
                                        "- User Mappings -", "other.xml", "pad-a.xml", "pad-b.xml",
                                        "- Native Mappings -", "generic.xml"}));
    EXPECT_EQ(rig.popup()->rows.back()->textColour, rig.popup()->rows[4]->textColour);
}

// A menu command on a pane's list makes that list the active one first, whatever the
// button.
TEST(ListMenus, AMenuCommandMakesThePaneListActive) {
    ListRig rig;
    Corvane& app = *rig.app;
    BrowserListRows files, tree;
    // The file list is put in pane 1 and the tree in pane 3, so the right answer depends on both
    // the object's kind and its pane number.
    rig.panes().panes[1].fileList = &files;
    rig.panes().panes[3].tree = &tree;
    app.playlistEditing->activeList = nullptr;
    SkinObject& fileObject = rig.object(kValueFiles, 1);
    // Button 3 is neither the plain, the right nor the double click used in the other tests, so
    // the list becomes active without one of those.
    rig.ui->menuCommand(&fileObject, rig.rows(fileObject, {rig.music + "a.wav"}), 3, 0);
    EXPECT_EQ(app.playlistEditing->activeList, &files);
    SkinObject& folders = rig.object(kValueFoldersAndCases, 3);
    rig.ui->menuCommand(&folders, rig.rows(folders, {rig.music}), 3, 0);
    EXPECT_EQ(app.playlistEditing->activeList, &tree);
    // files and tree are declared after rig and so are destroyed before it. Their addresses have
    // to be taken out of the app here, or it would be left holding dangling pointers while it
    // shuts down.
    app.playlistEditing->activeList = nullptr;
    rig.panes().panes[1].fileList = nullptr;
    rig.panes().panes[3].tree = nullptr;
}

TEST(ListDrag, RowsOfFileListsDragTheirFilesWithTheCursorLoadedOnce) {
    ListRig rig;
    std::vector<std::string> cursorFiles;
    int shown = 0;
    // Returning true tells the ui that the cursor was loaded. The file names are collected so that
    // the end of the test can show that two drags asked for it once.
    rig.ui->loadDragCursor = [&](const std::string& f) {
        cursorFiles.push_back(f);
        return true;
    };
    rig.ui->showDragCursor = [&] { ++shown; };
    SkinObject& files = rig.object(kValueFiles, 2);
    rig.ui->beginListDrag(&files, rig.rows(files, {"/m/a.wav", "/m/b.wav"}));
    EXPECT_TRUE(rig.ui->listDragRunning);
    EXPECT_EQ(rig.ui->draggedItems, (std::vector<std::string>{"/m/a.wav", "/m/b.wav"}));
    EXPECT_EQ(rig.ui->dragValue, 2);
    // Nothing is dropped in this test, so the flag is cleared by hand. Otherwise the check after
    // the folder drag would see the first drag's value.
    rig.ui->listDragRunning = false;
    SkinObject& tree = rig.object(kValueFolders, 0);
    rig.ui->beginListDrag(&tree, rig.rows(tree, {"/m/"}));  // folder lists drag nothing
    EXPECT_FALSE(rig.ui->listDragRunning);
    rig.ui->beginListDrag(&files, rig.rows(files, {"/m/c.wav"}));
    EXPECT_EQ(cursorFiles,
              (std::vector<std::string>{rig.app->programFolder() + "/support/multiplefiles.cur"}));
    // The two file drags each showed the cursor, while the folder drag between them neither showed
    // nor loaded it.
    EXPECT_EQ(shown, 2);
}
