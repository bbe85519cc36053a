// Every control of velmar's main window is alive: with a track in every deck, each button is
// clicked and each slider, knob and jog wheel pressed at its centre and dragged, through the
// X server (the window's own input path), and each must change something one can observe:
// the picture on the screen (a value, a lit state, a text, a tab, a popup, a window) or a
// dialog the program asked (its answers file is opened). The test names every control that
// changed nothing, every control that lies outside the window and every one whose centre a
// later object covers.
//
// The program runs on the reference rasteriser, with tooltips off and the decks paused, so
// the screen stands still between presses except for the clock, the processor load and the
// meters, which are masked. A press counts as seen within a number of the program's ticks
// (its status records), never within a time.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/app/VelmarControls.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would rename names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using testsupport::RemoteProgram;
using testsupport::runCommand;
using namespace velmartest;

namespace {

bool isControl(const SkinControl& c) {
    if (c.value.empty() || c.percent) return false;
    // Meters are sliders that only show.
    if (c.value.rfind("vu_", 0) == 0) return false;
    return c.type == "button" || c.type == "slider" || c.type == "knob" || c.type == "jogwheel";
}

bool takesInput(const SkinControl& c) {
    return isControl(c) || c.type == "listbox" || c.type == "textbox" || c.type == "movewindow";
}

// What changes by itself while the decks stand: clock, processor load, meters, spectra.
bool movesByItself(const SkinControl& c) {
    return c.value == "currenttime" || c.value == "cpuusage" || c.value.rfind("vu_", 0) == 0 ||
           c.value == "spectrum" || c.value == "playerspectrum";
}

// How many of the program's ticks a press may take to show. The screen stands still
// otherwise, so only a control that changes nothing waits this long; a change that goes
// through the sound thread can lag the press by many ticks on a busy machine.
constexpr int kChangeTicks = 90;

// The root window's pixels through Xlib, and the top-level windows that are mapped.
class RootScreen {
public:
    explicit RootScreen(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~RootScreen() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }
    std::vector<uint32_t> grab(int& w, int& h) {
        XWindowAttributes a{};
        XGetWindowAttributes(d_, DefaultRootWindow(d_), &a);
        w = a.width;
        h = a.height;
        std::vector<uint32_t> pixels;
        XImage* image = XGetImage(d_, DefaultRootWindow(d_), 0, 0, unsigned(w), unsigned(h),
                                  AllPlanes, ZPixmap);
        if (!image) return pixels;
        pixels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[size_t(y) * size_t(w) + size_t(x)] = uint32_t(XGetPixel(image, x, y));
        XDestroyImage(image);
        return pixels;
    }
    std::vector<Window> mapped() {
        std::vector<Window> out;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return out;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable)
                out.push_back(children[i]);
        }
        if (children) XFree(children);
        return out;
    }

private:
    Display* d_;
};

// Opening the answers file is how a dialog shows itself in a run no one watches.
class DialogWatch {
public:
    explicit DialogWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    ~DialogWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool asked() {
        bool any = false;
        char buffer[4096];
        while (fd_ >= 0 && read(fd_, buffer, sizeof buffer) > 0) any = true;
        return any;
    }

private:
    int fd_;
};

class Sweep {
public:
    Sweep(RemoteProgram& p, RootScreen& s, std::vector<Rect> masks)
        : program(p), screen(s), masks_(std::move(masks)) {}
    RemoteProgram& program;
    RootScreen& screen;

