#pragma once
// One second-order IIR section with the cookbook coefficients of seven types, from which every
// equalising effect is built (filter pair, equaliser, echo, flanger and reverb shelves, the
// waveform band filters and the track data's onset filters). Samples are floats on the 16-bit
// scale.
//
// Every setting is a target: frequency, gain and bandwidth glide one small step per processed
// frame (a gain of 1 in 50 frames, 12 dB in 600 frames at 44.1 kHz, the same time at any
// rate), and a type change first fades the filter out, switches while it is silent in the
// filtered path and fades it back in, so knob moves never click. A gain of exactly 0, once
// reached, passes the input through bit for bit.
//
// Types and what the gain g means:
//   0 low shelf, 1 high shelf, 3 peaking: dB (a cut is the opposite shelf boosted by |g|
//     followed by 2^(g/6); a peaking cut becomes a notch blended in by |g|);
//   2 notch: |g| is the wet amount 0..1;
//   4 low-pass, 5 high-pass: |g| is the wet amount; a positive g makes them a high or low
//     shelf boost of g dB at their frequency;
//   6 band-pass with a 0 dB peak: the output is scaled by 2^(g/6) when g < 0.
//
// Threads: the setters run on the UI, MIDI and HID threads as single relaxed stores, and the
// audio thread sees them at its next frame (a block form, at its next block). processSample,
// processStereo, process and settle belong to the one thread that processes; they never
// allocate, lock or log.
#include <atomic>
#include <cstdint>

class filter {
public:
    enum Type {
        kLowShelf = 0,
        kHighShelf = 1,
        kNotch = 2,
        kPeaking = 3,
        kLowPass = 4,
        kHighPass = 5,
        kBandPass = 6,
    };
    // The raw coefficients of the last update (before division by a0).
    struct Coefficients {
        float b0, b1, b2, a0, a1, a2;
    };

    explicit filter(double sampleRate, int type = kLowShelf);
    virtual ~filter() = default;
    filter(const filter&) = delete;
    filter& operator=(const filter&) = delete;

    // Clamped to 5 Hz .. rate/2 - 100 Hz.
    void setFrequency(float hz);
    void setSampleRate(double rate);
    void setShelfSlope(float slope);
    // Octaves, clamped to 0.2 .. 20.
    void setBandwidth(float octaves);
    void setType(int type);
    void setGain(float gain);
    // 0 frequency, 1 sample rate, 2 shelf slope, 3 bandwidth, 4 type, 5 gain.
    void setParameter(int id, double value);
    // 0 target frequency, 3 target bandwidth, 5 target gain, 6 current (gliding) gain.
    double getParameter(int id) const;

    // Channel 0 left, 1 right, 2 a spare state for probing the response.
    void processSample(float* sample, int channel);
    void processStereo(float* left, float* right);
    void process(float* const* pair, int frames);
    // first.process(pair, frames), then second.process(pair, frames): the same samples.
    // When both are settled and sound, the two run through the block together, a sample of
    // the second following the same sample of the first, so one's chain of dependent sums
    // runs while the other's waits.
    static void processCascade(filter& first, filter& second, float* const* pair, int frames);

    // Jumps every current value to its target, as if the glide had ended (the effect chain's
    // curve probe). The histories are kept.
    void settle();
    bool isUpToDate() const;
    // Processing thread: forgets every channel's history (a non-finite sample would
    // otherwise feed back for ever).
    void clearHistory();
    Coefficients getCoefficients() const { return raw; }

private:
    void update();
    void computeCoefficients();
    float filterSample(float x, int channel);
    void filterBlock(float* const* pair, int frames);
    template <typename Blend>
    void filterBlockWith(float* const* pair, int frames, Blend blendOf);
    // Calls f with the settled block's blend of the filtered sample into the input.
    template <typename F>
    void withBlend(F&& f) const;
    float blend(float x, float y) const;
    // Stores a new target and marks the filter not up to date, only when it differs.
    template <typename T>
    void setTarget(std::atomic<T>& target, T value);

    // Histories x[n], x[n-1], x[n-2] and y[n], y[n-1], y[n-2] per channel; the fourth element
    // pads each to one vector.
    alignas(16) float inputHistory[3][4] = {};
    alignas(16) float outputHistory[3][4] = {};
    // b0/a0, b1/a0, b2/a0, 0 and 0, -a1/a0, -a2/a0, 0.
    alignas(16) float feedForward[4] = {1, 0, 0, 0};
    alignas(16) float feedBack[4] = {};
    Coefficients raw{1, 0, 0, 1, 0, 0};
    float outputGain = 1;

    // The glide's current values: the processing thread's own.
    float gain = 0;
    float frequency = 200;
    float slope = 1;
    float bandwidth = 4.5f;
    float mix = 0;
    float targetMix = 0;
    float wet = 0;
    int type = -1;
    int effectiveType = -1;
    // Up to date while no target changed since the update that found everything reached
    // (a counter, so a target set during that update is never lost).
    std::atomic<uint32_t> changes{1};
    uint32_t settledAt = 0;
    // A new rate must reach the coefficients even when every target is already reached.
    std::atomic<bool> rateChanged{false};
    std::atomic<float> currentGain{0};

    // Targets, set from any thread.
    std::atomic<float> targetGain{0};
    std::atomic<float> targetFrequency{200};
    std::atomic<float> sampleRate;
    std::atomic<float> step;
    std::atomic<float> targetSlope{1};
    std::atomic<float> targetBandwidth{4.5f};
    std::atomic<int> targetType;
};
