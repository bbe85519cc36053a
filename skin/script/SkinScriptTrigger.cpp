// Script triggers: a watched value, read once per tick, runs a script text when it
// changes, a given number of times (negative: for as long as the skin lives).
#include <cmath>

#include "skin/Skin.h"
#include "skin/interface/SkinInterface.h"
#include "skin/script/SkinScript.h"

SkinScriptTrigger::SkinScriptTrigger(std::string triggerName, int32_t watchedValue,
                                     SkinInterface* ui, std::string watchedSpecifier,
                                     int watchedPlayer, int watchKind, std::string text, int count)
    : skinInterface(ui),
      name(std::move(triggerName)),
      valueId(watchedValue),
      specifier(std::move(watchedSpecifier)),
      player(watchedPlayer),
      kind(watchKind),
      scriptText(std::move(text)),
      remaining(count) {
    // The value as it is now is the last one: only a later change fires.
    readChanged();
}

bool SkinScriptTrigger::readChanged() {
    if (!skinInterface) return false;
    switch (kind) {
        case kTriggerBool: {
            const bool state = skinInterface->isActive(valueId, specifier, player, nullptr);
            if (state == lastState) return false;
            lastState = state;
            return true;
        }
        case kTriggerString: {
            std::string text = skinInterface->getValueText(valueId, specifier, player);
            if (text == lastText) return false;
            lastText = std::move(text);
            return true;
        }
        default: {
            const double number = skinInterface->getValue(valueId, specifier, player);
            if (number == lastNumber || (std::isnan(number) && std::isnan(lastNumber)))
                return false;
            lastNumber = number;
            return true;
        }
    }
}

void SkinScriptTrigger::poll() {
    if (readChanged()) {
        Skin* skin = skinInterface->skin;
        if (SkinScript* script = skin ? skin->getScript(scriptText) : nullptr) {
            const RemoteRunScope remote(remoteOrigin);
            script->execute(false, player, true, 0, 0);
        }
        --remaining;
    }
    if (remaining == 0) active = false;
}
