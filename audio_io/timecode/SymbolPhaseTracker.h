// Collects windows of N values and, as each window fills, reports where in it the largest
// value lies; the position decoder finds the symbol timing with it. Only construction
// allocates.
#pragma once

#include <vector>

class SymbolPhaseTracker {
public:
    explicit SymbolPhaseTracker(int length);

    // Adds one value. When it completes the window, shifts the two-entry histories (entry
    // 0 newest, entry 1 the previous window's) and fills entry 0 with the peak's index,
    // value and fraction (N - 1 - index) / N; ties keep the earliest index. Returns
    // whether the window was completed.
    bool push(double value, int peakIndex[2], double peakValue[2], double fraction[2]);
    void setState(const double* values, int position);
    void getState(double* values, int* position) const;
    void reset();

private:
    std::vector<double> values_;
    int position_ = 0;
    int length_;
    double reciprocal_;
};