    // Waits for this many ticks of the program: four records come each tick.
    bool ticks(int n) {
        const size_t from = program.records.size();
        return program.waitFor([&] { return program.records.size() >= from + size_t(4 * n); },
                               60000);
    }
    std::vector<uint32_t> shot() { return screen.grab(w_, h_); }
    bool same(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) const {
        if (a.size() != b.size()) return false;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (differsAt(a, b, x, y)) return false;
        return true;
    }
    // The smallest rectangle holding every unmasked pixel where two pictures differ.
    Rect differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) const {
        if (a.size() != b.size()) return {0, 0, w_, h_};
        int x0 = w_, y0 = h_, x1 = -1, y1 = -1;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (differsAt(a, b, x, y)) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y);
                    x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
        return x1 < 0 ? Rect{} : Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
    }
    // The screen once two pictures a few ticks apart agree; empty when it never stood still.
    // A screen that never stood still leaves in `moving` where its last two pictures
    // differed, for the report.
    std::vector<uint32_t> still(int tries = 40) {
        moving = {};
        std::vector<uint32_t> previous = shot();
        for (; tries > 0; --tries) {
            if (!ticks(3)) return {};
            std::vector<uint32_t> now = shot();
            if (same(previous, now)) return now;
            moving = differing(previous, now);
            previous = std::move(now);
        }
        return {};
    }
    Rect moving;
    // Waits up to a number of ticks for the screen to differ from `before`.
    bool changes(const std::vector<uint32_t>& before, int boundTicks) {
        for (int t = 0; t < boundTicks; t += 2) {
            if (!ticks(2)) return false;
            if (!same(before, shot())) return true;
        }
        return false;
    }
    void xdotool(const std::string& args) {
        runCommand("DISPLAY=" + program.display() + " xdotool " + args + " 2>&1");
    }

private:
    bool differsAt(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int x,
                   int y) const {
        const size_t i = size_t(y) * size_t(w_) + size_t(x);
        if (a[i] == b[i]) return false;
        for (const Rect& m : masks_)
            if (m.contains(x, y)) return false;
        return true;
    }
    std::vector<Rect> masks_;
    int w_ = 0, h_ = 0;
};

std::string listed(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

}  // namespace

// Placement, from the file: every control inside the 1280 x 720 window, and its centre not
// under a later object that takes the press.
TEST(EndToEndVelmarLayout, ControlsLieInsideTheWindowAndUncovered) {
    const std::vector<SkinControl> objects = velmarObjects();
    ASSERT_GT(objects.size(), 100u);
    std::vector<std::string> misplaced;
    for (size_t i = 0; i < objects.size(); ++i) {
        const SkinControl& c = objects[i];
        if (!isControl(c)) continue;
        if (c.at.w <= 0 || c.at.h <= 0 || c.at.x < 0 || c.at.y < 0 || c.at.x + c.at.w > 1280 ||
            c.at.y + c.at.h > 720)
            misplaced.push_back(c.name() + " lies outside the window");
        const int cx = c.at.x + c.at.w / 2, cy = c.at.y + c.at.h / 2;
        for (size_t j = i + 1; j < objects.size(); ++j)
            if (takesInput(objects[j]) && !objects[j].percent && objects[j].at.contains(cx, cy))
                misplaced.push_back(c.name() + " sits under " + objects[j].name());
    }
    EXPECT_TRUE(misplaced.empty()) << listed(misplaced);
}

// One program per part of the window: the top bar and mixer (controls of no deck), and each
// deck's controls.
class EndToEndVelmarSweep : public ::testing::TestWithParam<int> {};

