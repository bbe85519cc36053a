#pragma once
// Drive with two soft knees, sample-and-hold downsampling with a fractional hold length, and
// bit-depth reduction. A fractional downsample d is reached on average by holding trunc(d) or
// trunc(d) + 1 samples, chosen at random for each hold.
//
// Parameter ids: 0 bits (at least 2; 16 or more leaves the depth alone), 1 downsample, 2
// overdrive (above 1 drives and then folds the level back).
//
// Threads: created on the UI thread; settings are single relaxed stores from any thread;
// process runs on the audio thread and never allocates, locks or logs (its random numbers come
// from a generator of its own, not from the C library's locked one).
#include <atomic>
#include <cstdint>

class BitCrusher {
public:
    BitCrusher() = default;
    virtual ~BitCrusher() = default;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right), as that many single
    // frames would leave it with the settings read once at its start.
    void process(float* const* pair, int frames);
    void setParameter(int id, double value);
    // Audio thread: the running state (rings, filters, held samples) back to silence,
    // without allocating; the settings stay.
    void clearState();
    double getParameter(int id) const;

protected:
    // Audio thread. A number 0..32767; a fixed-seed linear congruential generator, which a test
    // replaces to script the hold lengths.
    virtual int nextRandom();

private:
    std::atomic<float> bits{16};
    std::atomic<float> downsample{1};
    std::atomic<int> holdLength{1};
    std::atomic<float> overdrive{1};
    int holdCounter = 0;
    float heldLeft = 0;
    float heldRight = 0;
    uint32_t randomState = 1;
};
