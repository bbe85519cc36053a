// The deck's transport: play and pause, the CUE button in its four modes, seeking (with
// beat snap), length and position, the deck BPM, numbered cue points and loop slots, and
// the deck's share of the mix. UI thread only; the audio thread reads the engine and ramps.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "dsp/EffectGroup.h"
#include "dsp/VolumeRamp.h"
#include "dsp/fft.h"
#include "engine/CorvaneCore.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/mixer/MasterSection.h"
#include "engine/player/Player.h"
#include "engine/track/TrackData.h"
#include "tags/ID3v2Tag.h"

namespace {

// A deck's BPM is never reported below this.
constexpr double kMinimumBpm = 10;
// Cue modes 1 to 3 start playing when CUE is pressed this close to the cue point.
constexpr double kCueHitMs = 10;

double cueModeOf(const CorvanePlayer& deck) {
    const CorvaneCore* core = deck.getCore();
    return core ? core->cueMode : 1;
}

// The weighted onset score at energy index i: energy just after i minus energy just before,
// over windows of n points with linearly falling weights.
double onsetScore(CorvanePlayer& deck, long i, long n, double width) {
    auto energy = [&](long k) { return k < 0 ? 0.0 : deck.getEngineValue(kPropEnergyPoint, k); };
    double before = 0, after = 0;
    for (long c = 0; c < n; ++c) {
        before += energy(i - n + c) * (1 - c / width);
        after += energy(i + c) * (1 - c / width);
    }
    return after - before;
}

// The index in [from, to) with the highest score above 0; `fallback` when none scores.
double strongestOnset(CorvanePlayer& deck, long from, long to, long n, double width,
                      double fallback) {
    double best = 0, winner = fallback;
    for (long i = from; i < to; ++i) {
        const double s = onsetScore(deck, i, n, width);
        if (s > best) {
            best = s;
            winner = double(i);
        }
    }
    return winner;
}

}  // namespace

int64_t CorvanePlayer::systemWallSeconds() {
    return int64_t(std::time(nullptr));
}

CorvaneCore* CorvanePlayer::getCore() const {
    return dynamic_cast<CorvaneCore*>(owner);
}

bool CorvanePlayer::isPlaying() {
    return getEngineValue(kPropPlaying, 0) > 0.5;
}

double CorvanePlayer::getSampleRate() {
    const double rate = getEngineValue(kPropSourceRate, 0);
    return rate < 5000 ? 44100 : rate;
}

void CorvanePlayer::setSampleRate(double rate) {
    setEngineValue(kPropOutputRate, rate, 0);
    mainEffects->setSampleRate(rate);
    for (VolumeRamp* ramp : ramps) ramp->setSampleRate(rate);
}

void CorvanePlayer::togglePlay() {
    playPressedWhileCueHeld = true;
    if (cueHeld) return;
    if (startRamp > 0 && !isPlaying() && controlState != 5 && controlState != 3)
        setControlState(startRamp, startSecondValue, 0, 6);
    if (brakeRamp > 0 && isPlaying() && controlState != 6 && controlState != 3) {
        // The brake pauses the deck itself when it ends.
        setControlState(brakeRamp, brakeSecondValue, 0, 5);
        return;
    }
    if (controlState == 3) {
        // The scratch keeps running and no longer stops the deck on release.
        playStartedByControl = false;
        return;
    }
    if (controlState == 4) {
        lastSeekTime = clockMs();
        if (isPlaying() && playStartedByControl) {
            playStartedByControl = false;
            return;
        }
    }
    if (cueModeOf(*this) == 0 && isPlaying()) cuePoint = getPositionMs();
    if (!hasPlayed && !isPlaying()) {
        hasPlayed = true;
        playStartTime = wallSeconds();
    }
    setEngineValue(kPropPlaying, 1 - getEngineValue(kPropPlaying, 0), 0);
}

void CorvanePlayer::pressCue() {
    cueHeld = true;
    const int mode = int(cueModeOf(*this));
    if (mode == 0) {
        if (isPlaying()) {
            setEngineValue(kPropPlaying, 0, 0);
            seekMs(false, cuePoint);
        } else {
            // A second press at the cue point goes to the start of the track.
            seekMs(false, std::fabs(getPositionMs() - cuePoint) <= 1 ? 0 : cuePoint.get());
        }
        return;
    }
    if (mode < 1 || mode > 3) return;
    const double position = getPositionMs();
    if (!isPlaying() && position < getLengthMs()) {
        if (std::fabs(position - cuePoint) <= kCueHitMs) {
            setEngineValue(kPropPlaying, 1, 0);
            playPressedWhileCueHeld = false;
        } else {
            setEngineValue(kPropPlaying, 0, 0);
            cuePoint = position;
        }
        return;
    }
    if (jogTouched && pitch > -0.3 && pitch < 0.3) {
        cuePoint = position;
        if (controlState == 3) playStartedByControl = true;
    } else {
        setEngineValue(kPropPlaying, 0, 0);
        seekMs(false, cuePoint);
    }
}

