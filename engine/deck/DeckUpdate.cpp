// The deck's once-per-tick housekeeping (control step, held loop and skip controls, beat
// in bar, music start and end, ReplayGain, track end, marking played, live input gain,
// timecode library browsing and needle-drop loading, code rate and calibration, the
// beat-synced modulator), beat sync to another deck, BPM halving and doubling, and the
// pitch-range selector. UI thread only.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "common/Strings.h"
#include "dsp/EffectGroup.h"
#include "engine/CorvaneCore.h"
#include "engine/deck/CalibrationPicture.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/deck/SyncRatio.h"
#include "engine/player/Player.h"
#include "engine/player/VinylControl.h"
#include "engine/track/TrackData.h"
#include "tags/ID3v2Tag.h"

namespace {

// Held skip controls jump this often, growing 5 % per jump.
constexpr double kRepeatJumpMs = 230;
// The music start and end scans run this often.
constexpr double kSoundScanMs = 500;
// Energy (point value × points per second) above which a point holds sound, and above
// which it is loud enough to start the first bar.
constexpr double kFirstSoundEnergy = 40000000;
constexpr double kLoudEnergy = 200000000;
// The music start is searched in the first seconds only; the end in the last seconds.
constexpr double kStartScanSeconds = 15;
constexpr double kEndScanSeconds = 60;
constexpr double kGiveUpAnalysedSeconds = 10;
// The deck's gain stage in its main effect chain, and the analyser's statistics.
constexpr int kStatisticsEffect = 0;
// Record browsing: the speed away from nominal that moves the selection one row; the
// signal quality (share of its range) above which browsing counts, and above which a
// needle drop loads; the timecode position below which a drop loads; the time after
// which a browse is abandoned.
constexpr double kBrowseStep = 5;
constexpr double kBrowseQuality = 0.1;
constexpr double kNeedleDropQuality = 0.4;
constexpr double kNeedleDropMs = 20000;
constexpr double kBrowseTimeoutMs = 10000;
// A modulator not run for longer than this (off, or a stalled tick) starts again from
// where its phase stood instead of jumping.
constexpr double kModulatorGapMs = 1000;
// A timecode calibration run lasts this long.
constexpr double kCalibrationMs = 9000;
// The decoder captures this many interleaved input samples during the run.
constexpr int kCalibrationSamples = 2048;

double sign(double x) {
    return x < 0 ? -1 : (x > 0 ? 1 : 0);
}

// The tempo ratio nearest 1 among the plain, doubled and halved ones.
int positiveMod(int a, int n) {
    return ((a % n) + n) % n;
}

}  // namespace

void CorvaneCore::setControlClock(std::function<double()> ms, std::function<int64_t()> wall) {
    clockMs = std::move(ms);
    wallSeconds = std::move(wall);
    for (CorvanePlayer* deck : players) {
        if (!deck) continue;
        deck->clockMs = clockMs;
        deck->wallSeconds = wallSeconds;
    }
}

// Music start: the first sound within the first seconds becomes the cue point of a track
// not played yet, and the first loud point starts the bar grid. Music end: the last sound.
static void scanForMusic(CorvanePlayer& deck, Player& engine, TrackData& data) {
    const double bandRate = data.getBandRate();
    if (!(bandRate > 0)) return;
    const uint32_t points = data.getBandPointCount();
    if (!deck.startFound) {
        const double limit = std::min<double>(bandRate * kStartScanSeconds, points);
        long firstSound = -1, loud = -1;
        for (long i = 0; i < limit && (firstSound < 0 || loud < 0); ++i) {
            const double v = double(data.getEnergyPoint(uint32_t(i))) * bandRate;
            if (firstSound < 0 && v > kFirstSoundEnergy) firstSound = i;
            if (loud < 0 && v > kLoudEnergy) loud = i;
        }
        const double rate = deck.getSampleRate();
        if (firstSound - 1 > 0) {
            if (loud < 0) loud = firstSound - 1;
            deck.musicStart = double(firstSound - 1) * 1000 / bandRate;
            if (!deck.hasPlayed) {
                deck.cuePoint = deck.musicStart.get();
                if (!deck.isPlaying()) deck.seekMs(false, deck.musicStart);
            }
            data.setBarStart(int32_t(std::floor(rate * double(loud) / bandRate)));
            deck.startFound = true;
        } else {
            const double wavePoints = data.getWaveformPointCount();
            const double analysedSeconds = wavePoints > 0 ? data.getWaveformProgress() *
                                                                engine.getProperty(kPropLength, 0) /
                                                                rate / wavePoints
                                                          : 0;
            if (analysedSeconds > kGiveUpAnalysedSeconds) deck.startFound = true;
        }
    }
    if (!deck.endFound && data.getWaveformProgress() + 1 >= data.getWaveformPointCount()) {
        const double maximum = engine.getProperty(kPropEnergyMax, 0);
        const long first = long(points) - long(bandRate * kEndScanSeconds);
        for (long i = long(points) - 1; i >= 0 && i >= first; --i) {
            const double v = engine.getProperty(kPropEnergyPoint, double(i)) * maximum * bandRate;
            if (v > kFirstSoundEnergy) {
                if (i > 0) deck.musicEnd = double(i + 1) * 1000 / bandRate;
                break;
            }
        }
        deck.endFound = true;
    }
}

