// The code words of the table-driven timecode decoder: each new raw peak is classified as a
// strong or weak maximum or minimum (or shifted into the bit register as one bit), and the
// newest right-channel peak may complete a code word, which the kind's table (or, for the
// system's own record, the word itself) turns into a position.
//
// Symbol arrays: entry L - k holds channel peak k back (k = 1 the newest confirmed peak),
// for entries 2 .. L - 1, where L is the ring length; higher entries are newer.
#include <algorithm>
#include <cstdlib>

#include "audio_io/timecode/TableDecoder.h"
#include "audio_io/timecode/TimecodeTable.h"

namespace {

constexpr int kSync[4] = {2, -2, 2, -1};
constexpr int kInverseSync[4] = {-2, 2, -2, 1};
constexpr int kMirroredSync[4] = {-1, 2, -2, 2};
// Successive words of a record lie closer than this (1/48 ms).
constexpr int32_t kWordSpread = 150;

bool matches(const std::array<int32_t, TableDecoder::kRingCapacity>& s, int i, const int (&p)[4]) {
    if (i < 2 || i + 3 >= TableDecoder::kRingLength) return false;
    return s[i] == p[0] && s[i + 1] == p[1] && s[i + 2] == p[2] && s[i + 3] == p[3];
}

using Symbols = std::array<int32_t, TableDecoder::kRingCapacity>;

// The newest index x from `high` down to `low` with `pattern` at x and again at x + 16 on s
// and, where `other` is given, at x + otherOffset there too; 0 when none. With `votes`,
// each index passed on the way that shows the inverse sync twice counts one vote for
// inverted wiring, and a found sync takes one back.
int findSync(const Symbols& s, int high, int low, const int (&pattern)[4], int* votes,
             const Symbols* other = nullptr, int otherOffset = 0) {
    for (int x = high; x >= low; --x) {
        if (matches(s, x, pattern) && matches(s, x + 16, pattern) &&
            (!other || matches(*other, x + otherOffset, pattern))) {
            if (votes) *votes -= 1;
            return x;
        }
        if (votes && matches(s, x, kInverseSync) && matches(s, x + 16, kInverseSync)) *votes += 1;
    }
    return 0;
}

}  // namespace

int32_t seratoPosition(int32_t p1, int32_t p2, int32_t p3) {
    return p1 > p2 && p1 - p2 < kWordSpread && p2 > p3 && p2 - p3 < kWordSpread ? p1 : 0;
}

int32_t traktorPosition(int32_t p1, int32_t p2) {
    return p1 > p2 && p1 - p2 < kWordSpread ? p1 : 0;
}

void TableDecoder::classifyPeak(int c) {
    const int L = ringLength;
    if (kind == 0 || kind == 1 || kind == 4) {
        for (int k = L - 2; k >= 1; --k) {
            const float v = peakValue(raw, c, k);
            int s;
            if (isMaximum(raw, c, k))
                s = v > midMax ? 2 : 1;
            else
                s = v < midMin ? -2 : -1;
            symbols[c][L - k] = s;
            strong[c][L - k] = std::abs(s) == 2 ? 1 : 0;
        }
    } else if (kind == 2) {
        const float maxSpread = std::abs(highestMax - lowestMax);
        const float minSpread = std::abs(highestMin - lowestMin);
        if (maxSpread > 1.5f * minSpread)
            polarityVote += 1;
        else if (minSpread > 1.5f * maxSpread)
            polarityVote -= 1;
        if (!isMaximum(raw, c, 10)) shiftIn(peakValue(raw, c, 10) < midMin ? 1 : 0);
    } else if (kind == 5 || kind == 6) {
        const float v = peakValue(raw, c, 10);
        const bool one = isMaximum(raw, c, 10) ? v > midMax : v < midMin;
        shiftIn(one ? 1 : 0);
    }
}

void TableDecoder::shiftIn(int bit) {
    const int top = kind == 2 ? 81 : kRegisterEntries - 1;
    for (int j = 0; j < top; ++j) bits[j] = bits[j + 1];
    bits[top] = bit;
}

