// The buttons of one deck's transport: play, pause and cue, numbered cue points and loop
// slots with their store and delete modes, pitch and bend, reverse and dump, the pitch
// range, tempo matching and beat sync, BPM correction and tapping, the user's beat grid,
// the jog wheel's touch and mode, the time display and fast seeking.
#include <cmath>
#include <cstdlib>

#include "app/Corvane.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/deck/SyncRatio.h"
#include "engine/player/Player.h"
#include "skin/SkinObject.h"

namespace corvane::actions {

using namespace appvalues;

namespace transportactions {

// Numbered cue points and loop slots a button may name. The cue list grows only this far,
// so a number from a script or controller cannot take all memory; a longer list read from
// a track's markers keeps its records.
constexpr int kMostNumberedRecords = 100;

// A one-shot brake or start-up of this many ms before pause or cue.
constexpr double kStartupBrakeMs = 3000;

// What the deck's fast seek does with no specifier: forward 30 s, backward 10 s.
constexpr double kJumpForwardSeconds = 30;
constexpr double kJumpBackSeconds = 10;
constexpr double kSearchSpeed = 70;

// The pitch range steps of the "reverse" specifier and of the reverse action.
const char* const kNoList = "";

void startupBrakePrelude(ActionCall& c, CorvanePlayer& d) {
    if (c.spec != "startupbrake") return;
    c.ui.setValue(d.isPlaying() ? kPitchBrakeSpeed : kPitchStartupSpeed, "temporary", c.deck,
                  kStartupBrakeMs);
}

bool playPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;  // a deck outside 0..3 does nothing
    if (!d->isPlaying()) d->togglePlay();
    return true;
}

bool pausePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    startupBrakePrelude(c, *d);
    d->togglePlay();
    return true;
}

bool cuePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    startupBrakePrelude(c, *d);
    d->pressCue();
    return true;
}

bool cueRelease(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->releaseCue();
    return true;
}

bool volumeCuePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setCueLevel(-1);
    return true;
}

bool cuePointPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const int n = parseInt(c.spec);
    if (c.spec.empty() || n < 1) return true;
    const int32_t v = c.object.value;
    // The cue list is the track's: a load may be replacing it, so the edit goes through
    // the deck, which applies it now or queues it to the track being loaded.
    if (d->cueStoreMode || v == kCuePointSet) {
        if (n > kMostNumberedRecords) {
            ScopedLock hold(d->recordsLock);
            if (size_t(n) > d->cuePoints.size()) return true;
        }
        const double position = d->getPositionMs();
        d->editRecords([n, position](CorvanePlayer& deck) {
            if (size_t(n) > deck.cuePoints.size()) {
                if (n > kMostNumberedRecords) return;
                deck.cuePoints.resize(size_t(n));
            }
            CuePoint& p = deck.cuePoints[size_t(n) - 1];
            p.start = position;
            p.end = 0;
            p.kind = 0;
            p.set = true;
        });
        d->cuePoint = position;
        d->cueStoreMode = false;
        return true;
    }
    if (d->cueDeleteMode || v == kCuePointDelete) {
        d->editRecords([n](CorvanePlayer& deck) {
            if (size_t(n) <= deck.cuePoints.size()) {
                deck.cuePoints[size_t(n) - 1].start = 0;
                deck.cuePoints[size_t(n) - 1].set = false;
            }
        });
        d->cueDeleteMode = false;
        return true;
    }
    d->gotoCuePoint(n, v == kCuePointAligned);
    if (c.app.hotCues && !d->isPlaying()) d->togglePlay();
    return true;
}

bool cueRecPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->cueStoreMode = !d->cueStoreMode;
    if (d->cueStoreMode) d->cueDeleteMode = false;
    return true;
}

bool cueDelPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->cueDeleteMode = !d->cueDeleteMode;
    if (d->cueDeleteMode) d->cueStoreMode = false;
    return true;
}

bool loopSlotPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const int n = parseInt(c.spec);
    if (n < 1 || n > kMostNumberedRecords) return true;
    if (d->cueStoreMode || c.object.value == kLoopStore) {
        d->saveLoopSlot(n);
        d->cueStoreMode = false;
    } else if (d->cueDeleteMode) {
        d->editRecords([n](CorvanePlayer& deck) {
            if (size_t(n) <= deck.loopSlots.size()) deck.loopSlots[size_t(n) - 1].set = false;
        });
        d->cueDeleteMode = false;
    } else {
        d->recallLoopSlot(n);
    }
    return true;
}

bool pitchRangePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    if (c.spec == "reverse")
        d->selectNextListValue(kNoList, true);
    else
        d->selectNextListValue(c.spec, false);
    return true;
}

bool pitchResetPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setPitch(1.0, true);
    return true;
}

