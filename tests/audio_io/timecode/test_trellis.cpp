// The trellis codes: exhaustive encode-then-decode round trips, single point errors, and
// the two table-driven codes the position decoder can select.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_io/timecode/TrellisCode.h"

namespace {

struct Word {
    std::vector<double> re, im;
};

// Encodes `bits` from state 0 and checks that the tail brought the code back to state 0.
Word encodeFromZero(TrellisCode& code, std::uint32_t bits, int nbits, int count, int tail) {
    Word w{std::vector<double>(count), std::vector<double>(count)};
    int state = 0;
    EXPECT_EQ(code.encode(bits, w.re.data(), w.im.data(), &state, nbits, tail), count);
    if (tail > 0) {
        EXPECT_EQ(state, 0);
    }
    return w;
}

// Decodes and reports the word and the metric of state 0.
std::uint32_t decode(TrellisCode& code, const Word& w, int tail, double* metric) {
    std::vector<double> metrics(code.getStates());
    std::vector<std::int32_t> survivors(code.getStates());
    const std::uint32_t got = code.decode(w.re.data(), w.im.data(), int(w.re.size()), tail,
                                          metrics.data(), survivors.data());
    *metric = metrics[0];
    return got;
}

// The constellation points nearest to (re, im) other than itself.
std::vector<std::pair<double, double>> neighbours(
    double re, double im, const std::vector<std::pair<double, double>>& set) {
    double nearest = 1e9;
    for (auto [r, i] : set) {
        const double d = std::hypot(r - re, i - im);
        if (d > 1e-3) nearest = std::min(nearest, d);
    }
    std::vector<std::pair<double, double>> out;
    for (auto [r, i] : set)
        if (std::fabs(std::hypot(r - re, i - im) - nearest) < 1e-6) out.push_back({r, i});
    return out;
}

std::vector<std::pair<double, double>> pskPoints() {
    std::vector<std::pair<double, double>> v;
    for (int k = 0; k < 8; ++k) v.push_back({std::cos(k * M_PI / 4), std::sin(k * M_PI / 4)});
    return v;
}

std::vector<std::pair<double, double>> qamPoints() {
    std::vector<std::pair<double, double>> v;
    for (int x = -3; x <= 3; x += 2)
        for (int y = -3; y <= 3; y += 2) v.push_back({x / 3.0, y / 3.0});
    return v;
}

struct Case {
    const char* name;
    int count;
    int tail;
    int bits;
};

// Encodes and decodes words with buffers reused from word to word (the exhaustive runs
// decode hundreds of thousands of them).
class RoundTrip {
public:
    RoundTrip(TrellisCode& code, Case c)
        : code_(code),
          c_(c),
          re_(c.count),
          im_(c.count),
          metrics_(code.getStates()),
          survivors_(code.getStates()) {}
    // Returns whether the word came back with metric 0 in state 0 from a tail ending there.
    bool check(std::uint32_t word) {
        int state = 0;
        if (code_.encode(word, re_.data(), im_.data(), &state, c_.bits, c_.tail) != c_.count)
            return false;
        if (c_.tail > 0 && state != 0) return false;
        const std::uint32_t got = code_.decode(re_.data(), im_.data(), c_.count, c_.tail,
                                               metrics_.data(), survivors_.data());
        return got == word && metrics_[0] == 0.0;
    }

private:
    TrellisCode& code_;
    Case c_;
    std::vector<double> re_, im_, metrics_;
    std::vector<std::int32_t> survivors_;
};

void expectRoundTrip(TrellisCode& code, const Case& c, std::uint32_t word) {
    RoundTrip r(code, c);
    EXPECT_TRUE(r.check(word)) << c.name << " word " << word;
}

// Round trips of `words` words from `next`, stopping at the first failure.
template <typename Next>
void expectRoundTrips(TrellisCode& code, const Case& c, int words, Next next) {
    RoundTrip r(code, c);
    for (int i = 0; i < words; ++i) {
        const std::uint32_t word = next(i);
        ASSERT_TRUE(r.check(word)) << c.name << " word " << word;
    }
}

TEST(TimecodeTrellisCode, EveryWordOfTheEightStatePhaseCodeRoundTrips) {
    // 8 states: 10 points of which 3 tail points carrying one bit each, 17 bits.
    Psk8TrellisCode small(3);
    ASSERT_TRUE(small.isValid());
    EXPECT_EQ(small.getStates(), 8);
    expectRoundTrips(small, {"8-state", 10, 3, 17}, 1 << 17,
                     [](int i) { return std::uint32_t(i); });
}

TEST(TimecodeTrellisCode, EveryWordOfTheSixteenStatePhaseCodeRoundTrips) {
    // 16 states: 11 points of which 2 tail points carrying none, 18 bits.
    Psk8TrellisCode large(4);
    ASSERT_TRUE(large.isValid());
    EXPECT_EQ(large.getStates(), 16);
    expectRoundTrips(large, {"16-state", 11, 2, 18}, 1 << 18,
                     [](int i) { return std::uint32_t(i); });
}

TEST(TimecodeTrellisCode, RandomWordsOfTheAmplitudeCodesRoundTrip) {
    // 8 points of which 2 tail points carrying one bit each, 20 bits.
    Qam16TrellisCode code(4);
    ASSERT_TRUE(code.isValid());
    std::mt19937 rng(59);
    expectRoundTrips(code, {"16-QAM", 8, 2, 20}, 200000, [&](int) { return rng() & 0xFFFFF; });
    for (std::uint32_t word : {0u, 0xFFFFFu, 0xAAAAAu, 0x55555u})
        expectRoundTrip(code, {"16-QAM", 8, 2, 20}, word);

    Qam16TrellisCode eight(3);
    ASSERT_TRUE(eight.isValid());
    EXPECT_EQ(eight.getStates(), 8);
    expectRoundTrips(eight, {"16-QAM 8-state", 8, 2, 20}, 20000,
                     [&](int) { return rng() & 0xFFFFF; });
}

TEST(TimecodeTrellisCode, APointMovedToANeighbourStillDecodes) {
    // Each code's free distance exceeds the distance to a nearest neighbour, so one such
    // error anywhere in the word is corrected, at the cost of its squared distance.
    Psk8TrellisCode small(3), large(4);
    Qam16TrellisCode qam(4);
    struct Run {
        TrellisCode* code;
        Case c;
        std::vector<std::pair<double, double>> set;
        double errorMetric;
    } runs[] = {
        {&small, {"8-state", 10, 3, 17}, pskPoints(), 2.0 - std::sqrt(2.0)},
        {&large, {"16-state", 11, 2, 18}, pskPoints(), 2.0 - std::sqrt(2.0)},
        {&qam, {"16-QAM", 8, 2, 20}, qamPoints(), 4.0 / 9.0},
    };
    std::mt19937 rng(7);
    for (Run& r : runs) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::uint32_t word = rng() & ((1u << r.c.bits) - 1);
            Word w = encodeFromZero(*r.code, word, r.c.bits, r.c.count, r.c.tail);
            for (int j = 0; j < r.c.count; ++j) {
                const double re = w.re[j], im = w.im[j];
                for (auto [nr, ni] : neighbours(re, im, r.set)) {
                    w.re[j] = nr;
                    w.im[j] = ni;
                    double metric = 0.0;
                    ASSERT_EQ(decode(*r.code, w, r.c.tail, &metric), word)
                        << r.c.name << " point " << j;
                    EXPECT_NEAR(metric, r.errorMetric, 1e-6);
                }
                w.re[j] = re;
                w.im[j] = im;
            }
        }
    }
}

