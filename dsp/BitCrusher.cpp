#include "dsp/BitCrusher.h"

#include <cmath>

#include "dsp/SampleMath.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
// The first knee at 0.9 x 32767 (as a float), the second at full scale.
constexpr double kFirstKnee = 29490.30078125;
constexpr double kSecondKnee = 32767;
// The fold-back of a strong drive: the double of single-precision 2.66.
constexpr double kStrongDriveDivisor = 2.6600000858306885;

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
        const float q = float(std::pow(2.0, double(depth) - 1) / 32767);
        l = std::trunc(l * q) / q;
        r = std::trunc(r * q) / q;
    }
    *left = l;
    *right = r;
}

void BitCrusher::clearState() {
    holdCounter = 0;
    heldLeft = 0;
    heldRight = 0;
}
