// The real program with its default skin velmar under a real window manager (openbox) on a
// virtual display, as on a DJ's desktop, driven through the X server: the pointer rests on
// each control until its tooltip shows, the ADD TO menu opens and closes (a press elsewhere,
// Escape), and text is typed into the search field. The program must be alive afterwards,
// the manager must have left tooltips and menus alone (they are override-redirect windows,
// never framed), the keys must have reached the search field (the search left the start's
// folder, which the history then holds, and the settings keep that folder, not the search),
// and no X error may have ended anything. Emptying the search, and starting the program
// again, show the folder pane's tree as it was at the start.
//
// Every wait is on an event (a window mapped or unmapped, the program's own answer), with a
// bound. The tooltips of the controls of no deck and of deck 1 are waited for; decks 2 to 4
// repeat deck 1's controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/app/VelmarControls.h"
#include "tests/support/AudioCompare.h"
#include "tests/support/RemoteProgram.h"
#include "tests/support/TestSupport.h"

// Last: Xlib's macros (None, Bool, Status) would rename names in the headers above.
#include "tests/app/ScreenTransients.h"

using testsupport::RemoteProgram;
using testsupport::runCommand;
using namespace velmartest;

namespace {

constexpr const char* kTyped = "corvane72";

// A point of the main window that no object covers: resting there shows no tooltip.
bool blankPoint(const std::vector<SkinControl>& objects, int& x, int& y) {
    for (y = 700; y > 20; y -= 7)
        for (x = 1260; x > 20; x -= 7) {
            bool covered = false;
            for (const SkinControl& o : objects)
                covered =
                    covered || Rect{o.at.x - 4, o.at.y - 4, o.at.w + 8, o.at.h + 8}.contains(x, y);
            if (!covered) return true;
        }
    return false;
}

// A window's place and size on the screen, as xwininfo gives them (its client area).
struct Geometry {
    int x = -1, y = -1, w = 0, h = 0;
};

Geometry geometryOf(const std::string& display, const std::string& window) {
    const std::string info = runCommand("DISPLAY=" + display + " xwininfo -id " + window + " 2>&1");
    const auto field = [&](const std::string& key) {
        const size_t at = info.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:")};
}

// The screen's pixels in a rectangle, as text to compare.
std::string pixelsAt(const std::string& display, int x, int y, int w, int h) {
    return runCommand("DISPLAY=" + display + " import -window root -crop " + std::to_string(w) +
                      "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                      " -depth 8 txt:- 2>&1");
}

// Asks the window manager to maximise a window (or to restore it), as its title bar's
// button does.
bool maximise(const std::string& display, const std::string& window, bool on = true) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::strtoul(window.c_str(), nullptr, 10);
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;  // add or remove
    e.xclient.data.l[1] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = long(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 1;  // from an application
    const bool sent = XSendEvent(d, DefaultRootWindow(d), False,
                                 SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
    XCloseDisplay(d);
    return sent;
}

// velmar at zoom 1 under openbox on a screen of 1920 x 1080, drawn by the reference
// rasteriser.
RemoteProgram::Options velmarAtZoom1OnADesktop() {
    RemoteProgram::Options options;
    options.screen = "1920x1080x24";
    options.windowManager = true;
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings = "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>";
    return options;
}

// A panel along the screen's bottom edge, as a desktop's task bar: the window manager takes
// its height off the work area. It stays while the object lives.
class BottomPanel {
public:
    BottomPanel(const std::string& display, int screenWidth, int screenHeight, int height)
        : d_(XOpenDisplay(display.c_str())) {
        if (!d_) return;
        const Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, screenHeight - height,
                                             unsigned(screenWidth), unsigned(height), 0, 0, 0);
        Atom dock = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
        // Left, right, top, bottom, then the start and end of each along its edge.
        long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screenWidth - 1};
        XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
        XMapWindow(d_, w);
        XFlush(d_);
    }
    ~BottomPanel() {
        if (d_) XCloseDisplay(d_);
    }
    BottomPanel(const BottomPanel&) = delete;
    BottomPanel& operator=(const BottomPanel&) = delete;
    bool ok() const { return d_ != nullptr; }

private:
    Display* d_;
};

// The work area the window manager announces on the root window (that of the first desktop).
Geometry workArea(const std::string& display) {
    const std::string text = runCommand("DISPLAY=" + display + " xprop -root _NET_WORKAREA 2>&1");
    Geometry g;
    const size_t at = text.find(" = ");
    if (at == std::string::npos ||
        std::sscanf(text.c_str() + at + 3, "%d, %d, %d, %d", &g.x, &g.y, &g.w, &g.h) != 4)
        return {};
    return g;
}

// A shown window's place and size; an unmapped one has none (x = -1).
Geometry shownGeometry(const std::string& display, const std::string& window) {
    const std::string info = runCommand("DISPLAY=" + display + " xwininfo -id " + window + " 2>&1");
    if (info.find("IsViewable") == std::string::npos) return {};
    return geometryOf(display, window);
}

}  // namespace

TEST(EndToEndVelmarDesktop, TooltipsMenusAndTypingUnderAWindowManager) {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xprop"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    const std::vector<SkinControl> objects = velmarObjects();
    int blankX = 0, blankY = 0;
    ASSERT_TRUE(blankPoint(objects, blankX, blankY)) << "no point of the window is free";

    RemoteProgram::Options options;
    options.screen = "1280x720x24";
    options.windowManager = true;
    options.jack = false;
    options.environment = {"CVN_GRAPHICS_DEVICE=reference"};
    options.settings =
        "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>\n<SHOWTOOLTIPS>yes</SHOWTOOLTIPS>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    Transients transients(program.display());
    ASSERT_TRUE(transients.ok());
    const std::string xdotool = "DISPLAY=" + program.display() + " xdotool ";

    // The main window, framed by the manager, and focused once, as a click on it would.
    const std::string mainWindow = program.waitForWindow("Corvane");
    ASSERT_FALSE(mainWindow.empty()) << program.report();
    runCommand(xdotool + "windowactivate --sync " + mainWindow + " 2>&1");
    const auto pointAt = [&](int x, int y) {
        runCommand(xdotool + "mousemove --window " + mainWindow + " " + std::to_string(x) + " " +
                   std::to_string(y) + " 2>&1");
    };
    // Waits up to a bound for the transient windows to reach a state.
    const auto waitTransients = [&](const std::function<bool(const Transients::Seen&)>& state,
                                    double boundMs = 15000) {
        return program.waitFor([&] { return state(transients.now()); }, boundMs);
    };
    const auto noTooltip = [](const Transients::Seen& s) { return s.tooltips == 0; };

    // The folder pane as the screen shows it, once it stands still (two looks alike), with
    // the pointer on a free spot so that no tooltip lies over it.
    const auto folderPane = [&](const std::string& window) {
        pointAt(blankX, blankY);
        std::string now, before;
        program.waitFor(
            [&] {
                if (!waitTransients(noTooltip, 1000)) return false;
                const Geometry g = geometryOf(program.display(), window);
                before = now;
                now = pixelsAt(program.display(), g.x + 6, g.y + 455, 200, 258);
                return now == before;
            },
            30000);
        return now;
    };
    // The start's folder tree, before anything was typed.
    const std::string tree = folderPane(mainWindow);

    const SkinControl* addTo = nullptr;
    const SkinControl* search = nullptr;
    for (const SkinControl& c : objects) {
        if (c.value == "addtoplaylistmenu") addTo = &c;
        if (c.type == "textbox" && c.value == "searchfield") search = &c;
    }
    ASSERT_NE(addTo, nullptr);
    ASSERT_NE(search, nullptr);

    // Every control of no deck and of deck 1 that has a tooltip, its centre uncovered.
    std::vector<const SkinControl*> hovered;
    for (size_t i = 0; i < objects.size(); ++i) {
        const SkinControl& c = objects[i];
        if (c.tooltip.empty() || c.player > 0 || c.at.w <= 0 || c.at.h <= 0) continue;
        const int cx = c.at.x + c.at.w / 2, cy = c.at.y + c.at.h / 2;
        bool covered = false;
        for (size_t j = i + 1; j < objects.size(); ++j)
            covered = covered || objects[j].at.contains(cx, cy);
        if (!covered) hovered.push_back(&c);
    }
    ASSERT_GT(hovered.size(), 40u);
    // A tooltip is drawn afresh, beside the pointer, for each control whose text differs
    // from the one before; before a control of the same text the pointer rests on a free
    // spot first, where the tooltip goes.
    std::vector<std::string> silent;
    std::string lastText;
    int lastX = -1, lastY = -1;
    int addToTipX = -1, addToTipY = -1;  // where ADD TO's tooltip showed
    for (const SkinControl* c : hovered) {
        if (c->tooltip == lastText) {
            pointAt(blankX, blankY);
            ASSERT_TRUE(waitTransients(noTooltip)) << "a tooltip stayed on a free spot\n"
                                                   << program.report();
            lastX = lastY = -1;
        }
        pointAt(c->at.x + c->at.w / 2, c->at.y + c->at.h / 2);
        lastText = c->tooltip;
        const bool shown = waitTransients([&](const Transients::Seen& s) {
            if (s.tooltips == 0 || (s.tooltipX == lastX && s.tooltipY == lastY)) return false;
            lastX = s.tooltipX;
            lastY = s.tooltipY;
            return true;
        });
        if (c == addTo) {
            addToTipX = lastX;
            addToTipY = lastY;
        }
        if (!shown) {
            ASSERT_TRUE(program.running()) << program.report();
            silent.push_back(c->name() + " (\"" + c->tooltip + "\")");
            if (silent.size() > 5) break;  // something is wrong with every one: stop early
        }
    }
    EXPECT_TRUE(silent.empty()) << silent.size() << " of " << hovered.size()
                                << " controls showed no tooltip:\n"
                                << testing::PrintToString(silent);
    ASSERT_TRUE(program.running()) << program.report();

    // The ADD TO menu opens on its button and closes on a press elsewhere, then on Escape.
    const auto opened = [](const Transients::Seen& s) { return s.popups > 0; };
    const auto closed = [](const Transients::Seen& s) { return s.popups == 0; };
    for (const char* close : {"press", "Escape"}) {
        SCOPED_TRACE(close);
        pointAt(addTo->at.x + addTo->at.w / 2, addTo->at.y + addTo->at.h / 2);
        runCommand(xdotool + "click 1 2>&1");
        ASSERT_TRUE(waitTransients(opened)) << "the menu did not open\n" << program.report();
        if (std::string(close) == "press") {
            pointAt(blankX, blankY);
            runCommand(xdotool + "click 1 2>&1");
        } else {
            runCommand(xdotool + "key Escape 2>&1");
        }
        EXPECT_TRUE(waitTransients(closed)) << "the menu stayed open\n" << program.report();
    }

    // Typed into the search field, the keys reach it: the search runs for the text.
    pointAt(search->at.x + search->at.w / 2, search->at.y + search->at.h / 2);
    // The search field's own tooltip: ADD TO's is gone.
    ASSERT_TRUE(waitTransients([&](const Transients::Seen& s) {
        return s.tooltips > 0 && (s.tooltipX != addToTipX || s.tooltipY != addToTipY);
    })) << program.report();
    runCommand(xdotool + "click 1 2>&1");
    runCommand(xdotool + "type --delay 40 " + std::string(kTyped) + " 2>&1");
    runCommand(xdotool + "key Return 2>&1");
    // The program takes the X server's events in order: once ADD TO's tooltip shows for a
    // rest that began after the keys, the keys have been taken.
    ASSERT_NE(addToTipX, -1) << "ADD TO showed no tooltip";
    pointAt(blankX, blankY);
    pointAt(addTo->at.x + addTo->at.w / 2, addTo->at.y + addTo->at.h / 2);
    ASSERT_TRUE(waitTransients([&](const Transients::Seen& s) {
        return s.tooltips > 0 && s.tooltipX == addToTipX && s.tooltipY == addToTipY;
    })) << program.report();
    ASSERT_TRUE(program.running()) << program.report();
    EXPECT_TRUE(program.windowManager().running()) << program.windowManager().readLog();

    // The search emptied, the folder pane shows the start's tree.
    pointAt(search->at.x + search->at.w / 2, search->at.y + search->at.h / 2);
    std::string erase;
    for (size_t k = 0; k < std::string(kTyped).size(); ++k) erase += " BackSpace";
    runCommand(xdotool + "click 1 key --delay 40 End" + erase + " Return 2>&1");
    EXPECT_TRUE(program.waitFor([&] { return folderPane(mainWindow) == tree; }, 30000))
        << "the folder pane lost the start's tree after the search was emptied";

    EXPECT_EQ(program.quit(), 0) << program.report();
    // The search ran: it left the start's folder (or its view of every folder below),
    // which entered the history, and the emptied search went back there: the folder kept
    // for the next start is that one, never the search.
    const std::string settings = readFileToString(program.userFolder() + "/config.xml");
    const size_t open = settings.find("<CURRENTFOLDER0>");
    const size_t close = settings.find("</CURRENTFOLDER0>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << settings;
    std::string kept = settings.substr(open + 16, close - open - 16);
    EXPECT_FALSE(kept.empty() || kept.rfind("search:", 0) == 0) << settings;
    if (kept.rfind("recurse:", 0) == 0) kept.erase(0, 8);
    EXPECT_NE(settings.find("<FOLDERHISTORY4>" + kept + "</FOLDERHISTORY4>"), std::string::npos)
        << "the search field did not get the typed text\n"
        << settings;
    EXPECT_EQ(program.output().find("X Error"), std::string::npos) << program.output();

    // Started again, the program shows the same folder tree.
    ASSERT_TRUE(program.restart()) << program.why() << "\n" << program.report();
    const std::string again = program.waitForWindow("Corvane");
    ASSERT_FALSE(again.empty()) << program.report();
    EXPECT_EQ(folderPane(again), tree) << "after a restart the folder pane is not the tree";
    EXPECT_EQ(program.quit(), 0) << program.report();
}

// The window manager moves the main window (an Alt+drag): tooltips show beside the pointer
// and the wheel turns a knob at the window's new place. A file-list row dragged onto deck 2
// loads there. The sampler window stays above the main window (transient for it) when the
// file list is pressed, a row dropped on its first slot fills it at a level that is heard
// (its knob leaves the silent place of an empty slot's), that knob turns with a drag (the
// first pressed where the slot's tooltip lies over it) and the wheel, and a click on the slot
// is heard in a recording. ADD TO's menu shows no tooltip over its rows, and its first row
// opens its folder dialog. A maximise zooms the skin to the screen, kept as the skin size.
TEST(EndToEndVelmarDesktop, MovedDroppedOnAndMaximisedUnderAWindowManager) {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xprop", "xwininfo", "import", "sox"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    const std::vector<SkinControl> objects = velmarObjects();
    int blankX = 0, blankY = 0;
    ASSERT_TRUE(blankPoint(objects, blankX, blankY)) << "no point of the window is free";
    const SkinControl* master = nullptr;
    const SkinControl* addTo = nullptr;
    for (const SkinControl& c : objects) {
        if (c.type == "knob" && c.value == "volume_master") master = &c;
        if (c.value == "addtoplaylistmenu") addTo = &c;
    }
    ASSERT_NE(master, nullptr);
    ASSERT_NE(addTo, nullptr);

    // A folder of one track, browsed from the start; the folder dialog answers with it.
    // Deck 1 plays a track of its own: the session reports a deck only while it sounds.
    testsupport::TempDir music("cvn-wm");
    const std::string folder = music.file("crate");
    makeDirectories(folder);
    const std::string track = folder + "/Tone.wav";
    const std::string lead = music.file("Lead.wav");
    // Ten minutes of a low tone at a low rate outlast the run and stay a small file.
    for (const std::string& made : {"-r 44100 -c 2 -b 16 '" + track + "' synth 6 sine 440",
                                    "-r 8000 -c 1 -b 16 '" + lead + "' synth 600 sine 220"}) {
        int status = -1;
        runCommand("sox -n " + made + " gain -12 2>&1", &status);
        ASSERT_EQ(status, 0) << made;
    }
    const std::string answers = music.file("answers");
    ASSERT_TRUE(writeFileAtomic(answers, "ok " + folder + "\n"));

    RemoteProgram::Options options;
    options.screen = "1920x1080x24";
    options.windowManager = true;
    options.environment = {"CVN_GRAPHICS_DEVICE=reference", "CVN_DIALOG_ANSWERS=" + answers};
    options.settings =
        "<SKIN>velmar</SKIN>\n<SKINRESIZE>1.000</SKINRESIZE>\n"
        "<SHOWTOOLTIPS>yes</SHOWTOOLTIPS>\n"
        "<REMOTEALLOWFILECOMMANDS>true</REMOTEALLOWFILECOMMANDS>\n"
        "<CURRENTFOLDER0>" +
        folder + "/</CURRENTFOLDER0>";
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    Transients transients(program.display());
    ASSERT_TRUE(transients.ok());
    const std::string display = program.display();
    const std::string xdotool = "DISPLAY=" + display + " xdotool ";
    const auto ticks = [&] {
        const size_t from = program.records.size();
        return program.waitFor([&] { return program.records.size() >= from + 4 * 3; }, 30000);
    };
    const std::string mainWindow = program.waitForWindow("Corvane");
    ASSERT_FALSE(mainWindow.empty()) << program.report();
    runCommand(xdotool + "windowactivate --sync " + mainWindow + " 2>&1");
    const Geometry start = geometryOf(display, mainWindow);
    ASSERT_EQ(start.w, 1280);
    ASSERT_TRUE(program.send("loadsong 0 \"" + lead + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).lengthMs > 500000; }, 120000))
        << program.report();
    ASSERT_TRUE(program.send("click play 0"));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 30000))
        << program.report();

    // Alt+drag by the window manager, 300 across and 200 down.
    const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    const int gx = start.x + blankX, gy = start.y + blankY;
    runCommand(xdotool + "mousemove " + at(gx, gy) + " keydown alt mousedown 1 2>&1");
    for (int k = 1; k <= 10; ++k)
        runCommand(xdotool + "mousemove " + at(gx + 30 * k, gy + 20 * k) + " 2>&1");
    runCommand(xdotool + "mouseup 1 keyup alt 2>&1");
    Geometry moved;
    ASSERT_TRUE(program.waitFor(
        [&] {
            moved = geometryOf(display, mainWindow);
            return moved.x == start.x + 300 && moved.y == start.y + 200;
        },
        15000))
        << "the window manager did not move the window: it stands at " << moved.x << "," << moved.y;
    ASSERT_TRUE(ticks());

    // The master knob's tooltip beside the pointer, at the window's new place.
    const int knobX = moved.x + master->at.x + master->at.w / 2;
    const int knobY = moved.y + master->at.y + master->at.h / 2;
    runCommand(xdotool + "mousemove " + at(knobX, knobY) + " 2>&1");
    Transients::Seen seen;
    ASSERT_TRUE(program.waitFor(
        [&] {
            seen = transients.now();
            return seen.tooltips > 0;
        },
        15000))
        << program.report();
    EXPECT_TRUE(seen.tooltipX >= knobX && seen.tooltipX < knobX + 40 && seen.tooltipY >= knobY &&
                seen.tooltipY < knobY + 40)
        << "the tooltip shows at " << seen.tooltipX << "," << seen.tooltipY
        << ", the pointer is at " << knobX << "," << knobY;
    // A knob as the screen shows it; empty while a tooltip lies over it (the pointer rests
    // near it), which is no picture of the knob.
    const auto knobPixels = [&](int x, int y, int size) {
        const auto clear = [&] {
            return !transients.now().tooltipOver(x - size / 2, y - size / 2, size, size);
        };
        if (!clear()) return std::string();
        const std::string pixels = pixelsAt(display, x - size / 2, y - size / 2, size, size);
        return clear() ? pixels : std::string();
    };
    // The wheel turns it down from its full place.
    const std::string full = knobPixels(knobX, knobY, master->at.w);
    ASSERT_FALSE(full.empty()) << "the master knob's tooltip lies over it";
    runCommand(xdotool + "click --repeat 4 5 2>&1");
    EXPECT_TRUE(program.waitFor(
        [&] {
            const std::string now = knobPixels(knobX, knobY, master->at.w);
            return !now.empty() && now != full;
        },
        15000))
        << "the wheel did not turn the master knob";

    // The track's row in the file list, dragged onto deck 2's waveform.
    const int rowX = moved.x + int(1280 * 0.3), rowY = moved.y + int(720 * 0.63) + 28;
    const auto dragRow = [&](int toX, int toY) {
        runCommand(xdotool + "mousemove " + at(rowX, rowY) + " mousedown 1 2>&1");
        ASSERT_TRUE(ticks());
        for (const auto& [x, y] :
             {std::pair{rowX + 20, rowY + 4}, std::pair{(rowX + toX) / 2, (rowY + toY) / 2},
              std::pair{toX, toY}}) {
            runCommand(xdotool + "mousemove " + at(x, y) + " 2>&1");
            ASSERT_TRUE(ticks());
        }
        runCommand(xdotool + "mouseup 1 2>&1");
        ASSERT_TRUE(ticks());
    };
    dragRow(moved.x + 830 + 224, moved.y + 32 + 74);
    // The log says so (its lines end in CR LF): the session reports a deck only while it
    // sounds.
    EXPECT_TRUE(program.waitFor(
        [&] {
            return program.log().find("--- LoadSong 1: " + track + "\r\n") != std::string::npos;
        },
        30000))
        << "the row dropped on deck 2 did not load there\n"
        << program.report();

    // The sampler window: transient for the main window, above it after a press in the list.
    ASSERT_TRUE(program.send("click showwindow,_sampler"));
    const std::string sampler = program.waitForWindow("_sampler");
    ASSERT_FALSE(sampler.empty()) << program.report();
    const std::string transientFor =
        runCommand("DISPLAY=" + display + " xprop -id " + sampler + " WM_TRANSIENT_FOR 2>&1");
    const size_t hash = transientFor.find("# ");
    ASSERT_NE(hash, std::string::npos) << transientFor;
    EXPECT_EQ(std::strtoul(transientFor.c_str() + hash + 2, nullptr, 16),
              std::strtoul(mainWindow.c_str(), nullptr, 10))
        << transientFor;
    const Geometry slots = geometryOf(display, sampler);
    ASSERT_TRUE(ticks());
    const std::string samplerShown = pixelsAt(display, slots.x, slots.y, slots.w, slots.h);
    runCommand(xdotool + "mousemove " + at(rowX, rowY) + " click 1 2>&1");
    ASSERT_TRUE(ticks());
    ASSERT_TRUE(ticks());
    EXPECT_EQ(pixelsAt(display, slots.x, slots.y, slots.w, slots.h), samplerShown)
        << "the sampler window went behind the main window";

    // Slot 1 filled by a drop: its knob leaves the silent place it shares with slot 2's.
    // The knobs are read with the pointer resting beside them, on slot 2 (as after each drag
    // below), where the tooltip lies below them.
    const int slotKnobX = slots.x + 8 + 64 + 9, slotKnobY = slots.y + 28 + 25 + 9;
    const std::string silent = knobPixels(slotKnobX + 88, slotKnobY, 18);
    ASSERT_FALSE(silent.empty()) << "a tooltip lies over slot 2's knob";
    ASSERT_EQ(knobPixels(slotKnobX, slotKnobY, 18), silent);
    const int slotX = slots.x + 8 + 30, slotY = slots.y + 28 + 10;
    dragRow(slotX, slotY);
    runCommand(xdotool + "mousemove " + at(slotKnobX + 40, slotKnobY) + " 2>&1");
    const auto knobTurned = [&](int x, const std::string& from, std::string* now = nullptr) {
        const std::string pixels = knobPixels(x, slotKnobY, 18);
        if (now) *now = pixels;
        return !pixels.empty() && pixels != from;
    };
    std::string level;
    EXPECT_TRUE(program.waitFor([&] { return knobTurned(slotKnobX, silent, &level); }, 30000))
        << "slot 1 was not filled at a level that is heard\n"
        << program.report();
    // Its knob turns with a drag down, the first one pressed from under the slot's tooltip
    // (the pointer rests on the slot until the tooltip shows over the knob, as a DJ's may:
    // the press is the knob's, which lies on the slot's drop box too, and that must leave the
    // press to it), and with the wheel, and a long drag up takes it back to its full place;
    // an empty slot's knob turns up from silence.
    runCommand(xdotool + "mousemove " + at(slotX, slotY) + " 2>&1");
    ASSERT_TRUE(program.waitFor(
        [&] { return transients.now().tooltipOver(slotKnobX, slotKnobY, 1, 1); }, 15000))
        << "slot 1's tooltip did not show over its knob";
    const auto dragKnob = [&](int x, int by) {
        runCommand(xdotool + "mousemove " + at(x, slotKnobY) + " mousedown 1 2>&1");
        ASSERT_TRUE(ticks());
        for (int k = 1; k <= 4; ++k) {
            runCommand(xdotool + "mousemove " + at(x, slotKnobY + by * k / 4) + " 2>&1");
            ASSERT_TRUE(ticks());
        }
        runCommand(xdotool + "mouseup 1 mousemove " + at(x + 40, slotKnobY) + " 2>&1");
    };
    dragKnob(slotKnobX, 32);
    std::string dragged;
    EXPECT_TRUE(program.waitFor([&] { return knobTurned(slotKnobX, level, &dragged); }, 15000))
        << "a drag did not turn slot 1's knob";
    runCommand(xdotool + "mousemove " + at(slotKnobX, slotKnobY) + " click --repeat 3 5 2>&1");
    runCommand(xdotool + "mousemove " + at(slotKnobX + 40, slotKnobY) + " 2>&1");
    EXPECT_TRUE(program.waitFor([&] { return knobTurned(slotKnobX, dragged); }, 15000))
        << "the wheel did not turn slot 1's knob";
    dragKnob(slotKnobX, -120);
    EXPECT_TRUE(
        program.waitFor([&] { return knobPixels(slotKnobX, slotKnobY, 18) == level; }, 15000))
        << "a drag up did not take slot 1's knob back to its full place";
    dragKnob(slotKnobX + 88, -32);
    EXPECT_TRUE(program.waitFor([&] { return knobTurned(slotKnobX + 88, silent); }, 15000))
        << "a drag up did not turn empty slot 2's knob";

    // A click on the slot plays it, heard in the recording: deck 1 pauses first, so what
    // is recorded before the click is silence and the slot's tone after it.
    ASSERT_TRUE(program.send("click pause 0"));
    ASSERT_TRUE(program.waitFor([&] { return !program.deck(0).playing; }, 30000))
        << program.report();
    const std::string recording = program.folder().file("Slot.wav");
    ASSERT_TRUE(program.send("click record_quick,\"" + recording + "\""));
    constexpr int64_t kSecond = 44100 * 4;  // 16-bit stereo
    ASSERT_TRUE(program.waitFor([&] { return getFileSize(recording) > kSecond; }, 30000))
        << program.report();
    const int64_t clickedAt = getFileSize(recording);
    runCommand(xdotool + "mousemove " + at(slots.x + 8 + 42, slots.y + 28 + 12) +
               " click 1 mousemove " + at(slotKnobX + 40, slotKnobY) + " 2>&1");
    ASSERT_TRUE(
        program.waitFor([&] { return getFileSize(recording) > clickedAt + 3 * kSecond; }, 60000))
        << "the recording stopped growing\n"
        << program.report();
    ASSERT_TRUE(program.send("click record_quick"));
    const std::vector<float> heard = testsupport::decodeLeft(recording);
    const auto rms = [&](size_t from, size_t to) {
        double sum = 0;
        to = std::min(to, heard.size());
        for (size_t i = from; i < to; ++i) sum += double(heard[i]) * heard[i];
        return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
    };
    const size_t click = size_t(clickedAt / 4);
    EXPECT_LT(rms(0, click), 0.002) << "the recording was not silent before the click";
    EXPECT_GT(rms(click + 44100, click + 2 * 44100), 0.02)
        << "slot 1 is not heard in the recording after a click on it";
    ASSERT_TRUE(program.send("click showwindow,_sampler"));

    // ADD TO's menu: no tooltip over it while it is open, however long the pointer rests;
    // its first row opens the folder dialog, whose folder fills the playlist.
    const int addX = moved.x + addTo->at.x + addTo->at.w / 2;
    const int addY = moved.y + addTo->at.y + addTo->at.h / 2;
    const int listX = moved.x + int(1280 * 0.656) + 4, listY = moved.y + int(720 * 0.63) + 4;
    const int listW = int(1280 * 0.34) - 8, listH = int(720 * 0.366) - 8;
    ASSERT_TRUE(ticks());
    const std::string emptyList = pixelsAt(display, listX, listY, listW, listH);
    runCommand(xdotool + "mousemove " + at(addX, addY) + " click 1 2>&1");
    ASSERT_TRUE(program.waitFor([&] { return transients.now().popups > 0; }, 15000))
        << "the ADD TO menu did not open\n"
        << program.report();
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(ticks());
        EXPECT_EQ(transients.now().tooltips, 0) << "a tooltip lies over the open menu";
    }
    // The first row, just under the pointer where the menu opened.
    runCommand(xdotool + "mousemove " + at(addX + 10, addY + 14) + " 2>&1");
    ASSERT_TRUE(ticks());
    runCommand(xdotool + "click 1 2>&1");
    EXPECT_TRUE(program.waitFor([&] { return transients.now().popups == 0; }, 15000));
    EXPECT_TRUE(program.waitFor(
        [&] { return pixelsAt(display, listX, listY, listW, listH) != emptyList; }, 30000))
        << "ADD TO's first row did not add the dialog's folder to the playlist\n"
        << program.report();

    // Maximised, the window takes the screen and the skin zooms to fill it.
    ASSERT_TRUE(maximise(display, mainWindow));
    Geometry big;
    EXPECT_TRUE(program.waitFor(
        [&] {
            big = geometryOf(display, mainWindow);
            return big.w == 1920 && big.h == 1080;
        },
        30000))
        << "the maximised window is " << big.w << "x" << big.h << "\n"
        << program.report();
    ASSERT_TRUE(program.running()) << program.report();
    EXPECT_EQ(program.quit(), 0) << program.report();
    const std::string settings = readFileToString(program.userFolder() + "/config.xml");
    EXPECT_NE(settings.find("<SKINRESIZE>1.500</SKINRESIZE>"), std::string::npos) << settings;
    EXPECT_EQ(program.output().find("X Error"), std::string::npos) << program.output();
}

