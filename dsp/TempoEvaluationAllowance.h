#pragma once
// How many tempo evaluations the beat detectors fed on this thread may run now.
//
// A detector weighs its tempo every 500 ms of frame time, and that one frame costs it
// several blocks' worth of its usual work. Decks started together fall due in the same
// audio block, so their evaluations would pile up in it and make that block the slowest
// of all. The audio thread makes one allowance per block: a detector that finds it spent
// puts its evaluation off to the next time it is fed, a block or a few later (a few ms on
// a 500 ms schedule; the schedule itself stays on frame time).
//
// A thread with no allowance in force (loading, off-line analysis, tests of a lone
// detector) evaluates as soon as an evaluation is due. Per thread: no locks, no
// allocation.
class TempoEvaluationAllowance {
public:
    // Audio thread, before the decks are fed: `count` evaluations for this block. The
    // previous allowance (or none) returns when this one ends.
    explicit TempoEvaluationAllowance(int count);
    ~TempoEvaluationAllowance();
    TempoEvaluationAllowance(const TempoEvaluationAllowance&) = delete;
    TempoEvaluationAllowance& operator=(const TempoEvaluationAllowance&) = delete;

private:
    int previous;
};

// True when this thread may run one more evaluation now, and counts it.
bool takeTempoEvaluation();
