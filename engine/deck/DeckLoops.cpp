// The deck's loops: a loop length kept in beats, automatic loops, loop in and out with
// quantising, leaving, restarting, moving and stretching. A loop lives in the engine; a
// live-input deck, or a timecode deck that must stay under record control, loops its echo
// effect instead. UI thread only; the engine reads its loop properties on the audio thread.
#include <algorithm>
#include <cmath>

#include "dsp/EffectGroup.h"
#include "engine/CorvaneCore.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"

namespace {

// The echo effect of the main chain, and its parameters that hold a loop: 1 the length in
// frames, 2 the feedback (1 holds the buffer), 3 the input (0 shuts new sound out).
constexpr int kEchoEffect = 8;
constexpr int kEchoLength = 1;
constexpr int kEchoHold = 2;
constexpr int kEchoInput = 3;
// A stretched loop must stay longer than this many frames.
constexpr double kShortestLoopFrames = 40;
// Timecode loop behaviours.
constexpr int kStayInCurrentMode = 0;
constexpr int kSwitchToRelative = 1;
constexpr int kExitTimecode = 2;

// Without a core the deck behaves as if switching to relative were chosen, so it loops its engine
// unless it has live input.
int loopBehaviourOf(const CorvanePlayer& deck) {
    const CorvaneCore* core = deck.getCore();
    return core ? core->vcLoopBehavior : kSwitchToRelative;
}

// Worked out afresh on each call from the deck's current state, so the answer can change when the
// timecode mode or the behaviour setting does. Live input decides first, whatever the timecode
// state.
bool usesEchoLoop(CorvanePlayer& deck) {
    if (deck.liveInput) return true;
    return deck.timecodeActive && loopBehaviourOf(deck) == kStayInCurrentMode &&
           deck.getVinylValue(kVinylMode) == 0;
}

// Frames per beat at the track's own sample rate: 44100 Hz at 120 BPM gives 44100 * 60 / 120 =
// 22050.
double beatFrames(CorvanePlayer& deck) {
    return deck.getSampleRate() * 60 / deck.getBpm(false, true);
}

}  // namespace

// A loop on a timecode deck that loops its engine: the record must not pull the deck out
// of the loop again.
static void applyTimecodeLoopBehaviour(CorvanePlayer& deck) {
    // An echo loop leaves the deck's position alone, so the record may keep control of it.
    if (!deck.timecodeActive || usesEchoLoop(deck)) return;
    const int behaviour = loopBehaviourOf(deck);
    if (behaviour == kSwitchToRelative) {
        if (deck.getVinylValue(kVinylMode) == 0) deck.setVinylValue(kVinylMode, 1);
    } else if (behaviour == kExitTimecode) {
        deck.setupVinylControl(false, deck.inputChannel);
    }
}

bool CorvanePlayer::isLooping() {
    if (usesEchoLoop(*this)) {
        // Both parameters must agree: the input shut and the buffer held. The small margins absorb
        // rounding in the stored values.
        return mainEffects->getParameter(kEchoEffect, kEchoInput) <= 0.001 &&
               mainEffects->getParameter(kEchoEffect, kEchoHold) >= 0.999;
    }
    return getEngineValue(kPropLoopActive, 0) > 0.5;
}

// A running engine loop is measured from its points, so a loop set by hand reports its real
// length: 88200 frames at 22050 per beat are 4 beats. Otherwise the stored length for the next
// automatic loop is returned.
double CorvanePlayer::getLoopLengthBeats() {
    if (getEngineValue(kPropLoopActive, 0) > 0.5)
        return (getEngineValue(kPropLoopOut, 0) - getEngineValue(kPropLoopIn, 0)) /
               beatFrames(*this);
    return loopLength;
}

double CorvanePlayer::getLoopLengthMs() {
    if (getEngineValue(kPropLoopActive, 0) > 0.5)
        return (getEngineValue(kPropLoopOut, 0) - getEngineValue(kPropLoopIn, 0)) /
               (getSampleRate() / 1000);
    return loopLength * 60000 / getBpm(false, true);
}

double CorvanePlayer::getLoopInMs() {
    return getEngineValue(kPropLoopIn, 0) / (getSampleRate() / 1000);
}

