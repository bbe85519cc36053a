// The order of a folder's entries, playlist files read and written (against GNOME's
// playlist parser as the outside peer), and the smart-list and search languages: their
// SQL texts, and what the sqlite3 shell returns for them beside what our fill lists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "common/System.h"
#include "library/QueryLanguage.h"
#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"
#include "tests/library/LibraryShell.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::runCommand;
using testsupport::TempDir;



// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the caller opens the path. Binary mode keeps CR LF, lone CR and NUL bytes as given. An
// existing file is replaced, and a failed write is not reported here.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}


// --- sorting -----------------------------------------------------------------------------------

// A list without a file or a library: entries made here, labelled by their title.
struct MemoryList {
    struct Item {
        std::string path;
        std::map<std::string, std::string> frames;
    };
    // Each new tag goes to the list without an extra addRef, because appendEntry takes over a
    // reference from its caller. Tags borrowed from cache->getFileTag in the tests below need an
    // addRef before the same call. Entries are numbered in the order of items, which the shuffle
    // test relies on.
    explicit MemoryList(const std::vector<Item>& items) {
        for (const Item& item : items) {
            auto* tag = new CID3v2Tag();
            tag->path = item.path;
            for (const auto& [id, text] : item.frames) tag->setFrameText(id, text, 3, 0);
            list.appendEntry(tag);
        }
    }
    // Joins the titles with single spaces, so test titles must hold no space themselves, or two
    // entries could not be told from three. An empty list gives an empty string.
    std::string order() const {
        std::string out;
        for (int k = 0; k < list.getEntryCount(); ++k)
            out += (k ? " " : "") + list.getEntry(k)->getFrameText("TIT2");
        return out;
    }
    // Must stay declared before list, which is given its address. Members are destroyed in reverse
    // order, so the list goes while its database still exists.
    SQLDatabase database{":memory:"};
    TagCacheDirectory list{"", &database, nullptr, false, false, false};
};

