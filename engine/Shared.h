#pragma once
// A value that the UI, controller, loading and audio threads share without a lock.
//
// Every load and store is a single relaxed atomic access, so no reader ever sees a torn
// double. Compound updates (`x += d`) are a load and a store, not one atomic step: when
// two threads update the same field in the same instant, the last writer wins. The
// engine accepts that for its playback state (a seek racing a rendered frame lands one
// frame early or late), as its callers never rely on two writers agreeing. Use a plain
// std::atomic with explicit ordering where one thread publishes data to another.
#include <atomic>

template <typename T>
class Shared {
public:
    constexpr Shared(T v = T()) : value_(v) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    operator T() const { return value_.load(std::memory_order_relaxed); }
    T get() const { return value_.load(std::memory_order_relaxed); }
    Shared& operator=(T v) {
        value_.store(v, std::memory_order_relaxed);
        return *this;
    }
    Shared& operator+=(T d) {
        value_.store(get() + d, std::memory_order_relaxed);
        return *this;
    }
    Shared& operator-=(T d) {
        value_.store(get() - d, std::memory_order_relaxed);
        return *this;
    }
    // Stores `v` only while the value is still `expected` (one atomic step): a request
    // carried out is cleared without losing one that came in meanwhile.
    bool replaceIf(T expected, T v) {
        return value_.compare_exchange_strong(expected, v, std::memory_order_relaxed);
    }

private:
    std::atomic<T> value_;
};
