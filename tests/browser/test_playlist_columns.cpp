/*
 * Checks that playlist columns survive the trip between XML text and a PlaylistColumnSet in both
 * directions. Literal XML goes through parse() to test the reading rules, and hand-built sets go
 * to playlistColumnsText() for an exact comparison of the output. The later tests work on disk,
 * with one folder for the user's copy and one for the program's support file, and run xmllint to
 * confirm the result is well-formed. In the sets that are read, columns[0] is the built-in
 * FileName column, so columns from the XML start at index 1.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "browser/PlaylistColumns.h"
#include "common/Files.h"
#include "tests/support/TestSupport.h"

using namespace corvane;

namespace {

PlaylistColumnSet parse(const std::string& text) {
    PlaylistColumnSet set;
    parsePlaylistColumns(set, text);
    return set;
}

// Binary mode keeps line endings as given. The temporary stream closes at the end of the
// statement, so the text is on disk before the caller reads it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Binary mode matters here too: a text-mode read could turn "\r\n" into "\n" on some platforms and
// hide the carriage returns one test looks for.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

using Flags = std::array<bool, 4>;

}  // namespace

TEST(PlaylistColumns, NoColumnsGivesTheFixedFileNameColumnOnly) {
    PlaylistColumnSet set = parse("<playlistcolumns><plformat>%[1]</plformat></playlistcolumns>");
    ASSERT_EQ(set.columns.size(), 1u);
    const PlaylistColumn& c = set.columns[0];
    EXPECT_EQ(c.name, "FileName");
    EXPECT_EQ(c.id, "FileName");
    EXPECT_TRUE(c.load);
    // Flags{} is four times false, so the built-in column is loaded but flagged visible in no
    // pane.
    EXPECT_EQ(c.visibleBrowser, Flags{});
    EXPECT_EQ(c.visiblePlaylist, Flags{});
    EXPECT_EQ(set.playlistFormat, "%[1]");
    EXPECT_EQ(set.browserFormat, "");
}

TEST(PlaylistColumns, FieldsTypesFlagsAndTheEmptyColumnThatEndsTheList) {
    PlaylistColumnSet set = parse(
        "<PlaylistColumns>\r\n"
        "<COL><Id>TIT2</Id><Name>Title</Name><Type>Float</Type><LOAD>Yes</LOAD>"
        "<visbr>yes</visbr><visbr1>no</visbr1><vispl2>1</vispl2>"
        "<defaultlength>A long title</defaultlength></COL>\n"
        "<col><id>TBPM</id><name>Bpm</name><type>real</type><visbr0>ja</visbr0></col>"
        "<col><id>TPE1</id><name>Artist</name><type>integer</type><load>true</load></col>"
        "<col></col>"
        "<col><id>TALB</id><name>Album</name><load>true</load></col>"
        "<brformat>%[Artist] - %[Title]///%[Bpm]</brformat></PlaylistColumns>");
    // The built-in column plus TIT2, TBPM and TPE1 make 4; TALB comes after the empty column and
    // is not read. ASSERT is needed because the indexes below would otherwise run past the end.
    ASSERT_EQ(set.columns.size(), 4u);  // the empty column stops the reading

    const PlaylistColumn& title = set.columns[1];
    EXPECT_EQ(title.id, "TIT2");
    EXPECT_EQ(title.name, "Title");
    // "Float" gives 2 despite its capital, and the mixed-case tags above match as well.
    EXPECT_EQ(title.type, 2);
    EXPECT_TRUE(title.load);
    // visbr without a digit sets all four flags, then visbr1 clears index 1, which leaves true,
    // false, true, true.
    EXPECT_EQ(title.visibleBrowser, (Flags{true, false, true, true}));
    // vispl2 alone touches just index 2; the other three keep their false default.
    EXPECT_EQ(title.visiblePlaylist, (Flags{false, false, true, false}));
    EXPECT_EQ(title.defaultLength, "A long title");

    const PlaylistColumn& bpm = set.columns[2];
    EXPECT_EQ(bpm.type, 0);       // "real" is no type name
    EXPECT_FALSE(bpm.load);       // no load element: shown nowhere
    // "ja" counts as true, like "yes", "true" and "1" elsewhere in these tests.
    EXPECT_EQ(bpm.visibleBrowser, (Flags{true, false, false, false}));

    EXPECT_EQ(set.columns[3].type, 1);
    EXPECT_EQ(set.playlistFormat, "");
    EXPECT_EQ(set.browserFormat, "%[Artist] - %[Title]///%[Bpm]");
}

TEST(PlaylistColumns, WriterTextByteForByte) {
    PlaylistColumnSet set;
    // The writer skips this first column: the expected text starts with TIT2.
    set.columns.push_back(PlaylistColumn{"FileName", "FileName", 0, {}, {}, true, ""});
    // The first flag array is the playlist one and the second the browser one, while the text puts
    // visbr before vispl. Swapping them here would still compile, so four different patterns are
    // checked: vispl is true, false, false, true and visbr its opposite.
    set.columns.push_back(PlaylistColumn{"Title", "TIT2", 2, {true, false, false, true},
                                         {false, true, true, false}, true, "Some title"});
    // Type 7 has no name of its own and is written as "normal".
    set.columns.push_back(PlaylistColumn{"Odd", "X", 7, {}, {}, false, ""});
    set.playlistFormat = "%[1]";
    set.browserFormat = "%[Title]///%[Odd]";
    EXPECT_EQ(playlistColumnsText(set),
              "<playlistcolumns>\n"
              "<col><id>TIT2</id><name>Title</name><type>float</type><load>true</load>"
              "<visbr0>false</visbr0><visbr1>true</visbr1><visbr2>true</visbr2>"
              "<visbr3>false</visbr3>"
              "<vispl0>true</vispl0><vispl1>false</vispl1><vispl2>false</vispl2>"
              "<vispl3>true</vispl3>"
              "<defaultlength>Some title</defaultlength></col>\n"
              "<col><id>X</id><name>Odd</name><type>normal</type><load>false</load>"
              "<visbr0>false</visbr0><visbr1>false</visbr1><visbr2>false</visbr2>"
              "<visbr3>false</visbr3>"
              "<vispl0>false</vispl0><vispl1>false</vispl1><vispl2>false</vispl2>"
              "<vispl3>false</vispl3>"
              "<defaultlength></defaultlength></col>\n"
              "<plformat>%[1]</plformat><brformat>%[Title]///%[Odd]</brformat>"
              "</playlistcolumns>\n");

    // With just the built-in column no col element is written, yet both format elements appear,
    // even when empty.
    PlaylistColumnSet only;
    only.columns.push_back(set.columns[0]);
    EXPECT_EQ(playlistColumnsText(only),
              "<playlistcolumns>\n<plformat></plformat><brformat></brformat></playlistcolumns>\n");
}

TEST(PlaylistColumns, SupportFileReadThenSavedAsTheUserCopy) {
    testsupport::TempDir user("cvn-cols-user"), program("cvn-cols-prog");
    PlaylistColumnSet none;
    none.playlistFormat = "kept";
    readPlaylistColumns(none, user.path(), program.path());
    // The built-in column is added even when there is nothing to read.
    EXPECT_EQ(none.columns.size(), 1u);
    EXPECT_EQ(none.playlistFormat, "kept");  // neither file: formats stay

    // The program's copy is looked up in a "support" subfolder, whereas the user's copy lies
    // directly in the user folder.
    std::filesystem::create_directories(program.file("support"));
    writeText(program.file("support/playlistcolumns.xml"),
              "<playlistcolumns><col><id>TIT2</id><name>Title</name><load>1</load>"
              "<vispl>yes</vispl></col></playlistcolumns>");
    PlaylistColumnSet set;
    readPlaylistColumns(set, user.path(), program.path());
    ASSERT_EQ(set.columns.size(), 2u);
    ASSERT_TRUE(writePlaylistColumns(set, user.path()));
    std::string saved = readText(user.file("playlistcolumns.xml"));
    // The single vispl of the source is saved as four numbered flags, so vispl3 must be present.
    EXPECT_NE(saved.find("<vispl3>true</vispl3>"), std::string::npos);
    EXPECT_EQ(saved.find('\r'), std::string::npos);

    // The user copy now wins over the support file, with the same columns.
    writeText(program.file("support/playlistcolumns.xml"), "<playlistcolumns></playlistcolumns>");
    PlaylistColumnSet again;
    readPlaylistColumns(again, user.path(), program.path());
    // The support file now has no columns and would give 1, so 2 proves that the user copy was
    // read.
    ASSERT_EQ(again.columns.size(), 2u);
    EXPECT_EQ(again.columns[1].visiblePlaylist, (Flags{true, true, true, true}));
    // Writing what was just read must give the same bytes, so repeated saving does not change the
    // file.
    EXPECT_EQ(playlistColumnsText(again), saved);

    // Starting at -1 keeps a command that never set the status from passing as success.
    int status = -1;
    testsupport::runCommand("xmllint --noout '" + user.file("playlistcolumns.xml") + "' 2>&1",
                            &status);
    EXPECT_EQ(status, 0);
}

TEST(PlaylistColumns, FailedWriteKeepsThePreviousFile) {
    testsupport::TempDir user("cvn-cols-fail");
    writeText(user.file("playlistcolumns.xml"), "old");
    PlaylistColumnSet set;
    set.columns.push_back(PlaylistColumn{"FileName", "FileName", 0, {}, {}, true, ""});
    // This subfolder is never created, so the write has nowhere to go and must report false.
    EXPECT_FALSE(writePlaylistColumns(set, user.file("missing-folder")));
    EXPECT_EQ(readText(user.file("playlistcolumns.xml")), "old");
}

TEST(PlaylistColumns, DeliveredDefaultFileReadsAndIsWellFormed) {
    // The source tree's data folder plays the program folder. The user folder stays empty, so the
    // delivered support file is the one read.
    std::string support = std::string(CVN_SOURCE_DIR) + "/data";
    testsupport::TempDir user("cvn-cols-default");
    PlaylistColumnSet set;
    readPlaylistColumns(set, user.path(), support);
    EXPECT_GT(set.columns.size(), 5u);
    // Starts at 1 to pass over the built-in column and check the ones from the file.
    for (size_t i = 1; i < set.columns.size(); ++i) EXPECT_TRUE(set.columns[i].load);
    EXPECT_FALSE(set.playlistFormat.empty());
    int status = -1;
    testsupport::runCommand("xmllint --noout '" + support + "/support/playlistcolumns.xml' 2>&1",
                            &status);
    EXPECT_EQ(status, 0);
}
