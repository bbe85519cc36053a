/*
 * Takes the quit button's default action out of the general skin handling and turns it into a flag
 * on the application; other object actions, mouse moves and value steps pass on with their
 * arguments unchanged. The forwarding calls name SkinInterface outright, so an override in the
 * direct base, NullSkinInterface, would be passed over.
 */
#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "skin/SkinObject.h"

namespace corvane {

void CorvaneSkinInterface::objectAction(SkinObject* object, float x, float y, int32_t action,
                                    int buttons, int keys, SkinWindow* window, int instance,
                                    bool release) {
    // Press and release are both consumed here, so the base never gets a release whose press it
    // did not see. A quit button with another action still goes on to the base.
    if (object && object->type == kObjectButton && object->value == kValueQuit &&
        action == kActionDefault) {
        // The main loop reads its own flag; a press ends the run as before.
        if (!release) app_.ui.quitRequested = true;
        return;
    }
    SkinInterface::objectAction(object, x, y, action, buttons, keys, window, instance, release);
}

void CorvaneSkinInterface::mouseMove(SkinObject* object, float x, float y, float previousX,
                                     float previousY, int32_t action, int buttons, int keys,
                                     SkinWindow* window, int instance) {
    SkinInterface::mouseMove(object, x, y, previousX, previousY, action, buttons, keys, window,
                             instance);
}

void CorvaneSkinInterface::stepValue(int32_t valueId, const std::string& specifier, int player,
                                     double delta, double factor, double time) {
    SkinInterface::stepValue(valueId, specifier, player, delta, factor, time);
}

void CorvaneSkinInterface::stepValuePercent(int32_t valueId, const std::string& specifier,
                                            int player, double delta) {
    SkinInterface::stepValuePercent(valueId, specifier, player, delta);
}

}  // namespace corvane
