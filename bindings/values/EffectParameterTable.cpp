/*
 * Holds a constant table that ties each effect specifier to the place its parameter lives, its
 * range, its curve and its reset, and offers a search by specifier and access to the whole table.
 * The rows only describe: no position is converted and no parameter is set here, so whoever
 * receives a row applies its curve and reset. Both functions return pointers into static storage,
 * which stay valid for the whole run, are not to be freed and need no set-up call first.
 */
#include "bindings/values/EffectParameterTable.h"

#include <iterator>

#include "dsp/EffectGroup.h"

namespace corvane {

namespace {

using T = EffectTarget;
using C = ValueCurve;
using R = EffectReset;

// The equaliser's gain rows run from -1 to 1, and their base reset sets the value 0, the middle of
// that range, not its lower end.
constexpr int kEq = EffectGroup::kEqualiserKills;
constexpr int kFilter = EffectGroup::kFilterPair;
// A position reset has to be mapped onto the range first: flanger_speed resets to 0.2 of 300 to
// 176400 on a linear curve, which is 300 + 0.2 * 176100 = 35520.
constexpr int kFlanger = EffectGroup::kFlanger;
// echo_echo and echo_echo_mutemax have identical rows apart from the specifier, so code that
// treats them differently must look at the name.
constexpr int kEcho = EffectGroup::kEcho;
constexpr int kGapper = EffectGroup::kGate;
// bitcrusher_bits resets to position 1, the top of 0 to 16, and so to 16.
constexpr int kCrusher = EffectGroup::kBitCrusher;
constexpr int kAmp = EffectGroup::kGainEffect;
constexpr int kReverb = EffectGroup::kReverb;

// "Base" bounds are the engine's 0 and 1; a base reset sets 0.
constexpr EffectParameterRow kRows[] = {
    {"eq_low", T::kChain, kEq, 0, -1, 1, C::kLinear, R::kBase, 0},
    {"eq_mid", T::kChain, kEq, 3, -1, 1, C::kLinear, R::kBase, 0},
    {"eq_high", T::kChain, kEq, 6, -1, 1, C::kLinear, R::kBase, 0},
    {"eq_lowfreq", T::kChain, kEq, 1, 10, 20000, C::kFourthPower, R::kValue, 180},
    {"eq_midfreq", T::kChain, kEq, 4, 10, 20000, C::kFourthPower, R::kValue, 2000},
    {"eq_highfreq", T::kChain, kEq, 7, 10, 20000, C::kFourthPower, R::kValue, 6000},
    {"filter_position", T::kChain, kFilter, EffectGroup::kFilterPosition, 0, 1, C::kLinear,
     R::kValue, 0.5},
    {"filter_bandwidth", T::kChain, kFilter, 3, 0.15, 3, C::kLinear, R::kValue, 1.0},
    {"flanger_auto", T::kChain, kFlanger, 2, 0, 1, C::kLinear, R::kPosition, 1},
    {"flanger_strength", T::kChain, kFlanger, 1, 0, 1, C::kLinear, R::kBase, 0},
    {"flanger_sound", T::kChain, kFlanger, 7, 0, 1, C::kLinear, R::kBase, 0},
    {"flanger_speed", T::kChain, kFlanger, 3, 300, 176400, C::kLinear, R::kPosition, 0.2},
    {"flanger_mode", T::kChain, kFlanger, 5, 0, 1, C::kLinear, R::kBase, 0},
    {"flanger_highpass", T::kChain, kFlanger, 6, 0, 11000, C::kFourthPower, R::kBase, 0},
    {"flanger_stereo_offset", T::kChain, kFlanger, 4, -150, 150, C::kLinear, R::kPosition, 0.5},
    {"flanger_position", T::kChain, kFlanger, 0, 0, 1, C::kLinear, R::kBase, 0},
    {"echo_length", T::kChain, kEcho, 1, 88.2, 110025, C::kSquare, R::kValue, 11025},
    {"echo_echo", T::kChain, kEcho, 2, 0, 1, C::kLinear, R::kBase, 0},
    {"echo_echo_mutemax", T::kChain, kEcho, 2, 0, 1, C::kLinear, R::kBase, 0},
    {"echo_source", T::kChain, kEcho, 3, 0, 1, C::kLinear, R::kPosition, 1},
    {"echo_highpass", T::kChain, kEcho, 5, 5, 2500, C::kFourthPower, R::kPosition, 0},
    {"echo_lowpass", T::kChain, kEcho, 4, 150, 20000, C::kFourthPower, R::kPosition, 1},
    {"echo_stereo_offset", T::kChain, kEcho, 7, -2500, 2500, C::kLinear, R::kPosition, 0.5},
    {"echo_lock_buffer", T::kChain, kEcho, 6, 0, 1, C::kLinear, R::kBase, 0},
    {"echo_stereo_pingpong", T::kChain, kEcho, 8, 0, 1, C::kLinear, R::kBase, 0},
    {"echo_source_end", T::kChain, kEcho, 9, 0, 1, C::kLinear, R::kBase, 0},
    {"gapper_length", T::kChain, kGapper, 0, 5, 88200, C::kSquare, R::kValue, 11025},
    {"gapper_strength", T::kChain, kGapper, 1, 0, 1, C::kLinear, R::kBase, 0},
    {"gapper_shape", T::kChain, kGapper, 3, 0, 1, C::kLinear, R::kBase, 0},
    {"gapper_stereo_offset", T::kChain, kGapper, 4, -8000, 8000, C::kLinear, R::kPosition, 0.5},
    {"bitcrusher_downsample", T::kChain, kCrusher, 1, 1, 40, C::kLinear, R::kBase, 0},
    {"bitcrusher_bits", T::kChain, kCrusher, 0, 0, 16, C::kLinear, R::kPosition, 1},
    {"bitcrusher_overdrive", T::kChain, kCrusher, 2, 0, 1, C::kLinear, R::kBase, 0},
    {"amp_set", T::kChain, kAmp, 0, 0.1, 4, C::kAmp, R::kValue, 1.0},
    {"reverb_roomsize", T::kChain, kReverb, 0, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_strength", T::kChain, kReverb, 1, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_brightness", T::kChain, kReverb, 2, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_damping", T::kChain, kReverb, 3, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_feedback", T::kChain, kReverb, 4, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_diffusion", T::kChain, kReverb, 5, 0, 1, C::kLinear, R::kBase, 0},
    {"reverb_wetonly", T::kChain, kReverb, 6, 0, 1, C::kLinear, R::kBase, 0},
    {"tempo_tempo", T::kTempoFactor, 0, 0, 0.05, 2, C::kLinear, R::kValue, 1.0},
    {"tempo_amount", T::kTempoAmount, 0, 0, 0, 1, C::kLinear, R::kPosition, 1},
    {"tempo_interpolation", T::kTempoInterpolation, 0, 0, 0, 1, C::kLinear, R::kBase, 0},
    {"loop_length", T::kLoopLength, 0, 0, 88.2, 110025, C::kSquare, R::kBase, 0},
};

}  // namespace

// Letter case counts here, unlike in the value name lookup: "echo_length" finds its row and
// "Echo_Length" gives null. Check the row's target before using its effect and parameter, which
// are just 0 in the tempo and loop rows.
const EffectParameterRow* findEffectParameter(const std::string& specifier) {
    for (const EffectParameterRow& row : kRows)
        if (specifier == row.specifier) return &row;
    // An empty or unknown specifier ends here, so callers must test the result before reading it.
    return nullptr;
}

// The count is written without a check, so the pointer must not be null.
const EffectParameterRow* effectParameterRows(int* count) {
    *count = static_cast<int>(std::size(kRows));
    // Points to the first row; the table has no end marker, so the count is the only limit for a
    // walk.
    return kRows;
}

}  // namespace corvane
