#pragma once
// Generated rhythm tracks for the beat-detection tests and the analysis benchmark: mono
// 16-bit scale samples with one onset per beat over quiet white noise, and the onset
// times, so results are checked against what was put in.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

enum class BeatSound {
    Click,  // 4 ms broadband burst, decaying
    Kick,   // a falling 150 -> 50 Hz sine with a 120 ms decay
    Hat,    // a 6 kHz tone burst with a smooth envelope, nothing below 1 kHz; its level
            // follows an eight-beat pattern, so only the true tempo repeats after 8 and
            // 16 beats
};

struct BeatTrack {
    std::vector<float> samples;
    std::vector<double> onsetFrames;
};

inline BeatTrack makeBeatTrack(double bpm, double seconds, BeatSound sound, double rate = 44100,
                               double noiseLevel = 300, unsigned seed = 7) {
    BeatTrack t;
    const size_t n = static_cast<size_t>(seconds * rate);
    t.samples.assign(n, 0.0f);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0, static_cast<float>(noiseLevel));
    for (auto& s : t.samples) s = noise(rng);
    const double period = rate * 60 / bpm;
    constexpr double kHatPattern[8] = {1, 0.35, 0.6, 0.35, 0.8, 0.35, 0.6, 0.5};
    int beat = 0;
    // The first beat comes after a quarter second, so the analysis has a settled start.
    for (double at = rate / 4; at < n; at += period, ++beat) {
        const size_t start = static_cast<size_t>(std::llround(at));
        t.onsetFrames.push_back(static_cast<double>(start));
        const size_t len = static_cast<size_t>(rate * (sound == BeatSound::Kick ? 0.25 : 0.06));
        double phase = 0;
        for (size_t i = 0; i < len && start + i < n; ++i) {
            const double s = i / rate;
            double v = 0;
            switch (sound) {
                case BeatSound::Click:
                    v = 20000 * std::exp(-s / 0.004) * (noise(rng) / noiseLevel);
                    break;
                case BeatSound::Kick: {
                    const double hz = 50 + 100 * std::exp(-s / 0.03);
                    phase += 2 * M_PI * hz / rate;
                    v = 24000 * std::exp(-s / 0.12) * std::sin(phase);
                    break;
                }
                case BeatSound::Hat: {
                    const double env = std::sin(M_PI * s / 0.06);
                    v = 12000 * kHatPattern[beat % 8] * env * env * std::sin(2 * M_PI * 6000 * s);
                    break;
                }
            }
            t.samples[start + i] += static_cast<float>(v);
        }
    }
    for (auto& s : t.samples) s = std::fmax(-32767.0f, std::fmin(32767.0f, s));
    return t;
}

}  // namespace testsupport
