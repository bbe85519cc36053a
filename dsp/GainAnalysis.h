#pragma once
// ReplayGain (version 1) loudness analysis of one track, fed one frame at a time.
//
// Each channel passes the equal-loudness filter (a 10th-order Yule-Walker fit followed
// by a 2nd-order Butterworth high-pass at 150 Hz), the mean square of both channels is
// taken over 50 ms windows, and the loudness is the window level that 95 % of the
// windows stay below. The gain brings that level to the 89 dB SPL reference.
//
// Samples are at 16-bit scale (full scale 32768). The filters exist for 8000, 11025,
// 12000, 16000, 22050, 24000, 32000, 44100 and 48000 Hz; any other rate uses the
// nearest of them. Fed and read from one thread (the loading thread).
#include <cstdint>
#include <vector>

class GainAnalysis {
public:
    explicit GainAnalysis(double sampleRate);

    void analyzeSample(float left, float right);
    // The track's gain in dB; resets the track's histogram and filter state. Returns
    // 0 when not a single 50 ms window was complete.
    float getTitleGain();

private:
    static constexpr int kYuleOrder = 10;
    static constexpr int kButterOrder = 2;
    static constexpr int kStepsPerDb = 100;
    static constexpr int kMaxDb = 120;

    // One channel's filter history. Each history is kept twice over (slots i and
    // i + order hold the same value) so that the newest `order` values always lie in
    // one run starting at `head`: a new sample moves the head back by one instead of
    // shifting the whole history.
    struct ChannelFilter {
        double yuleIn[2 * kYuleOrder] = {};   // from head: x[n-1] .. x[n-10]
        double yuleOut[2 * kYuleOrder] = {};  // from head: y[n-1] .. y[n-10]
        int head = 0;
        double butterIn[kButterOrder] = {};
        double butterOut[kButterOrder] = {};
        void push(double x, double y);
        double butterworth(double y, const double* butter);
    };

    void clearFilters();

    int rateIndex = 1;
    long windowLength = 0;
    long windowCount = 0;
    double sumSquares = 0;
    ChannelFilter channels[2];
    std::vector<uint32_t> histogram;
};
