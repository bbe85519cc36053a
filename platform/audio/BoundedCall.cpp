/*
 * Runs work on a thread of its own and waits for it no longer than a given time. A call that
 * overruns is abandoned: its thread is detached, counted, and runs lateFinish when the work ends
 * at last. waitForAbandonedCalls() lets the program wait for such threads before it exits.
 */
#include "platform/audio/BoundedCall.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform_audio {

namespace {

// Abandoned calls still running, for the wait at exit.
struct Abandoned {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

Abandoned& abandoned() {
    // Never destroyed: a call abandoned at exit may still end after the statics go.
    static Abandoned* a = new Abandoned;
    return *a;
}

// Held by caller and worker through a shared_ptr, because an abandoned worker still uses it after
// runBounded() has returned.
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
                // Set and read under one lock, so the two sides agree: either the caller sees
                // done, or the worker sees the mark and cleans up.
                late = state->abandoned;
            }
            state->ended.notify_all();
            if (!late) return;
            if (lateFinish) lateFinish();
            Abandoned& a = abandoned();
            {
                std::lock_guard<std::mutex> lock(a.mutex);
                --a.running;
            }
            a.ended.notify_all();
        });
    } catch (const std::system_error&) {
        // No thread could be started, so work did not run and lateFinish will not either.
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    const bool done = state->ended.wait_for(
        lock, std::chrono::duration<double, std::milli>(timeoutMs), [&] { return state->done; });
    if (!done) {
        // Counted before the worker can see the mark, so its decrement never comes first.
        std::lock_guard<std::mutex> count(abandoned().mutex);
        ++abandoned().running;
        state->abandoned = true;
    }
    lock.unlock();
    if (done) {
        worker.join();
    } else {
        worker.detach();
    }
    return done;
}

int waitForAbandonedCalls(double timeoutMs) {
    Abandoned& a = abandoned();
    std::unique_lock<std::mutex> lock(a.mutex);
    a.ended.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMs),
                     [&] { return a.running == 0; });
    // Zero when all have ended, otherwise how many were still running at the time-out.
    return a.running;
}

}  // namespace platform_audio
