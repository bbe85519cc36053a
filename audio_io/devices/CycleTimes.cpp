#include "audio_io/devices/CycleTimes.h"

#include <algorithm>
#include <cmath>

void CycleTimes::add(double share) {
    if (!(share >= 0)) share = 0;  // a clock that stepped back, or NaN
    const int bin = static_cast<int>(std::min(share * kBinsPerPeriod, double(kBins - 1)));
    bins_[bin].fetch_add(1, std::memory_order_relaxed);
    // The main thread only ever lowers the worst to 0 (at a take): a failed exchange sees
    // that, and this cycle becomes the next window's worst.
    double worst = worst_.load(std::memory_order_relaxed);
    while (share > worst &&
           !worst_.compare_exchange_weak(worst, share, std::memory_order_relaxed)) {
    }
}

CycleTimes::Summary CycleTimes::take() {
    uint32_t counts[kBins];
    Summary s;
    for (int i = 0; i < kBins; ++i) {
        const uint32_t now = bins_[i].load(std::memory_order_relaxed);
        counts[i] = now - taken_[i];  // wraps correctly past 2^32 cycles
        taken_[i] = now;
        s.cycles += counts[i];
    }
    s.worst = worst_.exchange(0, std::memory_order_relaxed);
    if (s.cycles == 0) return s;
    // Nearest rank: the smallest bin that holds at least q of the cycles at or below it.
    const auto percentile = [&](double q) {
        const auto rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(s.cycles)));
        uint64_t below = 0;
        for (int i = 0; i < kBins - 1; ++i) {
            below += counts[i];
            if (below >= rank) return std::min(double(i + 1) / kBinsPerPeriod, s.worst);
        }
        return s.worst;
    };
    s.p50 = percentile(0.5);
    s.p99 = percentile(0.99);
    s.p999 = percentile(0.999);
    return s;
}