void CorvanePlayer::releaseCue() {
    cueHeld = false;
    const int mode = int(cueModeOf(*this));
    if (mode < 1 || mode > 3) return;
    if (getEngineValue(kPropPlaying, 0) == 1 && !playPressedWhileCueHeld) {
        setEngineValue(kPropPlaying, 0, 0);
        seekMs(false, cuePoint);
    }
}

double CorvanePlayer::getOutputGain() {
    const CorvaneCore* core = getCore();
    if (!core)
        return volume * computeCrossfaderGain(0.5, kCrossfaderCurveFullMiddle, crossfaderSide,
                                              kCrossfaderCurveFullMiddle, 0);
    return volume * core->masterVolume *
           core->computeCrossfaderGain(core->crossfader, -1, crossfaderSide);
}

void CorvanePlayer::setCueLevel(double level) {
    if (level < 0) level = cueLevel != 0 ? 0 : (lastCueLevel != 0 ? lastCueLevel : 1);
    cueLevel = level;
    if (level > 0) lastCueLevel = level;
    updateGains(0, volume);
}

void CorvanePlayer::setPanLeftRight(double pan) {
    panLeftRight = pan;
    for (VolumeRamp* ramp : ramps) ramp->setBalance(pan);
}

void CorvanePlayer::setPanFrontRear(double pan) {
    panFrontRear = pan;
    updateGains(0, volume);
}

void CorvanePlayer::setCrossfaderAssign(int side) {
    crossfaderSide = side;
    const CorvaneCore* core = getCore();
    if (core && core->videoCrossfaderLinked) videoCrossfaderSide = side;
    updateGains(0, volume);
}

void CorvanePlayer::setVideoCrossfaderAssign(int side) {
    videoCrossfaderSide = side;
    updateGains(0, volume);
}

double CorvanePlayer::getLengthMs() {
    if (liveInput) return 3600000;
    const double length = getEngineValue(kPropLength, 0) / (getSampleRate() / 1000);
    return length > 0 ? length : 1;
}

double CorvanePlayer::getPositionMs() {
    if (liveInput) {
        if (liveTrackData) return framesReceived / (liveTrackData->getSampleRate() / 1000);
        return std::fmod(clockMs(), 3600000);
    }
    return getEngineValue(kPropPosition, 0) / (getSampleRate() / 1000);
}

void CorvanePlayer::seekMs(bool snap, double target) {
    if (liveInput) return;
    if (snap) {
        const double tempo = getBpm(false, true);
        const double beat = 60000 / tempo;
        const double position = getPositionMs();
        if (!isPlaying()) {
            // Paused: land on the strongest onset within six beats of the target.
            const double r = getEngineValue(kPropBandRate, 0);
            if (r > 0) {
                const double w = r * beat / 1000;
                const double i0 = r * target / 1000;
                const long from = long(std::trunc(r * (target - 6 * beat) / 1000));
                const long to = long(std::trunc(r * (target + 6 * beat) / 1000));
                double winner = strongestOnset(*this, from, to, long(std::floor(4 * w)), 4 * w, i0);
                winner =
                    strongestOnset(*this, long(std::trunc(winner - w)),
                                   long(std::trunc(winner + w)), long(std::floor(w)), w, winner);
                target = winner * 1000 / r;
            }
        } else {
            // Playing: jump by whole bars so the deck keeps its phase within the beat.
            double unit = tempo >= 150 ? 4 : 2;
            if (std::fabs(target - position) > 30000) unit *= 2;
            target = position + std::trunc((target - position) / (unit * beat)) * unit * beat;
        }
    }
    if (isLooping() && target > getLoopInMs() + getLoopLengthMs()) {
        if (target > getPositionMs())
            exitLoop();
        else
            return;
    }
    setEngineValue(kPropPosition, target * getSampleRate() / 1000, 0);
    lastSeekTime = clockMs();
}

void CorvanePlayer::setBpm(double newBpm, bool writeToTag) {
    bpm = newBpm;
    ScopedLock hold(recordsLock);
    if (writeToTag && tag) tag->setBpm(newBpm);
}

