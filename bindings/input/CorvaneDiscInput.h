#pragma once
// Which skin objects the pointer drives as the application's special objects.
#include "bindings/values/CorvaneValueIds.h"
#include "skin/SkinObject.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

// The skin's jog wheel type: the engine gives it no pointer input of its own.
constexpr int32_t kObjectJogWheel = 5;

// A special object, or a jog wheel bound to the disc: a skin draws its platter as either,
// and held and dragged both scratch the deck alike.
inline bool takesSpecialInput(const SkinObject& object) {
    return object.type == kObjectSpecial ||
           (object.type == kObjectJogWheel && object.value == appvalues::kDisc);
}

}  // namespace corvane