// Browsing the library with the record: with the needle past the end of the timecode,
// turning the record moves the browser's selection a row each time the speed's distance
// from nominal, summed over the ticks, reaches 5; dropping the needle into the record's
// first 20 seconds with a clean signal loads the selected row.
static void browseWithRecord(CorvanePlayer& deck, CorvaneCore& core, double now) {
    const double quality = core.deckValuePercent("vinylcontrol_quality", deck.getIndex());
    const double pitch = deck.getPitch(false);
    if (deck.getVinylValue(kVinylBeyondEnd) > 0.5) {
        if (quality <= kBrowseQuality && pitch >= 1) return;
        deck.recordBrowseSum += pitch - 1;
        for (; deck.recordBrowseSum > kBrowseStep; deck.recordBrowseSum -= kBrowseStep)
            core.moveBrowserSelection(-1);
        for (; deck.recordBrowseSum < -kBrowseStep; deck.recordBrowseSum += kBrowseStep)
            core.moveBrowserSelection(1);
        deck.browsing = true;
        deck.browseTime = now;
        return;
    }
    deck.recordBrowseSum = 0;
    if (!deck.browsing) return;
    // A needle left lying for 10 s without a clean signal abandons the browse.
    if (now - deck.browseTime > kBrowseTimeoutMs) deck.browsing = false;
    if (quality <= kNeedleDropQuality) return;
    deck.browsing = false;
    if (deck.getVinylValue(kVinylPosition) >= kNeedleDropMs) return;
    const std::string file = core.selectedBrowserFile();
    if (!file.empty()) deck.loadSong(file, true, false, true);
}

// The beat-synced modulator: one cycle per period of beats at the deck's tempo sweeps the
// chosen skin value between its low and high share.
static void runModulator(CorvanePlayer& deck, double now) {
    CorvanePlayer::Modulator& m = deck.modulator;
    const double bpm = deck.getBpm(true, true);
    // Without a tempo the cycle stands still.
    const double period =
        bpm > 0 ? std::max(m.period * 60000 / bpm, 1.0) : std::numeric_limits<double>::infinity();
    if (std::fabs(now - m.lastTime) > kModulatorGapMs) m.lastTime = now;
    m.phase += (now - m.lastTime) / period;
    m.phase -= std::floor(m.phase);
    m.lastTime = now;
    double c = 0;
    switch (m.shape) {
        case 0:
            c = (std::sin(2 * std::numbers::pi * m.phase) + 1) / 2;
            break;
        case 1:
            c = m.phase < 0.5 ? 2 * m.phase : 1 - 2 * (m.phase - 0.5);
            break;
        case 2:
            c = m.phase < 0.5 ? 1 : 0;
            break;
        default:
            break;
    }
    if (CorvaneCore* core = deck.getCore())
        core->setDeckValuePercent(m.valueId, m.specifier, deck.getIndex(),
                                  m.low + c * (m.high - m.low));
}

