// Lowers the rate of a stereo float signal by 2, 4, 8, ... with a cascade of half-band
// stages, each two all-pass branches in double precision. Every stage's memory can be
// read and written, so an owner can snapshot the filter and restore it (to rerun a block).
// Only construction allocates.
#pragma once

#include <vector>

class HalfbandDecimator {
public:
    explicit HalfbandDecimator(int stages);

    // Decimates n input pairs by 2^stages; *outCount receives the pairs written. Input and
    // output arrays may be the same.
    void process(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                 int* outCount);

    // Memories of one branch of one stage (stage < allocated stages), both channels at
    // once; each returns the branch's order.
    int setStateA(int stage, const double* left, const double* right);
    int setStateB(int stage, const double* left, const double* right);
    int getStateA(int stage, double* left, double* right) const;
    int getStateB(int stage, double* left, double* right) const;
    // The pair a stage keeps from its even phase (0 for a stage that is not allocated).
    double getHeldLeft(int stage) const;
    double getHeldRight(int stage) const;
    void setHeld(int stage, double left, double right);

    // Clears every allocated stage and the phase counter; returns the allocated stages.
    int reset();
    int getStages() const { return activeStages_; }
    // Ignored unless 0 <= stages <= allocated stages; the phase counter is kept.
    void setStages(int stages);
    int getOrderA() const { return kOrder; }
    int getOrderB() const { return kOrder; }
    int getPhase() const { return phase_; }
    void setPhase(int phase) { phase_ = phase; }

private:
    static constexpr int kOrder = 2;
    struct Branch {
        double left[kOrder];
        double right[kOrder];
    };
    struct Stage {
        Branch a{};
        Branch b{};
        double heldLeft = 0.0;
        double heldRight = 0.0;
    };

    int activeStages_;
    int allocatedStages_;
    std::vector<Stage> stages_;
    int phase_ = 0;
    int phaseMask_;
};
