// The deck's speed: pitch and pitch target, keylock, and the control state machine that
// takes the pitch over while the DJ bends, scratches, spins or searches, or while a motor
// start or stop runs; jog movements feed it through a movement history. UI thread only.
#include <algorithm>
#include <cmath>

#include "engine/CorvaneCore.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"

namespace {

// Control states.
constexpr int kIdle = 0;
constexpr int kBend = 1;
constexpr int kGrowingBend = 2;
constexpr int kScratch = 3;
constexpr int kPlatter = 4;
constexpr int kMotorStop = 5;
constexpr int kMotorStart = 6;
constexpr int kReverse = 7;
constexpr int kBackspin = 8;
constexpr int kSearch = 9;

// Every pitch change that is not a scratch glides over this long, to avoid clicks.
constexpr double kPitchRampMs = 15;
// State 0 glides the pitch toward its target by this much per ms (0.001 per second).
constexpr double kTargetGlidePerMs = 0.000001;

// How far a timed state (motor stop, motor start, backspin) has run: 0 at entry, 1 at its
// end. A duration of 0 or less (or none at all) ends the state at once: dividing by it
// would give no number, and that pitch would stop the deck where it stands.
double timedProgress(double now, double entry, double durationMs) {
    return durationMs > 0 ? (now - entry) / durationMs : 1;
}

// The % operator keeps the sign of a negative index, so n is added and the remainder taken again:
// -1 becomes n - 1, the last slot.
int wrapIndex(int i) {
    const int n = CorvanePlayer::kMovementHistorySize;
    return ((i % n) + n) % n;
}

// The active loop in ms (length 0 when there is none).
struct LoopMs {
    double in = 0, out = 0, length = 0;
};

// Loop points come from the engine in frames and are divided by the frames per ms. The negated
// comparison turns an empty, reversed or not-a-number length into "no loop", so distanceInLoop
// never steps by such a length.
LoopMs activeLoop(CorvanePlayer& deck) {
    LoopMs loop;
    if (!deck.isLooping()) return loop;
    const double perMs = deck.getSampleRate() / 1000;
    loop.in = deck.getEngineValue(kPropLoopIn, 0) / perMs;
    loop.out = deck.getEngineValue(kPropLoopOut, 0) / perMs;
    loop.length = loop.out - loop.in;
    if (!(loop.length > 0)) loop = LoopMs{};
    return loop;
}

// Wraps the target into the loop (moving `shifted` by `unitsPerMs` per ms of each wrap)
// and returns the shortest distance from the position to it, across the loop's seam.
double distanceInLoop(const LoopMs& loop, double& target, double& shifted, double unitsPerMs,
                      double position) {
    // The stored offset moves with the target, so a wrap made in this tick is not repeated in the
    // next one. The position itself is left alone.
    if (loop.length > 0) {
        while (target > loop.out) {
            target -= loop.length;
            shifted -= loop.length * unitsPerMs;
        }
        while (target < loop.in) {
            target += loop.length;
            shifted += loop.length * unitsPerMs;
        }
    }
    double d = target - position;
    if (loop.length > 0) {
        // With a loop from 1000 to 3000, position 1100 and target 2900, the direct way is 1800 but
        // the way back over the seam is -200, so -200 wins.
        const double ahead = target + loop.length - position;
        if (std::fabs(ahead) < std::fabs(d)) d = ahead;
        const double behind = target - loop.length - position;
        if (std::fabs(behind) < std::fabs(d)) d = behind;
    }
    return d;
}

}  // namespace

// While a control state runs, pitch holds the momentary value and heldPitch the deck's own speed;
// held picks the latter.
double CorvanePlayer::getPitch(bool held) {
    return held && controlState != kIdle ? heldPitch : pitch.get();
}

void CorvanePlayer::applyPitch(double p, double rampMs) {
    pitch = p;
    // The engine takes the ramp in whole frames: 15 ms at 44100 Hz gives 661. The keylock value
    // depends on pitch, so it is refreshed after each change.
    setEngineValue(kPropPitch, p, std::floor(getSampleRate() * rampMs / 1000));
    updateKeylock();
}

