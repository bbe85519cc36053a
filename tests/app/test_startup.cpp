// Start-up: the single-instance test, the skin choice and the graphics device.
#include "tests/app/AppHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using apptest::Harness;

// Runs the whole application in-process through corvane::runApplication on a Harness whose
// environment, windows and graphics devices are set up beforehand. Since that call returns only
// when the application has ended, answers, failures and the onTick hook must be in place before
// it. Each test then checks the exit code against what the run left behind: windows created,
// message boxes shown, log text, device requests and whether the user data folder exists.
TEST(StartUp, SecondStartHandsItsCommandLineOverAndExits) {
    Harness h;
    // The running instance: holds the lock and listens.
    const std::string folder = h.instanceFolder();
    // Stays in scope to the end of the test, so the lock is still held while the second start
    // runs.
    win::InstanceLock firstLock;
    std::string error;
    ASSERT_TRUE(firstLock.acquire(folder, &error)) << error;
    win::HeadlessWindowSystem firstWindows;
    const win::WindowId firstMain = firstWindows.createWindow({});
    win::InstanceListener listener;
    ASSERT_TRUE(listener.start(folder, true, firstMain, &error)) << error;
    // As a message source of firstWindows, the listener's hand-over can be picked up by the
    // peekMessage loop below.
    firstWindows.addMessageSource(&listener);

    h.env.commandLine = "/opt/corvane/corvane \"/music/a track.mp3\"";
    // Runs on its own thread because this one has to play the running instance and fetch the
    // message meanwhile. If the ASSERT below fails, the future's destructor still waits for the
    // run, so h outlives it.
    auto second = std::async(std::launch::async, [&] { return corvane::runApplication(h.env); });
    win::Message m;
    bool received = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // A message of another kind does not end the wait; the deadline turns a lost hand-over into a
    // failure instead of a hang.
    while (!received && std::chrono::steady_clock::now() < deadline)
        received = firstWindows.peekMessage(m, true) && m.kind == win::MessageKind::CopyData;
    ASSERT_TRUE(received);
    EXPECT_EQ(m.window, firstMain);
    EXPECT_EQ(m.tag, 1u);
    EXPECT_EQ(m.data, h.env.commandLine);  // exactly its bytes, no terminating zero
    // get() also joins the run, so the checks on h.windows below read its final state.
    EXPECT_EQ(second.get(), 0);
    EXPECT_EQ(h.windows.windowsCreated(), 0);
    EXPECT_TRUE(h.windows.shownMessageBoxes().empty());
    // The second start touched none of the running instance's files.
    EXPECT_FALSE(fileExists(h.env.userDataFolder));
}

TEST(StartUp, LockHeldButNobodyListeningAsksDefaultNo) {
    Harness h;
    h.installShippedSkin();
    win::InstanceLock firstLock;
    std::string error;
    ASSERT_TRUE(firstLock.acquire(h.instanceFolder(), &error)) << error;

    EXPECT_EQ(corvane::runApplication(h.env), 0);
    // ASSERT, not EXPECT: the next line indexes element 0, which must exist.
    ASSERT_EQ(h.windows.shownMessageBoxes().size(), 1u);
    const win::MessageBoxParams& box = h.windows.shownMessageBoxes()[0];
    EXPECT_EQ(box.text,
              "Corvane is already running. Are you sure you want to open a second instance?");
    EXPECT_EQ(box.caption, "Corvane");
    EXPECT_EQ(box.buttons, win::MessageBoxButtons::YesNo);
    EXPECT_EQ(box.icon, win::MessageBoxIcon::Question);
    // Buttons count from 0, so in a Yes/No box 1 is the second one.
    EXPECT_EQ(box.defaultButton, 1);  // No
    EXPECT_EQ(h.windows.windowsCreated(), 0);
    EXPECT_FALSE(fileExists(h.env.userDataFolder));

    // Answering Yes starts a second instance after all.
    Harness yes;
    yes.installShippedSkin();
    win::InstanceLock lock2;
    ASSERT_TRUE(lock2.acquire(yes.instanceFolder(), &error)) << error;
    yes.windows.scriptAnswers({win::MessageBoxResult::Yes});
    // Ends the run from inside its own loop, as this thread is blocked in runApplication.
    yes.env.onTick = [](corvane::Application& app) { app.skinInterface()->quitRequested = true; };
    EXPECT_EQ(corvane::runApplication(yes.env), 0);
    EXPECT_EQ(yes.windows.windowsCreated(), 1);
}

