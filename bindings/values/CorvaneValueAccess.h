#pragma once
// What the value sources of the skin interface share: which player a value may address,
// the deck of a player, the parts of a time, and the effect parameters of a deck.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bindings/values/CorvaneValueIds.h"
#include "bindings/values/EffectParameterTable.h"

class CorvanePlayer;
class EffectGroup;

namespace corvane {

class Corvane;
class CorvaneSkinInterface;

namespace valueaccess {

// One value as an operation addresses it, with the deck of its player (null for sampler
// slots 4 to 7).
struct ValueAddress {
    CorvaneSkinInterface& ui;
    Corvane& app;
    int32_t id;
    const std::string& spec;
    int player;
    CorvanePlayer* deck;
};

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

// The rows of a value table by id (each row has an `id`), made once.
template <typename Row>
class RowIndex {
public:
    template <size_t N>
    explicit RowIndex(const Row (&rows)[N]) {
        for (const Row& row : rows) byId[size_t(row.id)] = &row;
    }
    const Row* find(int32_t id) const {
        return id >= 0 && id <= appvalues::kLastValue ? byId[size_t(id)] : nullptr;
    }

private:
    std::array<const Row*, appvalues::kLastValue + 1> byId{};
};

// "ssXpp" names plug-in slot ss and its parameter pp on the deck's chain, "ssXppmain" on the
// master chain; null for a shorter specifier or a slot out of range.
EffectGroup* pluginChain(Corvane& app, CorvanePlayer& deck, const std::string& spec, int* slot,
                         int* parameter);

// A parameter of the effect table on a deck.
double readEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row);
void writeEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row, double value);

}  // namespace valueaccess

}  // namespace corvane
