/*
 * Encodes words into trellis-coded constellation points and decodes received points by keeping the
 * cheapest path into each state. Both directions walk the same output and next-state tables, which
 * are either copied from the caller or built by the two derived classes. decode alternates between
 * two sets of metrics, survivors and reach flags, one read and one written per point, then
 * reorders the best survivor's bits into the word encode takes. The work arrays are members, so
 * one object cannot run two decodes at once.
 */
#include "audio_io/timecode/TrellisCode.h"

#include <algorithm>

namespace {

// The metric of a state no path has reached.
constexpr double kUnreachable = 1e20;

// The diagonal of the phase constellations, as the timecode signals define their points
// (this value, not the exact root of one half).
constexpr double kDiagonal = 0.7071068;

int log2Of(int n) {
    int k = 0;
    while ((1 << k) < n) ++k;
    return k;
}

// Shifting a 32-bit value by 32 or more is undefined in C++, so both helpers return 0 there. Long
// words reach such shifts.
inline std::uint32_t shiftedLeft(std::uint32_t w, int bits) {
    return bits >= 32 ? 0u : w << bits;
}
inline std::uint32_t shiftedRight(std::uint32_t w, int bits) {
    return bits >= 32 ? 0u : w >> bits;
}

}  // namespace

TrellisCode::TrellisCode(int points, int states, int branches, bool tailCarriesBit,
                         bool encodesFromGivenState)
    : points_(points),
      states_(states),
      branches_(branches),
      bitsPerPoint_(log2Of(branches)),
      tailCarriesBit_(tailCarriesBit),
      encodesFromGivenState_(encodesFromGivenState) {}

TrellisCode::TrellisCode(int points, int states, int branches, const double* pointRe,
                         const double* pointIm, const std::int32_t* outputTable,
                         const std::int32_t* nextStateTable)
    : TrellisCode(points, states, branches, false, false) {
    const int transitions = states * branches;
    pointRe_.assign(pointRe, pointRe + points);
    pointIm_.assign(pointIm, pointIm + points);
    outputTable_.assign(outputTable, outputTable + transitions);
    nextStateTable_.assign(nextStateTable, nextStateTable + transitions);
    valid_ = true;
    allocateWork();
}

void TrellisCode::allocateWork() {
    // The arrays get their full size here, so reset and decode only overwrite them. This needs
    // points_ and states_ to be set already.
    for (int i = 0; i < 2; ++i) {
        metrics_[i].assign(states_, 0.0);
        survivors_[i].assign(states_, 0);
        reached_[i].assign(states_, 0);
    }
    branchMetrics_.assign(points_, 0.0);
}

void TrellisCode::reset() {
    for (int i = 0; i < 2; ++i) {
        std::fill(metrics_[i].begin(), metrics_[i].end(), 0.0);
        std::fill(survivors_[i].begin(), survivors_[i].end(), 0u);
        std::fill(reached_[i].begin(), reached_[i].end(), 0);
    }
}

int TrellisCode::encode(std::uint32_t bits, double* re, double* im, int* state, int nbits,
                        int tail) {
    int s = encodesFromGivenState_ && state ? *state : 0;
    const int dataBits = nbits - (tailCarriesBit_ ? tail : 0);
    // Rounds up to whole points. With 4 branches, a tail of 3 that carries bits and nbits 11, 8
    // data bits remain and fill 4 points.
    const int dataPoints = dataBits > 0 ? (dataBits + bitsPerPoint_ - 1) / bitsPerPoint_ : 0;
    const std::uint32_t mask = std::uint32_t(branches_ - 1);
    int position = 0;
    int written = 0;
    auto emit = [&](std::uint32_t input) {
        const int t = s * branches_ + int(input);
        re[written] = pointRe_[outputTable_[t]];
        im[written] = pointIm_[outputTable_[t]];
        ++written;
        s = nextStateTable_[t];
    };
    for (int p = 0; p < dataPoints; ++p) {
        emit(shiftedRight(bits, position) & mask);
        position += bitsPerPoint_;
    }
    for (int p = 0; p < tail; ++p) {
        if (tailCarriesBit_) {
            emit(shiftedRight(bits, position) & 1u);
            ++position;
        } else {
            emit(0);
        }
    }
    if (state) *state = s;
    return written;
}

