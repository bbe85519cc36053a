#pragma once
// A sampler slot's three-band equaliser as the sampler sees it: numbered parameters (0 low
// gain, 1 mid gain, 2 second mid gain, 3 high gain, 4..7 frequencies, 8 mode) and a block
// process. The filters come with the effects side; until then the settings are kept and
// the sound passes through unchanged.
//
// Threads: parameters are set on the UI thread and read anywhere (relaxed atomics); process
// runs on the audio thread and never allocates or locks.
#include <atomic>

class ThreeBandEQ {
public:
    static constexpr int kParameterCount = 9;

    explicit ThreeBandEQ(double rate) : rate_(rate) {
        for (int i = 0; i < 4; ++i) parameters_[i].store(1.0, std::memory_order_relaxed);
    }
    virtual ~ThreeBandEQ() = default;
    ThreeBandEQ(const ThreeBandEQ&) = delete;
    ThreeBandEQ& operator=(const ThreeBandEQ&) = delete;

    void setSampleRate(double rate) { rate_.store(rate, std::memory_order_relaxed); }
    double getSampleRate() const { return rate_.load(std::memory_order_relaxed); }
    // Ids outside 0..8 are ignored (set) or read 0 (get).
    void setParameter(int id, double value) {
        if (id >= 0 && id < kParameterCount)
            parameters_[id].store(value, std::memory_order_relaxed);
    }
    double getParameter(int id) const {
        return id >= 0 && id < kParameterCount ? parameters_[id].load(std::memory_order_relaxed)
                                               : 0;
    }
    void process(float* const* /*pair*/, int /*frames*/) {}

private:
    std::atomic<double> rate_;
    std::atomic<double> parameters_[kParameterCount] = {};
};
