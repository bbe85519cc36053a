#pragma once
// A wide table of generated pieces for judging a tempo finder: drums and bass in three
// meters, five grooves and several kinds of played timing, at tempos from 60 to 200 BPM
// over noise of several seeds. Every piece is made from its case alone, so a table made
// twice is the same to the sample.
//
// The table has two parts. The tuning part may be looked at while a finder is worked on;
// the held-out part is only ever scored as a whole, so its figure says how the finder
// does on music it was not shaped around.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/BeatTracks.h"

namespace testsupport {

// The beat is what a DJ taps: the quarter note in 4/4 and 3/4, the dotted quarter in 6/8.
enum class Meter { FourFour, ThreeFour, SixEight };
enum class TableGroove {
    FourOnTheFloor,  // kick on every beat, open hats between, a clap or bass off the beat
    Backbeat,        // kick on the bar's first half, snare on its second, hats on eighths
    KickOnOne,       // one kick a bar, hats between the beats and nothing on them
    NoKick,          // a walking bass a beat and hats on the eighths, no drum below them
    Broken,          // kicks off the beat, a snare on a beat, hats on eighths
};
enum class Timing {
    Metronomic,
    Jitter,  // every note off its place by a few milliseconds
    Swing,   // the eighths between the beats played at two thirds of the beat
    Ghosts,  // quiet snare notes on random sixteenths
    Drift,   // the tempo rises by 3 % over the piece
    Played,  // jitter, swing and ghosts together
};

inline const char* meterName(Meter m) {
    static const char* names[] = {"4/4", "3/4", "6/8"};
    return names[int(m)];
}
inline const char* tableGrooveName(TableGroove g) {
    static const char* names[] = {"four", "backbeat", "kick-on-one", "no-kick", "broken"};
    return names[int(g)];
}
inline const char* timingName(Timing t) {
    static const char* names[] = {"metronomic", "jitter", "swing", "ghosts", "drift", "played"};
    return names[int(t)];
}

struct TableCase {
    Meter meter;
    TableGroove groove;
    Timing timing;
    double bpm;  // the mean tempo of the beat
    unsigned seed;
    bool heldOut;
};

constexpr double kTablePieceSeconds = 24;

// Eight pieces per meter and groove, four in each part. The timings rotate through the
// cells so that both parts hold every timing; three in eight are metronomic.
inline std::vector<TableCase> tempoTable() {
    constexpr Timing kTimings[8] = {Timing::Metronomic, Timing::Metronomic, Timing::Jitter,
                                    Timing::Swing,      Timing::Metronomic, Timing::Ghosts,
                                    Timing::Drift,      Timing::Played};
    std::vector<TableCase> table;
    int cell = 0;
    for (Meter m : {Meter::FourFour, Meter::ThreeFour, Meter::SixEight})
        for (TableGroove g : {TableGroove::FourOnTheFloor, TableGroove::Backbeat,
                              TableGroove::KickOnOne, TableGroove::NoKick, TableGroove::Broken}) {
            for (int part = 0; part < 2; ++part)
                for (int i = 0; i < 4; ++i) {
                    const unsigned seed =
                        1000u * unsigned(cell) + 100u * unsigned(part) + unsigned(i) + 1;
                    std::mt19937 rng(seed);
                    // Tempos spread evenly in ratio, off any round grid. A 6/8 beat above
                    // 150 would put its eighths closer than 133 ms, quicker than that feel is
                    // played; below 60 a DJ counts the eighths, not the bar's halves.
                    const double high = m == Meter::SixEight ? 150 : 200;
                    std::uniform_real_distribution<double> u(std::log(60.0), std::log(high));
                    const double bpm = std::round(std::exp(u(rng)) * 100) / 100;
                    table.push_back(
                        {m, g, kTimings[(2 * i + part + cell) % 8], bpm, seed, part == 1});
                }
            ++cell;
        }
    return table;
}

inline std::string caseName(const TableCase& c) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %s %.2f", meterName(c.meter), tableGrooveName(c.groove),
                  timingName(c.timing), c.bpm);
    return text;
}

