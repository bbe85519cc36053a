#include "app/ThreadWaitWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace corvane {

namespace {

int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ThreadWaitWatch::~ThreadWaitWatch() {
    if (fd_ >= 0) close(fd_);
}

bool ThreadWaitWatch::read(uint64_t& onCpuNs, uint64_t& queuedNs) {
    // Opened by the thread it measures: thread-self names the opener.
    if (fd_ == -2) fd_ = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    char text[128];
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
    startNs_ = steadyNs();
}

double ThreadWaitWatch::end() {
    if (!started_) return 0;
    started_ = false;
    const int64_t wallNs = steadyNs() - startNs_;
    uint64_t cpu = 0, queued = 0;
    if (!read(cpu, queued)) return 0;
    const double busyNs = double((cpu - startCpuNs_) + (queued - startQueuedNs_));
    const double blocked = std::max(0.0, (double(wallNs) - busyNs) / 1e6);
    longestMs_ = std::max(longestMs_, blocked);
    return blocked;
}

}  // namespace corvane
