#include "bindings/CorvaneSkinInterface.h"

#include "app/Corvane.h"
#include "skin/Skin.h"
#include "skin/SkinObject.h"

namespace corvane {

void CorvaneSkinInterface::drawObject(gfx::Device& target, SkinObject* object, int instance,
                                  SkinWindow*) {
    SkinObjectState& state = *object->states[instance];
    if (deviceReady && !state.dirty) return;
    // Until the drawing tables exist an object shows its first picture piece as it is.
    const SkinImageRef* piece = object->additionalPictures[0].get();
    if (piece && piece->picture && object->drawType >= 0) {
        const SkinRect& r = *object->position;
        primitives.drawPicture(target, static_cast<int>(r.x), static_cast<int>(r.y),
                          static_cast<int>(r.width + 0.5f), static_cast<int>(r.height + 0.5f),
                          piece->picture, static_cast<int>(piece->rect->x),
                          static_cast<int>(piece->rect->y));
    }
    object->clearDirty(instance);
}

void CorvaneSkinInterface::executeAction(int32_t valueId, const std::string& specifier, int player) {
    executeActionState(valueId, specifier, player, false, 1);
    executeActionState(valueId, specifier, player, true, 1);
}

void CorvaneSkinInterface::executeActionState(int32_t valueId, const std::string& specifier,
                                          int player, bool release, int buttons) {
    SkinInterface::executeActionState(valueId, specifier, player, release, buttons);
}

std::string CorvaneSkinInterface::getValueText(int32_t valueId, const std::string& specifier,
                                          int player) {
    if (valueId == kValueProductName) return Corvane::kProductName;
    return SkinInterface::getValueText(valueId, specifier, player);
}

void CorvaneSkinInterface::receiveCommandLine(const std::string& text) {
    app_.receiveCommandLine(text);
}

void CorvaneSkinInterface::createWindows(Skin& skin, gfx::Device* device) {
    topWindows.createWindows(skin, device);
}

}  // namespace corvane
