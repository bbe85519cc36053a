// Trellis-coded modulation of the timecode's position words: every data bin of a symbol
// holds one constellation point, and the points of a symbol form a short trellis-coded
// word ending in tail points that steer the code back to state 0. decode is the Viterbi
// (maximum-likelihood) decoder of one such word. Construction allocates; encode and
// decode do not.
//
// A transition index is state * branches + input bits; the output table maps it to a
// constellation point and the next-state table to the next state. TrellisCode takes these
// tables from its owner; Psk8TrellisCode and Qam16TrellisCode build their own.
#pragma once

#include <cstdint>
#include <vector>

class TrellisCode {
public:
    // A table-driven code: `points` constellation points, `states` states and `branches`
    // (a power of two) transitions per state; the tables have states * branches entries.
    // Its tail points carry no data and its encoder starts from state 0.
    TrellisCode(int points, int states, int branches, const double* pointRe, const double* pointIm,
                const std::int32_t* outputTable, const std::int32_t* nextStateTable);
    virtual ~TrellisCode() = default;

    // Writes the points for nbits of `bits`, least significant first: the data points,
    // then `tail` tail points. Starts from *state (state 0 for a table-driven code) and
    // leaves the final state there. Returns the number of points written.
    int encode(std::uint32_t bits, double* re, double* im, int* state, int nbits, int tail);
    // Decodes `count` received points, the last `tail` of them tail points. Writes every
    // state's final metric and survivor (either may be null) and returns the word, the
    // first point's bits lowest. The metric of state 0 is the word's error.
    std::uint32_t decode(const double* re, const double* im, int count, int tail,
                         double* metricsOut, std::int32_t* survivorsOut);
    bool isValid() const { return valid_; }
    int getStates() const { return states_; }
    // Zeroes both metric sets, both survivor sets and the reach flags.
    void reset();

protected:
    // For the codes that build their tables: they fill outputTable_, nextStateTable_,
    // pointRe_ and pointIm_, then call allocateWork and set valid_.
    TrellisCode(int points, int states, int branches, bool tailCarriesBit,
                bool encodesFromGivenState);
    void allocateWork();

    int points_;
    int states_;
    int branches_;
    int bitsPerPoint_;
    // Whether each tail point carries one free data bit (else its input bits are 0).
    bool tailCarriesBit_;
    bool encodesFromGivenState_;
    bool valid_ = false;
    std::vector<std::int32_t> outputTable_;
    std::vector<std::int32_t> nextStateTable_;
    std::vector<double> pointRe_;
    std::vector<double> pointIm_;

private:
    std::vector<double> metrics_[2];
    std::vector<std::uint32_t> survivors_[2];
    std::vector<char> reached_[2];
    std::vector<double> branchMetrics_;
};

// The 8-point phase code (8-PSK), two input bits per point: type 3 gives 8 states (each
// tail point carries one bit), type 4 gives 16 states (tail points carry none). Valid only
// for types 3 and 4.
class Psk8TrellisCode : public TrellisCode {
public:
    explicit Psk8TrellisCode(int type);

private:
    void buildOutputTable();
    void buildNextStateTable();
    int type_;
};

// The 16-point amplitude-and-phase code (16-QAM), three input bits per point, 8 or 16
// states for type 3 or 4; each tail point carries one bit. Valid only for types 3 and 4.
class Qam16TrellisCode : public TrellisCode {
public:
    explicit Qam16TrellisCode(int type);

private:
    void buildOutputTable();
    void buildNextStateTable();
    int type_;
};
