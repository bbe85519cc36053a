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
