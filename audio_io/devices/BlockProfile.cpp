/*
 * Splits a block's wall time into phases and sets it against what the calling thread really ran.
 * begin takes starting values of the thread's counters, enter and leave charge clock slices to
 * phases, and finish subtracts the starting values and queues the record if the block overran.
 * These must run on one thread, since the counters are per thread; take and describe serve the
 * reader on the other side of the ring.
 */
#include "audio_io/devices/BlockProfile.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>

#include "common/AudioThreadWaits.h"

namespace {

// Answers -1 on failure, which begin and finish test for before they use the value.
double threadCpuMs() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return -1;
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Context switches and page faults of the calling thread; false where not supported.
bool threadUsage(int64_t& involuntary, int64_t& voluntary, int64_t& faults) {
    rusage u{};
    if (getrusage(RUSAGE_THREAD, &u) != 0) return false;
    involuntary = u.ru_nivcsw;
    voluntary = u.ru_nvcsw;
    faults = u.ru_minflt + u.ru_majflt;
    return true;
}

// Indexed by Phase, so the order must follow the enum; a missing entry would be a null pointer
// that describe turns into a string.
constexpr const char* kPhaseNames[BlockProfile::kPhases] = {
    "device lock", "inputs", "decks", "effects", "sampler", "recorder", "output",
};

// A wall time the thread's CPU time falls short of by more than this share (and more
// than kNotRunningFloorMs) is reported as time the thread was not running.
constexpr double kNotRunningShare = 0.1;
// Both limits must be passed: 0.8 ms idle in a 10 ms block exceeds this floor but not the 1 ms
// share, so it goes unmentioned.
constexpr double kNotRunningFloorMs = 0.5;

std::string ms(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", v);
    return text;
}

}  // namespace

void BlockProfile::begin() {
    open_ = true;
    current_ = Record();
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        current_.monotonicStartS = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    // With no phase open, the first enter charges nothing, so phaseSince_ needs no reset here.
    phase_ = kPhases;
    cpuStartMs_ = threadCpuMs();
    waitStartMs_ = audioThreadWaitMs();
    current_.cpuKnown =
        cpuStartMs_ >= 0 && threadUsage(involuntaryStart_, voluntaryStart_, faultStart_);
}

// Charges the time so far to the outer phase and returns it for leave to resume. Inputs entered at
// 0 ms, decks at 2, left at 5 and inputs left at 6 give inputs 3 ms and decks 3 ms. Entering
// kPhases stops the charging until the next change.
BlockProfile::Phase BlockProfile::enter(Phase phase) {
    const double t = clock_();
    const Phase outer = phase_;
    if (outer != kPhases) current_.phaseMs[outer] += t - phaseSince_;
    phase_ = phase;
    phaseSince_ = t;
    return outer;
}

void BlockProfile::leave(Phase outer) {
    const double t = clock_();
    if (phase_ != kPhases) current_.phaseMs[phase_] += t - phaseSince_;
    phase_ = outer;
    phaseSince_ = t;
}

void BlockProfile::finish(double startMs, double endMs, double periodMs) {
    const bool wasOpen = open_;
    open_ = false;
    // The negated comparisons also turn away NaN; a block exactly as long as its period is not
    // kept.
    if (!(endMs - startMs > periodMs) || !(periodMs > 0)) return;
    Record& r = current_;
    if (!wasOpen) r = Record();  // a cycle that did not begin one: nothing was timed
    r.startMs = startMs;
    r.totalMs = endMs - startMs;
    r.periodMs = periodMs;
    if (wasOpen && r.cpuKnown) {
        int64_t involuntary = 0, voluntary = 0, faults = 0;
        const double cpu = threadCpuMs();
        if (cpu >= 0 && threadUsage(involuntary, voluntary, faults)) {
            r.cpuMs = cpu - cpuStartMs_;
            r.involuntarySwitches = involuntary - involuntaryStart_;
            r.voluntarySwitches = voluntary - voluntaryStart_;
            r.pageFaults = faults - faultStart_;
        } else {
            r.cpuKnown = false;
        }
    }
    if (wasOpen) r.waitMs = audioThreadWaitMs() - waitStartMs_;
    const uint32_t head = head_.load(std::memory_order_relaxed);
    // Unsigned subtraction keeps the fill right when the counters wrap. The acquire pairs with the
    // release in take, so a slot is reused only after its record was copied out.
    if (head - tail_.load(std::memory_order_acquire) >= kRingSize) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    ring_[head % kRingSize] = r;
    // Published after the copy, so the reader never sees a half-written record.
    head_.store(head + 1, std::memory_order_release);
}

bool BlockProfile::take(Record& out) {
    const uint32_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = ring_[tail % kRingSize];
    tail_.store(tail + 1, std::memory_order_release);
    return true;
}

int64_t BlockProfile::dropped() {
    // Reads and clears in one step, so a drop counted meanwhile is kept for the next call.
    return dropped_.exchange(0, std::memory_order_relaxed);
}

std::string BlockProfile::describe(const Record& r) {
    // The phases that took time, longest first, then what none of them covers (the mixer's
    // own sums and ramps, the back end's calls around the cycle).
    int order[kPhases];
    for (int p = 0; p < kPhases; ++p) order[p] = p;
    // Stable, so phases with equal times stay in enum order.
    std::stable_sort(order, order + kPhases,
                     [&](int a, int b) { return r.phaseMs[a] > r.phaseMs[b]; });
    std::string text;
    double timed = 0;
    for (int p : order) {
        timed += r.phaseMs[p];
        // Would print as 0.0 ms; its time is already in the sum, so it does not swell the rest.
        if (r.phaseMs[p] < 0.05) continue;
        text += std::string(kPhaseNames[p]) + " " + ms(r.phaseMs[p]) + ", ";
    }
    text += "the rest " + ms(std::max(0.0, r.totalMs - timed));
    if (r.waitMs >= 0.05) text += "; blocking waits " + ms(r.waitMs);
    if (!r.cpuKnown) return text + "; the thread's CPU time is not known";
    text += "; the thread ran " + ms(r.cpuMs) + " of it";
    const double idle = r.totalMs - r.cpuMs;
    if (idle > kNotRunningFloorMs && idle > kNotRunningShare * r.totalMs)
        text += ", not running for " + ms(idle);
    text += " (" + std::to_string(r.involuntarySwitches) + " involuntary and " +
            std::to_string(r.voluntarySwitches) + " voluntary context switches, " +
            std::to_string(r.pageFaults) + " page faults)";
    return text;
}
