#include "dsp/fft.h"

#include <algorithm>

double bpm_detection::getParameter(int id) const {
    if (id < 0 || id >= kParameterCount) return 0;
    return parameters[id].load(std::memory_order_relaxed);
}

void bpm_detection::setParameter(int id, double value) {
    if (id < 0 || id >= kParameterCount) return;
    parameters[id].store(value, std::memory_order_relaxed);
}

void bpm_detection::reset() {
    for (auto& p : parameters) p.store(0, std::memory_order_relaxed);
}

fft::fft(double rate) : sampleRate(rate > 0 ? rate : 44100) {}

void fft::setParameter(int id, double value) {
    switch (id) {
        case 1:
            bufferCount.store(std::max(1, static_cast<int>(value)));
            break;
        case 3:
            if (value > 0) {
                sampleRate.store(value);
                detection.setParameter(3, value);
            }
            break;
        case 4:
            bpmOn.store(value > 0.5);
            break;
        default:
            break;
    }
}

double fft::getParameter(int id) const {
    switch (id) {
        case 1:
            return bufferCount.load();
        case 3:
            return sampleRate.load();
        case 4:
            return bpmOn.load() ? 1 : 0;
        default:
            return 0;
    }
}

void fft::reset() {
    // The rate and options survive; what was learnt from the old track does not.
    const double rate = detection.getParameter(3);
    detection.reset();
    detection.setParameter(3, rate);
    sampleCounter.store(0);
}

int fft::addSampleAt(uint32_t position, float) {
    sampleCounter.store(static_cast<int64_t>(position));
    return 0;
}

int fft::getSpectrum(float*, int, int) {
    return -1;
}

float fft::getBpm() const {
    double bpm = detection.getParameter(0);
    return bpm > 0 && bpm <= 300 ? static_cast<float>(bpm) : 0.0f;
}

int fft::getBpmConfidence() const {
    return static_cast<int>(detection.getParameter(1));
}
