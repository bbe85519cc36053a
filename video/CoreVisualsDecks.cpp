/*
 * Reads a deck's playing state, beat and waveform bands from the core, giving zeros when the deck
 * or its track data is absent.
 */
#include <cmath>

#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "video/VisualsDecks.h"

double CoreVisualsDecks::getPlayingValue(int deck) {
    CorvanePlayer* d = core_.getDeck(deck);
    return d ? d->getEngineValue(kPropPlaying, 0) : 0;
}

double CoreVisualsDecks::getBeatPosition(int deck) {
    CorvanePlayer* d = core_.getDeck(deck);
    return d ? d->getBeatPosition() : 0;
}

void CoreVisualsDecks::getBandValues(int deck, float bands[3]) {
    bands[0] = bands[1] = bands[2] = 0;
    CorvanePlayer* d = core_.getDeck(deck);
    Player* engine = d ? d->getEngine() : nullptr;
    TrackData* data = engine ? engine->getTrackData() : nullptr;
    if (!data) return;
    // The deck reports a length of at least 1 ms.
    const double point =
        std::floor(double(data->getWaveformPointCount()) * d->getPositionMs() / d->getLengthMs());
    // The negated test also catches a NaN, so the cast below gets a valid index. At 30000 of
    // 120000 ms, 1000 points give index 250.
    if (!(point >= 0) || point >= double(data->getWaveformPointCount())) return;
    data->getStoredBandColours(uint32_t(point), bands);
}
