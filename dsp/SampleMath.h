#pragma once
// Small per-sample helpers shared by the frame effects.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    int i = 0;
#if defined(__SSE2__)
    // Four samples' exponents checked at once (all ones: infinite or NaN); only a group
    // with such a sample is looked at one by one.
    typedef int32_t Int4 __attribute__((vector_size(16)));
    for (; i + 4 <= frames; i += 4) {
        Int4 bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        const Int4 bad = (bits & 0x7f800000) == 0x7f800000;
        if (_mm_movemask_ps(reinterpret_cast<__m128>(bad)) == 0) continue;
        for (int k = i; k < i + 4; ++k)
            if (!std::isfinite(samples[k])) {
                samples[k] = 0;
                found = true;
            }
    }
#endif
    for (; i < frames; ++i)
        if (!std::isfinite(samples[i])) {
            samples[i] = 0;
            found = true;
        }
    return found;
}
