#pragma once
// A device's record of how long its block cycles take, as a share of the block's period
// (1.0: the cycle took as long as the hardware takes to play the block, so it was late).
//
// Threads: the device's audio thread adds every cycle with relaxed atomics into fixed
// bins (no lock, no allocation, no wait); the main thread takes the cycles added since
// its last take. A take that overlaps a cycle may count that cycle in either window.
#include <atomic>
#include <cstdint>

class CycleTimes {
public:
    // Bins of half a percent of the period up to twice the period, and one for any longer
    // cycle: a DJ's concern is the top percent of cycles, which this resolves to 50 us
    // at a 10 ms period, and a cycle of more than two periods is counted as the worst one.
    static constexpr int kBinsPerPeriod = 200;
    static constexpr int kBins = 2 * kBinsPerPeriod + 1;

    struct Summary {
        uint64_t cycles = 0;
        // Shares of the period; each percentile is the top of its bin, at most the worst.
        double p50 = 0, p99 = 0, p999 = 0, worst = 0;
    };

    // Audio thread: one cycle that took `share` of its period.
    void add(double share);
    // Main thread: the cycles added since the last take.
    Summary take();

private:
    std::atomic<uint32_t> bins_[kBins] = {};
    std::atomic<double> worst_{0};
    // Main thread: each bin's count at the last take.
    uint32_t taken_[kBins] = {};
};
