#include "engine/track/TrackLoading.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/Clock.h"
#include "common/Threads.h"
#include "engine/player/Player.h"

namespace {
// Urgency results of fillBuffer.
constexpr int kAheadEnough = 2;
// The thread works for as long as it then waits: a duty cycle of one half.
constexpr double kDutyCycle = 0.5;
constexpr double kUrgentWaitFactor = 0.4;
constexpr double kMinWaitMs = 1;
// A running target further ahead than this (100 ms) is stale and restarts from now.
constexpr int64_t kMaxAhead = 1000000;
constexpr int64_t kTicksPerMs = 10000;
// Engines render this many frames between two measurements of their decode ratio.
constexpr double kRatioWindow = 8192;
constexpr int kStopPolls = 200;
constexpr double kStopPollMs = 50;

class SystemClock final : public LoaderClock {
public:
    double getTimeMs() override { return ::getTimeMs(); }
    int64_t now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count() /
               100;
    }
    bool waitUntil(int64_t target) override {
        const std::chrono::steady_clock::time_point deadline{
            std::chrono::nanoseconds(target * 100)};
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_until(lock, deadline, [&] { return woken_; });
        woken_ = false;
        return true;
    }
    void wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

// The thread's control state, with the clock it waits on; every change happens under
// controlMutex.
struct ThreadState {
    SystemClock clock;
    std::mutex controlMutex;
    ThreadHandle handle;
    bool running = false;
    int holds = 0;
    std::atomic<int> stopFlag{0};
    std::mutex endMutex;
    std::condition_variable endCv;
};

ThreadState& state() {
    static ThreadState s;
    return s;
}

// The loading thread's helper: a thread that runs the jobs the loading steps hand it, one
// at a time, while the loading thread goes on with the next steps.
class LoadingHelper {
public:
    LoadingHelper() {
        handle_ = startThread(&LoadingHelper::threadMain, this, 0, "trackLoadingHelper");
    }
    ~LoadingHelper() {
        if (!handle_.valid) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        joinThread(handle_);
        if (job_) job_->done.store(true, std::memory_order_release);  // never run
    }
    bool valid() const { return handle_.valid; }
    bool post(std::shared_ptr<LoadingJob> job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!handle_.valid || job_ || stopping_) return false;
            job_ = std::move(job);
        }
        cv_.notify_all();
        return true;
    }

private:
    static void threadMain(void* self) { static_cast<LoadingHelper*>(self)->work(); }
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return stopping_ || job_; });
            if (stopping_) return;
            std::shared_ptr<LoadingJob> job = job_;
            lock.unlock();
            job->run();
            job->ran = true;
            job->done.store(true, std::memory_order_release);
            lock.lock();
            job_.reset();
            // The loading thread may be waiting with nothing else to do: its next pass
            // takes the result.
            state().clock.wake();
        }
    }
    ThreadHandle handle_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::shared_ptr<LoadingJob> job_;
    bool stopping_ = false;
};

thread_local LoadingHelper* currentHelper = nullptr;

void loadingThread(void*) {
    ThreadState& s = state();
    TrackLoadingScheduler scheduler(s.clock);
    LoadingHelper helper;
    if (helper.valid()) currentHelper = &helper;
    while (s.stopFlag.load() != 1)
        if (!scheduler.runPass()) break;
    currentHelper = nullptr;
    std::lock_guard<std::mutex> lock(s.endMutex);
    s.stopFlag.store(0);
    s.endCv.notify_all();
}

void stopAtExit() {
    stopTrackLoading();
}

// controlMutex held.
int startLocked(ThreadState& s) {
    if (s.running || s.holds > 0) return 0;
    // A process that ends without stopping the thread (an exit() from anywhere) stops it
    // first thing on the way out: before its clock, and the engines and everything else
    // made before the thread first ran, are destroyed under it.
    static const bool stopsAtExit = std::atexit(stopAtExit) == 0;
    (void)stopsAtExit;
    s.stopFlag.store(0);
    s.handle = startThread(loadingThread, nullptr, 1, "trackLoading");
    s.running = s.handle.valid;
    return s.running ? 1 : 0;
}

// controlMutex held.
int stopLocked(ThreadState& s) {
    if (!s.running) return 0;
    {
        std::unique_lock<std::mutex> lock(s.endMutex);
        s.stopFlag.store(1);
    }
    s.clock.wake();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(s.endMutex);
        for (int i = 0; i < kStopPolls && !ended; ++i) {
            ended = s.endCv.wait_for(lock, std::chrono::duration<double, std::milli>(kStopPollMs),
                                     [&] { return s.stopFlag.load() != 1; });
            if (!ended) s.clock.wake();
        }
    }
    if (ended)
        joinThread(s.handle);
    else
        detachThread(s.handle);  // stuck in a decoder: let it go rather than hang the owner
    s.running = false;
    return 1;
}
}  // namespace

