#pragma once
// The limiter at the end of an effect chain, on the cue bus and on each deck pair of a device
// with separate deck outputs: the least the mixer needs until the effects side brings its full
// automatic gain control. A gain stage (parameter 0) followed, when limiting is on, by a peak
// limiter that never lets a sample leave the 16-bit range: the gain falls at once to what the
// loudest sample of the block allows and recovers slowly, so a loud transition is squashed
// instead of wrapping or clipping hard.
//
// Threads: setParameter and enableLimiting come from the UI thread (plain doubles, read once
// per block); process runs on one audio thread. Nothing here allocates or locks.
#include <atomic>

class agc_limiter {
public:
    // Samples are floats on the 16-bit scale; the limiter keeps them within +-kCeiling.
    static constexpr float kCeiling = 32767.0f;

    explicit agc_limiter(double sampleRate);
    virtual ~agc_limiter() = default;
    agc_limiter(const agc_limiter&) = delete;
    agc_limiter& operator=(const agc_limiter&) = delete;

    void setSampleRate(double rate);
    // 0 gain factor, 8 limiting on (value above 0.5), 9 peak stage on (above 0.5); other ids
    // are ignored.
    void setParameter(int id, double value);
    // 0 the gain factor, 8 and 9 the switches as 1 or 0, 10 the current limiter gain (the
    // smaller of the channels' factors); other ids 0.
    double getParameter(int id) const;
    void enableLimiting() { limiting_.store(true, std::memory_order_relaxed); }

    // Audio thread: the stereo block pair[0] (left), pair[1] (right) in place.
    void process(float* const* pair, int frames);

private:
    std::atomic<double> gain_{1.0};
    std::atomic<bool> limiting_{false};
    std::atomic<bool> peakStage_{false};
    std::atomic<double> limiterGain_{1.0};
    double releasePerFrame_ = 0;
};
