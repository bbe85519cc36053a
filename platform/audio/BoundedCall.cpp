#include "platform/audio/BoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform_audio {

namespace {

struct CallState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool abandoned = false;
};

}  // namespace

bool runBounded(std::function<void()> work, double timeoutMs, std::function<void()> lateFinish) {
    auto state = std::make_shared<CallState>();
    std::thread worker;
    try {
        worker = std::thread([state, work = std::move(work), lateFinish = std::move(lateFinish)] {
            work();
            bool late = false;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
                late = state->abandoned;
            }
            state->ended.notify_all();
            if (late && lateFinish) lateFinish();
        });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool done = state->ended.wait_for(
        lock, std::chrono::duration<double, std::milli>(timeoutMs), [&] { return state->done; });
    if (!done) state->abandoned = true;
    lock.unlock();
    if (done) {
        worker.join();
    } else {
        worker.detach();
    }
    return done;
}

}  // namespace platform_audio