// The timecode decoder's codes per second, and the rate the record kind should give.
static void measureCodeRate(CorvanePlayer& deck, double now) {
    if (now - deck.codeCheckTime <= 1000) return;
    if (deck.timecodeKind == kTimecodeKindSignal) {
        // Smaller quality figures are better; a negative one means no position decoded.
        if (deck.signalDecoder) {
            const double quality = deck.signalDecoder->getSignalQuality();
            deck.codeRate =
                quality < 0 ? 0.0f : float(std::clamp((1.6 - quality) * 100 / 1.5, 0.0, 100.0));
        }
    } else if (deck.tableDecoder) {
        const double count = deck.tableDecoder->getParameter(kVinylAccepted, 0);
        deck.codeRate = float((count - deck.lastCodeCount) / (now - deck.codeCheckTime) * 1000);
        deck.lastCodeCount = float(count);
    }
    deck.expectedCodeRate = 150;
    deck.codeCheckTime = now;
    deck.expectedCodeRate = deck.expectedRateForKind();
}

// The picture of the run's capture and results, for the user to judge the wiring by.
static void writeCalibrationPicture(CorvanePlayer& deck) {
    CorvaneCore* core = deck.getCore();
    if (!core || core->userDataFolder.empty()) return;
    VinylControl* decoder = deck.getTimecodeDecoder();
    std::vector<double> samples(kCalibrationSamples, 0.0);
    if (decoder)
        for (int i = 0; i < kCalibrationSamples; ++i)
            samples[size_t(i)] = decoder->getParameter(kVinylCalibrate, i);
    CalibrationReport report;
    report.signalStrength = deck.signalStrength;
    report.pitchVariance = deck.pitchVariance;
    report.modeText = core->deckValueText("vinyl_mode", deck.getIndex());
    report.codeRate = deck.codeRate;
    report.expectedCodeRate = deck.expectedCodeRate;
    report.warnings = calibrationWarnings(samples, deck.getPitch(false));
    report.deckNumber = deck.getIndex() + 1;
    writeCalibrationPicture(
        joinPath(core->userDataFolder, "callibrate_" + intToText(report.deckNumber) + ".jpg"),
        samples, report);
}

// The calibration run: the signal strength settles over 9 s while the engine measures
// the pitch variance of the record; the result is kept when the signal was strong.
static void runCalibration(CorvanePlayer& deck, double now) {
    const double level = deck.getVinylValue(kVinylSignalLevel);
    if (now - deck.calibrationStart < kCalibrationMs) {
        deck.signalStrength = 0.04 * level + 0.96 * deck.signalStrength;
        if (level > 50) {
            deck.measuredPitchVariance = 2 * deck.getEngineValue(kPropCalibration, 0);
            if (deck.signalStrength > 0) deck.setVinylGain(16000 / deck.signalStrength);
        }
        return;
    }
    deck.calibrating = false;
    deck.setEngineValue(kPropCalibration, 0, 0);
    deck.measuredPitchVariance = std::max(deck.measuredPitchVariance, 0.0002);
    if (deck.signalStrength > 60) deck.pitchVariance = float(deck.measuredPitchVariance);
    writeCalibrationPicture(deck);
}

float CorvanePlayer::expectedRateForKind() {
    if (timecodeKind == kTimecodeKindSignal && signalDecoder) return 100;
    float expected = 150;
    if (tableDecoder) {
        switch (int(tableDecoder->getParameter(kVinylKind, 0))) {
            case 4:
                expected = 162.5f;
                break;
            case 1:
            case 2:
                expected = 102;
                break;
            case 3:
                return 100;
            default:
                break;
        }
    }
    if (pitch > 0.1) {
        double multiplier =
            tableDecoder ? tableDecoder->getParameter(kVinylSpeedMultiplier, 0) : speedMultiplier;
        if (multiplier < 0.1) multiplier = 1;
        expected = float(expected * pitch / multiplier);
    }
    return expected;
}