// The in point stays fixed and only the out point moves. The stored length changes even when no
// loop is running, ready for the next automatic loop.
void CorvanePlayer::setLoopLengthBeats(double beats) {
    loopLength = beats;
    if (getEngineValue(kPropLoopActive, 0) > 0.5)
        setEngineValue(kPropLoopOut, getEngineValue(kPropLoopIn, 0) + beats * beatFrames(*this), 0);
}

void CorvanePlayer::setLoopLengthMs(double ms) {
    setLoopLengthBeats(getBpm(false, true) * ms / 60000);
}

// Starts from the length in effect, so halving a running 4-beat loop gives 2 beats even if the
// stored length differed.
void CorvanePlayer::scaleLoopLength(double factor) {
    setLoopLengthBeats(getLoopLengthBeats() * factor);
}

void CorvanePlayer::startAutoLoop() {
    if (usesEchoLoop(*this)) {
        // The echo length is counted at the master sample rate, not the track's: 4 beats at 120
        // BPM and 44100 Hz are 88200 frames.
        mainEffects->setParameter(
            kEchoEffect, kEchoLength, 0,
            loopLength * getOwner()->getMasterSampleRate() * 60 / getBpm(false, true));
        mainEffects->setParameter(kEchoEffect, kEchoHold, 0, 1);
        mainEffects->setParameter(kEchoEffect, kEchoInput, 0, 0);
        // An automatic loop discards a loop in that was still waiting for its loop out.
        pendingLoopIn = -1;
        return;
    }
    applyTimecodeLoopBehaviour(*this);
    const double beat = beatFrames(*this);
    const double position = getEngineValue(kPropPosition, 0);
    const CorvaneCore* core = getCore();
    const bool setsStart = core ? core->loopSetStart : false;
    double in, out;
    if (isPlaying() && !setsStart) {
        // The loop ends where the deck is: the bar just heard repeats.
        in = position - loopLength * beat;
        out = position;
    } else {
        in = position;
        // A stopped deck has no bar just heard, so its loop always runs forward from the position.
        out = in + loopLength * beat;
    }
    // Both points are written before the loop is switched on, so the audio thread does not start
    // looping between stale ones.
    setEngineValue(kPropLoopIn, in, 0);
    setEngineValue(kPropLoopOut, out, 0);
    const bool synchronized = core ? core->synchronizedLoop : false;
    // A synchronized loop rolls over at least two beats: a half-beat loop at 22050 frames per beat
    // gets 44100. Zero is written when the option is off.
    setEngineValue(kPropRollLength, synchronized ? std::max(loopLength, 2.0) * beat : 0, 0);
    setEngineValue(kPropLoopActive, 1, 0);
    pendingLoopIn = -1;
}

// The engine's loop points are kept, which is what lets reloop() return to the same loop later.
void CorvanePlayer::exitLoop() {
    setEngineValue(kPropLoopActive, 0, 0);
    if (usesEchoLoop(*this)) {
        mainEffects->setParameter(kEchoEffect, kEchoInput, 0, 1);
        mainEffects->setParameter(kEchoEffect, kEchoHold, 0, 0);
    }
}

// Both points shift by the same amount, so the length is kept; a negative amount moves the loop
// back.
void CorvanePlayer::moveLoop(bool inBeats, double amount) {
    const double shift = inBeats ? amount * beatFrames(*this) : amount * getSampleRate() / 1000;
    setEngineValue(kPropLoopIn, getEngineValue(kPropLoopIn, 0) + shift, 0);
    setEngineValue(kPropLoopOut, getEngineValue(kPropLoopOut, 0) + shift, 0);
}

void CorvanePlayer::extendLoop(bool inBeats, double amount) {
    const double shift = inBeats ? amount * beatFrames(*this) : amount * getSampleRate() / 1000;
    const double in = getEngineValue(kPropLoopIn, 0);
    const double length = getEngineValue(kPropLoopOut, 0) - in + shift;
    // A change that would make the loop too short is ignored rather than clamped: 100 frames
    // shortened by 70 would leave 30, so the out point stays.
    if (length >= kShortestLoopFrames) setEngineValue(kPropLoopOut, in + length, 0);
}

