#pragma once
// Repeated measurements, kept by name; their medians become a benchmark's counters.
// The machine that runs the benchmarks is shared, so single runs are noisy: runs of the
// things compared are interleaved and each figure is the median of its runs.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

class Medians {
public:
    void add(const std::string& name, double value) { series_[name].push_back(value); }
    double median(const std::string& name) const {
        auto found = series_.find(name);
        if (found == series_.end() || found->second.empty()) return 0;
        std::vector<double> v = found->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    void report(benchmark::State& state) const {
        for (const auto& [name, values] : series_) state.counters[name] = median(name);
    }

private:
    std::map<std::string, std::vector<double>> series_;
};

// CPU seconds of a clock: CLOCK_PROCESS_CPUTIME_ID (every thread) or
// CLOCK_THREAD_CPUTIME_ID (the calling thread).
inline double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