TEST(TimecodeTrellisCode, TailAndDataExtremes) {
    // Without tail points the word holds data bits only (the path need not end in state 0).
    Psk8TrellisCode small(3);
    std::vector<double> re(10), im(10), metrics(8);
    std::vector<std::int32_t> survivors(8);
    int state = 0;
    EXPECT_EQ(small.encode(0xABCDE, re.data(), im.data(), &state, 20, 0), 10);
    EXPECT_EQ(small.decode(re.data(), im.data(), 10, 0, metrics.data(), survivors.data()),
              0xABCDEu);

    // With every point a tail point only the tail's free bits remain.
    state = 0;
    EXPECT_EQ(small.encode(0b101, re.data(), im.data(), &state, 3, 3), 3);
    EXPECT_EQ(small.decode(re.data(), im.data(), 3, 3, metrics.data(), survivors.data()), 0b101u);
    Psk8TrellisCode large(4);
    state = 0;
    EXPECT_EQ(large.encode(0, re.data(), im.data(), &state, 0, 2), 2);
    EXPECT_EQ(large.decode(re.data(), im.data(), 2, 2, nullptr, nullptr), 0u);

    // The encoder of the built-in codes continues from the state it is given: two halves
    // encoded one after the other give the points of the whole.
    std::vector<double> whole(10), wholeIm(10), halves(10), halvesIm(10);
    state = 0;
    small.encode(0xABCDE, whole.data(), wholeIm.data(), &state, 20, 0);
    state = 0;
    small.encode(0x0DE, halves.data(), halvesIm.data(), &state, 10, 0);
    small.encode(0xABCDE >> 10, halves.data() + 5, halvesIm.data() + 5, &state, 10, 0);
    EXPECT_EQ(halves, whole);
    EXPECT_EQ(halvesIm, wholeIm);
}

