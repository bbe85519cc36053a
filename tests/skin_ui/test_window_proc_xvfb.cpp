// The focus chain on a real X server (no window manager: the focus moves with xdotool):
// focus coming from another program's window puts every skin window above it, the focused
// one on top; focus moving between skin windows leaves the stacking alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "PopupTestSupport.h"
#include "platform/window/SdlWindowSystem.h"
#include "skin/SkinTopWindow.h"
#include "skin_ui/SkinWindowProc.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/VirtualDisplay.h"

namespace {

struct FocusFixture {
    testsupport::VirtualDisplay x;
    std::unique_ptr<testsupport::ScopedEnv> display, driver;
    testsupport::TempDir root{"cvn-focus"};
    popuptest::PopupInterface ui;
    Skin skin{&ui};
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::unique_ptr<SkinTopWindows> tops;
    pid_t other = -1;

    ~FocusFixture() {
        tops.reset();
        if (other > 0) {
            kill(other, SIGTERM);
            waitpid(other, nullptr, 0);
        }
    }
    bool start() {
        if (!x.start("800x600x24")) return false;
        display = std::make_unique<testsupport::ScopedEnv>("DISPLAY", x.display);
        driver = std::make_unique<testsupport::ScopedEnv>("SDL_VIDEODRIVER", "x11");
        std::string error;
        ws = win::SdlWindowSystem::create(true, &error);
        if (!ws) return false;
        tops = std::make_unique<SkinTopWindows>(*ws);
        int place = 30;
        for (const char* name : {"main", "mixer", "browser"}) {
            const std::string p = std::to_string(place);
            skin.windows.push_back(std::make_unique<SkinWindow>(
                &skin, std::string("<window><name>") + name + "</name><startposition_1><x>" + p +
                           "</x><y>" + p + "</y><width>200</width><height>150</height>"
                           "</startposition_1></window>"));
            skin.windows.back()->layout(200, 150);
            skin.windows.back()->instances[0]->wanted = 1;
            place += 60;
        }
        tops->createWindows(skin, nullptr);
        return tops->list().size() == 3;
    }
    void pump() {
        win::Message m;
        while (ws->peekMessage(m, true)) skinWindowProc(*tops, ui, m);
    }
    int run(const std::string& command, std::string* out = nullptr) {
        int status = 1;
        const std::string text =
            testsupport::runCommand("DISPLAY=" + x.display + " timeout 20 " + command, &status);
        if (out) *out = text;
        return status;
    }
    std::string id(const char* name) {
        return testsupport::hexWindowId(ws->x11WindowId(tops->find(name, 0)->id()));
    }
    // The given windows in stacking order, topmost first, as the X server lists them.
    std::vector<std::string> stacking(const std::vector<std::string>& ids) {
        return testsupport::stackingOrder(x.display, ids);
    }
    // Pumps the skin's messages until the stacking of the windows is as wanted (at most
    // 20 s); with onlyFirst, until the first of them is the topmost.
    bool pumpUntilStacked(const std::vector<std::string>& wanted, bool onlyFirst = false) {
        for (int i = 0; i < 200; ++i) {
            pump();
            const std::vector<std::string> now = stacking(wanted);
            if (onlyFirst ? !now.empty() && now[0] == wanted[0] : now == wanted) return true;
            usleep(100000);
        }
        return false;
    }
    bool focus(const std::string& window) {
        for (int attempt = 0; attempt < 20; ++attempt)
            if (run("xdotool windowfocus --sync " + window) == 0) return true;
        return false;
    }
};

}  // namespace

TEST(WindowProcXvfb, FocusFromAnotherClientRaisesTheSkinWindowsTogether) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
               "command -v xwininfo >/dev/null && command -v xmessage >/dev/null") != 0)
        GTEST_SKIP() << "no Xvfb, xdotool, xwininfo or xmessage";
    FocusFixture f;
    ASSERT_TRUE(f.start());
    f.pump();
    const std::string main = f.id("main"), mixer = f.id("mixer"), browser = f.id("browser");

    // Another program's window over all of them, with the focus.
    f.other = fork();
    if (f.other == 0) {
        execlp("xmessage", "xmessage", "-geometry", "600x500+0+0", "-title", "cvn-other", "other",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string client;
    ASSERT_EQ(f.run("xdotool search --sync --name cvn-other", &client), 0);
    client = client.substr(0, client.find('\n'));
    client = testsupport::hexWindowId(std::stoul(client));
    ASSERT_TRUE(f.focus(client));
    ASSERT_EQ(f.run("xdotool windowraise " + client), 0);
    {
        const bool top = f.pumpUntilStacked({client, browser, mixer, main}, true);
        std::string tree;
        f.run("xwininfo -root -children", &tree);
        ASSERT_TRUE(top) << client << " " << browser << " " << mixer << " " << main << "\n" << tree;
    }

    // Focus to the mixer from the client: every skin window above the client, mixer on top.
    ASSERT_TRUE(f.focus(mixer));
    EXPECT_TRUE(f.pumpUntilStacked({mixer, browser, main, client}));

    // From the mixer to the main window: the stacking stays. The focus is waited for (at
    // most 20 s): a few pumps of fixed length could all pass before it arrives on a busy
    // machine, and then a wrong raise after it would go unseen.
    ASSERT_TRUE(f.focus(main));
    bool focused = false;
    for (int i = 0; i < 200 && !focused; ++i) {
        f.pump();
        focused = f.tops->find("main", 0)->focused;
        if (!focused) usleep(100000);
    }
    EXPECT_TRUE(focused);
    for (int i = 0; i < 10; ++i) {
        f.pump();
        usleep(50000);
    }
    EXPECT_EQ(f.stacking({main, mixer, browser, client}),
              (std::vector<std::string>{mixer, browser, main, client}));

    // createWindows again makes no second window.
    EXPECT_EQ(f.tops->createWindows(f.skin, nullptr), 0);
}
