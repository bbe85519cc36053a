// The real program on a virtual X display with a zipped skin of the foreign layout format
// as its skin: the archive (made here with zip and ImageMagick) holds a layout that fits
// the screen, one that does not, and the layout picture. The main window takes the fitting
// layout's size and shows the picture's top-left corner.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

using testsupport::runCommand;
using testsupport::TempDir;

namespace {

const std::string kProgram = std::string(CVN_BINARY_DIR) + "/app/corvane";

pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
}

// The exit status, or -1000 when the program did not end within a minute (longer in a
// sanitizer's slower build; then killed).
int waitExit(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(60000 * testsupport::sanitizerStretch()));
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -999;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1000;
}

// Polls until check() holds; false when the program ended first or a minute (longer in a
// sanitizer's slower build) passed.
template <typename Check>
bool waitFor(pid_t program, Check check) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(long(60000 * testsupport::sanitizerStretch()));
    while (!check()) {
        int ended;
        if (waitpid(program, &ended, WNOHANG) == program) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";  // paths made by the test: no quotes inside
}

}  // namespace

TEST(EndToEndForeignSkin, MainWindowShowsTheFittingLayout) {
    // The build makes the program before its tests: its absence is a fault.
    ASSERT_EQ(access(kProgram.c_str(), X_OK), 0) << "the program is not built: " << kProgram;
    for (const char* tool : {"Xvfb", "zip", "convert", "import", "compare", "xwininfo"})
        if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << "no " << tool;
    testsupport::VirtualDisplay x;
    ASSERT_TRUE(x.start("1280x800x24"));

    TempDir dir;
    mkdir(dir.file("run").c_str(), 0700);
    const std::string user = dir.file("data/Corvane");
    const std::string stage = dir.file("stage");
    ASSERT_TRUE(makeDirectories(user + "/skins") && makeDirectories(stage));
    // Blocks of colour that a shift or a scale of one pixel would move.
    ASSERT_EQ(system(("convert -size 900x700 xc:'#c02040' -fill '#2050e0' -draw 'rectangle 0,0 "
                      "199,99' -fill '#30d060' -draw 'rectangle 300,200 399,299' -fill white "
                      "-draw 'rectangle 639,479 700,600' " +
                      quoted(stage + "/640x480.png"))
                         .c_str()),
              0);
    ASSERT_TRUE(writeFileAtomic(stage + "/1920x1080.xml", "<skin width=\"1920\" height=\"1080\">"));
    ASSERT_TRUE(
        writeFileAtomic(stage + "/640x480.xml", "<skin width=\"640\" height=\"480\"></skin>"));
    ASSERT_EQ(system(("cd " + quoted(stage) + " && zip -q -X " + quoted(user + "/skins/Night.zip") +
                      " 1920x1080.xml 640x480.xml 640x480.png")
                         .c_str()),
              0);
    ASSERT_TRUE(writeFileAtomic(user + "/config.xml",
                                "<CORVANECONFIG>\n<SKIN>Night</SKIN>\n"
                                "<SKINRESIZE>1.000</SKINRESIZE>\n</CORVANECONFIG>\n"));

    const std::vector<std::string> env = {
        "DISPLAY=" + x.display,
        "XDG_DATA_HOME=" + dir.file("data"),
        "XDG_RUNTIME_DIR=" + dir.file("run"),
        "CVN_QUIET_MESSAGE_BOXES=1",
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
    };
    const std::string logPath = user + "/log_dx.txt";
    const pid_t program = start({kProgram}, env);
    ASSERT_TRUE(waitFor(program, [&] {
        return readFileToString(logPath).find("Before launch") != std::string::npos;
    })) << readFileToString(logPath);

    const std::string display = "DISPLAY=" + x.display + " ";
    std::string info;
    // The window is mapped once the main loop shows it.
    EXPECT_TRUE(waitFor(program, [&] {
        info = runCommand(display + "xwininfo -name Corvane 2>&1");
        return info.find("IsViewable") != std::string::npos;
    })) << info;
    const auto field = [&](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? -1 : atoi(info.c_str() + at + strlen(name));
    };
    EXPECT_EQ(field("Width: "), 640) << info;
    EXPECT_EQ(field("Height: "), 480) << info;
    // One window on screen: the skin's main window.
    const std::string tree = runCommand(display + "xwininfo -root -children 2>&1");
    EXPECT_EQ(runCommand(display + "xwininfo -root -tree 2>&1 | grep -c '\"Corvane\"'"), "1\n")
        << tree;

    // Its picture is the layout picture's top-left 640 x 480, pixel for pixel. The first
    // frames may still be on their way: compare until they match or a minute passes.
    const size_t idAt = info.find("Window id: ");
    ASSERT_NE(idAt, std::string::npos) << info;
    const std::string id = info.substr(idAt + 11, info.find(' ', idAt + 11) - idAt - 11);
    ASSERT_EQ(system(("convert " + quoted(stage + "/640x480.png") + " -crop 640x480+0+0 +repage " +
                      quoted(dir.file("expected.png")))
                         .c_str()),
              0);
    std::string differing;
    const bool same = waitFor(program, [&] {
        runCommand(display + "import -window " + id + " " + quoted(dir.file("shot.png")) + " 2>&1");
        differing = runCommand("compare -metric AE " + quoted(dir.file("shot.png")) + " " +
                               quoted(dir.file("expected.png")) + " null: 2>&1");
        return trimSpaces(differing) == "0";
    });
    EXPECT_TRUE(same) << "pixels differing: " << differing;

    const pid_t quit = start({kProgram, "-quit"}, env);
    EXPECT_EQ(waitExit(quit), 0);
    EXPECT_EQ(waitExit(program), 0);
    EXPECT_FALSE(fileExists(user + "/crashlog.txt"));
}
