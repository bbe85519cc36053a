// The stress test: a thread that plays with the decks at random to shake out faults.
#include <chrono>
#include <cstdlib>

#include "app/Corvane.h"

namespace corvane {

namespace {

// One tag value of the library at random; the short ones would search for almost anything.
constexpr const char* kRandomTagValue =
    "SELECT value FROM frames WHERE length(value) > 3 ORDER BY RANDOM() LIMIT 1";

}  // namespace

void Corvane::startStressTest() {
    if (stressThread_.valid) return;  // one is enough: a second would only double the rate
    stressStop_ = false;
    if (!stressRandom) stressRandom = [] { return std::rand(); };
    stressThread_ = startThread(&stressTestThread, this, 0, "stressTest");
    if (!stressThread_.valid) log("The stress test could not start its thread");
}

void Corvane::stopStressTest() {
    if (!stressThread_.valid) return;
    {
        std::lock_guard<std::mutex> hold(stressWaitLock_);
        stressStop_ = true;
    }
    stressWake_.notify_all();
    joinThread(stressThread_);
    std::lock_guard<std::mutex> hold(actionLock_);
    actions_.clear();
}

void Corvane::queueAction(std::function<void()> action) {
    std::lock_guard<std::mutex> hold(actionLock_);
    actions_.push_back(std::move(action));
    actionQueued_.notify_all();
    uiWake->post();
}

bool Corvane::waitForQueuedAction(int timeoutMs) {
    std::unique_lock<std::mutex> hold(actionLock_);
    return actionQueued_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [this] { return !actions_.empty(); });
}

void Corvane::runQueuedActions() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> hold(actionLock_);
        run.swap(actions_);
    }
    for (auto& action : run) action();
}

std::string Corvane::lastStressSearch() {
    std::lock_guard<std::mutex> hold(stressWaitLock_);
    return stressSearch_;
}

void Corvane::stressTestThread(void* param) {
    auto* self = static_cast<Corvane*>(param);
    while (!self->stressStop_) self->stressTestPass();
}

void Corvane::stressTestPass() {
    auto draw = [this] { return unsigned(stressRandom()); };
    if (draw() % 60 == 0) {
        // A random tag value of the library searched in pane 0. The query may take a while
        // on a large library, so it runs here; the pane is browsed on the UI thread. No
        // value (an empty library) browses to "search:" alone, which leaves a search.
        SQLDatabase* database = library ? library->getMainDatabase() : nullptr;
        const std::string value = database ? database->queryString(kRandomTagValue) : "";
        {
            std::lock_guard<std::mutex> hold(stressWaitLock_);
            stressSearch_ = value;
        }
        queueAction([this, value] {
            if (browserPanes) browserPanes->browseTo(0, "search:" + value);
        });
    }
    if (draw() % 20 == 0) {
        // A random row of pane 0's file list, picked on the UI thread that binds the list,
        // once the list has finished filling (a list still filling may be cleared and
        // refilled under the pick).
        const unsigned pick = draw();
        const unsigned deck = draw() % 2;
        queueAction([this, deck, pick] {
            BrowserListRows* files = getBrowserList(0, true);
            if (!files || files->progress.load() != 1.0) return;
            std::string path;
            {
                std::lock_guard<std::mutex> hold(files->lock);
                if (!files->rows.empty())
                    path = rowFilePath(*files, *files->rows[pick % files->rows.size()]);
            }
            if (!path.empty()) players[deck]->loadSong(path, true, false, true);
        });
    }
    if (draw() % 10 == 0) {
        const unsigned deck = draw() % 2;
        queueAction([this, deck] { players[deck]->togglePlay(); });
    }
    if (draw() % 8 == 0) {
        const unsigned deck = draw() % 2;
        const unsigned pick = draw();
        queueAction([this, deck, pick] {
            const double length = players[deck]->getLengthMs();
            if (length > 1) players[deck]->seekMs(false, double(pick % uint64_t(length)));
        });
    }
    const int waitMs = int(draw() % 150) + 10;
    std::unique_lock<std::mutex> hold(stressWaitLock_);
    stressWake_.wait_for(hold, std::chrono::milliseconds(waitMs),
                         [this] { return stressStop_.load(); });
}

}  // namespace corvane
