/*
 * Groundwork shared by the code that reads and writes the application's values: it tests a player
 * number against the kind of value, finds the deck, splits a time into parts and turns a specifier
 * into a plug-in chain, slot and parameter. A caller tests playerInRange first and then takes the
 * deck from deckOf, which may still be null. readEffectParameter and writeEffectParameter switch
 * on the same EffectTarget cases, so a new target needs a case in both. The loop length is read
 * from the deck in ms but written back in beats, with samples as the unit outside.
 */
#include "bindings/values/CorvaneValueAccess.h"

#include "app/Corvane.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "engine/player/Player.h"

namespace corvane::valueaccess {

bool isSamplerValue(int32_t valueId) {
    return valueId == appvalues::kSampler || valueId == appvalues::kSamplerCc ||
           valueId == appvalues::kSamplerText;
}

bool playerInRange(int32_t valueId, int player) {
    const int count = isSamplerValue(valueId) ? SamplerBank::kSlotCount : CorvaneCore::kDeckCount;
    return player >= 0 && player < count;
}

CorvanePlayer* deckOf(Corvane& app, int player) { return app.getDeck(player); }

bool timePart(const std::string& specifier, double ms, double* result) {
    // 125430 ms gives 2 for "mm", 5 for "ss" and 43 for "ff"; the casts drop the fraction.
    if (specifier == "mm") {
        *result = static_cast<int>(ms / 60000);
    } else if (specifier == "ss") {
        *result = wrapIndex(static_cast<int>(ms / 1000), 60);
    } else if (specifier == "ff") {
        *result = wrapIndex(static_cast<int>(ms / 10), 100);
    } else {
        return false;
    }
    return true;
}

bool timePartMax(const std::string& specifier, double* result) {
    if (specifier == "mm" || specifier == "ss") {
        *result = 60;
    } else if (specifier == "ff") {
        *result = 100;
    } else {
        return false;
    }
    return true;
}

double parseNumberOrDefault(const std::string& text, double fallback) {
    return text.empty() ? fallback : parseDouble(text);
}

double heldPitchBpm(CorvanePlayer& deck) {
    return deck.getBpm(true, true, false, deck.getPitch(true));
}

EffectGroup* pluginChain(Corvane& app, CorvanePlayer& deck, const std::string& spec, int* slot,
                         int* parameter) {
    // Two characters of slot, one separator that is not read, two of parameter: "03X12" gives slot
    // 3 and parameter 12. Both outputs are written before the slot is checked, so use them only
    // with a non-null result.
    if (spec.size() < 5) return nullptr;
    *slot = parseInt(spec.substr(0, 2));
    *parameter = parseInt(spec.substr(3, 2));
    if (*slot < 0 || *slot >= EffectGroup::kSlots) return nullptr;
    return endsWith(spec, "main") ? app.masterEffects.get() : deck.getMainEffects();
}

double readEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row) {
    switch (row.target) {
    case EffectTarget::kChain: {
        EffectGroup* chain = deck.getMainEffects();
        return chain ? chain->getParameter(row.effect, row.parameter) : 0;
    }
    case EffectTarget::kTempoFactor: return deck.tempoEffectFactor;
    case EffectTarget::kTempoAmount: return deck.tempoEffectAmount;
    case EffectTarget::kTempoInterpolation:
        return deck.getEngineValue(kPropTempoInterpolation, 0);
    case EffectTarget::kLoopLength: return deck.getLoopLengthMs() * deck.getSampleRate() / 1000;
    }
    return 0;
}

void writeEffectParameter(CorvanePlayer& deck, const EffectParameterRow& row, double value) {
    switch (row.target) {
    case EffectTarget::kChain:
        if (EffectGroup* chain = deck.getMainEffects())
            chain->setParameter(row.effect, row.parameter, 0, value);
        return;
    case EffectTarget::kTempoFactor:
        deck.tempoEffectFactor = value;
        deck.updateKeylock();
        return;
    case EffectTarget::kTempoAmount:
        deck.tempoEffectAmount = value;
        deck.updateKeylock();
        return;
    case EffectTarget::kTempoInterpolation:
        deck.setEngineValue(kPropTempoInterpolation, value, 0);
        return;
    case EffectTarget::kLoopLength: {
        // Samples at the engine rate back to beats at the deck's own tempo.
        const double bpm = deck.getBpm(false, true);
        const double rate = deck.getSampleRate();
        // 22050 samples at 44100 Hz and 120 bpm make one beat, since 60 / 120 * 44100 = 22050.
        // Without a tempo or a rate the loop keeps its length.
        if (bpm > 0 && rate > 0) deck.setLoopLengthBeats(value / (60 / bpm * rate));
        return;
    }
    }
}

}  // namespace corvane::valueaccess
