#include "common/Clock.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t monotonicNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    return int64_t(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// The origin is fixed by whichever thread asks first; a function-local static is
// initialised exactly once even when two threads race for it.
int64_t originNs() {
    static const int64_t origin = monotonicNs();
    return origin;
}

}  // namespace

double getTimeMs() {
    const int64_t origin = originNs();
    const int64_t now = monotonicNs();
    if (origin < 0 || now < 0) return 0.0;
    return double(now - origin) / 1e6;
}

void sleepUntilMs(double targetMs) {
    const int64_t origin = originNs();
    // NaN and targets at or before the origin are already past.
    if (origin < 0 || !(targetMs > 0)) return;
    // Keeps the nanosecond arithmetic inside 64 bits (a century is "for ever" here).
    constexpr double kMaxMs = 100.0 * 365 * 24 * 3600 * 1000;
    if (targetMs > kMaxMs) targetMs = kMaxMs;
    const int64_t deadline = origin + int64_t(targetMs * 1e6);
    timespec ts{};
    ts.tv_sec = time_t(deadline / kNsPerSecond);
    ts.tv_nsec = long(deadline % kNsPerSecond);
    // clock_nanosleep returns the error number itself (it does not set errno); with an
    // absolute deadline a signal only means sleeping again to the same instant.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void sleepMs(double ms) {
    if (!(ms > 0)) return;
    sleepUntilMs(getTimeMs() + ms);
}
