#pragma once
// The parameters a skin, script or controller reaches through the "effect" value: each
// specifier names an effect and parameter of a deck's main chain (or a deck field), its
// range, how a 0 to 1 position maps onto that range and what a reset sets.
#include <string>

namespace corvane {

// How a 0 to 1 position maps onto a parameter's range.
enum class ValueCurve {
    kLinear,
    kFourthPower,  // fine steps at the low end of a frequency
    kSquare,       // fine steps at the short end of a length
    kAmp,          // unity gain (times the deck's ReplayGain) at the middle
};

// Where a row's parameter lives when it is not an effect of the main chain.
enum class EffectTarget {
    kChain,               // effect and parameter of the deck's main chain
    kTempoFactor,         // the deck's tempo-effect factor
    kTempoAmount,         // the deck's tempo-effect amount
    kTempoInterpolation,  // the deck engine's tempo interpolation property
    kLoopLength,          // the deck's loop length in samples at its engine rate
};

// What a reset sets: the engine default 0, a value, or a position of the range.
enum class EffectReset { kBase, kValue, kPosition };

struct EffectParameterRow {
    const char* specifier;
    EffectTarget target;
    int effect;
    int parameter;
    double min;
    double max;
    ValueCurve curve;
    EffectReset reset;
    double resetValue;  // the value or the position
};

// The row of a specifier (compared exactly, as skins write it); null for none.
const EffectParameterRow* findEffectParameter(const std::string& specifier);
// Every row, for tests.
const EffectParameterRow* effectParameterRows(int* count);

}  // namespace corvane
