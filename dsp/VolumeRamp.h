#pragma once
// A smoothed stereo gain. Setting a gain only changes the target; the gain itself moves
// toward it by a fixed step per rendered sample, so no level change ever clicks. A
// balance splits the gain between the left and right channel.
//
// Threads: setTarget, setBalance, setStep and setFineStep come from UI and controller
// threads; step and the apply functions run on the audio thread that renders the owner.
// There is no lock: every field is a relaxed atomic. A balance change recomputes the
// channel gains at once and the next step recomputes them again, so a racing step can
// at worst leave one sample at the previous balance.
#include <atomic>
#include <cmath>

class VolumeRamp {
public:
    // A rate below 1 is taken as 44100. The ramp starts silent (current and target 0).
    explicit VolumeRamp(double rate);
    virtual ~VolumeRamp() = default;

    // Scales both steps by r / the previous rate, so a ramp lasts the same time.
    void setSampleRate(double r);
    // A target that is not a finite number is refused: the ramp would carry it for ever.
    void setTarget(double g) {
        if (std::isfinite(g)) rampTarget.store(g, std::memory_order_relaxed);
    }
    double getTarget() const { return rampTarget.load(std::memory_order_relaxed); }
    double getCurrent() const { return rampCurrent.load(std::memory_order_relaxed); }
    void setStep(double coarse) { coarseStep.store(coarse, std::memory_order_relaxed); }
    void setFineStep(double fine) { fineStep.store(fine, std::memory_order_relaxed); }
    double getStep() const { return coarseStep.load(std::memory_order_relaxed); }
    double getFineStep() const { return fineStep.load(std::memory_order_relaxed); }
    // 0 full left, 1 full right, 0.5 centre (both channels at full gain); a balance that is
    // not finite is refused.
    void setBalance(double b);
    double getBalance() const { return balance.load(std::memory_order_relaxed); }
    float getLeftGain() const { return leftGain.load(std::memory_order_relaxed); }
    float getRightGain() const { return rightGain.load(std::memory_order_relaxed); }
    bool isRamping() const { return getCurrent() != getTarget(); }

    // Audio thread. One sample of movement toward the target.
    void step();
    // How many of the next steps (at most limit) start from a gain above level, the target
    // and steps staying as they are now: the samples before the gain has come down to it.
    int stepsAbove(double level, int limit) const;
    // Audio thread. step, then scales the frame by the channel gains.
    void applyFrame(float& left, float& right);
    // Audio thread. Scales a stereo block (pair[0] left, pair[1] right) in place.
    void applyBlock(float* const* pair, int frames);
    // Audio thread. Adds source x gain into destination (both stereo pairs).
    void applyBlockAdd(const float* const* source, float* const* destination, int frames);

private:
    // One step's gain from current toward target.
    static double stepped(double current, double target, double coarse, double fine);
    void updateChannelGains(double current);

    std::atomic<double> rampRate;
    std::atomic<double> rampTarget{0};
    std::atomic<double> rampCurrent{0};
    std::atomic<float> leftGain{0};
    std::atomic<float> rightGain{0};
    std::atomic<double> balance{0.5};
    std::atomic<double> coarseStep;
    std::atomic<double> fineStep;
};
