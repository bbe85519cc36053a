#pragma once
// A swept short delay mixed with the input, with a second tap at about half the delay, feedback
// and a high-passed feedback path. The sweep follows sin² of a phase that runs through 0..π in
// 4 x speed samples (up to ten times faster as the sound setting rises from 0.75 to 1); the
// delay runs from 6 to 346 samples (at 44.1 kHz) and is read through the six-point
// interpolator, each read worked out afresh (a block's reads side by side).
//
// Parameter ids: 0 phase (set in quarter turns: a value v sets v x π/2, and reads back as
// phase / π), 1 strength, 2 automatic sweep, 3 speed (at least 1), 4 stereo offset in samples,
// 5 feedback, 6 high-pass frequency, 7 sound.
//
// Threads: created on the UI thread (it allocates the rings); setters and getters are single
// relaxed stores and loads from any thread; process runs on the audio thread and never
// allocates, locks or logs.
#include <atomic>
#include <vector>

#include "dsp/OptimalInterpolator.h"
#include "dsp/VolumeRamp.h"
#include "dsp/filter.h"

class Flanger {
public:
    explicit Flanger(double sampleRate);
    virtual ~Flanger() = default;
    Flanger(const Flanger&) = delete;
    Flanger& operator=(const Flanger&) = delete;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right): its frames' samples, the
    // settings read once per chunk of up to kChunk frames.
    void process(float* const* pair, int frames);
    static constexpr int kChunk = 128;
    void setParameter(int id, double value);
    // Audio thread: the running state (rings, filters, held samples) back to silence,
    // without allocating; the settings stay.
    void clearState();
    double getParameter(int id) const;
    // The rings and the depth keep the size of the construction rate.
    void setSampleRate(double rate);

private:
    // The settings a frame's mix reads.
    struct FrameSettings {
        float sound;
        int offset;
        float feedback;
        bool highPass;
        double secondTap;  // the second tap's share, from the sound
    };
    FrameSettings frameSettings(float soundNow) const;
    double sweepPeriod(float soundNow) const;
    // The phase one frame on: step is π over the sweep's period.
    static double advanceSweep(double sweep, double step);
    float delayAt(double sweep) const;
    // The delays of a chunk's sweep phases.
    void delays(const double* phases, float* delay, int n) const;
    // The ring positions a frame written at w reads with this delay: the left and right
    // taps, then the second taps (with the sound on), each brought into the ring.
    int tapPositions(const FrameSettings& set, int w, float delay, double* at) const;
    // One frame through the taps' values, the feedback and the rings, at strength str
    // (dryShare is 1 - str / 5).
    void mixFrame(const FrameSettings& set, double str, double dryShare, const float* taps,
                  float* left, float* right);
    // The frames of a chunk, their reads worked out side by side in runs that no write of
    // the run reaches.
    void mixChunk(const FrameSettings& set, const double* str, const double* dryShare,
                  const float* delay, float* left, float* right, int n);

    VolumeRamp strength;
    std::atomic<float> autoValue{1};
    std::atomic<bool> autoSweep{true};
    std::atomic<float> feedback{0};
    std::atomic<float> sound{0};
    double depth;
    std::atomic<float> speed{40000};
    std::atomic<int> stereoOffset{0};
    std::atomic<double> phase{0};
    int count;
    std::vector<float> rings[2];
    int writePosition = 0;
    filter highPass;
};
