#pragma once
// The spectrum analyser: a mono stream of 16-bit scale samples in, short-time power
// spectra out, each summed into a 16-band and a 32-band level frame (0..1, relative to a
// slowly falling peak per band) kept in a ring of the last 16 frames with their times.
// It owns a beat and tempo detector that hears every sample and every frame.
//
// k staggered buffers of n samples each complete a frame every n/k samples; the
// transform is FFTW's real transform, planned when the analyser is configured.
//
// Threads: addSample/addSampleAt run on one feeding thread (an audio thread, a loading
// thread or the off-line analyser) and never wait: a busy lock drops the sample. They
// do not allocate. configure, setParameter (0 to 3), reset and getSpectrum take the lock
// and wait; never call them on an audio thread.
#include <atomic>
#include <cstdint>

#include "common/Lock.h"

class bpm_detection;

class fft {
public:
    static constexpr int kHistory = 16;
    static constexpr int kMinimumSize = 1024;
    static constexpr int kMaximumSize = 8192;
    static constexpr int kMaximumBuffers = 16;
    static constexpr int kPowerBinsCopied = 512;

    explicit fft(double sampleRate);
    virtual ~fft();
    fft(const fft&) = delete;
    fft& operator=(const fft&) = delete;

    // k buffers (1..16) of n points (a power of two, 1024..8192), window type 0 Nuttall
    // or 1 Hamming. A value outside those leaves the whole configuration as it was.
    void configure(int k, int n, int windowType);
    // -1: lock busy, sample dropped; 1: at least one new frame; 0 otherwise.
    int addSample(float sample);
    // The same with the sample counter set to position - 1 first, so frame times follow
    // the track position (ms = position / (rate / 1000)).
    int addSampleAt(int position, float sample);
    // addSampleAt for `count` 16-bit samples, sample i at samples[i * stride] and position
    // position + i, under one hold of the lock; it stops after a sample that completes a
    // frame, so the caller can take that frame. The samples taken (all of them, or up to
    // and including the one that made a frame: `frameMade` says which), or -1 when the
    // lock was busy and none was taken.
    int addSamplesAt(int position, const int16_t* samples, int stride, int count, bool& frameMade);
    // The mono mix (left + right) / 2 of a stereo block, sample by sample as addSample,
    // under one hold of the lock: an audio thread's block takes it once, not per sample.
    // -1 when the lock was busy (the block dropped), else addSample's largest result.
    int addStereoBlock(const float* left, const float* right, int frames);
    // Copies one frame: count below 32 gives up to 16 values of the 16-band frame, 32..47
    // up to 32 values of the 32-band frame, 48 or more both (16 bands to dest, 32 bands to
    // second). Returns the frame's time in ms, or -1 when it is the frame returned last
    // time (nothing is copied).
    double getSpectrum(float* dest, int count, double latencyMs, float* second = nullptr);
    // The first 512 bins of the last power spectrum.
    void getPowerSpectrum(float* dest);
    float getBpm() const;
    int getBpmConfidence() const;
    bpm_detection* getBpmDetection() { return detector; }
    // A new track: the detector, the counter, the band peaks and the buffers start over;
    // the frame history stays, though no frame of it counts as served any more.
    void reset();

    // Ids: 0 FFT size, 1 buffer count, 2 window type, 3 sample rate (also the detector's),
    // 4 BPM detection on (set when value > 0.5; reads 0).
    void setParameter(int id, double value);
    double getParameter(int id) const;

    // A planned real transform of one size (made under the process-wide planner lock).
    struct Plan;

private:
    // addSample with the lock held.
    int addSampleLocked(float sample);
    // addSampleLocked for each sample in turn, a run at a time: up to the first sample that
    // completes a buffer the detector hears the run, the buffers take it and the counter
    // moves past it, then the full buffer becomes a frame, as one by one. addSampleLocked's
    // largest result.
    int addRunsLocked(const float* samples, int count);
    void processBuffer(const double* buffer);
    void mapBands(int bandCount, const int* widths, double* peaks, float* out);
    void fillWindow(int n, int type);
    void freeBuffers();

    double* window = nullptr;
    Plan* plan = nullptr;
    double* buffers[kMaximumBuffers] = {};
    int fill[kMaximumBuffers] = {};
    // Written under the lock, read by getParameter without it.
    std::atomic<int> bufferCount{0};
    std::atomic<int> size{0};
    std::atomic<int> windowType{-1};
    float history16[kHistory][16] = {};
    float history32[kHistory][32] = {};
    int writeIndex = 0;
    double frameTimes[kHistory] = {};
    int counter = 0;
    int lastServedCounter = 0;
    int repeatCount = 0;
    double lastServedTime = 0;
    bpm_detection* detector;
    std::atomic<bool> bpmOn{true};
    std::atomic<double> rate;
    CriticalSection lock;
    double peaks16[16] = {};
    double peaks32[32] = {};
    float* power = nullptr;
};

// Forward real DFT of n points (a power of two, at most fft::kMaximumSize) in place, in
// the packing a[0] = X0, a[1] = X(n/2), a[2k] + i a[2k+1] = Xk; unscaled. For tests and
// benchmarks; plans once per size.
void realFft(double* a, int n);
