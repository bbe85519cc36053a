// Top-level windows on the headless window layer and the reference rasteriser: the
// kinds and places they are made with, the messages they turn into skin input, the
// tooltip, and rendering that presents only what changed.
#include <gtest/gtest.h>

#include <functional>

#include "SkinTestSupport.h"
#include "platform/gfx/SoftwareDevice.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "platform/window/KeyCodes.h"
#include "skin/SkinTopWindow.h"

namespace {

class TopInterface : public skintest::FakeSkinInterface {
public:
    std::string getValueText(int32_t value, const std::string&, int) override {
        return value == kValueProductName ? "Product Name" : "";
    }
    void receiveCommandLine(const std::string& text) override { commandLines.push_back(text); }
    bool keyEvent(SkinObject*, int key, const std::string& text, bool released, int) override {
        keys.push_back((released ? "up " : "down ") + std::to_string(key) + text);
        return false;
    }
    void objectAction(SkinObject* o, float x, float y, int32_t, int buttons, int keys, SkinWindow*,
                      int, bool release) override {
        presses.push_back((release ? "up " : "down ") + o->name + " b" + std::to_string(buttons) +
                          " k" + std::to_string(keys) + " " + std::to_string(int(x)) + "," +
                          std::to_string(int(y)));
    }
    void mouseWheel(SkinObject* o, float, float, int, int steps, int) override {
        presses.push_back("wheel " + o->name + " " + std::to_string(steps));
    }
    void dropFiles(SkinObject* o, int, const std::vector<std::string>& items, float x,
                   float y) override {
        presses.push_back("drop " + o->name + " " + std::to_string(items.size()) + " " +
                          std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    void drawObject(gfx::Device&, SkinObject* o, int instance, SkinWindow* w) override {
        if (deviceReady && !o->states[instance]->dirty) return;
        if (onDraw) onDraw(*w, instance);
        ++objectsDrawn;
        o->clearDirty(instance);
    }
    std::vector<std::string> commandLines, keys, presses;
    int objectsDrawn = 0;
    std::function<void(SkinWindow&, int)> onDraw;
};

struct TopFixture {
    skintest::TempDir root{"cvn-top"};
    TopInterface ui;
    Skin skin{&ui};
    win::HeadlessWindowSystem ws;
    std::unique_ptr<gfx::SoftwareDevice> device;
    SkinTopWindows tops{ws};

    TopFixture() {
        gfx::PresentParameters p;
        p.window = {nullptr, 16, 16};
        device = gfx::SoftwareDevice::create(p, nullptr);
        ui.deviceReady = true;
        skin.originX = 100;
        skin.originY = 50;
    }
    SkinWindow& add(const std::string& name, const std::string& extra, int x, int y) {
        skin.windows.push_back(std::make_unique<SkinWindow>(
            &skin, "<window><name>" + name + "</name><startposition_1><x>" + std::to_string(x) +
                       "</x><y>" + std::to_string(y) +
                       "</y><width>200</width><height>100</height></startposition_1>" + extra +
                       "<object><type>button</type><name>b</name><left-action>default</left-action>"
                       "<tooltip>" +
                       std::string(100, 'x') +
                       "</tooltip><position><x>10</x><y>10</y><width>50</width><height>50</height>"
                       "</position></object></window>"));
        SkinWindow& w = *skin.windows.back();
        w.layout(200, 100);
        w.instances[0]->wanted = 1;
        return w;
    }
    Skin_Win32Window& top(const std::string& name) { return *tops.find(name, 0); }
    // A "player" window at (300, 200), shown at twice its size.
    Skin_Win32Window& zoomedPlayer() {
        add("player", "", 300, 200).displayZoom = 2;
        tops.createWindows(skin, device.get());
        return top("player");
    }
    void send(Skin_Win32Window& t, win::Message m) {
        m.window = t.id();
        t.handleMessage(m);
    }
    // The pointer rests past the tooltip delay, and the windows draw.
    void rest() {
        ws.setNow(now += Skin_Win32Window::kTooltipDelayMs + 1);
        tops.renderAll();
    }
    double now = 0;
};

win::Message message(win::MessageKind kind, int x = 0, int y = 0, int button = 0) {
    win::Message m;
    m.kind = kind;
    m.x = x;
    m.y = y;
    m.button = button;
    return m;
}

TEST(SkinTopWindow, KindsTitlesAndPlaces) {
    TopFixture f;
    f.add("main", "", 10, 20);
    f.add("mixer", "", 30, 40).displayZoom = 2;
    f.add("editor", "<titlebar>Editor</titlebar>", 0, 0);
    EXPECT_EQ(f.tops.createWindows(f.skin, f.device.get()), 3);
    EXPECT_EQ(f.tops.createWindows(f.skin, f.device.get()), 0);  // one window per instance

    struct Row {
        const char* name;
        const char* title;
        win::WindowStyle style;
        int x, y, w, h;
    };
    for (const Row& r :
         {Row{"main", "Product Name", win::WindowStyle::AppWindow, 110, 70, 200, 100},
          Row{"mixer", "mixer", win::WindowStyle::ToolWindow, 160, 130, 400, 200},
          Row{"editor", "editor", win::WindowStyle::Captioned, 100, 50, 200, 100}}) {
        SCOPED_TRACE(r.name);
        const win::WindowParams p = f.ws.paramsOf(f.top(r.name).id());
        EXPECT_EQ(p.title, r.title);
        EXPECT_EQ(p.style, r.style);
        EXPECT_EQ(p.x, r.x);
        EXPECT_EQ(p.y, r.y);
        EXPECT_EQ(p.width, r.w);
        EXPECT_EQ(p.height, r.h);
        EXPECT_TRUE(f.ws.isVisible(f.top(r.name).id()));
        EXPECT_TRUE(f.top(r.name).hasSwapChain());
        // The other windows stay above the main one.
        EXPECT_EQ(p.owner, std::string(r.name) == "main" ? 0u : f.top("main").id());
        // Only the main window lets the window manager choose its size.
        EXPECT_EQ(p.resizable, std::string(r.name) == "main");
    }
    // An instance that is no longer wanted is hidden at its next render; "main" minimised.
    f.skin.findWindow("mixer")->instances[0]->wanted = 0;
    f.tops.renderAll();
    EXPECT_FALSE(f.ws.isVisible(f.top("mixer").id()));
}

TEST(SkinTopWindow, RenderingPresentsOnlyWhatChanged) {
    TopFixture f;
    f.add("main", "", 0, 0);
    f.tops.createWindows(f.skin, f.device.get());
    EXPECT_EQ(f.tops.renderAll(), 0);
    EXPECT_EQ(f.ui.objectsDrawn, 1);
    const int presents = f.device->presentCount();
    EXPECT_EQ(f.tops.renderAll(), 0);
    EXPECT_EQ(f.device->presentCount(), presents);
    // The system lost the pixels: everything is drawn and shown again.
    f.send(f.top("main"), message(win::MessageKind::Paint));
    f.tops.renderAll();
    EXPECT_EQ(f.ui.objectsDrawn, 2);
    EXPECT_EQ(f.device->presentCount(), presents + 1);
    // A lost device gives -1 even on a frame with nothing to present.
    f.device->injectLoss({gfx::DeviceNotReset, {}});
    EXPECT_EQ(f.tops.renderAll(), -1);
}

// A window's place shows what was beneath it until it presents: a window that appears,
// made or shown again, is drawn while still hidden and presented as it is shown.
TEST(SkinTopWindow, AppearsWithItsFirstFrameDrawn) {
    TopFixture f;
    f.add("main", "", 0, 0);
    SkinWindow& options = f.add("options", "", 30, 40);
    std::vector<std::string> drawnWhile;
    f.ui.onDraw = [&](SkinWindow& w, int i) {
        drawnWhile.push_back(w.name +
                             (f.ws.isVisible(w.instances[i]->windowHandle) ? " shown" : " hidden"));
    };
    int presents = f.device->presentCount();
    f.tops.createWindows(f.skin, f.device.get());
    EXPECT_EQ(drawnWhile, (std::vector<std::string>{"main hidden", "options hidden"}));
    EXPECT_TRUE(f.ws.isVisible(f.top("options").id()));
    EXPECT_EQ(f.device->presentCount(), presents + 2);

    // Closed and opened again: the whole window is drawn anew before it shows.
    options.instances[0]->wanted = 0;
    f.tops.renderAll();
    EXPECT_FALSE(f.ws.isVisible(f.top("options").id()));
    options.instances[0]->wanted = 1;
    drawnWhile.clear();
    presents = f.device->presentCount();
    f.tops.renderAll();
    EXPECT_EQ(drawnWhile, (std::vector<std::string>{"options hidden"}));
    EXPECT_TRUE(f.ws.isVisible(f.top("options").id()));
    EXPECT_EQ(f.device->presentCount(), presents + 1);
}

TEST(SkinTopWindow, KeysCharactersAndAlt) {
    TopFixture f;
    f.add("main", "", 0, 0);
    f.tops.createWindows(f.skin, f.device.get());
    Skin_Win32Window& t = f.top("main");
    win::Message down = message(win::MessageKind::KeyDown);
    down.key = 'A';
    f.send(t, down);
    down.repeat = true;
    f.send(t, down);  // a held key: one down only
    win::Message up = message(win::MessageKind::KeyUp);
    up.key = 'A';
    f.send(t, up);
    for (const char* c : {"\b", "\t", "\r", "\n", "\x1b", "é"}) {
        win::Message ch = message(win::MessageKind::Char);
        ch.text = c;
        f.send(t, ch);
    }
    EXPECT_EQ(f.ui.keys, (std::vector<std::string>{"down 65", "up 65", "down 0é", "up 0é"}));

    // Alt+F4 reaches the skin as keys; a click 10 s after Alt went down carries no Alt.
    f.ui.keys.clear();
    win::Message alt = message(win::MessageKind::SysKeyDown);
    alt.key = win::vk::Menu;
    f.send(t, alt);
    win::Message f4 = message(win::MessageKind::SysKeyDown);
    f4.key = 0x73;
    f.send(t, f4);
    f4.kind = win::MessageKind::SysKeyUp;
    f.send(t, f4);
    EXPECT_EQ(f.ui.keys, (std::vector<std::string>{"down 18", "down 115", "up 115"}));
    f.send(t, message(win::MessageKind::ButtonDown, 20, 20, 1));
    f.send(t, message(win::MessageKind::ButtonUp, 20, 20, 1));
    f.ws.setNow(10001);
    f.send(t, message(win::MessageKind::ButtonDown, 20, 20, 1));
    EXPECT_EQ(f.ui.presses, (std::vector<std::string>{"down b b1 k4 20,20", "up b b1 k4 20,20",
                                                      "down b b1 k0 20,20"}));
}

TEST(SkinTopWindow, DoubleClickWheelDropCloseAndCommandLine) {
    TopFixture f;
    Skin_Win32Window& t = f.zoomedPlayer();
    f.send(t, message(win::MessageKind::DoubleClick, 40, 40, 1));
    // The wheel comes in screen pixels: origin (100, 50) + 2 x (300, 200) + (40, 40).
    win::Message wheel = message(win::MessageKind::MouseWheel, 100 + 600 + 40, 50 + 400 + 40);
    wheel.wheelY = -2;
    f.send(t, wheel);
    win::Message drop = message(win::MessageKind::DropFiles, 40, 40);
    drop.files = {"/a.mp3", "/b.mp3"};
    f.send(t, drop);
    EXPECT_EQ(f.ui.presses,
              (std::vector<std::string>{"down b b1 k0 20,20", "down b b4 k0 20,20", "wheel b -2",
                                        "drop b 2 20,20", "drop  2 20,20"}));
    f.send(t, message(win::MessageKind::Close));
    ASSERT_EQ(f.ui.actions.size(), 2u);
    EXPECT_EQ(f.ui.actions[0].value, kValueQuit);
    win::Message copy = message(win::MessageKind::CopyData);
    copy.tag = 1;
    copy.data = "corvane /music/a.mp3";
    f.send(t, copy);
    EXPECT_EQ(f.ui.commandLines, (std::vector<std::string>{"corvane /music/a.mp3"}));
}

// A window manager moves a window (an Alt+drag): the wheel, the tooltip and the skin's own
// idea of the place follow, and the next frame does not put the window back.
TEST(SkinTopWindow, FollowsAMoveByTheWindowSystem) {
    TopFixture f;
    Skin_Win32Window& t = f.zoomedPlayer();
    SkinWindow& w = t.skinWindow();
    ASSERT_EQ(f.ws.paramsOf(t.id()).x, 100 + 600);
    // Our own move coming back changes nothing.
    f.send(t, message(win::MessageKind::Move, 700, 450));
    EXPECT_EQ(w.instances[0]->x, 300);
    // The window manager moves it, and says so.
    const win::WindowParams before = f.ws.paramsOf(t.id());
    f.ws.moveWindow(t.id(), 900, 250, before.width, before.height);
    f.send(t, message(win::MessageKind::Move, 900, 250));
    EXPECT_EQ(w.instances[0]->x, 400);  // (900 - origin 100) / zoom 2
    EXPECT_EQ(w.instances[0]->y, 100);
    f.tops.renderAll();
    EXPECT_EQ(f.ws.paramsOf(t.id()).x, 900);
    EXPECT_EQ(f.ws.paramsOf(t.id()).y, 250);

    win::Message wheel = message(win::MessageKind::MouseWheel, 900 + 40, 250 + 40);
    wheel.wheelY = 1;
    f.send(t, wheel);
    EXPECT_EQ(f.ui.presses, (std::vector<std::string>{"wheel b 1"}));
    f.send(t, message(win::MessageKind::MouseMove, 40, 40));
    f.ws.setNow(Skin_Win32Window::kTooltipDelayMs + 1);
    f.tops.renderAll();
    ASSERT_NE(t.tooltipWindow(), 0u);
    EXPECT_EQ(f.ws.paramsOf(t.tooltipWindow()).x, 900 + 40 + 12);
    EXPECT_EQ(f.ws.paramsOf(t.tooltipWindow()).y, 250 + 40 + 20);

    // Two moves of our own (a drag by the skin) reported back late: the first report does
    // not take the window back.
    w.instances[0]->x = 410;
    f.tops.renderAll();
    w.instances[0]->x = 420;
    f.tops.renderAll();
    f.send(t, message(win::MessageKind::Move, 100 + 820, 250));
    EXPECT_EQ(w.instances[0]->x, 420);
    f.send(t, message(win::MessageKind::Move, 100 + 840, 250));
    EXPECT_EQ(w.instances[0]->x, 420);
}

// A size the window system gives the main window (a maximise, a resize by the window
// manager) asks for the zoom that fits the whole skin into it; the main window's own size
// reported back, and every other window's size, ask for nothing.
TEST(SkinTopWindow, ResizedByTheWindowSystemAsksForTheZoomThatFits) {
    TopFixture f;
    f.add("main", "", 0, 0);
    f.add("mixer", "", 0, 0);
    f.tops.createWindows(f.skin, f.device.get());
    struct Case {
        const char* why;
        const char* window;
        double skinZoom;
        int w, h;
        double asked;  // 0: no zoom asked for
    };
    for (const Case& c : {
             Case{"its own size", "main", 1, 200, 100, 0},
             Case{"maximised to half as large again", "main", 1, 300, 150, 1.5},
             Case{"wider than the skin: the height limits", "main", 1, 400, 150, 1.5},
             Case{"already zoomed: the zoom grows from where it is", "main", 2, 300, 150, 3},
             Case{"a third: rounded down to fit", "main", 1, 266, 133, 1.33},
             Case{"a pixel more: no change worth a rescale", "main", 1, 201, 101, 0},
             Case{"shrunk to a sliver: the smallest zoom", "main", 1, 20, 10, 0.5},
             Case{"another window", "mixer", 1, 300, 150, 0},
         }) {
        SCOPED_TRACE(c.why);
        f.skin.zoom = c.skinZoom;
        f.ui.zoomFromWindowSize = 0;
        win::Message size = message(win::MessageKind::Size);
        size.width = c.w;
        size.height = c.h;
        f.send(f.top(c.window), size);
        EXPECT_DOUBLE_EQ(f.ui.zoomFromWindowSize, c.asked);
    }
}

// No tooltip over an open menu: one shown goes when the menu opens, none comes while it is
// open, and after a press none comes until the pointer moves again.
TEST(SkinTopWindow, NoTooltipOverAnOpenMenu) {
    TopFixture f;
    f.add("main", "", 0, 0);
    SkinWindow& popupWindow = f.add(kPopupWindowName, "", 20, 20);
    popupWindow.instances[0]->wanted = 0;
    f.tops.createWindows(f.skin, f.device.get());
    Skin_Win32Window& main = f.top("main");
    f.send(main, message(win::MessageKind::MouseMove, 20, 20));
    f.rest();
    ASSERT_NE(main.tooltipText(), "");
    popupWindow.instances[0]->wanted = 1;
    f.rest();
    EXPECT_EQ(main.tooltipText(), "");
    f.send(main, message(win::MessageKind::MouseMove, 21, 21));
    f.rest();
    EXPECT_EQ(main.tooltipText(), "");

    popupWindow.instances[0]->wanted = 0;
    f.send(main, message(win::MessageKind::ButtonDown, 21, 21, 1));
    f.send(main, message(win::MessageKind::ButtonUp, 21, 21, 1));
    f.rest();
    EXPECT_EQ(main.tooltipText(), "");
    f.send(main, message(win::MessageKind::MouseMove, 22, 22));
    f.rest();
    EXPECT_NE(main.tooltipText(), "");
}

// A tooltip belongs to the window under the pointer: another window of ours opened over the
// place where the pointer rests in the main window (a window manager need not tell the main
// window that the pointer left it) takes the main window's tooltip away, and none comes back
// until the pointer moves in the main window again.
TEST(SkinTopWindow, NoTooltipUnderAnotherWindowOfOurs) {
    TopFixture f;
    f.add("main", "", 0, 0);
    SkinWindow& options = f.add("options", "", 0, 0);
    options.instances[0]->wanted = 0;
    f.tops.createWindows(f.skin, f.device.get());
    Skin_Win32Window& main = f.top("main");
    f.send(main, message(win::MessageKind::MouseMove, 20, 20));
    f.rest();
    ASSERT_NE(main.tooltipText(), "");
    options.instances[0]->wanted = 1;
    ASSERT_EQ(f.tops.createWindows(f.skin, f.device.get()), 1);
    f.rest();
    ASSERT_TRUE(f.ws.isVisible(f.top("options").id()));
    EXPECT_EQ(main.tooltipText(), "");
    EXPECT_FALSE(f.ws.isVisible(main.tooltipWindow()));
    f.rest();
    EXPECT_EQ(main.tooltipText(), "");
    // Closed again: the tooltip waits for the pointer to move and rest.
    options.instances[0]->wanted = 0;
    f.rest();
    EXPECT_EQ(main.tooltipText(), "");
    f.send(main, message(win::MessageKind::MouseMove, 21, 21));
    f.rest();
    EXPECT_NE(main.tooltipText(), "");
}

TEST(SkinTopWindow, TooltipAfterHalfASecondAtMost79Characters) {
    TopFixture f;
    f.add("main", "", 0, 0);
    f.tops.createWindows(f.skin, f.device.get());
    Skin_Win32Window& t = f.top("main");
    win::Message move = message(win::MessageKind::MouseMove, 20, 20);
    f.send(t, move);
    f.ws.setNow(400);
    f.tops.renderAll();
    EXPECT_EQ(t.tooltipText(), "");
    f.ws.setNow(Skin_Win32Window::kTooltipDelayMs + 1);
    f.tops.renderAll();
    EXPECT_EQ(t.tooltipText(), std::string(79, 'x'));
    ASSERT_NE(t.tooltipWindow(), 0u);
    EXPECT_TRUE(f.ws.isVisible(t.tooltipWindow()));
    EXPECT_TRUE(f.ws.paramsOf(t.tooltipWindow()).topmost);
    // Off the object it goes; with tooltips off it never shows.
    f.send(t, message(win::MessageKind::MouseMove, 150, 80));
    EXPECT_EQ(t.tooltipText(), "");
    EXPECT_FALSE(f.ws.isVisible(t.tooltipWindow()));
    f.ui.showTooltips = false;
    f.send(t, move);
    f.ws.setNow(5000);
    f.tops.renderAll();
    EXPECT_EQ(t.tooltipText(), "");
}

// Tooltips and popup menus are tooltip and popup windows to the window system, and the
// popup never takes the focus from the window that has it: it closes on a press in
// another window, on Escape (which goes no further) and when the focus leaves the program.
TEST(SkinTopWindow, PopupMenuKeepsTheFocusWhereItWasAndClosesWithoutIt) {
    TopFixture f;
    f.add("main", "", 0, 0);
    SkinWindow& popupWindow = f.add(kPopupWindowName, "", 20, 20);
    f.tops.createWindows(f.skin, f.device.get());
    Skin_Win32Window& main = f.top("main");
    Skin_Win32Window& popup = f.top(kPopupWindowName);
    EXPECT_EQ(f.ws.paramsOf(popup.id()).style, win::WindowStyle::PopupMenu);
    EXPECT_EQ(f.ws.paramsOf(main.id()).style, win::WindowStyle::AppWindow);
    f.ws.setFocus(main.id());
    ASSERT_EQ(f.ws.focusedWindow(), main.id());

    // The tooltip is a tooltip window (shown while no menu is open).
    popupWindow.instances[0]->wanted = 0;
    f.tops.renderAll();
    f.send(main, message(win::MessageKind::MouseMove, 20, 20));
    f.ws.setNow(Skin_Win32Window::kTooltipDelayMs + 1);
    f.tops.renderAll();
    ASSERT_NE(main.tooltipWindow(), 0u);
    EXPECT_EQ(f.ws.paramsOf(main.tooltipWindow()).style, win::WindowStyle::Tooltip);

    const auto open = [&] {
        popupWindow.instances[0]->wanted = 1;
        f.tops.renderAll();
        ASSERT_TRUE(f.ws.isVisible(popup.id()));
        // Shown, and asked for the focus, it leaves the focus where it was.
        popup.show();
        f.ws.raiseWindow(popup.id(), true);
        EXPECT_EQ(f.ws.focusedWindow(), main.id());
    };
    const auto closed = [&] {
        return !f.ws.isVisible(popup.id()) && !popupWindow.instances[0]->wanted;
    };
    const auto dispatch = [&](win::Message m, win::WindowId to) {
        m.window = to;
        return f.tops.dispatch(m);
    };

    open();
    dispatch(message(win::MessageKind::MouseMove, 5, 5), main.id());
    dispatch(message(win::MessageKind::ButtonDown, 30, 30, 1), popup.id());  // a row
    EXPECT_FALSE(closed());
    dispatch(message(win::MessageKind::ButtonDown, 20, 20, 1), main.id());
    EXPECT_TRUE(closed());
    EXPECT_EQ(f.ui.presses.back(), "down b b1 k0 20,20");  // the press still counts

    open();
    f.ui.keys.clear();
    win::Message escape = message(win::MessageKind::KeyDown);
    escape.key = win::vk::Escape;
    dispatch(escape, main.id());
    EXPECT_TRUE(closed());
    EXPECT_TRUE(f.ui.keys.empty());
    dispatch(escape, main.id());  // with the menu closed, Escape is the window's
    EXPECT_EQ(f.ui.keys, (std::vector<std::string>{"down 27"}));

    open();
    win::Message away = message(win::MessageKind::KillFocus);
    away.otherWindow = popup.id();  // to another of ours: stays
    dispatch(away, main.id());
    EXPECT_FALSE(closed());
    away.otherWindow = 0;  // to another program
    dispatch(away, main.id());
    EXPECT_TRUE(closed());
}

// One screen of 1000 x 700 and a main window at the skin's origin (100, 50), 200 x 100,
// with the sampler's start position over its button.
SkinWindow& mainAndSampler(TopFixture& f) {
    f.ws.setMonitors({{{0, 0, 1000, 700}, {0, 0, 1000, 680}, true}});
    f.skin.monitors = [&f] { return f.ws.getMonitors(); };
    f.add("main", "", 0, 0);
    SkinWindow& sampler = f.add(kSamplerWindowName, "", 20, 20);
    sampler.instances[0]->wanted = 0;
    f.tops.createWindows(f.skin, f.device.get());
    return sampler;
}

void openOrClose(TopFixture& f, SkinWindow& w, bool open) {
    w.instances[0]->wanted = open ? 1 : 0;
    f.tops.createWindows(f.skin, f.device.get());
    f.tops.renderAll();
}

// The sampler opens beside the main window the first time (the placement's own cases are
// in test_window_placement.cpp), then wherever the DJ last had it: after a close in this
// run, and after a restart through the saved layout.
TEST(SkinTopWindow, SamplerOpensOffTheMainWindowThenWhereItWasLeft) {
    TopFixture f;
    SkinWindow& sampler = mainAndSampler(f);
    const std::string neverOpened = sampler.saveState();
    openOrClose(f, sampler, true);
    Skin_Win32Window& t = f.top(kSamplerWindowName);
    EXPECT_EQ(f.ws.paramsOf(t.id()).x, 300);  // the main window's right edge
    EXPECT_EQ(f.ws.paramsOf(t.id()).y, 50);

    f.ws.moveWindow(t.id(), 600, 400, 200, 100);
    f.send(t, message(win::MessageKind::Move, 600, 400));
    openOrClose(f, sampler, false);
    ASSERT_FALSE(f.ws.isVisible(t.id()));
    openOrClose(f, sampler, true);
    EXPECT_TRUE(f.ws.isVisible(t.id()));
    EXPECT_EQ(f.ws.paramsOf(t.id()).x, 600);
    EXPECT_EQ(f.ws.paramsOf(t.id()).y, 400);

    struct Row {
        const char* why;
        std::string layout;
        int x, y;
    };
    for (const Row& r : {Row{"moved, then saved", sampler.saveState(), 600, 400},
                         Row{"saved at the skin's start position", neverOpened, 300, 50}}) {
        SCOPED_TRACE(r.why);
        TopFixture next;
        SkinWindow& again = mainAndSampler(next);
        again.loadState(r.layout);
        openOrClose(next, again, true);
        const win::WindowParams p = next.ws.paramsOf(next.top(kSamplerWindowName).id());
        EXPECT_EQ(p.x, r.x);
        EXPECT_EQ(p.y, r.y);
    }

    // A script that placed it before its first opening is obeyed.
    TopFixture scripted;
    SkinWindow& placed = mainAndSampler(scripted);
    scripted.ui.setValue(skinvalues::kWindowPosLeft, kSamplerWindowName, 0, 400);
    openOrClose(scripted, placed, true);
    EXPECT_EQ(scripted.ws.paramsOf(scripted.top(kSamplerWindowName).id()).x, 500);
    EXPECT_EQ(scripted.ws.paramsOf(scripted.top(kSamplerWindowName).id()).y, 70);
}

}  // namespace

namespace {

// One screen of 1000 x 520 with a panel of 20 at the bottom; a main window of 200 x 100 at
// the top left, its close button in its top-right corner; the sampler (60 x 30) and another
// tool window (40 x 20, its start position over the close button), both closed.
struct FollowFixture : TopFixture {
    const win::Rect work{0, 0, 1000, 500};
    SkinWindow *sampler = nullptr, *tools = nullptr;

