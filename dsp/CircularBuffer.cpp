/*
 * Keeps the latest frames of two channels in one allocation and adds delayed stretches of them to
 * an output. Pushes advance one write index shared by both channels, and reads count back from it,
 * so a delay of the whole ring reaches the oldest frame. The block calls need a successful resize
 * first, since with no frames their loops would not advance. addTaps merges several addFrames
 * passes into one, wrapping each tap on its own.
 */
#include "dsp/CircularBuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "common/Format.h"

CircularBuffer::CircularBuffer(double /*sampleRate*/) {}

bool CircularBuffer::resize(int newFrames) {
    data.reset();
    length = 0;
    index = 0;
    // Dividing INT_MAX keeps the product below from overflowing. length is still 0 on a refusal,
    // and that is what push and read test.
    if (newFrames <= 0 || newFrames > INT_MAX / channels) return false;
    const int floats = newFrames * channels;
    data.reset(new (std::nothrow) float[size_t(floats)]());
    if (!data) return false;
    length = floats;
    return true;
}

void CircularBuffer::push(float a, float b) {
    if (length <= 0) return;
    const int total = frames();
    data[size_t(index)] = a;
    data[size_t(total + index)] = b;
    index = (index + 1) % total;
}

void CircularBuffer::pushFrames(const float* a, const float* b, int count) {
    const int total = frames();
    int at = index;
    // At most two runs: up to the ring's end, then from its start.
    while (count > 0) {
        const int run = std::min(count, total - at);
        std::memcpy(data.get() + size_t(at), a, sizeof(float) * size_t(run));
        std::memcpy(data.get() + size_t(total + at), b, sizeof(float) * size_t(run));
        a += run;
        b += run;
        count -= run;
        at += run;
        if (at == total) at = 0;
    }
    index = at;
}

void CircularBuffer::addFrames(int channel, int from, float gain, float* out, int count) const {
    typedef float Vec4 __attribute__((vector_size(16)));
    const int total = frames();
    // With 10 frames, index 2 and from 5, the reads start at frame 7, go on to 9 and continue at
    // 0. A count above from runs past the newest frame into the oldest ones.
    int at = wrapIndex(index - from, total);
    const float* ring = data.get() + size_t(channel) * size_t(total);
    while (count > 0) {
        const int run = std::min(count, total - at);
        const float* in = ring + at;
        // Four samples a step, each the same product and sum as one at a time.
        int j = 0;
        for (; j + 4 <= run; j += 4) {
            Vec4 x, y;
            // memcpy loads the vector without requiring a 16-byte aligned pointer.
            std::memcpy(&x, in + j, sizeof x);
            std::memcpy(&y, out + j, sizeof y);
            y += x * gain;
            std::memcpy(out + j, &y, sizeof y);
        }
        for (; j < run; ++j) out[j] += in[j] * gain;
        out += run;
        count -= run;
        at += run;
        if (at == total) at = 0;
    }
}

namespace {
// out[j] += in[t][j] x gains[t] for t = 0 .. Taps - 1 in turn, four samples a step, each the
// same products and sums as one tap at a time.
template <int Taps>
void addRuns(const float* const* in, const float* gains, float* out, int run) {
    typedef float Vec4 __attribute__((vector_size(16)));
    int j = 0;
    for (; j + 4 <= run; j += 4) {
        Vec4 y;
        std::memcpy(&y, out + j, sizeof y);
        // The products are added in tap order because float sums depend on it; another order could
        // differ from separate addFrames passes in the last bits.
        for (int t = 0; t < Taps; ++t) {
            Vec4 x;
            std::memcpy(&x, in[t] + j, sizeof x);
            y += x * gains[t];
        }
        std::memcpy(out + j, &y, sizeof y);
    }
    for (; j < run; ++j)
        for (int t = 0; t < Taps; ++t) out[j] += in[t][j] * gains[t];
}
}  // namespace

void CircularBuffer::addTaps(int channel, const int* from, const float* gains, int taps, float* out,
                             int count) const {
    if (taps <= 1 || taps > kMaxTaps) {
        for (int t = 0; t < taps; ++t) addFrames(channel, from[t], gains[t], out, count);
        return;
    }
    const int total = frames();
    const float* ring = data.get() + size_t(channel) * size_t(total);
    int at[kMaxTaps];
    for (int t = 0; t < taps; ++t) at[t] = wrapIndex(index - from[t], total);
    // Runs in which no tap's reads wrap round the ring's end.
    while (count > 0) {
        int run = count;
        // The tap nearest the ring's end bounds the run: with 100 and 30 frames left, 30 are
        // added, then only the second tap returns to 0.
        for (int t = 0; t < taps; ++t) run = std::min(run, total - at[t]);
        const float* in[kMaxTaps];
        for (int t = 0; t < taps; ++t) in[t] = ring + at[t];
        switch (taps) {
            case 2:
                addRuns<2>(in, gains, out, run);
                break;
            case 3:
                addRuns<3>(in, gains, out, run);
                break;
            default:
                addRuns<4>(in, gains, out, run);
                break;
        }
        out += run;
        count -= run;
        for (int t = 0; t < taps; ++t) {
            at[t] += run;
            if (at[t] == total) at[t] = 0;
        }
    }
}

void CircularBuffer::clear() {
    // index can stay where it is, as a ring of zeros reads the same from any position.
    if (data) std::fill(data.get(), data.get() + length, 0.0f);
}

float CircularBuffer::read(int channel, double delay) const {
    const int count = frames();
    if (count <= 0) return 0;
    // The delay's fraction is cut, not interpolated: index 10 and delay 1.5 give 8.5, so frame 8.
    // Index 0 with delay 1 wraps to the last frame.
    double p = index - delay;
    if (p < 0 || p >= count) p = wrapValue(p, count);
    int frame = static_cast<int>(p);
    if (frame >= count) frame = count - 1;
    return data[size_t(channel) * size_t(count) + size_t(frame)];
}
