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

// --- grooves: the tempo set ----------------------------------------------------------------
// Whole rhythms rather than one sound per beat, the kinds that lead a tempo finder astray:
// swing puts onsets at two thirds of a beat, a walking bass changes pitch on every beat with
// no kick under it, and ghost notes sit between the accented clicks.
enum class Groove {
    FourOnTheFloor,  // kick on every beat, open hat on the off-beats, clap on 2 and 4
    SwungHatsWalkingBass,  // hats on the beat and the swung eighth, a plucked bass note a
                           // beat, no kick
    AccentedClicksSwungGhosts,  // a click a beat, the first of a bar loudest, quiet clicks on
                                // the swung eighths
};

inline const char* grooveName(Groove g) {
    switch (g) {
        case Groove::FourOnTheFloor:
            return "four";
        case Groove::SwungHatsWalkingBass:
            return "swing";
        case Groove::AccentedClicksSwungGhosts:
            return "ghosts";
    }
    return "";
}

// White noise of unit variance, uniform, from a plain congruential generator: the set is
// made on every test run, in unoptimised builds too.
struct WhiteNoise {
    uint32_t state;
    float operator()() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state) >> 8) * (1.7320508f / 8388608);
    }
};

inline BeatTrack makeGrooveTrack(double bpm, double seconds, Groove groove, double rate = 44100,
                                 unsigned seed = 11) {
    BeatTrack t;
    const size_t n = static_cast<size_t>(seconds * rate);
    t.samples.assign(n, 0.0f);
    WhiteNoise white{seed};
    for (auto& s : t.samples) s = 150 * white();
    const double period = rate * 60 / bpm;
    auto add = [&](double at, double length, auto&& voice) {
        const size_t start = static_cast<size_t>(std::llround(at));
        const size_t len = static_cast<size_t>(length * rate);
        for (size_t i = 0; i < len && start + i < n; ++i)
            t.samples[start + i] += static_cast<float>(voice(i / rate));
    };
    // A high-passed noise burst: noise minus its own two-sample average.
    auto hat = [&](double level, double decay) {
        return [&, level, decay, prev = 0.0f](double s) mutable {
            const float w = white();
            const double v = level * std::exp(-s / decay) * (w - prev) * 0.5;
            prev = w;
            return v;
        };
    };
    // A walking line over two bars, in Hz (A1 up to E2 and back).
    constexpr double kWalk[8] = {55, 61.7, 65.4, 73.4, 82.4, 73.4, 65.4, 61.7};
    const double swung = 2.0 / 3;
    int beat = 0;
    for (double at = rate / 4; at < n; at += period, ++beat) {
        t.onsetFrames.push_back(std::round(at));
        const bool barStart = beat % 4 == 0;
        switch (groove) {
            case Groove::FourOnTheFloor: {
                add(at, 0.25, [phase = 0.0, rate](double s) mutable {
                    phase += 2 * M_PI * (50 + 100 * std::exp(-s / 0.03)) / rate;
                    return 20000 * std::exp(-s / 0.12) * std::sin(phase);
                });
                add(at + period / 2, 0.12, hat(5000, 0.04));
                if (beat % 2 == 1) add(at, 0.2, hat(9000, 0.05));
                break;
            }
            case Groove::SwungHatsWalkingBass: {
                const double hz = kWalk[beat % 8];
                const double length = period / rate * 0.95;
                add(at, length, [hz, length](double s) {
                    const double attack = std::fmin(1.0, s / 0.03);
                    const double release = std::fmin(1.0, (length - s) / 0.01);
                    return 6000 * attack * release * std::exp(-s / 0.35) *
                           (std::sin(2 * M_PI * hz * s) + 0.3 * std::sin(4 * M_PI * hz * s));
                });
                add(at, 0.08, hat(barStart ? 7000 : 5500, 0.025));
                add(at + period * swung, 0.06, hat(5000, 0.02));
                break;
            }
            case Groove::AccentedClicksSwungGhosts: {
                const double level = barStart ? 20000 : 11000;
                add(at, 0.03, [&, level](double s) {
                    return level * std::exp(-s / 0.004) * white();
                });
                add(at + period * swung, 0.03,
                    [&](double s) { return 9500 * std::exp(-s / 0.004) * white(); });
                break;
            }
        }
    }
    for (auto& s : t.samples) s = std::fmax(-32767.0f, std::fmin(32767.0f, s));
    return t;
}

struct TempoCase {
    Groove groove;
    double bpm;
};

// Every track of the set lasts this long: shorter than a song, so the detector must settle
// early.
constexpr double kTempoSetSeconds = 30;

// The tempo set: every groove at tempos from 70 to 180 BPM, many of them off the
// 0.1 BPM grid a coarse search would snap to.
inline std::vector<TempoCase> tempoSet() {
    constexpr double kTempos[] = {70,  74.5,  80,  84.3,  88,  92.7,  96,  100.4, 105,
                                  110, 114.6, 118, 120.9, 123.5, 126, 128, 130,  133.3,
                                  135, 138.2, 142, 146.6, 150, 155.5, 160, 165, 171.2,
                                  175, 180};
    std::vector<TempoCase> set;
    for (Groove g : {Groove::FourOnTheFloor, Groove::SwungHatsWalkingBass,
                     Groove::AccentedClicksSwungGhosts})
        for (double bpm : kTempos) set.push_back({g, bpm});
    return set;
}

// The tempo, its half or its double, whichever lies nearest a reading: a DJ sees 70 and
// 140 BPM as the same tempo.
inline double nearestOctave(double found, double bpm) {
    double best = bpm;
    for (double m : {0.5, 2.0})
        if (std::fabs(std::log(found / (bpm * m))) < std::fabs(std::log(found / best)))
            best = bpm * m;
    return best;
}

// How a tempo finder did on the set: readings within 4 % and within 0.05 BPM.
struct TempoScore {
    int within4 = 0, exact = 0, total = 0;
    void add(double found, double bpm) {
        ++total;
        if (!(found > 0)) return;
        const double want = nearestOctave(found, bpm);
        within4 += std::fabs(found - want) <= 0.04 * want;
        exact += std::fabs(found - want) <= 0.05;
    }
};

}  // namespace testsupport
