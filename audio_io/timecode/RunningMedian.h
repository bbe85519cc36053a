// Short running medians of three or five values, with the spread of the window (largest
// minus smallest) as a measure of how steady the stream is. Owners hold them through the
// common base so that a three-point filter can be swapped for a five-point one.
// The windows start filled with zeros, which take part until real inputs replace them.
// Nothing allocates.
#pragma once

#include <cstdint>

template <typename T>
class RunningMedian {
public:
    virtual ~RunningMedian() = default;
    // n medians (and, when spreadOut is given, n spreads) for n inputs; input and output
    // may be the same array. Three-point filters return the count of inputs seen
    // (saturating at 3; n itself when n <= 0); five-point filters return 0.
    virtual int process(const T* input, T* output, T* spreadOut, int n) = 0;
    // The held values, newest first.
    virtual void setState(const T* /*values*/) {}
    virtual void getState(T* /*values*/) const {}
    virtual void reset() {}
    virtual int windowLength() const { return 0; }
};

template <typename T>
class RunningMedian3 : public RunningMedian<T> {
public:
    int process(const T* input, T* output, T* spreadOut, int n) override;
    void setState(const T* values) override;
    void getState(T* values) const override;
    void reset() override;
    int windowLength() const override { return 3; }
    T maximum() const;
    int getCount() const { return count_; }

private:
    T newest_{};
    T middle_{};
    T oldest_{};
    int count_ = 0;
};

template <typename T>
class RunningMedian5 : public RunningMedian<T> {
public:
    int process(const T* input, T* output, T* spreadOut, int n) override;
    void setState(const T* values) override;
    void getState(T* values) const override;
    void reset() override;
    int windowLength() const override { return 5; }

private:
    T values_[5]{};  // newest first
};

using RunningMedian3i = RunningMedian3<std::int32_t>;
using RunningMedian5i = RunningMedian5<std::int32_t>;
using RunningMedian3d = RunningMedian3<double>;
using RunningMedian5d = RunningMedian5<double>;

extern template class RunningMedian3<std::int32_t>;
extern template class RunningMedian3<double>;
extern template class RunningMedian5<std::int32_t>;
extern template class RunningMedian5<double>;
