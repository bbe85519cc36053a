#pragma once
// The clock the main loop reads and the precise wait that paces its frames; tests
// give the loop a fake one.
namespace corvane {

class FrameClock {
public:
    virtual ~FrameClock() = default;
    virtual double nowMs() = 0;
    // Waits ms milliseconds; 0 after waiting, -1 when the clock cannot wait (then at once).
    virtual int sleepPrecise(double ms) = 0;
};

// getTimeMs and a wait on the monotonic clock with an absolute deadline.
class SystemFrameClock : public FrameClock {
public:
    double nowMs() override;
    int sleepPrecise(double ms) override;
};

// The wait that ends a frame: the frame time at the target rate less the time the
// frame took so far and half a millisecond, never below 1 ms.
double frameWaitMs(double targetFps, double elapsedMs);

// The running average of the frame rate, weight 0.05 for the newest frame.
double updateMeasuredFps(double measuredFps, double frameMs);

}  // namespace corvane