namespace table_detail {

enum class Voice { Kick, Snare, Hat, OpenHat, Bass };
struct Hit {
    double beat;  // within the bar
    Voice voice;
    double level;
};

// The notes of one bar. Positions are in beats; a 6/8 bar is two beats of three eighths.
inline std::vector<Hit> bar(Meter m, TableGroove g) {
    using V = Voice;
    const int beats = m == Meter::FourFour ? 4 : m == Meter::ThreeFour ? 3 : 2;
    const int perBeat = m == Meter::SixEight ? 3 : 2;
    std::vector<Hit> hits;
    auto eighths = [&](double onBeat, double between) {
        for (int e = 0; e < beats * perBeat; ++e)
            hits.push_back({double(e) / perBeat, V::Hat, e % perBeat == 0 ? onBeat : between});
    };
    auto offBeats = [&](V v, double level) {
        for (int b = 0; b < beats; ++b)
            for (int e = 1; e < perBeat; ++e) hits.push_back({b + double(e) / perBeat, v, level});
    };
    switch (g) {
        case TableGroove::FourOnTheFloor:
            for (int b = 0; b < beats; ++b) hits.push_back({double(b), V::Kick, 1});
            offBeats(V::OpenHat, 0.8);
            offBeats(V::Bass, 0.6);
            for (int b = 1; b < beats; b += 2) hits.push_back({double(b), V::Snare, 0.7});
            break;
        case TableGroove::Backbeat:
            // 4/4: kick 1 and 3, snare 2 and 4; 3/4: kick 1, snare 2 and 3; 6/8: kick on
            // the first beat, snare on the second.
            for (int b = 0; b < beats; ++b) {
                const bool kick = m == Meter::FourFour ? b % 2 == 0 : b == 0;
                hits.push_back({double(b), kick ? V::Kick : V::Snare, 1});
                if (kick) hits.push_back({double(b), V::Bass, 0.7});
            }
            eighths(0.7, 0.5);
            break;
        case TableGroove::KickOnOne:
            hits.push_back({0, V::Kick, 1});
            offBeats(V::Hat, 0.8);
            if (m == Meter::SixEight)  // an open hat marks the second beat
                hits.push_back({1, V::OpenHat, 0.8});
            break;
        case TableGroove::NoKick:
            for (int b = 0; b < beats; ++b) hits.push_back({double(b), V::Bass, b == 0 ? 1 : 0.8});
            eighths(0.8, 0.5);
            break;
        case TableGroove::Broken:
            // Kicks on and off the beat, snares on beats: 4/4 kick 1, 2a, 3& and snare 2, 4;
            // 3/4 kick 1, 2a and snare 3; 6/8 kicks on the first, third and sixth eighths
            // and the snare on the second beat.
            if (m == Meter::FourFour)
                for (Hit h : {Hit{0, V::Kick, 1}, Hit{1.75, V::Kick, 0.7}, Hit{2.5, V::Kick, 0.8},
                              Hit{1, V::Snare, 1}, Hit{3, V::Snare, 1}})
                    hits.push_back(h);
            else if (m == Meter::ThreeFour)
                for (Hit h : {Hit{0, V::Kick, 1}, Hit{1.75, V::Kick, 0.8}, Hit{2, V::Snare, 1}})
                    hits.push_back(h);
            else
                for (Hit h : {Hit{0, V::Kick, 1}, Hit{2.0 / 3, V::Kick, 0.7},
                              Hit{5.0 / 3, V::Kick, 0.8}, Hit{1, V::Snare, 1}})
                    hits.push_back(h);
            eighths(0.6, 0.45);
            break;
    }
    return hits;
}

}  // namespace table_detail

