#pragma once
// How long the UI thread waits on something other than the processor while it works: a
// lock, a call into another process, a disk. Between begin and end, the wall time less the
// thread's own processor time and its time queued for a processor is time it was blocked,
// so a busy machine or a slow (sanitized) build does not count, and a wait on a sound server
// does. UI thread only: it reads this thread's scheduler figures.
#include <cstdint>

namespace corvane {

class ThreadWaitWatch {
public:
    ThreadWaitWatch() = default;
    ~ThreadWaitWatch();
    ThreadWaitWatch(const ThreadWaitWatch&) = delete;
    ThreadWaitWatch& operator=(const ThreadWaitWatch&) = delete;

    // Marks the start of a stretch of work (after the loop's own frame wait).
    void begin();
    // Ends it; the time the stretch was blocked, in ms (0 where the figures are missing).
    double end();
    // The longest blocked time of one stretch so far.
    double longestMs() const { return longestMs_; }
    // False where the system gives no per-thread scheduler figures.
    bool available() const { return fd_ >= 0; }

private:
    // The thread's processor time and its time queued for one, in ns.
    bool read(uint64_t& onCpuNs, uint64_t& queuedNs);

    int fd_ = -2;  // -2: not opened yet; -1: not available
    bool started_ = false;
    double startMs_ = 0;
    uint64_t startCpuNs_ = 0, startQueuedNs_ = 0;
    double longestMs_ = 0;
};

}  // namespace corvane
