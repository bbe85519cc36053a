// The main loop: how it ends, how it paces frames, how it recovers a lost device,
// a command line handed over while it runs, and work other threads post for it.
#include "app/ThreadWaitWatch.h"
#include "tests/app/AppHarness.h"
#include "skin/interface/SkinValueIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "skin_ui/SkinDialogs.h"

using apptest::Harness;

TEST(MainLoop, OnlyTheQuitRequestEndsIt) {
    Harness h;
    h.installShippedSkin();
    h.env.onTick = [&](corvane::Application& app) {
        if (app.iterations() == 1) h.windows.postQuitMessage(0);  // ignored
        if (app.iterations() == 3) {
            // Closing the window is the quit action; it is seen in the next pump.
            win::Message close;
            close.kind = win::MessageKind::Close;
            close.window = app.mainWindow()->id();
            h.windows.postMessage(close);
        }
        ASSERT_LT(app.iterations(), 10) << "the loop did not end";
    };
    EXPECT_EQ(corvane::runApplication(h.env), 0);
    // The iteration that saw the request still ticked, rendered and waited.
    EXPECT_EQ(h.clock.waits.size(), 4u);
    EXPECT_EQ(h.windows.windowsCreated(), 1);
    EXPECT_EQ(h.windows.windowCount(), 0);
    EXPECT_NE(h.logText().find("Before cvn release"), std::string::npos);
    EXPECT_FALSE(fileExists(h.env.userDataFolder + "/crashlog.txt"));
}

TEST(MainLoop, PacesFramesToTheTargetRate) {
    struct Case {
        double workMs;  // what pump, tick and rendering take of each frame
        double expectedFrameMs;
        double expectedWaitMs;
    } cases[] = {
        {5, 1000.0 / 30 - 0.5, 1000.0 / 30 - 5 - 0.5},  // 30 fps less the half millisecond
        {40, 41, 1},                                    // too slow: always exactly 1 ms
    };
    for (const Case& c : cases) {
        Harness h;
        h.installShippedSkin();
        std::vector<double> starts;
        h.env.onTick = [&](corvane::Application& app) {
            starts.push_back(app.lastLoopStart());
            h.clock.now += c.workMs;
            if (app.iterations() == 60) app.skinInterface()->quitRequested = true;
        };
        ASSERT_EQ(corvane::runApplication(h.env), 0);
        ASSERT_EQ(starts.size(), 61u);
        const double average = (starts.back() - starts.front()) / (starts.size() - 1);
        EXPECT_NEAR(average, c.expectedFrameMs, 1e-9) << c.workMs;
        EXPECT_NEAR(average, c.workMs <= 5 ? 33.3 : 41, 1.0);
        for (double w : h.clock.waits) EXPECT_DOUBLE_EQ(w, c.expectedWaitMs);
    }
}

TEST(MainLoop, RecoversALostDevice) {
    struct Case {
        std::deque<gfx::Result> resets;
        int boxes;             // "Recovered from lost device" shown
        bool sameDevice;       // reset kept the device; an invalid call re-makes it
        int hardwareRequests;  // devices asked of the factory
        const char* why;
    } cases[] = {
        {{gfx::Ok}, 1, true, 1, "reset works at once: message, swap chains back"},
        {{gfx::DeviceLost, gfx::DeviceLost, gfx::Ok}, 1, true, 1, "still lost: retried next frame"},
        {{gfx::InvalidCall}, 0, false, 2, "invalid call: the device is made again, hardware"},
    };
    for (const Case& c : cases) {
        Harness h;
        h.installShippedSkin();
        gfx::Device* first = nullptr;
        gfx::Device* last = nullptr;
        bool chainsBack = false;
        int boxesWhileLost = 0;
        h.env.onTick = [&](corvane::Application& app) {
            if (app.iterations() == 2) {
                first = app.device();
                app.device()->injectLoss({gfx::DeviceNotReset, c.resets});
            }
            if (app.device() && app.device()->lost())
                boxesWhileLost = static_cast<int>(h.windows.shownMessageBoxes().size());
            if (app.iterations() == 8) {
                last = app.device();
                chainsBack = app.mainWindow()->hasSwapChain();
                app.skinInterface()->quitRequested = true;
            }
        };
        ASSERT_EQ(corvane::runApplication(h.env), 0) << c.why;
        EXPECT_EQ(static_cast<int>(h.windows.shownMessageBoxes().size()), c.boxes) << c.why;
        EXPECT_EQ(boxesWhileLost, 0) << c.why;
        if (c.boxes) {
            EXPECT_EQ(h.windows.shownMessageBoxes()[0].text, "Recovered from lost device");
            EXPECT_EQ(h.windows.shownMessageBoxes()[0].caption, "Recovered");
        }
        // A device made again may take the freed one's address (as ThreadSanitizer's
        // allocator does at once): the factory's request count tells it was made again.
        if (c.sameDevice) {
            EXPECT_EQ(last, first) << c.why;
        }
        EXPECT_TRUE(chainsBack) << c.why;
        EXPECT_EQ(static_cast<int>(h.devices.requests.size()), c.hardwareRequests) << c.why;
        for (gfx::DeviceType t : h.devices.requests) EXPECT_EQ(t, gfx::DeviceType::Hardware);
    }
}

