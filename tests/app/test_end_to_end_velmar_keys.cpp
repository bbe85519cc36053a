// The first start's keyboard map on the real program under a real window manager (openbox),
// keys pressed through the X server as a DJ's hands press them, on decks 3 and 4 playing a
// track of 184 BPM: every action of the map that lasts while its key is held (the pitch
// bends, the cue, the wind of a paused deck) ends when its keys are let go, whether the
// modifier or the letter comes up first, and when Ctrl or Alt goes down over a held Shift
// layer. A bend that ran on would keep the deck's tempo off 184 BPM, a cue that stayed held
// would keep the deck from starting again, and a wind that ran on would keep the paused
// deck's position moving.
//
// Every step waits on what the deck status records say, with a bound, never on the clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/app/VelmarControls.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;
using namespace velmartest;

namespace {

constexpr double kTrackBpm = 184;

// What a held key does to its deck, and how the test sees it.
enum class Held {
    BendUp,    // the tempo rises while held
    BendDown,  // the tempo falls while held
    Cue,       // the playing deck stops at its cue point; held, it will not start again
    Wind,      // the paused deck's position moves while held
};

struct Row {
    const char* what;
    int deck;  // 2 or 3: the map's Shift layer drives decks 3 and 4
    Held held;
    std::vector<const char*> press;  // pressed in order; the held action then shows
    std::vector<const char*> over;   // pressed after it showed, over the held keys
    std::vector<const char*> release;
};

// The Shift layer's held keys, each let go modifier first and letter first; then Ctrl and
// Alt pressed over a held Shift layer (or under it), let go in both orders.
const std::vector<Row> kRows = {
    {"Shift+S bends deck 3 up", 2, Held::BendUp, {"shift", "s"}, {}, {"shift", "s"}},
    {"Shift+S bends deck 3 up", 2, Held::BendUp, {"shift", "s"}, {}, {"s", "shift"}},
    {"Shift+A bends deck 3 down", 2, Held::BendDown, {"shift", "a"}, {}, {"shift", "a"}},
    {"Shift+A bends deck 3 down", 2, Held::BendDown, {"shift", "a"}, {}, {"a", "shift"}},
    {"Shift+J bends deck 4 up", 3, Held::BendUp, {"shift", "j"}, {}, {"shift", "j"}},
    {"Shift+J bends deck 4 up", 3, Held::BendUp, {"shift", "j"}, {}, {"j", "shift"}},
    {"Shift+H bends deck 4 down", 3, Held::BendDown, {"shift", "h"}, {}, {"shift", "h"}},
    {"Shift+H bends deck 4 down", 3, Held::BendDown, {"shift", "h"}, {}, {"h", "shift"}},
    {"Shift+W cues deck 3", 2, Held::Cue, {"shift", "w"}, {}, {"shift", "w"}},
    {"Shift+W cues deck 3", 2, Held::Cue, {"shift", "w"}, {}, {"w", "shift"}},
    {"Shift+I cues deck 4", 3, Held::Cue, {"shift", "i"}, {}, {"shift", "i"}},
    {"Shift+I cues deck 4", 3, Held::Cue, {"shift", "i"}, {}, {"i", "shift"}},
    {"Shift+J winds paused deck 4", 3, Held::Wind, {"shift", "j"}, {}, {"shift", "j"}},
    {"Shift+J winds paused deck 4", 3, Held::Wind, {"shift", "j"}, {}, {"j", "shift"}},
    {"Ctrl over Shift+S", 2, Held::BendUp, {"shift", "s"}, {"ctrl"}, {"ctrl", "shift", "s"}},
    {"Ctrl over Shift+S", 2, Held::BendUp, {"shift", "s"}, {"ctrl"}, {"s", "ctrl", "shift"}},
    {"Ctrl under Shift+H", 3, Held::BendDown, {"ctrl", "shift", "h"}, {}, {"ctrl", "shift", "h"}},
    {"Ctrl under Shift+H", 3, Held::BendDown, {"ctrl", "shift", "h"}, {}, {"h", "shift", "ctrl"}},
    {"Alt over Shift+A", 2, Held::BendDown, {"shift", "a"}, {"alt"}, {"alt", "shift", "a"}},
    {"Alt over Shift+A", 2, Held::BendDown, {"shift", "a"}, {"alt"}, {"a", "alt", "shift"}},
    {"Alt over Shift+I", 3, Held::Cue, {"shift", "i"}, {"alt"}, {"shift", "alt", "i"}},
    {"Alt over Shift+I", 3, Held::Cue, {"shift", "i"}, {"alt"}, {"i", "shift", "alt"}},
    {"Alt over Shift+J winding", 3, Held::Wind, {"shift", "j"}, {"alt"}, {"alt", "j", "shift"}},
    {"Alt over Shift+J winding", 3, Held::Wind, {"shift", "j"}, {"alt"}, {"j", "shift", "alt"}},
};

// The keys' names, each after the word (an xdotool command) when one is given.
std::string keys(const std::string& word, const std::vector<const char*>& names) {
    std::string line;
    for (const char* k : names) line += (word.empty() ? " " : " " + word + " ") + k;
    return line;
}

}  // namespace

