#pragma once
// Widening toward the side signal: each channel blends from itself (width 0) to its difference
// from the other (width 1, where a mono signal falls silent).
//
// Parameter id 0: the width. Threads: the width is a single relaxed store from any thread;
// process runs on the audio thread.
#include <atomic>

class StereoEffects {
public:
    StereoEffects() = default;
    virtual ~StereoEffects() = default;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right), as that many single
    // frames would leave it with the width read once at its start.
    void process(float* const* pair, int frames);
    void setParameter(int id, double value);
    double getParameter(int id) const;

private:
    std::atomic<float> width{0};
};
