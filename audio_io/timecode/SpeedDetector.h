// The playing speed of a timecode record, once per hop: the input is decimated, rumble is
// taken off with a low shelf of tiny gain (a high-pass), the pilot's frequency comes from
// the carrier estimator and the level, smoothed by a running median, is mapped in decibels
// through an arctangent onto a confidence between 0 and 1. A result whose confidence is
// too small for its frequency to mean anything reads speed 0.
//
// Threads: process runs on the thread that decodes blocks. The level threshold and slope
// may be set from another thread (single values); everything else, including configure and
// reset, belongs to the decoding thread or to whoever holds the decoder's reconfiguration
// lock. Only construction and configure allocate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio_io/timecode/CarrierEstimator.h"
#include "audio_io/timecode/FastArctangent.h"
#include "audio_io/timecode/HalfbandDecimator.h"
#include "audio_io/timecode/RunningMedian.h"
#include "audio_io/timecode/ShelvingFilter.h"

class SpeedDetector {
public:
    // nominalRate: the rate the signal types are defined for. warmup false lets the
    // estimator measure from the first hop.
    SpeedDetector(double nominalRate, int hop, int maxStages, bool warmup, double speedScale);

    // Decimates and filters left/right in place (n samples) and writes one speed, confidence
    // and spread per completed hop. *count: the capacity of the three arrays on entry, the
    // number of results on return; a hop beyond the capacity is measured but not reported.
    // sampleRate is the real input rate: speeds are scaled by sampleRate / nominal rate.
    void process(float* left, float* right, int n, double* speeds, double* levels,
                 std::int32_t* spreads, int* count, double sampleRate);

    void setLevelSlope(double slope) { levelSlope_.store(slope, std::memory_order_relaxed); }
    // The level in dB at which the confidence is 0.5.
    void setLevelThreshold(double db) { levelThreshold_.store(db, std::memory_order_relaxed); }
    void setShelfGain(double gain);
    // The cutoff in Hz, at the decimated rate of the current stage count.
    void setShelfCutoff(double frequency);
    // Clears every filter, the estimator (a new warm-up) and the tracked bin; parameters stay.
    void reset();
    // Ignored unless 0 <= stages <= maxStages. trackerKind 3 or 5 also picks the level
    // smoother's length; no reset.
    void configure(int stages, int hop, int trackerKind, bool delayed);

    void setFrameRing(const float* left, const float* right);
    void getFrameRing(float* left, float* right) const { estimator_.getFrameRing(left, right); }
    int getHopCounter() const { return estimator_.getHopCounter(); }
    void setHopCounter(int count) { estimator_.setHopCounter(count); }
    int getHistory(float* re, float* im, bool older) const {
        return estimator_.getHistory(re, im, older);
    }
    void setHistory(const float* re, const float* im, bool older);
    void setTrackerState(const std::int32_t* values);
    void getTrackerState(std::int32_t* values) const { estimator_.getTrackerState(values); }
    void setSmootherState(const double* values);
    void getSmootherState(double* values) const { levelSmoother_->getState(values); }
    void setShelfStateLeft(float state);
    void setShelfStateRight(float state);
    float getShelfStateLeft() const { return shelfLeft_.getState(); }
    float getShelfStateRight() const { return shelfRight_.getState(); }
    // Snapshot of the active decimator stages: per stage the branch memories and the held
    // sample of one channel, then the phase counter; getDecimatorStateSize values each.
    void setDecimatorState(const double* left, const double* right);
    void getDecimatorState(double* left, double* right) const;
    int getDecimatorStateSize() const;
    int getHop() const { return hop_; }
    void setHop(int hop) { hop_ = hop; }
    int getStages() const { return stages_; }
    int getCarrierBin() const { return carrierBin_; }
    void setCarrierBin(int bin) { carrierBin_ = bin; }
    double getSpeedScale() const { return speedScale_; }
    void setSpeedScale(double scale) { speedScale_ = scale; }
    double getLevelThreshold() const { return levelThreshold_.load(std::memory_order_relaxed); }
    double getLevelSlope() const { return levelSlope_.load(std::memory_order_relaxed); }
    int getMaxStages() const { return maxStages_; }
    int trackerLength() const { return estimator_.trackerLength(); }
    // The confidence curve alone: level is a mean power (1 = full scale), floored at 1e-16.
    double confidence(double level) const;

private:
    // Clears `ready_` for its lifetime, so that process yields nothing meanwhile.
    struct Busy {
        explicit Busy(SpeedDetector& d) : detector(d) { detector.ready_ = false; }
        ~Busy() { detector.ready_ = true; }
        SpeedDetector& detector;
    };

    HalfbandDecimator decimator_;
    CarrierEstimator estimator_;
    std::unique_ptr<RunningMedian<double>> levelSmoother_;
    ShelvingFilter shelfLeft_{false};
    ShelvingFilter shelfRight_{false};
    FastArctangent arctangent_;
    int frameSize_ = CarrierEstimator::kSize;
    int hop_;
    int carrierBin_ = 0;
    int stages_;
    std::atomic<double> levelThreshold_{0.0};
    double speedScale_;
    std::atomic<double> levelSlope_{10.0};
    bool ready_ = false;
    double nominalRate_;
    int maxStages_;
};
