/*
 * Keeps a per-thread evaluation count, which each allowance replaces and later restores, so nested
 * ones must end innermost first.
 */
#include "dsp/TempoEvaluationAllowance.h"

namespace {
constexpr int kNoLimit = -1;
thread_local int tEvaluationsLeft = kNoLimit;
}  // namespace

TempoEvaluationAllowance::TempoEvaluationAllowance(int count) : previous(tEvaluationsLeft) {
    // Clamped, because -1 would read as no limit.
    tEvaluationsLeft = count < 0 ? 0 : count;
}

TempoEvaluationAllowance::~TempoEvaluationAllowance() {
    tEvaluationsLeft = previous;
}

bool takeTempoEvaluation() {
    if (tEvaluationsLeft == kNoLimit) return true;
    if (tEvaluationsLeft == 0) return false;
    --tEvaluationsLeft;
    return true;
}
