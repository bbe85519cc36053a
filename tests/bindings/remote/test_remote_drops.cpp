// A USB stick with its own library database coming and going while the program runs, and
// files dropped on the real program's main window from a drag source of the desktop's own
// drag-and-drop protocol: the drop reaches the skin through the window layer, and of two
// timecode tables the known one is installed with one notice, and a controller definition
// is installed once the question is answered.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

namespace {

std::string quotedArg(const std::string& s) {
    return "'" + s + "'";  // paths made by the test: no quotes inside
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(RemoteDrops, TablesAndControllerDefinitionFromTheDesktop) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "no " << tool;
    testsupport::TempDir scratch;
    const std::string answers = scratch.file("answers.txt");
    writeFileAtomic(answers, "yes\n");
    testsupport::RemoteProgram::Options options;
    options.environment = {"CVN_DIALOG_ANSWERS=" + answers};
    options.jack = false;  // drops need no sound
    options.settings = "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>";
    testsupport::RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string display = "DISPLAY=" + program.display() + " ";
    std::string id;
    ASSERT_TRUE(program.waitFor(
        [&] {
            const std::string info = testsupport::runCommand(display + "xwininfo -name Corvane");
            if (info.find("IsViewable") == std::string::npos) return false;
            const size_t at = info.find("Window id: ");
            if (at == std::string::npos) return false;
            id = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
            return !id.empty();
        },
        60000));

    const std::string tables = program.folder().file("tables");
    makeDirectories(tables);
    writeFileAtomic(tables + "/mspinky.dat", "pinky");
    writeFileAtomic(tables + "/unknown.dat", "other");
    // The window layer takes the drop point from the pointer.
    testsupport::runCommand(display + "xdotool mousemove 640 400");
    const std::string uris =
        "file://" + tables + "/mspinky.dat\r\nfile://" + tables + "/unknown.dat\r\n";
    int status = -1;
    testsupport::runCommand(
        display + "XDND_DATA=" + quotedArg(uris) + " " + CVN_XDND_SEND + " " + id + " 2>&1",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(program.waitForLog("mspinky.dat installed.", 60000)) << program.log();
    EXPECT_EQ(readFileToString(program.userFolder() + "/vinylcontrol/mspinky.dat"), "pinky");
    EXPECT_FALSE(fileExists(program.userFolder() + "/vinylcontrol/unknown.dat"));
    EXPECT_EQ(countOf(program.log(), " installed."), 1u);

    const std::string definition = "<device><name>Pad</name><descriptor>x</descriptor></device>";
    writeFileAtomic(tables + "/pad.xml", definition);
    const std::string installed = program.userFolder() + "/devices/pad.xml";
    testsupport::runCommand(display +
                                "XDND_DATA=" + quotedArg("file://" + tables + "/pad.xml\r\n") +
                                " " + CVN_XDND_SEND + " " + id + " 2>&1",
                            &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(program.waitFor([&] { return readFileToString(installed) == definition; }, 60000));
    EXPECT_EQ(program.quit(), 0);
}

// A stick (a tmpfs holding a library database made by the sqlite3 shell) appears under
// /media while the program runs and is taken into the library; when it goes, the library
// lets go of it. The mounts happen in a private mount namespace of this test, which the
// program and its X server inherit.
TEST(RemoteDrives, AStickJoinsTheLibraryAndLeavesIt) {
    for (const char* tool : {"Xvfb", "xwininfo", "sqlite3"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "no " << tool;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    // This namespace's own /media, so that nothing lands in the machine's.
    mkdir("/media", 0755);
    ASSERT_EQ(mount("tmpfs", "/media", "tmpfs", 0, "size=1m"), 0);
    testsupport::TempDir scratch;
    const std::string stage = scratch.file("stage");
    makeDirectories(stage);
    ASSERT_EQ(mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=4m"), 0);
    writeFileAtomic(stage + "/song.wav", "RIFF");
    int status = -1;
    testsupport::runCommand(
        "sqlite3 " + quotedArg(stage + "/tagcache.db") + " 'CREATE TABLE marks (x);'", &status);
    ASSERT_EQ(status, 0);
    makeDirectories("/media/stick");

    testsupport::RemoteProgram::Options options;
    options.settings = "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>";
    testsupport::RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string display = "DISPLAY=" + program.display() + " ";
    ASSERT_TRUE(program.waitFor(
        [&] {
            return testsupport::runCommand(display + "xwininfo -name Corvane").find("IsViewable") !=
                   std::string::npos;
        },
        60000));
    // Moved into place whole: the stick arrives with its files.
    ASSERT_EQ(mount(stage.c_str(), "/media/stick", nullptr, MS_MOVE, nullptr), 0);
    // The library notes its mounts in its own log beside its database.
    const std::string libraryLog = program.userFolder() + "/dblogfile.txt";
    auto noted = [&](const std::string& text) {
        return program.waitFor(
            [&] { return readFileToString(libraryLog).find(text) != std::string::npos; }, 20000);
    };
    EXPECT_TRUE(noted("Mounting /media/stick/tagcache.db")) << readFileToString(libraryLog);
    ASSERT_EQ(umount2("/media/stick", MNT_DETACH), 0);
    EXPECT_TRUE(noted("Unmounting /media/stick/")) << readFileToString(libraryLog);
    EXPECT_EQ(program.quit(), 0);
}
