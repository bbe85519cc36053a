/*
 * Gathers values into a window and, once the last slot fills, scans the whole window for its
 * largest value. The results live in the caller's arrays, so reset and setState leave those
 * histories alone.
 */
#include "audio_io/timecode/SymbolPhaseTracker.h"

#include <algorithm>

SymbolPhaseTracker::SymbolPhaseTracker(int length)
    : values_(length, 0.0), length_(length), reciprocal_(1.0 / length) {}

bool SymbolPhaseTracker::push(double value, int peakIndex[2], double peakValue[2],
                              double fraction[2]) {
    values_[position_] = value;
    if (++position_ < length_) return false;
    position_ = 0;
    peakValue[1] = peakValue[0];
    peakIndex[1] = peakIndex[0];
    peakValue[0] = values_[0];
    peakIndex[0] = 0;
    for (int i = 1; i < length_; ++i) {
        if (values_[i] > peakValue[0]) {
            peakValue[0] = values_[i];
            peakIndex[0] = i;
        }
    }
    fraction[1] = fraction[0];
    // With N = 4 and the peak at index 1 this gives (4 - 1 - 1) / 4 = 0.5; a peak in the last slot
    // gives 0.
    fraction[0] = (length_ - 1 - peakIndex[0]) * reciprocal_;
    return true;
}

void SymbolPhaseTracker::setState(const double* values, int position) {
    std::copy(values, values + length_, values_.begin());
    position_ = position;
}

void SymbolPhaseTracker::getState(double* values, int* position) const {
    std::copy(values_.begin(), values_.end(), values);
    *position = position_;
}

void SymbolPhaseTracker::reset() {
    std::fill(values_.begin(), values_.end(), 0.0);
    position_ = 0;
}