TEST(EntrySort, ColumnsTable) {
    struct Step {
        const char* column;
        bool toggle;
        const char* order;  // titles after the step
    };
    struct Case {
        const char* name;
        std::vector<MemoryList::Item> items;
        std::vector<Step> steps;
    };
    // The first case also shows that case is ignored: "C" comes after "b", although its byte value
    // is lower than that of "a". In the TBPM case 1280 lands between 127 and 130, so it must have
    // been compared as 128. In the track case "3/12" stands between 2 and 10, which a text
    // comparison would not give.
    const Case cases[] = {
        {"title, toggle reverses, same column again keeps",
         {{"/m/1", {{"TIT2", "b"}}}, {"/m/2", {{"TIT2", "a"}}}, {"/m/3", {{"TIT2", "C"}}}},
         {{"TIT2", false, "a b C"}, {"TIT2", true, "C b a"}, {"TIT2", false, "C b a"},
          {"TIT2", true, "a b C"}}},
        {"track numbers compare as numbers, 3/12 as 3",
         {{"/m/1", {{"TIT2", "ten"}, {"TRCK", "10"}}},
          {"/m/2", {{"TIT2", "two"}, {"TRCK", "2"}}},
          {"/m/3", {{"TIT2", "three"}, {"TRCK", "3/12"}}}},
         {{"TRCK", false, "two three ten"}}},
        {"album text: 10 before 2",
         {{"/m/1", {{"TIT2", "x"}, {"TALB", "2"}}}, {"/m/2", {{"TIT2", "y"}, {"TALB", "10"}}}},
         {{"TALB", false, "y x"}}},
        {"TBPM 1280 counts as 128",
         {{"/m/1", {{"TIT2", "b130"}, {"TBPM", "130"}}},
          {"/m/2", {{"TIT2", "b1280"}, {"TBPM", "1280"}}},
          {"/m/3", {{"TIT2", "b127"}, {"TBPM", "127"}}}},
         {{"TBPM", false, "b127 b1280 b130"}}},
        {"Order descending puts the last added first",
         {{"/m/1", {{"TIT2", "first"}}}, {"/m/2", {{"TIT2", "second"}}},
          {"/m/3", {{"TIT2", "third"}}}},
         {{"TIT2", false, "first second third"}, {"Order", false, "first second third"},
          {"Order", true, "third second first"}}},
        {"entries without the frame first ascending, last descending",
         {{"/m/1", {{"TIT2", "rock"}, {"TCON", "Rock"}}}, {"/m/2", {{"TIT2", "none"}}},
          {"/m/3", {{"TIT2", "jazz"}, {"TCON", "Jazz"}}}},
         {{"TCON", false, "none jazz rock"}, {"TCON", true, "rock jazz none"}}},
        {"FileName: full path without regard to case",
         {{"/m/B.mp3", {{"TIT2", "B"}}}, {"/m/a.mp3", {{"TIT2", "a"}}},
          {"/m/c.mp3", {{"TIT2", "c"}}}},
         {{"FileName", false, "a B c"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryList memory(c.items);
        // The steps of a case run one after the other on the same list, so column and direction
        // carry over. For titles b, a, C: the plain sort gives "a b C", the toggle "C b a", a
        // plain sort on the same column leaves "C b a", and the next toggle returns to "a b C".
        for (const Step& step : c.steps) {
            memory.list.sortBy(step.column, step.toggle);
            EXPECT_EQ(memory.order(), step.order) << step.column;
        }
    }
}

TEST(EntrySort, ShuffleRepeatsWithItsSeedAndKeepsEveryEntry) {
    std::vector<MemoryList::Item> items;
    for (int k = 0; k < 40; ++k)
        items.push_back({"/m/" + std::to_string(k), {{"TIT2", std::to_string(k)}}});
    // The seed is set through the class and not through one list, so it has to be set right before
    // the sort. Building a fresh list for each call gives every run the same starting order; with
    // the order of an earlier shuffle as its start, the same seed could not be expected to repeat
    // the result.
    auto shuffled = [&](uint32_t seed) {
        MemoryList memory(items);
        TagCacheDirectory::seedShuffle(seed);
        memory.list.sortBy("Shuffle", false);
        // Each entry keeps its own record through the swaps.
        for (int k = 0; k < memory.list.getEntryCount(); ++k) {
            // Ids start at 1 in the order of adding, so the entry added as "/m/0" has id 1 and id
            // - 1 gives back its path number. If a swap moved the tag but not its info record, or
            // the reverse, the two would disagree here.
            const int id = memory.list.getEntryInfo(k)->id;
            EXPECT_EQ(memory.list.getEntry(k)->path, "/m/" + std::to_string(id - 1));
        }
        return memory.order();
    };
    const std::string first = shuffled(7);
    EXPECT_EQ(shuffled(7), first);
    EXPECT_NE(first, MemoryList(items).order());
    // Both sides are sorted as text ("10" before "2"), which is harmless as they are sorted alike.
    // Equal sorted lists mean that the shuffle neither dropped nor doubled an entry, which a plain
    // count would not show.
    std::vector<std::string> titles = splitString(first, " ");
    std::sort(titles.begin(), titles.end());
    std::vector<std::string> expected;
    for (const auto& item : items) expected.push_back(item.frames.at("TIT2"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(titles, expected);
}

// --- the query languages -------------------------------------------------------------------

TEST(QueryLanguage, SmartListsCompileToTheirSql) {
    const std::string select = "SELECT files.ID, files.name, files.modifieddate FROM files";
    struct Case {
        const char* list;
        const char* group;  // null: the list itself, else one of its group folders
        std::string main;
        std::string groups;
        // Filled when the list is sorted by a value held in frames: "sort by artist" gives TPE1
        // here and no ORDER BY in the SQL. "sort by path" uses a column of files, so it becomes
        // ORDER BY files.name and leaves this empty.
        const char* sortFrame;
    };
    // A frames row holds one frame, so each condition needs its own alias (fr0, fr1, ...) joined
    // on the file. Conditions joined by OR on one line share one pair of brackets, and separate
    // lines are joined by AND. Unquoted text of several words after an operator adds no condition,
    // so the bare select remains, while in quotes it is one value. A single quote inside a value
    // is doubled, and * and ? become % and _. A frame compared with a word, as in "bpm > fast", is
    // compared with 0.00.
    const Case cases[] = {
        {"artist contains band OR artist contains trio\ngenre is rock", nullptr,
         select + ", frames AS fr0, frames AS fr1, frames AS fr2 WHERE files.ID = fr0.file AND "
                  "files.ID = fr1.file AND files.ID = fr2.file AND (fr0.name='TPE1' AND "
                  "fr0.value LIKE '%band%' OR fr1.name='TPE1' AND fr1.value LIKE '%trio%') AND "
                  "(fr2.name='TCON' AND fr2.value LIKE 'rock')",
         "", ""},
        {"title contains \"with let it\"", nullptr,
         select + ", frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TIT2' AND "
                  "fr0.value LIKE '%with let it%')",
         "", ""},
        {"title contains with let it", nullptr, select, "", ""},
        {"title contains ro?k\r\ntitle is *mix", nullptr,
         select + ", frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = "
                  "fr1.file AND (fr0.name='TIT2' AND fr0.value LIKE '%ro_k%') AND "
                  "(fr1.name='TIT2' AND fr1.value LIKE '%mix')",
         "", ""},
        {"bpm > 120\nbpm > fast", nullptr,
         select + ", frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = "
                  "fr1.file AND (fr0.name='TBPM' AND CAST (fr0.value AS REAL) > 120.00) AND "
                  "(fr1.name='TBPM' AND CAST (fr1.value AS REAL) > 0.00)",
         "", ""},
        {"modifieddays < 7\nsort by path\nlimit 50", nullptr,
         select + " WHERE ((1700000000 - files.modifieddate) / 86400 < 7) ORDER BY files.name "
                  "LIMIT 50",
         "", ""},
        {"sort by artist\nplaycount >= 2 OR path startswith /m/O'B", nullptr,
         select + " WHERE (files.playcount >= 2 OR files.name LIKE '/m/O''B%')", "", "TPE1"},
        {"  any contains x  \ngroup by genre", nullptr,
         select + ", frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = "
                  "fr1.file AND ((fr0.value LIKE '%x%')) AND fr1.name='TCON'",
         "SELECT fr1.value FROM files, frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file "
         "AND files.ID = fr1.file AND ((fr0.value LIKE '%x%')) AND fr1.name='TCON' GROUP BY "
         "lower(fr1.value) ORDER BY fr1.value",
         ""},
        {"group by bpm range 10", nullptr,
         select + ", frames AS fr0 WHERE files.ID = fr0.file AND fr0.name='TBPM'",
         "SELECT min(fr0.value) || '-' || max(fr0.value) FROM files, frames AS fr0 WHERE "
         "files.ID = fr0.file AND fr0.name='TBPM' GROUP BY (round(fr0.value/10-0.5)) ORDER BY "
         "(round(fr0.value/10-0.5))",
         ""},
        {"group by genre", "Rock",
         select + ", frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TCON' AND "
                  "fr0.value LIKE 'Rock')",
         "", ""},
        {"group by bpm range 10", "120-128",
         select + ", frames AS fr0, frames AS fr1 WHERE files.ID = fr0.file AND files.ID = "
                  "fr1.file AND (fr0.name='TBPM' AND CAST (fr0.value AS REAL) >= 120.00) AND "
                  "(fr1.name='TBPM' AND CAST (fr1.value AS REAL) <= 128.00)",
         "", ""},
        {"title is O'Brien'); DROP TABLE files; --", nullptr, select, "", ""},
        {"title is \"O'Brien'); DROP TABLE files; --\"", nullptr,
         select + ", frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='TIT2' AND "
                  "fr0.value LIKE 'O''Brien''); DROP TABLE files; --')",
         "", ""},
        {"T'X is a", nullptr,
         select + ", frames AS fr0 WHERE files.ID = fr0.file AND (fr0.name='T''X' AND "
                  "fr0.value LIKE 'a')",
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // The fixed time stands for now, so the SQL of "modifieddays < 7" is the same on every
        // run. With a group name the list compiles to the files of that group and no group query:
        // "120-128" turns into the two conditions >= 120.00 and <= 128.00.
        const SmartListQuery q =
            compileSmartList(c.list, c.group != nullptr, c.group ? c.group : "", 1700000000);
        EXPECT_FALSE(q.error);
        EXPECT_EQ(q.mainQuery, c.main);
        EXPECT_EQ(q.groupQuery, c.groups);
        EXPECT_EQ(q.sortFrame, c.sortFrame);
    }

    // Lines that cannot compile make the whole list empty and name themselves.
    const std::pair<const char*, const char*> errors[] = {
        {"genre is rock\nmodifieddays < abc", "modifieddays < abc"},
        {"limit 5;DROP TABLE files", ""},  // one word after limit: "5;DROP"
        {"limit -1", "limit -1"},
        {"playcount > 1)--", "playcount > 1)--"},
        {"path ~ x", "path ~ x"},
        {"title above 3", "title above 3"},
        {"artist is a or createddays => 3", "artist is a or createddays => 3"},
    };
    for (const auto& [list, line] : errors) {
        SCOPED_TRACE(list);
        const SmartListQuery q = compileSmartList(list, false, "", 1700000000);
        EXPECT_TRUE(q.error);
        EXPECT_TRUE(q.mainQuery.empty() && q.groupQuery.empty());
        // An empty expected line means that the reported line is not compared for this list; the
        // error flag and the two empty queries are still required.
        if (*line) {
            EXPECT_EQ(q.errorLine, line);
        }
    }
}

TEST(QueryLanguage, SearchesCompileToTheirSql) {
    // Each word gets its own frames alias tied to fr0.file, so the words may stand in different
    // frames of one file. A known field name before the colon limits the frame, as artist does
    // with TPE1; "12:30" and "TPE1:river" are not such prefixes and stay whole words. Blank text,
    // or a prefix with nothing after it, gives empty SQL and not a query that matches all files.
    const std::pair<const char*, const char*> cases[] = {
        {"artist:river", "SELECT fr0.file FROM frames AS fr0 WHERE fr0.value LIKE '%river%' AND "
                         "fr0.name='TPE1'"},
        {" 12:30 ", "SELECT fr0.file FROM frames AS fr0 WHERE fr0.value LIKE '%12:30%'"},
        {"TPE1:river", "SELECT fr0.file FROM frames AS fr0 WHERE fr0.value LIKE '%TPE1:river%'"},
        {"Any: blue moon",
         "SELECT fr0.file FROM frames AS fr0, frames AS fr1 WHERE fr0.value LIKE '%blue%' AND "
         "fr1.file = fr0.file AND fr1.value LIKE '%moon%'"},
        {"\"blue moon\"", "SELECT fr0.file FROM frames AS fr0 WHERE fr0.value LIKE '%blue moon%'"},
        {"t?t*", "SELECT fr0.file FROM frames AS fr0 WHERE fr0.value LIKE '%t_t%%'"},
        {"x' OR '1'='1",
         "SELECT fr0.file FROM frames AS fr0, frames AS fr1, frames AS fr2 WHERE fr0.value LIKE "
         "'%x''%' AND fr1.file = fr0.file AND fr1.value LIKE '%OR%' AND fr2.file = fr0.file AND "
         "fr2.value LIKE '%''1''=''1%'"},
        {"  ", ""},
        {"artist:", ""},
    };
    for (const auto& [text, sql] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(compileSearch(text), sql);
    }
}

// --- a library to list from ----------------------------------------------------------------

class LibraryLists : public ::testing::Test {
protected:
    // Builds the five-song library that the expected results of the tests below are worked out
    // from. A failed ASSERT here ends the set-up and skips the test body, but TearDown still runs,
    // so it must cope with an empty cache pointer.
    void SetUp() override {
        fs::create_directories(music);
        fs::create_directories(lists);
        // One short MP3 by sox, copied and tagged by mutagen: artist, title, genre, BPM,
        // version (TIT3), all ASCII.
        const std::string script = R"PY(
import shutil, sys
from mutagen.id3 import ID3, TPE1, TIT2, TCON, TBPM, TIT3
folder = sys.argv[1]
songs = [
    ("a.mp3", "Band A", "Rock Song", "Rock", "120", "a"),
    ("b.mp3", "The Trio", "Mixed Up Remix", "rock", "128", "A"),
    ("c.mp3", "Solo", "Blue Moon", "Jazz", "135", "b"),
    ("d.mp3", "River Band", "Moon River", "Pop", "90", ""),
    ("e.mp3", "Someone", "Blue Sky", "Pop", "1280", ""),
]
for name, artist, title, genre, bpm, version in songs:
    shutil.copy(folder + "/base.mp3", folder + "/" + name)
    tags = ID3()
    for frame in (TPE1(encoding=3, text=[artist]), TIT2(encoding=3, text=[title]),
                  TCON(encoding=3, text=[genre]), TBPM(encoding=3, text=[bpm])):
        tags.add(frame)
    if version:
        tags.add(TIT3(encoding=3, text=[version]))
    tags.save(folder + "/" + name, v2_version=3)
)PY";
        writeBytes(dir.file("make.py"), script);
        int status = 0;
        // The commands are chained with &&, so status is zero only if all of them worked, and
        // their error output is merged into out for the failure message. base.mp3 is removed at
        // the end; left in place it would be a sixth file and upset the counts.
        const std::string out = runCommand(
            "sox -R -n -r 44100 -c 1 " + quoted(music + "base.mp3") + " synth 0.2 sine 440 2>&1 && " +
                "/usr/bin/python3 " + quoted(dir.file("make.py")) + " " + quoted(music) + " 2>&1 && rm " +
                quoted(music + "base.mp3"),
            &status);
        ASSERT_EQ(status, 0) << out;
        // The library is opened after the songs exist, and listing the music folder is what brings
        // them into the database. Smart lists and searches in the tests query these rows, so the
        // count of five is checked before a test starts.
        cache = openLibrary(dbPath);
        ASSERT_EQ(cache->getDirectory(music, false, false, false, 0)->getEntryCount(), 5);
    }

    void TearDown() override {
        // The library is closed before the database file is checked. A test that has already reset
        // the cache is fine, as a second reset does nothing.
        cache.reset();
        expectIntact(dbPath);
    }

    // Filled here and now, read again when it was filled before.
    TagCacheDirectory* open(const std::string& path) {
        // A list already in the cache would count as filled, so its progress is reset first to
        // make getDirectory read it again. Tests depend on this when they rewrite a file, or
        // change the database, and open the same path a second time.
        if (TagCacheDirectory* known = cache->findCachedDirectory(path)) known->resetProgress();
        return cache->getDirectory(path, false, false, true, 0);
    }

    // The sorted names of the files a query returns in the sqlite3 shell (SQLite's own
    // LIKE), for queries whose first column is files.ID. SQLite's LIKE never matches a
    // blob, so the shell asks a copy whose frame values are stored as text.
    std::vector<std::string> shellNames(const std::string& query, bool search = false) {
        // The copy is made at the first call in a test and reused by later ones. Changes made to
        // the library after that first call would not show in the shell's answers, so a test has
        // to finish changing its data before it calls this.
        const std::string plain = dir.file("plain.db");
        if (!fs::exists(plain)) {
            // Copied by SQLite itself: the open library's latest rows may still be in its
            // write-ahead log rather than in the file.
            shell(dbPath, "VACUUM INTO '" + quoteSqlText(plain) + "';");
            shell(plain, "UPDATE frames SET value = CAST(value AS TEXT);");
        }
        // The column list must match what the query selects: a compiled search returns the file id
        // alone, a smart list returns id, name and modified date. SQLite rejects the statement if
        // the counts differ.
        const std::string columns = search ? "q(id)" : "q(id, name, modified)";
        // The IN test folds repeated ids into one name, so a file matched through two of its
        // frames is listed once. It also loses the query's own order, which is why the result is
        // sorted and compared with sortedPaths. A LIMIT inside the query still takes effect, since
        // it runs within the WITH part.
        std::vector<std::string> out =
            lines(shell(plain, "WITH " + columns + " AS (" + query +
                                    ") SELECT name FROM files WHERE ID IN (SELECT id FROM q);"));
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first because the paths below are built from it, and so destroyed last, after the
    // cache that has its database file in this folder.
    TempDir dir{"cvn-lists"};
    const std::string dbPath = dir.file("tagcache.db");
    const std::string music = dir.path() + "/music/";
    const std::string lists = dir.path() + "/lists/";
    std::unique_ptr<TagCache> cache;
};

// For comparisons where order carries no meaning, above all with shellNames, which sorts its names
// in the same way.
std::vector<std::string> sortedPaths(const TagCacheDirectory& folder) {
    std::vector<std::string> out = entryPaths(folder);
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(LibraryLists, OurFillListsWhatSqliteItselfReturns) {
    // The last list puts limit before sort, yet the sort has to come first in the SQL. "moon" is
    // found in c.mp3 and d.mp3, and sorted by path the single entry is c.mp3.
    const char* smartLists[] = {
        "artist contains band OR artist contains trio\ngenre is rock",
        "title contains ro?k",
        "title is *mix",
        "bpm > 100\nbpm <= 130",
        "genre is POP\nsort by title",
        "modifieddays < 7",
        "path endswith c.mp3 OR path contains /d.",
        "any contains moon\nlimit 1\nsort by path",
    };
    int k = 0;
    for (const char* text : smartLists) {
        SCOPED_TRACE(text);
        // The lists are numbered q0.spl, q1.spl and so on by position. The check at the end opens
        // q4.spl, the POP list sorted by title, so a list inserted before it changes what that
        // check reads.
        const std::string listPath = lists + "q" + std::to_string(k++) + ".spl";
        writeBytes(listPath, text);
        // This text is compiled with the current time and the fill works out its own, so the two
        // queries may differ by some seconds. The songs were made moments ago and are 0 days old
        // for both, so "modifieddays < 7" still gives the same files.
        const SmartListQuery q = compileSmartList(text, false, "", std::time(nullptr));
        TagCacheDirectory* list = open(listPath);
        EXPECT_TRUE(list->isComplete());
        EXPECT_EQ(sortedPaths(*list), shellNames(q.mainQuery));
        // Guards against a hollow pass: two empty results would also be equal. The searches below
        // have no such check, because "moon rock" finds nothing: the files with "moon" have
        // neither a title nor a genre with "rock".
        EXPECT_FALSE(sortedPaths(*list).empty());
    }
    const char* searches[] = {"river", "blue moon", "\"blue moon\"", "artist:band", "genre:ROCK",
                              "title:r*x", "moon rock"};
    for (const char* text : searches) {
        SCOPED_TRACE(text);
        // The "search:" prefix makes the rest of the path a search text, so a search is opened and
        // filled like a folder. Its reference answer comes from the SQL of compileSearch, run in
        // the shell on the same data.
        TagCacheDirectory* list = open(std::string("search:") + text);
        EXPECT_EQ(sortedPaths(*list), shellNames(compileSearch(text), true));
    }
    // A smart list sorted by a frame comes in that order.
    TagCacheDirectory* sorted = open(lists + "q4.spl");
    ASSERT_EQ(sorted->getEntryCount(), 2);
    // By path d.mp3 (Moon River) would come before e.mp3 (Blue Sky), so this order can only come
    // from sorting by title.
    EXPECT_EQ(sorted->getEntry(0)->getFrameText("TIT2"), "Blue Sky");
    EXPECT_EQ(sorted->getEntry(1)->getFrameText("TIT2"), "Moon River");
}

TEST_F(LibraryLists, GroupsAndTheirFolders) {
    // Version is the TIT3 frame: a.mp3 has "a", b.mp3 has "A", c.mp3 has "b", and the other two
    // songs have none. That gives two groups and three entries in the list itself. Which spelling
    // names the first group is left open, hence the comparison without case.
    writeBytes(lists + "v.spl", "group by version");
    TagCacheDirectory* byVersion = open(lists + "v.spl");
    ASSERT_EQ(byVersion->getSubfolderCount(), 2);  // a and A are one group
    EXPECT_EQ(equalsNoCase(byVersion->getSubfolderName(0), "a"), true);
    EXPECT_EQ(byVersion->getSubfolderName(1), "b");
    EXPECT_EQ(byVersion->getEntryCount(), 3);  // every file with the frame

    writeBytes(lists + "b.spl", "genre doesnotcontain jazz\ngroup by bpm range 10");
    TagCacheDirectory* byBpm = open(lists + "b.spl");
    std::vector<std::string> groups;
    for (int k = 0; k < byBpm->getSubfolderCount(); ++k) groups.push_back(byBpm->getSubfolderName(k));
    // The Jazz song with 135 is left out by the first line of the list. Of the rest, 90 falls in
    // step 9, 120 and 128 both in step 12, and 1280 in step 128. Each name shows the smallest and
    // largest value found in the group and not the bounds of the step. The order follows the step
    // number; as text, "90-90" would come last.
    EXPECT_EQ(groups, (std::vector<std::string>{"90-90", "120-128", "1280-1280"}));

    // A group is opened as if the list were a folder: the list's path, a slash and the group's
    // name. The list's own conditions still apply inside it.
    TagCacheDirectory* range = open(lists + "b.spl/120-128");
    EXPECT_EQ(sortedPaths(*range), (std::vector<std::string>{music + "a.mp3", music + "b.mp3"}));
    // The group name is matched without case, so "A" also brings in a.mp3, whose version is "a".
    TagCacheDirectory* rock = open(lists + "v.spl/A");
    EXPECT_EQ(sortedPaths(*rock), (std::vector<std::string>{music + "a.mp3", music + "b.mp3"}));
}

TEST_F(LibraryLists, BadLineLogsAndEmptiesTheList) {
    const std::string listPath = lists + "bad.spl";
    // The first line alone would find two songs. The list must still come out empty, so that a
    // wrong line does not quietly widen the result to what the other lines allow.
    writeBytes(listPath, "genre is rock\nmodifieddays < abc\n");
    TagCacheDirectory* list = open(listPath);
    EXPECT_TRUE(list->isComplete());
    EXPECT_EQ(list->getEntryCount(), 0);
    // Closes the library before its log is read. The reset in TearDown then finds the pointer
    // empty.
    cache.reset();
    const std::string logText = readFileToString(dir.file("dblogfile.txt"));
    EXPECT_NE(logText.find("Error in query - " + listPath + " - modifieddays < abc"),
              std::string::npos)
        << logText;
}

TEST_F(LibraryLists, EmptySearchIsNotedAndEstimatesAreBlended) {
    open("search:xyz");
    open("search:river");  // found: no line
    const std::string noted = readFileToString(dir.file("emptysearches.txt"));
    // One line in total shows both that the failed search was noted once and that the search with
    // results added nothing.
    ASSERT_EQ(std::count(noted.begin(), noted.end(), '\n'), 1) << noted;
    const std::string head = "Search for \"xyz\" did not return any results on ";
    ASSERT_EQ(noted.substr(0, head.size()), head);
    const std::string when = noted.substr(head.size());
    // "YYYY-MM-DD HH:MM" and CR LF.
    ASSERT_EQ(when.size(), 18u) << when;
    // The digits depend on the clock, so the checks cover the length and the fixed separators: 10
    // characters of date, a space, 5 of time, then the two line-end characters make 18.
    EXPECT_EQ(when.substr(16), "\r\n");
    EXPECT_EQ(when[4], '-');
    EXPECT_EQ(when[10], ' ');
    EXPECT_EQ(when[13], ':');

    const std::string listPath = lists + "e.spl";
    writeBytes(listPath, "genre is rock");
    // Reads the stored estimate from the database through the shell and not from the list object,
    // so it shows what was really saved. If no row matches, std::stod has no number to read and
    // throws, which fails the test.
    auto estimate = [&] {
        return std::stod(shell(dbPath, "SELECT timetoupdate FROM folders WHERE name LIKE 'e.sp%';"));
    };
    // The time taken around the whole open call is an upper bound for what the fill can have
    // measured inside it. The exact value is not known here, so the estimate is checked against
    // this bound and not for equality.
    const auto start = std::chrono::steady_clock::now();
    open(listPath);
    const double firstBound =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double first = estimate();
    EXPECT_GT(first, 0);
    EXPECT_LE(first, firstBound);
    // A large stored value makes the blend visible. The next estimate should be 0.8 of the old
    // value plus 0.2 of the new time: with 5000 stored and a fill of 10 ms that is 4000 + 2 =
    // 4002. A plain overwrite would fall far below 4000, and an untouched value would stay at
    // 5000.
    shell(dbPath, "UPDATE folders SET timetoupdate=5000 WHERE name LIKE 'e.sp%';");
    const auto again = std::chrono::steady_clock::now();
    open(listPath);
    const double bound =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    EXPECT_GE(estimate(), 0.8 * 5000);
    // The new time is known only as an upper bound, so it enters the upper limit alone. The extra
    // 0.01 leaves room for rounding of the stored number.
    EXPECT_LE(estimate(), 0.8 * 5000 + 0.2 * bound + 0.01);
}

TEST_F(LibraryLists, GoneFilesLeaveTheLibraryOnlyWhenTheirFolderIsThere) {
    const std::string listPath = lists + "all.spl";
    // This condition finds all five songs and the added row, whose title is "a", so a file that is
    // not listed is left out because it is gone and not because it did not match.
    writeBytes(listPath, "any contains a");
    // A row of a file in a folder that is not there (a drive not mounted) stays.
    shell(dbPath,
          "INSERT INTO files (folder, name, modifieddate) SELECT folder, '/nowhere/x.mp3', 0 FROM "
          "files LIMIT 1; INSERT INTO frames (file, name, value, incomplete) SELECT ID, 'TIT2', "
          "'a', 0 FROM files WHERE name='/nowhere/x.mp3';");
    // The library still has its row for c.mp3 at this point; filling the list is what has to
    // notice the loss. The music folder exists, so the file counts as deleted, while /nowhere does
    // not exist and says nothing about its file.
    fs::remove(music + "c.mp3");
    const std::vector<std::string> listed = entryPaths(*open(listPath));
    EXPECT_EQ(std::count(listed.begin(), listed.end(), music + "c.mp3"), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), music + "a.mp3"), 1);
    EXPECT_EQ(shell(dbPath, "SELECT count(*) FROM files WHERE name=" + std::string("'") + music +
                                "c.mp3';"),
              "0\n");
    EXPECT_EQ(shell(dbPath, "SELECT count(*) FROM files WHERE name='/nowhere/x.mp3';"), "1\n");
    // Deleting a file row must take its frames along. Frames left behind would belong to an id
    // with no file.
    EXPECT_EQ(shell(dbPath, "SELECT count(*) FROM frames WHERE file NOT IN (SELECT ID FROM files);"),
              "0\n");
}

TEST_F(LibraryLists, RecurseListsEveryFolderOnceParentFirst) {
    fs::create_directories(music + "sub/deeper");
    fs::copy_file(music + "a.mp3", music + "sub/s.mp3");
    fs::copy_file(music + "b.mp3", music + "sub/deeper/t.mp3");
    // The link would make the walk endless, or list the same songs again through a second path, if
    // folders were not recognised as already visited.
    fs::create_directory_symlink(music, music + "sub/loop");  // back up the tree
    cache->getDirectory(music, false, false, true, 0);          // sees "sub"
    TagCacheDirectory* list = open("recurse:" + music);
    const std::vector<std::string> paths = entryPaths(*list);
    // Five songs in the music folder, one in sub and one in sub/deeper. The loop adds nothing. The
    // two copies stand at positions 5 and 6 because a folder's own files come before those of the
    // folders below it.
    ASSERT_EQ(paths.size(), 7u);
    EXPECT_EQ(getFolder(paths[0]), music);
    EXPECT_EQ(paths[5], music + "sub/s.mp3");
    EXPECT_EQ(paths[6], music + "sub/deeper/t.mp3");
    // Borrowed tags carry a reference of the list: the folder's own and ours.
    EXPECT_GE(list->getEntry(0)->getRefCount(), 2);
}

// --- playlist files ------------------------------------------------------------------------------

TEST_F(LibraryLists, WindowsListsOpenWithEveryTrack) {
    fs::create_directories(music + "Caf\xC3\xA9");
    fs::copy_file(music + "a.mp3", music + "Caf\xC3\xA9/caf\xC3\xA9.mp3");
    // A relative path from the lists folder to the music folder, written with backslashes. It
    // resolves only if the reader treats them as separators and starts from the folder of the
    // list.
    const std::string rel = "..\\music\\";
    const std::string musicWin = replaceAll(music, "/", "\\");
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    };
    // FF FE is the byte order mark of little-endian UTF-16. The loop adds a zero byte after each
    // character, which is right only for ASCII, so this case needs a plain ASCII temporary path.
    std::string utf16 = "\xFF\xFE";
    for (char c : "#EXTM3U\r\n../music/a.mp3\r\n" + music + "b.mp3\r\n") {
        utf16 += c;
        utf16 += '\0';
    }
    // Expected paths are compared in file order, unsorted. In ansi.m3u the byte E9 is a
    // single-byte "é", while the file on disk has the two bytes C3 A9, so the line must be
    // converted before the file can be found. The path in moved.m3u does not exist and the song is
    // found by its file name. Tracks that cannot be found stay listed: a relative one is placed in
    // the list's folder, an absolute one is kept as written.
    const Case cases[] = {
        {"x.m3u", "#EXTM3U\r\n" + rel + "a.mp3\r\n" + rel + "..\\music\\b.mp3\r\n",
         {music + "a.mp3", music + "b.mp3"}},
        {"cr.m3u", rel + "c.mp3\r" + rel + "d.mp3\r" + rel + "e.mp3\r",
         {music + "c.mp3", music + "d.mp3", music + "e.mp3"}},
        {"wide.m3u", utf16, {music + "a.mp3", music + "b.mp3"}},
        {"ansi.m3u", rel + "Caf\xE9\\caf\xE9.mp3\n" + musicWin + "d.mp3\n",
         {music + "Caf\xC3\xA9/caf\xC3\xA9.mp3", music + "d.mp3"}},
        {"trims.m3u8", "  \t" + rel + "a.mp3  \n\n   \n" + music + "e.mp3\n",
         // A tab stays part of the line; the file is then found by its name.
         {music + "a.mp3", music + "e.mp3"}},
        {"moved.m3u", "D:\\Old Music\\c.mp3\n", {music + "c.mp3"}},
        {"missing.m3u", "gone.mp3\n/nowhere/x.mp3\n", {lists + "gone.mp3", "/nowhere/x.mp3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(lists + c.name, c.bytes);
        TagCacheDirectory* list = open(lists + c.name);
        EXPECT_TRUE(list->isComplete());
        EXPECT_EQ(entryPaths(*list), c.expected);
    }
    // A line rooted at the drive is found under the mount point that holds the list.
    const std::string root = getPathRoot(lists);
    if (root != "/") {
        // The mount point has no slash at its end, so the remainder starts with one. Turned into
        // backslashes, this gives a line such as "\x\music\a.mp3", with no drive letter and no
        // sign of the mount point.
        const std::string below = music.substr(root.size());
        writeBytes(lists + "rooted.m3u", replaceAll(below, "/", "\\") + "a.mp3\n");
        EXPECT_EQ(entryPaths(*open(lists + "rooted.m3u")),
                  (std::vector<std::string>{music + "a.mp3"}));
    }
}

TEST_F(LibraryLists, SingerAndPlayTimeRoundTrip) {
    const std::string source = lists + "k.m3u";
    writeBytes(source,
               "#EXTM3U\n#EXTCVN: <singer>Ann</singer>\n" + music + "a.mp3\n"
               "#EXTCVN: <singer>Bob</singer>\n#EXTINF:3,lost\n" + music + "b.mp3\n"
               "#EXTCVN: <lastplaytime>1700000000</lastplaytime>\n\n" + music + "c.mp3\n"
               "#EXTCVN: <singer>Cy</singer><lastplaytime>x</lastplaytime>\n" + music + "d.mp3\n");
    TagCacheDirectory* list = open(source);
    ASSERT_EQ(list->getEntryCount(), 4);
    // Bob is lost because the #EXTINF line stands between his comment and the track, so b.mp3 gets
    // neither text nor time. The empty line before c.mp3 does not break the link, and its play
    // time is kept. A play time that is no number, like the "x" of d.mp3, reads as 0.
    const std::pair<std::string, int64_t> expected[] = {
        {"Ann", 0}, {"", 0}, {"", 1700000000}, {"Cy", 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(list->getEntryText(k), expected[k].first) << k;
        EXPECT_EQ(list->getEntryInfo(k)->lastPlayTime, expected[k].second) << k;
    }
    list->setEntryPlayTime(1, 42);
    const std::string copy = lists + "copy.m3u";
    ASSERT_TRUE(list->savePlaylist(copy, false));
    // Fields with nothing to say are left out: no singer element for an empty text, no play time
    // element for 0, and no comment line if both are unset. The #EXTM3U and #EXTINF lines of the
    // source are not written back. With false as second argument the paths stay absolute.
    EXPECT_EQ(readFileToString(copy),
              "#EXTCVN: <singer>Ann</singer>\n" + music + "a.mp3\n"
              "#EXTCVN: <lastplaytime>42</lastplaytime>\n" + music + "b.mp3\n"
              "#EXTCVN: <lastplaytime>1700000000</lastplaytime>\n" + music + "c.mp3\n"
              "#EXTCVN: <singer>Cy</singer>\n" + music + "d.mp3\n");
    TagCacheDirectory* back = open(copy);
    ASSERT_EQ(back->getEntryCount(), 4);
    EXPECT_EQ(back->getEntryText(0), "Ann");
    EXPECT_EQ(back->getEntryInfo(1)->lastPlayTime, 42);
    EXPECT_EQ(back->getEntryText(3), "Cy");

    // Relative saves: the list's folder stripped; a backslash list keeps its style.
    const std::string nested = music + "list.m3u";
    // There is no folder sub here, so the second line can only be resolved by working on the text:
    // "sub\.." cancels out and leaves b.mp3 beside the list. It is then saved in this shortened
    // form.
    writeBytes(nested, "a.mp3\nsub\\..\\b.mp3\n");
    TagCacheDirectory* relative = open(nested);
    ASSERT_EQ(relative->getEntryCount(), 2);
    relative->moveEntry(1, 0);
    ASSERT_TRUE(relative->savePlaylist(nested, true));
    EXPECT_EQ(readFileToString(nested), "b.mp3\na.mp3\n");
    EXPECT_FALSE(relative->isModified());
    // Setting the flag by hand makes the next save write backslashes, although the list was last
    // saved without one.
    relative->backslashStyle = true;
    ASSERT_TRUE(relative->savePlaylist(lists + "abs.m3u", true));
    // Outside the list's folder a path loses only its mount point; on "/" nothing.
    const std::string root = getPathRoot(lists);
    const std::string kept = root == "/" ? music : music.substr(root.size());
    EXPECT_EQ(readFileToString(lists + "abs.m3u"), replaceAll(kept, "/", "\\") + "b.mp3\n" +
                                                       replaceAll(kept, "/", "\\") + "a.mp3\n");
}

TEST_F(LibraryLists, CutWriteLeavesTheOldList) {
    const std::string target = lists + "keep.m3u";
    std::string old;
    // The index binds to the literal before the additions, so this picks a, b and c in turn and
    // the file holds three full paths.
    for (int k = 0; k < 3; ++k) old += music + "abcde"[k] + std::string(".mp3\n");
    writeBytes(target, old);
    TagCacheDirectory* list = open(target);
    ASSERT_EQ(list->getEntryCount(), 3);
    // The move makes the list in memory differ from the file, so an overwritten file would show up
    // in the comparison with old.
    list->moveEntry(2, 0);
    // The file-size limit stops the write part way, as a full disk would.
    struct sigaction ignore {}, previous {};
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it makes
    // the write fail with an error that savePlaylist can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Three absolute paths need far more than 20 bytes, so the write is cut within the list. Only
    // the soft limit is lowered: the hard limit stays, and the process may raise the soft one
    // again without special rights.
    small.rlim_cur = 20;
    setrlimit(RLIMIT_FSIZE, &small);
    // The result is stored and checked after the limit and the signal handler are restored. Both
    // apply to the whole process, so a failure message written to a file in between could be cut
    // as well.
    const bool written = list->savePlaylist(target, false);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFileToString(target), old);
    // A failed save must leave the list marked as modified, or the change would be taken for
    // saved. The second save, now without the limit, shows that the same object can still be
    // written.
    EXPECT_TRUE(list->isModified());
    ASSERT_TRUE(list->savePlaylist(target, false));
    EXPECT_FALSE(list->isModified());
}

TEST(PlaylistText, NumberedExportAndPlaylistPaths) {
    std::vector<MemoryList::Item> items;
    for (int k = 1; k <= 12; ++k)
        items.push_back({"/m/" + std::to_string(k), {{"TIT2", "T" + std::to_string(k)},
                                                      {"TPE1", k == 3 ? "" : "A"}}});
    MemoryList memory(items);
    TempDir dir{"cvn-text"};
    ASSERT_TRUE(memory.list.saveAsText(dir.file("list.txt")));
    const std::vector<std::string> got = lines(readFileToString(dir.file("list.txt")));
    ASSERT_EQ(got.size(), 12u);
    // Numbers start at 1 and are padded to two digits. The third item has an empty artist, and the
    // separator is still written, which leaves two spaces after "03.".
    EXPECT_EQ(got[0], "01. A - T1");
    EXPECT_EQ(got[2], "03.  - T3");
    EXPECT_EQ(got[11], "12. A - T12");

    // The ending is compared without case and must include the dot, so "m3u" alone is no playlist.
    // The name before the dot may be empty. Here .m3u8 and .wpl give false, although files with
    // these endings are read as lists in the tests around this one.
    const std::pair<const char*, bool> paths[] = {
        {"a.m3u", true}, {"B.M3U", true}, {"x.Spl", true}, {".spl", true},
        {"a.m3u8", false}, {"a.wpl", false}, {"m3u", false}, {"a.mp3", false},
    };
    for (const auto& [path, expected] : paths) EXPECT_EQ(isPlaylistPath(path), expected) << path;

    // Works on the text alone. ".." at the root of an absolute path is dropped, a relative path
    // keeps the ".." it cannot cancel ("a/../../b" gives "../b"), and a slash at the end stays.
    const std::pair<const char*, const char*> normal[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c", "/a/b/c"}, {"/../a", "/a"},
        {"a/../../b", "../b"}, {"/a/b/", "/a/b/"},
    };
    for (const auto& [in, out] : normal) EXPECT_EQ(normalisePathText(in), out) << in;
    // 300 characters are more than the 255 bytes that common Linux file systems allow for a name,
    // so the result can come only from the text. It also shows that long parts are not cut.
    const std::string longName(300, 'x');
    EXPECT_EQ(normalisePathText("/a/" + longName + "/../" + longName), "/a/" + longName);
}

TEST_F(LibraryLists, GnomeParserReadsOurListsAndWeReadItsLists) {
    const std::string peer = "/usr/bin/python3 " + quoted(kFixtures + "playlist_peer.py") + " ";
    // Ours, read by the peer: the same paths in order, our comment lines skipped.
    const std::string source = lists + "ours.m3u";
    writeBytes(source, "#EXTCVN: <singer>Ann</singer><lastplaytime>5</lastplaytime>\n" + music +
                           "c.mp3\n" + music + "a.mp3\n#EXTCVN: <singer>Bo</singer>\n../music/e.mp3\n");
    TagCacheDirectory* list = open(source);
    ASSERT_EQ(list->getEntryCount(), 3);
    // Gives the middle entry a singer, so that a comment line stands before each track and the
    // peer has to skip one in front of every path.
    list->setEntryText(1, "Cy");
    for (const char* name : {"w.m3u", "w.m3u8"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(list->savePlaylist(lists + name, false));
        int status = 0;
        const std::string read = runCommand(peer + "read " + quoted(lists + name), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lines(read), entryPaths(*list));
    }
    // Saved inside the music folder, the lines become bare names. The peer must resolve them
    // against the folder of the list and arrive at the same absolute paths.
    ASSERT_TRUE(list->savePlaylist(music + "rel.m3u", true));
    EXPECT_EQ(lines(runCommand(peer + "read " + quoted(music + "rel.m3u"))), entryPaths(*list));

    // The peer's, read by us: plain and DOS form, relative where it chose so.
    const std::vector<std::string> want{music + "d.mp3", music + "b.mp3", "/nowhere/z.mp3",
                                        "/nowhere/\xC3\xA9 x.mp3"};
    for (const char* form : {"m3u", "dos"}) {
        SCOPED_TRACE(form);
        const std::string target = music + "peer-" + form + ".m3u";
        std::string args;
        for (const std::string& p : want) args += " " + quoted(p);
        int status = 0;
        runCommand(peer + form + " " + quoted(target) + args, &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(entryPaths(*open(target)), want);
    }

    // A .wpl as its maker writes it: relative src values, "&amp;".
    fs::create_directories(music + "R&B");
    fs::copy_file(music + "a.mp3", music + "R&B/x.mp3");
    writeBytes(lists + "w.wpl",
               "<?wms version=\"1.0\"?>\r\n<smil>\r\n    <head>\r\n        <title>w</title>\r\n"
               "    </head>\r\n    <body>\r\n        <seq>\r\n"
               "            <media src=\"..\\music\\R&amp;B\\x.mp3\"/>\r\n"
               "            <media src=\"" + replaceAll(music, "/", "\\") + "b.mp3\" tid=\"{1}\"/>\r\n"
               "        </seq>\r\n    </body>\r\n</smil>\r\n");
    EXPECT_EQ(entryPaths(*open(lists + "w.wpl")),
              (std::vector<std::string>{music + "R&B/x.mp3", music + "b.mp3"}));
}

// Stream URLs, Linux names holding "\\" and Windows paths keep their lines through a load,
// an edit and a save; GNOME's parser reads the same entries from each file. A list with
// LF line ends is a Linux list to the peer ("\\" is part of a name); with CR LF it is a
// DOS list, where "\\" separates in a line without "/", as for us.
TEST_F(LibraryLists, UrlsBackslashNamesAndWindowsPathsKeepTheirLines) {
    const std::string peer = "/usr/bin/python3 " + quoted(kFixtures + "playlist_peer.py") + " read ";
    auto peerRead = [&](const std::string& list) {
        int status = 0;
        const std::string out = runCommand(peer + quoted(list), &status);
        EXPECT_EQ(status, 0) << out;
        return lines(out);
    };
    fs::create_directories(music + "sub");
    // On Linux a backslash is an ordinary character in a file name, so this and the next line each
    // make one file and no folder. A reader that turned every backslash into a slash would look
    // for music/back/slash.mp3 and fail.
    fs::copy_file(music + "a.mp3", music + "back\\slash.mp3");
    fs::copy_file(music + "b.mp3", lists + "here\\name.mp3");
    fs::copy_file(music + "b.mp3", music + "sub/b.mp3");
    fs::copy_file(music + "d.mp3", music + "sub/d.mp3");
    const std::string stream = "http://host:8000/stream.mp3";
    const std::string radio = "https://radio.example/live?id=1&x=2";

    // A Linux list. The peer resolves a relative line after a URL against the URL, so
    // relative lines come first.
    const std::string linux = lists + "linux.m3u";
    writeBytes(linux, "../music/back\\slash.mp3\nhere\\name.mp3\nfile://" + music +
                          "e.mp3\n" + music + "c.mp3\n" + stream + "\n" + radio + "\n");
    TagCacheDirectory* list = open(linux);
    const std::vector<std::string> read{music + "back\\slash.mp3", lists + "here\\name.mp3",
                                        music + "e.mp3", music + "c.mp3", stream, radio};
    EXPECT_EQ(entryPaths(*list), read);
    EXPECT_EQ(peerRead(linux), read);
    EXPECT_FALSE(list->backslashStyle);
    // The edit: the stream to the top, one file out, one in (native, as the list is).
    list->moveEntry(4, 0);
    list->removeEntry(music + "c.mp3", -1);
    CID3v2Tag* added = cache->getFileTag(music + "d.mp3");
    // The tag belongs to the cache, and the list takes over one reference with appendEntry.
    // Without the addRef both would count on the same reference.
    added->addRef();
    list->appendEntry(added);
    ASSERT_TRUE(list->savePlaylist(linux, false));
    EXPECT_EQ(readFileToString(linux), stream + "\n" + music + "back\\slash.mp3\n" + lists +
                                           "here\\name.mp3\nfile://" + music + "e.mp3\n" + radio +
                                           "\n" + music + "d.mp3\n");
    const std::vector<std::string> edited{stream, music + "back\\slash.mp3", lists + "here\\name.mp3",
                                          music + "e.mp3", radio, music + "d.mp3"};
    EXPECT_EQ(entryPaths(*open(linux)), edited);
    EXPECT_EQ(peerRead(linux), edited);
    // Saved relative to its own folder, a bare name holding "\\" gets a "./" so that it
    // cannot be read back as a Windows path.
    ASSERT_TRUE(open(linux)->savePlaylist(lists + "relative.m3u", true));
    EXPECT_NE(readFileToString(lists + "relative.m3u").find("\n./here\\name.mp3\n"),
              std::string::npos);
    EXPECT_EQ(entryPaths(*open(lists + "relative.m3u")), edited);

    // A DOS list beside the music: Windows lines, a Linux name with "\\" in an absolute
    // line, a bare name. (The peer also splits a relative DOS line with "/" at its "\\":
    // that line form is left out of the comparison.)
    const std::string dos = music + "dos.m3u";
    writeBytes(dos, "sub\\b.mp3\r\n" + music + "back\\slash.mp3\r\nc.mp3\r\n" + stream + "\r\n");
    list = open(dos);
    const std::vector<std::string> dosRead{music + "sub/b.mp3", music + "back\\slash.mp3",
                                           music + "c.mp3", stream};
    EXPECT_EQ(entryPaths(*list), dosRead);
    EXPECT_EQ(peerRead(dos), dosRead);
    list->removeEntry(music + "back\\slash.mp3", -1);
    // After the removal the list is b, c, stream. The first move gives c, b, stream, the added
    // song goes to the end, and the second move takes it from 3 to 1: c, d, b, stream.
    list->moveEntry(1, 0);
    added = cache->getFileTag(music + "sub/d.mp3");
    added->addRef();
    list->appendEntry(added);
    list->moveEntry(3, 1);
    ASSERT_TRUE(list->savePlaylist(dos, true));
    // The old line "sub\b.mp3" keeps its backslash, while the added song is written as
    // "sub/d.mp3", since this list also held a path with slashes. Both end in CR LF, like the rest
    // of the file.
    EXPECT_EQ(readFileToString(dos), "c.mp3\r\nsub/d.mp3\r\nsub\\b.mp3\r\n" + stream + "\r\n");
    const std::vector<std::string> dosEdited{music + "c.mp3", music + "sub/d.mp3",
                                             music + "sub/b.mp3", stream};
    EXPECT_EQ(entryPaths(*open(dos)), dosEdited);
    EXPECT_EQ(peerRead(dos), dosEdited);

    // A list written the Windows way throughout: what is added is written that way too.
    const std::string windows = music + "windows.m3u";
    writeBytes(windows, "sub\\b.mp3\nc.mp3\n");
    list = open(windows);
    // The line ends are plain LF, so the style comes from the paths: one line uses a backslash,
    // and "c.mp3" has no separator that speaks against it.
    EXPECT_TRUE(list->backslashStyle);
    added = cache->getFileTag(music + "sub/d.mp3");
    added->addRef();
    list->appendEntry(added);
    ASSERT_TRUE(list->savePlaylist(windows, true));
    EXPECT_EQ(readFileToString(windows), "sub\\b.mp3\nc.mp3\nsub\\d.mp3\n");
}

}  // namespace

namespace {

// The deck's lists (history, wait list) are folder objects: each change is in the file.
TEST_F(LibraryLists, DeckListsAreWrittenOnEveryChange) {
    const std::string history = lists + "26-01-02.m3u";
    // The file does not exist before this call; the first entry creates it. Nothing here calls
    // savePlaylist, so the text read below was written by the append calls themselves.
    cache->appendPlaylistEntry(history, music + "a.mp3", 1700000000);
    cache->appendPlaylistEntry(history, music + "b.mp3", 1700000300);
    cache->appendPlaylistEntry(history, music + "a.mp3", 1700000600);
    EXPECT_EQ(readFileToString(history),
              "#EXTCVN: <lastplaytime>1700000000</lastplaytime>\n" + music + "a.mp3\n"
              "#EXTCVN: <lastplaytime>1700000300</lastplaytime>\n" + music + "b.mp3\n"
              "#EXTCVN: <lastplaytime>1700000600</lastplaytime>\n" + music + "a.mp3\n");
    // The hint picks which of two entries of one file goes.
    EXPECT_TRUE(cache->removePlaylistEntry(history, music + "a.mp3", 2));
    EXPECT_FALSE(cache->removePlaylistEntry(history, music + "c.mp3", -1));
    EXPECT_EQ(readFileToString(history),
              "#EXTCVN: <lastplaytime>1700000000</lastplaytime>\n" + music + "a.mp3\n"
              "#EXTCVN: <lastplaytime>1700000300</lastplaytime>\n" + music + "b.mp3\n");
    // The cached object must agree with the file after each change. It is not marked as modified,
    // because nothing is left to save.
    TagCacheDirectory* list = cache->findCachedDirectory(history);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->getEntryCount(), 2);
    EXPECT_FALSE(list->isModified());
}

}  // namespace

namespace {

// On a mounted drive (tmpfs at /dev/shm here) a line rooted at the drive ("\x\a.mp3")
// lies under the mount point, and a relative save strips only the mount point, writing
// the line in its own (Windows) form and with the list's CR LF.
TEST_F(LibraryLists, RootedLinesLieUnderTheListsMountPoint) {
    if (getPathRoot("/dev/shm/") != "/dev/shm") GTEST_SKIP() << "/dev/shm is no mount point";
    // mkdtemp replaces the six X with the characters of the new folder's name, so the pattern must
    // be a writable array and not a pointer to a literal.
    char pattern[] = "/dev/shm/cvn-rooted-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string drive = pattern;
    const std::string below = drive.substr(std::string("/dev/shm").size());  // "/cvn-rooted-..."
    fs::create_directories(drive + "/music");
    fs::create_directories(drive + "/lists");
    fs::copy_file(music + "a.mp3", drive + "/music/a.mp3");
    const std::string listPath = drive + "/lists/r.m3u";
    writeBytes(listPath, replaceAll(below, "/", "\\") + "\\music\\a.mp3\r\n");
    TagCacheDirectory* list = open(listPath);
    EXPECT_EQ(entryPaths(*list), (std::vector<std::string>{drive + "/music/a.mp3"}));
    // The song is in music and the list in lists, so the list's own folder cannot be stripped from
    // the path. What remains after removing "/dev/shm" starts at the root of the drive, as the
    // line that was read did.
    ASSERT_TRUE(list->savePlaylist(drive + "/lists/w.m3u", true));
    EXPECT_EQ(readFileToString(drive + "/lists/w.m3u"),
              replaceAll(below + "/music/a.mp3", "/", "\\") + "\r\n");
    // This folder lies outside the fixture's temporary folder and is not removed with it, so the
    // test deletes it itself.
    fs::remove_all(drive);
}

}  // namespace

namespace {

// A search stopped by its cancel flag is left incomplete, notes nothing and writes no
// estimate; the next fill runs it whole.
TEST_F(LibraryLists, CancelledSearchLeavesNoTrace) {
    // Asked for in this way the search comes back before its fill has run, so the flag can be set
    // first and fill called by hand.
    TagCacheDirectory* search = cache->getDirectory("search:xyz", true, false, false, 2);
    search->cancelRequested = true;
    search->fill();
    EXPECT_FALSE(search->isComplete());
    EXPECT_EQ(search->getProgress(), 0.0);
    // The fill clears the flag itself when it stops. If it stayed set, the second call below would
    // be cancelled as well and the search could never finish.
    EXPECT_FALSE(search->cancelRequested);
    EXPECT_FALSE(fileExists(dir.file("emptysearches.txt")));
    search->fill();
    EXPECT_TRUE(search->isComplete());
    EXPECT_TRUE(fileExists(dir.file("emptysearches.txt")));
}

}  // namespace
