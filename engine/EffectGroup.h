#pragma once
// A deck's effect chain as the deck sees it: numbered effects switched on and off, each
// with numbered parameters. This holds only the settings; the effects themselves and
// their processing come with the effects subsystem, which replaces this class. Until then
// process passes the sound through unchanged.
#include <map>
#include <utility>

class EffectGroup {
public:
    // The chain's gain stage: a deck's ReplayGain (parameter 0) and a live deck's input gain.
    static constexpr int kGainEffect = 4;

    explicit EffectGroup(double rate) : sampleRate_(rate) {}
    virtual ~EffectGroup() = default;
    EffectGroup(const EffectGroup&) = delete;
    EffectGroup& operator=(const EffectGroup&) = delete;

    void setSampleRate(double rate) { sampleRate_ = rate; }
    double getSampleRate() const { return sampleRate_; }
    void setEffectOn(int effect, bool on) { on_[effect] = on; }
    // Effects never switched read as off.
    bool isEffectOn(int effect) const {
        auto it = on_.find(effect);
        return it != on_.end() && it->second;
    }
    void setParameter(int effect, int parameter, double value) {
        parameters_[{effect, parameter}] = value;
    }
    // Parameters never set read 0.
    double getParameter(int effect, int parameter) const {
        auto it = parameters_.find({effect, parameter});
        return it == parameters_.end() ? 0 : it->second;
    }

    // Audio thread: the stereo block pair[0] (left), pair[1] (right) in place. Never
    // allocates or locks.
    void process(float* const* /*pair*/, int /*frames*/) {}

private:
    double sampleRate_;
    std::map<int, bool> on_;
    std::map<std::pair<int, int>, double> parameters_;
};