// A maximise and a restore by the window manager each zoom the skin while the interface
// goes on answering: the pictures of the new zoom are made while the old zoom is still
// drawn (the program says how many frames it drew meanwhile, and the longest of them), the
// deck's status keeps coming once a frame throughout (the longest silence is reported, not
// asserted: it depends on the machine), and frames follow at the new zoom. Restored, the
// window shows the very pixels it showed before the maximise: the skin's own pictures, not
// copies of the zoomed ones.
TEST(EndToEndVelmarDesktop, MaximisedAndRestoredTheInterfaceKeepsAnswering) {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xwininfo", "import", "sox"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    const std::vector<SkinControl> objects = velmarObjects();
    int blankX = 0, blankY = 0;
    ASSERT_TRUE(blankPoint(objects, blankX, blankY)) << "no point of the window is free";

    // A playing deck makes the session send its status once a frame.
    testsupport::TempDir music("cvn-zoom");
    const std::string lead = music.file("Lead.wav");
    int status = -1;
    runCommand("sox -n -r 8000 -c 1 -b 16 '" + lead + "' synth 600 sine 220 gain -12 2>&1",
               &status);
    ASSERT_EQ(status, 0);

    RemoteProgram program(velmarAtZoom1OnADesktop());
    CVN_START_OR_SKIP(program);
    const std::string display = program.display();
    const std::string mainWindow = program.waitForWindow("Corvane");
    ASSERT_FALSE(mainWindow.empty()) << program.report();
    ASSERT_TRUE(program.send("loadsong 0 \"" + lead + "\""));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).lengthMs > 500000; }, 120000))
        << program.report();
    ASSERT_TRUE(program.send("click play 0"));
    ASSERT_TRUE(program.waitFor([&] { return program.deck(0).playing; }, 30000))
        << program.report();
    const auto framesAfter = [&](size_t from, size_t frames) {
        return program.waitFor([&] { return program.records.size() >= from + frames; }, 30000);
    };
    ASSERT_TRUE(framesAfter(program.records.size(), 8));

    // A patch of the skin's background that nothing on it changes, at zoom 1.
    const Geometry start = geometryOf(display, mainWindow);
    ASSERT_EQ(start.w, 1280);
    const auto patch = [&](const Geometry& g) {
        return pixelsAt(display, g.x + blankX - 8, g.y + blankY - 8, 16, 16);
    };
    const std::string before = patch(start);

    struct Step {
        bool maximised;
        int width, height;
        const char* zoom;
    };
    const Step steps[] = {{true, 1920, 1080, "1.500"}, {false, 1280, 720, "1.000"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.maximised ? "maximised" : "restored");
        const std::string shown = std::string("Skin zoom ") + step.zoom + " shown after ";
        const size_t logStart = program.log().size();
        ASSERT_TRUE(maximise(display, mainWindow, step.maximised));
        // Waits for the zoom to show, noting the longest silence between two statuses.
        auto last = std::chrono::steady_clock::now();
        size_t seen = program.records.size();
        double longestMs = 0;
        std::string line;
        const bool zoomed = program.waitFor(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (program.records.size() != seen) {
                    seen = program.records.size();
                    longestMs = std::max(
                        longestMs, std::chrono::duration<double, std::milli>(now - last).count());
                    last = now;
                }
                const std::string log = program.log();
                const size_t at = log.find(shown, logStart);
                if (at == std::string::npos) return false;
                line = log.substr(at, log.find('\n', at) - at);
                return true;
            },
            60000);
        ASSERT_TRUE(zoomed) << "the skin did not zoom to " << step.zoom
                            << " (the longest silence of the deck's status: " << int(longestMs)
                            << " ms)\n"
                            << program.report();
        const Geometry g = geometryOf(display, mainWindow);
        EXPECT_EQ(g.w, step.width);
        EXPECT_EQ(g.h, step.height);
        // The interface drew the old zoom while the new pictures were made, rather than
        // stopping for them.
        const int oldFrames = std::atoi(line.c_str() + shown.size());
        EXPECT_GE(oldFrames, 1) << line;
        std::printf("%s; the longest silence of the deck's status meanwhile: %d ms\n", line.c_str(),
                    int(longestMs));
        RecordProperty(step.maximised ? "maximise" : "restore", line);
        // And answers after it: frames follow at the new zoom.
        ASSERT_TRUE(framesAfter(program.records.size(), 8)) << program.report();
        ASSERT_TRUE(program.running()) << program.report();
    }
    EXPECT_EQ(patch(geometryOf(display, mainWindow)), before)
        << "restored, the skin's background is not the one it showed before the maximise";
    EXPECT_EQ(program.quit(), 0) << program.report();
    EXPECT_EQ(program.output().find("X Error"), std::string::npos) << program.output();
}