void CorvanePlayer::update() {
    const double now = clockMs();
    const double dt = now - lastUpdateTime;
    lastUpdateTime = now;
    processControl(dt > CorvaneCore::kLongestTickMs ? CorvaneCore::kStallTickMs : dt);

    // Held loop controls: the step grows with the hold time.
    if (loopMoveRate != 0) {
        const double b = (now - loopMoveStart) * loopMoveRate / 5;
        if (std::fabs(b) > 1) moveLoop(false, b);
    }
    if (loopLengthRate != 0) {
        const double b = (now - loopLengthStart) * loopLengthRate / 5;
        if (std::fabs(b) > 1) extendLoop(false, b);
    }

    if (repeatJumpRate != 0 && now > nextJumpTime) {
        const double r = repeatJumpRate;
        const double position = getPositionMs();
        double target;
        if (repeatJumpMode == 1) {
            target = position + r * 1000;
        } else {
            const double beat = 60000 / getBpm(false, true);
            if (std::fabs(r) > 0.75)
                target = position + std::trunc(r) * beat;
            else if (std::fabs(r) > 0.33)
                target = position + sign(r) * beat / 2;
            else
                target = position + sign(r) * beat / 4;
        }
        seekMs(false, target);
        nextJumpTime = now + kRepeatJumpMs;
        repeatJumpRate = r * 1.05;
    }

    Player* current = getEngine();
    TrackData* data = current ? current->getTrackData() : nullptr;
    if (data) {
        const double frames = getEngineValue(kPropPosition, 0);
        BeatInfo info;
        if (data->findNearestBeat(frames, 1, &info) >= 0) {
            int beat = info.beatNumber;
            if (frames < info.beat) --beat;
            beatInBar = positiveMod(beat - 1, 4) + 1;
        }
    }

    // Plug-ins in the chain hear the deck's tempo; a live input leaves the chain to its own.
    if (current && mainEffects && !liveInput)
        mainEffects->setHostTempo(getBpm(true, true), bpmLockLevel);

    const CorvaneCore* core = getCore();
    const bool autoCue = core ? core->autoCue : true;
    if (autoCue && data && now - soundScanTime >= kSoundScanMs) {
        soundScanTime = now;
        scanForMusic(*this, *current, *data);
    }

    if (!replayGainDone && current && !isPlaying() &&
        getEngineValue(kPropGainAnalysisDone, 0) > 0.5) {
        const float gain = float(getEngineValue(kPropTitleGain, 0));
        const float peak = float(getEngineValue(kPropPeakLevel, 0) / 32767);
        {
            ScopedLock hold(recordsLock);
            if (tag) tag->setReplayGain(peak, gain, 0);
        }
        if (!hasPlayed) applyReplayGain(gain, peak);
        replayGainDone = true;
    }

    const double length = getEngineValue(kPropLength, 0);
    if (!isPlaying() && length > 1 && getEngineValue(kPropPosition, 0) >= length) {
        if (!timecodeActive) seekMs(false, cuePoint);
    } else if (isPlaying() && !hasPlayed) {
        hasPlayed = true;
        playStartTime = wallSeconds();
    }

    if (hasPlayed && !markedAsPlayed && wallSeconds() - playStartTime > kPlayedSeconds) {
        // Marked before the thread starts, so the next ticks do not start it again.
        markedAsPlayed = true;
        startMarkAsPlayed();
    }

    if (automaticInputGain && liveInput && liveInputOpen) {
        const double factor = mainEffects->getParameter(EffectGroup::kGainEffect, 10);
        if (factor < 0.4) {
            inputGain *= 0.999;
            mainEffects->setParameter(EffectGroup::kGainEffect, 0, 0, inputGain);
        } else if (factor > 0.99) {
            const double level = mainEffects->getParameter(kStatisticsEffect, 3) / 32767;
            if (level > 0 && level < 0.3) inputGain *= 1.00001;
        }
    }

    if (timecodeActive) {
        if (CorvaneCore* owner = getCore(); owner && owner->vcTrackSelectionArea)
            browseWithRecord(*this, *owner, now);
        if (superRelative && speedMatchTime > 0 && now >= speedMatchTime) {
            // The record's speed multiplier is chosen so the record's speed matches the
            // deck's pitch at the moment timecode took over.
            speedMatchTime = 0;
            const double multiplier = getVinylValue(kVinylSpeedMultiplier);
            const double r = multiplier != 0 ? getVinylValue(kVinylSpeed) / multiplier : 0;
            const double enginePitch = getEngineValue(kPropPitch, 0);
            setVinylValue(kVinylSpeedMultiplier,
                          r > 0.4 && enginePitch > 0.4 ? enginePitch / r : speedMultiplier);
            if (current) current->setSuperRelativeHold(false);
        }
        measureCodeRate(*this, now);
        if (calibrating) runCalibration(*this, now);
    }

    if (modulator.on) runModulator(*this, now);
}

