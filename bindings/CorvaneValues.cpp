/*
 * Passes each player count query unchanged to the SkinInterface base.
 */
#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"

namespace corvane {

int CorvaneSkinInterface::getPlayerCount(int32_t valueId) {
    return SkinInterface::getPlayerCount(valueId);
}

}  // namespace corvane
