// The shared window procedure: the focus chain that keeps the skin's windows together,
// and disks and devices reported as actions.
#include "PopupTestSupport.h"
#include "platform/window/DeviceMonitor.h"
#include "platform/window/HeadlessWindowSystem.h"
#include "skin/SkinTopWindow.h"
#include "skin_ui/SkinWindowProc.h"

namespace {

// Drives the shared window procedure with hand-made messages against a headless window system, so
// no display is needed. The fixture builds a skin of three windows, creates their top-level
// windows through `tops`, and passes each message to `skinWindowProc`. The tests then read the
// results from the state the fixture shares with it: the raises recorded in `ws`, the actions
// recorded in `ui`, and the focus flags in `tops` and `skin`. `tops` is built on a reference to
// `ws`, so it has to stay declared after it.
struct ProcFixture {
    testsupport::TempDir root{"cvn-proc"};
    popuptest::PopupInterface ui;
    Skin skin{&ui};
    win::HeadlessWindowSystem ws;
    SkinTopWindows tops{ws};

    ProcFixture() {
        for (const char* name : {"main", "mixer", "browser"}) {
            skin.windows.push_back(std::make_unique<SkinWindow>(
                &skin, std::string("<window><name>") + name +
                           "</name><startposition_1><x>0</x><y>0</y><width>100</width>"
                           "<height>100</height></startposition_1></window>"));
            skin.windows.back()->layout(100, 100);
            skin.windows.back()->instances[0]->wanted = 1;
        }
        tops.createWindows(skin, nullptr);
        // Start with an empty record, so that a test sees only the raises its own messages cause.
        ws.raisedWindows.clear();
    }
    // The result of `find` is used without a null check, so the name must be one of the three
    // built above.
    win::WindowId id(const char* name) { return tops.find(name, 0)->id(); }
    void send(win::MessageKind kind, win::WindowId window, win::WindowId other = 0) {
        win::Message m;
        m.kind = kind;
        m.window = window;
        m.otherWindow = other;
        skinWindowProc(tops, ui, m);
    }
};

}  // namespace

TEST(WindowProc, FocusFromAnotherProgramRaisesEveryWindowThisOneLast) {
    ProcFixture f;
    const win::WindowId main = f.id("main"), mixer = f.id("mixer"), browser = f.id("browser");
    // The focus leaves for another program, then comes back to the mixer.
    f.send(win::MessageKind::KillFocus, main, 0);
    f.send(win::MessageKind::SetFocus, mixer);
    // The windows go in creation order with the focused one moved to the end: main, mixer, browser
    // becomes main, browser, mixer. The last one raised ends on top.
    EXPECT_EQ(f.ws.raisedWindows, (std::vector<win::WindowId>{main, browser, mixer}));
    EXPECT_TRUE(f.tops.find("mixer", 0)->focused);
    EXPECT_EQ(f.skin.activeWindow, &f.tops.find("mixer", 0)->skinWindow());

    // From the mixer to the browser, both ours: nothing is raised.
    f.ws.raisedWindows.clear();
    // A non-zero other window names the skin window that gets the focus; the 0 used above stands
    // for none of ours.
    f.send(win::MessageKind::KillFocus, mixer, browser);
    f.send(win::MessageKind::SetFocus, browser);
    EXPECT_TRUE(f.ws.raisedWindows.empty());
    EXPECT_FALSE(f.tops.find("mixer", 0)->focused);
    EXPECT_TRUE(f.tops.find("browser", 0)->focused);  // keys follow the focus
    EXPECT_EQ(f.skin.activeWindow, &f.tops.find("browser", 0)->skinWindow());

    // A window no longer wanted raises the others but takes no focus.
    f.skin.windows[0]->instances[0]->wanted = 0;
    f.send(win::MessageKind::KillFocus, browser, 0);
    f.send(win::MessageKind::SetFocus, main);
    EXPECT_EQ(f.ws.raisedWindows, (std::vector<win::WindowId>{mixer, browser, main}));
    // The guard must be back at 0 once the chain has run, also on this path where the window takes
    // no focus.
    EXPECT_EQ(f.tops.focusChainGuard, 0);

    // While windows are restored together nothing is raised.
    f.ws.raisedWindows.clear();
    f.ui.restoring = true;
    // The same two messages raised all three windows at the start of the test, so the flag makes
    // the difference here.
    f.send(win::MessageKind::KillFocus, main, 0);
    f.send(win::MessageKind::SetFocus, mixer);
    EXPECT_TRUE(f.ws.raisedWindows.empty());
}

TEST(WindowProc, DisksAndDevicesRunTheirActions) {
    ProcFixture f;
    win::Message m;
    m.kind = win::MessageKind::DeviceChange;
    m.tag = win::kVolumeChanged;
    m.text = "arrived||/media/usb/";
    EXPECT_TRUE(skinWindowProc(f.tops, f.ui, m));
    m.text = "arrived||/media/second/";  // a second disk at once is reported too
    skinWindowProc(f.tops, f.ui, m);
    m.tag = win::kDeviceNodesChanged;
    // The message is reused, so the path of the last disk has to go first.
    m.text.clear();
    skinWindowProc(f.tops, f.ui, m);
    std::vector<std::string> seen;
    for (const auto& a : f.ui.actions)
        if (!a.release) seen.push_back(std::to_string(a.value) + " " + a.specifier);
    // Each entry is the action's value and its specifier, with releases left out. The single
    // device-node message gives the last two, in this order.
    EXPECT_EQ(seen, (std::vector<std::string>{"47 arrived||/media/usb/", "47 arrived||/media/second/",
                                              "21 MidiReconnect", "21 DeviceChanged"}));
}

TEST(WindowProc, CreateWindowsTwiceMakesNoSecondWindow) {
    ProcFixture f;
    EXPECT_EQ(f.tops.list().size(), 3u);
    // The fixture has already made the windows, so this is the second call.
    EXPECT_EQ(f.tops.createWindows(f.skin, nullptr), 0);
    EXPECT_EQ(f.tops.list().size(), 3u);
}

TEST(DeviceMonitor, MountChangesUnderTheRemovableRoots) {
    EXPECT_TRUE(win::isRemovableMountPoint("/media/usb"));
    EXPECT_TRUE(win::isRemovableMountPoint("/run/media/ann/STICK"));
    EXPECT_TRUE(win::isRemovableMountPoint("/mnt/disk"));
    EXPECT_FALSE(win::isRemovableMountPoint("/media"));
    // Sharing the leading letters of a root is not enough: the path must lie below the root as a
    // directory.
    EXPECT_FALSE(win::isRemovableMountPoint("/mediaextra/x"));
    EXPECT_FALSE(win::isRemovableMountPoint("/home"));
    // The first list is the mounts before, the second those after. `/media/b` is in both and gives
    // nothing; removals come before arrivals, and each path gains a closing slash.
    EXPECT_EQ(win::mountChanges({"/media/a", "/media/b"}, {"/media/b", "/media/c"}),
              (std::vector<std::string>{"removed||/media/a/", "arrived||/media/c/"}));
}
