/*
 * Paces a loop's frames: frameWaitMs works out the wait, a FrameClock sleeps it, and a FrameWake
 * posted by another thread can cut it short.
 */
#include "app/FrameClock.h"

#include <chrono>

#include "common/Clock.h"

namespace corvane {

void FrameWake::post() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The flag stays set when nobody is waiting, so the next wait returns at once; several
        // posts before it count as one.
        pending_ = true;
    }
    posted_.notify_all();
}

bool FrameWake::take() {
    std::lock_guard<std::mutex> hold(lock_);
    const bool was = pending_;
    pending_ = false;
    return was;
}

bool FrameWake::waitFor(double ms) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto span = std::chrono::duration<double, std::milli>(ms > 0 ? ms : 0);
    const bool woken = posted_.wait_for(hold, span, [this] { return pending_; });
    pending_ = false;
    return woken;
}

bool FrameClock::sleepOrWake(double ms, FrameWake& wake) {
    if (wake.take()) return true;
    sleepPrecise(ms);
    return false;
}

bool SystemFrameClock::sleepOrWake(double ms, FrameWake& wake) {
    return wake.waitFor(ms);
}

double SystemFrameClock::nowMs() {
    return getTimeMs();
}

int SystemFrameClock::sleepPrecise(double ms) {
    if (!(ms > 0)) return -1;
    sleepUntilMs(getTimeMs() + ms);
    return 0;
}

double frameWaitMs(double targetFps, double elapsedMs) {
    if (!(targetFps > 0)) return 1;
    // At 25 fps with 10 ms spent: 40 - 10 - 0.5 = 29.5 ms.
    const double wait = 1000.0 / targetFps - elapsedMs - 0.5;
    return wait < 1 ? 1 : wait;
}

double updateMeasuredFps(double measuredFps, double frameMs) {
    if (!(frameMs > 0)) return measuredFps;
    // 50 / frameMs is 0.05 * 1000 / frameMs; steady 40 ms frames settle at 1.25 / 0.05 = 25.
    return 50.0 / frameMs + 0.95 * measuredFps;
}

}  // namespace corvane
