// The browser panes' buttons: saving a pane's playlist as ".m3u" and ".txt", clearing it,
// exporting it (conversions and copies), the playlist and sort popups, showing a playlist
// by name and the file-type filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bindings/actions/CorvaneActionTable.h"
#include "browser/BrowserPanes.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "library/TagCache.h"
#include "platform/shell/Dialogs.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/bindings/EditorRig.h"

using namespace actiontest;
using namespace corvane::appvalues;

namespace {

struct BrowserRig : EditorRig {
    // A playlist of the named files (made with a few bytes each) shown in pane 0's
    // playlist list.
    TagCacheDirectory* showList(const std::vector<std::string>& names) {
        music = dir.file("music/");
        makeDirectories(music);
        std::string text = "#EXTM3U\n";
        for (const std::string& n : names) {
            writeFileAtomic(music + n, "RIFF");
            text += music + n + "\n";
        }
        const std::string m3u = app->playlistsFolder + "/set.m3u";
        writeFileAtomic(m3u, text);
        TagCacheDirectory* list = app->library->getDirectory(m3u, false, false, false, 0);
        panes().panes[0].shownPlaylist = list;
        panes().panes[0].currentPlaylist = m3u;
        return list;
    }
    BrowserPanes& panes() { return *app->browserPanes; }
    std::string music;
};

}  // namespace

TEST(PlaylistButtons, SaveAsM3uAndTextThenClear) {
    BrowserRig rig;
    TagCacheDirectory* list = rig.showList({"a.wav", "b.wav", "c.wav"});
    ASSERT_EQ(list->getEntryCount(), 3);
    const std::string m3u = rig.dir.file("out/copy.M3U"), txt = rig.dir.file("out/copy.txt");
    makeDirectories(rig.dir.file("out"));
    rig.click(kSavePlaylist, m3u, 0);
    rig.click(kSavePlaylist, txt, 0);
    rig.click(kSavePlaylist, rig.dir.file("out/copy.pls"), 0);  // other endings: nothing
    // Saved relative to the list's own folder or whole: either way the names come back.
    const auto lines = m3uPaths(readFileToString(m3u));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("b.wav"), std::string::npos);
    // The text form numbers the entries, one a line.
    const auto text = m3uPaths(readFileToString(txt));
    ASSERT_EQ(text.size(), 3u);
    EXPECT_EQ(text[2].substr(0, 3), "3. ");
    EXPECT_FALSE(fileExists(rig.dir.file("out/copy.pls")));

    rig.click(kValuePlaylist, "unknown", 0);
    EXPECT_EQ(list->getEntryCount(), 3);
    rig.click(kValuePlaylist, "clear", 0);
    EXPECT_EQ(list->getEntryCount(), 0);
    // A pane without a playlist list directory, and one past the four, do nothing.
    rig.click(kValuePlaylist, "clear", 1);
    rig.click(kValuePlaylist, "clear", 7);
}

TEST(PlaylistButtons, ExportConvertsOggAndFlvAndCopiesTheRest) {
    BrowserRig rig;
    rig.showList({"a.mp3", "b.FLV", "c.ogg"});
    rig.ui->executed.clear();
    const std::string out = rig.dir.file("export");
    rig.click(kValuePlaylist, "Export:" + out, 0);
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& call : rig.ui->executed)
        if (call.value == kConvertTrack || call.value == kCopyFile)
            got.push_back({call.value, call.specifier});
    const std::string m = rig.music;
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {kCopyFile, m + "a.mp3||" + out + "/a.mp3"},
        {kConvertTrack, "<src>" + m + "b.FLV</src><dst>" + out + "/b.mp3</dst>"},
        {kConvertTrack, "<src>" + m + "c.ogg</src><dst>" + out + "/c.mp3</dst>"},
    };
    EXPECT_EQ(got, expected);

    rig.ui->executed.clear();
    rig.click(kValuePlaylist, "shuffle", 2);
    ASSERT_FALSE(rig.ui->executed.empty());
    EXPECT_EQ(rig.ui->executed[0].value, kValueSortMenu);
    EXPECT_EQ(rig.ui->executed[0].specifier, "pl::Shuffle");
    EXPECT_EQ(rig.ui->executed[0].player, 2);
}

