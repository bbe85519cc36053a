// The real program with its default skin velmar under a real window manager (openbox) on a
// virtual display, as on a DJ's desktop, driven through the X server: the pointer rests on
// each control until its tooltip shows, the ADD TO menu opens and closes (a press elsewhere,
// Escape), and text is typed into the search field. The program must be alive afterwards,
// the manager must have left tooltips and menus alone (they are override-redirect windows,
// never framed), the keys must have reached the search field (the search left the start's
// folder, which the history then holds, and the settings keep that folder, not the search),
// and no X error may have ended anything.
//
// Every wait is on an event (a window mapped or unmapped, the program's own answer), with a
// bound. The tooltips of the controls of no deck and of deck 1 are waited for; decks 2 to 4
// repeat deck 1's controls.
#include <gtest/gtest.h>

#include <functional>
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

constexpr const char* kPopupTitle = "_popupwindow";
constexpr const char* kTyped = "corvane72";

// The windows the manager leaves alone: mapped override-redirect children of the root.
class Transients {
public:
    explicit Transients(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~Transients() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    struct Seen {
        int tooltips = 0, popups = 0;
        int tooltipX = -1, tooltipY = -1;  // where a tooltip shows
    };
    Seen now() {
        Seen seen;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return seen;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable ||
                !a.override_redirect || !ours(children[i]))
                continue;
            char* name = nullptr;
            const bool popup = XFetchName(d_, children[i], &name) && name &&
                               std::string(name) == kPopupTitle;
            if (name) XFree(name);
            ++(popup ? seen.popups : seen.tooltips);
            if (!popup) {
                seen.tooltipX = a.x;
                seen.tooltipY = a.y;
            }
        }
        if (children) XFree(children);
        return seen;
    }

private:
    // The program's windows, not the manager's own (its check window is mapped too).
    bool ours(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(d_, w, &hint)) return false;
        const bool program = hint.res_class && std::string(hint.res_class) == "corvane";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return program;
    }
    Display* d_;
};

// A point of the main window that no object covers: resting there shows no tooltip.
bool blankPoint(const std::vector<SkinControl>& objects, int& x, int& y) {
    for (y = 700; y > 20; y -= 7)
        for (x = 1260; x > 20; x -= 7) {
            bool covered = false;
            for (const SkinControl& o : objects)
                covered = covered || Rect{o.at.x - 4, o.at.y - 4, o.at.w + 8, o.at.h + 8}.contains(x, y);
            if (!covered) return true;
        }
    return false;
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
    std::string mainWindow;
    ASSERT_TRUE(program.waitFor(
        [&] {
            mainWindow = runCommand(xdotool + "search --onlyvisible --name '^Corvane$' 2>/dev/null");
            return !mainWindow.empty();
        },
        60000))
        << program.report();
    mainWindow = mainWindow.substr(0, mainWindow.find('\n'));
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

    EXPECT_EQ(program.quit(), 0) << program.report();
    // The search ran: it left the start's folder, which entered the history, and the
    // folder kept for the next start is that folder, never the search.
    const std::string settings = readFileToString(program.userFolder() + "/config.xml");
    const size_t open = settings.find("<CURRENTFOLDER0>");
    const size_t close = settings.find("</CURRENTFOLDER0>");
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << settings;
    const std::string kept = settings.substr(open + 16, close - open - 16);
    EXPECT_FALSE(kept.empty() || kept.rfind("search:", 0) == 0) << settings;
    EXPECT_NE(settings.find("<FOLDERHISTORY4>" + kept + "</FOLDERHISTORY4>"), std::string::npos)
        << "the search field did not get the typed text\n"
        << settings;
    EXPECT_EQ(program.output().find("X Error"), std::string::npos) << program.output();
}