int TableDecoder::alignedIndex(int c, int i, bool after) const {
    const int L = ringLength;
    const int32_t t = peakTime(raw, 1 - c, L - i);
    for (int j = 2; j < L - 1; ++j) {
        const int32_t older = peakTime(raw, c, L - j);
        const int32_t newer = peakTime(raw, c, L - j - 1);
        if (after) {
            // This peak is newer than t, the one before it older.
            if (static_cast<int32_t>(static_cast<uint32_t>(newer) - static_cast<uint32_t>(t)) > 0 &&
                static_cast<int32_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(older)) > 0)
                return j + 1;
        } else if (static_cast<int32_t>(static_cast<uint32_t>(t) - static_cast<uint32_t>(older)) > 0 &&
                   static_cast<int32_t>(static_cast<uint32_t>(newer) - static_cast<uint32_t>(t)) > 0) {
            return j;
        }
    }
    return 0;
}

int TableDecoder::decodeWord(int32_t& position) {
    switch (kind) {
        case 0: return decodeKind0(position);
        case 1: return decodeKind1(position);
        case 2: return decodeKind2(position);
        case 4: return decodeKind4(position);
        case 5: return decodeKind5(position);
        case 6: return decodeKind6(position);
        default: return 0;
    }
}

int TableDecoder::decodeKind0(int32_t& position) {
    const int L = ringLength;
    const auto& right = symbols[1];
    int i = 0;
    if (direction > 0) {
        i = findSync(right, L - 20, 1, kSync, &polarityVote);
        if (i == 0) return 0;
        const int c = alignedIndex(0, i, true);
        if (c < 2 || c + 15 > L - 1) return 0;
        int32_t a = 0, b = 0;
        for (int bit = 0; bit < 16; ++bit) {
            a |= strong[0][c + 15 - bit] << bit;
            b |= strong[1][i + 15 - bit] << bit;
        }
        codeA = a;
        codeB = b;
    } else {
        i = findSync(right, L - 20, 1, kMirroredSync, nullptr);
        if (i == 0) return 0;
        i += 19;
        // Going backwards the left frame starts at the left peak that comes just before the
        // anchor in time: the peak the forward search pairs with it.
        const int c = alignedIndex(0, i, false);
        if (c - 15 < 2 || i - 15 < 2) return 0;
        int32_t a = 0, b = 0;
        for (int bit = 0; bit < 16; ++bit) {
            b |= strong[1][i - 15 + bit] << bit;
            a |= strong[0][c - 15 + bit] << bit;
        }
        codeA = a;
        codeB = b;
    }
    anchor = peakTime(raw, 1, L - i);
    const TimecodeTable* t = table();
    position = t ? t->lookup(int64_t(codeA) + 65536 * int64_t(codeB)) : 0;
    return i;
}

int TableDecoder::decodeKind1(int32_t& position) {
    if (direction != 1) return 0;
    const int L = ringLength;
    int32_t a = 0, b = 0;
    for (int bit = 0; bit < 18; ++bit) {
        a |= strong[0][L - 37 + bit] << bit;
        b |= strong[0][L - 19 + bit] << bit;
    }
    codeA = a;
    codeB = b;
    anchor = peakTime(raw, 1, 37);
    const TimecodeTable* t = table();
    position = t ? t->lookup(a, b) : 0;
    return L - 37;
}

bool TableDecoder::readWord(int start, int stride, int pair, int bitCount, int32_t& word) const {
    word = 0;
    for (int k = 0; k < bitCount; ++k) {
        const int j = start + stride * k;
        if (bits[j] != bits[j + pair]) return false;
        word |= bits[j] << k;
    }
    return true;
}

int TableDecoder::decodeKind2(int32_t& position) {
    const int L = ringLength;
    int v;
    int32_t a = 0, b = 0, c = 0;
    if (peaksSinceAccepted >= 8 && direction == 1) {
        if (!readWord(22, 2, -1, 29, a) || !readWord(20, 2, -1, 29, b) ||
            !readWord(18, 2, -1, 29, c))
            return 0;
        v = L - 25;
    } else if (peaksSinceAccepted >= 8 && direction == -1) {
        if (!readWord(74, -2, 1, 29, a) || !readWord(76, -2, 1, 29, b) ||
            !readWord(78, -2, 1, 29, c))
            return 0;
        v = L - 2;
    } else {
        ++peaksSinceAccepted;
        return 0;
    }
    codeA = a;
    codeB = b;
    codeC = c;
    anchor = peakTime(raw, 0, L - v);
    const TimecodeTable* t = table();
    if (!t) {
        position = 0;
        return v;
    }
    position = sideVoted(seratoPosition(t->lookup(a), t->lookup(b), t->lookup(c)));
    return v;
}