TEST(PlaylistButtons, PopupRowsAndItsSortRowSortsThePlaylist) {
    BrowserRig rig;
    TagCacheDirectory* list = rig.showList({"b.wav", "c.wav", "a.wav"});
    rig.click(kValuePlaylistMenu, "", 0);
    const std::vector<std::vector<std::string>> expected = {
        {"Current: set.m3u", "", "", "0"},
        {"Clear Playlist", "Playlist", "clear", "0"},
        {"Load Playlist", "Playlist", "load", "0"},
        {"Save Playlist", "Playlist", "save", "0"},
        {"Export Playlist and files", "Playlist", "export", "0"},
        {"Sort", "SortMenu", "export", "0"},
        {"Shuffle", "Playlist", "shuffle", "0"},
    };
    EXPECT_EQ(rig.popupRows(), expected);
    EXPECT_EQ(rig.popup()->rows[0]->textColour, 0x808080u);

    // The Sort row's popup lists the columns with its list key; a chosen row sorts the
    // playlist list, not the file list.
    rig.click(kValueSortMenu, "export", 0);
    const auto rows = rig.popupRows();
    ASSERT_EQ(rows.size(), rig.app->playlistColumns.columns.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][2], "export::" + rig.app->playlistColumns.columns[i].id);
    rig.click(kValueSortMenu, "export::FileName", 0);
    ASSERT_EQ(list->getEntryCount(), 3);
    EXPECT_EQ(getFileName(list->getEntry(0)->path), "a.wav");
    EXPECT_EQ(getFileName(list->getEntry(2)->path), "c.wav");
    EXPECT_EQ(rig.panes().panes[0].sortOrder, "TPE1");
}

TEST(PlaylistButtons, BareNameWithoutPlaylistListBrowsesThePlaylistsFolder) {
    BrowserRig rig;
    const std::string path = rig.app->playlistsFolder + "/party.m3u";
    writeFileAtomic(path, "#EXTM3U\n");
    ASSERT_EQ(rig.panes().panes[1].playlistList, nullptr);
    rig.click(kLoadPlaylist, "party.m3u", 1);
    EXPECT_EQ(rig.panes().location(1), path);
}

TEST(FileTypeFilter, SwitchesInOrder) {
    BrowserRig rig;
    const RowContext& f = rig.panes().rowContext;
    struct Case {
        const char* spec;
        bool audio, video, karaoke;
    };
    const Case cases[] = {
        {"audio", false, true, true},      {"video", false, false, true},
        {"karaoke", false, false, false},  {"showall", true, true, true},
        {"videoonly", false, true, false}, {"karaokeonly", false, false, true},
        {"other", false, false, true},     {"audioonly", true, false, false},
    };
    for (const Case& c : cases) {
        rig.click(kFileTypeFilter, c.spec, 0);
        EXPECT_EQ(f.showAudio, c.audio) << c.spec;
        EXPECT_EQ(f.showVideo, c.video) << c.spec;
        EXPECT_EQ(f.showKaraoke, c.karaoke) << c.spec;
    }
}

// The filter's buttons light with the filter: each kind's button with its switch, "showall"
// with all three, an "only" button with its kind alone.
TEST(FileTypeFilter, ButtonsLightWithTheFilter) {
    BrowserRig rig;
    const char* buttons[] = {"audio",     "video",     "karaoke",    "showall",
                             "audioonly", "videoonly", "karaokeonly"};
    struct Case {
        const char* click;
        const char* lit;  // the buttons lit after it, blank-separated
    };
    const Case cases[] = {
        {"showall", "audio video karaoke showall"},
        {"video", "audio karaoke"},
        {"karaoke", "audio audioonly"},
        {"videoonly", "video videoonly"},
        {"karaoke", "video karaoke"},
        {"karaokeonly", "karaoke karaokeonly"},
        {"audio", "audio karaoke"},
    };
    for (const Case& c : cases) {
        rig.click(kFileTypeFilter, c.click, 0);
        const std::vector<std::string> lit = splitString(c.lit, " ");
        for (const char* button : buttons) {
            const bool expected = std::find(lit.begin(), lit.end(), button) != lit.end();
            EXPECT_EQ(rig.ui->isActive(kFileTypeFilter, button, 2, nullptr), expected)
                << button << " after " << c.click;
        }
    }
    EXPECT_EQ(rig.ui->isActive(kFileTypeFilter, "", 0, nullptr),
              rig.ui->SkinInterface::isActive(kFileTypeFilter, "", 0, nullptr));
}

// A "br:" name asks for the name and makes the list for the file list; a named list that
// exists keeps its entries; ".spl" after a folder asks for a smart-list name.
TEST(CreateCase, AsksForANameThenCreatesTheList) {
    BrowserRig rig;
    const std::string answers = rig.dir.file("answers.txt");
    writeFileAtomic(answers, "ok friday\nok sunday\n");
    testsupport::ScopedEnv env("CVN_DIALOG_ANSWERS", answers);
    shell::resetScriptedAnswers();
    rig.click(kCreateCase, "br:", 2);
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    const std::string made = rig.app->playlistsFolder + "/friday.m3u";
    EXPECT_TRUE(fileExists(made));
    EXPECT_EQ(rig.panes().location(2), made);

    const std::string kept = rig.app->playlistsFolder + "/kept.m3u";
    writeFileAtomic(kept, "#EXTM3U\n/music/x.mp3\n");
    rig.click(kCreateCase, "kept", 1);
    EXPECT_NE(readFileToString(kept).find("x.mp3"), std::string::npos);

    rig.click(kCreateSmartList, "", 0);
    ASSERT_TRUE(rig.ui->waitForDialogResult(10000));
    rig.ui->runDialogResults();
    EXPECT_TRUE(fileExists(rig.app->playlistsFolder + "/sunday.spl"));
}

