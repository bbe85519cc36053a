// The icon loader against the UI thread's row changes: rows go only after the loader
// has left the icon callback.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ListTestSupport.h"

using listtest::ListFixture;

namespace {

struct SlowIcons {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    std::atomic<size_t> textBytes{0};

    static Picture* callback(SkinListItem* row, int, void* user) {
        auto* self = static_cast<SlowIcons*>(user);
        {
            std::lock_guard<std::mutex> hold(self->m);
            ++self->calls;
        }
        self->cv.notify_all();
        // A slow decoder: the row must stay alive all along.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        self->textBytes += row->columns[0].size();
        row->userData = 1;
        return nullptr;
    }
    bool waitForCalls(int n) {
        std::unique_lock<std::mutex> hold(m);
        return cv.wait_for(hold, std::chrono::seconds(20), [&] { return calls >= n; });
    }
};

}  // namespace

TEST(ListLoader, RowsClearedAndRemovedDuringASlowIconCallback) {
    ListFixture f(300, 14 * 10000, 14);
    SlowIcons icons;
    f.list->setIconCallback(&SlowIcons::callback, &icons);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10000; ++i) f.list->addItem({"row" + std::to_string(i)});
        f.list->layoutRows();
        ASSERT_EQ(f.list->lastVisibleRow, 9999);
        f.list->startLoader();
        ASSERT_TRUE(icons.waitForCalls(round * 10 + 3));
        // Remove visible rows one by one while the loader walks them, then clear.
        for (int i = 0; i < 5; ++i) f.list->removeItem(f.list->rows[0]);
        f.list->startLoader();
        ASSERT_TRUE(icons.waitForCalls(round * 10 + 6));
        f.list->clear();
        EXPECT_FALSE(f.list->loaderActive());
        EXPECT_EQ(f.list->getItemCount(), 0u);
        std::lock_guard<std::mutex> hold(icons.m);
        icons.calls = (round + 1) * 10;
    }
    // A list destroyed while its loader runs joins it first.
    for (int i = 0; i < 1000; ++i) f.list->addItem({"row"});
    f.list->layoutRows();
    f.list->startLoader();
    ASSERT_TRUE(icons.waitForCalls(31));
    f.list.reset();
}

TEST(ListLoader, EachRowIsAskedOnceAndTheLoaderEnds) {
    ListFixture f(300, 14 * 20, 14);
    static std::atomic<int> asked{0};
    asked = 0;
    f.list->setIconCallback(
        [](SkinListItem*, int width, void*) -> Picture* {
            EXPECT_EQ(width, 56);
            ++asked;
            return nullptr;
        },
        nullptr);
    f.addRows(50);  // 20 visible
    f.list->startLoader();
    f.list->stopLoader();  // joins, whether it had finished or not
    f.list->startLoader();
    f.list->stopLoader();
    const int first = asked;
    EXPECT_LE(first, 20);
    f.list->startLoader();
    for (int i = 0; i < 2000 && f.list->loaderActive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    f.list->stopLoader();
    EXPECT_EQ(asked, 20);  // the visible rows only, each once (a null answer is kept)
}
