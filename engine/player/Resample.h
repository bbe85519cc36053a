#pragma once
// Reads one channel of an interleaved 16-bit PCM buffer at a fractional frame position.
//
// A windowed-sinc interpolator over a precomputed one-sided Kaiser-windowed sinc table,
// sampled 4096 times per source frame. Up to speed 1 the table is walked one table period
// per source frame; above speed 1 it is stretched so that the cut-off follows the speed
// (decimation without aliasing). Near the ends of the readable data, and when the sinc
// result is implausibly large, a 6-point 5th-order polynomial takes over.
//
// Threads: read runs on the audio thread (under its engine's render lock); bind runs on
// the loading thread after every decoding step. The bound values are atomics: the
// readable count is published with release after the samples below it were written, so a
// read never sees a frame before its data. buildTable runs under both engine locks and
// never overlaps a read.
#include <atomic>
#include <cstdint>
#include <memory>

class Resample {
public:
    static constexpr int kTablePeriod = 4096;  // table entries per source frame
    static constexpr int kMinTaps = 4;
    static constexpr int kMaxTaps = 100;

    // Builds a 4-tap table.
    Resample();
    virtual ~Resample();
    Resample(const Resample&) = delete;
    Resample& operator=(const Resample&) = delete;

    // Clamps taps to 4..100; nothing when that count is already built.
    void buildTable(int taps);
    // Any thread. Points the reader at a buffer: length frames in the track, of which
    // min(length, decoded) may be read; stride is the channel count (1 or 2).
    void bind(uint32_t length, uint32_t decoded, const int16_t* samples, int stride);
    // Any thread. Points the reader at a ring of `frames` frames: every slot is readable
    // and neighbours past either end of the ring are read from the other end, so a read
    // across the ring's wrap point sees the wrapped samples, not silence.
    void bindRing(uint32_t frames, const int16_t* samples, int stride);
    // Audio thread. One sample at 16-bit scale at `position` (source frames) for a
    // playback step of `step` source frames per output frame.
    float read(double position, double step, int channel);
    // Audio thread. Both channels of one frame: the same values as read() for channel 0
    // and 1, with the filter's positions worked out once for the two.
    void readStereo(double position, double step, float& left, float& right);
    // Audio thread. readStereo at each of `count` positions, the same values to the last
    // bit. Positions a whole frame apart at one fraction of a frame (a keylocked head at
    // the track's own rate) are read four frames side by side.
    void readStereoRun(const double* positions, int count, double step, float* left, float* right);

    // Whether a run may be read eight frames side by side where the processor has the
    // wider vectors (the same values either way); tests turn it off to pin the narrower
    // reads as well.
    static void allowWideReads(bool allow);

    int getTaps() const { return taps; }
    int getTableLength() const { return tableLength; }
    const float* getTable() const { return sincTable.get(); }

private:
    struct PolyCache {
        int32_t frame = INT32_MIN;
        uint32_t generation = 0;
        double c[6] = {};
    };

    float sinc(int32_t n, double frac, double tableStep, const int16_t* s, int stride,
               int channel) const;
    // The taps of the stereo filter at one fraction of a frame and table step: the table
    // values of the taps both halves have, as (right, left, right, left), then those of
    // the longer half alone. Reads that keep landing on the same fraction (a speed of
    // exactly 1, a keylocked head at the source rate) reuse it instead of working out
    // the table positions again; two are kept, as a crossfade reads two heads a frame.
    static constexpr int kPlanTaps = 64;
    struct TapPlan {
        double frac = -1;
        double tableStep = 0;
        int both = 0;
        int rightRest = 0, leftRest = 0;
        alignas(16) float pair[kPlanTaps][4];
        float rest[kPlanTaps];
    };

    // sinc() for channels 0 and 1 of a stereo buffer at once, each summed in the same
    // order as sinc() sums it, so the results are the same to the last bit.
    void sincStereo(int32_t n, double frac, double tableStep, const int16_t* s, float& left,
                    float& right);
    // The kept plan for a fraction and table step, else one made now when the same pair
    // was asked for recently (a fraction read once costs no plan); null otherwise, and
    // when the filter has more taps than a plan holds.
    const TapPlan* planFor(double frac, double tableStep);
    const TapPlan* makePlan(double frac, double tableStep);
    void sincStereoDirect(int32_t n, double frac, double tableStep, const int16_t* s, float& left,
                          float& right) const;
    float polynomial(int32_t n, double frac, const int16_t* s, int stride, int32_t readable,
                     int channel);
    // A stereo sinc sum at frame n and fraction frac into left and right: each channel's
    // sum as it is, or where it came out implausibly large the polynomial's value.
    void settleFrame(float sincLeft, float sincRight, int32_t n, double frac, const int16_t* s,
                     int32_t readable, float& left, float& right);
    // settleFrame for each of count frames.
    void settle(const float* sincLeft, const float* sincRight, const int32_t* n, const double* frac,
                int count, const int16_t* s, int32_t readable, float* left, float* right);
    // readStereoRun's reads at whole table steps, eight frames side by side with the
    // processor's wider vectors: how many frames from the first it read (a multiple of
    // eight), stopping at the first eight that need more than the plain filter.
    int readEightWide(const double* positions, int count, const int16_t* s, int32_t readable,
                      float* left, float* right);
    // readStereoRun's reads of a run at one fraction through its plan, eight frames side by
    // side with the processor's wider vectors, from frame n0 on: how many frames it read (a
    // multiple of eight).
    int readPlanEightWide(const TapPlan& plan, int32_t n0, double frac, int count, const int16_t* s,
                          int32_t readable, float* left, float* right);
    float readRing(int32_t n, double frac, double step, const int16_t* s, int stride,
                   int32_t frames, int channel) const;

    PolyCache caches[2];
    TapPlan plans[2];
    int lastPlan = 0;
    // The last fractions and table steps read without a plan.
    double missedFrac[2] = {-1, -1};
    double missedStep[2] = {0, 0};
    int lastMiss = 0;
    std::unique_ptr<float[]> sincTable;
    // The same values by phase: row j holds table[j], table[j + period], table[j + 2
    // period], ..., for j up to a whole period. A filter read at one table step of a
    // period a frame takes its taps from one short row instead of one cache line per tap
    // spread over the whole table. Two sets of rows: the left half's (zero past the
    // table's end), then the right half's (zero from its last entry on, which that half
    // never reads).
    std::unique_ptr<float[]> phaseTable;
    int phaseWidth = 0;
    int taps = 0;
    int tableLength = 0;
    bool tableReady = false;
    std::atomic<const int16_t*> samples{nullptr};
    std::atomic<uint32_t> lengthFrames{0};
    std::atomic<int> stride{2};
    std::atomic<int32_t> readableFrames{0};
    std::atomic<bool> ring{false};
    // Bumped by every bind that changes the data; the polynomial caches are keyed by it
    // as well as by frame, so a cache made before new frames were decoded (or for another
    // track) is never reused.
    std::atomic<uint32_t> generation{1};
};