void CorvanePlayer::setLoopLengthMoveRate(bool held, double rate) {
    loopLengthRate = held ? rate : 0;
    if (held) loopLengthStart = clockMs();
}

void CorvanePlayer::setLoopMoveRate(bool held, double rate) {
    loopMoveRate = held ? rate : 0;
    if (held) loopMoveStart = clockMs();
}

void CorvanePlayer::reloop(bool exitWhenLooping) {
    if (isLooping()) {
        if (exitWhenLooping) {
            exitLoop();
        } else {
            setEngineValue(kPropPosition, getEngineValue(kPropLoopIn, 0), 0);
            if (!isPlaying()) togglePlay();
        }
        return;
    }
    const double in = getEngineValue(kPropLoopIn, 0), out = getEngineValue(kPropLoopOut, 0);
    // Points left by an earlier loop are reused only if they enclose something; two zeros do not
    // count as a loop.
    if (out > 0 && out > in) {
        setEngineValue(kPropPosition, in, 0);
        setEngineValue(kPropRollLength, 0, 0);
        setEngineValue(kPropLoopActive, 1, 0);
        pendingLoopIn = -1;
    } else if (!exitWhenLooping) {
        setEngineValue(kPropPosition, in, 0);
    }
}

// The pending point doubles as a toggle: a second press without replace cancels it, and -1 means
// none is waiting.
void CorvanePlayer::setLoopIn(bool replace, bool keepWhileLooping) {
    if (pendingLoopIn >= 0 && !replace) {
        pendingLoopIn = -1;
        return;
    }
    if (keepWhileLooping && isLooping()) return;
    pendingLoopIn = getPositionMs();
}

void CorvanePlayer::setLoopOut(bool quantise, bool exitWhenLooping, bool needLoopIn) {
    if (exitWhenLooping && isLooping()) {
        exitLoop();
        return;
    }
    const bool echo = usesEchoLoop(*this);
    applyTimecodeLoopBehaviour(*this);
    const double position = getPositionMs();
    const double perMs = getSampleRate() / 1000;
    // A pending point at or after the current position cannot begin a loop that ends here.
    const bool pendingBefore = pendingLoopIn >= 0 && pendingLoopIn < position;
    if (needLoopIn) {
        if (!pendingBefore) return;
    } else if (!pendingBefore) {
        const double engineIn = getEngineValue(kPropLoopIn, 0);
        // Zero is treated as no in point, and a point ahead of the position is refused.
        if (!(engineIn > 0) || engineIn / perMs > position) return;
        pendingLoopIn = engineIn / perMs;
    }
    double length = position - pendingLoopIn;
    if (quantise) {
        const double beat = 60000 / getBpm(false, true);
        const double q = length / beat;
        // Short loops snap to fractions and longer ones to whole beats, never to zero. At 120 BPM
        // a beat is 500 ms: 1900 ms is 3.8 beats and becomes 2000 ms, while 80 ms is 0.16 and
        // becomes 62.5 ms.
        const double beats = q <= 0.2    ? 0.125
                             : q <= 0.37 ? 0.25
                             : q <= 0.75 ? 0.5
                                         : std::floor(q + 0.5);
        length = beats * beat;
    }
    if (echo) {
        mainEffects->setParameter(kEchoEffect, kEchoLength, 0,
                                  length * getOwner()->getMasterSampleRate() / 1000);
        mainEffects->setParameter(kEchoEffect, kEchoHold, 0, 1);
        mainEffects->setParameter(kEchoEffect, kEchoInput, 0, 0);
    } else {
        const double in = pendingLoopIn * perMs;
        // Looping stops while the points are rewritten, so the audio thread cannot pair the new in
        // point with the old out point.
        setEngineValue(kPropLoopActive, 0, 0);
        setEngineValue(kPropLoopIn, in, 0);
        setEngineValue(kPropLoopOut, in + length * perMs, 0);
        setEngineValue(kPropRollLength, 0, 0);
        setEngineValue(kPropLoopActive, 1, 0);
    }
    pendingLoopIn = -1;
}