std::uint32_t TrellisCode::decode(const double* re, const double* im, int count, int tail,
                                  double* metricsOut, std::int32_t* survivorsOut) {
    reset();
    tail = std::clamp(tail, 0, std::max(count, 0));
    const int dataPoints = std::max(count, 0) - tail;
    int cur = 0;
    // Only state 0 starts reachable, so the decoder assumes a word that was encoded from state 0,
    // whatever start state encode would accept.
    std::fill(metrics_[cur].begin(), metrics_[cur].end(), kUnreachable);
    metrics_[cur][0] = 0.0;
    reached_[cur][0] = 1;

    for (int j = 0; j < count; ++j) {
        for (int p = 0; p < points_; ++p) {
            const double dr = re[j] - pointRe_[p], di = im[j] - pointIm_[p];
            branchMetrics_[p] = dr * dr + di * di;
        }
        const int nxt = 1 - cur;
        std::fill(metrics_[nxt].begin(), metrics_[nxt].end(), kUnreachable);
        std::fill(reached_[nxt].begin(), reached_[nxt].end(), 0);
        // Data points try every input; tail points force the input to 0 but for the one
        // free bit where the code carries it.
        const bool isTail = j >= dataPoints;
        const int inputs = !isTail ? branches_ : tailCarriesBit_ ? 2 : 1;
        const int shift = isTail && tailCarriesBit_ ? 1 : bitsPerPoint_;
        // Only states a path has reached are extended.
        for (int s = 0; s < states_; ++s) {
            if (!reached_[cur][s]) continue;
            const double base = metrics_[cur][s];
            const std::uint32_t history = shiftedLeft(survivors_[cur][s], shift);
            for (int b = 0; b < inputs; ++b) {
                const int t = s * branches_ + b;
                const int next = nextStateTable_[t];
                reached_[nxt][next] = 1;
                const double m = base + branchMetrics_[outputTable_[t]];
                // The strict comparison keeps the path found first on a tie, the one from the
                // lower state or, within a state, the lower input.
                if (m < metrics_[nxt][next]) {
                    metrics_[nxt][next] = m;
                    survivors_[nxt][next] = history + std::uint32_t(b);
                }
            }
        }
        cur = nxt;
    }

    int best = 0;
    for (int s = 1; s < states_; ++s)
        if (metrics_[cur][s] < metrics_[cur][best]) best = s;
    if (metricsOut) std::copy(metrics_[cur].begin(), metrics_[cur].end(), metricsOut);
    if (survivorsOut)
        for (int s = 0; s < states_; ++s) survivorsOut[s] = std::int32_t(survivors_[cur][s]);

    // The survivor holds the newest bits lowest: first the tail's, then the data points'
    // from the last to the first. The word has the first data point's bits lowest, then
    // the later data points', then the tail bits in order.
    std::uint32_t w = survivors_[cur][best];
    // Example with 4 branches, data inputs 2 and 1 and tail bits 1, 0, 0: the survivor grows 2, 9,
    // 19, 38, 76. Unwinding puts the tail's 1 at bit 4, input 1 at bit 2 and input 2 at bit 0,
    // giving 22.
    std::uint32_t word = 0;
    const int dataWidth = dataPoints * bitsPerPoint_;
    if (tailCarriesBit_) {
        for (int t = tail - 1; t >= 0; --t) {
            word |= shiftedLeft(w & 1u, dataWidth + t);
            w >>= 1;
        }
    } else {
        w = shiftedRight(w, tail * bitsPerPoint_);
    }
    const std::uint32_t mask = std::uint32_t(branches_ - 1);
    for (int p = dataPoints - 1; p >= 0; --p) {
        word |= shiftedLeft(w & mask, p * bitsPerPoint_);
        w = shiftedRight(w, bitsPerPoint_);
    }
    return word;
}