double syncRatio(double master, double own) {
    const double r = master / own, r2 = 2 * master / own, rHalf = master / (2 * own);
    if (std::fabs(r2 - 1) < std::fabs(r - 1)) return r2;
    if (std::fabs(rHalf - 1) < std::fabs(r - 1)) return rHalf;
    return r;
}

void CorvanePlayer::syncToDeck(CorvanePlayer* master, bool targetOnly, bool alignPhase,
                               int beatsPerBar) {
    if (!master) return;
    const double masterBpm = master->getBpm(true, true);
    const double own = getBpm(false, true);
    if (masterBpm < kSyncableBpm) return;
    if (!targetOnly) setPitch(syncRatio(masterBpm, own), true);
    const double masterTargetBpm = master->getBpm(true, true, false, master->pitchTarget);
    setPitchTarget(syncRatio(masterTargetBpm, own));
    if (alignPhase) alignPhaseToDeck(master, beatsPerBar);
}

void CorvanePlayer::alignPhaseToDeck(CorvanePlayer* master, int n) {
    if (!master || master->getBpm(false, true) < 55) return;
    n = std::max(n, 1);
    int j = 0, k = 0;
    double b = findBeatMs(&j, -1);
    const double bm = master->findBeatMs(&k, -1);
    int direction;
    if (k > j)
        direction = k - j < j - k + 8 ? 1 : -1;
    else
        direction = j - k >= k - j + 8 ? 1 : -1;
    while (k < 1) k += 8;
    const double beat = 60000 / getBpm(false, true);
    // Beat numbers run 1 to 8, so eight steps reach every one of them.
    for (int step = 0; step < 8 && positiveMod(j, n) != positiveMod(k, n); ++step) {
        j = positiveMod(j + direction - 1, 8) + 1;
        b += direction * beat;
    }
    // The master is (position - bm) ms of its track past its beat; in the same time this
    // deck plays that distance scaled by its speed over the master's.
    if (pitch == 0 || master->pitch == 0) return;
    seekMs(false, b + (master->getPositionMs() - bm) * pitch / master->pitch);
}

void CorvanePlayer::adjustBpm(int mode, double delta) {
    if (mode != 0)
        bpm = bpm > 100 ? bpm / 2 : bpm * 2;
    else
        bpm += delta;
    bpmLockLevel = 200;
    {
        ScopedLock hold(recordsLock);
        if (tag) tag->setBpm(bpm);
    }
    pushBeatMarkers();
}

void CorvanePlayer::selectNextListValue(const std::string& list, bool downwards) {
    if (list.find(',') != std::string::npos) {
        std::vector<int> items;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            items.push_back(parseInt(trimSpaces(list.substr(start, end - start))));
            start = end + 1;
        }
        // The list wraps and is always stepped upwards. A range exactly at the midpoint
        // of two items (as 30 between 20 and 40) steps to the upper one.
        for (size_t i = 0; i + 1 < items.size(); ++i) {
            if ((items[i] + items[i + 1]) / 2 >= pitchRange) {
                pitchRange = items[i + 1];
                return;
            }
        }
        pitchRange = items.front();
        return;
    }
    const double r = pitchRange;
    if (!downwards) {
        pitchRange = r < 6 ? 8 : r < 14 ? 16 : r < 20 ? 25 : r < 45 ? 50 : r < 75 ? 100 : 4;
    } else {
        pitchRange = r > 150  ? 100
                     : r > 75 ? 50
                     : r > 45 ? 25
                     : r > 20 ? 16
                     : r > 14 ? 8
                     : r > 6  ? 4
                              : 100;
    }
}

double CorvanePlayer::findBeatMs(int* beatIndex, double positionMs) {
    Player* current = getEngine();
    TrackData* data = current ? current->getTrackData() : nullptr;
    if (!data) return 0;
    if (positionMs < 0) positionMs = getPositionMs();
    const double perMs = getSampleRate() / 1000;
    BeatInfo info;
    if (data->findNearestBeat(positionMs * perMs, 1, &info) < 0) return 0;
    if (beatIndex) *beatIndex = info.beatNumber;
    // The grid beat nearest the position, not the marker the grid hangs on: that marker
    // may lie many beats away, and phase alignment and the next-beat walk count from here.
    return info.beat / perMs;
}
