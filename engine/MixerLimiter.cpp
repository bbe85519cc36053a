#include "engine/MixerLimiter.h"

#include <algorithm>
#include <cmath>

namespace {

// The limiter's gain climbs back from full reduction to unity in about this long.
constexpr double kReleaseSeconds = 0.5;

}  // namespace

agc_limiter::agc_limiter(double sampleRate) {
    setSampleRate(sampleRate);
}

void agc_limiter::setSampleRate(double rate) {
    if (!(rate >= 1)) rate = 44100;
    releasePerFrame_ = 1.0 / (kReleaseSeconds * rate);
}

void agc_limiter::setParameter(int id, double value) {
    switch (id) {
        case 0:
            if (std::isfinite(value) && value >= 0) gain_.store(value, std::memory_order_relaxed);
            break;
        case 8:
            limiting_.store(value > 0.5, std::memory_order_relaxed);
            break;
        case 9:
            peakStage_.store(value > 0.5, std::memory_order_relaxed);
            break;
        default:
            break;
    }
}

double agc_limiter::getParameter(int id) const {
    switch (id) {
        case 0:
            return gain_.load(std::memory_order_relaxed);
        case 8:
            return limiting_.load(std::memory_order_relaxed) ? 1 : 0;
        case 9:
            return peakStage_.load(std::memory_order_relaxed) ? 1 : 0;
        case 10:
            return limiterGain_.load(std::memory_order_relaxed);
        default:
            return 0;
    }
}

void agc_limiter::process(float* const* pair, int frames) {
    if (frames <= 0) return;
    float* left = pair[0];
    float* right = pair[1];
    const double gain = gain_.load(std::memory_order_relaxed);
    if (gain != 1.0) {
        const float g = static_cast<float>(gain);
        for (int i = 0; i < frames; ++i) {
            left[i] *= g;
            right[i] *= g;
        }
    }
    if (!limiting_.load(std::memory_order_relaxed)) return;

    // The block's peak sets how far the gain must drop at once; between blocks the gain
    // recovers linearly, but never above what this block's peak allows.
    float peak = 0;
    for (int i = 0; i < frames; ++i) {
        const float a = std::max(std::fabs(left[i]), std::fabs(right[i]));
        if (a > peak || std::isnan(a)) peak = std::isnan(a) ? peak : a;
    }
    double g = limiterGain_.load(std::memory_order_relaxed);
    g = std::min(1.0, g + releasePerFrame_ * frames);
    if (peak * g > kCeiling) g = kCeiling / peak;
    limiterGain_.store(g, std::memory_order_relaxed);
    const float gf = static_cast<float>(g);
    for (int i = 0; i < frames; ++i) {
        // The float product can round a hair above the ceiling; NaN becomes silence.
        left[i] = std::isnan(left[i]) ? 0.0f : std::clamp(left[i] * gf, -kCeiling, kCeiling);
        right[i] = std::isnan(right[i]) ? 0.0f : std::clamp(right[i] * gf, -kCeiling, kCeiling);
    }
}
