#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"

namespace corvane {

// getPlayerCount lives with the drawing hooks (CorvaneSpecialObjects.cpp).

}  // namespace corvane
