#pragma once
// What the value sources of the skin interface share: which player a value may address,
// the deck of a player, the parts of a time, and the effect parameters of a deck.
#include <cstdint>
#include <string>

#include "bindings/EffectParameterTable.h"

class CorvanePlayer;
class EffectGroup;

namespace corvane {

class Corvane;

namespace valueaccess {

// The sampler values address slots 0 to 7; every other value a deck 0 to 3.
bool isSamplerValue(int32_t valueId);
bool playerInRange(int32_t valueId, int player);
// The deck of a player 0 to 3; null for any other.
CorvanePlayer* deckOf(Corvane& app, int player);

// "mm" whole minutes, "ss" seconds within the minute, "ff" hundredths within the second.
// False for any other specifier.
bool timePart(const std::string& specifier, double ms, double* result);
// The largest value of a time part ("mm" and "ss" 60, "ff" 100); false for any other.
bool timePartMax(const std::string& specifier, double* result);

// A platter turn at 45 rpm, in ms.
constexpr double kPlatterTurnMs = 60000.0 / 45.0;

// The number a specifier gives; the fallback when it is empty.
double parseNumberOrDefault(const std::string& text, double fallback);

// The deck's BPM scaled by its pitch with the timecode hold, detection allowed.
double heldPitchBpm(CorvanePlayer& deck);

// A parameter of the effect table on a deck.
double readEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row);
void writeEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row, double value);

}  // namespace valueaccess

}  // namespace corvane
