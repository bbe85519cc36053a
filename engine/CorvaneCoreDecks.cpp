/*
 * Gives the decks their settings, makes and destroys them, and keeps them consistent while a file
 * they hold is moved or removed on disk. Both file operations take every deck's load turn first
 * and keep it until they return. A move notes the state of each deck it must close, runs the
 * change, then reloads those decks from that record. A removal only closes the decks.
 */
#include "engine/CorvaneCore.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/player/Player.h"
#include "tags/ID3v2Tag.h"

DeckSettings CorvaneCore::getDeckSettings() {
    // Fields not assigned below keep the value they have in deckSettings.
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

namespace {

// A deck closed while its file moved, to be loaded again from the new place.
struct ClosedDeck {
    CorvanePlayer* deck;
    double playing, pitch, positionMs;
    bool streaming;
};

// An exact string comparison, so the path must be spelled as the tag has it. A null deck or one
// without a tag holds nothing.
bool holdsFile(CorvanePlayer* deck, const std::string& path) {
    CID3v2Tag* tag = deck ? deck->getTag() : nullptr;
    return tag && tag->path == path;
}

// Progress counts as complete one short of the point count: with 1000 points, 999 passes and 998
// does not.
bool wholeTrackLoaded(CorvanePlayer& deck) {
    Player* e = deck.getEngine();
    if (!e || deck.engineKind != kEngineWholeTrack) return false;
    return e->getProperty(kPropWaveformProgress, 0) + 1 >=
           e->getProperty(kPropWaveformPointCount, 0);
}

}  // namespace

CorvanePlayer::LoadTurns CorvaneCore::holdEveryDeck() {
    std::vector<std::pair<CorvanePlayer*, CorvanePlayer::Waiting>> decks;
    for (CorvanePlayer* d : players) decks.push_back({d, CorvanePlayer::Waiting::LoadFirst});
    return CorvanePlayer::LoadTurns(std::move(decks));
}

void CorvaneCore::moveFileUnderDecks(const std::string& source, const std::string& target,
                                     bool closeReaders, const std::function<bool()>& change) {
    const CorvanePlayer::LoadTurns held = holdEveryDeck();
    std::vector<ClosedDeck> closed;
    // Read before the first close, so the time spent closing also counts as elapsed.
    const double noted = clockMs();
    for (CorvanePlayer* d : players) {
        if (!closeReaders || !holdsFile(d, source) || !d->getEngine() || wholeTrackLoaded(*d))
            continue;
        closed.push_back({d, d->getEngine()->getProperty(kPropPlaying, 0), d->getPitch(false),
                          d->getPositionMs(), d->engineKind == kEngineStreaming});
        d->closeSong();
    }
    // The change must run after the closes and before the reloads; if it reports false, the decks
    // reload from the old path.
    const std::string& now = change() ? target : source;
    const double back = clockMs();
    for (const ClosedDeck& c : closed) {
        c.deck->loadSong(now, true, c.streaming, false);
        c.deck->setPitch(c.pitch, true);
        const bool playing = c.playing >= 0.5;
        // A playing deck at 60000 ms with pitch 1.05 resumes at 60210 ms after 200 ms; a stopped
        // deck returns to its noted position.
        c.deck->seekMs(false, playing ? c.positionMs + (back - noted) * c.pitch : c.positionMs);
        if (Player* e = c.deck->getEngine()) e->setProperty(kPropPlaying, c.playing, 0);
    }
}

void CorvaneCore::removeFileUnderDecks(const std::string& path,
                                       const std::function<bool()>& change) {
    const CorvanePlayer::LoadTurns held = holdEveryDeck();
    for (CorvanePlayer* d : players)
        if (holdsFile(d, path)) d->closeSong();
    change();
}