// The sampler stays wholly inside the screen's work area (a panel takes the bottom 40 pixels
// off it) and off the main window's title controls (its title bar, minimise and close) while
// the main window is maximised (the skin zooms to fill it), restored, moved to where the
// sampler's place beside it would lie over its minimise and close buttons, and maximised
// again.
TEST(EndToEndVelmarDesktop, TheSamplerStaysOnTheScreenAsTheMainWindowIsMaximisedAndMoved) {
    for (const char* tool : {"Xvfb", "xdotool", "openbox", "xprop", "xwininfo"})
        if (runCommand(std::string("command -v ") + tool + " >/dev/null && echo y") != "y\n")
            GTEST_SKIP() << "no " << tool;
    std::vector<SkinControl> titleControls;
    for (const SkinControl& c : velmarObjects())
        if (c.type == "movewindow" || c.value == "minimize" || c.value == "quit")
            titleControls.push_back(c);
    ASSERT_EQ(titleControls.size(), 3u);

    RemoteProgram::Options options = velmarAtZoom1OnADesktop();
    options.jack = false;
    RemoteProgram program(options);
    CVN_START_OR_SKIP(program);
    const std::string display = program.display();
    BottomPanel panel(display, 1920, 1080, 40);
    ASSERT_TRUE(panel.ok());
    Geometry work;
    ASSERT_TRUE(program.waitFor(
        [&] {
            work = workArea(display);
            return work.h == 1040;
        },
        15000))
        << "the window manager did not take the panel off the work area: " << work.w << "x"
        << work.h;
    const std::string mainWindow = program.waitForWindow("Corvane");
    ASSERT_FALSE(mainWindow.empty()) << program.report();
    const Geometry start = shownGeometry(display, mainWindow);
    ASSERT_EQ(start.w, 1280);
    ASSERT_TRUE(program.send("click showwindow,_sampler"));
    const std::string sampler = program.waitForWindow("_sampler");
    ASSERT_FALSE(sampler.empty()) << program.report();

    // Where the sampler lies now against the work area and the title controls at the main
    // window's place and the skin's zoom; empty when it lies well.
    double zoom = 1;
    const auto fault = [&]() -> std::string {
        const Geometry m = shownGeometry(display, mainWindow);
        const Geometry s = shownGeometry(display, sampler);
        if (m.x < 0 || s.x < 0) return "a window is not shown";
        const std::string at = "the sampler at " + std::to_string(s.x) + "," + std::to_string(s.y) +
                               " " + std::to_string(s.w) + "x" + std::to_string(s.h);
        // Until it has the zoom's size, the window manager has not yet taken its last move.
        if (std::abs(s.w - 360 * zoom) > 1)
            return at + " is not yet at zoom " + std::to_string(zoom);
        if (s.x < work.x || s.y < work.y || s.x + s.w > work.x + work.w ||
            s.y + s.h > work.y + work.h)
            return at + " leaves the work area";
        for (const SkinControl& c : titleControls) {
            const int left = m.x + int(c.at.x * zoom), top = m.y + int(c.at.y * zoom);
            const int right = m.x + int((c.at.x + c.at.w) * zoom);
            const int bottom = m.y + int((c.at.y + c.at.h) * zoom);
            if (s.x < right && left < s.x + s.w && s.y < bottom && top < s.y + s.h)
                return at + " lies over the main window's " + c.name();
        }
        return {};
    };
    const auto liesWell = [&] {
        std::string why;
        const bool well = program.waitFor([&] { return (why = fault()).empty(); }, 20000);
        return well ? testing::AssertionSuccess() : testing::AssertionFailure() << why;
    };
    EXPECT_TRUE(liesWell()) << "opened";

    // Each step ends once the window manager has the main window where the step puts it and,
    // for a step that changes its size, the program has shown the skin at the zoom that fits:
    // the program places its tool windows in the same frame.
    struct Step {
        const char* what;
        std::function<bool()> act;
        Geometry main;  // where the main window ends
        bool zooms;
    };
    const Geometry filled{work.x, work.y, work.w, work.h};
    const Step steps[] = {
        {"maximised", [&] { return maximise(display, mainWindow); }, filled, true},
        {"restored", [&] { return maximise(display, mainWindow, false); }, start, true},
        // The sampler's place beside it would lie over its minimise and close buttons.
        {"moved",
         [&] {
             runCommand("DISPLAY=" + display + " xdotool windowmove " + mainWindow + " 350 60");
             return true;
         },
         {350, 60, 1280, 720},
         false},
        {"maximised again", [&] { return maximise(display, mainWindow); }, filled, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t logStart = program.log().size();
        ASSERT_TRUE(step.act());
        Geometry m;
        ASSERT_TRUE(program.waitFor(
            [&] {
                m = shownGeometry(display, mainWindow);
                return m.x == step.main.x && m.y == step.main.y && m.w == step.main.w &&
                       m.h == step.main.h;
            },
            30000))
            << "the main window stands at " << m.x << "," << m.y << " " << m.w << "x" << m.h << "\n"
            << program.report();
        if (step.zooms) {
            const std::string shown = "Skin zoom ";
            size_t at = std::string::npos;
            ASSERT_TRUE(program.waitFor(
                [&] {
                    const std::string log = program.log();
                    at = log.find(shown, logStart);
                    if (at == std::string::npos ||
                        log.find(" shown after ", at) == std::string::npos)
                        return false;
                    zoom = std::atof(log.c_str() + at + shown.size());
                    return true;
                },
                60000))
                << "the skin did not zoom\n"
                << program.report();
        }
        EXPECT_TRUE(liesWell()) << "at zoom " << zoom << "\n" << program.log();
    }
    ASSERT_TRUE(program.running()) << program.report();
    EXPECT_EQ(program.quit(), 0) << program.report();
    EXPECT_EQ(program.output().find("X Error"), std::string::npos) << program.output();
}
