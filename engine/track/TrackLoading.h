#pragma once
// The "trackLoading" thread: one background thread that keeps every engine in the
// engine table (Player::getEngine) decoded ahead of its play position and feeds the
// per-track analysis in the same pass.
//
// A pass sweeps the engines (each does one bounded fillBuffer step) for at most 3 ms
// (6 ms when an engine falls behind) or 200 sweeps, then waits as long as it worked
// (1 to 150 ms, shorter when urgent), so the thread never holds the processor for long.
// The wait is a precise wait on a running target time, not a sleep, so wake-ups stay
// sub-millisecond.
//
// The pass logic lives in TrackLoadingScheduler and reads time only through a
// LoaderClock, so tests drive passes with a scripted clock, without a thread or sleeps.
#include <atomic>
#include <cstdint>
#include <memory>

class LoaderClock {
public:
    virtual ~LoaderClock() = default;
    // Milliseconds, for measuring how long the sweeps took.
    virtual double getTimeMs() = 0;
    // The reference time in 100 ns units.
    virtual int64_t now() = 0;
    // Waits until the reference time reaches `target` (100 ns units); false when the
    // clock refuses the wait, which ends the thread.
    virtual bool waitUntil(int64_t target) = 0;
    // Cuts a running wait short (the thread is being stopped).
    virtual void wake() {}
};

// The process's clock: the monotonic clock, waited on with an absolute deadline.
LoaderClock& systemLoaderClock();

struct LoadingPass {
    int sweeps = 0;        // sweeps run in this pass
    int lastBusy = 0;      // engines that did work in the last sweep
    bool urgent = false;   // an engine fell behind in the last sweep
    double elapsedMs = 0;  // time spent sweeping
    double waitMs = 0;     // the wait chosen
    bool waited = false;   // false: the next pass starts at once (adaptive loading off)
    int64_t target = 0;    // the reference time waited for (100 ns units)
};

class TrackLoadingScheduler {
public:
    static constexpr int kMaxSweeps = 200;
    static constexpr double kSweepMs = 3;
    static constexpr double kUrgentSweepMs = 6;
    static constexpr double kIdleWaitMs = 150;

    explicit TrackLoadingScheduler(LoaderClock& clock) : clock_(clock) {}

    // One pass: sweeps over the engine table, then the wait. False when the clock
    // refused the wait.
    bool runPass();
    const LoadingPass& lastPass() const { return pass_; }

    // Decode-ratio thresholds of an engine at a pitch: above `hi` a streaming engine is
    // left alone for the rest of the pass; below `lo` it counts as falling behind.
    static void thresholds(double pitch, double& hi, double& lo);

private:
    LoaderClock& clock_;
    LoadingPass pass_;
    int64_t target_ = -1;
};

// Engine constructors start the thread and destructors stop it around their change of
// the engine table. Both return 1 when they changed the thread's state, else 0.
int startTrackLoading();
int stopTrackLoading();
bool isTrackLoadingRunning();
// Cuts the thread's current wait short: an engine just got a buffer to fill, and a
// freshly loaded track should sound at once rather than after an idle wait.
void wakeTrackLoading();

// Keeps the thread stopped while held (nested holds count). For the engine table's
// owners and for tests and benchmarks that drive passes themselves; the thread restarts
// when the last hold ends and engines exist.
class TrackLoadingHold {
public:
    TrackLoadingHold();
    ~TrackLoadingHold();
    TrackLoadingHold(const TrackLoadingHold&) = delete;
    TrackLoadingHold& operator=(const TrackLoadingHold&) = delete;
};

// Work the loading thread hands to its helper thread, which runs one job at a time beside
// the loading passes. A job owns everything it touches (copies of the frames it reads, a
// shared hold on the analyser it feeds), so an engine that closes or starts over simply
// drops its job, and the helper finishes it into nothing.
struct LoadingJob {
    virtual ~LoadingJob() = default;
    virtual void run() = 0;
    // Set (release) once the helper is through with the job: `ran` (read after it) says
    // whether run was called; a helper that stopped first leaves it false.
    std::atomic<bool> done{false};
    bool ran = false;
};

// Loading thread only: hands the job to the helper. False when there is none (no loading
// thread, as for tests and benchmarks that run the steps themselves, or no thread could
// be made) or it is busy with another job: the caller then does the work itself.
bool postLoadingJob(std::shared_ptr<LoadingJob> job);
// Whether this thread is a loading thread with a helper.
bool hasLoadingHelper();