TEST(StartUp, QuitOnALoneInstanceExitsBeforeAnything) {
    Harness h;
    // With a skin in place, the missing window and message box come from -quit and not from a skin
    // failure, which would return -1.
    h.installShippedSkin();
    h.env.commandLine = "/opt/corvane/corvane -quit";
    EXPECT_EQ(corvane::runApplication(h.env), 0);
    EXPECT_EQ(h.windows.windowsCreated(), 0);
    EXPECT_TRUE(h.windows.shownMessageBoxes().empty());
    EXPECT_FALSE(fileExists(h.env.userDataFolder));
}

TEST(StartUp, SkinFailureNamesTheSkinTriedLast) {
    struct Case {
        const char* fileName;  // in the program's skins folder, empty for none
        const char* content;
        const char* expected;
    } cases[] = {
        // Nothing anywhere: the fallback is tried, then the default, which stays.
        {"", "", "Error initializing skin (velmar)"},
        // Only the fallback skin exists, but wants no window (a window of no default
        // visibility: "fx" would be shown under the players).
        {"tvq2-1280.xml", "<info><name>x</name></info><window><name>tools</name></window>",
         "Error initializing skin (tvq2-1280)"},
    };
    for (const Case& c : cases) {
        Harness h;
        // An empty name has '\0' as its first character, so the first case writes no skin at all.
        if (*c.fileName) writeFileAtomic(h.env.programFolder + "/skins/" + c.fileName, c.content);
        EXPECT_EQ(corvane::runApplication(h.env), -1) << c.expected;
        ASSERT_EQ(h.windows.shownMessageBoxes().size(), 1u);
        EXPECT_EQ(h.windows.shownMessageBoxes()[0].text, c.expected);
        EXPECT_EQ(h.windows.shownMessageBoxes()[0].caption, "Error");
        EXPECT_NE(h.logText().find(c.expected), std::string::npos);
        // The skin is settled before any graphics device is asked for, so a skin failure leaves
        // the request list empty.
        EXPECT_TRUE(h.devices.requests.empty());
    }
}

TEST(StartUp, GraphicsDeviceChoiceAndFailure) {
    // Hardware first, the reference rasteriser when hardware fails.
    {
        Harness h;
        h.installShippedSkin();
        h.devices.hardwareFailure = gfx::NotAvailable;
        // Starts as the wrong answer: if onTick never ran, the check for Reference would fail.
        gfx::DeviceType used = gfx::DeviceType::Hardware;
        h.env.onTick = [&](corvane::Application& app) {
            used = app.device()->type();
            app.skinInterface()->quitRequested = true;
        };
        EXPECT_EQ(corvane::runApplication(h.env), 0);
        EXPECT_EQ(used, gfx::DeviceType::Reference);
        // Compares the whole list, so a repeated attempt or another order fails too.
        EXPECT_EQ(h.devices.requests, (std::vector<gfx::DeviceType>{gfx::DeviceType::Hardware,
                                                                    gfx::DeviceType::Reference}));
    }
    // The code is printed in signed decimal: 0x8876086A is 2289436778, and less 4294967296 that
    // gives -2005530518.
    struct Case {
        bool present;
        const char* expected;
    } cases[] = {
        // 0x8876086A as a signed 32-bit number.
        {true, "Unable to initialize DirectX! (Error code: -2005530518)"},
        {false, "Unable to initialize DirectX! (Error code: 0)"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.installShippedSkin();
        h.devices.present = c.present;
        // Both failures are set in the absent case as well, yet 0 is expected there: the number
        // reported is then not that of a failed attempt.
        h.devices.hardwareFailure = h.devices.referenceFailure = gfx::NotAvailable;
        EXPECT_EQ(corvane::runApplication(h.env), -1);
        ASSERT_EQ(h.windows.shownMessageBoxes().size(), 1u);
        EXPECT_EQ(h.windows.shownMessageBoxes()[0].text, c.expected);
        EXPECT_EQ(h.windows.shownMessageBoxes()[0].caption, "Error");
        EXPECT_NE(h.logText().find(c.expected), std::string::npos);
    }
}
