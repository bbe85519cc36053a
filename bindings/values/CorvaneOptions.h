#pragma once
// The application's settings as the skin sees them: the value "option" with the setting's
// name as specifier. Each operation answers nothing for a name it does not know, and the
// caller then asks the skin engine's own operation.
#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

class CorvaneSkinInterface;

namespace options {

std::optional<double> getValue(CorvaneSkinInterface& ui, const std::string& name, int player);
// False when the name is not a numeric setting (nothing set).
bool setValue(CorvaneSkinInterface& ui, const std::string& name, int player, double value);
std::optional<double> getMinValue(CorvaneSkinInterface& ui, const std::string& name, int player);
std::optional<double> getMaxValue(CorvaneSkinInterface& ui, const std::string& name, int player);
// Only the settings whose slider position is not linear in the value.
std::optional<double> getValuePercent(CorvaneSkinInterface& ui, const std::string& name,
                                      int player);
bool setValuePercent(CorvaneSkinInterface& ui, const std::string& name, int player,
                     double position);
bool resetValue(CorvaneSkinInterface& ui, const std::string& name, int player);
std::optional<std::string> getValueText(CorvaneSkinInterface& ui, const std::string& name,
                                        int player);
// The name is compared in lower case here, unlike every other operation.
std::optional<bool> isActive(CorvaneSkinInterface& ui, const std::string& name, int player);

}  // namespace options

}  // namespace corvane
