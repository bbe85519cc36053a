#pragma once
// The DJ equaliser of every effect chain and sampler slot: a gain per band in -1..1 (0 flat,
// up to +12 dB at 1, -1 the kill) built from eight gliding filter sections whose types depend
// on the mode, so gain and mode changes never click. Modes: 0 "shelving", 1 "passing",
// 2 "fullspectrum"; 3 keeps whatever configuration the filters have.
//
// Parameter ids: 0 low, 1 mid, 2 second-mid, 3 high gain; 4-7 the frequencies of those bands;
// 8 the mode.
//
// Threads: setParameter and setSampleRate come from the UI, MIDI and HID threads (one at a
// time); process and processSample run on the audio thread, never allocate or lock, and see a
// change at their next block.
#include <atomic>
#include <memory>

#include "dsp/filter.h"

class ThreeBandEQ {
public:
    explicit ThreeBandEQ(double sampleRate);
    virtual ~ThreeBandEQ() = default;
    ThreeBandEQ(const ThreeBandEQ&) = delete;
    ThreeBandEQ& operator=(const ThreeBandEQ&) = delete;

    void setParameter(int id, double value);
    // 0-3 the stored gains, 4-7 the target frequency of the bands' B filters, 8 the mode.
    double getParameter(int id) const;
    void setSampleRate(double rate);

    void process(float* const* pair, int frames);
    // One sample of channel 0, 1 or 2 (2 probes the response).
    void processSample(float* sample, int channel);
    // Every filter jumps to its targets (the effect chain's curve probe).
    void settle();
    // Processing thread: every filter forgets its history.
    void clearHistory();

private:
    enum Band { kLow = 0, kMid = 1, kSecondMid = 2, kHigh = 3 };
    void configure(int mode);
    void setGain(int band, double x, int mode);
    void setFrequency(int band, double hz, int mode);
    // The mode-2 mid blend of one sample of one channel.
    float blendMid(float s, int channel, float k);
    float levelScale() const;
    static double applied(double stored);

    // a[band] and b[band]; b runs before a.
    std::unique_ptr<filter> a[4];
    std::unique_ptr<filter> b[4];
    std::atomic<double> gains[4] = {};
    std::atomic<int> mode{0};
};