// Decks that follow this one take over its new tempo (or only its pitch target).
static void resyncFollowers(CorvanePlayer& deck, bool targetOnly) {
    DeckOwner* owner = deck.getOwner();
    for (int i = 0; i < CorvaneCore::kDeckCount; ++i) {
        CorvanePlayer* other = owner->getDeck(i);
        if (!other || other == &deck || other->controlState != kIdle ||
            other->followedDeck != &deck)
            continue;
        // Two decks that follow each other: the lower one leads.
        if (deck.followedDeck == other && other->getIndex() < deck.getIndex()) return;
        // Only a tempo difference above 0.01 BPM triggers a sync, so decks that already match are
        // left alone.
        if (std::fabs(deck.getBpm(true, true) - other->getBpm(true, true)) > 0.01)
            other->syncToDeck(&deck, targetOnly, false, 4);
    }
}

// With alsoTarget false the old target stays, and state 0 goes on gliding toward it. The glide
// itself relies on this for its intermediate steps.
void CorvanePlayer::setPitch(double p, bool alsoTarget) {
    if (alsoTarget) pitchTarget = p;
    if (controlState != kIdle) {
        // Takes effect when the state ends.
        heldPitch = p;
        return;
    }
    applyPitch(p, kPitchRampMs);
    resyncFollowers(*this, false);
}

// Only the target changes here; processControl moves the pitch in state 0. From 1.00 to 1.02 that
// takes 20000 ms.
void CorvanePlayer::setPitchTarget(double target) {
    pitchTarget = target;
    resyncFollowers(*this, true);
}

void CorvanePlayer::updateKeylock() {
    if (!keylockOn) {
        setEngineValue(kPropKeylock, 0, 0);
        return;
    }
    // A keylockBlend of 0 follows the current pitch, 1 stays at keylockPitch, and values between
    // mix the two.
    double k = (1 - keylockBlend) * pitch + keylockBlend * keylockPitch;
    // Below 0.05 the value fades toward 0 with the pitch. The factor pitch * 20 is 1 at 0.05, so
    // there is no jump there, and 0.5 at 0.025.
    if (pitch < 0.05) k = pitch * k * 20;
    k = std::max(k, 0.01);
    // A standing or backward deck sends 0, the same value as keylock off; a forward one sends at
    // least 0.01.
    setEngineValue(kPropKeylock, pitch > 0 ? k : 0, 0);
}