TEST(CasesPopup, ListsFoldersThenListsThenTheCreateRow) {
    BrowserRig rig;
    const std::string lists = rig.app->playlistsFolder + "/";
    makeDirectories(lists + "gigs");
    writeFileAtomic(lists + "gigs/club.m3u", "#EXTM3U\n");
    rig.click(kValueCases, "gigs", 0);
    const std::vector<std::vector<std::string>> expected = {
        {"club", "LoadPlaylist", lists + "gigs/club.m3u", "0"},
        {"Create playlist...", "CreateCase", "gigs/", "0"},
    };
    EXPECT_EQ(rig.popupRows(), expected);
    rig.click(kValueCases, "", 0);
    const auto labels = rig.popupLabels();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "gigs"), labels.end());
    EXPECT_EQ(labels.back(), "Create playlist...");
    EXPECT_EQ(rig.popupRows().back()[2], "");
}

namespace {

// Columns FileName, Title, Artist, BPM; the letters say which are shown in pane 1's file
// list ('v') and which are loaded ('l' or 'v').
std::vector<PlaylistColumn> columnSet(const char* state) {
    const char* names[] = {"FileName", "Title", "Artist", "BPM"};
    std::vector<PlaylistColumn> out;
    for (size_t i = 0; i < 4; ++i) {
        PlaylistColumn c;
        c.name = c.id = names[i];
        c.visibleBrowser[1] = state[i] == 'v';
        c.load = state[i] != '-';
        out.push_back(c);
    }
    return out;
}

std::string columnState(const std::vector<PlaylistColumn>& columns) {
    std::string out;
    for (const PlaylistColumn& c : columns)
        out += c.name.substr(0, 1) + (c.visibleBrowser[1] ? "v" : c.load ? "l" : "-");
    return out;
}

}  // namespace

TEST(ColumnButtons, ToggleMoveAndTheLastShownColumn) {
    struct Case {
        const char* before;
        const char* spec;
        const char* after;  // name initials with their state, in order
        bool rebuild;
    };
    const Case cases[] = {
        {"lvv-", "Artist", "FlTvAlB-", false},
        {"lvl-", "Title", "FlTvAlB-", false},  // the only shown column stays
        {"lvv-", "Move Left: Artist", "FlAvTvB-", true},
        {"lvv-", "Move Left: Title", "TvFlAvB-", true},  // none shown before: column 0
        {"lvvl", "Move Right: Title", "FlAvTvBl", true},
        {"lvl-", "BPM", "FlTvAlBv", true},  // shown first time: loaded, lists rebuilt
        {"lvl-", "Nothing", "FlTvAlB-", false},
    };
    for (const Case& c : cases) {
        std::vector<PlaylistColumn> columns = columnSet(c.before);
        EXPECT_EQ(corvane::actions::editPlaylistColumns(columns, c.spec, false, 1), c.rebuild)
            << c.spec;
        EXPECT_EQ(columnState(columns), c.after) << c.before << " " << c.spec;
        // The playlist list's flags of the pane are not touched.
        for (const PlaylistColumn& col : columns) EXPECT_FALSE(col.visiblePlaylist[1]);
    }
}

// The singer goes to the selected row's entry; without a selected row nothing happens; the
// "list||file=singer" form finds the entry by its file.
TEST(SetSinger, SelectedRowOrNamedFile) {
    BrowserRig rig;
    TagCacheDirectory* list = rig.showList({"a.wav", "b.wav"});
    BrowserListRows rows;
    for (int i = 0; i < 2; ++i) {
        rows.rows.push_back(std::make_unique<BrowserListItem>());
        rows.rows.back()->setTag(list->getEntry(i));
    }
    rig.panes().panes[0].playlistList = &rows;

    rig.click(kSetSinger, "pl=Anna", 0);
    rig.click(kSetSinger, "pl", 0);  // asks nothing: no dialog result comes
    EXPECT_TRUE(rig.ui->waitForDialogsClosed(10000));
    EXPECT_FALSE(rig.ui->waitForDialogResult(0));
    EXPECT_EQ(list->getEntryText(0), "");
    EXPECT_EQ(list->getEntryText(1), "");

    rows.selectAlone(1);
    rig.click(kSetSinger, "pl=Anna", 0);
    EXPECT_EQ(list->getEntryText(1), "Anna");
    EXPECT_EQ(list->getEntryText(0), "");

    // The named form needs the pane's file list too.
    BrowserListRows files;
    rig.panes().panes[0].fileList = &files;
    rig.click(kSetSinger, list->getPath() + "||" + rig.music + "a.wav=Bob", 0);
    EXPECT_EQ(list->getEntryText(0), "Bob");
    rig.panes().panes[0].playlistList = nullptr;
    rig.panes().panes[0].fileList = nullptr;
}
