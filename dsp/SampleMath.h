#pragma once
// Small per-sample helpers shared by the frame effects.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

// A zero exponent (zero or denormal) becomes 0, so a decaying history never slows the CPU.
inline float flushDenormal(float y) {
    uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : y;
}

// A setting truncated toward zero, held within the int range (NaN gives 0): a knob or script
// value far outside any sense must not make the conversion undefined.
inline int saturatingInt(double value) {
    if (!(value == value)) return 0;
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// (a + b) brought into 0..count - 1 without overflowing, for ring indices and offsets.
inline int wrapSum(int64_t a, int64_t b, int count) {
    if (count <= 0) return 0;
    int64_t r = (a + b) % count;
    return static_cast<int>(r < 0 ? r + count : r);
}

// Replaces every sample that is not finite by silence; true when there was one. Audio
// thread: no allocation, one pass.
inline bool silenceNonFinite(float* samples, int frames) {
    bool found = false;
    for (int i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) {
            samples[i] = 0;
            found = true;
        }
    return found;
}
