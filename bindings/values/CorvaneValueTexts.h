#pragma once
// The texts of the application's values, in two tables: the deck values and the values
// of the program as a whole. Each answers nothing where the skin engine's own text applies.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

class CorvaneSkinInterface;

namespace valuetexts {

using Text = std::optional<std::string>;

// Numbers as every text shows them: a time of ms with `decimals` decimals.
std::string duration(double ms, int decimals);

Text deckText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player);
// The deck texts drawn every frame (the track's information) into out's storage; false
// for any other value, which deckText answers.
bool readDeckText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player,
                  std::string& out);
Text appText(CorvaneSkinInterface& ui, int32_t id, const std::string& spec, int player);

}  // namespace valuetexts

}  // namespace corvane
