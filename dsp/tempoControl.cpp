#include "dsp/tempoControl.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Format.h"
#include "dsp/SampleMath.h"

namespace {
// The ring: 940 frames at 48 kHz, the same time at any rate.
constexpr double kRingAt48000 = 940;
// How close (in frames) the reader may come to the writer before the jump.
constexpr double kCatchUpGap = 2.4;
constexpr double kFallBackGap = 1.9;

// A position one ring length or more ahead brought back into the ring.
double wrapForward(double position, int n) {
    if (position >= n) position -= n;
    if (position >= n) position = wrapValue(position, n);
    return position;
}
}  // namespace

tempoControl::tempoControl(double rate, double r, bool six)
    : sampleRate(rate), ratio(r), sixPoint(six) {
    band.length = std::max(6, static_cast<int>(rate * kRingAt48000 / 48000));
    for (auto& ring : band.rings) ring.assign(size_t(band.length), 0.0f);
    band.fadeUp = band.length / 6;
    band.fadeDown = band.length / 4;
}

void tempoControl::process(float* left, float* right) {
    readFrame(band, left, right);
}

float tempoControl::ringSample(const Band& b, int channel, long long index) const {
    return b.rings[channel][size_t(wrapSum(index, 0, b.length))];
}

float tempoControl::readLinear(const Band& b, int channel, double position) const {
    const long long i = static_cast<long long>(position);
    const float y0 = ringSample(b, channel, i);
    const float y1 = ringSample(b, channel, i + 1);
    return float(y0 + (y1 - y0) * (position - double(i)));
}

float tempoControl::readAt(Band& b, int channel, double position) {
    if (sixPoint)
        return b.interpolators[channel].read(b.rings[channel].data(), 1, b.length, position);
    return readLinear(b, channel, position);
}

int tempoControl::findSplice(const Band& b, int first, int end, int count) const {
    const int n = b.length;
    const float* left = b.rings[0].data();
    const float* right = b.rings[1].data();
    int best = first;
    double bestSum = std::numeric_limits<double>::infinity();
    for (int i = first; i < end; ++i) {
        double a = b.readPosition;
        double c = wrapForward(b.readPosition + i, n);
        double sum = 0;
        for (int k = 0; k < count; ++k) {
            const size_t ia = size_t(a), ib = size_t(c);
            const double dl = double(left[ia]) - left[ib];
            const double dr = double(right[ia]) - right[ib];
            sum += dl * dl + dr * dr;
            a = wrapForward(a + ratio, n);
            c = wrapForward(c + ratio, n);
        }
        // Only a strictly smaller sum replaces: the first of equal matches stays.
        if (sum < bestSum) {
            bestSum = sum;
            best = i;
        }
    }
    return best;
}

void tempoControl::crossfade(Band& b, int framesLeft, int fadeLength, float* left, float* right) {
    const float k = float(framesLeft) / float(fadeLength);
    const double spliced = b.readPosition + b.splice;
    *left = readAt(b, 0, spliced) * (1 - k) + *left * k;
    *right = readAt(b, 1, spliced) * (1 - k) + *right * k;
}

void tempoControl::readFrame(Band& b, float* left, float* right) {
    const int n = b.length;
    const int w = b.writeIndex;
    double& p = b.readPosition;
    b.rings[0][size_t(w)] = *left;
    b.rings[1][size_t(w)] = *right;
    float outLeft = readAt(b, 0, p);
    float outRight = readAt(b, 1, p);

    if (ratio > 1) {
        // The reader gains on the writer.
        const float gap = float((p > w ? w + n : w) - p);
        const int framesLeft = saturatingInt((gap - kCatchUpGap) / (ratio - 1));
        if (framesLeft < b.fadeUp) {
            if (b.splice == -1)
                b.splice =
                    findSplice(b, saturatingInt(gap + 5), saturatingInt(n / 2 + gap), framesLeft);
            crossfade(b, framesLeft, b.fadeUp, &outLeft, &outRight);
        }
        if (w > p - 3 && p + ratio >= w - 2) {
            p += b.splice;
            if (p > n) p -= n;
            b.splice = -1;
        }
    } else if (ratio < 1) {
        // The writer gains on the reader.
        const float gap = float((w > p ? p + n : p) - w);
        const int framesLeft = saturatingInt((gap - kFallBackGap) / (1 - ratio));
        if (framesLeft < b.fadeDown) {
            if (b.splice == -1)
                b.splice = findSplice(b, saturatingInt(n / 3 + gap), saturatingInt(n / 2 + gap),
                                      framesLeft);
            crossfade(b, framesLeft, b.fadeDown, &outLeft, &outRight);
        }
        if (p > w + 2 && w + 3 >= p + ratio) {
            p += b.splice;
            if (p > n) p -= n;
            b.splice = -1;
        }
    }

    if (++b.writeIndex == n) b.writeIndex = 0;
    p += ratio;
    // The fraction is dropped at the end of the ring.
    if (p >= n) p = 0;
    *left = outLeft;
    *right = outRight;
}

void tempoControl::clearState() {
    for (auto& ring : band.rings) std::fill(ring.begin(), ring.end(), 0.0f);
}
