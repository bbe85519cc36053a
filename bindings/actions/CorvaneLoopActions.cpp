// The buttons of a deck's loop: automatic loops of a number of beats, a loop as long as the
// other deck's, loop in and out, reloop, moving and resizing (stepwise, and continuously
// while held), loop-track mode, the synchronised-loop and loop-start settings, slip mode.
#include <cmath>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/values/CorvaneValueIds.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "skin/SkinObject.h"

namespace corvane::actions {

using namespace appvalues;

namespace loopactions {

// A loop button naming the running loop's length (within this many beats) leaves it.
constexpr double kSameLengthBeats = 0.05;

bool loopPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    const double n = numberOr(c.spec, 0);
    if (d->isLooping()) {
        if (n > 0 && std::abs(n - d->getLoopLengthBeats()) > kSameLengthBeats)
            d->setLoopLengthBeats(n);
        else
            d->exitLoop();
        return true;
    }
    if (n > 0) d->loopLength = n;
    d->startAutoLoop();
    return true;
}

bool loopLikeOtherDeckPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    if (d->isLooping()) {
        d->exitLoop();
        return true;
    }
    int other = c.deck == 1 ? 0 : 1;
    const TextList parts = splitString(c.spec, "|");
    if (parts.size() >= 2 && !parts[1].empty()) {
        // A deck past the four keeps the default, as the pitch-to-equal digit does.
        const int named = parseInt(parts[1]);
        if (validDeck(named)) other = named;
    }
    const int beats = parseInt(parts.empty() ? std::string() : parts[0]);
    if (beats > 0) {
        // The deck's own pitch, not the engine's speed, which may still be gliding to it.
        d->loopLength =
            beats * d->getBpm(false, true) / d->getBpm(true, true, false, d->getPitch(false));
    } else {
        CorvanePlayer* source = c.app.getDeck(other);
        const double otherPitch = source ? source->getPitch(false) : 0;
        // A deck at pitch 0 stands still: its loop has no duration in real time.
        if (!source || otherPitch == 0) return true;
        const double ms = source->getLoopLengthMs() * d->getPitch(false) / otherPitch;
        if (!(ms > 0)) return true;
        d->setLoopLengthMs(ms);
    }
    d->startAutoLoop();
    return true;
}

bool loopLengthMultiplyPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    // A factor of 0 or below would leave a loop without length.
    const double factor = parseDouble(c.spec);
    if (d && factor > 0) d->scaleLoopLength(factor);
    return true;
}

bool loopLengthMovePress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setLoopLengthMoveRate(true, numberOr(c.spec, 0));
    return true;
}

bool loopLengthMoveRelease(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setLoopLengthMoveRate(false, 0);
    return true;
}

bool loopLengthMoveBeatsPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->extendLoop(true, parseDouble(c.spec));
    return true;
}

bool loopMovePress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setLoopMoveRate(true, numberOr(c.spec, 0));
    return true;
}

bool loopMoveRelease(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setLoopMoveRate(false, 0);
    return true;
}

bool loopMoveMultiplyPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player())
        d->moveLoop(true, numberOr(c.spec, 0) * d->getLoopLengthBeats());
    return true;
}

bool loopMoveBeatsPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->moveLoop(true, numberOr(c.spec, 0));
    return true;
}

bool reloopPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->reloop(c.spec != "noexit");
    return true;
}

bool loopSetInPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player()) d->setLoopIn(c.spec == "always", c.spec == "dontchange");
    return true;
}

// The flags of loop out by specifier: quantise to beats, leave a running loop, require
// the remembered in point.
struct SetOutFlags {
    const char* specifier;
    bool quantise, leave, needIn;
};

constexpr SetOutFlags kSetOutFlags[] = {
    {"beatsdisable", true, true, true},
    {"disable", false, true, true},
    {"exit", false, true, true},
    {"beats", true, false, true},
    {"beatsdisablenewout", true, true, false},
};

bool loopSetOutPress(ActionCall& c) {
    CorvanePlayer* d = c.player();
    if (!d) return true;
    SetOutFlags flags{"", false, false, true};
    for (const SetOutFlags& f : kSetOutFlags)
        if (c.spec == f.specifier) flags = f;
    d->setLoopOut(flags.quantise, flags.leave, flags.needIn);
    return true;
}

bool loopTrackPress(ActionCall& c) {
    if (CorvanePlayer* d = c.player())
        d->setEngineValue(kPropRepeatAtEnd, 1 - d->getEngineValue(kPropRepeatAtEnd, 0), 0);
    return true;
}

bool synchronizedLoopPress(ActionCall& c) {
    c.app.synchronizedLoop = !c.app.synchronizedLoop;
    return true;
}

bool slipModePress(ActionCall& c) {
    // The slip flag also makes a touched jog wheel keep the track running underneath.
    if (CorvanePlayer* d = c.player()) d->slipOnTouch = d->slipMode = !d->slipMode;
    return true;
}

bool loopSetStartPress(ActionCall& c) {
    c.app.loopSetStart = !c.app.loopSetStart;
    return true;
}

}  // namespace loopactions

}  // namespace corvane::actions
