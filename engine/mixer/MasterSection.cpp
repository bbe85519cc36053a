#include "engine/mixer/MasterSection.h"

#include <algorithm>
#include <cmath>

namespace {

// Each curve is scale x (1 - x) on the falling side and scale x x on the rising one, or the
// square roots of those for the equal-power fade. A scale above 1 holds full level over the
// outer part of the travel.
struct CrossfaderCurve {
    double scale;
    bool squareRoot;
};

constexpr CrossfaderCurve kCrossfaderCurves[] = {
    {2.0, false},  // kCrossfaderCurveFullMiddle
    {1.0, false},  // kCrossfaderCurveLinear
    {1.5, false},  // kCrossfaderCurveOuterThird
    {1.0, true},   // kCrossfaderCurveEqualPower
};
constexpr int kCrossfaderCurveCount = sizeof(kCrossfaderCurves) / sizeof(kCrossfaderCurves[0]);

// The spectrum is recomputed at most this often; draws in between get the last arrays.
constexpr double kSpectrumIntervalMs = 10;
// Per-computation decay of the display peaks (0.99998 as a float).
constexpr float kSpectrumPeakDecay = 0.99998f;
constexpr float kSpectrumPeakMin = 1e-5f;
constexpr float kSpectrumPeakMax = 999999.0f;

}  // namespace

double computeCrossfaderGain(double x, int curve, int side, int crossfaderCurve,
                             double crossfaderShape) {
    if (side <= kCrossfaderSideNone) return 1;
    if (side == kCrossfaderSideMuted) return 0;
    if (curve < 0) curve = crossfaderCurve;
    if (curve < 0 || curve >= kCrossfaderCurveCount) return 0;

    // A position past an end means that end; without this the equal-power curve would take
    // the square root of a negative number and hand NaN to the gain ramps.
    x = std::isnan(x) ? 0.5 : std::clamp(x, 0.0, 1.0);
    const CrossfaderCurve& c = kCrossfaderCurves[curve];
    double base = side == kCrossfaderSideLeft ? 1 - x : x;
    if (c.squareRoot) base = std::sqrt(base);
    base *= c.scale;
    // A side at its far end is silent whatever the steepness (0 x an infinite k is not).
    if (base <= 0) return 0;

    const double shape = std::isnan(crossfaderShape) ? 0 : crossfaderShape;
    const double k = 1 + 10 * shape;
    return std::clamp(base * k, 0.0, 1.0);
}

DeckGainTargets computeDeckGainTargets(double crossfaderGain, double masterVolume, double cueMix,
                                       double deckVolume, double deckSecondVolume, double pan,
                                       double cueLevel) {
    const double p = std::isnan(pan) ? 0 : std::clamp(pan, 0.0, 1.0);
    const double front = p < 0.5 ? 1 : 1 - 2 * (p - 0.5);
    const double rear = p < 0.5 ? 2 * p : 1;

    DeckGainTargets t;
    t.master = crossfaderGain * masterVolume * deckVolume * front;
    t.rear = p == 0 ? masterVolume * deckSecondVolume
                    : crossfaderGain * masterVolume * deckVolume * rear;
    t.cue = std::max(cueMix * t.master, cueLevel);
    return t;
}

int equaliserModeForEqType(int eqType) {
    if (eqType == 2) return 2;
    if (eqType == 1) return 1;
    return 0;
}

const std::array<float, 32>& MasterSpectrum::computeMasterSpectrum(
    double nowMs, const std::array<DeckSpectrumShare, kDecks>& decks) {
    if (nowMs - spectrumTime < kSpectrumIntervalMs) return masterSpectrum32;
    spectrumTime = nowMs;

    masterSpectrum32.fill(0);
    masterSpectrum16.fill(0);
    for (const DeckSpectrumShare& d : decks) {
        const double g = d.crossfaderGain * d.volume;
        if (d.bands32 != nullptr) {
            for (size_t b = 0; b < masterSpectrum32.size(); ++b) {
                masterSpectrum32[b] += static_cast<float>(g * d.bands32[b]);
            }
        }
        if (d.bands16 != nullptr) {
            for (size_t b = 0; b < masterSpectrum16.size(); ++b) {
                masterSpectrum16[b] += static_cast<float>(g * d.bands16[b]);
            }
        }
    }

    spectrumPeak16 *= kSpectrumPeakDecay;
    spectrumPeak32 *= kSpectrumPeakDecay;
    for (size_t b = 0; b < masterSpectrum16.size(); ++b) {
        spectrumHold16[b] = std::max(spectrumHold16[b], masterSpectrum16[b]);
        spectrumPeak16 = std::max(spectrumPeak16, spectrumHold16[b]);
    }
    for (float v : masterSpectrum32) spectrumPeak32 = std::max(spectrumPeak32, v);
    spectrumPeak16 = std::clamp(spectrumPeak16, kSpectrumPeakMin, kSpectrumPeakMax);
    spectrumPeak32 = std::clamp(spectrumPeak32, kSpectrumPeakMin, kSpectrumPeakMax);
    return masterSpectrum32;
}
