#include "app/FrameClock.h"

#include "common/Clock.h"

namespace corvane {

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
    const double wait = 1000.0 / targetFps - elapsedMs - 0.5;
    return wait < 1 ? 1 : wait;
}

double updateMeasuredFps(double measuredFps, double frameMs) {
    if (!(frameMs > 0)) return measuredFps;
    return 50.0 / frameMs + 0.95 * measuredFps;
}

}  // namespace corvane
