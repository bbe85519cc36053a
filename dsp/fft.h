#pragma once
// The spectrum and BPM analyser an engine feeds from its loading thread, as far as the
// engine needs it today: its parameters, its reset and its BPM detector's parameters.
// The spectrum frames and the BPM detection itself are not built yet: addSampleAt
// accepts samples and reports no completed frame, getSpectrum reports nothing new,
// and the BPM reads 0 with confidence 0.
#include <atomic>
#include <cstdint>

class bpm_detection {
public:
    static constexpr int kParameterCount = 8;
    // Ids 0 BPM, 1 confidence, 5 and 6 the two detection option flags.
    double getParameter(int id) const;
    void setParameter(int id, double value);
    void reset();

private:
    std::atomic<double> parameters[kParameterCount] = {};
};

class fft {
public:
    explicit fft(double sampleRate);

    // Ids: 1 buffer count, 3 sample rate (passed on to the BPM detector), 4 BPM
    // detection on (value > 0.5) or off.
    void setParameter(int id, double value);
    double getParameter(int id) const;
    // Clears the BPM detector and the spectrum history.
    void reset();
    // Adds one mono sample at a frame position; negative when refused, positive when a
    // spectrum frame was completed, 0 otherwise.
    int addSampleAt(uint32_t position, float sample);
    // Copies the latest spectrum frame of `bands` bands; -1 when it is the same frame
    // as at the previous call.
    int getSpectrum(float* out, int bands, int latencyMs);
    float getBpm() const;
    int getBpmConfidence() const;
    bpm_detection* getBpmDetection() { return &detection; }

private:
    std::atomic<double> sampleRate;
    std::atomic<int> bufferCount{1};
    std::atomic<bool> bpmOn{true};
    std::atomic<int64_t> sampleCounter{0};
    bpm_detection detection;
};
