/*
 * Takes blocked time as wall time minus the growth of two kernel counters, time spent running and
 * time spent queued, both read through one descriptor that stays open between stretches. begin
 * stores the starting figures and end subtracts them, so the two are called in pairs on the same
 * thread.
 */
#include "app/ThreadWaitWatch.h"

#include "common/Clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace corvane {

ThreadWaitWatch::~ThreadWaitWatch() {
    if (fd_ >= 0) close(fd_);
}

bool ThreadWaitWatch::read(uint64_t& onCpuNs, uint64_t& queuedNs) {
    // Opened by the thread it measures: thread-self names the opener.
    if (fd_ == -2) fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    char text[128];
    // Reading at offset 0 needs no seek, so the same descriptor gives fresh figures on each call.
    const ssize_t n = pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    unsigned long long cpu = 0, queued = 0;
    if (std::sscanf(text, "%llu %llu", &cpu, &queued) != 2) return false;
    onCpuNs = cpu;
    queuedNs = queued;
    return true;
}

void ThreadWaitWatch::begin() {
    started_ = read(startCpuNs_, startQueuedNs_);
    startMs_ = getTimeMs();
}

double ThreadWaitWatch::end() {
    if (!started_) return 0;
    started_ = false;
    const double wallMs = getTimeMs() - startMs_;
    uint64_t cpu = 0, queued = 0;
    if (!read(cpu, queued)) return 0;
    // For example, 20 ms of wall time with 5 ms running and 3 ms queued gives 8 ms busy and 12 ms
    // blocked.
    const double busyMs = double((cpu - startCpuNs_) + (queued - startQueuedNs_)) / 1e6;
    const double blocked = std::max(0.0, wallMs - busyMs);
    longestMs_ = std::max(longestMs_, blocked);
    return blocked;
}

}  // namespace corvane
