// A deck's beat marks handed to the engine, its beat position and its ReplayGain.
#include <cmath>
#include <vector>

#include "dsp/EffectGroup.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"

namespace {

// The amplified peak stays at most this far above full scale; the limiter takes the rest.
constexpr double kPeakCap = 1.5;

}  // namespace

void CorvanePlayer::pushBeatMarkers() {
    Player* e = getEngine();
    TrackData* data = e ? e->getTrackData() : nullptr;
    if (!data) return;
    data->clearBeatMarkers();
    const double rate = getSampleRate();
    const double trackBpm = getBpm(false, false);
    std::vector<double> marks;
    {
        ScopedLock hold(recordsLock);
        marks = userBeatMarks;
    }
    for (double mark : marks) {
        if (!(mark > 0)) continue;
        data->addBeatMarker(std::trunc(rate * mark / 1000), 999, 0, true, trackBpm);
    }
}

double CorvanePlayer::getBeatPosition() {
    Player* e = getEngine();
    TrackData* data = e ? e->getTrackData() : nullptr;
    if (!data) return 0;
    const double p = e->getProperty(kPropPosition, 0);
    // The nearest grid beat: its frame is the whole part of the result, its number in bar.
    BeatInfo bar;
    const double nearest = data->findNearestBeat(std::trunc(p), 1, &bar);
    if (nearest < 0) return 0;  // no markers yet
    const double rate = e->getProperty(kPropSourceRate, 0);
    const double beatBpm = getBpm(false, true);
    if (!(rate > 0) || !(beatBpm > 0)) return 0;
    double d = (p - std::trunc(nearest)) / (rate / 1000);
    const double beat = 60000 / beatBpm;
    int k = bar.beatNumber;
    if (d >= 0) return d / beat + k;
    k -= 1;
    d += beat;
    return d / beat + k + (k <= 0 ? 8 : 0);
}

void CorvanePlayer::applyReplayGain(float gain, float peak) {
    if (!(peak <= 1 && peak >= 0.001f)) peak = 1;
    double factor = std::pow(10.0, (gain + owner->getDeckSettings().replayGainPreamp) / 20);
    if (factor * peak > kPeakCap) factor = kPeakCap / peak;
    // Also a gain that is not a number: a broken tag must not silence the deck.
    if (!(factor >= 0.1)) factor = 1;
    mainEffects->setParameter(EffectGroup::kGainEffect, 0, 0, factor);
    replayGainFactor = factor;
    replayGainDone = true;
}
