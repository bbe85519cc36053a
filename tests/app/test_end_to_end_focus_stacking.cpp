// The real program with a skin of a main window and a player window, on a virtual display
// with no window manager: another program's window lies over both and has the focus. When
// the focus comes back to one of the skin's windows (from another program), every window
// of the skin goes above the other program's, the focused one on top; the stacking is
// checked for each of the skin's windows taking the focus, whichever had it before, both
// on a fresh start and after the skin was loaded again while the program ran.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

namespace {

// A player window partly over the main window; one deck, so one player window.
const char* const kDuoSkin =
    "<info><name>duo</name></info>"
    "<general><players>1</players><show-effects>no</show-effects></general>"
    "<playerwindow><name>player</name><startposition_1><x>300</x><y>100</y><width>300</width>"
    "<height>200</height></startposition_1></playerwindow>"
    "<main><name>main</name><startposition_1><x>50</x><y>50</y><width>400</width>"
    "<height>300</height></startposition_1></main>";

// A window's id as xwininfo writes it (0x...), found by its exact name.
std::string windowNamed(RemoteProgram& program, const std::string& name) {
    std::string id;
    program.waitFor(
        [&] {
            id = runCommand("DISPLAY=" + program.display() +
                            " xdotool search --onlyvisible --name '^" + name + "$' 2>/dev/null");
            return !id.empty();
        },
        60000);
    if (id.empty()) return id;
    return testsupport::hexWindowId(std::stoul(id.substr(0, id.find('\n'))));
}

}  // namespace

TEST(EndToEndFocusStacking, FocusFromAnotherProgramRaisesMainAndPlayerWindowsTogether) {
    for (const char* tool : {"xdotool", "xwininfo", "xmessage"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    RemoteProgram::Options options;
    options.jack = false;
    options.screen = "1024x768x24";
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings = "<SKIN>Duo</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>";
    RemoteProgram program(options);
    // The skin is in place before the program starts, as on a DJ's machine.
    ASSERT_TRUE(makeDirectories(program.userFolder() + "/skins"));
    ASSERT_TRUE(writeFileAtomic(program.userFolder() + "/skins/Duo.xml", kDuoSkin));
    CVN_START_OR_SKIP(program);
    const std::string display = program.display();
    const std::string xdotool = "DISPLAY=" + display + " timeout 20 xdotool ";

    // Another program's window over both of the skin's.
    const pid_t other = fork();
    if (other == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execlp("xmessage", "xmessage", "-geometry", "700x500+0+0", "-title", "cvn-other", "other",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } reap{other};
    const std::string client = windowNamed(program, "cvn-other");
    ASSERT_FALSE(client.empty());

    std::string before;
    for (const bool reloaded : {false, true}) {
        SCOPED_TRACE(reloaded ? "after the skin was loaded again" : "on a fresh start");
        if (reloaded) {
            ASSERT_TRUE(program.send("loadskin Duo"));
            // The skin's windows are made anew: wait for the new main window.
            ASSERT_TRUE(program.waitFor(
                [&] {
                    const std::string now = windowNamed(program, "Corvane");
                    return !now.empty() && now != before;
                },
                30000))
                << program.report();
        }
        const std::string main = windowNamed(program, "Corvane");
        before = main;
        const std::string player = windowNamed(program, "player");
        ASSERT_FALSE(main.empty() || player.empty()) << program.report();
        const auto order = [&] {
            return testsupport::stackingOrder(display, {main, player, client});
        };
        struct Case {
            const std::string& from;
            const std::string& to;
            std::vector<std::string> wanted;  // topmost first
        };
        for (const Case& c :
             {Case{main, player, {player, main, client}},
              Case{player, main, {main, player, client}}, Case{main, main, {main, player, client}},
              Case{player, player, {player, main, client}}}) {
            SCOPED_TRACE("focus from " + c.from + " through the other program to " + c.to);
            runCommand(xdotool + "windowfocus --sync " + c.from + " 2>&1");
            runCommand(xdotool + "windowfocus --sync " + client + " windowraise " + client +
                       " 2>&1");
            ASSERT_TRUE(program.waitFor(
                [&] {
                    const std::vector<std::string> now = order();
                    return !now.empty() && now[0] == client;
                },
                15000));
            runCommand(xdotool + "windowfocus --sync " + c.to + " 2>&1");
            std::vector<std::string> now;
            EXPECT_TRUE(program.waitFor([&] { return (now = order()) == c.wanted; }, 15000))
                << "topmost first: " << testing::PrintToString(now) << " (main " << main
                << ", player " << player << ", other " << client << ")";
        }
    }
    ASSERT_TRUE(program.running()) << program.report();
    EXPECT_EQ(program.quit(), 0) << program.report();
}
