// velmar's browser under a DJ's mouse and keyboard, through the X server: a right press
// on a file row, on a folder and on the file list's header opens that one's menu at the
// pointer (Escape closes it). After a search typed into the search field, a press on the
// mixer's empty header ends the typing: Q starts deck 1 again and Shift+Q deck 3, where
// the field would otherwise have taken both letters.
//
// Every step waits on what the program shows or reports (a popup window mapped or gone,
// the deck status records), with a bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/app/VelmarControls.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

// Last: Xlib's macros would rename names in the headers above.
#include "tests/app/ScreenTransients.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;
using namespace velmartest;

namespace {

constexpr int kScreenW = 1280, kScreenH = 720;

// Where the browser's lists lie at 1280 x 720 (the skin places them in shares of the window):
// the folder tree on the left, the file list beside it, its header on top.
constexpr int kFolderX = 60, kFolderY = int(kScreenH * 0.63) + 12;
constexpr int kFileRowX = int(kScreenW * 0.3), kFileRowY = int(kScreenH * 0.63) + 28;
constexpr int kHeaderX = int(kScreenW * 0.3), kHeaderY = int(kScreenH * 0.63) + 8;

}  // namespace

TEST(EndToEndVelmarMenus, RightPressesOpenListMenusAndAPressOutsideEndsTyping) {
    for (const char* tool : {"Xvfb", "xdotool", "sox"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    const std::vector<SkinControl> objects = velmarObjects();
    const SkinControl* search = nullptr;
    for (const SkinControl& c : objects)
        if (c.type == "textbox" && c.value == "searchfield") search = &c;
    ASSERT_NE(search, nullptr) << "velmar has no search field";
    // The mixer's header strip: a point no object covers.
    const int blankX = kMixerHeaderX, blankY = kMixerHeaderY;
    ASSERT_EQ(controlsNear(objects, blankX, blankY), "") << "covers the mixer's header";

    // The browsed folder holds the one track, made before the program starts so that the
    // file list shows it from the first.
    testsupport::TempDir music("cvn-menus");
    const std::string folder = music.file("crate");
    ASSERT_TRUE(makeDirectories(folder));
    const std::string track = folder + "/Tone.wav";
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 30 sine 440 vol 0.3 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    RemoteProgram::Options options;
    options.screen = std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24";
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings =
        "<SKIN>velmar</SKIN><SKINRESIZE>1.000</SKINRESIZE><CURRENTFOLDER0>" + folder +
        "/</CURRENTFOLDER0><HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0"
        "</DEVICENUMBER><CONFIGNAME>keyboard_default.xml</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    Transients transients(program.display());
    ASSERT_TRUE(transients.ok());
    const std::string xdotool = "DISPLAY=" + program.display() + " timeout 20 xdotool ";

    const std::string window = program.waitForWindow("Corvane");
    ASSERT_FALSE(window.empty()) << program.report();
    // Without a window manager the keys go where the X server's focus is: on the main window,
    // as a DJ's first click would put it.
    ASSERT_TRUE(program.waitFor(
        [&] {
            runCommand(xdotool + "windowfocus --sync " + window + " 2>&1", &status);
            return status == 0;
        },
        20000));

    // Decks 1 and 3 hold the track, paused. A deck with a track sends its status once a
    // tick: those records tell the steps below that the program has seen their input.
    for (int deck : {0, 2}) {
        ASSERT_TRUE(program.send("loadsong " + std::to_string(deck) + " \"" + track + "\""));
        ASSERT_TRUE(program.waitFor([&] { return program.deck(deck).lengthMs > 29000; }, 60000))
            << program.report();
    }
    // The program takes the pointer once a tick, the last place only: each move waits a
    // few ticks so that the press lands where it was made.
    const auto ticks = [&] {
        const size_t from = program.records.size();
        return program.waitFor([&] { return program.records.size() >= from + 4 * 3; }, 30000);
    };
    const auto pressAt = [&](int x, int y, int button) {
        runCommand(xdotool + "mousemove " + std::to_string(x) + " " + std::to_string(y) + " 2>&1");
        ASSERT_TRUE(ticks()) << program.report();
        runCommand(xdotool + "click " + std::to_string(button) + " 2>&1");
        ASSERT_TRUE(ticks()) << program.report();
    };
    const auto waitTransients = [&](const std::function<bool(const Transients::Seen&)>& state) {
        return program.waitFor([&] { return state(transients.now()); }, 15000);
    };

    // A right press opens the list's own menu with its corner at the pointer, or, where the
    // menu would run off the screen's foot, lifted just enough to fit.
    const struct {
        const char* what;
        int x, y;
    } presses[] = {
        {"a file row", kFileRowX, kFileRowY},
        {"a folder", kFolderX, kFolderY},
        {"the file list's header", kHeaderX, kHeaderY},
    };
    for (const auto& p : presses) {
        SCOPED_TRACE(p.what);
        ASSERT_NO_FATAL_FAILURE(pressAt(p.x, p.y, 3));
        Transients::Seen menu;
        EXPECT_TRUE(waitTransients([&](const Transients::Seen& s) {
            menu = s;
            return s.popups > 0;
        })) << "a right press on "
            << p.what << " opened no menu\n"
            << program.report();
        if (menu.popups == 0) continue;
        EXPECT_NEAR(menu.popupX, p.x, 1);
        const bool atPointer = std::abs(menu.popupY - p.y) <= 1;
        const bool lifted = menu.popupY < p.y && menu.popupY + menu.popupH >= kScreenH - 1;
        EXPECT_TRUE(atPointer || lifted)
            << "the menu shows at " << menu.popupX << "," << menu.popupY << " (" << menu.popupW
            << " x " << menu.popupH << "), the pointer was at " << p.x << "," << p.y;
        runCommand(xdotool + "key Escape 2>&1");
        ASSERT_TRUE(waitTransients([](const Transients::Seen& s) { return s.popups == 0; }))
            << "the menu stayed open\n"
            << program.report();
    }

    // A search typed into the field; then a press on the mixer's empty header, and the deck
    // keys are the decks' again.
    ASSERT_NO_FATAL_FAILURE(
        pressAt(search->at.x + search->at.w / 2, search->at.y + search->at.h / 2, 1));
    runCommand(xdotool + "type --delay 40 zzz 2>&1");
    runCommand(xdotool + "key Return 2>&1");
    ASSERT_TRUE(ticks()) << program.report();
    ASSERT_NO_FATAL_FAILURE(pressAt(blankX, blankY, 1));
    ASSERT_FALSE(program.deck(0).playing);
    runCommand(xdotool + "key q 2>&1");
    EXPECT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 20000))
        << "Q did not reach deck 1 after a press outside the search field\n"
        << program.report();
    ASSERT_FALSE(program.deck(2).playing);
    runCommand(xdotool + "key shift+q 2>&1");
    EXPECT_TRUE(program.waitFor([&] { return program.deck(2).playing; }, 20000))
        << "Shift+Q did not start deck 3\n"
        << program.report();
    EXPECT_EQ(program.quit(), 0) << program.report();
}