// Enters a state, or refreshes its parameters if it already runs. The meaning of a, b and c
// depends on the state; processControl reads a and b on each tick.
void CorvanePlayer::setControlState(double a, double b, double c, int state) {
    const double now = clockMs();
    // Repeated calls renew this time too; the bend and scratch timeouts count from it, whereas the
    // timed states count from stateEntryTime.
    lastStateCallTime = now;
    stateA = a;
    stateB = b;
    stateC = c;
    // A repeated call does not enter again: heldPitch, entry time and entry position stay, so a
    // second motor stop does not restart its ramp. For a scratch, a is a further movement in ms.
    if (state == controlState) {
        if (state == kScratch) accumulatedOffset += a;
        processControl(kPitchRampMs);
        return;
    }
    const CorvaneCore* core = getCore();
    if (state == kIdle) {
        applyPitch(heldPitch, kPitchRampMs);
        // Restore comes before drop on purpose. A bend that switched keylock on, followed directly
        // by a scratch, leaves both flags set, and this order ends with keylock off, as it was
        // before the bend.
        if (restoreKeylock) {
            restoreKeylock = false;
            keylockOn = true;
            updateKeylock();
        }
        if (dropKeylock) {
            dropKeylock = false;
            keylockOn = false;
            updateKeylock();
        }
        // Scratch, motor and backspin states force this property to 1; the user's setting returns
        // here.
        const bool speedVolume = core ? core->changeVolumeWithPitch
                                      : getOwner()->getDeckSettings().changeVolumeWithPitch;
        setEngineValue(kPropSpeedVolume, speedVolume ? 1 : 0, 0);
    } else if (controlState == kIdle) {
        // Taken only on leaving state 0. Going from one state straight to another must not save a
        // momentary scratch or brake pitch as the deck's speed.
        heldPitch = pitch;
    }
    // During a search, accumulatedOffset is a flag: 1 means the search itself started a paused
    // deck, which is paused again here.
    if (controlState == kSearch && accumulatedOffset == 1) setEngineValue(kPropPlaying, 0, 0);

    switch (state) {
        case kSearch:
            if (!isPlaying()) {
                accumulatedOffset = 1;
                setEngineValue(kPropPlaying, 1, 0);
            } else {
                accumulatedOffset = 0;
            }
            break;
        case kBend:
        case kGrowingBend:
            // With keylock on at the held pitch, a bend changes the tempo while the tone stays, as
            // far as keylockBlend allows. dropKeylock undoes this on return to state 0.
            if (!keylockOn) {
                keylockOn = true;
                keylockPitch = heldPitch;
                dropKeylock = true;
                updateKeylock();
            }
            if (!isPlaying() && hasPlayed) {
                // The engine's repeat windows let a paused deck be heard while bent.
                const int mode = core ? core->cueMode : 1;
                if (mode == 2) setEngineValue(kPropPlaying, 2, 0);
                if (mode == 3) setEngineValue(kPropPlaying, 3, 0);
            }
            break;
        case kScratch:
        case kMotorStop:
        case kMotorStart:
        case kBackspin:
            // A motor run with b above 0 keeps the tone by switching keylock on; the other cases
            // switch it off, so the tone follows the speed.
            if (b > 0 && (state == kMotorStop || state == kMotorStart)) {
                if (!keylockOn) {
                    keylockOn = true;
                    dropKeylock = true;
                    updateKeylock();
                }
            } else if (keylockOn) {
                keylockOn = false;
                restoreKeylock = true;
                updateKeylock();
            }
            setEngineValue(kPropSpeedVolume, 1, 0);
            if (state == kBackspin) setEngineValue(kPropPlaying, 1, 0);
            if (state == kScratch) {
                // A paused deck must run to be heard while scratched. The flag records that the
                // control started it, so that leaving the state pauses it again.
                if (c == 1 || (!isPlaying() && b == 0)) {
                    setEngineValue(kPropPlaying, 1, 0);
                    playStartedByControl = true;
                } else {
                    playStartedByControl = false;
                }
            }
            break;
        default:
            break;
    }
    // Ending a scratch or platter run that had started the deck pauses it and sets the cue point
    // where the record was let go.
    if (state != kScratch && (controlState == kScratch || controlState == kPlatter) &&
        playStartedByControl) {
        setEngineValue(kPropPlaying, 0, 0);
        cuePoint = getPositionMs();
        playStartedByControl = false;
    }
    // Entering counts as a seek, so the platter holds the old pitch for its first second while
    // movements are gathered.
    if (state == kPlatter) lastSeekTime = now;

    stateAAtEntry = a;
    // A search keeps its started-the-deck flag, set in the switch above. For a scratch the sum
    // starts at 0, relative to positionAtEntry.
    if (state != kSearch) accumulatedOffset = 0;
    stateEntryTime = now;
    positionAtEntry = getPositionMs();
    // Changed only now, because the checks above still need controlState as the state being left.
    controlState = state;
    processControl(kPitchRampMs);
}

