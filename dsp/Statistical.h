#pragma once
// The level meter at the end of every effect chain: the peak magnitude of each channel per
// block of 768 frames at 44.1 kHz (17.4 ms) in a 16-block history, the overall peak since the
// last reset, and a clip ratio, the share of frames in a block whose magnitude repeats both
// the previous frame's and the overall peak (a flat top at the loudest level). Magnitudes are
// whole numbers on the 16-bit scale; the samples are never changed.
//
// Threads: process and processFrame run on the audio thread and never allocate or lock; the
// getters are read by the UI (relaxed atomics, a meter may be one block behind).
// setParameter(6) clears the overall peak from the UI; a block completing at the same moment
// may put its own peak back, which a meter reset accepts.
#include <atomic>

class Statistical {
public:
    static constexpr int kHistory = 16;

    explicit Statistical(double sampleRate);
    virtual ~Statistical() = default;
    Statistical(const Statistical&) = delete;
    Statistical& operator=(const Statistical&) = delete;

    void process(float* const* pair, int frames);
    void processFrame(float left, float right);
    // The clip ratio of the last completed block.
    float getLevel() const { return clipRatio.load(std::memory_order_relaxed); }
    // The channel's (0 left, 1 right) peak in the last completed block.
    int getChannelLevel(int channel) const;
    // 0 the clip ratio, 1 the overall peak, 3 and 4 the left and right peak of the last
    // completed block.
    double getParameter(int id) const;
    // 6 clears the overall peak.
    void setParameter(int id, double value);

private:
    void completeBlock();
    int lastSlot() const;

    int clipCount = 0;
    std::atomic<float> clipRatio{0};
    std::atomic<int> leftPeaks[kHistory] = {};
    std::atomic<int> rightPeaks[kHistory] = {};
    std::atomic<int> index{0};
    std::atomic<int> overallPeak{0};
    int blockCounter = 0;
    int previousMagnitude = 0;
    double sampleRate;
    int blockLength;
};