bool pitchStepPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const double step = numberOr(c.spec, 0.1) / 100;
    d->setPitch(d->getPitch(true) + (c.object.value == kPitchDown ? -step : step), true);
    return true;
}

bool pitchBendPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    double a = parseDouble(c.spec);
    if (a == 0) a = 1.5;
    if (c.object.value == kPitchBendDown) a = -a;
    d->setControlState(a, 0, 0, endsWith(c.spec, "fixed") ? kControlBend : kControlGrowingBend);
    return true;
}

bool controlIdleRelease(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setControlState(0, 0, 0, kControlIdle);
    return true;
}

bool pitchReversePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setControlState(0, 0, 0,
                       d->controlState == kControlReverse ? kControlIdle : kControlReverse);
    return true;
}

// A dump plays the track backwards; when it ends the deck lands where it would be had it
// played on forwards all along.
void endDump(CorvanePlayer& d) {
    d.setControlState(0, 0, 0, kControlIdle);
    if (d.dumpReturnMs >= 0) d.seekMs(false, 2 * d.dumpReturnMs - d.getPositionMs());
    d.dumpReturnMs = -1;
}

bool dumpPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    if (d->controlState == kControlReverse) {
        endDump(*d);
        return true;
    }
    d->dumpReturnMs = d->getPositionMs();
    d->setControlState(0, 0, 0, kControlReverse);
    return true;
}

bool dumpRelease(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    if (c.spec == "temporary" && d->controlState == kControlReverse) endDump(*d);
    return true;
}

bool muteOnReversePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    int mode = 0;
    if (!(d->getEngineValue(kPropDirectionMute, 0) > 0)) {
        mode = parseInt(c.spec);
        if (mode <= 0) mode = 1;
    }
    d->setEngineValue(kPropDirectionMute, mode, 0);
    return true;
}

// The deck a match or sync follows: a digit at the end names it; without one the lowest
// other deck that plays; deck 1 (deck 0 for deck 1) otherwise.
int matchTarget(ActionCall& c) {
    const int fallback = c.deck == 1 ? 0 : 1;
    if (!c.spec.empty() && c.spec.back() >= '0' && c.spec.back() <= '9') {
        const int d = c.spec.back() - '0';
        return d <= 3 ? d : fallback;
    }
    for (int i = 0; i < CorvaneCore::kDeckCount; ++i) {
        CorvanePlayer* other = c.app.getDeck(i);
        if (i != c.deck && other && other->isPlaying()) return i;
    }
    return fallback;
}

enum class MatchMode { Single, BeatSync, BeatSnap, SyncMode, None };

MatchMode matchMode(const std::string& spec, int defaultMode) {
    if (startsWithNoCase(spec, "key")) return MatchMode::None;
    if (startsWithNoCase(spec, "beatsync")) return MatchMode::BeatSync;
    if (startsWithNoCase(spec, "syncmode")) return MatchMode::SyncMode;
    if (startsWithNoCase(spec, "beatsnap")) return MatchMode::BeatSnap;
    if (startsWithNoCase(spec, "single")) return MatchMode::Single;
    switch (defaultMode) {
        case 1:
            return MatchMode::BeatSync;
        case 2:
            return MatchMode::BeatSnap;
        case 3:
            return MatchMode::SyncMode;
        default:
            return MatchMode::Single;
    }
}

// What a SYNC press cannot do, said on the deck. A deck that knows no tempo gives nothing
// to follow (the sync does nothing) or to scale. A sync whose pitch lies beyond the deck's
// pitch range still takes place, but the fader then sits at its end and can neither show
// that pitch nor bring the deck back to it.
void noteSyncProblem(ActionCall& c, CorvanePlayer& d, int target) {
    const double targetBpm = c.app.getDeck(target)->getBpm(true, true);
    const double ownBpm = d.getBpm(false, true);
    std::string note;
    if (targetBpm < kSyncableBpm) {
        note = "SYNC: deck " + intToText(target + 1) + " has no tempo";
    } else if (ownBpm < kSyncableBpm) {
        note = "SYNC: this deck has no tempo";
    } else {
        const double shift = (syncRatio(targetBpm, ownBpm) - 1) * 100;
        if (std::fabs(shift) <= d.pitchRange) return;
        note = "SYNC: " + std::string(shift > 0 ? "+" : "") + doubleToTextFixed(1, shift) +
               "% is beyond the " + intToText(int(d.pitchRange)) + "% pitch range";
    }
    c.ui.noteOnDeck(c.deck, note);
}

