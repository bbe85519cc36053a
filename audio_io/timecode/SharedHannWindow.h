// A periodic Hann window of 256 or 128 points whose table is shared process-wide by every
// instance of that size: built by the first instance, freed by the last. Instances are
// made and deleted on the UI thread; table() may be read on any thread while one lives.
#pragma once

template <int N>
class SharedHannWindow {
    static_assert(N == 256 || N == 128, "the library uses 256- and 128-point windows");

public:
    SharedHannWindow();
    ~SharedHannWindow();
    SharedHannWindow(const SharedHannWindow&) = delete;
    SharedHannWindow& operator=(const SharedHannWindow&) = delete;

    const float* table() const;
    int size() const { return N; }
    // Whether the shared table of this size exists (while any instance lives).
    static bool tableBuilt();
};

extern template class SharedHannWindow<256>;
extern template class SharedHannWindow<128>;