double CorvanePlayer::getBpm(bool withPitch, bool detect, bool acceptUnconfirmed,
                             double pitchFactor) {
    Player* current = getEngine();
    if (detect && current && !liveInput) {
        const double confidence = current->getBpmDetectionValue(1);
        const double detected = current->getBpmDetectionValue(0);
        // A detector that has no tempo yet reports 0: that is never taken over.
        if (confidence >= detectionConfidence && detected > 0) {
            detectedBpm = detected;
            detectionConfidence = confidence;
        }
        if (bpmLockLevel < 200 && detectedBpm > 0 && detectionConfidence >= bpmLockLevel) {
            bpmLockLevel = int(detectionConfidence);
            bpm = detectedBpm.get();
            const CorvaneCore* core = getCore();
            const int minAccuracy = core ? core->bpmDetectionMinAccuracy : 40;
            ScopedLock hold(recordsLock);
            if (bpmLockLevel > minAccuracy && tag) tag->setBpm(bpm);
        }
    }
    if (detect && liveInput) {
        // A live input has no engine analysis: its tempo comes from the main chain's
        // analyser, taken over once it is fairly sure.
        if (mainEffects) {
            fft* analyser = mainEffects->getFft();
            detectedBpm = analyser->getBpm();
            detectionConfidence = analyser->getBpmConfidence();
        }
        if (detectedBpm > kMinimumBpm) {
            if (detectionConfidence > 12 && bpmLockLevel < 200) bpm = detectedBpm.get();
            return detectedBpm;
        }
        return std::max(bpm.get(), kMinimumBpm);
    }
    double result = bpm;
    // Read before the records' lock: an engine busy opening a file would hold the lock too.
    const double position = getPositionMs();
    ScopedLock hold(recordsLock);
    if (userBeatMarks.size() >= 2) {
        size_t j = 1;
        while (j < userBeatMarks.size() && userBeatMarks[j] <= position) ++j;
        if (j == userBeatMarks.size()) j = userBeatMarks.size() - 1;
        const double d = userBeatMarks[j] - userBeatMarks[j - 1];
        const double storedBeat = 60000 / std::max(bpm.get(), kMinimumBpm);
        const double bars = std::floor(d / storedBeat * 0.25 + 0.5);
        // Two marks at one time, or closer than half a bar, span no bar: keep the BPM
        // rather than divide by zero.
        if (d > 0 && bars >= 1) result = 60000 / (d / (4 * bars));
    } else if (userBeatMarks.empty() && detect && current &&
               (detectionConfidence > 40 || acceptUnconfirmed) && detectedBpm > 0) {
        result = detectedBpm;
    }
    if (withPitch && !liveInput)
        result *= pitchFactor != 0 ? pitchFactor : getEngineValue(kPropPitch, 0);
    return result >= kMinimumBpm ? result : kMinimumBpm;
}

void CorvanePlayer::gotoCuePoint(int n, bool keepPhase) {
    if (n < 1) return;
    {
        ScopedLock hold(recordsLock);
        cuePoint = size_t(n) <= cuePoints.size() ? cuePoints[size_t(n) - 1].start : 0;
    }
    const double msPerFrame = 1000 / getSampleRate();
    if (getEngineValue(kPropLoopActive, 0) > 0.5 &&
        cuePoint > getEngineValue(kPropLoopOut, 0) * msPerFrame)
        exitLoop();
    if (!keepPhase) {
        seekMs(false, cuePoint);
        return;
    }
    const double beat = 60000 / getBpm(false, true);
    const double position = getPositionMs();
    seekMs(false, position + std::trunc((cuePoint - position) / beat) * beat);
}

void CorvanePlayer::saveLoopSlot(int n) {
    if (n < 1) return;
    const bool looping = getEngineValue(kPropLoopActive, 0) > 0.5;
    const double framesPerMs = getSampleRate() / 1000;
    const double start = getEngineValue(kPropLoopIn, 0) / framesPerMs;
    const double end = getEngineValue(kPropLoopOut, 0) / framesPerMs;
    editRecords([n, looping, start, end](CorvanePlayer& d) {
        if (d.loopSlots.size() < size_t(n)) d.loopSlots.resize(size_t(n));
        if (!looping) return;
        CuePoint& slot = d.loopSlots[size_t(n) - 1];
        slot.start = start;
        slot.end = end;
        slot.set = true;
        slot.kind = 1;
    });
}

void CorvanePlayer::recallLoopSlot(int n) {
    CuePoint slot;
    {
        ScopedLock hold(recordsLock);
        if (n < 1 || size_t(n) > loopSlots.size()) return;
        slot = loopSlots[size_t(n) - 1];
    }
    if (!slot.set || !(slot.start < slot.end)) return;
    const double framesPerMs = getSampleRate() / 1000;
    setEngineValue(kPropLoopActive, 0, 0);
    setEngineValue(kPropLoopIn, slot.start * framesPerMs, 0);
    setEngineValue(kPropLoopOut, slot.end * framesPerMs, 0);
    setEngineValue(kPropPosition, slot.start * framesPerMs, 0);
    setEngineValue(kPropLoopActive, 1, 0);
}
