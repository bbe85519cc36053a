// Automix: the list it plays, the order of its entries, and the step that moves the decks
// through their states (none, on air, next, fading in, waiting for a track).
#include "browser/Automix.h"

#include <algorithm>
#include <cmath>

#include "engine/CorvaneCore.h"
#include "engine/player/Player.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

namespace {

// Tracks whose tempos (without pitch) lie this close get a tempo sync when loaded.
constexpr double kLoadSyncBpmRange = 8;
// At the start of a fade the pitched tempos must lie this close for a beat sync.
constexpr double kStartSyncBpmRange = 0.3;
// With a pause between tracks the fader jumps over once this little of the track remains.
constexpr double kPauseJumpMs = 100;
// Fully automatic mode keeps fades between tracks of different tempo this short (s), so
// two beats that drift apart are not heard together for long.
constexpr double kShortFadeSeconds = 3;
constexpr double kShortFadeBpmRange = 0.5;
// The incoming deck's pitch returns to the track's own tempo by this much per track.
constexpr double kPitchReturnStep = 0.01;
constexpr double kPitchReturnStepKeylock = 0.05;

}  // namespace

double glideTowards(double position, double target, double step) {
    if (std::fabs(target - position) < step) return target;
    return target > position ? position + step : position - step;
}

Automix::Automix(CorvaneCore& core) : core_(core) {}

void Automix::setOn(bool on) {
    on_ = on;
    core_.automixRunning = on;
    if (!on) return;
    for (CorvanePlayer* deck : core_.players)
        if (deck) deck->automixState = kAutomixIdle;
}

// --- the decks ---------------------------------------------------------------------------

bool Automix::hasTrack(CorvanePlayer& deck) {
    return deck.trackLoaded && deck.getEngine();
}

std::string Automix::trackPath(CorvanePlayer& deck) {
    CID3v2Tag* tag = deck.getTag();
    return tag ? tag->path : std::string();
}

void Automix::load(CorvanePlayer& deck, const std::string& path) {
    // With no list there is nothing to load: the deck keeps what it has and the next step
    // asks again.
    if (path.empty()) return;
    deck.loadSong(path, hasTrack(deck), false, false);
}

void Automix::start(CorvanePlayer& deck) {
    // The play start the history and the play log record, as the deck's play button keeps it.
    if (!deck.hasPlayed) {
        deck.hasPlayed = true;
        deck.playStartTime = deck.wallSeconds();
    }
    deck.setEngineValue(kPropPlaying, 1.0, 0);
}

void Automix::stop(CorvanePlayer& deck) {
    deck.setEngineValue(kPropPlaying, 0.0, 0);
}

void Automix::sync(CorvanePlayer& deck, CorvanePlayer& leader, bool alignBeats) {
    deck.syncToDeck(&leader, false, alignBeats, 4);
}

double Automix::bpmDifference(CorvanePlayer& a, CorvanePlayer& b, bool pitched) {
    return std::fabs(a.getBpm(pitched, true) - b.getBpm(pitched, true));
}

double Automix::audibleEnd(CorvanePlayer& deck) {
    if (deck.endFound && !deck.liveInput) return deck.musicEnd;
    return deck.getLengthMs();
}

void Automix::syncAfterLoad(CorvanePlayer& loaded, CorvanePlayer& leader) {
    // With the deck's own tempo match at load, automix leaves the tempo alone.
    if (core_.autoMatchBpm || !isBeatMatching()) return;
    if (bpmDifference(loaded, leader, false) < kLoadSyncBpmRange) sync(loaded, leader, false);
}

void Automix::syncAtStart(CorvanePlayer& incoming, CorvanePlayer& leader) {
    if (isBeatMatching() && bpmDifference(incoming, leader, true) < kStartSyncBpmRange)
        sync(incoming, leader, true);
}

// --- the list ----------------------------------------------------------------------------

std::string Automix::getAutomixSourcePath() const {
    if (!listPath.empty()) return listPath;
    if (!paneLocation) return {};
    if (karaokeMode) {
        std::string pane1 = paneLocation(1, true);
        if (!pane1.empty()) return pane1;
    }
    std::string playlist = paneLocation(0, true);
    if (!playlist.empty()) return playlist;
    return paneLocation(0, false);
}

TagCacheDirectory* Automix::getAutomixSource() {
    const std::string path = getAutomixSourcePath();
    if (path.empty() || !library) return nullptr;
    return library->getDirectory(path, false, true, false, 0);
}

