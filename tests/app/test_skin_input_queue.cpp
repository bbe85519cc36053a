// Controller input reaches the skin interface from another thread through the action
// queue: every call runs on the UI thread, in the order it was posted.
#include "tests/app/AppHarness.h"

#include <gtest/gtest.h>

#include <thread>

using apptest::Harness;

TEST(SkinInputQueue, PostedPressesAndSliderMovesRunOnTheUiThreadInOrder) {
    constexpr int kPosts = 10000;
    Harness h;
    h.installShippedSkin();
    std::thread poster;
    std::thread::id uiThread;
    // Needs no lock as long as the queue keeps its promise: only the queued actions and the tick
    // touch it, all on the UI thread.
    std::vector<int> seen;
    bool wrongThread = false;
    h.env.onTick = [&](corvane::Application& app) {
        if (app.iterations() == 1) {
            // Stored before the poster starts, so the queued actions can compare against it.
            uiThread = std::this_thread::get_id();
            corvane::Corvane* core = app.corvane();
            corvane::CorvaneSkinInterface* ui = app.skinInterface();
            // The two pointers are copied because the thread outlives this tick and its local
            // variables.
            poster = std::thread([&, core, ui] {
                for (int i = 0; i < kPosts; ++i)
                    core->queueAction([&, ui, i] {
                        if (std::this_thread::get_id() != uiThread) wrongThread = true;
                        seen.push_back(i);
                        ui->executeAction(41, "", i % 4);  // an activedeck press
                        ui->setValuePercent(10, "queued", 0, (i % 100) / 100.0);
                    });
            });
        }
        // The iteration limit ends the run even if some actions never arrive.
        if (static_cast<int>(seen.size()) == kPosts || app.iterations() > 20000)
            app.skinInterface()->quitRequested = true;
    };
    EXPECT_EQ(corvane::runApplication(h.env), 0);
    // A thread must be joined before it is destroyed; it is not joinable if the first tick never
    // came.
    if (poster.joinable()) poster.join();
    ASSERT_EQ(static_cast<int>(seen.size()), kPosts);
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
}
