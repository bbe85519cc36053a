// Measures the timecode's pilot tone once per hop. The two channels are read as one complex
// signal z = left + i * right; because a timecode carries its pilot a quarter period apart
// on the two channels, the sign of the measured frequency is the playing direction. A
// running median over the last three or five peak bins keeps one noisy spectrum from
// moving the estimate, and three complex bins refine it to a fraction of a bin.
// Used by the speed detector on the thread that decodes blocks; only construction and a
// tracker-kind change allocate.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_io/timecode/RunningMedian.h"
#include "audio_io/timecode/SpectralPeakInterpolator.h"
#include "audio_io/timecode/SpectrumFrameBuffer.h"

class CarrierEstimator {
public:
    static constexpr int kSize = 256;
    // Spectra after a reset that give no measurement: the frame ring is still filling.
    static constexpr int kWarmupHops = 5;

    CarrierEstimator();

    // Takes samples until one hop completes. *available: samples offered, on return the
    // samples used. *room: on return 256 when this call made a spectrum, else 0; with 0
    // the outputs are left alone. frequency is signed, in FFT bins; the powers are scaled
    // by 1/N^2. *carrierBin receives the tracked peak bin (0..255), *spreadOut the
    // tracker's spread (largest minus smallest raw bin in its window).
    void process(const float* left, const float* right, int* available, int* room, int hop,
                 double* frequency, double* meanPower, double* peakPower, int computeFlag,
                 int* carrierBin, int* spreadOut);
    // Zeroes the spectra and the frame ring and starts a new warm-up; the tracker is
    // cleared only when `delayed` is set.
    void reset();
    void resetTracker() { binTracker_->reset(); }
    // 3 or 5 points; any other kind keeps the current tracker.
    void setTrackerKind(int kind);
    int trackerLength() const { return binTracker_->windowLength(); }

    void setFrameRing(const float* left, const float* right) { frames_.setState(left, right); }
    void getFrameRing(float* left, float* right) const { frames_.getState(left, right); }
    int getHopCounter() const { return frames_.getCount(); }
    void setHopCounter(int count) { frames_.setCount(count); }
    // The spectrum two hops back when `older`, else one hop back; returns 256.
    int getHistory(float* re, float* im, bool older) const;
    void setHistory(const float* re, const float* im, bool older);
    void setTrackerState(const std::int32_t* values) { binTracker_->setState(values); }
    void getTrackerState(std::int32_t* values) const { binTracker_->getState(values); }
    // 5 or more skips the warm-up.
    void setWarmup(int count) { warmup_ = count; }
    // Set: the median bin is used, with the spectrum from the hop at the median's place.
    // Clear: the raw peak of the current spectrum, and the history is left alone.
    void setDelayed(bool delayed) { delayed_ = delayed; }

private:
    void shiftHistory();

    float power_[kSize];
    float currentRe_[kSize], currentIm_[kSize];
    float previousRe_[kSize], previousIm_[kSize];
    float olderRe_[kSize], olderIm_[kSize];
    SpectrumFrameBuffer frames_;
    SpectralPeakInterpolator interpolator_;
    std::unique_ptr<RunningMedian<std::int32_t>> binTracker_;
    int warmup_ = 0;
    bool delayed_ = true;
};
