/*
 * Resamples a stereo stream by sliding a window of two held samples per channel over the input and
 * interpolating at a fractional phase. Each output advances the phase by step, and every whole
 * unit shifts one input in. The held samples and phase carry over, so consecutive calls continue
 * one stream.
 */
#include "audio_io/timecode/LinearResampler.h"

#include <cmath>

int LinearResampler::process(const float* inLeft, const float* inRight, float* outLeft,
                             float* outRight, int* available, int* room, double step) {
    const int inputs = *available, space = *room;
    int consumed = 0, written = 0;
    double phase = phase_;
    auto shiftIn = [&] {
        while (phase >= 1.0 && consumed < inputs) {
            previousLeft_ = currentLeft_;
            currentLeft_ = inLeft[consumed];
            previousRight_ = currentRight_;
            currentRight_ = inRight[consumed];
            ++consumed;
            phase -= 1.0;
        }
    };
    shiftIn();
    // A phase of exactly 1 still lies between the held samples: it yields the current one.
    while (phase <= 1.0 && written < space) {
        const float p = static_cast<float>(phase);
        // Input and output must be separate buffers: from phase 0, the first output is written
        // before the first input is read.
        outLeft[written] = previousLeft_ + (currentLeft_ - previousLeft_) * p;
        outRight[written] = previousRight_ + (currentRight_ - previousRight_) * p;
        ++written;
        phase += step;
        shiftIn();
    }
    // May exceed 1 when input runs out: at step 1, phase 1 yields the current sample and leaves 2,
    // so the next call shifts in two samples before writing.
    phase_ = static_cast<float>(phase);
    *available = consumed;
    *room = written;
    return 0;
}

int LinearResampler::getStateLeft(float* pair, int size) const {
    if (size < 2) return -1;
    pair[0] = previousLeft_;
    pair[1] = currentLeft_;
    return 2;
}

int LinearResampler::getStateRight(float* pair, int size) const {
    if (size < 2) return -1;
    pair[0] = previousRight_;
    pair[1] = currentRight_;
    return 2;
}

// Leaves the phase alone; restoring a snapshot takes both channels' pairs and setPhase.
int LinearResampler::setStateLeft(const float* pair, int size) {
    if (size < 2) return -1;
    previousLeft_ = pair[0];
    currentLeft_ = pair[1];
    return 2;
}

int LinearResampler::setStateRight(const float* pair, int size) {
    if (size < 2) return -1;
    previousRight_ = pair[0];
    currentRight_ = pair[1];
    return 2;
}

void LinearResampler::reset() {
    previousLeft_ = currentLeft_ = previousRight_ = currentRight_ = 0.0f;
    phase_ = 0.0f;
}

int LinearResampler::setPhase(double phase) {
    phase_ = static_cast<float>(phase);
    return 0;
}

int LinearResampler::outputCount(int n, double ratio) const {
    return static_cast<int>(std::floor(n * ratio + phase_));
}
