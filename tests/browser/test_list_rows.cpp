/*
 * Checks how a tag becomes a row of the browser list and how rows change when a file is loaded or
 * played. columnText makes the text of one column, and fillListRow puts a whole row together from
 * the tag and a RowContext, adding icon, colour and a hold on the tag. The later tests build rows
 * by hand and run highlightFileRow and stampPlayedRows over them. Times are passed in as now, so
 * the results do not hang on the day of the run.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "browser/BrowserRows.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

using namespace corvane;

namespace {

// The id doubles as the name. For TBPM the type is the number of decimals, and load set to false
// leaves the column without a text in the row.
PlaylistColumn column(const std::string& id, int type = 0, bool load = true) {
    PlaylistColumn c;
    c.name = id;
    c.id = id;
    c.type = type;
    c.load = load;
    return c;
}

// A tag owned by the test, released at the end like a folder object would.
struct TagHolder {
    CID3v2Tag* tag = new CID3v2Tag();
    // Gives back the holder's own reference, not the object itself: a row that took the tag keeps
    // it alive after this.
    ~TagHolder() { tag->release(); }
};

// Builds the time in the machine's own zone, so the expected clock texts hold wherever the tests
// run. struct tm counts years from 1900 and months from 0, and -1 lets mktime find out whether
// summer time applies.
int64_t localTime(int year, int month, int day, int hour, int minute) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
}

}  // namespace

TEST(ListRows, ColumnTexts) {
    TagHolder h;
    CID3v2Tag& tag = *h.tag;
    tag.path = "/music/House/Track One.flac";
    // 185400 ms is 185.4 s, shown as 03:05.
    tag.setFrameText("TLEN", "185400", 3, -1);
    tag.setFrameText("TKEY", "8A", 3, -1);
    tag.setRating(255);
    tag.playCount = 12;

    PlaylistEntryInfo entry;
    entry.id = 42;
    entry.extraText = std::make_unique<std::string>("Ann");
    int64_t now = localTime(2026, 3, 10, 20, 30);

    // The tempo has at least three digits before the point, filled with zeros: 95.5 with two
    // decimals gives "095.50", 95 with none gives "095". Order and Singer come from the playlist
    // entry, so Order without one is empty.
    struct Case {
        PlaylistColumn col;
        double bpm;
        const PlaylistEntryInfo* entry;
        std::string expected;
    } cases[] = {
        {column("TLEN"), 0, nullptr, "03:05"},
        {column("TBPM", 2), 95.5, nullptr, "095.50"},
        {column("TBPM", 0), 128, nullptr, "128"},
        {column("TBPM", 0), 95, nullptr, "095"},
        {column("TBPM", 2), 0, nullptr, ""},  // not analysed yet: no tempo, not "000.00"
        {column("TBPM", 0), 0, nullptr, ""},
        {column("POPM"), 0, nullptr, "*****"},
        {column("Playcount"), 0, nullptr, "12"},
        {column("Extension"), 0, nullptr, "flac"},
        {column("PathOnly"), 0, nullptr, "/music/House/"},
        {column("FileNameOnly"), 0, nullptr, "Track One.flac"},
        {column("FileName"), 0, nullptr, "/music/House/Track One.flac"},
        {column("Order"), 0, &entry, "42"},
        {column("Order"), 0, nullptr, ""},
        {column("Singer"), 0, &entry, "Ann"},
        {column("TKEY"), 0, nullptr, "Am - 8A"},
        {column("TXXX-none"), 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        // All cases share one tag, so the tempo is set anew each time; otherwise the value of the
        // case before would carry over.
        tag.setBpm(c.bpm);
        EXPECT_EQ(columnText(c.col, tag, c.entry, now), c.expected) << c.col.id;
    }

    TagHolder bare;
    bare.tag->path = "/a.mp3";
    // A missing length shows as zero time, unlike the missing tempo above, which stays empty.
    EXPECT_EQ(columnText(column("TLEN"), *bare.tag, nullptr, now), "00:00");
    // A two-letter ending is not shown as an extension.
    bare.tag->path = "/a.mp";
    EXPECT_EQ(columnText(column("Extension"), *bare.tag, nullptr, now), "");
}

// The two ages lie on either side of the change, at 21 and 23 hours. Both fall on the day before,
// so it is the age and not the calendar day that brings in the date.
TEST(ListRows, TimePlayedShowsTheDateAfter22Hours) {
    TagHolder h;
    h.tag->path = "/m/a.mp3";
    int64_t now = localTime(2026, 3, 10, 20, 30);
    h.tag->lastPlayed = now - 21 * 3600;  // 23:30 the day before
    EXPECT_EQ(columnText(column("TimePlayed"), *h.tag, nullptr, now), "23:30");
    h.tag->lastPlayed = now - 23 * 3600;  // 21:30 the day before
    EXPECT_EQ(columnText(column("TimePlayed"), *h.tag, nullptr, now), "03/09 21:30");
    PlaylistEntryInfo entry;
    entry.lastPlayTime = now - 3600;  // the entry's own time wins
    EXPECT_EQ(columnText(column("TimePlayed"), *h.tag, &entry, now), "19:30");
    // Zero means no play is known and must give an empty text, not a date in 1970.
    h.tag->lastPlayed = 0;
    EXPECT_EQ(columnText(column("TimePlayed"), *h.tag, nullptr, now), "");
}

TEST(ListRows, OneTextPerLoadedColumnIconsAndColours) {
    // Three columns with one not loaded: each row must end up with two texts, which is checked in
    // the loop below.
    std::vector<PlaylistColumn> columns = {column("FileName"), column("TIT2", 0, false),
                                           column("TCON")};
    std::vector<std::string> played = {"/m/played.mp3", "/m/played.mkv"};
    std::vector<NamedColor> songs = {{"red", 0xFF0000}};
    // Two entries that differ just in case, with different colours, show that the first match in
    // the list wins.
    std::vector<NamedColor> genres = {{"house", 0x00FF00}, {"House", 0x0000FF}};
    const int64_t now = 1'800'000'000;
    const int64_t day = 86400;
    RowContext ctx;
    ctx.columns = &columns;
    ctx.playedPaths = &played;
    ctx.songColors = &songs;
    ctx.genreColors = &genres;
    ctx.now = now;

    // By age, 7 days is hot, 20 and 31 days are new, and at 100 days the icon of the kind remains.
    // The list of played paths comes before all of these.
    struct Case {
        std::string path;
        int64_t created, modified;
        int icon;
    } cases[] = {
        {"/m/old.mp3", now - 100 * day, 0, kIconAudio},
        {"/m/week.mp3", now - 7 * day, 0, kIconHot},
        {"/m/month.mp3", 0, now - 31 * day, kIconNew},  // no creation time: modification
        {"/m/old.mkv", now - 100 * day, 0, kIconVideo},
        {"/m/new.mkv", now - 20 * day, 0, kIconNew},   // the age test runs after the kind
        {"/m/played.mp3", now - day, 0, kIconPlayed},  // played beats hot
        {"/m/played.mkv", now - 100 * day, 0, kIconVideoPlayed},
    };
    BrowserListRows list;
    for (const Case& c : cases) {
        TagHolder h;
        h.tag->path = c.path;
        h.tag->creationTime = c.created;
        h.tag->modificationTime = c.modified;
        ASSERT_TRUE(fillListRow(list, *h.tag, nullptr, ctx));
        // A new row goes to the end of the list, so back() is the one just filled.
        EXPECT_EQ(list.rows.back()->icon, c.icon) << c.path;
        EXPECT_EQ(list.rows.back()->texts.size(), 2u);
    }

    TagHolder colored;
    colored.tag->path = "/m/c.mp3";
    colored.tag->setFrameText("TCON", "HOUSE", 3, -1);
    ASSERT_TRUE(fillListRow(list, *colored.tag, nullptr, ctx));
    EXPECT_TRUE(list.rows.back()->hasColor);
    EXPECT_EQ(list.rows.back()->color, 0x00FF00u);  // first genre match, any case
    colored.tag->setUserText("Color", "RED");
    ASSERT_TRUE(fillListRow(list, *colored.tag, nullptr, ctx));
    EXPECT_EQ(list.rows.back()->color, 0xFF0000u);  // the song colour comes first
    // An empty song colour counts as none and hands over to the genre; Techno is not in the genre
    // list, so the row ends up without a colour.
    colored.tag->setUserText("Color", "");
    colored.tag->setFrameText("TCON", "Techno", 3, 0);
    ASSERT_TRUE(fillListRow(list, *colored.tag, nullptr, ctx));
    EXPECT_FALSE(list.rows.back()->hasColor);
}

TEST(ListRows, FilterLeavesSwitchedOffKindsOut) {
    std::vector<PlaylistColumn> columns = {column("FileName")};
    RowContext ctx;
    ctx.columns = &columns;
    ctx.filter = true;
    ctx.showVideo = false;
    BrowserListRows list;
    TagHolder video, audio, other;
    video.tag->path = "/m/clip.mkv";
    audio.tag->path = "/m/song.mp3";
    other.tag->path = "/m/notes.txt";
    // A row that is filtered out returns false and adds nothing, so the list holds two rows at the
    // end.
    EXPECT_FALSE(fillListRow(list, *video.tag, nullptr, ctx));
    EXPECT_TRUE(fillListRow(list, *audio.tag, nullptr, ctx));
    EXPECT_TRUE(fillListRow(list, *other.tag, nullptr, ctx));  // not a supported kind
    EXPECT_EQ(list.count(), 2u);
}

TEST(ListRows, RowsKeepTheirTagWhenTheFolderLetsGo) {
    std::vector<PlaylistColumn> columns = {column("FileName"), column("TIT2")};
    RowContext ctx;
    ctx.columns = &columns;
    BrowserListRows list;
    // Taken before the tag is made, so that other tags still alive do not disturb the comparison
    // at the end.
    int before = CID3v2Tag::getLiveTagCount();
    {
        // The folder object (an unmounted drive) owns the tag and drops it.
        CID3v2Tag* tag = new CID3v2Tag();
        tag->path = "/media/usb/a.mp3";
        tag->setFrameText("TIT2", "Title", 3, -1);
        ASSERT_TRUE(fillListRow(list, *tag, nullptr, ctx));
        // Drops the folder's reference. From here the row's own one keeps the tag alive until
        // clear().
        tag->release();
    }
    ASSERT_EQ(list.count(), 1u);
    CID3v2Tag* held = list.rows[0]->getTag();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->getFrameText("TIT2"), "Title");  // still drawable
    EXPECT_EQ(list.rows[0]->texts[1], "Title");
    list.clear();
    EXPECT_EQ(CID3v2Tag::getLiveTagCount(), before);  // given back with the row
}

namespace {

// A list of rows given by their file paths, with a "FileName" and a "Played" column that
// shows play times.
void fillPaths(BrowserListRows& list, const std::vector<std::string>& paths) {
    // Column names and ids run side by side, and each row needs one text per column: the path at
    // 0, the play time at 1. The rows get no tag, so the file has to be found by its path text.
    list.columns = {"FileName", "Played"};
    list.columnIds = {"FileName", "TimePlayed"};
    for (const std::string& p : paths) {
        list.rows.push_back(std::make_unique<BrowserListItem>());
        list.rows.back()->texts = {p, ""};
        list.rows.back()->icon = kIconAudio;
    }
}

}  // namespace

// A loaded file's row: the first selected row when it holds the file, else the first row
// that does, else none; an empty file list keeps what it had.
TEST(ListRows, LoadedFileHighlightsItsRow) {
    // The second case has rows 0 and 2 selected. Row 0 is looked at and does not match, so the
    // search starts from the top and stops at row 1, though the selected row 2 holds the file too.
    // keepWhenEmpty matters just for a list without rows: in the fourth case it is set, yet the
    // highlight is cleared.
    struct Case {
        std::vector<std::string> paths;
        std::vector<int> selected;
        int before;
        bool keepWhenEmpty;
        int expected;
    } cases[] = {
        {{"/a.mp3", "/b.mp3", "/b.mp3"}, {2}, -1, false, 2},      // the selected row
        {{"/a.mp3", "/b.mp3", "/b.mp3"}, {0, 2}, -1, false, 1},   // first selected only
        {{"/a.mp3", "/b.mp3"}, {}, 0, false, 1},
        {{"/a.mp3", "/c.mp3"}, {}, 0, true, -1},                  // no row: none
        {{}, {}, 3, true, 3},                                     // a filling file list
        {{}, {}, 3, false, -1},
    };
    for (const Case& c : cases) {
        BrowserListRows list;
        fillPaths(list, c.paths);
        list.selected = c.selected;
        list.highlighted = c.before;
        highlightFileRow(list, "/b.mp3", c.keepWhenEmpty);
        EXPECT_EQ(list.highlighted, c.expected) << c.paths.size() << " rows";
    }
}

// Every row of a played file shows the start time and the played icon of its kind; the
// widget is told the rows changed.
TEST(ListRows, PlayedFileStampsEveryRowOfIt) {
    struct Case {
        std::string path;
        int icon;
    } cases[] = {{"/m/a.mp3", kIconPlayed}, {"/m/v.mkv", kIconVideoPlayed},
                 {"/m/k.zip", kIconKaraokePlayed}};
    for (const Case& c : cases) {
        BrowserListRows list;
        fillPaths(list, {c.path, "/m/other.mp3", c.path});
        ASSERT_TRUE(stampPlayedRows(list, c.path, "21:05"));
        // The count goes up once per call, not once per row: two rows changed here and it stands
        // at 1.
        EXPECT_EQ(list.rowEdits.load(), 1);
        for (size_t i : {0u, 2u}) {
            EXPECT_EQ(list.rows[i]->texts[1], "21:05") << c.path;
            EXPECT_EQ(list.rows[i]->icon, c.icon) << c.path;
        }
        EXPECT_EQ(list.rows[1]->texts[1], "");
        EXPECT_EQ(list.rows[1]->icon, kIconAudio);
        // A file without a row returns false and leaves the count alone, so the widget is not told
        // of a change that did not happen.
        EXPECT_FALSE(stampPlayedRows(list, "/m/none.mp3", "21:06"));
        EXPECT_EQ(list.rowEdits.load(), 1);
    }
}