TEST_P(EndToEndVelmarSweep, EveryControlChangesSomething) {
    const auto started = std::chrono::steady_clock::now();
    const int part = GetParam();  // -1: no deck; else the deck
    for (const char* tool : {"Xvfb", "xdotool", "sox"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    const std::vector<SkinControl> objects = velmarObjects();
    std::vector<Rect> masks;
    // A deck's controls show nothing in the browser's lists, which fill in (lengths, tags) at
    // their own pace: they are masked for the decks.
    for (const SkinControl& o : objects)
        if (movesByItself(o) || (part >= 0 && o.type == "listbox")) masks.push_back(o.at);

    RemoteProgram::Options options;
    options.screen = "1280x720x24";
    // The browser opens on a folder of its own tracks, so a deck's LOAD has rows to load from.
    const std::string browse =
        "/tmp/cvn-sweep-browse-" + std::to_string(getpid()) + "-" + std::to_string(part + 1);
    ASSERT_TRUE(makeDirectories(browse));
    for (int k = 0; k < 6; ++k) {
        int status = -1;
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + browse + "/browse" + std::to_string(k) +
                       ".wav' synth 5 sine " + std::to_string(300 + 50 * k) + " 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
    }
    struct RemoveFolder {
        std::string path;
        ~RemoveFolder() { runCommand("rm -rf '" + path + "'"); }
    } removeBrowse{browse};
    const std::string answers =
        "/tmp/cvn-sweep-answers-" + std::to_string(getpid()) + "-" + std::to_string(part + 1);
    options.environment = {"CVN_GRAPHICS_DEVICE=reference", "CVN_DIALOG_ANSWERS=" + answers};
    options.settings =
        "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>\n<SHOWTOOLTIPS>no</SHOWTOOLTIPS>\n"
        "<CURRENTFOLDER0>" +
        browse + "</CURRENTFOLDER0>";
    ASSERT_TRUE(writeFileAtomic(answers, "cancel\n"));
    struct Remove {
        std::string path;
        ~Remove() { unlink(path.c_str()); }
    } removeAnswers{answers};
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    RootScreen screen(program.display());
    ASSERT_TRUE(screen.ok()) << "the X server does not take a second client";
    DialogWatch dialogs(answers);
    Sweep sweep(program, screen, masks);

    // A track in every deck: a tone pulsing at a tempo of its own (120, 135, 150 and 165
    // beats a minute), so tempo, sync and waveform have something to show.
    for (int d = 0; d < 4; ++d) {
        const std::string track = program.folder().file("deck" + std::to_string(d) + ".wav");
        int status = -1;
        runCommand("sox -n -r 44100 -c 2 -b 16 '" + track + "' synth 30 sine " +
                       std::to_string(220 * (d + 1)) + " tremolo " + std::to_string(2 + 0.25 * d) +
                       " 80 vol 0.5 2>&1",
                   &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(program.send("loadsong " + std::to_string(d) + " \"" + track + "\""));
    }
    ASSERT_TRUE(program.waitFor(
        [&] {
            int named = 0;
            for (const auto& r : program.records) named += r.hasFileName;
            return named >= 4;
        },
        120000));

    // The tracks' analysis draws their waveforms and tempos first, in steps that can pause
    // for a few ticks: the screen must stand still twice, some ticks apart.
    ASSERT_FALSE(sweep.still(200).empty()) << "the screen never stood still";
    sweep.ticks(20);
    ASSERT_FALSE(sweep.still(200).empty()) << "the screen never stood still";

    std::vector<std::string> dead;
    int pressed = 0;
    const auto send = [&](const std::string& line) { program.send(line); };
    // What a control needs before its press can show anything: a selected row for LOAD, a
    // running loop for the loop-length buttons, a loop in point behind the play position for
    // OUT. Sent before the picture the press is compared with.
    const auto prepare = [&](const SkinControl& c) {
        const std::string deck = " " + std::to_string(c.player);
        if (c.value == "keyboard" && c.specifier == "plbrowse_load") {
            // A row near the top of the file list (63% down, in the middle of its width).
            sweep.xdotool("mousemove 630 " + std::to_string(720 * 63 / 100 + 30) + " click 1");
        } else if (c.value == "crossfaderselection") {
            // A deck already on this side: it goes to another first.
            send("click crossfaderselection," +
                 std::string(c.specifier == "left" ? "right" : "left") + deck);
        } else if (c.value == "looplength_multiply") {
            send("click loop,4" + deck);
        } else if (c.value == "loop_setout") {
            // "always": a plain IN would cancel the in point the sweep's IN press left. The
            // deck plays until its position has moved on from there (on a busy machine the
            // sound may take many ticks to start), and stands again before the picture.
            const double in = program.deck(c.player).positionMs;
            send("click loop_setin,always" + deck);
            send("click play" + deck);
            program.waitFor([&] { return program.deck(c.player).positionMs > in + 500; }, 60000);
            send("click pause" + deck);
            program.waitFor([&] { return !program.deck(c.player).playing; }, 60000);
        }
        sweep.ticks(2);
        sweep.xdotool("mousemove " + centreOf(c));
    };
    // And what undoes it: the loop is left. Automix (karaoke turns it on too) and the line
    // input are switched off again by a second press (their buttons toggle): automix would
    // keep starting decks, and a line input's time runs with the frames it receives, which
    // on a busy machine can start, or stall and come in bursts, well after the press, so the
    // screen may look still for a moment and move again later.
    const auto tidy = [&](const SkinControl& c) {
        if (c.value == "looplength_multiply" || c.value == "loop_setout")
            send("click loop " + std::to_string(c.player));
        const bool automix = c.value == "autoadvance" || c.value == "karaokemode";
        if (automix || c.value == "lineinput") {
            sweep.xdotool("mousemove " + centreOf(c) + " click 1");
            sweep.ticks(3);
        }
        if (automix)
            for (int d = 0; d < 4; ++d)
                if (program.deck(d).playing) send("click pause " + std::to_string(d));
    };
    // Presses a control at its centre; true when something could be seen to change. What
    // the press saw on the way goes into `pressNote`, for the report of a dead control.
    std::string pressNote;
    const auto press = [&](const SkinControl& c, const std::vector<uint32_t>& before) {
        pressNote.clear();
        const std::vector<Window> windowsBefore = screen.mapped();
        dialogs.asked();
        ++pressed;
        bool changed = false;
        if (c.type == "button" && c.value == "tapbpm") {
            // One tap only starts the count: four at 140 beats a minute, a tempo no deck has.
            sweep.xdotool("click --repeat 4 --delay 428 1");
            changed = sweep.changes(before, kChangeTicks);
        } else if (c.type == "button" && c.value.rfind("button_bend", 0) == 0) {
            // A bend acts only while it is held.
            sweep.xdotool("mousedown 1");
            changed = sweep.changes(before, kChangeTicks);
            sweep.xdotool("mouseup 1");
        } else if (c.type == "button") {
            sweep.xdotool("click 1");
            changed = sweep.changes(before, kChangeTicks);
        } else if (c.type == "jogwheel") {
            // Dragging a platter upwards scratches forwards (a paused deck at the track's
            // start has nowhere to go backwards). The hand moves in steps, each seen by its
            // own tick, and rests on the platter until the deck has moved: the deck only
            // chases the platter while it is held, so a drag whose moves and release reach
            // the program together (a busy machine delivers them in one batch) moves nothing.
            const double from = program.deck(c.player).positionMs;
            sweep.xdotool("mousedown 1");
            for (int step = 0; step < 8; ++step) {
                sweep.xdotool("mousemove_relative -- 0 -16");
                sweep.ticks(1);
            }
            // The whole drag scratches about 128 ms; a few milliseconds would not show.
            program.waitFor([&] { return program.deck(c.player).positionMs >= from + 100; }, 30000);
            pressNote = " (held, the deck went from " + std::to_string(int(from)) + " to " +
                        std::to_string(int(program.deck(c.player).positionMs)) + " ms)";
            sweep.xdotool("mouseup 1");
            changed = sweep.changes(before, kChangeTicks);
        } else {
            // Pressed at the centre and dragged along the long side (knobs upward), one way
            // and, if that end was reached already, the other.
            const bool across = c.type == "slider" && c.at.w > c.at.h;
            for (int sign : {-1, 1}) {
                const int dx = across ? sign * 12 : 0, dy = across ? 0 : sign * 12;
                // Each way starts from the centre: the first drag may have left the pointer
                // off a small knob.
                sweep.xdotool("mousemove " + centreOf(c) + " mousedown 1 mousemove_relative -- " +
                              std::to_string(dx) + " " + std::to_string(dy) + " mouseup 1");
                // A change the first way that shows late is still seen while the second
                // way is waited for: the picture is always compared with the one before.
                changed = sweep.changes(before, sign < 0 ? 12 : kChangeTicks);
                if (changed) break;
            }
        }
        changed = changed || dialogs.asked() || screen.mapped() != windowsBefore;
        // Back to a still screen: popups and windows the press opened go, decks stop.
        if (screen.mapped() != windowsBefore) {
            sweep.xdotool("key Escape");
            // A popup menu closes on Escape (it never takes the focus); a focus moved on by
            // hand closes it too. Unmapped behind the program's back it would stay open to
            // the program, and the next menu would not show.
            for (Window w : screen.mapped())
                if (std::find(windowsBefore.begin(), windowsBefore.end(), w) == windowsBefore.end())
                    sweep.xdotool("windowfocus --sync " + std::to_string(w));
            sweep.xdotool("search --name '^Corvane$' windowfocus --sync");
            sweep.ticks(3);
            for (Window w : screen.mapped())
                if (std::find(windowsBefore.begin(), windowsBefore.end(), w) == windowsBefore.end())
                    sweep.xdotool("windowunmap --sync " + std::to_string(w));
        }
        for (int d = 0; d < 4; ++d)
            if (program.deck(d).playing) program.send("click pause " + std::to_string(d));
        return changed;
    };

    // Minimising hides the window the sweep clicks on, and quitting ends the program:
    // those two come last.
    // However slow the machine, the sweep ends within its budget, inside ctest's limit
    // (20 minutes, 80 under ThreadSanitizer) with time to quit, naming the controls it did
    // not reach, rather than being killed without a word. The budget stretches with the
    // sanitizer and a busy machine, up to that limit less ten minutes.
    const double budgetS =
        std::min(510 * testsupport::sanitizerStretch() * testsupport::machineLoadStretch(),
                 testsupport::sanitizerStretch() > 1 ? 4200.0 : 600.0);
    const auto budgetEnd = started + std::chrono::seconds(int(budgetS));
    std::vector<std::string> unreached;
    const SkinControl *minimize = nullptr, *quit = nullptr;
    for (const SkinControl& c : objects) {
        if (!isControl(c) || c.player != part) continue;
        if (c.value == "minimize" || c.value == "quit") {
            (c.value == "quit" ? quit : minimize) = &c;
            continue;
        }
        if (std::chrono::steady_clock::now() > budgetEnd) {
            unreached.push_back(c.name());
            continue;
        }
        // The pointer rests on the control first, so its hover frame is in the picture
        // taken before the press.
        sweep.xdotool("mousemove " + centreOf(c));
        prepare(c);
        const std::vector<uint32_t> before = sweep.still();
        if (before.empty()) {
            const Rect& m = sweep.moving;
            dead.push_back(c.name() + ": the screen did not stand still before it (it changed at " +
                           std::to_string(m.x) + "," + std::to_string(m.y) + " " +
                           std::to_string(m.w) + "x" + std::to_string(m.h) + ")");
            continue;
        }
        const bool alive = press(c, before);
        tidy(c);
        if (!alive) {
            dead.push_back(c.name() + pressNote);
        } else if (sweep.still().empty()) {
            // It set something moving (an input, a deck): pressed again, that stops.
            sweep.xdotool("mousemove " + centreOf(c) + " click 1");
        }
    }
    if (part == -1) {
        // Minimising takes the main window off the screen; mapped again, it comes back.
        ASSERT_NE(minimize, nullptr);
        ASSERT_NE(quit, nullptr);
        sweep.xdotool("mousemove " + centreOf(*minimize));
        const std::vector<uint32_t> before = sweep.still();
        sweep.xdotool("click 1");
        ++pressed;
        if (before.empty() || !sweep.changes(before, kChangeTicks))
            dead.push_back(minimize->name());
        sweep.xdotool("search --name '^Corvane$' windowmap --sync");
        EXPECT_FALSE(sweep.still().empty()) << "the main window did not come back";
        // The quit button ends the program cleanly.
        sweep.xdotool("mousemove " + centreOf(*quit) + " click 1");
        ++pressed;
        const int exitCode = program.waitExit(60000);
        if (exitCode == -1000) dead.push_back(quit->name());
        EXPECT_EQ(exitCode, 0) << program.log() << program.output();
    } else {
        EXPECT_EQ(program.quit(), 0) << program.log() << program.output();
    }
    EXPECT_TRUE(unreached.empty()) << unreached.size() << " controls not reached within the "
                                   << "sweep's time:\n"
                                   << listed(unreached);
    EXPECT_GT(pressed + int(unreached.size()), 20);
    EXPECT_TRUE(dead.empty()) << dead.size() << " of " << pressed << " controls changed nothing:\n"
                              << listed(dead);
}

INSTANTIATE_TEST_SUITE_P(Parts, EndToEndVelmarSweep, ::testing::Values(-1, 0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("TopBarAndMixer")
                                                   : "Deck" + std::to_string(info.param + 1);
                         });