TEST(TimecodeTrellisCode, OnlyTypesThreeAndFourAreValid) {
    for (int type : {0, 2, 5, 6}) {
        EXPECT_FALSE(Psk8TrellisCode(type).isValid()) << type;
        EXPECT_FALSE(Qam16TrellisCode(type).isValid()) << type;
    }
}

// The table-driven code of 8 phase points, 16 states and 2 bits per point: output rows of
// eight by transition index, next state = index mod 16.
TEST(TimecodeTrellisCode, TableDrivenPhaseCodeRoundTrips) {
    const std::int32_t outputs[64] = {0, 4, 2, 6, 1, 5, 3, 7, 4, 0, 6, 2, 5, 1, 7, 3,
                                      2, 6, 0, 4, 3, 7, 1, 5, 6, 2, 4, 0, 7, 3, 5, 1,
                                      4, 0, 6, 2, 5, 1, 7, 3, 0, 4, 2, 6, 1, 5, 3, 7,
                                      6, 2, 4, 0, 7, 3, 5, 1, 2, 6, 0, 4, 3, 7, 1, 5};
    std::int32_t next[64];
    for (int c = 0; c < 64; ++c) next[c] = c % 16;
    double re[8], im[8];
    for (int j = 0; j < 8; ++j) {
        re[j] = std::cos(j * M_PI / 4);
        im[j] = std::sin(j * M_PI / 4);
    }
    TrellisCode code(8, 16, 4, re, im, outputs, next);
    ASSERT_TRUE(code.isValid());
    EXPECT_EQ(code.getStates(), 16);
    std::mt19937 rng(5);
    // 11 points, 2 tail points carrying no data: 18 bits.
    expectRoundTrips(code, {"table 8-PSK", 11, 2, 18}, 50000, [&](int) { return rng() & 0x3FFFF; });
}

// The table-driven code of 16 amplitude points, 64 states and 3 bits per point.
TEST(TimecodeTrellisCode, TableDrivenAmplitudeCodeRoundTrips) {
    const int x[16] = {1, -1, 3, -3, -3, 3, -1, 1, -3, 3, -1, 1, 1, -1, 3, -3};
    const int y[16] = {-1, -1, -3, -3, -1, -1, -3, -3, 3, 3, 1, 1, 3, 3, 1, 1};
    const int baseRows[8][16] = {
        {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15},
        {8, 0, 12, 4, 10, 2, 14, 6, 9, 1, 13, 5, 11, 3, 15, 7},
        {4, 12, 6, 14, 0, 8, 2, 10, 5, 13, 7, 15, 1, 9, 3, 11},
        {12, 4, 14, 6, 8, 0, 10, 2, 13, 5, 15, 7, 9, 1, 11, 3},
        {2, 10, 0, 8, 6, 14, 4, 12, 3, 11, 1, 9, 7, 15, 5, 13},
        {10, 2, 8, 0, 14, 6, 12, 4, 11, 3, 9, 1, 15, 7, 13, 5},
        {6, 14, 2, 10, 4, 12, 0, 8, 7, 15, 3, 11, 5, 13, 1, 9},
        {14, 6, 10, 2, 12, 4, 8, 0, 15, 7, 11, 3, 13, 5, 9, 1},
    };
    const int h[4] = {0, 1, 7, 6};
    std::int32_t outputs[512], next[512];
    for (int c = 0; c < 512; ++c) {
        const int r = c / 16;
        outputs[c] = baseRows[(r % 8) ^ h[r / 8]][c % 16];
        next[c] = c % 64;
    }
    double re[16], im[16];
    for (int j = 0; j < 16; ++j) re[j] = x[j] / 3.0, im[j] = y[j] / 3.0;
    TrellisCode code(16, 64, 8, re, im, outputs, next);
    ASSERT_TRUE(code.isValid());
    std::mt19937 rng(6);
    // 8 points, 2 tail points carrying no data: 18 bits.
    expectRoundTrips(code, {"table 16-QAM", 8, 2, 18}, 50000, [&](int) { return rng() & 0x3FFFF; });

    // The table-driven encoder always starts from state 0, whatever it is handed.
    Word fromZero = encodeFromZero(code, 0x12345, 18, 8, 2);
    std::vector<double> r2(8), i2(8);
    int state = 17;
    code.encode(0x12345, r2.data(), i2.data(), &state, 18, 2);
    EXPECT_EQ(r2, fromZero.re);
    EXPECT_EQ(state, 0);
}

}  // namespace
