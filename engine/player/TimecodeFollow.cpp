// Player: following a timecode record. The decoders turn the control signal into a speed
// and a position; these steps drive the engine's speed, position and play state from
// them, smoothing in stages so that the pitch follows the record without audible jitter.
// Audio thread, once per input frame; arithmetic and getter calls only, no locks.
#include <cmath>

#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"

namespace {
// Offsets beyond this (ms) make a jump to the timecode position.
constexpr double kJumpOffsetMs = 75;
// The table decoder waits this many input frames without a cycle before stopping.
constexpr int kNoCycleStop = 5500;
// Follow steps in a row without a usable signal before the deck stops.
constexpr int kLostStopFinalScratch = 150;
constexpr int kLostSpeedSteps = 100;
constexpr int kLostStopMsPinky = 10;
constexpr int kCalibrationPeriod = 500;
constexpr int kSpeedSampleEvery = 50;
constexpr int kHistoryEvery = 60;
constexpr double kMaxRampFrames = 22000;
// A freshly positioned record starts the deck within this many input frames (0.1 s).
constexpr int kStartWindowFrames = 4800;

// Small corrections pull the play position towards the timecode, faster for larger
// smoothed offsets; the negative side is slower for the largest offsets.
double nextDrift(double g, double e) {
    if (e > 10) return (g * 8999 + 0.005) / 9000;
    if (e < -10) return (g * 9999 - 0.005) / 10000;
    if (e > 4) return (g * 7999 + 0.002) / 8000;
    if (e < -4) return (g * 7999 - 0.002) / 8000;
    if (e > 1) return (g * 2999 + 0.0004) / 3000;
    if (e < -1) return (g * 2999 - 0.0004) / 3000;
    if (e > 0.4) return (g * 1599 + 0.0002) / 1600;
    if (e < -0.4) return (g * 1599 - 0.0002) / 1600;
    return g * 800 / 801;
}

double slowAverage(double q, double d) {
    const double t = std::fabs(d - q);
    if (t > 0.051) return (2999 * q + d) / 3000;
    if (t > 0.011) return (8999 * q + d) / 9000;
    if (t > 0.002) return (15999 * q + d) / 16000;
    return (59999 * q + d) / 60000;
}

// The blend reacts fast to big changes (a hand on the record) and slowly to small ones
// (the turntable's wow); relative mode reacts faster, as it has no position to hold.
double blend(double o, double d, bool relative) {
    const double t = std::fabs(o - d);
    if (relative) {
        if (t < 0.01) return (109 * o + d) / 110;
        if (t < 0.03) return (9 * o + d) / 10;
        return (o + d) / 2;
    }
    if (t < 0.001) return (2009 * o + d) / 2010;
    if (t < 0.002) return (909 * o + d) / 910;
    if (t < 0.005) return (709 * o + d) / 710;
    if (t < 0.01) return (309 * o + d) / 310;
    if (t < 0.03) return (159 * o + d) / 160;
    if (t < 0.06) return (19 * o + d) / 20;
    return (o + d) / 2;
}
}  // namespace

void Player::followTimecode(int a, bool n, int r, double c, double d) {
    const double rateMs = sourceRate / 1000;
    timecodeOffset = c - position / rateMs;
    const double e = (18 * smoothedOffset + timecodeOffset) / 19;
    smoothedOffset = e;
    offsetDrift = a != 0 ? 0.0 : nextDrift(offsetDrift, e);
    const double g = offsetDrift;
    const int fm = followMode;
    const double tol = pitchTolerance;

    double q = fm <= 0 ? d : slowAverage(smoothedSpeed, d);
    if (fm == 2 && ++speedSampleTimer >= kSpeedSampleEvery) {
        // Five samples that agree pull the slow average to them at once.
        speedSampleTimer = 0;
        speedSamples[speedSampleCount++] = d;
        if (speedSampleCount >= 5) {
            double m = 0;
            for (double s : speedSamples) m += s;
            m /= 5;
            bool agree = true;
            for (double s : speedSamples) agree = agree && std::fabs(s - m) <= 0.01;
            if (agree && std::fabs(q - m) > 2 * tol) q = m;
            speedSampleCount = 0;
        }
    }
    smoothedSpeed = q;

    if (fm > 0) {
        d = blend(blendedSpeed, d, a != 0);
        blendedSpeed = d;
    }

    if (calibrating) {
        calibrationMax = std::max(calibrationMax.get(), std::fabs(q - d));
        calibrationCalls += 1;
        if (calibrationCalls > kCalibrationPeriod && calibrationMax > 0) {
            calibrationSum += calibrationMax;
            calibrationCount += 1;
            calibrationCalls = 0;
            calibrationMax = 0;
        }
    }

    if (fm == 2) {
        if (++historyTimer >= kHistoryEvery) {
            historyTimer = 0;
            speedHistory[historyIndex] = d;
            // The newest entries that agree with the newest one, tighter further back.
            double sum = d;
            int count = 1;
            for (int k = 1; k <= 298; ++k) {
                const double entry = speedHistory[(historyIndex - k + kHistorySize) % kHistorySize];
                const double within = (k < 100 ? 1.9 : 1.3) * tol;
                if (std::fabs(entry - d) > within) break;
                sum += entry;
                ++count;
            }
            historyAverage = sum / count;
            historyIndex = (historyIndex + 1) % kHistorySize;
        }
        // Within the tolerance the speed holds the long average; beyond three times it
        // follows freely; in between it crossfades.
        const double h = historyAverage;
        const double t = std::fabs(d - h);
        if (t <= tol) {
            d = h;
        } else if (t <= 3 * tol) {
            const double u = (t - tol) / (2 * tol);
            d = (1 - u) * h + u * d;
        }
    }
    followedSpeed = d;
    if (timecodeHold) return;

    const bool steady = fm == 1 && std::fabs(q - d) < 1.5 * tol;
    if (a == 1) {
        setSpeed(steady ? q : d, r);
        if (c < 0 && std::fabs(timecodeOffset) > kJumpOffsetMs) jumpTo(rateMs * c);
        return;
    }
    setSpeed(steady && std::fabs(smoothedOffset) < 5 ? q + g / 3 : d + g, r);
    if (n && ((a == 0 && std::fabs(timecodeOffset) > kJumpOffsetMs) || resyncPending)) {
        jumpTo(rateMs * c);
        offsetDrift = 0;
        resyncPending = false;
    }
}