TEST(EndToEndVelmarKeys, HeldLayerKeysEndWhenLetGoInEitherOrder) {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "ffmpeg"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    // The mixer's header strip: a point no object covers.
    const int blankX = kMixerHeaderX, blankY = kMixerHeaderY;
    ASSERT_EQ(controlsNear(velmarObjects(), blankX, blankY), "") << "covers the mixer's header";

    // Ten minutes of a tone whose tag gives its tempo: the decks never reach its end, and
    // their tempo is known from the load on, with no analysis to wait for. Made whole
    // before the program starts, so that nothing of it reads a file half written.
    testsupport::TempDir music("cvn-keys");
    const std::string track = music.file("Tone.mp3");
    int status = -1;
    runCommand(
        "ffmpeg -v error -f lavfi -i sine=frequency=220:duration=600 -ac 1 -b:a 32k "
        "-id3v2_version 3 -metadata TBPM=184 '" +
            track + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0);

    RemoteProgram::Options options;
    options.screen = "1280x720x24";
    options.windowManager = true;
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings =
        "<SKIN>velmar</SKIN><SKINRESIZE>1.000</SKINRESIZE><HIDCONFIG4><DEVICENAME>Keyboard"
        "</DEVICENAME><DEVICENUMBER>0</DEVICENUMBER><CONFIGNAME>keyboard_default.xml"
        "</CONFIGNAME></HIDCONFIG4>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);

    const std::string xdotool = "DISPLAY=" + program.display() + " timeout 20 xdotool ";
    const std::string window = program.waitForWindow("Corvane");
    ASSERT_FALSE(window.empty()) << program.report();
    runCommand(xdotool + "windowactivate --sync " + window + " 2>&1");
    const auto ticks = [&] {
        const size_t from = program.records.size();
        return program.waitFor([&] { return program.records.size() >= from + 2 * 3; }, 30000);
    };
    for (int deck : {2, 3}) {
        ASSERT_TRUE(program.send("loadsong " + std::to_string(deck) + " \"" + track + "\""));
        ASSERT_TRUE(program.waitFor(
            [&] {
                return program.deck(deck).lengthMs > 590000 &&
                       std::fabs(program.deck(deck).bpm - kTrackBpm) < 0.005;
            },
            30000))
            << "deck " << deck + 1
            << " did not load the track at its tagged tempo: " << program.deck(deck).lengthMs
            << " ms at " << program.deck(deck).bpm << " BPM\n"
            << program.report();
    }
    // The keys go to the decks, not to a list: a press on the empty header, as a DJ's
    // first click on the window would.
    runCommand(xdotool + "mousemove " + std::to_string(blankX) + " " + std::to_string(blankY) +
               " 2>&1");
    ASSERT_TRUE(ticks()) << program.report();
    runCommand(xdotool + "click 1 2>&1");
    ASSERT_TRUE(ticks()) << program.report();

    const auto key = [&](const std::string& line) {
        runCommand(xdotool + line + " 2>&1", &status);
        return status == 0;
    };
    const auto at184 = [&](int deck) {
        return std::fabs(program.deck(deck).bpm - kTrackBpm) < 0.005;
    };
    const auto playsAt184 = [&](int deck) { return program.deck(deck).playing && at184(deck); };
    // Shift+Q starts deck 3, Shift+U deck 4; Shift+T and Shift+Y pause and start them.
    const auto start = [&](int deck) { return key(deck == 2 ? "key shift+q" : "key shift+u"); };
    const auto pause = [&](int deck) { return key(deck == 2 ? "key shift+t" : "key shift+y"); };
    for (int deck : {2, 3}) {
        ASSERT_TRUE(start(deck));
        ASSERT_TRUE(program.waitFor([&] { return program.deck(deck).playing; }, 30000))
            << "Shift+" << (deck == 2 ? "Q" : "U") << " did not start deck " << deck + 1 << "\n"
            << program.report();
    }
    // The deck's position stands still over this many of its records in a row.
    const auto standsStill = [&](int deck, int records) {
        size_t next = program.records.size();
        int same = 0;
        double last = -1;
        return program.waitFor(
            [&] {
                for (; next < program.records.size(); ++next) {
                    const testsupport::RemoteDeckStatus& r = program.records[next];
                    if (r.deck != deck) continue;
                    same = r.positionMs == last ? same + 1 : 0;
                    last = r.positionMs;
                }
                return same >= records;
            },
            30000);
    };

    for (const Row& row : kRows) {
        const int d = row.deck;
        SCOPED_TRACE(std::string(row.what) + ", let go in the order" + keys("", row.release));
        // Both decks play at the track's tempo before each row.
        ASSERT_TRUE(program.waitFor([&] { return playsAt184(2) && playsAt184(3); }, 30000))
            << program.report();
        double before = 0;
        if (row.held == Held::Wind) {
            ASSERT_TRUE(pause(d));
            ASSERT_TRUE(program.waitFor([&] { return !program.deck(d).playing; }, 30000));
            ASSERT_TRUE(standsStill(d, 3)) << "the paused deck kept moving";
            before = program.deck(d).positionMs;
        }

        ASSERT_TRUE(key(keys("keydown", row.press)));
        switch (row.held) {
            case Held::BendUp:
                ASSERT_TRUE(
                    program.waitFor([&] { return program.deck(d).bpm > kTrackBpm + 0.5; }, 30000))
                    << "the bend did not start\n"
                    << program.report();
                break;
            case Held::BendDown:
                ASSERT_TRUE(
                    program.waitFor([&] { return program.deck(d).bpm < kTrackBpm - 0.5; }, 30000))
                    << "the bend did not start\n"
                    << program.report();
                break;
            case Held::Cue:
                ASSERT_TRUE(program.waitFor([&] { return !program.deck(d).playing; }, 30000))
                    << "the cue did not stop the deck\n"
                    << program.report();
                break;
            case Held::Wind:
                ASSERT_TRUE(program.waitFor(
                    [&] { return program.deck(d).positionMs > before + 200; }, 30000))
                    << "the paused deck did not wind on\n"
                    << program.report();
                break;
        }
        if (!row.over.empty()) {
            ASSERT_TRUE(key(keys("keydown", row.over)));
        }
        ASSERT_TRUE(key(keys("keyup", row.release)));

        switch (row.held) {
            case Held::BendUp:
            case Held::BendDown:
                EXPECT_TRUE(program.waitFor([&] { return at184(d); }, 30000))
                    << "the bend ran on: deck " << d + 1 << " stands at " << program.deck(d).bpm
                    << " BPM\n"
                    << program.report();
                break;
            case Held::Cue:
                // A cue still held keeps the deck from starting.
                ASSERT_TRUE(start(d));
                EXPECT_TRUE(program.waitFor([&] { return program.deck(d).playing; }, 30000))
                    << "deck " << d + 1 << " did not start again after its cue was let go\n"
                    << program.report();
                break;
            case Held::Wind:
                EXPECT_TRUE(standsStill(d, 10)) << "the wind ran on: deck " << d + 1 << " at "
                                                << program.deck(d).positionMs / 1000 << " s\n"
                                                << program.report();
                EXPECT_TRUE(at184(d));
                ASSERT_TRUE(pause(d));
                EXPECT_TRUE(program.waitFor([&] { return program.deck(d).playing; }, 30000))
                    << "deck " << d + 1 << " did not start again after its wind\n"
                    << program.report();
                break;
        }
        if (HasFailure()) break;
    }
    EXPECT_EQ(program.quit(), 0) << program.report();
}