void Automix::shuffleOrder(int count) {
    order.resize(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    // A swap with any position, the whole range each time.
    for (int j = 0; j < count; ++j)
        std::swap(order[size_t(j)], order[size_t(random_() % uint32_t(count))]);
}

std::string Automix::nextAutomixTrack(const std::string& current, bool remember, CID3v2Tag** tagOut,
                                      PlaylistEntryInfo** infoOut, int step, bool noWrap,
                                      int* position) {
    TagCacheDirectory* list = getAutomixSource();
    if (!list) return {};
    // From the count to the entry picked, no fill or edit moves the entries.
    EntriesHold hold(*list);
    if (list->getEntryCount() == 0) return {};
    const int count = list->getEntryCount();
    if (shuffle && int(order.size()) != count) shuffleOrder(count);
    const bool positionGiven = position && *position >= 0 && *position < count;
    const int remembered = index;

    int i;
    if (current.empty()) {
        i = positionGiven ? *position : 0;
    } else {
        i = positionGiven ? *position : remembered;
        if (shuffle) {
            // The order decides; the current file is not looked for.
            i = i + 1;
        } else {
            auto holds = [&](int k) {
                return k >= 0 && k < count && list->getEntry(k)->path == current;
            };
            int found = -1;
            if (holds(i)) {
                found = i;
            } else if (holds(remembered)) {
                found = remembered;
            } else {
                for (int k = std::max(remembered, 0); k < count && found < 0; ++k)
                    if (holds(k)) found = k;
                for (int k = 0; remembered > 0 && k < count && found < 0; ++k)
                    if (holds(k)) found = k;
            }
            // A track that is not in the list (loaded by the user) does not restart the
            // list: the entry at the remembered position follows.
            i = found >= 0 ? found + step : std::max(i, 0);
        }
        if (i > count - 1) {
            if (noWrap) return {};
            i = 0;
            if (shuffle) shuffleOrder(count);
        } else if (i < 0) {
            i = count - 1;
        }
    }

    if (remember) index = i;
    // The position handed back is the one `index` would hold, so that a walk through the
    // coming entries follows the shuffle order too.
    if (position) *position = i;
    const int entry = shuffle ? order[size_t(i)] : i;
    if (tagOut) *tagOut = list->getEntry(entry);
    if (infoOut) *infoOut = list->getEntryInfo(entry);
    return list->getEntry(entry)->path;
}

// --- the steps ---------------------------------------------------------------------------

void Automix::automixStep() {
    if (mode == kAutomixOneDeck) {
        automixSingleDeckStep();
        return;
    }
    CorvanePlayer* one = core_.players[0];
    CorvanePlayer* two = core_.players[1];
    if (!one || !two) return;

    if (!hasTrack(*one))
        load(*one, nextAutomixTrack("", true, nullptr, nullptr, 1, false, nullptr));

    if (one->automixState == two->automixState &&
        (one->automixState == kAutomixOnAir || one->automixState == kAutomixIdle)) {
        if (two->isPlaying() && two->getOutputGain() >= one->getOutputGain()) {
            two->automixState = kAutomixOnAir;
            one->automixState = kAutomixNext;
            core_.setCrossfader(true, 1.0);
        } else {
            one->automixState = kAutomixOnAir;
            two->automixState = kAutomixNext;
            if (!one->isPlaying()) start(*one);
            core_.setCrossfader(true, 0.0);
        }
    }

    CorvanePlayer& current = one->automixState == kAutomixOnAir ? *one : *two;
    CorvanePlayer& other = &current == one ? *two : *one;
    const double otherSide = &other == two ? 1.0 : 0.0;

    if (!hasTrack(other)) {
        load(other,
             nextAutomixTrack(trackPath(current), true, nullptr, nullptr, 1, false, nullptr));
        syncAfterLoad(other, current);
    }
    otherDeckStep(current, other, otherSide);
}

void Automix::otherDeckStep(CorvanePlayer& current, CorvanePlayer& other, double otherSide) {
    const double speed = core_.crossfaderSpeed;
    switch (other.automixState) {
        case kAutomixIdle:
        case kAutomixNext: {
            const double remaining = audibleEnd(current) - current.getPositionMs();
            if (speed >= 0) {
                if (remaining < speed * 1000) {
                    other.automixState = kAutomixFadingIn;
                    if (startPosition == 0) {
                        start(other);
                        syncAtStart(other, current);
                    }
                    core_.setCrossfader(true, otherSide);
                }
                break;
            }
            // A negative fade time is a pause between the tracks: the fader jumps over as the
            // on-air track ends, and the next one starts after the pause.
            const double now = core_.clockMs();
            if (remaining < kPauseJumpMs && core_.getCrossfader(true) != otherSide) {
                core_.setCrossfader(true, otherSide);
                other.automixStartTime = now - speed * 1000 + remaining;
            }
            if (remaining >= kPauseJumpMs && current.isPlaying()) other.automixStartTime = -1;
            if (other.automixStartTime > 0 && now > other.automixStartTime) {
                other.automixState = kAutomixFadingIn;
                start(other);
                other.automixStartTime = -1;
                syncAtStart(other, current);
            }
            break;
        }
        case kAutomixFadingIn: {
            const double target = core_.getCrossfader(true);
            const double position = core_.getCrossfader(false);
            if (startPosition > 0 && !other.isPlaying() &&
                ((target > 0.5 && position >= startPosition) ||
                 (target < 0.5 && position <= 1 - startPosition))) {
                start(other);
                syncAtStart(other, current);
            }
            if (position != otherSide) break;
            // The fade is over: the outgoing deck stops and gets the entry after the new one.
            stop(current);
            const std::string next =
                nextAutomixTrack(trackPath(other), true, nullptr, nullptr, 1, !repeat, nullptr);
            if (next.empty()) {
                other.automixState = kAutomixOnAir;
                current.automixState = kAutomixWaitingForTrack;
                break;
            }
            const double step = other.keylockOn ? kPitchReturnStepKeylock : kPitchReturnStep;
            const double pitchTarget = other.getPitchTarget();
            if (std::fabs(pitchTarget - 1) <= step)
                other.setPitchTarget(1.0);
            else
                other.setPitchTarget(pitchTarget > 1 ? pitchTarget - step : pitchTarget + step);
            load(current, next);
            syncAfterLoad(current, other);
            if (mode == kAutomixFullyAutomatic && speed > kShortFadeSeconds) {
                const double otherBpm = other.getBpm(true, true, false, other.getPitchTarget());
                const double currentBpm =
                    current.getBpm(true, true, false, current.getPitchTarget());
                if (std::fabs(otherBpm - currentBpm) > kShortFadeBpmRange) {
                    if (savedCrossfaderSpeed < 0) savedCrossfaderSpeed = speed;
                    core_.crossfaderSpeed = kShortFadeSeconds;
                }
            }
            other.automixState = kAutomixOnAir;
            current.automixState = kAutomixNext;
            break;
        }
        case kAutomixWaitingForTrack: {
            const std::string next =
                nextAutomixTrack(trackPath(current), true, nullptr, nullptr, 1, !repeat, nullptr);
            if (next.empty()) break;
            load(other, next);
            syncAfterLoad(other, current);
            current.automixState = kAutomixOnAir;
            other.automixState = kAutomixNext;
            if (!current.isPlaying()) {
                // The on-air track ended while automix waited: the new one comes in at once.
                core_.setCrossfader(false, otherSide);
                core_.setCrossfader(true, otherSide);
                start(other);
                other.automixState = kAutomixFadingIn;
            }
            break;
        }
        default:
            break;
    }
}

void Automix::automixSingleDeckStep() {
    CorvanePlayer* deck = core_.players[0];
    if (!deck) return;
    if (!hasTrack(*deck))
        load(*deck, nextAutomixTrack("", true, nullptr, nullptr, 1, false, nullptr));
    if (deck->automixState == kAutomixIdle) {
        deck->automixState = kAutomixOnAir;
        start(*deck);
        core_.setCrossfader(true, 0.0);
    }
    if (!deck->isPlaying() && deck->automixState == kAutomixOnAir) {
        load(*deck, nextAutomixTrack(trackPath(*deck), true, nullptr, nullptr, 1, false, nullptr));
        start(*deck);
    }
}

void Automix::mixNow(bool sync) {
    if (!on_) stopAfterFade = true;
    const bool toLeft = core_.getCrossfader(true) > 0.5;
    core_.setCrossfader(true, toLeft ? 0.0 : 1.0);
    const int side = toLeft ? kCrossfaderSideLeft : kCrossfaderSideRight;
    CorvanePlayer* deck = nullptr;
    for (CorvanePlayer* d : core_.players) {
        if (d && d->getCrossfaderAssign() == side) {
            deck = d;
            break;
        }
    }
    if (!deck) return;
    if (on_) deck->automixState = kAutomixFadingIn;
    if (deck->isPlaying()) return;
    start(*deck);
    CorvanePlayer* leader = core_.players[toLeft ? 1 : 0];
    if (sync && leader && leader != deck) Automix::sync(*deck, *leader, true);
}

// --- the tick's part -----------------------------------------------------------------------

void Automix::glideCrossfader(double dtMs) {
    if (core_.crossfader == core_.crossfaderTarget) return;
    const double step = dtMs / (std::max(core_.crossfaderSpeed, kShortestGlideSeconds) * 1000);
    core_.setCrossfader(false, glideTowards(core_.crossfader, core_.crossfaderTarget, step));
    if (core_.crossfader != core_.crossfaderTarget) return;
    // Only at the arrival: a fade time shortened for the next fade must last until that
    // fade has run, and the decks the user brings back in later are not stopped.
    if (stopAfterFade) {
        stopAfterFade = false;
        for (CorvanePlayer* deck : core_.players) {
            if (!deck || !deck->isPlaying()) continue;
            const int side = deck->getCrossfaderAssign();
            if ((core_.crossfader > 0.95 && side == kCrossfaderSideLeft) ||
                (core_.crossfader < 0.05 && side == kCrossfaderSideRight))
                stop(*deck);
        }
    }
    if (savedCrossfaderSpeed > 0) {
        core_.crossfaderSpeed = savedCrossfaderSpeed;
        savedCrossfaderSpeed = -1;
    }
}

// --- the wait list -------------------------------------------------------------------------

int Automix::getAutomixHint() const {
    return on_ ? index - 2 : -1;
}

void Automix::onWaitlistEntryRemoved(const std::string& waitlistPath) {
    if (getAutomixSourcePath() == waitlistPath) --index;
}

}  // namespace corvane
