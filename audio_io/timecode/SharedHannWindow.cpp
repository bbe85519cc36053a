#include "audio_io/timecode/SharedHannWindow.h"

#include <cmath>

#include "common/Lock.h"

namespace {

// Plain counts, not atomics: windows are only made and deleted on the UI thread.
template <int N>
struct Shared {
    static inline int instances = 0;
    static inline float* table = nullptr;
};

}  // namespace

template <int N>
SharedHannWindow<N>::SharedHannWindow() {
    assertNotAudioThread("SharedHannWindow construction");
    if (Shared<N>::instances++ > 0) return;
    float* t = new float[N];
    // 2*pi to 15 digits, in extended precision; the table is periodic (no closing zero).
    const long double twoPi = 6.28318530717958L;
    for (int i = 0; i < N; ++i) t[i] = static_cast<float>((1.0L - std::cos(i * twoPi / N)) * 0.5L);
    Shared<N>::table = t;
}

template <int N>
SharedHannWindow<N>::~SharedHannWindow() {
    assertNotAudioThread("SharedHannWindow destruction");
    if (--Shared<N>::instances > 0) return;
    Shared<N>::instances = 0;
    delete[] Shared<N>::table;
    Shared<N>::table = nullptr;
}

template <int N>
const float* SharedHannWindow<N>::table() const {
    return Shared<N>::table;
}

template <int N>
bool SharedHannWindow<N>::tableBuilt() {
    return Shared<N>::table != nullptr;
}

template class SharedHannWindow<256>;
template class SharedHannWindow<128>;