namespace {
// The track's length in ms, through the engine's properties (derived engines answer).
double lengthMs(Player& p) {
    const double rate = p.getProperty(kPropSourceRate, 0);
    return rate > 0 ? p.getProperty(kPropLength, 0) / (rate / 1000) : 0;
}

bool isPlayingNow(Player& p) {
    return p.getProperty(kPropPlaying, 0) >= 0.5;
}
}  // namespace

void Player::followFinalScratch(FinalScratch& decoder) {
    if (superRelativeHold) return;
    const double cycle = decoder.getSamplesPerCycle();
    if (decoder.hasNewCycle()) {
        noCycleCount = 0;
    } else {
        ++noCycleCount;
        ++samplesSincePosition;
        if (noCycleCount > kNoCycleStop && !timecodeHold) setProperty(kPropPlaying, 0, 0);
        // Three nominal cycles at the last speed pass before a missing cycle counts.
        if (3 * cycle / std::fabs(decoder.getSpeed()) > noCycleCount) return;
    }
    const double c = noCycleCount > 0 ? cycle / noCycleCount : decoder.getSpeed();
    double p = decoder.getPositionMs();
    const bool newPosition = decoder.hasNewPosition();
    if (newPosition)
        samplesSincePosition = 0;
    else if (noCycleCount == 0)
        ++samplesSincePosition;

    // A record that runs on under a short track repeats the track.
    const double length = lengthMs(*this);
    if (p > length) {
        if (length <= 1810)
            p -= std::trunc(p / 1800) * 1800;
        else if (length <= 60000)
            p -= std::trunc(p / 60000) * 60000;
        else if (length <= 300000)
            p -= std::trunc(p / 300000) * 300000;
    }
    timecodePositionMs = p;

    const int mode = decoder.getMode();
    bool valid;
    if ((p < -2000 || p > length) && mode != 1) {
        valid = false;
        if (newPosition && !timecodeHold) setProperty(kPropPlaying, 0, 0);
    } else {
        valid = static_cast<int64_t>(decoder.getValue(15, 0)) != 0;
    }
    if (newPosition) timecodeHold = decoder.getPosition() > decoder.getTimecodeLength();

    // Speed changes ramp over one cycle at the current speed.
    double ramp = std::trunc(cycle * (std::fabs(c) > 0.1 ? 1 / std::fabs(c) : 10));
    if (ramp < 2) ramp = 0;
    if (ramp > kMaxRampFrames) ramp = kMaxRampFrames;
    const int rampFrames = static_cast<int>(ramp);

    if (!valid) {
        ++lostCount;
        if (lostCount < kLostSpeedSteps && !timecodeHold) setSpeed(c, rampFrames);
    } else {
        followTimecode(mode, newPosition, rampFrames, timecodePositionMs, c);
        if (decoder.hasNewStableSpeed() && !calibrating) {
            const double s = decoder.getStableSpeed();
            if (std::fabs(s - smoothedSpeed) > 0.05) smoothedSpeed = s;
            if (std::fabs(s - pitch) > 0.08 && !timecodeHold) setSpeed(s, rampFrames);
        }
        if (std::fabs(c) < 0.002) {
            ++lostCount;
        } else {
            if (!timecodeHold && !isPlayingNow(*this) &&
                (samplesSincePosition < kStartWindowFrames || mode == 1 || c < -0.1)) {
                setProperty(kPropPlaying, 1, 0);
                resyncPending = true;
            }
            lostCount = 0;
        }
    }
    if (lostCount > kLostStopFinalScratch) {
        if (!timecodeHold) setProperty(kPropPlaying, 0, 0);
        lostCount = 0;
    }
}

void Player::followMsPinky(MsPinky& decoder) {
    if (!decoder.hasNewBlock()) return;
    if (decoder.hasNewPosition()) timecodePositionMs = std::trunc(decoder.getPositionMs());
    double p = timecodePositionMs;
    const double length = lengthMs(*this);
    if (p > length && length <= 1810) p -= std::trunc(p / 1800) * 1800;
    timecodePositionMs = std::trunc(p);

    const bool relative = decoder.getMode();
    const double speedNow = decoder.getSpeed();
    if ((!relative && (p < 0 || p > length)) || decoder.getPeakLevel() < 300 ||
        decoder.getSignalLevel() < 0.002) {
        ++lostCount;
        if (lostCount < kLostStopMsPinky) {
            setSpeed(speedNow, 0);
        } else if (lostCount > kLostStopMsPinky) {
            setProperty(kPropPlaying, 0, 0);
            lostCount = 0;
        }
        return;
    }
    if (std::fabs(speedNow) < 0.001) {
        ++lostCount;
    } else {
        setProperty(kPropPlaying, 1, 0);
        lostCount = 0;
    }
    followTimecode(relative ? 1 : 0, true, 64, p, speedNow);
    if (lostCount > kLostStopMsPinky) {
        setProperty(kPropPlaying, 0, 0);
        lostCount = 0;
    }
}
