// A text box in a real SDL window on an X server of the test's own: what xdotool types
// reaches the value text, and Ctrl+C puts the selection on the X clipboard where xclip
// reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "../support/TestSupport.h"
#include "platform/gfx/SoftwareDevice.h"
#include "platform/window/SdlWindowSystem.h"
#include "skin/Skin.h"
#include "skin/SkinTopWindow.h"
#include "skin/SkinWindow.h"
#include "skin/interface/SkinInterface.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/VirtualDisplay.h"

namespace {

// One string stands in for every value: the id, the specifier and the instance are ignored. That
// is enough here because the skin holds a single text box, so whatever it writes can be read back
// from text.
class TypingInterface : public SkinInterface {
public:
    SkinListBox* getListBox(SkinObject*) override { return nullptr; }
    std::string getValueText(int32_t, const std::string&, int) override { return text; }
    void setValueText(int32_t, const std::string&, int, const std::string& t) override { text = t; }
    std::string text;
};

// The && chain yields 0 only when all three programs are found; one missing tool is enough to skip
// the test.
bool haveTools() {
    return system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
                  "command -v xclip >/dev/null") == 0;
}

// A file that does not exist yet reads as an empty string, so callers can poll for output that
// another process has still to write.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TextBoxXvfb, TypedTextArrivesAndCopiedTextReachesTheClipboard) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (!haveTools()) GTEST_SKIP() << "no Xvfb, xdotool or xclip";
    // Display numbers are shared with every other test on the machine: a server that goes
    // away under us is replaced by a fresh one.
    std::unique_ptr<testsupport::VirtualDisplay> server;
    // Locals are destroyed in reverse order, so ws, declared last of these, goes before the
    // DISPLAY setting and the server it is connected to.
    std::unique_ptr<testsupport::ScopedEnv> display;
    // SDL reads this variable when its video part starts, so it has to be set before the window
    // system is created.
    testsupport::ScopedEnv driver("SDL_VIDEODRIVER", "x11");
    std::unique_ptr<win::SdlWindowSystem> ws;
    std::string error;
    // A server that fails to start uses up one of the three attempts, and error then stays as it
    // was.
    for (int attempt = 0; attempt < 3 && !ws; ++attempt) {
        server = std::make_unique<testsupport::VirtualDisplay>();
        if (!server->start("800x600x24")) continue;
        // Assignment alone would construct the new ScopedEnv before destroying the old one, whose
        // destructor would then run last. The reset ends the old one first.
        display.reset();
        display = std::make_unique<testsupport::ScopedEnv>("DISPLAY", server->display);
        ws = win::SdlWindowSystem::create(true, &error);
    }
    ASSERT_TRUE(ws) << error;
    testsupport::VirtualDisplay& x = *server;
    testsupport::TempDir root("cvn-textbox");
    TypingInterface ui;
    Skin skin(&ui);
    ui.getClipboardText = [&] { return ws->getClipboardText(); };
    ui.setClipboardText = [&](const std::string& t) { return ws->setClipboardText(t); };
    gfx::PresentParameters p;
    p.window = {nullptr, 16, 16};
    auto device = gfx::SoftwareDevice::create(p, nullptr);
    ui.deviceReady = true;
    auto tops = std::make_unique<SkinTopWindows>(*ws);
    skin.folder = root.path() + "/";
    skin.windows.push_back(std::make_unique<SkinWindow>(
        &skin,
        "<window><name>form</name><startposition_1><x>100</x><y>100</y><width>220</width>"
        "<height>40</height></startposition_1><object><type>textbox</type><name>title</name>"
        "<position><x>10</x><y>10</y><width>200</width><height>20</height></position>"
        "</object></window>"));
    SkinWindow& w = *skin.windows.back();
    w.layout(w.width, w.height);
    w.instances[0]->wanted = 1;
    tops->createWindows(skin, device.get());
    ASSERT_EQ(tops->list().size(), 1u);

    // The condition is tested after a full pass of messages, drawing and tick, so it sees the
    // effects of input handled in that same pass. After 20 seconds without success the result is
    // false.
    auto pumpUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            win::Message m;
            while (ws->peekMessage(m, true)) tops->dispatch(m);
            tops->renderAll();
            skin.tick();
            if (done()) return true;
        }
        return false;
    };
    // This blocks the test's thread, so input sent by the command waits until the next pumpUntil.
    // The status starts at 1, so a command that never reports one counts as failed.
    auto run = [&](const std::string& command) {
        int status = 1;
        testsupport::runCommand("DISPLAY=" + x.display + " timeout 20 " + command, &status);
        return status;
    };
    ASSERT_TRUE(pumpUntil([&] { return w.instances[0]->lastWidth >= 0; }));
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx",
                  static_cast<unsigned long>(ws->x11WindowId(tops->find("form", 0)->id())));
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt)
        focused = run(std::string("xdotool windowfocus --sync ") + id) == 0;
    ASSERT_TRUE(focused);

    // A click in the box gives it the focus; then typing, as a user would.
    ASSERT_EQ(run("xdotool mousemove --sync 130 120 click 1"), 0);
    SkinObject* box = w.tabGroups[0]->tabs[0]->objects[0].get();
    // The window lies at 100,100 and the box at 10,10 inside it, so the box covers x 110 to 310
    // and y 110 to 130 on the screen, and the click at 130,120 hits it. Typing has to wait for
    // this focus.
    ASSERT_TRUE(pumpUntil([&] { return w.focusObject[0] == box; }));
    ASSERT_EQ(run("xdotool type --delay 30 'Deck 2'"), 0);
    ASSERT_TRUE(pumpUntil([&] { return ui.text == "Deck 2"; })) << ui.text;

    // Select all and copy; xclip asks our window for the selection while we pump.
    ASSERT_EQ(run("xdotool key --delay 50 ctrl+a ctrl+c"), 0);
    // Waiting here keeps xclip from asking before the copy has been handled.
    ASSERT_TRUE(pumpUntil([&] { return ws->getClipboardText() == "Deck 2"; }));
    const std::string out = root.file("clip.txt");
    // The trailing & matters: in the foreground xclip would hold up the very thread that has to
    // answer it, until the timeout ended it. Its error output goes into the same file, so a failed
    // check prints it.
    testsupport::runCommand("DISPLAY=" + x.display + " timeout 20 xclip -o -selection clipboard > '" +
                            out + "' 2>&1 &");
    ASSERT_TRUE(pumpUntil([&] { return readFile(out) == "Deck 2"; })) << readFile(out);
}

}  // namespace
