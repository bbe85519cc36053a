#pragma once
// A rhythmic gate: a cycle of length + 1 samples that dips the level (to 1 - strength at full
// depth) with a ramp shape (down over the first tenth, held to the middle, up over the next
// tenth) or a sine shape, the right channel shifted by a stereo offset. Lengths of 5 or less
// leave the sound alone; below 205 the depth shrinks with the length.
//
// Parameter ids: 0 length in samples, 1 strength, 2 phase counter, 3 shape (below 0.5 ramp,
// else sine), 4 stereo offset in samples.
//
// Threads: created on the UI thread; settings are single relaxed stores from any thread;
// process runs on the audio thread and never allocates, locks or logs.
#include <atomic>

class Gapper {
public:
    static constexpr int kSineTableSize = 1024;

    Gapper();
    virtual ~Gapper() = default;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right), as that many single
    // frames would leave it with the settings read once at its start.
    void process(float* const* pair, int frames);
    void setParameter(int id, double value);
    double getParameter(int id) const;

    // sin(i x π / 1024), i = 0..1023: one table for the whole process, filled by the first gate
    // constructed.
    static const float* sineTable();

private:
    std::atomic<int> length{250};
    std::atomic<float> strength{0};
    std::atomic<int> counter{0};
    std::atomic<float> shape{0};
    std::atomic<int> stereoOffset{0};
};
