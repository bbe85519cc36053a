#pragma once
// Counts the heap allocations of the benchmark program: every operator new adds one.
// Include it in one source of a benchmark program only (it replaces the global operators).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<long> gAllocations{0};

void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

// The allocations counted over the run, per iteration (one frame).
inline void reportAllocations(benchmark::State& state, long allocations) {
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}
