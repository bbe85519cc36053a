#pragma once
// Holds the tag cache's worker at its "fill" point, so tests see the queue while a
// folder is being filled and let fills through one at a time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"

class WorkerGate {
public:
    explicit WorkerGate(TagCache& cache) {
        cache.workerPausePoint = [this](const char* point, TagCacheDirectory* folder) {
            std::unique_lock<std::mutex> hold(mutex);
            if (std::strcmp(point, "walk") == 0 && holdWalkUntilFill) {
                changed.wait(hold, [&] { return !arrived.empty(); });
                return;
            }
            if (std::strcmp(point, "fill") != 0) return;
            arrived.push_back(folder->getPath());
            changed.notify_all();
            changed.wait(hold, [&] { return permits > 0; });
            --permits;
        };
    }
    // True once n folders have reached their fill (bounded wait).
    bool waitArrived(size_t n) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(60),
                                [&] { return arrived.size() >= n; });
    }
    void allow(int n) {
        std::lock_guard<std::mutex> hold(mutex);
        permits += n;
        changed.notify_all();
    }
    void open() { allow(1 << 30); }
    // A tree walk waits at its first folder until the worker holds a fill.
    std::atomic<bool> holdWalkUntilFill{false};
    std::vector<std::string> arrivedPaths() {
        std::lock_guard<std::mutex> hold(mutex);
        return arrived;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> arrived;
    int permits = 0;
};

// Waits (bounded) until the worker has nothing queued and has ended.
inline bool waitIdle(TagCache& cache) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        if (cache.getQueueLength() == 0 && !cache.isWorkerRunning() &&
            TagCache::getBuildThreadCount() == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}