bool postLoadingJob(std::shared_ptr<LoadingJob> job) {
    return currentHelper && job && currentHelper->post(std::move(job));
}

bool hasLoadingHelper() {
    return currentHelper != nullptr;
}

LoaderClock& systemLoaderClock() {
    return state().clock;
}

void TrackLoadingScheduler::thresholds(double pitch, double& hi, double& lo) {
    hi = 1.8 * pitch;
    lo = std::max(1.2, 1.2 * pitch);
    if (1.8 * pitch > 5) hi = 5;
    hi = std::max(hi, 1.2 * lo);
}

bool TrackLoadingScheduler::runPass() {
    pass_ = LoadingPass{};
    const double t0 = clock_.getTimeMs();
    Player* engines[Player::kEngineSlots] = {};
    double hi[Player::kEngineSlots] = {}, lo[Player::kEngineSlots] = {};
    int n = 0;
    for (int i = 0; i < Player::kEngineSlots; ++i) {
        Player* e = Player::getEngine(i);
        if (!e || !e->isLoadable()) continue;
        engines[i] = e;
        thresholds(e->getProperty(kPropPitch, 0), hi[i], lo[i]);
        n = i + 1;
    }
    const bool adaptiveOff = Player::isAdaptiveLoadingOff();

    bool done[Player::kEngineSlots] = {};
    int best = 0;
    int busy = 0;
    bool urgent = false;
    double elapsed = 0;
    for (int sweeps = 0;;) {
        busy = 0;
        urgent = false;
        for (int j = 0; j < n; ++j) {
            Player* e = engines[j];
            if (!e || done[j]) continue;
            const int b = e->fillBuffer(best);
            best = std::max(best, b);
            if (b < 1) continue;
            ++busy;
            if (adaptiveOff) continue;
            const double ratio = e->measureDecodeRatio(kRatioWindow);
            // A streaming engine far ahead of its playback needs no more this pass.
            if (ratio > hi[j] && e->isStreaming() && b <= kAheadEnough) done[j] = true;
            if ((b > 1 && ratio < lo[j]) || b > kAheadEnough) urgent = true;
        }
        pass_.sweeps = sweeps + 1;
        if (busy == 0) break;
        elapsed = clock_.getTimeMs() - t0;
        if (elapsed > (urgent ? kUrgentSweepMs : kSweepMs)) break;
        if (++sweeps >= kMaxSweeps) break;
    }
    pass_.lastBusy = busy;
    pass_.urgent = urgent;
    pass_.elapsedMs = elapsed;

    double w = elapsed * (1 - kDutyCycle) / kDutyCycle;
    if (busy == 0) w = kIdleWaitMs;
    if (urgent) w *= kUrgentWaitFactor;
    w = std::clamp(w, kMinWaitMs, kIdleWaitMs);
    pass_.waitMs = w;
    if (busy > 0 && adaptiveOff) return true;

    const int64_t now = clock_.now();
    const int64_t step = static_cast<int64_t>(w * kTicksPerMs);
    if (target_ < 0) target_ = now;
    target_ += step;
    if (target_ < now) target_ = now + step;
    if (target_ - now > kMaxAhead) target_ = now + step;
    pass_.waited = true;
    pass_.target = target_;
    return clock_.waitUntil(target_);
}

int startTrackLoading() {
    ThreadState& s = state();
    std::lock_guard<std::mutex> lock(s.controlMutex);
    return startLocked(s);
}

int stopTrackLoading() {
    ThreadState& s = state();
    std::lock_guard<std::mutex> lock(s.controlMutex);
    return stopLocked(s);
}

void wakeTrackLoading() {
    systemLoaderClock().wake();
}

bool isTrackLoadingRunning() {
    ThreadState& s = state();
    std::lock_guard<std::mutex> lock(s.controlMutex);
    return s.running;
}

TrackLoadingHold::TrackLoadingHold() {
    ThreadState& s = state();
    std::lock_guard<std::mutex> lock(s.controlMutex);
    ++s.holds;
    stopLocked(s);
}

TrackLoadingHold::~TrackLoadingHold() {
    ThreadState& s = state();
    std::lock_guard<std::mutex> lock(s.controlMutex);
    if (--s.holds == 0 && Player::getEngineCount() > 0) startLocked(s);
}
