/*
 * Slides a window of three or five values over a stream and writes the median and, on request, the
 * spread for each input. The three-point filter holds its window in three members and needs only
 * comparisons; the five-point one shifts an array and sorts a copy. The window persists between
 * calls, so cutting a stream into blocks at any point leaves the medians unchanged.
 */
#include "audio_io/timecode/RunningMedian.h"

#include <algorithm>

template <typename T>
int RunningMedian3<T>::process(const T* input, T* output, T* spreadOut, int n) {
    if (n <= 0) return n;
    for (int i = 0; i < n; ++i) {
        oldest_ = middle_;
        middle_ = newest_;
        newest_ = input[i];
        // The maximum, the newest winning ties; the median is the larger of the other two.
        T top = newest_, a = middle_, b = oldest_;
        if (middle_ > top) {
            top = middle_;
            a = newest_;
        }
        if (oldest_ > top) {
            b = top;
            top = oldest_;
        }
        // Inputs 5, 9, 2 leave newest 2 and oldest 5: top is 9, a is 2 and b is 5, so the median
        // is 5 and the spread 7.
        output[i] = std::max(a, b);
        if (spreadOut) spreadOut[i] = top - std::min(a, b);
        count_ = std::min(count_ + 1, 3);
    }
    return count_;
}

template <typename T>
void RunningMedian3<T>::setState(const T* values) {
    // count_ stays as it was, so restored values do not count as inputs seen.
    newest_ = values[0];
    middle_ = values[1];
    oldest_ = values[2];
}

template <typename T>
void RunningMedian3<T>::getState(T* values) const {
    values[0] = newest_;
    values[1] = middle_;
    values[2] = oldest_;
}

template <typename T>
void RunningMedian3<T>::reset() {
    newest_ = middle_ = oldest_ = T{};
    count_ = 0;
}

template <typename T>
T RunningMedian3<T>::maximum() const {
    return std::max({newest_, middle_, oldest_});
}

template <typename T>
int RunningMedian5<T>::process(const T* input, T* output, T* spreadOut, int n) {
    for (int i = 0; i < n; ++i) {
        std::copy_backward(values_, values_ + 4, values_ + 5);
        values_[0] = input[i];
        // Sorting a copy keeps values_ in arrival order, which the next shift relies on.
        T sorted[5];
        std::copy(values_, values_ + 5, sorted);
        std::sort(sorted, sorted + 5);
        output[i] = sorted[2];
        if (spreadOut) spreadOut[i] = sorted[4] - sorted[0];
    }
    return 0;
}

template <typename T>
void RunningMedian5<T>::setState(const T* values) {
    std::copy(values, values + 5, values_);
}

template <typename T>
void RunningMedian5<T>::getState(T* values) const {
    std::copy(values_, values_ + 5, values);
}

template <typename T>
void RunningMedian5<T>::reset() {
    std::fill(values_, values_ + 5, T{});
}

template class RunningMedian3<std::int32_t>;
template class RunningMedian3<double>;
template class RunningMedian5<std::int32_t>;
template class RunningMedian5<double>;
