/*
 * Turns each completed hop into a signed frequency and two powers. process() pushes samples until
 * a spectrum is ready, finds its strongest bin, passes that through the median tracker and refines
 * the result from the bin and its two neighbours. With delayed_ set, the frequency and bin
 * describe the hop in the middle of the tracker's window, while the powers belong to the newest
 * spectrum.
 */
#include "audio_io/timecode/CarrierEstimator.h"

#include <algorithm>

namespace {
// 1/65536 for 256 points: a bin of magnitude 256 comes out with power 1.
constexpr double kPowerScale = 1.0 / (double(CarrierEstimator::kSize) * CarrierEstimator::kSize);
}

CarrierEstimator::CarrierEstimator() : binTracker_(std::make_unique<RunningMedian5i>()) {
    std::fill(power_, power_ + kSize, 0.0f);
    reset();
}

void CarrierEstimator::reset() {
    std::fill(currentRe_, currentRe_ + kSize, 0.0f);
    std::fill(currentIm_, currentIm_ + kSize, 0.0f);
    std::fill(previousRe_, previousRe_ + kSize, 0.0f);
    std::fill(previousIm_, previousIm_ + kSize, 0.0f);
    std::fill(olderRe_, olderRe_ + kSize, 0.0f);
    std::fill(olderIm_, olderIm_ + kSize, 0.0f);
    frames_.reset();
    if (delayed_) binTracker_->reset();
    warmup_ = 0;
}

void CarrierEstimator::setTrackerKind(int kind) {
    if (kind == 3)
        binTracker_ = std::make_unique<RunningMedian3i>();
    else if (kind == 5)
        binTracker_ = std::make_unique<RunningMedian5i>();
}

int CarrierEstimator::getHistory(float* re, float* im, bool older) const {
    std::copy(older ? olderRe_ : previousRe_, (older ? olderRe_ : previousRe_) + kSize, re);
    std::copy(older ? olderIm_ : previousIm_, (older ? olderIm_ : previousIm_) + kSize, im);
    return kSize;
}

void CarrierEstimator::setHistory(const float* re, const float* im, bool older) {
    std::copy(re, re + kSize, older ? olderRe_ : previousRe_);
    std::copy(im, im + kSize, older ? olderIm_ : previousIm_);
}

// The older spectrum is overwritten first; in the other order the one from two hops back would be
// lost.
void CarrierEstimator::shiftHistory() {
    std::copy(previousRe_, previousRe_ + kSize, olderRe_);
    std::copy(previousIm_, previousIm_ + kSize, olderIm_);
    std::copy(currentRe_, currentRe_ + kSize, previousRe_);
    std::copy(currentIm_, currentIm_ + kSize, previousIm_);
}

void CarrierEstimator::process(const float* left, const float* right, int* available, int* room,
                               int hop, double* frequency, double* meanPower, double* peakPower,
                               int computeFlag, int* carrierBin, int* spreadOut) {
    frames_.push(left, right, currentRe_, currentIm_, available, room, hop, computeFlag != 0);
    if (*room < kSize) return;

    // The first five spectra after a reset report zeros and the sixth is measured. They still
    // enter the history, so the delayed path has real spectra to read by then, but their peaks are
    // not given to the tracker.
    if (warmup_ < kWarmupHops) {
        ++warmup_;
        *frequency = 0.0;
        *meanPower = 0.0;
        *peakPower = 0.0;
        *carrierBin = 0;
        if (delayed_) shiftHistory();
        return;
    }

    double sum = 0.0;
    int peak = 0;
    for (int k = 0; k < kSize; ++k) {
        power_[k] = currentRe_[k] * currentRe_[k] + currentIm_[k] * currentIm_[k];
        sum += power_[k];
        if (power_[k] > power_[peak]) peak = k;  // ties keep the lowest bin
    }
    *meanPower = kPowerScale * sum;
    *peakPower = kPowerScale * power_[peak];

    // Bins above N/2 are negative frequencies: the record turning backwards.
    std::int32_t raw = peak > kSize / 2 ? peak - kSize : peak;
    std::int32_t median = 0, spread = 0;
    // The tracker needs signed bins: peaks 255, 0 and 1 go in as -1, 0 and 1, with median 0 and
    // spread 2, where unsigned values would give 1 and 255. It runs with delayed_ clear too, for
    // the spread.
    binTracker_->process(&raw, &median, &spread, 1);
    *spreadOut = spread;
    int k = delayed_ ? median : raw;
    if (k < 0) k += kSize;

    // The median of a window is the bin of the hop in its middle, so the fraction is taken
    // from that hop's spectrum.
    const float* re = currentRe_;
    const float* im = currentIm_;
    if (delayed_) {
        const bool three = binTracker_->windowLength() == 3;
        re = three ? previousRe_ : olderRe_;
        im = three ? previousIm_ : olderIm_;
    }
    // Neighbours wrap around the spectrum: bin 0 has 255 below it and 1 above.
    const int lower = (k + kSize - 1) % kSize, upper = (k + 1) % kSize;
    double delta = 0.0;
    interpolator_.estimateQuadratic(re[k], im[k], re[lower], im[lower], re[upper], im[upper],
                                    &delta);
    // Holds the fraction to half a bin either side of k. The sign then returns: k = 250 with delta
    // 0.2 gives 0.2 - 6 = -5.8.
    if (delta > 0.5) delta = 0.5;
    if (delta < -0.5) delta = -0.5;
    *frequency = k <= kSize / 2 ? k + delta : delta - (kSize - k);
    *carrierBin = k;

    // Shifted last, because the code above counts on previous being one hop back and older two.
    if (delayed_) shiftHistory();
}
