/*
 * Decimates stereo blocks by passing each input pair down a chain of stages until one has to wait
 * for a partner. Bit k of the phase counter tells stage k whether to hold its pair or to combine
 * it with the held one and pass the result on. Filter memories, held pairs and the counter persist
 * between calls, so a signal may be cut into blocks of any length: with two stages, blocks of 3
 * from phase 0 yield 0, 1 and 1 outputs.
 */
#include "audio_io/timecode/HalfbandDecimator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The all-pass coefficients of the two branches of every stage.
constexpr double kCoefficientsA[2] = {0.216940906255, 0.918076321803};
constexpr double kCoefficientsB[2] = {0.620488245554, 0.992832812075};

// One all-pass branch over memory s. The tiny constant keeps the memory out of denormals.
inline double allpass(double x, const double* c, double* s) {
    // Two nested first-order sections: the inner one, with c[1], filters b and its output becomes
    // the outer section's delayed value. The order matters: y needs the old s[0], and s[0] needs
    // the old s[1].
    double b = x + c[0] * s[0];
    const double y = s[0] - c[0] * b;
    b += c[1] * s[1];
    s[0] = s[1] - c[1] * b + 1e-16;
    s[1] = b;
    return y;
}

// A float whose exponent field is zero (a denormal) becomes 0.
inline float flushed(double v) {
    float f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits & 0x7f800000u) == 0 ? 0.0f : f;
}

}  // namespace

HalfbandDecimator::HalfbandDecimator(int stages)
    : activeStages_(stages),
      allocatedStages_(stages),
      stages_(std::max(stages, 0)),
      phaseMask_((1 << stages) - 1) {}

void HalfbandDecimator::process(const float* inLeft, const float* inRight, float* outLeft,
                                float* outRight, int n, int* outCount) {
    if (activeStages_ == 0) {
        // memmove, because input and output may overlap.
        if (n > 0 && outLeft != inLeft) std::memmove(outLeft, inLeft, n * sizeof(float));
        if (n > 0 && outRight != inRight) std::memmove(outRight, inRight, n * sizeof(float));
        *outCount = std::max(n, 0);
        return;
    }
    int written = 0;
    for (int i = 0; i < n; ++i) {
        double xl = inLeft[i], xr = inRight[i];
        for (int k = 0; k < activeStages_; ++k) {
            Stage& st = stages_[k];
            // Stage k is reached only when all lower bits are 1. With two stages, phases 0 and 2
            // stop at stage 0, phase 1 is held by stage 1, and phase 3 passes both and writes one
            // output for four inputs.
            if (((phase_ >> k) & 1) == 0) {
                st.heldLeft = xl;
                st.heldRight = xr;
                break;
            }
            // The newer sample goes through branch A and the held, older one through branch B;
            // swapping them would change the filter. Each branch has unit gain for a constant
            // input, so halving the sum keeps the level.
            const double yl = (allpass(xl, kCoefficientsA, st.a.left) +
                               allpass(st.heldLeft, kCoefficientsB, st.b.left)) /
                              2.0;
            const double yr = (allpass(xr, kCoefficientsA, st.a.right) +
                               allpass(st.heldRight, kCoefficientsB, st.b.right)) /
                              2.0;
            if (k == activeStages_ - 1) {
                // written <= i, so writing in place never overtakes the input.
                outLeft[written] = flushed(yl);
                outRight[written] = flushed(yr);
                ++written;
            } else {
                xl = yl;
                xr = yr;
            }
        }
        phase_ = (phase_ + 1) & phaseMask_;
    }
    *outCount = written;
}

// A complete snapshot takes both branches and the held pair of every stage, plus the phase.
// Restored without the phase, a stage could take a sample it should hold for one that completes a
// pair.
int HalfbandDecimator::setStateA(int stage, const double* left, const double* right) {
    std::copy(left, left + kOrder, stages_[stage].a.left);
    std::copy(right, right + kOrder, stages_[stage].a.right);
    return kOrder;
}

int HalfbandDecimator::setStateB(int stage, const double* left, const double* right) {
    std::copy(left, left + kOrder, stages_[stage].b.left);
    std::copy(right, right + kOrder, stages_[stage].b.right);
    return kOrder;
}

int HalfbandDecimator::getStateA(int stage, double* left, double* right) const {
    std::copy(stages_[stage].a.left, stages_[stage].a.left + kOrder, left);
    std::copy(stages_[stage].a.right, stages_[stage].a.right + kOrder, right);
    return kOrder;
}

int HalfbandDecimator::getStateB(int stage, double* left, double* right) const {
    std::copy(stages_[stage].b.left, stages_[stage].b.left + kOrder, left);
    std::copy(stages_[stage].b.right, stages_[stage].b.right + kOrder, right);
    return kOrder;
}

double HalfbandDecimator::getHeldLeft(int stage) const {
    return stage >= 0 && stage < allocatedStages_ ? stages_[stage].heldLeft : 0.0;
}

double HalfbandDecimator::getHeldRight(int stage) const {
    return stage >= 0 && stage < allocatedStages_ ? stages_[stage].heldRight : 0.0;
}

void HalfbandDecimator::setHeld(int stage, double left, double right) {
    if (stage < 0 || stage >= allocatedStages_) return;
    stages_[stage].heldLeft = left;
    stages_[stage].heldRight = right;
}

// Stages that are currently inactive are cleared too; the active count stays as it was.
int HalfbandDecimator::reset() {
    std::fill(stages_.begin(), stages_.end(), Stage{});
    phase_ = 0;
    return allocatedStages_;
}

// Stages switched off keep their memory and resume from it when switched on again, unless reset
// comes between. Phase bits above the new count do no harm: going from two stages to one at phase
// 3, stage 0 still completes its pair, then the mask wraps the counter to 0.
void HalfbandDecimator::setStages(int stages) {
    if (stages < 0 || stages > allocatedStages_) return;
    activeStages_ = stages;
    phaseMask_ = (1 << stages) - 1;
}
