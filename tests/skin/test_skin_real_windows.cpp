// Skin windows through real SDL windows on an X server of the test's own, driven with
// xdotool like a user would: held keys, keys without characters, clicks, closing, the
// places and titles xwininfo sees, and a screenshot of a painted background.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "SkinTestSupport.h"
#include "platform/gfx/SoftwareDevice.h"
#include "platform/window/SdlWindowSystem.h"
#include "skin/SkinTopWindow.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/VirtualDisplay.h"

// Runs one end-to-end test on a private X server: windows are built from skin text, and command
// line tools look at them and send input from outside the process. The fixture ties the server,
// window system, device and skin windows together. A tool's input waits in the queue until
// pumpUntil dispatches it, and the recording interface then holds what the checks compare. start()
// has to succeed first, because the other helpers use the objects it creates.
bool sendWindowClose(const std::string& display, unsigned long window);

namespace {

// A picture every Debian system has (debconf's), with an alpha channel.
constexpr const char* kPicture = "/usr/share/pixmaps/debian-logo.png";

class RealInterface : public skintest::FakeSkinInterface {
public:
    // The test expects this text as the title of main, whereas mixer is expected to show its own
    // name.
    std::string getValueText(int32_t value, const std::string&, int) override {
        return value == kValueProductName ? "Product Name" : "";
    }
    bool keyEvent(SkinObject*, int key, const std::string& text, bool released, int) override {
        keys.push_back({key, text, released});
        return false;
    }
    // A press on object b with buttons equal to 1 is stored as "down b 1" and its release as "up b
    // 1".
    void objectAction(SkinObject* o, float, float, int32_t, int buttons, int, SkinWindow*, int,
                      bool release) override {
        clicks.push_back((release ? "up " : "down ") + o->name + " " + std::to_string(buttons));
    }
    void drawPicture(gfx::Device& target, int x, int y, int w, int h, Picture* picture, int sx,
                     int sy) override {
        primitives.drawPicture(target, x, y, w, h, picture, sx, sy);
    }
    struct Key {
        int code;
        std::string text;
        bool released;
    };
    std::vector<Key> keys;
    std::vector<std::string> clicks;
};

// Members are destroyed in reverse order, so the X server, declared first, outlives the window
// system and everything else that talks to it.
struct RealFixture {
    testsupport::VirtualDisplay x;
    std::unique_ptr<testsupport::ScopedEnv> display, driver;
    skintest::TempDir root{"cvn-real"};
    RealInterface ui;
    Skin skin{&ui};
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::unique_ptr<gfx::SoftwareDevice> device;
    std::unique_ptr<SkinTopWindows> tops;

    ~RealFixture() {
        // What was made on the device goes before it.
        tops.reset();
        // skin is declared before device and so destroyed after it. Its device resources have to
        // go here, while the device still exists.
        skin.releaseDeviceResources();
    }
    // A negative lastWidth marks an instance that has not been painted yet. An empty list would
    // count as painted, so the result means something only after start() has made its windows.
    bool painted() const {
        for (const auto& t : tops->list())
            if (t->skinWindow().instances[t->instanceIndex()]->lastWidth < 0) return false;
        return true;
    }
    bool start() {
        if (!x.start("1024x768x24")) return false;
        // Both variables have to be set before the window system is created, because SDL reads
        // them when it picks and opens its video driver.
        display = std::make_unique<testsupport::ScopedEnv>("DISPLAY", x.display);
        driver = std::make_unique<testsupport::ScopedEnv>("SDL_VIDEODRIVER", "x11");
        std::string error;
        ws = win::SdlWindowSystem::create(true, &error);
        if (!ws) return false;
        gfx::PresentParameters p;
        p.window = {nullptr, 16, 16};
        device = gfx::SoftwareDevice::create(p, nullptr);
        ui.deviceReady = true;
        tops = std::make_unique<SkinTopWindows>(*ws);
        skin.folder = root.path() + "/";
        std::filesystem::copy_file(kPicture, root.path() + "/logo.png");
        add("<name>main</name><background>logo</background><startposition_1><x>30</x><y>40</y>"
            "<width>48</width><height>48</height></startposition_1>");
        SkinWindow& mixer =
            add("<name>mixer</name><startposition_1><x>200</x><y>100</y><width>120</width>"
                "<height>80</height></startposition_1><startposition_2><x>400</x><y>300</y>"
                "</startposition_2><object><type>button</type><name>b</name><left-action>default"
                "</left-action><position><x>10</x><y>10</y><width>50</width><height>50</height>"
                "</position></object>");
        // add() asks for instance 0 alone. The second instance takes its place from
        // startposition_2, which gives no size, and is expected at 120 by 80 like the first.
        mixer.instances[1]->wanted = 1;
        tops->createWindows(skin, device.get());
        return tops->list().size() == 3;
    }
    SkinWindow& add(const std::string& text) {
        skin.windows.push_back(
            std::make_unique<SkinWindow>(&skin, "<window>" + text + "</window>"));
        SkinWindow& w = *skin.windows.back();
        w.layout(w.width, w.height);
        w.instances[0]->wanted = 1;
        return w;
    }
    // Pumps messages and renders until the condition holds, for at most 20 s.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The queue is drained before rendering, and the condition is tested after both, so it
            // sees the effect of messages that arrived in this round.
            win::Message m;
            while (ws->peekMessage(m, true)) tops->dispatch(m);
            tops->renderAll();
            if (done()) return true;
        }
        return false;
    }
    // The tools take window ids as hexadecimal text. The name and instance have to belong to a
    // created window.
    std::string x11(const std::string& name, int instance) {
        return testsupport::hexWindowId(ws->x11WindowId(tops->find(name, instance)->id()));
    }
    // Blocks this thread, so no message is dispatched while a tool runs. The status starts at 1,
    // which makes a command count as failed unless runCommand reports otherwise.
    int run(const std::string& command, std::string* out = nullptr) {
        int status = 1;
        const std::string text =
            testsupport::runCommand("DISPLAY=" + x.display + " timeout 20 " + command, &status);
        if (out) *out = text;
        return status;
    }
    bool focus(const std::string& window) {
        for (int attempt = 0; attempt < 20; ++attempt)
            if (run("xdotool windowfocus --sync " + window) == 0) return true;
        return false;
    }
};

