#pragma once
// The feedback echo of an effect chain. The signal goes through a five-second stereo ring; the
// echoes, filtered by two shelves, are added back at the echo level, the sum is limited by the
// echo's own limiter and written back into the ring, so the echo level is also the feedback.
// The ring can be frozen into a loop, the echoes swapped between channels (ping-pong), the
// left echo delayed further than the right, the input muted so only echoes remain, and the
// ring played backwards through the four-point interpolator.
//
// Parameter ids: 0 read speed (negative plays backwards; reading it returns the distance
// played backwards since the last read), 1 length in frames, 2 echo level, 3 source level,
// 4 low-pass and 5 high-pass frequency, 6 freeze, 7 stereo offset in frames, 8 ping-pong,
// 9 feed level (the dry input written into the ring beside the output).
//
// Threads: created on the UI thread (it allocates the ring); setParameter, getParameter and
// setSampleRate come from the UI, MIDI and HID threads as single relaxed stores; process runs
// on the audio thread and never allocates, locks or logs. A length or read-speed change that
// moves the audio thread's ring positions is applied by the audio thread at its next frame.
#include <atomic>
#include <cstdint>
#include <vector>

#include "dsp/OptimalInterpolator.h"
#include "dsp/VolumeRamp.h"
#include "dsp/agc_limiter.h"
#include "dsp/filter.h"

class AdvancedEcho {
public:
    // 5 s at 44.1 kHz; the ring keeps this many frames at any rate.
    static constexpr int kCapacity = 220500;

    explicit AdvancedEcho(double sampleRate);
    virtual ~AdvancedEcho() = default;
    AdvancedEcho(const AdvancedEcho&) = delete;
    AdvancedEcho& operator=(const AdvancedEcho&) = delete;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right), as that many single
    // frames would leave it with the settings read once at its start.
    void process(float* const* pair, int frames);
    void setParameter(int id, double value);
    // Audio thread: the running state (rings, filters, held samples) back to silence,
    // without allocating; the settings stay.
    void clearState();
    // Reading id 0 resets the distance played backwards.
    double getParameter(int id);
    void setSampleRate(double rate);

private:
    void applyPendingSettings();
    // The settings one frame or block runs with.
    struct Settings {
        bool frozen;
        bool pingPong;
        bool highShelf;
        bool lowShelf;
        int64_t offset;
        double speed;
        // No level moving: each level's gains and whether it is above 0 hold for the block.
        bool steady;
        bool echoing;
        bool feeding;
        float sourceGains[2];
        float echoGains[2];
        float feedGains[2];
        agc_limiter::FrameSettings limiter;
    };
    Settings settings() const;
    // One frame; the distance played backwards is added to distance. shelved, when given,
    // holds the frame's echo already through the shelves.
    void processFrame(const Settings& s, float* left, float* right, double& distance,
                      const float* shelved);
    // The levels are steady, the echoes of the next frames all lie behind them (none is
    // written by an earlier frame of the same run) and the shelves that are on are settled,
    // so the shelves can run over the run's echoes at once.
    bool echoesAhead(const Settings& s, int frames) const;
    // The echoes (unshelved) the next frames read.
    void readEchoes(const Settings& s, float* left, float* right, int frames) const;
    // Steady levels, not frozen, read forwards, the echoes ahead: the run's frames stage by
    // stage (echoes, levels, limiter, ring), each sample as processFrame with the run's
    // echoes shelved as a block gives it.
    void steadyRun(const Settings& s, float* left, float* right, int frames);
    static constexpr int kRun = 256;

    std::vector<float> ring;  // interleaved frames
    std::atomic<double> readSpeed{1};
    std::atomic<double> distanceRead{0};
    std::atomic<bool> restartBackwardsRead{false};
    double readPosition = 0;
    int writeIndex = 0;  // in floats, always even
    std::atomic<int> length{4410};
    int appliedLength = 4410;  // the length the write index was last moved for
    VolumeRamp echoLevel;
    VolumeRamp sourceLevel;
    VolumeRamp feedLevel;
    filter highPass;
    filter lowPass;
    std::atomic<int> stereoOffset{0};
    std::atomic<bool> pingPong{false};
    std::atomic<float> pingPongValue{0};
    std::atomic<bool> freeze{false};
    std::atomic<float> freezeValue{0};
    agc_limiter limiter;
    FourPointInterpolator backwards;
};