TEST(MainLoop, QuitHandedOverByASecondStart) {
    Harness h;
    h.installShippedSkin();
    std::future<win::HandOverResult> second;
    h.env.onTick = [&](corvane::Application& app) {
        if (app.iterations() == 1) {
            const std::string folder = h.instanceFolder();
            second = std::async(std::launch::async, [folder] {
                return win::handOverToRunningInstance(folder, 1, "/opt/corvane/corvane -quit",
                                                      10000);
            });
        }
        // The loop spins on the fake clock until the hand-over arrives.
        if (second.valid() &&
            second.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            second.get() != win::HandOverResult::Delivered)
            FAIL() << "hand-over not delivered";
    };
    EXPECT_EQ(corvane::runApplication(h.env), 0);
    EXPECT_NE(h.logText().find("Command line received: /opt/corvane/corvane -quit"),
              std::string::npos);
}

TEST(MainLoop, APostEndsAFrameWaitOfTheSystemClock) {
    corvane::SystemFrameClock clock;
    corvane::FrameWake wake;
    EXPECT_FALSE(clock.sleepOrWake(1, wake));  // nothing posted: the whole wait
    std::thread poster([&] { wake.post(); });
    EXPECT_TRUE(clock.sleepOrWake(60000, wake));  // not the minute: the post ends it
    poster.join();
    EXPECT_FALSE(wake.take());  // the wait took the post
}

// Controller input and dialog answers posted by another thread while the loop waits for
// the next frame run in that wait, on the UI thread, not a frame later.
TEST(MainLoop, WorkPostedDuringTheFrameWaitRunsAtOnce) {
    // The fake clock, except that one wait is a real one for the post to end.
    struct WakingClock : apptest::FakeClock {
        bool waitForPost = false;
        bool sleepOrWake(double ms, corvane::FrameWake& wake) override {
            if (!waitForPost) return FrameClock::sleepOrWake(ms, wake);
            waitForPost = false;
            return wake.waitFor(60000);
        }
    };
    for (const bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "a dialog answer" : "controller input");
        Harness h;
        h.installShippedSkin();
        WakingClock clock;
        h.env.clock = &clock;
        std::thread poster;
        std::thread::id uiThread, ranOn;
        int ranIn = 0, iterations = 0;
        h.env.onTick = [&](corvane::Application& app) {
            iterations = app.iterations();
            ASSERT_LT(app.iterations(), 10) << "the loop did not end";
            if (app.iterations() == 2) {
                uiThread = std::this_thread::get_id();
                clock.waitForPost = true;
                auto work = [&] {
                    ranOn = std::this_thread::get_id();
                    ranIn = app.iterations();
                };
                corvane::Corvane* c = app.corvane();
                std::shared_ptr<SkinDialogResults> answers = app.skinInterface()->dialogResults;
                poster = std::thread([c, answers, work, dialog] {
                    if (dialog)
                        answers->post({0, std::string(), 0, work});
                    else
                        c->queueAction(work);
                });
            }
            if (app.iterations() == 3) app.skinInterface()->quitRequested = true;
        };
        ASSERT_EQ(corvane::runApplication(h.env), 0);
        poster.join();
        EXPECT_EQ(ranIn, 2);  // in the wait that ended the second iteration
        EXPECT_EQ(ranOn, uiThread);
        // The frame still lasted its time: one frame's wait on the fake clock per iteration.
        EXPECT_EQ(static_cast<int>(clock.waits.size()), iterations);
    }
}

// A window the skin shows by its own action (a built-in one here, from the support folder
// beside the skins) gets a top-level window in the next iteration, hides when shown again,
// and comes back on the same top-level window the third time.
TEST(MainLoop, AWindowTheSkinShowsGetsItsOwnTopLevelWindow) {
    Harness h;
    h.installShippedSkin();
    makeDirectories(h.env.programFolder + "/support");
    for (const char* file : {"optionswindow.xml", "elements.xml"})
        copyFile(std::string(CVN_SOURCE_DIR) + "/data/support/" + file,
                 h.env.programFolder + "/support/" + file);
    std::vector<bool> visible;
    int created = 0;
    h.env.onTick = [&](corvane::Application& app) {
        Skin_Win32Window* options = app.windows().find("_options", 0);
        if (app.iterations() > 1 && app.iterations() <= 6)
            visible.push_back(options && h.windows.isVisible(options->id()));
        if (app.iterations() >= 2 && app.iterations() <= 4)
            app.skinInterface()->executeAction(skinvalues::kShowWindow, "_options", 0);
        if (app.iterations() == 6) {
            created = h.windows.windowsCreated();
            app.skinInterface()->quitRequested = true;
        }
    };
    EXPECT_EQ(corvane::runApplication(h.env), 0);
    // Seen at the start of iterations 2..6, before that iteration's action.
    EXPECT_EQ(visible, (std::vector<bool>{false, true, false, true, true}));
    EXPECT_EQ(created, 2) << h.logText();
}

// The interface's wait figure counts time blocked (here a sleep, as a call into a server that
// does not answer would be) and not time spent working or queued for a busy processor.
TEST(ThreadWaitWatch, CountsBlockedTimeNotWork) {
    corvane::ThreadWaitWatch watch;
    watch.begin();
    if (!watch.available()) GTEST_SKIP() << "no /proc/thread-self/schedstat on this system";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double blocked = watch.end();
    EXPECT_GE(blocked, 250);
    EXPECT_LT(blocked, 2000);

    watch.begin();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    volatile unsigned spin = 0;
    while (std::chrono::steady_clock::now() < until) spin = spin + 1;
    EXPECT_LT(watch.end(), 100);
    EXPECT_GE(watch.longestMs(), 250);
}
