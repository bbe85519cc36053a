#pragma once
// A delay-line reader: each stereo frame is written into a short ring and read back at a ratio
// of the writing speed. Before the reader meets the writer it picks the best-matching offset
// (the smallest squared difference over the frames left), crossfades to it and jumps, so a
// ratio other than 1 shifts the pitch without changing the duration. At ratio 1 every frame
// is written and read back at the same index: the sound passes unchanged.
//
// Threads: created on the UI thread (it allocates the rings); process runs on the audio
// thread and never allocates, locks or logs.
#include <vector>

#include "dsp/OptimalInterpolator.h"

class tempoControl {
public:
    // Linear reading unless sixPoint.
    explicit tempoControl(double sampleRate, double ratio = 1, bool sixPoint = false);
    virtual ~tempoControl() = default;
    tempoControl(const tempoControl&) = delete;
    tempoControl& operator=(const tempoControl&) = delete;

    // Audio thread. One stereo frame in place.
    void process(float* left, float* right);
    // Audio thread. A block in place (pair[0] left, pair[1] right), as that many single
    // frames would leave it.
    void process(float* const* pair, int frames);
    // Audio thread: the rings back to silence, without allocating.
    void clearState();

    // The reader's state, for tests.
    int ringLength() const { return band.length; }
    int writeIndex() const { return band.writeIndex; }
    double readPosition() const { return band.readPosition; }
    int splice() const { return band.splice; }

private:
    struct Band {
        int length = 0;
        double readPosition = 0;
        int writeIndex = 0;
        std::vector<float> rings[2];
        // The reader's frames a splice search compares against, as many as the longer fade,
        // and their ring indices.
        std::vector<float> reference[2];
        std::vector<int> referenceIndex;
        // Each ring laid out again past its end (frame j at j mod length), so a search reads
        // a candidate's frames without wrapping: three ring lengths, the reach of the search.
        std::vector<float> unrolled[2];
        int splice = -1;  // -1: none chosen
        int fadeUp = 0;
        int fadeDown = 0;
        SixPointInterpolator interpolators[2];
    };

    // Ratio 1, read linearly, with the reader on the writer: the frames of one channel.
    void passThrough(Band& b, int channel, float* samples, int frames);
    int findSplice(Band& b, int first, int end, int count) const;
    // The search where every position it steps through is exact (the ratio and the reader's
    // position are multiples of a power of two fine enough): a candidate's frames are then the
    // reader's own indices plus the candidate's offset, and eight candidates are summed at once.
    // -1 when the positions are not exact.
    int findSpliceShifted(Band& b, int first, int end, int count) const;
    // The frames of a block (or a single frame) in place, the reader's state in locals; the
    // crossfade toward a chosen splice as the frames left before the jump fall to 0.
    template <bool SixPoint>
    void processFrames(Band& b, float* const* pair, int frames);

    Band band;
    double sampleRate;
    double ratio;
    bool sixPoint;
};