// Runs one tick of the current state; dt is the time step in ms. A branch that ends its state
// returns at once, since setControlState has already processed the new one.
void CorvanePlayer::processControl(double dt) {
    const double now = clockMs();
    const double a = stateA, b = stateB;
    const double sinceCall = now - lastStateCallTime;
    switch (controlState) {
        case kIdle: {
            if (pitch != pitchTarget) {
                const double step = dt * kTargetGlidePerMs;
                // Closer than one step, the pitch lands exactly on the target; otherwise it would
                // swing around it and resync the followers on each tick.
                if (std::fabs(pitchTarget - pitch) < step)
                    setPitch(pitchTarget, true);
                else
                    setPitch(pitch + (pitchTarget > pitch ? step : -step), false);
            }
            // With timecode active the engine's own pitch is the truth, and the deck copies it.
            if (timecodeActive && getEngine()) pitch = getEngineValue(kPropPitch, 0);
            return;
        }
        case kBend:
        case kGrowingBend: {
            double k;
            if (controlState == kBend) {
                // Here a is in percent and b the fade time in ms: a = 4 with b = 200 gives 0.04 at
                // once and 0.02 after 100 ms. Without a positive b the bend does not time out.
                k = a / 100;
                if (isPlaying() && b > 0) {
                    if (sinceCall > b) {
                        setControlState(0, 0, 0, kIdle);
                        return;
                    }
                    // The bend fades out linearly after the last movement.
                    k = k * (b - sinceCall) / b;
                }
            } else {
                // Grows with the time since the last call, so a repeated call starts it from zero.
                // On a playing deck a = 2 adds 0.02 after 300 ms and stops growing at 0.10 after
                // 1500 ms.
                k = sinceCall * a / 300;
            }
            if (isPlaying()) {
                if (controlState == kGrowingBend) {
                    const double limit = 5 * std::fabs(a);
                    k = std::clamp(k, -limit, limit) / 100;
                }
                applyPitch(heldPitch + k, kPitchRampMs);
                return;
            }
            // A paused deck is nudged instead.
            seekMs(false, getPositionMs() + k * dt * 10);
            if (b > 0 && sinceCall > b) setControlState(0, 0, 0, kIdle);
            return;
        }
        case kScratch: {
            const CorvaneCore* core = getCore();
            // With b = 0 the touch sensor governs the scratch. After release it goes on only while
            // an enabled spin direction is still faster than 0.05, never on a live input.
            if (b == 0 && !jogTouched) {
                const bool backspin = core ? core->hidJogBackspinDetection : true;
                const bool forwardSpin = core ? core->hidJogForwardSpinDetection : false;
                const bool spinsOn =
                    !liveInput && ((backspin && pitch < -0.05) || (forwardSpin && pitch > 0.05));
                if (!spinsOn) {
                    setControlState(0, b, stateC, kIdle);
                    return;
                }
            }
            // With b = 1 no touch sensor is consulted: 300 ms without a call ends the scratch.
            if (b == 1 && sinceCall > 300) {
                setControlState(0, b, stateC, kIdle);
                return;
            }
            double target = positionAtEntry + accumulatedOffset;
            double offset = accumulatedOffset;
            const double d = distanceInLoop(activeLoop(*this), target, offset, 1, getPositionMs());
            accumulatedOffset = offset;
            // f is the share of the old pitch kept, 0.03 at 15 ms. The rest chases the target:
            // from standstill, 110 ms behind gives 0.97 * 2 = 1.94.
            const double f = std::min(0.8, dt / 10 * 0.02);
            applyPitch(pitch * f + (d / 55) * (1 - f), dt);
            return;
        }
        case kPlatter: {
            const bool paused = !isPlaying();
            // Between movements the last pitch stays. Only after a second without jog input does
            // the code go on, and computeMovementSpeed then records a standstill.
            if (!newMovement && now - lastJogInputTime < 1000) {
                if (paused) applyPitch(heldPitch, kPitchRampMs);
                return;
            }
            newMovement = false;
            const double speed = computeMovementSpeed();
            const double resolution = jogResolution;
            if (!(resolution > 0)) {
                applyPitch(heldPitch, kPitchRampMs);
                return;
            }
            // For a second after a seek the measured speed is not used. On a paused deck the wheel
            // position is tied to the deck position, so the seek does not count as a distance to
            // catch up.
            if (now - lastSeekTime <= 1000) {
                if (paused) accumulatedJogPosition = getPositionMs() * resolution / 1000;
                applyPitch(heldPitch, kPitchRampMs);
                return;
            }
            // The resolution is in wheel units per second of track: at 2000, a position of 5000
            // units is 2500 ms.
            double target = accumulatedJogPosition * 1000 / resolution;
            const double d = distanceInLoop(activeLoop(*this), target, accumulatedJogPosition,
                                            resolution / 1000, getPositionMs());
            const double tolerance = speedTolerance;
            double p;
            // When the wheel runs close to the held pitch, that pitch is used instead of the
            // measured speed, so jitter stays out; 20 ms of drift adds only 0.0005.
            if (std::fabs(d) < 50 && std::fabs(heldPitch - speed) < tolerance + 0.01) {
                p = heldPitch + d * (std::fabs(d) < 25 ? 2.5e-5 : 5e-5);
            } else if (std::fabs(d) > 1000) {
                // Beyond a second the deck jumps instead of chasing. The seek renews lastSeekTime,
                // which holds the pitch in the following ticks.
                seekMs(false, target);
                p = speed;
            } else {
                // A wheel off the held pitch is chased ten times harder: 300 ms behind adds 0.3 to
                // the speed, but only 0.03 within the tolerance.
                double offset = d * (std::fabs(heldPitch - speed) > tolerance ? 0.001 : 0.0001);
                offset = std::clamp(offset, -0.7, 0.7);
                // The correction never turns the platter's direction round.
                if ((speed < 0 && speed + offset > 0) || (speed > 0 && speed + offset < 0))
                    offset = -speed;
                p = speed + offset;
            }
            applyPitch(p, dt);
            if (paused) {
                // A paused deck starts only on a clear turn: pitch and speed above 0.04 and over
                // 100 ms of distance. Anything less puts the held pitch back.
                if (std::fabs(pitch) > 0.04 && std::fabs(speed) > 0.04 && std::fabs(d) > 100) {
                    setEngineValue(kPropPlaying, 1, 0);
                    playStartedByControl = true;
                } else {
                    applyPitch(heldPitch, kPitchRampMs);
                }
            } else if (std::fabs(pitch) < 0.04 && playStartedByControl) {
                setEngineValue(kPropPlaying, 0, 0);
                playStartedByControl = false;
            }
            return;
        }
        case kMotorStop: {
            const double e = timedProgress(now, stateEntryTime, a);
            if (e >= 1) {
                // Paused before going to state 0, which applies the full held pitch again.
                // brakeRamp falls back to its default, so a changed value serves one stop only.
                setEngineValue(kPropPlaying, 0, 0);
                brakeRamp = brakeRampDefault;
                // With b above 0 the stop ran through the skin's tempo effect, which is
                // not part of the engine; nothing to reset here.
                stateB = 0;
                setControlState(0, 0, 0, kIdle);
            } else if (b <= 0) {
                // A quarter into the stop, a held pitch of 1.02 is down to 0.765.
                applyPitch((1 - e) * heldPitch, kPitchRampMs);
            }
            return;
        }
        case kMotorStart: {
            // togglePlay enters this state before it starts the engine, so the deck begins near
            // pitch 0 and rises to heldPitch.
            const double e = timedProgress(now, stateEntryTime, a);
            if (e >= 1) {
                startRamp = startRampDefault;
                setControlState(0, 0, 0, kIdle);
            } else {
                applyPitch(heldPitch * e, kPitchRampMs);
            }
            return;
        }
        case kReverse:
            applyPitch(a - heldPitch, kPitchRampMs);
            return;
        case kBackspin: {
            const double e = timedProgress(now, stateEntryTime, a);
            if (e >= 1) {
                setEngineValue(kPropPlaying, 0, 0);
                setControlState(0, 0, 0, kIdle);
                return;
            }
            double p;
            // Three joined lines: from the held pitch to -5 in the first 5%, to -3 at half time,
            // then to 0. With a = 2000 these points fall at 100, 1000 and 2000 ms.
            if (e < 0.05) {
                const double u = e / 0.05;
                p = (1 - u) * heldPitch - 5 * u;
            } else if (e < 0.5) {
                const double u = (e - 0.05) / 0.45;
                p = -3 * u - 5 * (1 - u);
            } else {
                const double u = (e - 0.5) * 2;
                p = -3 * (1 - u);
            }
            applyPitch(p, kPitchRampMs);
            return;
        }
        case kSearch:
            // Both directions are equally fast: at held pitch 1, a = 500 gives 6 and a = -500
            // gives -6.
            if (a > 0) applyPitch(heldPitch + a / 100, kPitchRampMs);
            if (a < 0) applyPitch(a / 100 - heldPitch, kPitchRampMs);
            return;
        default:
            return;
    }
}

