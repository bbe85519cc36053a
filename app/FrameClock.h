#pragma once
// The clock the main loop reads and the precise wait that paces its frames; tests
// give the loop a fake one.
#include <condition_variable>
#include <mutex>

namespace corvane {

// Cuts a frame wait short: another thread posted work for the UI thread. Any thread posts;
// the UI thread waits.
class FrameWake {
public:
    void post();
    // True when posted since the last take or wait; clears it.
    bool take();
    // Waits until posted or ms milliseconds have passed; true (and cleared) when posted.
    bool waitFor(double ms);

private:
    std::mutex lock_;
    std::condition_variable posted_;
    bool pending_ = false;
};

class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual double nowMs() = 0;
    // Waits ms milliseconds; 0 after waiting, -1 when the clock cannot wait (then at once).
    virtual int sleepPrecise(double ms) = 0;
    // Waits ms milliseconds or until the wake is posted; true when the wake ended it. This
    // one sees only a wake posted before it began, then waits the whole time.
    virtual bool sleepOrWake(double ms, FrameWake& wake);
};

// getTimeMs and a wait on the monotonic clock with an absolute deadline.
class SystemFrameClock : public FrameClock {
public:
    double nowMs() override;
    int sleepPrecise(double ms) override;
    bool sleepOrWake(double ms, FrameWake& wake) override;
};

// The wait that ends a frame: the frame time at the target rate less the time the
// frame took so far and half a millisecond, never below 1 ms.
double frameWaitMs(double targetFps, double elapsedMs);

// The running average of the frame rate, weight 0.05 for the newest frame.
double updateMeasuredFps(double measuredFps, double frameMs);

}  // namespace corvane
