// The MsPinky family's timecode decoder: keeps per-channel peak levels of the input and
// feeds it, block by block, to the timecode signal library, whose first result of each
// block becomes the speed, the signal level and the position the deck's follower reads.
//
// Threads: processSample and the follower's getters run on the audio thread that feeds the
// deck's input; setParameter, getParameter, getSignalQuality and setSampleRate come from the
// UI thread without a lock. Every shared field is a single atomic value, so a reader sees a
// value at most one block old. A signal-generation change rebuilds the library's objects on
// the calling thread under the library's reconfiguration lock, which the audio thread only
// tries: a block that meets the change yields nothing and the audio thread never waits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/player/VinylControl.h"

class TimecodeDecoder;

class MsPinkyDecoder : public MsPinky {
public:
    static constexpr int kMaxBlock = 512;
    static constexpr int kCaptureValues = 2048;

    explicit MsPinkyDecoder(double sampleRate);
    ~MsPinkyDecoder() override;
    MsPinkyDecoder(const MsPinkyDecoder&) = delete;
    MsPinkyDecoder& operator=(const MsPinkyDecoder&) = delete;

    // Audio thread; allocates nothing.
    void processSample(float left, float right) override;
    double getSpeed() override { return speed_.load(kOrder); }
    double getPeakLevel() override { return peakLevel_.load(kOrder); }
    double getSignalQuality() override { return quality_.load(kOrder); }
    double getPositionMs() override { return positionMs_.load(kOrder); }
    double getSignalLevel() override { return signalLevel_.load(kOrder); }
    bool hasNewPosition() override { return newPosition_.exchange(false, kOrder); }
    bool hasNewBlock() override { return newBlock_.exchange(false, kOrder); }
    bool getMode() override { return relative_.load(kOrder); }

    double getTimecodeLength() override;
    // The decoded position before the lead-in is taken off.
    double getPosition() override;
    int setParameter(int id, double value) override;
    double getParameter(int id, int index) override;
    void setSampleRate(double rate) override;

    // A decoded position (symbols) as the follower gets it: wrapped once at 2^16 symbols
    // and scaled by the speed multiplier.
    static double rawPosition(double units, double multiplier);
    // A raw position in ms, the lead-in taken off.
    static double positionMs(double raw, int generation, double leadIn);

private:
    static constexpr std::memory_order kOrder = std::memory_order_relaxed;
    void decodeBlock(int frames);

    TimecodeDecoder* decoder_;
    float rightBlock_[kMaxBlock] = {};
    float leftBlock_[kMaxBlock] = {};
    std::atomic<double> sampleRate_;
    int fillPosition_ = 0;
    std::atomic<bool> relative_{false};
    std::atomic<bool> newPosition_{false};
    std::atomic<bool> newBlock_{false};
    std::atomic<double> rawPosition_{0.0};
    std::atomic<double> speed_{0.0};
    std::atomic<double> signalLevel_{0.0};
    std::atomic<double> peakLevel_{0.0};
    std::atomic<double> quality_{-1.0};
    std::atomic<double> positionMs_{0.0};
    double lastDecodedMs_ = 0.0;  // audio thread only
    float leftPeak_ = 0.0f;
    float rightPeak_ = 0.0f;
    std::atomic<int> generation_{2};
    std::atomic<double> speedMultiplier_{1.0};
    std::atomic<double> leadIn_{2000.0};
    std::atomic<float> inputGain_{1.0f};
    std::atomic<int> blockLength_{64};
    std::array<std::atomic<std::int16_t>, kCaptureValues> capture_{};
    std::atomic<bool> capturing_{false};
    std::atomic<int> captureCount_{0};
};
