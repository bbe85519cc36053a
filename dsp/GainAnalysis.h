#pragma once
// ReplayGain (version 1) loudness of one track, fed one stereo frame at a time.
//
// Each channel passes the equal-loudness filter (a 10th-order Yule-Walker fit followed by
// a 2nd-order Butterworth high-pass), the mean square of both channels is taken over
// 50 ms blocks into a histogram of 0.01 dB steps, and the loudness is the level that 95 %
// of the blocks stay below. The gain brings it to the reference of 64.85 dB on this
// scale (0.03 dB above the published reference's 64.82).
//
// Samples are at 16-bit scale (full scale 32768). Filters exist for 48000, 44100, 32000,
// 24000, 22050, 16000, 12000, 11025 and 8000 Hz; any other rate is measured with the
// 48 kHz filters and 2400-sample blocks.
//
// Threads: one thread at a time feeds and reads an object. getTitleGain sleeps 1 ms now
// and then while it scans the histogram (up to 60 pauses), so it belongs on a worker
// thread (the engine's loader, the off-line analyser), never on the UI or audio thread.
// Each object owns its histogram, so analyses run side by side.
#include <cstdint>

class GainAnalysis {
public:
    explicit GainAnalysis(int sampleRate);
    virtual ~GainAnalysis() = default;
    GainAnalysis(const GainAnalysis&) = delete;
    GainAnalysis& operator=(const GainAnalysis&) = delete;

    // Filters and accumulates one frame; returns 1.
    int analyzeSample(float left, float right);
    // The same for `count` frames of 16-bit samples, frame i's left at frames[i * stride]
    // and its right `right` values after it (0 for a mono source).
    void analyzeFrames(const int16_t* frames, int stride, int right, int count);
    // The gain in dB of everything analysed since construction or the previous call
    // (0 when not one block was complete); then starts over for the next track.
    float getTitleGain();

    unsigned getBlockLength() const { return blockLength; }

private:
    static constexpr int kOrder = 10;
    static constexpr int kSteps = 12000;
    // The filters' history runs on through this many frames before its last kOrder
    // values move back to the front.
    static constexpr int kRun = 64;

    // Both channels side by side: every operation of the filters is the same on the left
    // and the right, in the same order and precision as one channel alone would take it,
    // so one instruction does both.
    using Lanes = double __attribute__((vector_size(16)));

    void filter(Lanes x);
    void clearState();

    // Coefficients as doubles in both lanes: the Yule-Walker b0..b10 and a1..a10 (a[0]
    // unused), the Butterworth's b0..b2 and a1, a2.
    Lanes yuleB[kOrder + 1], yuleA[kOrder + 1], butterB[3], butterA[3];
    // Inputs, Yule-Walker outputs and Butterworth outputs (each a float, held as a
    // double): kOrder past values, then the frames of this run.
    Lanes input[kOrder + kRun], yule[kOrder + kRun], final[kOrder + kRun];
    int at = kOrder;  // where the next frame goes
    Lanes sum = {0, 0};
    unsigned blockLength;
    unsigned samplesInBlock = 0;
    uint32_t histogram[kSteps] = {};
};
