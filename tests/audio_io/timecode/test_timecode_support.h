// Small helpers shared by the timecode library's tests.
#pragma once

#include <random>
#include <vector>

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> randomSignal(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(rng);
    return v;
}