bool haveTools() {
    return system(
               "command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
               "command -v xwininfo >/dev/null && command -v import >/dev/null") == 0;
}

TEST(SkinRealWindows, WindowsKeysClicksScreenshotAndClose) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (!haveTools()) GTEST_SKIP() << "no Xvfb, xdotool, xwininfo or ImageMagick";
    RealFixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.pumpUntil([&] { return f.painted(); }));

    // Every wanted instance with its title, size and place.
    struct Place {
        const char* name;
        int instance;
        const char* title;
        int x, y, w, h;
    };
    for (const Place& p : {Place{"main", 0, "Product Name", 30, 40, 48, 48},
                           Place{"mixer", 0, "mixer", 200, 100, 120, 80},
                           Place{"mixer", 1, "mixer", 400, 300, 120, 80}}) {
        SCOPED_TRACE(std::string(p.name) + std::to_string(p.instance));
        std::string info;
        ASSERT_EQ(f.run("xwininfo -id " + f.x11(p.name, p.instance), &info), 0) << info;
        EXPECT_NE(info.find("\"" + std::string(p.title) + "\""), std::string::npos) << info;
        // The newline ends the number, as 30 alone would also be found in 300.
        EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(p.x) + "\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(p.y) + "\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("Width: " + std::to_string(p.w) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: " + std::to_string(p.h) + "\n"), std::string::npos) << info;
    }

    // The painted background equals the picture (its alpha over the black buffer),
    // as ImageMagick composes it.
    const std::string shot = f.root.path() + "/shot.png";
    const std::string expected = f.root.path() + "/expected.png";
    ASSERT_EQ(f.run(std::string("convert ") + kPicture + " -background black -flatten " + expected),
              0);
    // The window presents as it appears and again after its expose, which the X server
    // sends at its own time: the picture settles within the bound.
    std::string differing;
    EXPECT_TRUE(f.pumpUntil([&] {
        if (f.run("import -window " + f.x11("main", 0) + " " + shot) != 0) return false;
        // compare writes its count of differing pixels to stderr, hence the redirection, and the
        // fuzz lets small rounding differences pass.
        f.run("compare -metric AE -fuzz 2% " + shot + " " + expected + " null: 2>&1", &differing);
        // Some ImageMagick releases print more after the count, so the text is cut at the first
        // blank or newline: "0 (0)" becomes "0".
        return differing.substr(0, differing.find_first_of(" \n")) == "0";
    })) << differing;

    // A held key: one down and one up, however long the server repeats it.
    ASSERT_TRUE(f.focus(f.x11("mixer", 0)));
    f.ui.keys.clear();
    // Holding the key for a second gives the server's auto-repeat time to set in.
    ASSERT_EQ(f.run("xdotool keydown a sleep 1 keyup a"), 0);
    const auto count = [&](int code, bool released) {
        int n = 0;
        for (const auto& k : f.ui.keys) n += k.code == code && k.released == released;
        return n;
    };
    // The release comes last, so once it is here the earlier events have been recorded too.
    ASSERT_TRUE(f.pumpUntil([&] { return count('A', true) > 0; }));
    EXPECT_EQ(count('A', false), 1);
    EXPECT_EQ(count('A', true), 1);

    // Backspace, Tab, Enter and Escape: keys, no characters.
    f.ui.keys.clear();
    ASSERT_EQ(f.run("xdotool key BackSpace Tab Return Escape"), 0);
    // Escape is sent last, so its release means the other three keys have arrived.
    ASSERT_TRUE(f.pumpUntil([&] { return count(27, true) > 0; }));
    for (int code : {8, 9, 13, 27}) {
        EXPECT_EQ(count(code, false), 1) << code;
        EXPECT_EQ(count(code, true), 1) << code;
    }
    EXPECT_EQ(count(0, false), 0);

    // A click reaches the object under it.
    ASSERT_EQ(f.run("xdotool mousemove --sync 230 130 click 1"), 0);
    // Screen point (230, 130) is (30, 30) inside mixer, whose corner is at (200, 100), and b spans
    // 10 to 60 both ways. Waiting for two records covers the press and the release.
    ASSERT_TRUE(f.pumpUntil([&] { return f.ui.clicks.size() >= 2; }));
    EXPECT_EQ(f.ui.clicks, (std::vector<std::string>{"down b 1", "up b 1"}));

    // Closing any window (what a window manager sends) quits.
    ASSERT_TRUE(sendWindowClose(f.x.display, std::stoul(f.x11("mixer", 1), nullptr, 16)));
    ASSERT_TRUE(f.pumpUntil([&] {
        for (const auto& a : f.ui.actions)
            if (a.value == kValueQuit) return true;
        return false;
    }));
}

}  // namespace