bool matchBpmPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const int t = matchTarget(c);
    CorvanePlayer* target = c.app.getDeck(t);
    // A deck never follows itself.
    if (!target || target == d) return true;
    const MatchMode mode = matchMode(c.spec, c.app.defaultMatchMode);
    if (mode != MatchMode::None && !(mode == MatchMode::SyncMode && d->followedDeck))
        noteSyncProblem(c, *d, t);
    switch (mode) {
        case MatchMode::None:
            break;
        case MatchMode::BeatSync:
            d->syncToDeck(target, false, true, 4);
            break;
        case MatchMode::BeatSnap:
            d->syncToDeck(target, false, true, 1);
            break;
        case MatchMode::Single:
            d->syncToDeck(target, false, false, 4);
            break;
        case MatchMode::SyncMode:
            if (d->followedDeck) {
                d->followedDeck = nullptr;
            } else {
                d->syncToDeck(target, false, false, 4);
                d->followedDeck = target;
            }
            break;
    }
    return true;
}

bool bpmStepPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const double delta = numberOr(c.spec, 1.0);
    const bool modifier = (c.keys & 7) != 0;
    d->adjustBpm(modifier ? 1 : 0, c.object.value == kBpmDown ? -delta : delta);
    return true;
}

// The user's beat mark nearest the play position; -1 without one (0 marks a free slot).
// The caller holds the deck's records.
long nearestBeatMark(const CorvanePlayer& d, double position) {
    long best = -1;
    for (size_t i = 0; i < d.userBeatMarks.size(); ++i) {
        const double mark = d.userBeatMarks[i];
        if (mark == 0) continue;
        if (best < 0 ||
            std::fabs(position - mark) < std::fabs(position - d.userBeatMarks[size_t(best)]))
            best = long(i);
    }
    return best;
}

bool beatGridSetPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const double position = d->getPositionMs();
    // A mark within one bar of four beats is the one the DJ means to move.
    const double bar = 240000 / d->getBpm(false, true);
    // The marks are the track's: the edit applies now or to the track a load brings.
    d->editRecords([position, bar](CorvanePlayer& deck) {
        const long nearest = nearestBeatMark(deck, position);
        if (nearest >= 0 && std::fabs(position - deck.userBeatMarks[size_t(nearest)]) < bar) {
            deck.userBeatMarks[size_t(nearest)] = position;
            return;
        }
        for (double& mark : deck.userBeatMarks)
            if (mark == 0) {
                mark = position;
                return;
            }
        deck.userBeatMarks.push_back(position);
    });
    d->pushBeatMarkers();
    return true;
}

bool beatGridRemovePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const double position = d->getPositionMs();
    d->editRecords([position](CorvanePlayer& deck) {
        const long nearest = nearestBeatMark(deck, position);
        if (nearest >= 0) deck.userBeatMarks.erase(deck.userBeatMarks.begin() + nearest);
    });
    d->pushBeatMarkers();
    return true;
}

bool tapPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->tapTempo();
    return true;
}

bool timeDisplayPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->showRemainingTime = !d->showRemainingTime;
    return true;
}

bool jogTouchPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setJogTouch(false);
    return true;
}

bool jogTouchRelease(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    d->setJogTouch(true);
    return true;
}

bool discModePress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    // Later presses compare the specifier as it is stored.
    toLowerCaseInPlace(c.object.valueSpecifier);
    static const char* const kModes[] = {"bend", "scratch", "browse", "search"};
    for (int m = 0; m < 4; ++m)
        if (c.object.valueSpecifier == kModes[m]) {
            d->setJogMode(m);
            return true;
        }
    d->setJogMode(d->jogMode >= 0 && d->jogMode < 2 ? d->jogMode + 1 : 0);
    return true;
}

// Seek buttons act on press and release: modes 0 and 1 jump repeatedly while held (the
// deck's update does the jumps), 2 jumps once, 3 plays fast while held.
bool seek(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const TextList parts = splitString(c.spec, "|");
    const int mode = c.spec.empty() ? c.app.hidSeekMode : parseInt(parts[0]);
    const bool forward = c.object.value == kSeekFwd;
    double speed = 1.0;
    if (parts.size() >= 2)
        speed = parseDouble(parts[1]);
    else if (mode == 2)
        speed = forward ? kJumpForwardSeconds : kJumpBackSeconds;
    else if (mode == 3)
        speed = kSearchSpeed;
    if (!forward) speed = -speed;
    switch (mode) {
        case 0:
        case 1:
            d->repeatJumpRate = c.released ? 0 : speed;
            d->nextJumpTime = c.released ? 0 : d->clockMs();
            d->repeatJumpMode = mode;
            break;
        case 2:
            if (!c.released) d->seekMs(true, d->getPositionMs() + speed * 1000);
            break;
        case 3:
            if (c.released)
                d->setControlState(0, 0, 0, kControlIdle);
            else
                d->setControlState(speed, 0, 0, kControlSearch);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace transportactions

}  // namespace corvane::actions
