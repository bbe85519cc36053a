// The real program on its own X display with a skin holding a "files" list object and the
// first pane's folder set to a folder of sound files: the list binds at the first paint,
// the pane's update pass reads every supported file of the folder into the library, and
// at exit the pane's folder and the list's column widths are written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

bool haveTools() {
    return runCommand("for t in sox sqlite3; do command -v $t; done | wc -l") == "2\n";
}

const char* kSkin =
    "<info><name>lists</name></info><general><players>2</players></general>\n"
    "<main><startposition_1><x>0</x><y>0</y><width>640</width><height>400</height>"
    "</startposition_1>\n"
    "<object><type>listbox</type><value>files</value><position><x>10</x><y>10</y>"
    "<width>600</width><height>300</height></position></object>\n"
    "</main>\n";

}  // namespace

TEST(EndToEndBrowser, FolderFilesReachTheLibraryAndThePaneComesBack) {
    if (!haveTools()) GTEST_SKIP() << "sox and sqlite3 are needed";
    testsupport::TempDir music;
    const std::string folder = music.file("Set One");
    ASSERT_TRUE(makeDirectories(folder));
    const std::vector<std::string> tracks = {"a.wav", "b.flac", "c.ogg"};
    for (const std::string& t : tracks)
        ASSERT_EQ(runCommand("sox -n -r 44100 -c 2 '" + folder + "/" + t +
                             "' synth 1 sine 440 2>&1"),
                  "");
    // Not a media file: never a row.
    ASSERT_TRUE(writeFileAtomic(folder + "/notes.txt", "setlist\n"));

    RemoteProgram::Options options;
    options.settings = "<SKIN>lists</SKIN>\n<CURRENTFOLDER0>" + folder + "/</CURRENTFOLDER0>";
    RemoteProgram program(options);
    // The skin sits in the user folder before the program starts.
    ASSERT_TRUE(makeDirectories(program.userFolder() + "/skins"));
    ASSERT_TRUE(writeFileAtomic(program.userFolder() + "/skins/lists.xml", kSkin));
    CVN_START_OR_SKIP(program);

    const std::string db = program.userFolder() + "/tagcache.db";
    auto rows = [&] {
        return runCommand("sqlite3 '" + db +
                          "' 'SELECT name FROM files ORDER BY name' 2>/dev/null");
    };
    std::string expected;
    for (const std::string& t : tracks) expected += folder + "/" + t + "\n";
    EXPECT_TRUE(program.waitFor([&] { return rows() == expected; }, 60000))
        << rows() << program.log();
    EXPECT_EQ(program.quit(), 0) << program.log() << program.output();

    const std::string config = readFileToString(program.userFolder() + "/config.xml");
    EXPECT_NE(config.find("<CURRENTFOLDER0>" + folder + "/</CURRENTFOLDER0>"), std::string::npos)
        << config;
    // The list's widths: one block with the list's columns.
    const size_t widths = config.find("<LBFILES0><COLUMNWIDTHS>");
    ASSERT_NE(widths, std::string::npos) << config;
    const size_t end = config.find("</LBFILES0>", widths);
    ASSERT_NE(end, std::string::npos);
    const std::string block = config.substr(widths, end + 11 - widths);

    // A second run with that folder and those widths gives both back unchanged.
    RemoteProgram::Options again;
    again.settings = "<SKIN>lists</SKIN>\n<CURRENTFOLDER0>" + folder + "/</CURRENTFOLDER0>\n" +
                     block;
    RemoteProgram second(again);
    ASSERT_TRUE(makeDirectories(second.userFolder() + "/skins"));
    ASSERT_TRUE(writeFileAtomic(second.userFolder() + "/skins/lists.xml", kSkin));
    CVN_START_OR_SKIP(second);
    const std::string db2 = second.userFolder() + "/tagcache.db";
    EXPECT_TRUE(second.waitFor(
        [&] {
            return runCommand("sqlite3 '" + db2 + "' 'SELECT count(*) FROM files' 2>/dev/null") ==
                   "3\n";
        },
        60000))
        << second.log();
    EXPECT_EQ(second.quit(), 0) << second.log() << second.output();
    const std::string config2 = readFileToString(second.userFolder() + "/config.xml");
    EXPECT_NE(config2.find(block), std::string::npos) << block << "\n" << config2;
    EXPECT_NE(config2.find("<CURRENTFOLDER0>" + folder + "/</CURRENTFOLDER0>"), std::string::npos);
}
