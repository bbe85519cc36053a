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
    // The gain in dB of everything analysed since construction or the previous call
    // (0 when not one block was complete); then starts over for the next track.
    float getTitleGain();

    unsigned getBlockLength() const { return blockLength; }

private:
    static constexpr int kOrder = 10;
    static constexpr int kMaxBlock = 2401;
    static constexpr int kSteps = 12000;

    struct Channel {
        float input[2 * kOrder] = {};         // 10 past inputs, then the current one
        float yule[kOrder + kMaxBlock] = {};  // 10 past outputs, then this block's
        float final[kOrder + kMaxBlock] = {};
        double sum = 0;
        void filter(float x, unsigned index, int row);
        void endBlock(unsigned length);
        void clear();
    };

    void clearState();

    Channel left, right;
    unsigned blockLength;
    unsigned samplesInBlock = 0;
    int rateRow = 0;
    uint32_t histogram[kSteps] = {};
};
