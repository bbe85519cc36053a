// The running medians of three and five values, integer and double.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "audio_io/timecode/RunningMedian.h"

namespace {

// Compares running medians of three and five values with medians found by sorting the window. The
// typed tests run the same checks over integer and double filters of both widths, taking the
// element type from Value and the width from windowLength(). A filter begins with a window of
// zeros and carries its last values from call to call, so early outputs still count those zeros
// and a copy can continue from a saved state. The plain tests at the end work through small
// streams by hand and use filters through their base class.
template <typename Filter>
class TimecodeRunningMedian : public ::testing::Test {};

using Filters =
    ::testing::Types<RunningMedian3i, RunningMedian3d, RunningMedian5i, RunningMedian5d>;
TYPED_TEST_SUITE(TimecodeRunningMedian, Filters);

// The value type a filter works on.
template <typename Filter>
struct Value;
// Takes the element type out of a filter that is an instance of a one-parameter template. Another
// kind of class would meet the primary template, which has no definition, and fail to compile.
template <template <typename> class F, typename T>
struct Value<F<T>> {
    using type = T;
};

TYPED_TEST(TimecodeRunningMedian, MatchesTheSortedWindowOfAZeroPrimedStream) {
    using T = typename Value<TypeParam>::type;
    TypeParam filter;
    const int width = filter.windowLength();
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> u(-50, 50);
    std::vector<T> input(500);
    for (T& x : input) x = T(u(rng));
    std::vector<T> median(500), spread(500);
    filter.process(input.data(), median.data(), spread.data(), 500);

    // Starts with zeros like the filter; the newest value enters at the front and the oldest
    // leaves at the back.
    std::deque<T> window(width, T(0));
    for (int i = 0; i < 500; ++i) {
        window.pop_back();
        window.push_front(input[i]);
        std::vector<T> sorted(window.begin(), window.end());
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(median[i], sorted[width / 2]) << i;
        EXPECT_EQ(spread[i], sorted.back() - sorted.front()) << i;
    }

    // In place, without spreads, gives the same medians.
    TypeParam again;
    std::vector<T> inPlace = input;
    again.process(inPlace.data(), inPlace.data(), nullptr, 500);
    EXPECT_EQ(inPlace, median);
}

TYPED_TEST(TimecodeRunningMedian, ASingleSpikeNeverReachesTheOutput) {
    using T = typename Value<TypeParam>::type;
    for (T spike : {T(1000), T(-1000)}) {
        TypeParam filter;
        std::vector<T> input(40, T(7));
        input[20] = spike;
        std::vector<T> out(40);
        filter.process(input.data(), out.data(), nullptr, 40);
        // The first outputs may still see the initial zeros; by index 5 even the wider window is
        // free of them.
        for (int i = 5; i < 40; ++i) EXPECT_EQ(out[i], T(7)) << i;
    }
}

TYPED_TEST(TimecodeRunningMedian, StateIsNewestFirstAndResetClearsIt) {
    using T = typename Value<TypeParam>::type;
    TypeParam filter;
    const int width = filter.windowLength();
    const std::vector<T> input = {T(4), T(8), T(15), T(16), T(23), T(42)};
    std::vector<T> out(6);
    filter.process(input.data(), out.data(), nullptr, 6);
    std::vector<T> state(width);
    filter.getState(state.data());
    // Six inputs push the initial zeros out of both widths. Newest first means that state[0] is 42
    // and state[1] is 23.
    for (int i = 0; i < width; ++i) EXPECT_EQ(state[i], input[5 - i]);

    TypeParam copy;
    copy.setState(state.data());
    const T next = T(1);
    T a, b;
    filter.process(&next, &a, nullptr, 1);
    copy.process(&next, &b, nullptr, 1);
    EXPECT_EQ(a, b);

    filter.reset();
    filter.getState(state.data());
    EXPECT_EQ(state, std::vector<T>(width, T(0)));
}

TEST(TimecodeRunningMedian3, CasesFromAZeroStart) {
    // Window 5,0,0 -> 0; 1,5,0 -> 1; 3,1,5 -> 3; the zeros count in the spreads.
    RunningMedian3i ints;
    RunningMedian3d doubles;
    const int in[3] = {5, 1, 3};
    const int medians[3] = {0, 1, 3}, spreads[3] = {5, 5, 4};
    for (int i = 0; i < 3; ++i) {
        int m, s;
        EXPECT_EQ(ints.process(&in[i], &m, &s, 1), i + 1);
        EXPECT_EQ(m, medians[i]);
        EXPECT_EQ(s, spreads[i]);
        const double x = in[i];
        double md, sd;
        EXPECT_EQ(doubles.process(&x, &md, &sd, 1), i + 1);
        EXPECT_EQ(md, medians[i]);
        EXPECT_EQ(sd, spreads[i]);
        EXPECT_EQ(doubles.getCount(), i + 1);
    }
    EXPECT_EQ(ints.maximum(), 5);

    // Three equal values: that value, no spread; the count stays at 3.
    const double same[4] = {2.5, 2.5, 2.5, 2.5};
    double out[4], spread[4];
    EXPECT_EQ(doubles.process(same, out, spread, 4), 3);
    EXPECT_EQ(out[3], 2.5);
    EXPECT_EQ(spread[3], 0.0);
    EXPECT_EQ(doubles.process(same, out, spread, 0), 0);
    // A length of zero or less comes back unchanged, instead of the count.
    EXPECT_EQ(doubles.process(same, out, spread, -2), -2);
    doubles.reset();
    EXPECT_EQ(doubles.getCount(), 0);
}

TEST(TimecodeRunningMedian5, CasesFromAZeroStart) {
    RunningMedian5d filter;
    const double in[5] = {1, 2, 3, 4, 5};
    double out[5], spread[5];
    filter.process(in, out, spread, 5);
    // At the third value the window is 3, 2, 1, 0, 0, with median 1 and spread 3. At the fifth the
    // zeros are gone and the spread is 5 - 1 = 4.
    EXPECT_EQ(std::vector<double>(out, out + 5), (std::vector<double>{0, 0, 1, 2, 3}));
    EXPECT_EQ(std::vector<double>(spread, spread + 5), (std::vector<double>{1, 2, 3, 4, 4}));
}

TEST(TimecodeRunningMedianBase, OwnersSwapFiltersThroughTheBase) {
    // Overrides nothing but process(), so windowLength() answers with the base's 0.
    struct Bare : RunningMedian<int> {
        int process(const int*, int*, int*, int) override { return 0; }
    };
    Bare bare;
    EXPECT_EQ(bare.windowLength(), 0);
    RunningMedian<int>* filter = new RunningMedian3i;
    EXPECT_EQ(filter->windowLength(), 3);
    // Deleting through the base pointer relies on a virtual destructor in the base.
    delete filter;
    filter = new RunningMedian5i;
    EXPECT_EQ(filter->windowLength(), 5);
    delete filter;
}

}  // namespace