// The argument is true on release. Release only clears jogTouched; the next scratch tick decides
// whether the state ends or a spin runs on.
void CorvanePlayer::setJogTouch(bool released) {
    if (!getEngine()) return;
    if (released) {
        jogTouched = false;
        setEngineValue(kPropTouchShadow, 0, 0);
        return;
    }
    jogTouched = true;
    setControlState(0, 0, 0, kScratch);
    if (slipOnTouch) setEngineValue(kPropTouchShadow, 1, 0);
}

// The controller's clock wins when it runs, then the time passed in; a negative time means the
// arrival time.
void CorvanePlayer::addJogMovement(double delta, double resolution, double timeMs) {
    const double now = clockMs();
    if (deviceClock > 0)
        timeMs = deviceClockBase + deviceClock;
    else if (timeMs < 0)
        timeMs = now;
    accumulatedJogPosition += delta;
    movementIndex = wrapIndex(movementIndex + 1);
    movementHistory[size_t(movementIndex)] = {timeMs, now, delta, accumulatedJogPosition};
    // Two flags because there are two consumers: computeMovementSpeed clears newSample, the
    // platter state clears newMovement.
    newSample = true;
    newMovement = true;
    jogResolution = resolution;
}

// Compares the newest movement with the nearest one at least 20 ms older by device time, then
// smooths the result. If none qualifies, rawSpeed keeps its previous value.
double CorvanePlayer::computeMovementSpeed() {
    const double now = clockMs();
    if (!newSample) {
        const JogMovement newest = movementHistory[size_t(movementIndex)];
        if (now - newest.arrivalTimeMs <= 100) return smoothedSpeed;
        // The wheel stopped: a zero movement at the time the controller would give now.
        if (deviceClock > 0) deviceClock += now - newest.arrivalTimeMs;
        movementIndex = wrapIndex(movementIndex + 1);
        movementHistory[size_t(movementIndex)] = {newest.deviceTimeMs + now - newest.arrivalTimeMs,
                                                  now, 0, accumulatedJogPosition};
    }
    newSample = false;

    const JogMovement& newest = movementHistory[size_t(movementIndex)];
    int count = 0;
    for (int back = 1; back < kMovementHistorySize; ++back) {
        const JogMovement& older = movementHistory[size_t(wrapIndex(movementIndex - back))];
        // Movements that arrived before a seek, or within 800 ms after it, are left out, so they
        // cannot distort the speed.
        if (older.arrivalTimeMs <= lastSeekTime + 800) break;
        const double age = newest.deviceTimeMs - older.deviceTimeMs;
        if (age < 20) continue;
        if (age < 2000) {
            count = back;
            const double dt = newest.deviceTimeMs - older.deviceTimeMs;
            // 50 units in 25 ms at a resolution of 2000 is a speed of 1.
            rawSpeed = dt == 0 || !(jogResolution > 0)
                           ? 0
                           : (newest.position - older.position) / dt * 1000 / jogResolution;
        }
        break;
    }
    // Shortly after a seek the wheel is tied to the deck's position again, and smoothing starts
    // from the raw speed.
    if (now - lastSeekTime <= 1000) {
        smoothedSpeed = rawSpeed;
        accumulatedJogPosition = getPositionMs() * jogResolution / 1000;
        return getPitch(true);
    }
    if (count < 2) {
        smoothedSpeed = rawSpeed;
        return rawSpeed;
    }
    const double g = std::fabs(smoothedSpeed - rawSpeed);
    // Small deviations are mostly treated as noise. With a tolerance of 0.02, a gap of 0.005 moves
    // the result by 1% of it, 0.015 by 5%, and 0.05 is taken over whole.
    if (g < speedTolerance / 2)
        smoothedSpeed = 0.01 * rawSpeed + 0.99 * smoothedSpeed;
    else if (g < speedTolerance)
        smoothedSpeed = 0.05 * rawSpeed + 0.95 * smoothedSpeed;
    else
        smoothedSpeed = rawSpeed;
    // A wheel turning at nominalRate yields exactly the held pitch, so the pitch setting still
    // counts under platter control.
    return nominalRate > 0 ? getPitch(true) / nominalRate * smoothedSpeed : getPitch(true);
}