    FollowFixture() {
        skin.originX = skin.originY = 0;
        ws.setMonitors({{{0, 0, 1000, 520}, work, true}});
        skin.monitors = [this] { return ws.getMonitors(); };
        add("main",
            "<object><type>button</type><value>quit</value><left-action>default</left-action>"
            "<position><x>180</x><y>0</y><width>20</width><height>20</height></position></object>",
            0, 0);
        sampler = &add(kSamplerWindowName, "", 20, 20);
        sampler->layout(60, 30);
        tools = &add("tools", "", 150, 0);
        tools->layout(40, 20);
        sampler->instances[0]->wanted = tools->instances[0]->wanted = 0;
        tops.createWindows(skin, device.get());
    }
    win::WindowParams at(const char* name) { return ws.paramsOf(top(name).id()); }
    // The window manager (or the DJ through it) moves a window, and says so.
    void moveBySystem(const char* name, int x, int y, int width, int height) {
        ws.moveWindow(top(name).id(), x, y, width, height);
        send(top(name), message(win::MessageKind::Move, x, y));
    }
    // The window manager gives the main window a place and size, and the skin takes the
    // zoom that fits.
    void mainTo(int x, int y, int width, int height, double zoom) {
        moveBySystem("main", x, y, width, height);
        for (const auto& w : skin.windows) w->rescale(zoom);
        tops.renderAll();
    }
    // Every tool window shown lies wholly on the work area and off the main window's close
    // button.
    void expectOnScreenAndOffTheTitleControls() {
        const win::WindowParams m = at("main");
        const double zoom = skin.findWindow("main")->scale;
        const win::Rect close{m.x + int(180 * zoom), m.y, m.x + int(200 * zoom),
                              m.y + int(20 * zoom)};
        for (const char* name : {kSamplerWindowName, "tools"}) {
            const win::WindowParams p = at(name);
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(p.x) + "," +
                         std::to_string(p.y) + " " + std::to_string(p.width) + "x" +
                         std::to_string(p.height));
            EXPECT_TRUE(p.x >= work.left && p.y >= work.top && p.x + p.width <= work.right &&
                        p.y + p.height <= work.bottom);
            EXPECT_FALSE(p.x < close.right && close.left < p.x + p.width && p.y < close.bottom &&
                         close.top < p.y + p.height);
        }
    }
};

}  // namespace

// Tool windows go with the main window as it moves, is maximised (the skin zooms) and
// restored: one the program placed is placed again off the main window (beside it while
// there is room, else in the corner that hides the least); one the DJ placed stays where
// the DJ put it while that lies wholly on the screen and off the close button.
TEST(SkinTopWindow, ToolWindowsStayOnTheScreenAndOffTheTitleControlsAsTheMainWindowGoes) {
    FollowFixture f;
    openOrClose(f, *f.sampler, true);
    openOrClose(f, *f.tools, true);
    struct Step {
        const char* what;
        std::function<void()> act;
        int samplerX, samplerY;
    };
    const Step steps[] = {
        {"opened: beside the main window; the other one's start lay over the close button", [] {},
         200, 0},
        {"the main window moved right: it goes along",
         [&] {
             f.moveBySystem("main", 700, 0, 200, 100);
             f.tops.renderAll();
         },
         900, 0},
        {"maximised at zoom 5: no room outside, the bottom right corner",
         [&] { f.mainTo(0, 0, 1000, 500, 5); }, 700, 350},
        {"moved by the DJ, then the main window restored: where the DJ put it",
         [&] {
             f.moveBySystem(kSamplerWindowName, 100, 300, 300, 150);
             f.mainTo(0, 0, 200, 100, 1);
         },
         100, 300},
        {"the main window's close button moved under it: beside the main window again",
         [&] {
             f.moveBySystem("main", -70, 300, 200, 100);
             f.tops.renderAll();
         },
         130, 300},
        {"put by the DJ where the next zoom no longer fits: the corner",
         [&] {
             f.moveBySystem(kSamplerWindowName, 800, 400, 60, 30);
             f.tops.renderAll();
             f.mainTo(0, 0, 1000, 500, 5);
         },
         700, 350},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(f.at(kSamplerWindowName).x, step.samplerX);
        EXPECT_EQ(f.at(kSamplerWindowName).y, step.samplerY);
        f.expectOnScreenAndOffTheTitleControls();
    }
}
