#pragma once
// The gain stage and peak limiter at the end of every effect chain, on the cue bus, on each
// deck output of a device that is not the main device, inside the echo and on a video
// engine's folded-down sound. A volume with balance, an optional automatic gain stage, and
// a per-channel peak limiter that keeps samples (floats on the 16-bit scale) within 32767:
// its gain falls at once (limiting on) or quickly (limiting off) and recovers slowly.
//
// The block form (chain, mixer) derives its target gain from the block's peak; the frame form
// (echo, video) from each sample as it comes.
//
// Parameter ids: 0 volume, 1 balance -1..1, 2 and 3 the left and right input gain relative to
// the volume, 4 automatic-gain threshold (the stage runs while it is below 32767), 5 pre-gain,
// 6 and 7 the automatic gain's attack and release lengths in samples, 8 limiting on, 9 peak
// stage on (both when the value is above 0.5).
//
// Threads: setParameter, setSampleRate and enableLimiting come from the UI, MIDI and HID
// threads as single relaxed stores; process and processFrame run on one audio thread, see a
// change at their next block, and never allocate, lock or log.
#include <atomic>

class agc_limiter {
public:
    static constexpr float kCeiling = 32767.0f;

    explicit agc_limiter(double sampleRate);
    virtual ~agc_limiter() = default;
    agc_limiter(const agc_limiter&) = delete;
    agc_limiter& operator=(const agc_limiter&) = delete;

    // The settings the frame form reads, read once for a run of frames.
    struct FrameSettings {
        float inputGains[2];
        bool automatic;
        bool peakStage;
        bool limitAtOnce;
        float down;  // the glide's steps
        float up;
    };

    void setSampleRate(double rate);
    void process(float* const* pair, int frames);
    void processFrame(float* left, float* right);
    // Processing thread: a run of frames (a block of the echo) takes its settings once and
    // publishes its gains after its last frame, as that many processFrame calls would leave
    // them with the settings unchanged.
    FrameSettings frameSettings() const;
    void processFrame(const FrameSettings& settings, float* left, float* right);
    // processFrame on each of `frames` frames in turn (left[i], right[i]), the same samples
    // and state. While a channel rests at gain 1 and no sample of the run reaches the
    // ceiling, the frames change nothing but the peak window: that channel takes the run at
    // once.
    void processFrames(const FrameSettings& settings, float* left, float* right, int frames);
    void publishGains();
    void setParameter(int id, double value);
    // 0 the volume, 8 1 when limiting is on, 10 the smaller of the two limiter gains.
    double getParameter(int id) const;
    void enableLimiting() { limiting.store(true, std::memory_order_relaxed); }
    // Processing thread: peaks, followers and gains back to where a new limiter starts.
    void clearState();

private:
    void automaticGain(float& left, float& right);
    // One channel's peak stage for one sample.
    void peakFrame(const FrameSettings& settings, int channel, float* sample);
    // One channel's run at rest (see processFrames); false, and nothing changed, when the
    // run is not one.
    bool restingRun(const FrameSettings& settings, int channel, float* samples, int frames);
    bool automaticGainActive() const;

    // The processing thread's own.
    float peak[2] = {};
    float previousMagnitude[2] = {};
    int windowCount[2] = {};
    float gain[2] = {1, 1};
    float target[2] = {1, 1};
    float automatic = 1;
    float follower = 0;
    int followerCount = 0;

    // Set from any thread.
    std::atomic<float> attackStep;
    std::atomic<float> releaseStep;
    std::atomic<float> leftInputGain{1};
    std::atomic<float> rightInputGain{1};
    std::atomic<float> volume{1};
    std::atomic<float> balance{0};
    std::atomic<bool> peakStage{true};
    std::atomic<float> threshold{32768};
    std::atomic<float> preGain{1};
    std::atomic<float> automaticAttack{720};
    std::atomic<float> automaticRelease{9600};
    std::atomic<bool> limiting{true};
    // The limiter gains as the UI reads them.
    std::atomic<float> gainShown[2] = {1, 1};
};
