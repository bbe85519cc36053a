#include "engine/CorvaneCore.h"

DeckSettings CorvaneCore::getDeckSettings() {
    DeckSettings s = deckSettings;
    s.warnWhenLoadingTrack = warnWhenLoadingTrack;
    s.streamingMode = streamingMode;
    s.soundQuality = soundQuality;
    s.accurateMp3Time = accurateMp3Time;
    s.loadFirstCuePointOnLoad = loadFirstCuePointOnLoad;
    s.replayGain = useReplayGain;
    s.replayGainPreamp = replayGainPreamp;
    s.autoMatchBpm = autoMatchBpm;
    s.changeVolumeWithPitch = changeVolumeWithPitch;
    s.waveformOverviewColored = waveformOverviewColored;
    s.waveformColored = waveformColored;
    s.deleteFromWaitlistOnLoad = deleteFromWaitlistOnLoad;
    return s;
}

void CorvaneCore::createDecks() {
    for (int i = 0; i < kDeckCount; ++i)
        if (!players[size_t(i)]) players[size_t(i)] = new CorvanePlayer(this, i);
}

void CorvaneCore::destroyDecks() {
    for (CorvanePlayer*& deck : players) {
        delete deck;
        deck = nullptr;
    }
}