int TableDecoder::decodeKind4(int32_t& position) {
    const int L = ringLength;
    const auto& left = symbols[0];
    const auto& right = symbols[1];
    int r = 0, a = 0;
    int step = 1;  // frame positions run up (forward) or down (backward) the arrays
    if (direction > 0) {
        a = findSync(left, L - 20, L - 54, kSync, &polarityVote, &right, 9);
        if (a == 0) return 0;
        if (peakTime(raw, 0, L - a) == anchor) return 0;
        r = a;
    } else {
        const int i = findSync(left, L - 20, L - 54, kMirroredSync, nullptr);
        if (i == 0) return 0;
        r = i + 19;
        if (peakTime(raw, 0, L - r) == anchor) return 0;
        // The right frame starts at the right peak just before the left frame's start in
        // time, as the forward frames pair them.
        a = alignedIndex(1, r, false);
        step = -1;
        if (a - 15 < 2 || a > L - 1) return 0;
    }
    ++peaksSinceAccepted;
    const auto leftFlag = [&](int p) { return strong[0][r + step * p]; };
    const auto rightFlag = [&](int p) { return strong[1][a + step * p]; };
    const auto rightSymbol = [&](int p) { return right[a + step * p]; };
    for (int p = 0; p < 4; ++p)
        if (rightSymbol(9 + p) != kSync[p]) return 0;

    int32_t word = 0;
    int dataParity = 0;
    for (int p = 4; p < 16; ++p) {
        word = word << 1 | leftFlag(p);
        dataParity ^= leftFlag(p);
    }
    for (int p = 0; p < 7; ++p) {
        word = word << 1 | rightFlag(p);
        dataParity ^= rightFlag(p);
    }
    int leftParity = 0;
    for (int p = 4; p < 15; ++p) leftParity ^= leftFlag(p);
    int tailParity = leftFlag(15);
    for (int p = 0; p < 7; ++p) tailParity ^= rightFlag(p);
    int allParity = 0;
    for (int p = 0; p < 16; ++p) allParity ^= leftFlag(p);
    for (int p = 0; p < 15; ++p) allParity ^= rightFlag(p);
    if (rightFlag(7) != dataParity || rightFlag(8) != leftParity || rightFlag(13) != tailParity ||
        rightFlag(15) != allParity)
        return 0;

    codeA = word;
    anchor = peakTime(raw, 0, L - r);
    position = static_cast<int32_t>(constants().msPerCycle * 16 * word * 48);
    return r;
}

int TableDecoder::decodeKind5(int32_t& position) {
    const int L = ringLength;
    int v;
    int32_t a = 0;
    if (direction == 1) {
        if (!readWord(18, 2, -1, 31, a)) return 0;
        v = L - 25;
    } else {
        if (!readWord(74, -2, 1, 22, a)) return 0;
        v = L - 2;
    }
    codeA = a;
    codeB = codeC = 0;
    anchor = peakTime(raw, 0, L - v);
    const TimecodeTable* t = table();
    position = t ? t->lookup(a) : 0;
    return v;
}

bool TableDecoder::readPair(int start, int step, int32_t& first, int32_t& second) const {
    first = second = 0;
    for (int m = 0; m < 62; ++m) {
        const int j = start + 2 * step * m;
        if (bits[j] != bits[j - step]) return false;
        if (m < 31)
            first |= bits[j] << m;
        else
            second |= bits[j] << (m - 31);
    }
    return true;
}

int TableDecoder::decodeKind6(int32_t& position) {
    const int L = ringLength;
    int v;
    int32_t a, b, c, d;
    if (direction == 1 && peaksSinceAccepted >= 16) {
        if (!readPair(26, 1, a, b) || !readPair(24, 1, c, d)) return 0;
        anchor = peakTime(raw, 0, 63);
        v = L - 63;
    } else if (direction == -1 && peaksSinceAccepted >= 8) {
        if (!readPair(144, -1, a, b) || !readPair(146, -1, c, d)) return 0;
        anchor = peakTime(raw, 0, 2);
        v = L - 2;
    } else {
        ++peaksSinceAccepted;
        return 0;
    }
    codeA = a;
    codeB = b;
    codeC = c;
    codeD = d;
    const TimecodeTable* t = table();
    position = t ? sideVoted(traktorPosition(t->lookup(a, b), t->lookup(c, d))) : 0;
    return v;
}

int32_t TableDecoder::sideVoted(int32_t p) {
    if (p == 0) return 0;
    if (p > kSecondSide) {
        sideVote = std::min(sideVote + 1, 10);
        if (sideVote < 0) return 0;
    } else {
        sideVote = std::max(sideVote - 1, -10);
        if (sideVote > 0) return 0;
    }
    return p;
}
