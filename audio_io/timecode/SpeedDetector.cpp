/*
 * Turns blocks of a stereo signal into a speed, a confidence and a spread per analysed frame.
 * process decimates the block, runs each channel through its shelving filter and feeds the result
 * to the estimator; the level it returns is median-smoothed and mapped to a confidence, which can
 * force the speed to 0. Filter memories, estimator state and carrierBin_ carry over from block to
 * block, until reset clears them.
 */
#include "audio_io/timecode/SpeedDetector.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Below this confidence the pilot's frequency is noise: the speed reads 0.
constexpr double kMinConfidence = 0.005;
// A silent spectrum's mean power is 0; the floor makes it -160 dB instead of -inf.
constexpr double kLevelFloor = 1e-16;
// Above the threshold the confidence rises ten times faster than below it, so that a
// signal a little over the threshold is trusted fully and a fading one fades gently.
constexpr double kAboveThresholdGain = 10.0;
}  // namespace

SpeedDetector::SpeedDetector(double nominalRate, int hop, int maxStages, bool warmup,
                             double speedScale)
    : decimator_(maxStages),
      levelSmoother_(std::make_unique<RunningMedian5d>()),
      hop_(hop),
      stages_(maxStages),
      speedScale_(speedScale),
      nominalRate_(nominalRate),
      maxStages_(maxStages) {
    reset();
    if (!warmup) estimator_.setWarmup(7);
    // process yields no results while this is false, so it is set last.
    ready_ = true;
}

void SpeedDetector::setShelfGain(double gain) {
    shelfLeft_.setGain(float(gain));
    shelfRight_.setGain(float(gain));
}

void SpeedDetector::setShelfCutoff(double frequency) {
    // The shelves run on decimated samples: 44100 Hz with two stages gives 11025 Hz here.
    // configure does not recompute the coefficient, so a change of stages needs another call.
    shelfLeft_.setCutoff(frequency, nominalRate_ / double(1 << stages_));
    shelfRight_.setCoefficient(shelfLeft_.getCoefficient());
}

void SpeedDetector::reset() {
    Busy busy(*this);
    carrierBin_ = 0;
    estimator_.reset();
    levelSmoother_->reset();
    decimator_.reset();
    shelfLeft_.setState(0.0f);
    shelfRight_.setState(0.0f);
}

void SpeedDetector::configure(int stages, int hop, int trackerKind, bool delayed) {
    // A stage count out of range rejects the whole request, hop and tracker kind included.
    if (stages < 0 || stages > maxStages_) return;
    Busy busy(*this);
    stages_ = stages;
    decimator_.setStages(stages);
    hop_ = hop;
    estimator_.setTrackerKind(trackerKind);
    estimator_.setDelayed(delayed);
    // Either kind allocates a new smoother, even if the kind is unchanged; other values keep the
    // present one. Its window starts with zeros, so for positive levels the first median of three
    // points, or the first two of five, read 0.
    if (trackerKind == 3)
        levelSmoother_ = std::make_unique<RunningMedian3d>();
    else if (trackerKind == 5)
        levelSmoother_ = std::make_unique<RunningMedian5d>();
}

double SpeedDetector::confidence(double level) const {
    level = std::max(level, kLevelFloor);
    double u = 10.0 * std::log10(level) - levelThreshold_.load(std::memory_order_relaxed);
    if (u > 0.0) u *= kAboveThresholdGain;
    // With a threshold of -30 and a slope of 0.1, a level of 1e-4 (-40 dB) gives u = -10 and a
    // confidence of 0.25; 1e-3 gives 0.5, and 1e-2 gives u = 100 and about 0.97.
    const double c =
        std::numbers::inv_pi * arctangent_.atan(u * levelSlope_.load(std::memory_order_relaxed)) +
        0.5;
    return std::min(c, 1.0);
}

void SpeedDetector::process(float* left, float* right, int n, double* speeds, double* levels,
                            std::int32_t* spreads, int* count, double sampleRate) {
    const double rateRatio = sampleRate / nominalRate_;
    // *count brings in the room in the result arrays and takes out the number written; it is
    // zeroed first so that the early return reports none.
    const int capacity = *count;
    *count = 0;
    if (!ready_) return;

    int m = 0;
    // Works in place, so the caller's buffers are overwritten; from here on only the first m
    // samples count.
    decimator_.process(left, right, left, right, n, &m);
    shelfLeft_.process(left, left, m);
    shelfRight_.process(right, right, m);

    int results = 0;
    for (int used = 0; used < m;) {
        int available = m - used, room = frameSize_, spread = 0;
        double frequency = 0.0, level = 0.0, peak = 0.0;
        // available goes in as the samples left and comes back as the samples taken, which moves
        // the loop on.
        estimator_.process(left + used, right + used, &available, &room, hop_, &frequency, &level,
                           &peak, 1, &carrierBin_, &spread);
        used += available;
        // Only a call that leaves room at frameSize_ carries a result; otherwise the smoother must
        // not see the level.
        if (room != frameSize_) continue;
        levelSmoother_->process(&level, &level, nullptr, 1);
        const double c = confidence(level);
        if (c < kMinConfidence) frequency = 0.0;
        // With the arrays full the loop still runs on, so the estimator and smoother take in the
        // whole block and only the surplus results are dropped.
        if (results >= capacity) continue;
        speeds[results] = rateRatio * speedScale_ * frequency;
        levels[results] = c;
        spreads[results] = spread;
        ++results;
    }
    *count = results;
}

void SpeedDetector::setFrameRing(const float* left, const float* right) {
    Busy busy(*this);
    estimator_.setFrameRing(left, right);
}

void SpeedDetector::setHistory(const float* re, const float* im, bool older) {
    Busy busy(*this);
    estimator_.setHistory(re, im, older);
}

void SpeedDetector::setTrackerState(const std::int32_t* values) {
    Busy busy(*this);
    estimator_.setTrackerState(values);
}

void SpeedDetector::setSmootherState(const double* values) {
    Busy busy(*this);
    // Reads three or five values depending on the current smoother, so configure must select the
    // tracker kind first.
    levelSmoother_->setState(values);
}

void SpeedDetector::setShelfStateLeft(float state) {
    Busy busy(*this);
    shelfLeft_.setState(state);
}

void SpeedDetector::setShelfStateRight(float state) {
    Busy busy(*this);
    shelfRight_.setState(state);
}

int SpeedDetector::getDecimatorStateSize() const {
    // Each stage stores both branch memories and one held sample, and one phase value closes the
    // array. The size follows stages_, so a snapshot fits only the stage count it was taken with.
    return (decimator_.getOrderA() + decimator_.getOrderB() + 1) * stages_ + 1;
}

void SpeedDetector::getDecimatorState(double* left, double* right) const {
    int at = 0;
    for (int s = 0; s < stages_; ++s) {
        at += decimator_.getStateA(s, left + at, right + at);
        at += decimator_.getStateB(s, left + at, right + at);
        left[at] = decimator_.getHeldLeft(s);
        right[at] = decimator_.getHeldRight(s);
        ++at;
    }
    left[at] = right[at] = double(decimator_.getPhase());
}

void SpeedDetector::setDecimatorState(const double* left, const double* right) {
    int at = 0;
    for (int s = 0; s < stages_; ++s) {
        at += decimator_.setStateA(s, left + at, right + at);
        at += decimator_.setStateB(s, left + at, right + at);
        decimator_.setHeld(s, left[at], right[at]);
        ++at;
    }
    // The phase is common to both channels; getDecimatorState writes it to both arrays, and the
    // left copy is the one read back.
    decimator_.setPhase(int(left[at]));
}