// Uses a ring of its own, whose index is the next slot to write, not the newest as in
// movementHistory. It shares smoothedSpeed with computeMovementSpeed.
double CorvanePlayer::addPositionSample(double delta) {
    const double now = clockMs();
    const int current = positionSampleIndex;
    if (now - positionSamples[size_t(wrapIndex(current - 1))].timeMs > 500) smoothedSpeed = 0;
    positionSamples[size_t(current)] = {now, delta};
    int counted = 0, oldest = current;
    for (int back = 0; back < kMovementHistorySize; ++back) {
        const int k = wrapIndex(current - back);
        const double age = now - positionSamples[size_t(k)].timeMs;
        // The window takes samples under 100 ms old, and reaches back up to 500 ms only while
        // fewer than five are counted.
        if (!(age < 100 || (age < 500 && counted < 5))) break;
        ++counted;
        oldest = k;
    }
    double sum = 0;
    // The oldest delta is left out because it was made before the span began. Samples at 0, 10 and
    // 20 ms with deltas 9, 10 and 12 give 22 / 20 = 1.1.
    for (int k = oldest; k != current;) {
        k = wrapIndex(k + 1);
        sum += positionSamples[size_t(k)].delta;
    }
    const double span = now - positionSamples[size_t(oldest)].timeMs;
    double raw = 0, k = 0.1;
    if (span > 0) {
        raw = sum / span;
        // The more movement in the window, the faster the result follows it.
        k = std::fabs(sum) < 50 ? 0.005 : (std::fabs(sum) > 120 ? 0.2 : 0.1);
    } else {
        smoothedSpeed = 0;
    }
    smoothedSpeed = (1 - k) * smoothedSpeed + k * raw;
    positionSampleIndex = wrapIndex(current + 1);
    return smoothedSpeed;
}

void CorvanePlayer::setJogMode(int mode) {
    jogMode = mode;
    // An unknown mode is still stored but has no name, so it must not reach the name table.
    if (mode < 0 || mode > 3 || !selectControllerTab) return;
    selectControllerTab(kJogModeNames[mode], getIndex());
}
