/*
 * Checks the modal text prompt twice over: first with a responder callback standing in for the
 * user, then with a real window on a virtual X display driven by xdotool. Both tests pass the
 * starting text in a fixed-size buffer and read the edited text back from that same buffer, along
 * with the number of the closing button. The responder is process-wide state, so it has to be
 * cleared before a real box can be expected.
 */
#include "platform/window/InputBox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/VirtualDisplay.h"

namespace {

struct ScopedResponder {
    explicit ScopedResponder(win::InputBoxResponder r) { win::setInputBoxResponder(std::move(r)); }
    ~ScopedResponder() { win::setInputBoxResponder(nullptr); }
};

using testsupport::VirtualDisplay;

}  // namespace

TEST(InputBox, ButtonsAndTheTextGivenBack) {
    struct Case {
        const char* why;
        int button;
        std::string typed;     // what the edit field holds when the box closes
        std::string expected;  // what the buffer holds afterwards
    };
    const std::string longText(600, 'x');
    // The two-byte character fills bytes 511 and 512, so a plain cut at 511 would keep half of it;
    // the result must drop back to 510.
    const std::string accented = std::string(510, 'a') + "\xC3\xA9";  // 512 bytes
    const Case cases[] = {
        {"Ok", 1, "new name", "new name"},
        {"Cancel still gives back the edited text", 2, "edited", "edited"},
        {"cut at 511 bytes", 1, longText, longText.substr(0, 511)},
        {"never inside a character", 1, accented, std::string(510, 'a')},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.why);
        std::string seenCaption, seenPrompt, seenText;
        // Declared after the strings it captures by reference, so it is unregistered before they
        // are destroyed. The starting text is copied out before t is overwritten, since t carries
        // text both ways.
        ScopedResponder responder([&](const std::string& c, const std::string& p, std::string& t) {
            seenCaption = c;
            seenPrompt = p;
            seenText = t;
            t = k.typed;
            return k.button;
        });
        char buffer[win::kInputBoxBufferSize];
        std::strcpy(buffer, "initial");
        EXPECT_EQ(win::showInputBox("Rename", "New name:", buffer), k.button);
        EXPECT_EQ(std::string(buffer), k.expected);
        EXPECT_EQ(seenCaption, "Rename");
        EXPECT_EQ(seenPrompt, "New name:");
        EXPECT_EQ(seenText, "initial");
    }
    // Without a buffer the result is 0, which is neither button's number.
    EXPECT_EQ(win::showInputBox("c", "p", nullptr), 0);
}

TEST(InputBox, RealBoxOnAVirtualDisplay) {
    CVN_IN_A_PROCESS_OF_ITS_OWN();
    if (system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no Xvfb or xdotool";
    VirtualDisplay x;
    ASSERT_TRUE(x.start("1024x768x24"));
    testsupport::ScopedEnv display("DISPLAY", x.display);
    testsupport::ScopedEnv driver("SDL_VIDEODRIVER", "x11");

    struct Case {
        const char* typed;  // typed into the focused box, then the closing key
        const char* key;
        int button;
        const char* text;
    };
    // Typing continues at the end of the existing text: "start" plus "x" is "startx", and three
    // BackSpaces leave "sta". Escape gives button 2 and still returns the edit.
    for (const Case& k : {Case{"' and more'", "Return", 1, "start and more"},
                          Case{"x", "BackSpace BackSpace BackSpace Escape", 2, "sta"}}) {
        SCOPED_TRACE(k.key);
        char buffer[win::kInputBoxBufferSize];
        std::strcpy(buffer, "start");
        // The call blocks until the box closes, so it runs on its own thread while this one sends
        // keys. That thread uses buffer by reference: read it only after the future is ready.
        auto box = std::async(std::launch::async, [&] {
            return win::showInputBox("Corvane test box", "Name:", buffer);
        });
        const std::string xdotool = "DISPLAY=" + x.display + " timeout 20 xdotool ";
        // Focusing fails while the window is not mapped yet: try again, a bounded number
        // of times, before typing.
        int status = 1;
        for (int attempt = 0; attempt < 20 && status != 0; ++attempt)
            testsupport::runCommand(xdotool +
                                        "search --sync --onlyvisible --name 'Corvane test box'" +
                                        " windowfocus --sync",
                                    &status);
        if (status == 0)
            testsupport::runCommand(xdotool + "type " + k.typed + " && " + xdotool + "key " + k.key,
                                    &status);
        // The destructor of a std::async future waits for its task, so leaving the scope with the
        // box open would block; hence Escape first, then abort.
        if (box.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            testsupport::runCommand(xdotool + "key Escape");
            if (box.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the box did not close";
                std::abort();  // a box nobody can close would hang the test for ever
            }
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(box.get(), k.button);
        EXPECT_EQ(std::string(buffer), k.text);
    }
}