// One piece of the table: the first beat after a quarter second, the mix on the 16-bit
// scale.
inline std::vector<float> makeTablePiece(const TableCase& c, double seconds = kTablePieceSeconds,
                                         double rate = 44100) {
    using namespace table_detail;
    const size_t n = size_t(seconds * rate);
    std::vector<float> out(n, 0.0f);
    std::mt19937 rng(c.seed * 7919u + 17u);
    std::uniform_real_distribution<double> unit(0, 1);
    WhiteNoise white{c.seed * 2654435761u + 1};
    const double noiseLevel = 100 + 400 * unit(rng);
    for (auto& s : out) s = float(noiseLevel * white());

    const int beats = c.meter == Meter::FourFour ? 4 : c.meter == Meter::ThreeFour ? 3 : 2;
    const int perBeat = c.meter == Meter::SixEight ? 3 : 2;
    // The beat's time: steady, or with a tempo rising linearly in time from 1.5 % under
    // the mean to 1.5 % over it (the beat count is the integral of the tempo).
    const double start = 0.25;
    const double span = seconds - start;
    const double drift = c.timing == Timing::Drift ? 0.03 : 0;
    const double t0 = c.bpm / 60 * (1 - drift / 2), k = c.bpm / 60 * drift / span;
    auto timeOf = [&](double beat) {
        if (k == 0) return start + beat / t0;
        return start + (-t0 + std::sqrt(t0 * t0 + 2 * k * beat)) / k;
    };
    const bool swung = c.timing == Timing::Swing || c.timing == Timing::Played;
    const bool ghosts = c.timing == Timing::Ghosts || c.timing == Timing::Played;
    const double jitter = c.timing == Timing::Jitter   ? 0.006
                          : c.timing == Timing::Played ? 0.004
                                                       : 0;
    std::normal_distribution<double> late(0, 1);

    constexpr double kWalk[8] = {55, 61.7, 65.4, 73.4, 82.4, 73.4, 65.4, 61.7};
    int bassNote = 0;
    auto play = [&](double at, Voice v, double level) {
        const size_t first = size_t(std::llround(at * rate));
        const double length = v == Voice::Kick      ? 0.25
                              : v == Voice::Bass    ? 0.4
                              : v == Voice::Snare   ? 0.2
                              : v == Voice::OpenHat ? 0.2
                                                    : 0.06;
        const double hz = kWalk[bassNote++ % 8];
        double phase = 0;
        float previous = 0;
        for (size_t i = 0; i < size_t(length * rate) && first + i < n; ++i) {
            const double s = i / rate;
            double x = 0;
            switch (v) {
                case Voice::Kick:
                    phase += 2 * M_PI * (50 + 100 * std::exp(-s / 0.03)) / rate;
                    x = 20000 * std::exp(-s / 0.12) * std::sin(phase);
                    break;
                case Voice::Snare:
                    x = 9000 * std::exp(-s / 0.05) * (0.7 * white() + std::sin(2 * M_PI * 190 * s));
                    break;
                case Voice::Hat:
                case Voice::OpenHat: {
                    const float w = white();
                    x = 7000 * std::exp(-s / (v == Voice::Hat ? 0.02 : 0.07)) * (w - previous) *
                        0.5;
                    previous = w;
                    break;
                }
                case Voice::Bass: {
                    const double attack = std::fmin(1.0, s / 0.01);
                    const double release = std::fmin(1.0, (length - s) / 0.01);
                    x = 7000 * attack * release * std::exp(-s / 0.25) *
                        (std::sin(2 * M_PI * hz * s) + 0.3 * std::sin(4 * M_PI * hz * s));
                    break;
                }
            }
            out[first + i] += float(level * x);
        }
    };

    const std::vector<Hit> pattern = bar(c.meter, c.groove);
    for (int b = 0;; ++b) {
        const double barBeat = double(b) * beats;
        if (timeOf(barBeat) >= seconds) break;
        std::vector<Hit> hits = pattern;
        if (ghosts)
            for (int g = 0; g < 2; ++g) {
                const int slot = int(unit(rng) * beats * 4);
                hits.push_back({slot / 4.0, Voice::Snare, 0.2});
            }
        for (const Hit& h : hits) {
            double pos = h.beat;
            const double within = pos - std::floor(pos);
            if (swung && perBeat == 2 && std::fabs(within - 0.5) < 1e-9) pos += 1.0 / 6;
            const double at = timeOf(barBeat + pos) + jitter * late(rng);
            if (at >= 0 && at < seconds) play(at, h.voice, h.level);
        }
    }
    for (auto& s : out) s = std::fmax(-32767.0f, std::fmin(32767.0f, s));
    return out;
}

// A table's score, for one part or cell: within 4 % and 1 % (half and double count), and
// within 0.05 BPM of the metronomic pieces.
struct TableScore {
    int total = 0, within4 = 0, within1 = 0, none = 0;
    int metronomic = 0, exact = 0;
    void add(double found, const TableCase& c) {
        ++total;
        if (c.timing == Timing::Metronomic) ++metronomic;
        if (!(found > 0)) {
            ++none;
            return;
        }
        const double want = nearestOctave(found, c.bpm);
        within4 += std::fabs(found - want) <= 0.04 * want;
        within1 += std::fabs(found - want) <= 0.01 * want;
        if (c.timing == Timing::Metronomic) exact += std::fabs(found - want) <= 0.05;
    }
};

}  // namespace testsupport
