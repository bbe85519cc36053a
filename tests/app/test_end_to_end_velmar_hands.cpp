// A DJ's hands on velmar, through the X server's pointer, while the mix is recorded: ECHO
// lights while the echo holds and not at rest; PLAY starts deck 1 and pauses it where it
// is; the recording's time is read off its top-bar value while it runs; a row of the file
// list dragged onto the sampler window's first slot fills the slot at a level that is
// heard, and a click on the slot plays it, heard in the recording.
//
// Every step waits on what the program reports (the deck status records, the recording's
// file growing), never on the clock.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/app/VelmarControls.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;
using namespace velmartest;

namespace {

const std::string kMusic = "/usr/share/asterisk/moh/";

long fileSize(const std::string& path) {
    return std::atol(runCommand("stat -c %s '" + path + "' 2>/dev/null").c_str());
}

}  // namespace

TEST(EndToEndVelmarHands, PausesFillsAndPlaysASamplerSlotAndTimesTheRecording) {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "ffmpeg"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    if (!fileExists(kMusic + "macroform-cold_day.wav"))
        GTEST_SKIP() << "the music of asterisk-moh-opsound-wav is not installed";

    // The deck's track and the one sound in the browsed folder, made before the program
    // starts so the file list shows it from the first.
    testsupport::TempDir music("cvn-hands");
    const std::string folder = music.file("crate");
    makeDirectories(folder);
    const std::string track = music.file("Cold Day.wav");
    const std::string sample = folder + "/System.wav";
    // Each copy carries exactly the tags written here (none of the source's, whatever the
    // installed package holds): the slot's title below is read from the sample's INFO list.
    struct Copy {
        std::string from, to, tags;
    };
    for (const Copy& c : {Copy{"macroform-cold_day.wav", track, ""},
                          Copy{"reno_project-system.wav", sample,
                               "-metadata artist='reno project' -metadata title='system'"}}) {
        int status = -1;
        runCommand("ffmpeg -v error -ss 20 -t 20 -i '" + kMusic + c.from + "' -map_metadata -1 " +
                       c.tags + " -af highpass=f=100,volume=0.5 -ar 44100 -ac 2 -c:a pcm_s16le '" +
                       c.to + "' 2>&1",
                   &status);
        ASSERT_EQ(status, 0) << c.to;
    }

    RemoteProgram::Options options;
    options.screen = "1280x720x24";
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings =
        "<SKIN>velmar</SKIN><SKINRESIZE>1.000</SKINRESIZE>"
        "<REMOTEALLOWFILECOMMANDS>true</REMOTEALLOWFILECOMMANDS>"
        "<CURRENTFOLDER0>" +
        folder + "/</CURRENTFOLDER0>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string xdotool = "DISPLAY=" + program.display() + " xdotool ";
    // The program takes the pointer once a tick, the last place only: each step waits a few
    // ticks (status records) so that every move and press reaches it where it was made.
    const auto ticks = [&] {
        const size_t from = program.records.size();
        return program.waitFor([&] { return program.records.size() >= from + 4 * 3; }, 30000);
    };
    const auto clickAt = [&](int x, int y) {
        runCommand(xdotool + "mousemove " + std::to_string(x) + " " + std::to_string(y) + " 2>&1");
        ASSERT_TRUE(ticks()) << program.report();
        runCommand(xdotool + "click 1 2>&1");
        ASSERT_TRUE(ticks()) << program.report();
    };
    const auto viewable = [&](const std::string& name) {
        const std::string info =
            runCommand("DISPLAY=" + program.display() + " xwininfo -name " + name + " 2>&1");
        return info.find("IsViewable") != std::string::npos ? info : std::string();
    };
    ASSERT_TRUE(program.waitFor([&] { return !viewable("Corvane").empty(); }, 60000));

    const std::vector<SkinControl> objects = velmarObjects();
    const SkinControl* play = nullptr;
    const SkinControl* echo = nullptr;
    for (const SkinControl& c : objects) {
        if (c.type != "button" || c.player != 0) continue;
        if (c.value == "pause") play = &c;
        if (c.value == "executescript") echo = &c;
    }
    ASSERT_NE(play, nullptr) << "velmar has no PLAY of deck 1";
    ASSERT_NE(echo, nullptr) << "velmar has no ECHO of deck 1";

    // The deck's track first: a deck sends its status once a tick only while it holds a
    // track, and those records are how the steps below know the program has seen them.
    ASSERT_TRUE(program.send("loadsong 0 \"" + track + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).lengthMs > 19000; }, 120000))
        << program.report();

    // ECHO: dark at rest, in the deck's colour while the echo holds, dark again after.
    const auto echoLit = [&] {
        return runCommand("DISPLAY=" + program.display() + " import -window root -crop 1x1+" +
                          std::to_string(echo->at.x + 2) + "+" + std::to_string(echo->at.y + 9) +
                          " -depth 8 txt:- 2>&1")
                   .find("#40AAFF") != std::string::npos;
    };
    ASSERT_TRUE(program.waitFor([&] { return !echoLit(); }, 30000)) << "ECHO is lit at rest";
    for (const bool lit : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(clickAt(echo->at.x + echo->at.w / 2, echo->at.y + echo->at.h / 2));
        // Away from the button, which shows its hover picture while the pointer is on it.
        runCommand(xdotool + "mousemove 1276 716 2>&1");
        EXPECT_TRUE(program.waitFor([&] { return echoLit() == lit; }, 30000))
            << "ECHO did not " << (lit ? "light" : "go dark") << " when pressed";
    }

    const std::string recording = program.folder().file("Hands.wav");
    ASSERT_TRUE(program.send("click record_quick,\"" + recording + "\""));
    ASSERT_TRUE(program.waitFor([&] { return fileExists(recording); }, 30000)) << program.report();

    // PLAY starts the deck, PLAY again pauses it where it is.
    ASSERT_NO_FATAL_FAILURE(clickAt(play->at.x + play->at.w / 2, play->at.y + play->at.h / 2));
    ASSERT_TRUE(program.waitFor(
        [&] { return program.deck(0).playing && program.deck(0).positionMs > 1500; }, 60000))
        << "PLAY did not start the deck\n"
        << program.report();
    // The recording's time as the top bar shows it, read while it runs: kept in a
    // variable that the settings file keeps.
    ASSERT_TRUE(program.send("setvar2 rectime record_quick,time 0\nsetpersistent rectime"));
    ASSERT_NO_FATAL_FAILURE(clickAt(play->at.x + play->at.w / 2, play->at.y + play->at.h / 2));
    ASSERT_TRUE(program.waitFor([&] { return !program.deck(0).playing; }, 60000))
        << "PLAY did not pause the playing deck\n"
        << program.report();
    const double pausedAt = program.deck(0).positionMs;
    EXPECT_GT(pausedAt, 1500) << "the deck went back instead of pausing";

    // The sampler window, and the folder's one row dragged from the file list onto slot 1.
    ASSERT_TRUE(program.send("click showwindow,_sampler"));
    std::string info;
    ASSERT_TRUE(program.waitFor([&] { return !(info = viewable("_sampler")).empty(); }, 30000));
    const auto field = [&](const std::string& key) {
        const size_t at = info.find(key);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + key.size());
    };
    const int slotX = field("Absolute upper-left X:") + 8 + 42;
    const int slotY = field("Absolute upper-left Y:") + 28 + 12;
    // The file list's first row, under its header.
    const int rowX = int(1280 * 0.3), rowY = int(720 * 0.63) + 28;
    const auto moveTo = [&](int x, int y, const char* then) {
        runCommand(xdotool + "mousemove " + std::to_string(x) + " " + std::to_string(y) + then +
                   " 2>&1");
        ASSERT_TRUE(ticks()) << program.report();
    };
    // Without a window manager the window shown last has the input focus: the main window
    // gets it back, as a DJ's click on it would, before the row is pressed.
    runCommand(xdotool + "search --name '^Corvane$' windowfocus 2>&1");
    ASSERT_TRUE(ticks());
    moveTo(rowX, rowY, " mousedown 1");
    moveTo(rowX + 20, rowY + 4, "");
    moveTo((rowX + slotX) / 2, (rowY + slotY) / 2, "");
    moveTo(slotX, slotY, "");
    moveTo(slotX, slotY, " mouseup 1");
    // The slot holds the file once its title shows: read like the recording's time.
    ASSERT_TRUE(program.send("setvar2 slottitle samplertext,trackinfo 0\nsetpersistent slottitle"));

    // Filled by hand, the slot plays at a level that is heard: a click on it plays it, and
    // three seconds of it reach the recording.
    ASSERT_TRUE(ticks());
    const long before = fileSize(recording);
    ASSERT_NO_FATAL_FAILURE(clickAt(slotX, slotY));
    ASSERT_TRUE(
        program.waitFor([&] { return fileSize(recording) > before + 3 * 44100 * 4; }, 60000))
        << "the recording stopped growing\n"
        << program.report();
    ASSERT_TRUE(program.send("click record_quick"));
    EXPECT_EQ(program.quit(), 0) << program.report();

    const std::string settings = readFileToString(program.userFolder() + "/config.xml");
    std::smatch time;
    const std::regex readTime("<NAME>rectime</NAME><VALUE>([^<]*)</VALUE>");
    EXPECT_TRUE(std::regex_search(settings, time, readTime)) << "no recording time was read\n"
                                                             << settings;
    if (!time.empty()) {
        EXPECT_NE(time[1].str().find_first_not_of("0:."), std::string::npos)
            << "the recording time stood at " << time[1];
    }
    // The file's own tags (the INFO list the copy above wrote) name it.
    EXPECT_NE(settings.find("<NAME>slottitle</NAME><VALUE>reno project - system</VALUE>"),
              std::string::npos)
        << "slot 1 does not hold the dropped row's file\n"
        << settings;

    // The slot's sound is in the recording, after the deck had paused.
    const std::vector<float> full = testsupport::decodeLeft(recording, 44100);
    const std::vector<float> coarse = testsupport::decodeLeft(recording, 2205);
    ASSERT_FALSE(full.empty());
    long at = 0;
    EXPECT_GT(testsupport::findInRecording(sample, full, coarse, 500, 1500, &at), 0.9)
        << "the sampler slot is not heard in the recording";
    EXPECT_GT(at, long(pausedAt / 1000 * 44100)) << "the slot is heard before it was clicked";
}
