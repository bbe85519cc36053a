// Relative input: jog wheels, platters and endless encoders from the controllers, and the
// pointer's movement over the special skin objects (disc, title bar, touch pad). Which
// control state a movement asks the deck for is decided here; what the state does is the
// deck's. Controller threads and the UI thread; nothing here locks.
#include <algorithm>
#include <cmath>

#include "app/Corvane.h"
#include "bindings/actions/CorvaneActionTable.h"
#include "bindings/input/CorvaneDiscInput.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/BrowserPanes.h"
#include "browser/PlaylistEditing.h"
#include "common/Strings.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/player/Player.h"
#include "skin/SkinObject.h"

namespace corvane {

using namespace appvalues;

namespace {

// Relative movement is summed over a burst; a burst ends this long after it began.
constexpr double kJogWindowMs = 400;
// A burst must move this far before the deck follows it, so a touched wheel that barely
// moves does not start a scratch.
constexpr double kJogThreshold = 10;

// A bend from a wheel lasts this long after the last movement.
constexpr double kWheelBendMs = 150;

// Scales of the position wheels' movement (one turn is 1): the wheels' own resolutions.
constexpr double kNs7BendScale = 127 * 0.5;
constexpr double kNs7PlatterScale = 127 * 0.998;
constexpr double kNs7Resolution = 1980;
constexpr double kCdjScale = 256 * 8.6666 * 5.4;
constexpr double kDenonResolution = 814;
constexpr double kNs7Tolerance = 0.05;
constexpr double kDenonTolerance = 0.15;
// A motorised platter reports a quarter turn as 0..1 of 16384 steps.
constexpr double kPlatterSteps = 16384;

constexpr int32_t kTitleBarValue = 38;

// A wheel reports a few hundred steps per message at most; a movement beyond this comes
// from a broken or hostile controller and is held here, so no scratch or bend speed made
// from it runs away.
constexpr double kLargestMovement = 10000;

void holdMovement(double& delta, double factor) {
    if (std::fabs(delta * factor) > kLargestMovement)
        delta = std::copysign(kLargestMovement / std::fabs(factor), delta);
}

bool playing(CorvanePlayer& d) {
    return d.getEngineValue(kPropPlaying, 0) >= 0.5;
}

// The movement of a wheel that reports its absolute position p (0..1, one turn) since its
// last report, across the wrap in either direction. The first report moves nothing.
double wheelMovement(CorvanePlayer& d, double p) {
    const double last = d.lastWheelPosition < 0 ? p : d.lastWheelPosition;
    double m;
    if (p > 0.75 && last < 0.25)
        m = (p - last) - 1;
    else if (p < 0.25 && last > 0.75)
        m = 1 - (last - p);
    else
        m = p - last;
    d.lastWheelPosition = p;
    return m;
}

// The jog of the bend values: a playing deck bends (or scratches on while a scratch
// runs), a paused one scratches or, in the cue modes that play while bent, bends.
void bendJog(Corvane& app, CorvanePlayer& d, const std::string& spec, double delta, double factor) {
    const bool noTouch = endsWith(spec, "notouch");
    if (noTouch &&
        (d.jogTouched || (d.controlState != 0 && d.controlState != actions::kControlBend)))
        return;
    double movement = delta;
    if (startsWith(spec, "ns7"))
        movement = wheelMovement(d, delta) * kNs7BendScale;
    else if (startsWith(spec, "cdj"))
        movement = wheelMovement(d, delta) * kCdjScale;
    const double a = movement * factor;
    d.jogAccumulator += a;
    if (std::fabs(d.jogAccumulator) < kJogThreshold) return;
    if (playing(d)) {
        if (d.controlState == actions::kControlScratch) {
            d.setControlState(a * app.hidJogWheelScratchSensitivity, d.stateB, d.stateC,
                              actions::kControlScratch);
        } else {
            const double s = d.addPositionSample(a * app.hidJogWheelBendSensitivity);
            d.setControlState(2 * s, kWheelBendMs, 0, actions::kControlBend);
        }
        return;
    }
    if (app.cueMode == 2 || app.cueMode == 3 || spec == "notouch")
        d.setControlState(a * app.hidJogWheelBendSensitivity, kWheelBendMs, 0,
                          actions::kControlBend);
    else
        d.setControlState(a * app.hidJogWheelScratchSensitivity, 1, 1, actions::kControlScratch);
}

// A position wheel on the pitch value: "ns7" platters follow the recorded movement,
// "cdj" wheels scratch while touched.
void positionWheelJog(Corvane& app, CorvanePlayer& d, bool cdj, double p, double factor,
                      double time) {
    // The position is taken even while a "cdj" wheel is not touched, so the first movement
    // after a touch does not carry the untouched travel.
    const double m = wheelMovement(d, p);
    if (!cdj) {
        d.addJogMovement(m * kNs7PlatterScale, kNs7Resolution, time);
        if (d.controlState == 0) {
            d.speedTolerance = kNs7Tolerance;
            d.setControlState(0, kWheelBendMs, 0, actions::kControlPlatter);
        }
        return;
    }
    if (!d.jogTouched && d.controlState != actions::kControlScratch) return;
    const double v = m * kCdjScale * factor * app.hidJogWheelScratchSensitivity;
    if (playing(d))
        d.setControlState(v, 0, 0, actions::kControlScratch);
    else if (d.controlState == actions::kControlScratch)
        d.setControlState(v, 0, 1, actions::kControlScratch);
}

void platterJog(CorvanePlayer& d, double delta, double factor, double time) {
    d.jogAccumulator += delta * factor;
    d.addJogMovement(delta, kDenonResolution, time);
    if (d.controlState == 0) {
        d.speedTolerance = kDenonTolerance;
        d.setControlState(0, kWheelBendMs, 0, actions::kControlPlatter);
    }
}

void touchJog(Corvane& app, CorvanePlayer& d, const std::string& spec, double delta,
              double factor) {
    const bool touch = spec == "touch";
    if (touch && !d.jogTouched && d.controlState == actions::kControlBend) return;
    const double a = delta * factor;
    d.jogAccumulator += a;
    if (std::fabs(d.jogAccumulator) < kJogThreshold) return;
    const bool paused = !playing(d);
    if (paused && touch && d.controlState != actions::kControlScratch) return;
    d.setControlState(a * app.hidJogWheelScratchSensitivity, touch ? 0 : 1, paused ? 1 : 0,
                      actions::kControlScratch);
}

void platterPosition(CorvanePlayer& d, double delta, double factor) {
    const double position = delta * 0.25 * kPlatterSteps / factor;
    if (d.platterPreviousPosition > position) d.platterTurnOffset += 4096 / factor;
    d.platterPosition = position;
    d.platterPreviousPosition = position;
}

// The list a browsing encoder scrolls: the active list, or pane 0's folder tree.
BrowserListRows* encoderList(Corvane& app, const std::string& specifier) {
    if (specifier == "active")
        return app.playlistEditing ? app.playlistEditing->currentActiveList() : nullptr;
    if (specifier == "folders") return app.browserPanes ? app.browserPanes->panes[0].tree : nullptr;
    return nullptr;
}

}  // namespace

void CorvaneSkinInterface::stepValue(int32_t valueId, const std::string& specifier, int player,
                                     double delta, double factor, double time) {
    if (!admitNumber(valueId, specifier, delta) || !admitNumber(valueId, specifier, factor)) return;
    if (factor == 0) factor = 1;
    CorvanePlayer* d = app_.getDeck(player);
    if (d) {
        const double now = d->clockMs();
        if (now - d->jogWindowStartMs > kJogWindowMs) {
            d->jogWindowStartMs = now;
            d->jogAccumulator = 0;
        }
    }
    switch (valueId) {
        case kPitchBend:
        case kPitchBendUp:
        case kPitchBendDown:
            holdMovement(delta, factor);
            if (d) bendJog(app_, *d, specifier, delta, factor);
            return;
        case kPitch:
            if (!d) return;
            holdMovement(delta, factor);
            if (specifier == "pitch") {
                // The bounds are percent of normal speed; the pitch is a factor.
                const double low = 1 + getMinValue(kPitch, specifier, player) / 100;
                const double high = 1 + getMaxValue(kPitch, specifier, player) / 100;
                const double p = d->getPitch(false) + delta * factor;
                d->setPitch(std::clamp(p, std::min(low, high), std::max(low, high)), true);
            } else if (specifier == "ns7" || specifier == "cdj") {
                positionWheelJog(app_, *d, specifier == "cdj", delta, factor, time);
            } else if (specifier == "denon") {
                platterJog(*d, delta, factor, time);
            } else {
                touchJog(app_, *d, specifier, delta, factor);
            }
            return;
        case kMotorizedJogWheel:
            if (d) platterPosition(*d, delta, factor);
            return;
        case kValuePlaylist:
            if (BrowserListRows* list = encoderList(app_, specifier))
                list->moveSelectionBy(delta * factor);
            return;
        case kLoopMove:
            holdMovement(delta, factor);
            if (d) d->moveLoop(false, delta * factor);
            return;
        case kLoopLengthMultiply:
            if (d && delta != 0) d->scaleLoopLength(delta < 0 ? 0.5 : 2);
            return;
        default:
            SkinInterface::stepValue(valueId, specifier, player, delta, factor, -1);
            return;
    }
}

void CorvaneSkinInterface::stepValuePercent(int32_t valueId, const std::string& specifier,
                                            int player, double delta) {
    if (!admitNumber(valueId, specifier, delta)) return;
    if (valueId == kPitch) {
        CorvanePlayer* d = app_.getDeck(player);
        if (!d) return;
        // Not limited to its range: a relative slider may take the pitch past it, though
        // never past the widest range a deck offers (a stop to double speed).
        const double span =
            getMaxValue(kPitch, specifier, player) - getMinValue(kPitch, specifier, player);
        d->setPitch(std::clamp(d->getPitch(false) + span * delta / 100, 0.0, 2.0), true);
        return;
    }
    SkinInterface::stepValuePercent(valueId, specifier, player, delta);
}

void CorvaneSkinInterface::mouseMove(SkinObject* object, float x, float y, float previousX,
                                     float previousY, int32_t action, int buttons, int keys,
                                     SkinWindow* window, int instance) {
    if (!object) return;
    int player = instance;
    if (object->player >= 0 && object->player <= 3)
        player = object->player;
    else if (object->value >= kSampler && object->value <= kSamplerText && object->player >= 4 &&
             object->player <= 7)
        player = object->player;
    if (!takesSpecialInput(*object)) {
        SkinInterface::mouseMove(object, x, y, previousX, previousY, action, buttons, keys, window,
                                 player);
        return;
    }
    switch (object->value) {
        case kDisc: {
            CorvanePlayer* d = app_.getDeck(player);
            if (!d) return;
            // Dragging upwards scratches forwards.
            const double moved = previousY - y;
            if (action == kActionDefault)
                d->setControlState(moved, 0, 0, actions::kControlScratch);
            else if (action == kActionBend)
                d->setControlState(moved / 10 + d->stateA, 0, 0, actions::kControlBend);
            return;
        }
        case kTitleBarValue:
            // Skins made for other programs mark title bars as special objects.
            object->type = kObjectTitleBar;
            mouseMove(object, x, y, previousX, previousY, action, buttons, keys, window, instance);
            return;
        case kTouchPad:
            objectAction(object, x, y, action, buttons, keys, window, player, false);
            return;
        default:
            return;
    }
}

}  // namespace corvane
