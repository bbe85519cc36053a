/*
 * Coarsens samples at 16-bit scale: the input is driven, held for several frames, pressed through
 * two knees and cut to fewer amplitude steps. Both process forms share the hold counter, the held
 * pair and the random state, so one can carry on where the other stopped. The held samples are
 * stored after the drive but before the knees and the quantiser, so a new bit depth is heard even
 * in the middle of a hold.
 */
#include "dsp/BitCrusher.h"

#include <algorithm>
#include <cmath>

#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// The first knee at 0.9 x 32767 (as a float), the second at full scale.
constexpr double kFirstKnee = 29490.30078125;
constexpr double kSecondKnee = 32767;
// The fold-back of a strong drive: the double of single-precision 2.66.
constexpr double kStrongDriveDivisor = 2.6600000858306885;

// With drive 2 an input of 20000 arrives as 40000; the first knee leaves about 30541, and dividing
// by 2 / 1.5 gives about 22906. The second knee acts only on driven levels above about 62257. At
// drive 4 the two divisors nearly meet (2.667 and 2.66), so the change of law hardly steps.
float knees(float x, float drive) {
    if (x > kFirstKnee)
        x = float((x - kFirstKnee) / 10 + kFirstKnee);
    else if (x < -kFirstKnee)
        x = float((x + kFirstKnee) / 10 - kFirstKnee);
    if (x > kSecondKnee)
        x = float((x - kSecondKnee) / 20 + kSecondKnee);
    else if (x < -kSecondKnee)
        x = float((x + kSecondKnee) / 20 - kSecondKnee);
    return drive < 4 ? x / (drive / 1.5f) : float(x / kStrongDriveDivisor);
}
}  // namespace

int BitCrusher::nextRandom() {
    randomState = randomState * 1103515245u + 12345u;
    return int((randomState >> 16) & 0x7fff);
}

void BitCrusher::setParameter(int id, double value) {
    switch (id) {
        case 0:
            bits.store(value < 2 ? 2.0f : float(value), kRelaxed);
            break;
        case 1:
            downsample.store(float(value), kRelaxed);
            // The running hold is replaced at once, so a shorter downsample does not wait for a
            // long hold to run out.
            holdLength.store(saturatingInt(value), kRelaxed);
            break;
        case 2:
            overdrive.store(float(value), kRelaxed);
            break;
        default:
            break;
    }
}

double BitCrusher::getParameter(int id) const {
    switch (id) {
        case 0:
            return bits.load(kRelaxed);
        case 1:
            return downsample.load(kRelaxed);
        case 2:
            return overdrive.load(kRelaxed);
        default:
            return 0;
    }
}

void BitCrusher::process(float* left, float* right) {
    float l = *left, r = *right;
    if (holdCounter < INT32_MAX) ++holdCounter;
    const float drive = overdrive.load(kRelaxed);
    if (drive > 1) {
        l *= drive;
        r *= drive;
    }
    if (holdCounter >= holdLength.load(kRelaxed)) {
        const float factor = downsample.load(kRelaxed);
        const int k = saturatingInt(factor);
        holdCounter = 0;
        heldLeft = l;
        heldRight = r;
        int hold = k;
        // A downsample of 2.25 gives 250, which is above 250 of the 1000 remainders, so about one
        // hold in four lasts 3 frames and the others 2.
        if ((factor - float(k)) * 1000 > float(nextRandom() % 1000) && k < INT32_MAX) hold = k + 1;
        holdLength.store(hold, kRelaxed);
    } else {
        l = heldLeft;
        r = heldRight;
    }
    if (drive > 1) {
        l = knees(l, drive);
        r = knees(r, drive);
    }
    const float depth = bits.load(kRelaxed);
    if (depth < 16) {
        // At 2 bits q is 2 / 32767 and the steps are 16383.5 apart: 20000 becomes 16383.5, and a
        // level below one step becomes 0.
        const float q = float(std::pow(2.0, double(depth) - 1) / 32767);
        l = std::trunc(l * q) / q;
        r = std::trunc(r * q) / q;
    }
    *left = l;
    *right = r;
}

void BitCrusher::process(float* const* pair, int frames) {
    const float drive = overdrive.load(kRelaxed);
    const float depth = bits.load(kRelaxed);
    const float factor = downsample.load(kRelaxed);
    const int k = saturatingInt(factor);
    const float fraction = (factor - float(k)) * 1000;
    const float q = depth < 16 ? float(std::pow(2.0, double(depth) - 1) / 32767) : 1;
    // The knees and the quantiser on a held sample: the output of every frame of its hold.
    auto shape = [&](float x) {
        if (drive > 1) x = knees(x, drive);
        if (depth < 16) x = std::trunc(x * q) / q;
        return x;
    };
    const int holdAtStart = holdLength.load(kRelaxed);
    int64_t hold = holdAtStart;
    int64_t count = holdCounter;
    float outLeft = shape(heldLeft), outRight = shape(heldRight);
    float* left = pair[0];
    float* right = pair[1];
    // A new sample is taken on the frame where count + 1 reaches hold: with hold 3 and count 0,
    // two repeats come first. The 64-bit values keep these sums in range.
    for (int i = 0; i < frames;) {
        // The frames that still repeat the held sample, then the one that takes a new one.
        const int repeats =
            int(std::min<int64_t>(std::max<int64_t>(0, hold - count - 1), frames - i));
        std::fill(left + i, left + i + repeats, outLeft);
        std::fill(right + i, right + i + repeats, outRight);
        count += repeats;
        i += repeats;
        if (i == frames) break;
        count = 0;
        heldLeft = drive > 1 ? left[i] * drive : left[i];
        heldRight = drive > 1 ? right[i] * drive : right[i];
        hold = k;
        if (fraction > float(nextRandom() % 1000) && k < INT32_MAX) hold = int64_t(k) + 1;
        left[i] = outLeft = shape(heldLeft);
        right[i] = outRight = shape(heldRight);
        ++i;
    }
    holdCounter = int(std::min<int64_t>(count, INT32_MAX));
    // A downsample set from another thread during the block wins over the block's own hold.
    int expected = holdAtStart;
    holdLength.compare_exchange_strong(expected, int(hold), kRelaxed);
}

void BitCrusher::clearState() {
    holdCounter = 0;
    heldLeft = 0;
    heldRight = 0;
}