// The range check keeps the shift defined for any type. A type other than 3 or 4 leaves the tables
// empty and valid_ false, so check isValid before coding.
Psk8TrellisCode::Psk8TrellisCode(int type)
    : TrellisCode(8, type >= 0 && type < 16 ? 1 << type : 0, 4, type == 3, true), type_(type) {
    if (type != 3 && type != 4) return;
    const double c = kDiagonal;
    if (type == 3) {
        // Points 2n and 2n+1 are opposite each other. They belong to the two transitions that
        // differ only in input bit 0 and share a next state, so the order must match
        // buildOutputTable.
        pointRe_ = {1, -1, c, -c, -c, c, 0, 0};
        pointIm_ = {0, 0, c, -c, c, -c, 1, -1};
    } else {
        // Point n at n * 45 degrees.
        pointRe_ = {1, c, 0, -c, -1, -c, 0, c};
        pointIm_ = {0, c, 1, c, 0, -c, -1, -c};
    }
    buildOutputTable();
    buildNextStateTable();
    valid_ = true;
    allocateWork();
}

void Psk8TrellisCode::buildOutputTable() {
    outputTable_.resize(states_ * branches_);
    for (int i = 0; i < int(outputTable_.size()); ++i) {
        auto bit = [i](int n) { return (i >> n) & 1; };
        // For type 4 the lowest output bit comes from the state alone, so a state uses only even
        // or only odd points: state 0 sends 0, 2, 4, 6 for inputs 0 to 3.
        outputTable_[i] =
            type_ == 3
                ? 4 * (bit(1) ^ bit(2) ^ bit(4)) + 2 * (bit(1) ^ bit(2) ^ bit(3) ^ bit(4)) + bit(0)
                : ((2 * i ^ (i / 4) ^ i) & 4) + ((2 * i ^ (i / 16)) & 2) + ((i / 8) & 1);
    }
}

void Psk8TrellisCode::buildNextStateTable() {
    nextStateTable_.resize(states_ * branches_);
    // Type 3 drops input bit 0 from the next state, which lets a tail point carry it freely: three
    // tail points take state 7 through 6 and 4 to 0. Type 4 with zero inputs needs two: 15, 12, 0.
    for (int i = 0; i < int(nextStateTable_.size()); ++i)
        nextStateTable_[i] = type_ == 3 ? (i / 2) & 7 : i & 15;
}

Qam16TrellisCode::Qam16TrellisCode(int type)
    : TrellisCode(16, type >= 0 && type < 16 ? 1 << type : 0, 8, true, true), type_(type) {
    if (type != 3 && type != 4) return;
    // Points 2n and 2n+1 lie 4 units apart on both axes before the scaling by 3. As they differ
    // only in input bit 0, they too share a next state.
    static constexpr int kX[16] = {1, -3, -3, 1, 3, -1, -1, 3, -1, 3, 3, -1, -3, 1, 1, -3};
    static constexpr int kY[16] = {-1, 3, -1, 3, -3, 1, -3, 1, -1, 3, -1, 3, -3, 1, -3, 1};
    pointRe_.resize(16);
    pointIm_.resize(16);
    for (int p = 0; p < 16; ++p) {
        pointRe_[p] = kX[p] / 3.0;
        pointIm_[p] = kY[p] / 3.0;
    }
    buildOutputTable();
    buildNextStateTable();
    valid_ = true;
    allocateWork();
}

void Qam16TrellisCode::buildOutputTable() {
    outputTable_.resize(states_ * branches_);
    for (int i = 0; i < int(outputTable_.size()); ++i) {
        outputTable_[i] =
            type_ == 3 ? ((((i / 2) ^ i) & 4) + (i & 16)) / 2 + (((i / 8) ^ 2 * i) & 4) + (i & 1)
                       : ((((i / 8) ^ (i / 2) ^ i) & 4) + (i & 16)) / 2 + (((i / 16) ^ 2 * i) & 4) +
                             (i & 1);
    }
}

void Qam16TrellisCode::buildNextStateTable() {
    nextStateTable_.resize(states_ * branches_);
    // Input bit 0 does not reach the next state here either. Two tail points return to state 0: 7,
    // 4, 0 for type 3 and 15, 12, 0 for type 4.
    for (int i = 0; i < int(nextStateTable_.size()); ++i)
        nextStateTable_[i] = type_ == 3 ? (((i / 2) & 8) + (i & 6)) / 2 : (i / 2) & 15;
}
