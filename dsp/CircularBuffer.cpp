#include "dsp/CircularBuffer.h"

#include <algorithm>
#include <climits>
#include <new>

#include "common/Format.h"

CircularBuffer::CircularBuffer(double /*sampleRate*/) {}

bool CircularBuffer::resize(int newFrames) {
    data.reset();
    length = 0;
    index = 0;
    if (newFrames <= 0 || newFrames > INT_MAX / channels) return false;
    const int floats = newFrames * channels;
    data.reset(new (std::nothrow) float[size_t(floats)]());
    if (!data) return false;
    length = floats;
    return true;
}

void CircularBuffer::push(float a, float b) {
    if (length <= 0) return;
    data[size_t(index)] = a;
    data[size_t(index) + 1] = b;
    index = (index + 2) % length;
}

void CircularBuffer::pushFrames(const float* a, const float* b, int count) {
    const int total = frames();
    int at = index / channels;
    // At most two runs: up to the ring's end, then from its start.
    while (count > 0) {
        const int run = std::min(count, total - at);
        float* out = data.get() + size_t(channels * at);
        for (int j = 0; j < run; ++j) {
            out[2 * j] = a[j];
            out[2 * j + 1] = b[j];
        }
        a += run;
        b += run;
        count -= run;
        at += run;
        if (at == total) at = 0;
    }
    index = channels * at;
}

void CircularBuffer::addFrames(int channel, int from, float gain, float* out, int count) const {
    const int total = frames();
    int at = wrapIndex(index / channels - from, total);
    while (count > 0) {
        const int run = std::min(count, total - at);
        const float* in = data.get() + size_t(channels * at + channel);
        for (int j = 0; j < run; ++j) out[j] += in[2 * j] * gain;
        out += run;
        count -= run;
        at += run;
        if (at == total) at = 0;
    }
}

void CircularBuffer::clear() {
    if (data) std::fill(data.get(), data.get() + length, 0.0f);
}

float CircularBuffer::read(int channel, double delay) const {
    const int count = frames();
    if (count <= 0) return 0;
    double p = index / channels - delay;
    if (p < 0 || p >= count) p = wrapValue(p, count);
    int frame = static_cast<int>(p);
    if (frame >= count) frame = count - 1;
    return data[size_t(channel + channels * frame)];
}
