#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"

namespace corvane {


int CorvaneSkinInterface::getPlayerCount(int32_t valueId) {
    return SkinInterface::getPlayerCount(valueId);
}




double CorvaneSkinInterface::getValuePercent(int32_t valueId, const std::string& specifier,
                                             int player) {
    return SkinInterface::getValuePercent(valueId, specifier, player);
}

void CorvaneSkinInterface::setValue(int32_t valueId, const std::string& specifier, int player,
                                    double value) {
    SkinInterface::setValue(valueId, specifier, player, value);
}

void CorvaneSkinInterface::setValuePercent(int32_t valueId, const std::string& specifier,
                                           int player, double position) {
    SkinInterface::setValuePercent(valueId, specifier, player, position);
}

void CorvaneSkinInterface::setValueText(int32_t valueId, const std::string& specifier, int player,
                                        const std::string& text) {
    SkinInterface::setValueText(valueId, specifier, player, text);
}

void CorvaneSkinInterface::resetValue(int32_t valueId, const std::string& specifier, int player) {
    SkinInterface::resetValue(valueId, specifier, player);
}

bool CorvaneSkinInterface::isActive(int32_t valueId, const std::string& specifier, int player,
                                    SkinWindow* window) {
    return SkinInterface::isActive(valueId, specifier, player, window);
}

bool CorvaneSkinInterface::getLedState(int32_t valueId, const std::string& specifier,
                                       int player) {
    return SkinInterface::getLedState(valueId, specifier, player);
}

}  // namespace corvane
