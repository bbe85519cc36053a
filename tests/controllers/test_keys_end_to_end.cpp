// A real key on the real program: with the shipped keyboard mapping configured, pressing
// "q" on the program's window (through the X server, as a user would) starts deck 1, as
// the deck status of the remote session shows.
#include <gtest/gtest.h>

#include <string>

#include "common/Files.h"
#include "common/Strings.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;

TEST(KeysEndToEnd, TheShippedKeyboardMappingPlaysDeckOne) {
    // command -v prints one line for each tool it finds, so "2" means that both are there;
    // otherwise the test is skipped, not failed.
    if (runCommand("for t in sox xdotool; do command -v $t; done | wc -l") != "2\n")
        GTEST_SKIP() << "sox and xdotool are needed";
    RemoteProgram::Options options;
    options.settings =
        "<HIDCONFIG4><DEVICENAME>Keyboard</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER>"
        "<CONFIGNAME>keyboard_default.xml</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);

    const std::string track = program.folder().file("tone.wav");
    int status = -1;
    runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 30 sine 440 vol 0.3 2>&1", &status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    // The tone lasts 30 seconds. Waiting for a length above 29000 ms shows that it has loaded,
    // with room for rounding.
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).lengthMs > 29000; }, 60000))
        << program.log();
    // The deck must be stopped now, or the final check would not prove that the key started it.
    EXPECT_FALSE(program.deck(0).playing);

    const std::string x = "DISPLAY=" + program.display() + " timeout 20 xdotool ";
    std::string window;
    ASSERT_TRUE(program.waitFor(
        [&] {
            // The window may appear late, so the search is repeated until it prints an id, which
            // is kept for the focus command.
            window = trimSpaces(runCommand(x + "search --onlyvisible --name '^Corvane' 2>/dev/null | head -1"));
            return !window.empty();
        },
        60000))
        << program.log();
    ASSERT_TRUE(program.waitFor(
        [&] {
            runCommand(x + "windowfocus --sync " + window + " 2>&1", &status);
            return status == 0;
        },
        20000));
    // No window is named, so the key goes to whichever has the focus; that is why focusing had to
    // succeed first.
    runCommand(x + "key --clearmodifiers q 2>&1", &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 20000)) << program.log();
    EXPECT_EQ(program.quit(), 0) << program.log() << program.output();
}
