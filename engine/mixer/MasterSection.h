#pragma once
// The arithmetic of the master section: the crossfader gain law, the gain-ramp targets a deck
// derives from the master values, the equaliser mode sent to the equalisers, and the combined
// master spectrum. Everything here is pure or owns only its own values, so the main object can
// forward to it with its fields as arguments.
//
// Threads: every function here may run on any thread, the audio thread included: none of them
// allocates, locks or waits. MasterSpectrum is not shared; its owner serialises its calls.
#include <array>

// The crossfader curves ("CROSSFADERTYPE"). A curve below 0 in computeCrossfaderGain means the
// configured one; any other value silences both sides.
constexpr int kCrossfaderCurveFullMiddle = 0;  // both sides full in the centre
constexpr int kCrossfaderCurveLinear = 1;
constexpr int kCrossfaderCurveOuterThird = 2;  // full over the outer third
constexpr int kCrossfaderCurveEqualPower = 3;

// A deck's crossfader side: 0 (or less) not on the crossfader, 1 the left (falling) side, 2 the
// right (rising) side, 3 always silent.
constexpr int kCrossfaderSideNone = 0;
constexpr int kCrossfaderSideLeft = 1;
constexpr int kCrossfaderSideRight = 2;
constexpr int kCrossfaderSideMuted = 3;

// Gain 0..1 of a deck on `side` at crossfader position x (0 side 1 only, 1 side 2 only).
// `curve` below 0 takes `crossfaderCurve`; `crossfaderShape` ("CROSSFADERCURVE") steepens every
// curve by 1 + 10 x shape. x outside 0..1 counts as the nearer end and a NaN x as the centre, so
// the result is always a finite gain.
double computeCrossfaderGain(double x, int curve, int side, int crossfaderCurve,
                             double crossfaderShape);

// The three ramp targets a deck's gains set (master bus, rear = first extra output pair, cue
// bus); the second extra pair is left to the mixer step.
struct DeckGainTargets {
    double master = 0;
    double rear = 0;
    double cue = 0;
};

// Targets from the deck's crossfader gain g (computeCrossfaderGain at the current position),
// the master values and the deck's own: `pan` is its front/rear pan 0..1 (0 front only,
// 0.5 both, 1 rear only), taken into 0..1 (NaN as 0); with pan exactly 0 the rear pair carries
// the second volume instead, whatever the crossfader. `cueLevel` is the deck's effective cue
// level (already scaled by any pre-effect amount).
DeckGainTargets computeDeckGainTargets(double crossfaderGain, double masterVolume, double cueMix,
                                       double deckVolume, double deckSecondVolume, double pan,
                                       double cueLevel);

// The equaliser mode (parameter 8 of the equaliser) for an "EQTYPE" value: 0 shelving,
// 1 passing, 2 full spectrum; unknown types fall back to shelving.
int equaliserModeForEqType(int eqType);

// One deck's share of the master spectrum. A null band array contributes nothing.
struct DeckSpectrumShare {
    double crossfaderGain = 0;
    double volume = 0;
    const float* bands32 = nullptr;  // 32 values
    const float* bands16 = nullptr;  // 16 values
};

// The combined spectrum of the four decks with its hold values and the slowly decaying peaks
// that scale the displays.
class MasterSpectrum {
public:
    static constexpr int kDecks = 4;

    // Recomputes at most once per 10 ms of `nowMs`; returns masterSpectrum32.
    const std::array<float, 32>& computeMasterSpectrum(
        double nowMs, const std::array<DeckSpectrumShare, kDecks>& decks);

    std::array<float, 32> masterSpectrum32{};
    std::array<float, 16> masterSpectrum16{};
    std::array<float, 16> spectrumHold16{};
    float spectrumPeak16 = 1e-5f;
    float spectrumPeak32 = 1e-5f;
    double spectrumTime = 0;
};
