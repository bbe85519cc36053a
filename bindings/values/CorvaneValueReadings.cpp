// Reading the application's values: the number each slider, knob, meter and controller
// output shows, and its range. One row per value; a row's reader answers nothing where the
// skin engine's own reading applies.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/Corvane.h"
#include "audio_io/recorder/Recorder.h"
#include "bindings/values/CorvaneOptions.h"
#include "bindings/CorvaneSkinInterface.h"
#include "bindings/values/CorvaneValueAccess.h"
#include "bindings/values/CorvaneValueIds.h"
#include "browser/CorvaneBackgroundWorker.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "engine/player/Player.h"
#include "library/TagCache.h"
#include "skin/SkinObject.h"
#include "skin/widgets/SkinListBox.h"
#include "skin/interface/SkinValueIds.h"
#include "tags/ID3v2Tag.h"

namespace corvane {

namespace {

using namespace appvalues;
using namespace valueaccess;
using Reading = std::optional<double>;

using Query = ValueAddress;

using Reader = Reading (*)(const Query&);
using BoundReader = double (*)(const Query&);

// A constant bound, or one computed from the state.
struct Bound {
    // Used while read is null. A bound such as {0, samplerMin} carries a 0 that boundOf does not
    // look at.
    double value;
    BoundReader read = nullptr;
};

// A row that names just an id and a reader describes a value from 0 to 1, through the defaults of
// min and max.
struct ReadingRow {
    int32_t id;
    Reader read;
    Bound min{0};
    Bound max{1};
};

constexpr Reading kBase = std::nullopt;
// Divides the raw levels of the statistics effect and of the recorder, so that 16384 reads as 0.5.
constexpr double kFullScale = 32768;

// --- helpers -----------------------------------------------------------------------------

double positionOf(const Query& q) { return q.deck->getPositionMs(); }

// The engine hands its properties out as numbers, so the flag is tested against the middle of 0
// and 1.
bool isPlaying(CorvanePlayer& deck) { return deck.getEngineValue(kPropPlaying, 0) > 0.5; }

// Specifier "1" is the left side and "2" the right; anything else, the empty one included, gives
// the mean of both. Left 16384 and right 8192 give 24576 / 65536 = 0.375.
double levelOf(EffectGroup* chain, const std::string& spec) {
    if (!chain) return 0;
    const double left = chain->getParameter(EffectGroup::kStatistics, 3);
    const double right = chain->getParameter(EffectGroup::kStatistics, 4);
    if (spec == "1") return left / kFullScale;
    if (spec == "2") return right / kFullScale;
    return (left + right) / (2 * kFullScale);
}

// A missing chain gives 0, which limiterReduction takes as no reduction.
double limiterGain(EffectGroup* chain) {
    return chain ? chain->getParameter(EffectGroup::kLimiter, 10) : 0;
}

// The factor 10 fills the meter early: a statistic of 0.1 already reaches the row's upper bound of
// 1.
double clipLevel(EffectGroup* chain) {
    return chain ? 10 * chain->getParameter(EffectGroup::kStatistics, 0) : 0;
}

// The time to the next beat, or to the next bar start, walking the grid one beat at a
// time from the nearest marker.
Reading timeToNextBeat(CorvanePlayer& deck, bool toBar) {
    const double bpm = deck.getBpm(false, true);
    // Written as a negation so that a NaN tempo leaves here too; a step made from it would be
    // useless to the loops below.
    if (!(bpm > 0)) return kBase;
    const double step = 60000 / bpm;
    const double position = deck.getPositionMs();
    int beat = 0;
    double b = deck.findBeatMs(&beat, -1);
    // At 120 bpm a beat is 500 ms. From position 1200 with the nearest marker at 1000 as beat 1,
    // one step reaches 1500 as beat 2, and the answer is 300. A marker already ahead, or exactly
    // at the position, needs no step.
    while (position > b) {
        b += step;
        ++beat;
    }
    if (toBar)
        while (wrapIndex(beat, 4) != 1) {
            // Bars start on beats 1, 5, 9 and so on. In the example above, beat 2 at 1500 walks on
            // to beat 5 at 3000, and the answer becomes 1800.
            b += step;
            ++beat;
        }
    return b - position;
}

// The ms from a playing deck's position to its bar; 0 for a deck at pitch 0.
double msToBar(CorvanePlayer& deck) {
    const double frame = deck.getEngineValue(kPropPosition, 0);
    // Frames per ms, to match the frame positions used here.
    const double rate = deck.getEngineValue(kPropSourceRate, 0) / 1000;
    const double pitch = deck.getPitch(false);
    // Both values are divisors below. 22050 frames ahead at 44.1 frames per ms are 500 ms at pitch
    // 1, and 400 ms at pitch 1.25.
    if (pitch == 0 || rate <= 0) return 0;
    return (deck.getEngineValue(kPropGridBeat, frame) - frame) / pitch / rate;
}

// --- readers -----------------------------------------------------------------------------

// The deck the last live controller maps this player to (a controller's deck swap moves it).
Reading devicePlayerMap(const Query& q) {
    if (q.app.liveDevices.empty()) return kBase;
    // The index needs no check here: addressedRow has already limited the player of a value
    // outside the sampler to 0 to 3.
    return q.app.liveDevices.back()->deckMap[q.player];
}

// The specifier counts cue points from 1, so "3" reads cuePoints[2]. An empty specifier or a
// number below 1 means the deck's current cue point, and a number past the end of the list goes to
// the skin engine.
Reading cuePoint(const Query& q) {
    if (q.spec.empty()) return q.deck->cuePoint.get();
    const int n = parseInt(q.spec);
    if (n < 1) return q.deck->cuePoint.get();
    // Held across the size test and the read, so that the list cannot shrink between them under a
    // writer that takes the same lock.
    ScopedLock hold(q.deck->recordsLock);
    if (n <= static_cast<int>(q.deck->cuePoints.size())) return q.deck->cuePoints[size_t(n - 1)].start;
    return kBase;
}

Reading masterVolume(const Query& q) { return q.app.getMasterVolume(); }
Reading cueMasterVolume(const Query& q) { return q.app.getCueMasterVolume(); }
Reading deckVolume(const Query& q) { return q.deck->volume; }
Reading deckCueLevel(const Query& q) { return q.deck->cueLevel; }
Reading cueLevelAll(const Query& q) { return q.app.getCueLevelAll(); }
Reading crossfader(const Query& q) { return q.app.getCrossfader(false); }
Reading crossfaderTarget(const Query& q) { return q.app.getCrossfader(true); }
Reading crossfaderSpeed(const Query& q) { return q.app.crossfaderSpeed; }
Reading crossfaderAssign(const Query& q) { return q.deck->getCrossfaderAssign(); }
Reading videoCrossfaderAssign(const Query& q) { return q.deck->getVideoCrossfaderAssign(); }
Reading crossfaderCurve(const Query& q) { return q.app.crossfaderShape; }
Reading panLeftRight(const Query& q) { return q.deck->getPanLeftRight(); }
Reading panFrontRear(const Query& q) { return q.deck->getPanFrontRear(); }
// The deck keeps pitch as a ratio and the skin shows percent: 1.08 reads as 8, on the same scale
// as the bounds taken from pitchRange.
Reading pitch(const Query& q) { return (q.deck->getPitch(false) - 1) * 100; }
Reading pitchTarget(const Query& q) { return (q.deck->getPitchTarget() - 1) * 100; }
Reading pitchRange(const Query& q) { return q.deck->pitchRange; }
Reading brakeTime(const Query& q) { return q.deck->brakeRamp; }
Reading startupTime(const Query& q) { return q.deck->startRamp; }

// Serves both the disc and the elapsed time. A time part in the specifier wins for either id;
// otherwise the disc gives the fraction of the current platter turn and the elapsed time gives
// plain ms. With a turn of 1333.33 ms, position 2000 is half way through the second turn and reads
// 0.5.
Reading elapsedOrDisc(const Query& q) {
    const double p = positionOf(q);
    double part = 0;
    if (timePart(q.spec, p, &part)) return part;
    if (q.id == kDisc) return wrapValue(p, kPlatterTurnMs) / kPlatterTurnMs;
    return p;
}

Reading motorizedJog(const Query& q) {
    if (q.spec != "pitchabs001") return kBase;
    // The distance from normal speed in steps of 0.01 percent: a ratio of 1.05 gives 500. The sign
    // of the pitch is dropped, so reverse play at the same speed gives the same number.
    return (std::fabs(q.deck->getPitch(true)) - 1) * 100 / 0.01;
}

Reading touchPad(const Query& q) {
    // Slot 0 of the touch pad arrays belongs to the X axis and slot 1 to the Y axis.
    const size_t axis = q.id == kTouchPadX ? 0 : 1;
    const int32_t bound = q.deck->touchPadValue[axis];
    // An axis bound to an axis would read itself without end.
    if (bound == kTouchPadX || bound == kTouchPadY) return kBase;
    // Asks the whole interface again, so the bound value can be one of the rows here or one of the
    // skin engine's own.
    return q.ui.getValuePercent(bound, q.deck->touchPadSpecifier[axis], q.player);
}

Reading deckLevel(const Query& q) { return levelOf(q.deck->getMainEffects(), q.spec); }

Reading masterLevel(const Query& q) {
    // With an external mixer the master level is put together from the decks, each weighted by its
    // output gain. Levels of 0.7 and 0.6 would add up to 1.3, so the sum is cut at the top of the
    // meter.
    if (q.app.useExternalMixer) {
        double sum = 0;
        for (CorvanePlayer* d : q.app.players)
            if (d) sum += levelOf(d->getMainEffects(), q.spec) * d->getOutputGain();
        return std::min(sum, 1.0);
    }
    return levelOf(q.app.masterEffects.get(), q.spec);
}

Reading limiterReduction(const Query& q) {
    // A gain of 0 or less counts as 1, since the logarithm at the end has no usable result for it.
    auto gainOrOne = [](double g) { return g > 0 ? g : 1.0; };
    double g = 1;
    if (q.spec.empty()) {
        const double master = limiterGain(q.app.masterEffects.get());
        if (master > 0) g = master;
        for (CorvanePlayer* d : q.app.players) {
            const double own = d ? limiterGain(d->getMainEffects()) : 0;
            // Gains in series multiply: 0.5 on the master and 0.5 on one deck make 0.25, about 12
            // dB, which is the row's upper bound.
            if (own > 0) g *= own;
        }
    } else if (q.spec == "pl") {
        g = gainOrOne(limiterGain(q.deck->getMainEffects()));
    } else {
        const int n = parseInt(q.spec);
        if (n < 0) g = gainOrOne(limiterGain(q.app.masterEffects.get()));
        else if (CorvanePlayer* d = q.app.getDeck(n)) g = gainOrOne(limiterGain(d->getMainEffects()));
    }
    return -20 * std::log10(g);
}

// Takes the same specifiers as limiterReduction, but the empty one gives the highest level among
// master and decks, not a combination.
Reading clipping(const Query& q) {
    if (q.spec.empty()) {
        double most = clipLevel(q.app.masterEffects.get());
        for (CorvanePlayer* d : q.app.players)
            if (d) most = std::max(most, clipLevel(d->getMainEffects()));
        return most;
    }
    if (q.spec == "pl") return clipLevel(q.deck->getMainEffects());
    const int n = parseInt(q.spec);
    if (n < 0) return clipLevel(q.app.masterEffects.get());
    CorvanePlayer* d = q.app.getDeck(n);
    return d ? clipLevel(d->getMainEffects()) : 0;
}

Reading timeRemaining(const Query& q) {
    // The two beat names are tested before the time parts and count to the grid, not to the end of
    // the track. Without a tempo they fall to the skin engine's reading.
    if (q.spec == "nextbeat") return timeToNextBeat(*q.deck, false);
    if (q.spec == "nextmeasure") return timeToNextBeat(*q.deck, true);
    const double r = q.deck->getLengthMs() - positionOf(q);
    double part = 0;
    return timePart(q.spec, r, &part) ? part : r;
}

Reading trackLength(const Query& q) {
    double part = 0;
    // Answers for "mm", "ss" and "ff" alone; another specifier leaves the reading to the skin
    // engine, while the upper bound still comes from timeMax.
    return timePart(q.spec, q.deck->getLengthMs(), &part) ? Reading(part) : kBase;
}

Reading bpm(const Query& q) { return q.deck->getBpm(true, false); }
Reading bpmDetection(const Query& q) { return q.deck->getBpm(true, true); }

// Compares decks 0 and 1 whichever player is addressed, and reads 0, the centre, unless both are
// playing and the first has a tempo.
Reading beatSync(const Query& q) {
    CorvanePlayer* first = q.app.getDeck(0);
    CorvanePlayer* second = q.app.getDeck(1);
    if (!first || !second || !isPlaying(*first) || !isPlaying(*second)) return 0;
    const double bpm = first->getBpm(true, true);
    if (!(bpm > 0)) return 0;
    // Positive when the second deck has longer to go to its grid point than the first.
    const double d = msToBar(*second) - msToBar(*first);
    // The length of one beat of the first deck at its current speed, 500 ms at 120 bpm.
    const double bar = 60000 / bpm;
    // The offset is also tried one beat earlier and one later, and the smallest wins. For d = 400
    // the candidates are 0.8, -0.2 and 1.8, so -0.2 is kept and the answer is -0.4. An offset
    // within one beat comes down to half a beat at most, and doubling spreads that over the row's
    // -1 to 1.
    double best = d / bar;
    for (double candidate : {(d - bar) / bar, (d + bar) / bar})
        if (std::fabs(candidate) < std::fabs(best)) best = candidate;
    return best * 2;
}

Reading nearestUserBeat(const Query& q) {
    const double p = positionOf(q);
    // Stays -1 when the deck has no mark above 0, so a negative answer means there is no user
    // beat. At position 5000, marks at 4000 and 5600 give 5600; of two equally near, the earlier
    // in the list stays.
    double nearest = -1;
    ScopedLock hold(q.deck->recordsLock);
    for (double mark : q.deck->userBeatMarks)
        if (mark > 0 && (nearest < 0 || std::fabs(mark - p) < std::fabs(nearest - p))) nearest = mark;
    return nearest;
}

Reading effect(const Query& q) {
    const EffectParameterRow* row = findEffectParameter(q.spec);
    return row ? Reading(readEffectParameter(*q.deck, *row)) : kBase;
}

Reading effectVst(const Query& q) {
    int slot = 0, parameter = 0;
    EffectGroup* chain = pluginChain(q.app, *q.deck, q.spec, &slot, &parameter);
    // A bad specifier or a missing chain reads as 0 here and is not passed to the skin engine.
    return chain ? chain->getParameter(EffectGroup::kFirstSlot + slot, parameter) : 0;
}

// The loop length comes from the deck in beats already. The other parameters of the table are
// divided by the samples in one beat: at 120 bpm and 44100 Hz that is 22050, so 11025 reads as
// half a beat.
Reading effectBeats(const Query& q) {
    if (q.spec == "loop_length") return q.deck->getLoopLengthBeats();
    const EffectParameterRow* row = findEffectParameter(q.spec);
    if (!row) return kBase;
    const double bpm = heldPitchBpm(*q.deck);
    const double beatSamples = 60 / bpm * q.app.getMasterSampleRate();
    // Stops a zero or NaN divisor. A tempo of 0 makes beatSamples infinite, which passes, and the
    // division then gives 0.
    if (!(beatSamples > 0)) return 0;
    return readEffectParameter(*q.deck, *row) / beatSamples;
}

struct SurroundParameter {
    const char* spec;
    int effect, parameter;
};
// Names are matched whole, so the order of "echo_source_end" and "echo_source" does not matter.
constexpr SurroundParameter kSurroundParameters[] = {
    {"filter_position", EffectGroup::kFilterPair, EffectGroup::kFilterPosition},
    {"eq_low", EffectGroup::kEqualiserKills, 0},
    {"eq_mid", EffectGroup::kEqualiserKills, 3},
    {"eq_high", EffectGroup::kEqualiserKills, 6},
    {"echo_length", EffectGroup::kEcho, 1},
    {"echo_echo", EffectGroup::kEcho, 2},
    {"echo_source_end", EffectGroup::kEcho, 9},
    {"echo_source", EffectGroup::kEcho, 3},
};

// Reads the deck's second chain through the short table above, while the row's bounds look the
// same specifier up in the main effect table. No chain or no specifier gives 0; an unlisted name
// goes to the skin engine.
Reading surroundEffect(const Query& q) {
    EffectGroup* chain = q.deck->getSecondEffects();
    if (!chain || q.spec.empty()) return 0;
    for (const SurroundParameter& p : kSurroundParameters)
        if (q.spec == p.spec) return chain->getParameter(p.effect, p.parameter);
    return kBase;
}

Reading spectrum(const Query& q) {
    // Digits only means no sign, so n cannot be negative and the test against 31 is enough to keep
    // the index inside the 32 bands.
    if (!skinvalues::allDigits(q.spec) || q.spec.size() > 2) return kBase;
    const int n = parseInt(q.spec);
    if (n > 31) return kBase;
    const std::array<float, 32>& bands = q.app.computeMasterSpectrum();
    // Read after computeMasterSpectrum has run, to go with the bands it returned. The bands are
    // shown relative to this peak, and a peak of 0 gives 0 instead of a division by it.
    const float peak = q.app.masterSpectrum.spectrumPeak32;
    return peak > 0 ? bands[size_t(n)] / peak : 0;
}

Reading beatLeds(const Query& q) { return q.deck->beatInBar; }
Reading audioLoad(const Query& q) { return q.app.getAudioLoad(); }

Reading recorderPeak(const Query& q) {
    // Any specifier but "vu" leaves the recorder unasked and sends the reading to the skin engine,
    // as does having no active recorder.
    Recorder* recorder = q.spec == "vu" ? q.app.getActiveRecorder() : nullptr;
    return recorder ? Reading(recorder->getStatus(7) / kFullScale) : kBase;
}

// The player is the sampler slot, 0 to 7. Read from the bank and not from q.deck, which is null
// for the upper four slots.
Reading samplerControl(const Query& q) {
    const SamplerBank& bank = *q.app.sampler;
    const int slot = q.player;
    if (q.spec == "volume") return bank.getSlotVolume(slot);
    if (q.spec == "volume_cue") return bank.getSlotCueVolume(slot);
    if (q.spec == "eq_low") return bank.getSlotEq(slot, 0);
    if (q.spec == "eq_mid") return bank.getSlotEq(slot, 1);
    // The high band is index 3 of the slot's equaliser; index 2 is not read here.
    if (q.spec == "eq_high") return bank.getSlotEq(slot, 3);
    if (q.spec == "pitch") return bank.getSlotProperty(slot, kPropPitch);
    if (q.spec == "outputchannel") return bank.getSlotOutputChannel(slot);
    if (q.spec == "outputtoplayer") return bank.getSlotTargetDeck(slot);
    return kBase;
}

// Slots 4 to 7 have no deck of their own; they take the range of deck slot - 4.
double samplerPitchRange(const Query& q) {
    // Slot 6 takes the range of deck 2. A missing deck gives 0, which closes the slider's range to
    // the single point 1.
    CorvanePlayer* d = q.app.getDeck(q.player % CorvaneCore::kDeckCount);
    return d ? d->pitchRange : 0;
}

// The sampler's pitch is a ratio, not a percentage as on the decks: a range of 8 gives 0.92 here
// and 1.08 in samplerMax.
double samplerMin(const Query& q) {
    if (q.spec == "pitch") return 1 - samplerPitchRange(q) / 100;
    if (q.spec == "outputtoplayer" || q.spec == "eq_low" || q.spec == "eq_mid" ||
        q.spec == "eq_high")
        return -1;
    return 0;
}

double samplerMax(const Query& q) {
    if (q.spec == "pitch") return 1 + samplerPitchRange(q) / 100;
    if (q.spec == "outputtoplayer" || q.spec == "outputchannel") return 3;
    return 1;
}

Reading musicalKey(const Query& q) {
    // While the tempo effect is on, its factor sets the key; otherwise the deck's held pitch does.
    const double f = q.deck->tempoEffectOn ? q.deck->tempoEffectFactor : q.deck->getPitch(true);
    // The answer is in semitones, 12 for a factor of 2 and -12 for 0.5. The logarithm would run to
    // minus infinity near 0; at 0.01 it is about -79.7, so -80 carries on from there.
    if (f <= 0.01) return -80;
    return 12 * std::log2(f);
}

Reading videoCrossfader(const Query& q) { return q.app.getVideoCrossfader(false); }
Reading videoCrossfaderTarget(const Query& q) { return q.app.getVideoCrossfader(true); }
Reading videoEffectStrength(const Query& q) { return q.deck->videoEffectStrength; }
Reading masterVideoFader(const Query& q) { return q.app.masterVideoFader; }
// The live signal: the share of the codes the record gives at its speed that the decoder
// read over the last second. Calibration's strength is another figure; a deck never
// calibrated still reads its record.
Reading signalQuality(const Query& q) {
    const CorvanePlayer& d = *q.deck;
    // Guards the division: with no expected rate there is nothing to compare with and the quality
    // is 0.
    if (d.expectedCodeRate <= 0) return 0.0;
    // 800 codes read of 1000 expected give 0.8. The cap is the same field that the row uses as its
    // upper bound, so the reading cannot pass the end of the meter.
    return std::clamp(double(d.codeRate) / d.expectedCodeRate, 0.0, d.signalQualityMax);
}
Reading speedMultiplier(const Query& q) { return q.deck->speedMultiplier; }
Reading automixStart(const Query& q) { return q.app.automixStartPosition; }
Reading lfoOn(const Query& q) { return q.deck->modulator.on ? 1 : 0; }

Reading lfoShape(const Query& q) {
    const int shape = q.deck->modulator.shape;
    // Shapes 0, 1 and 2 sit at 0, 0.5 and 1 of the slider; any other number goes to the skin
    // engine.
    return shape >= 0 && shape <= 2 ? Reading(shape * 0.5) : kBase;
}

// The LFO's speed is its period in beats.
Reading lfoSpeed(const Query& q) { return q.deck->modulator.period; }
Reading lfoLow(const Query& q) { return q.deck->modulator.low; }
Reading lfoHigh(const Query& q) { return q.deck->modulator.high; }

// Shared by tagField and tagFieldMax, so the range of 255 applies exactly when the rating is what
// is read.
bool ratingOpen(const Query& q) { return q.spec == "POPM" && q.app.tagEditorTag; }

Reading tagField(const Query& q) {
    return ratingOpen(q) ? Reading(q.app.tagEditorTag->getRating()) : kBase;
}

// The background jobs and the library's scan together: a bar bound to it moves while either
// works and is full only when both are done.
Reading backgroundProgress(const Query& q) {
    CorvaneBackgroundWorker* worker = q.app.backgroundWorker.get();
    TagCache* library = q.app.library.get();
    // Either of the two may be absent; the other then answers alone. With both, progress of 0.4
    // and 0.9 shows as 0.4.
    if (!worker && !library) return kBase;
    if (!library) return worker->getProgress();
    if (!worker) return library->getProgress();
    return std::min(worker->getProgress(), library->getProgress());
}

Reading hyperdrive(const Query& q) { return q.app.hyperdrive; }

Reading loopMove(const Query& q) {
    // Samples per ms, which turns the loop's start into a time: 88200 at 44100 Hz is 2000 ms. A
    // rate of 0 gives 0.
    const double perMs = q.deck->getSampleRate() / 1000;
    return perMs > 0 ? q.deck->getEngineValue(kPropLoopIn, 0) / perMs : 0;
}

// The state holds the square of the zoom and the skin sees the root, so the row's 2.23 to 20
// stands for about 5 to 400 in the stored field.
Reading bothWaveformsZoom(const Query& q) { return std::sqrt(q.app.bothWaveformsZoomSquared); }
Reading waveformZoom(const Query& q) { return std::sqrt(q.app.waveformZoomSquared); }

// --- bounds ------------------------------------------------------------------------------

double minusPitchRange(const Query& q) { return -q.deck->pitchRange; }
double plusPitchRange(const Query& q) { return q.deck->pitchRange; }

// The top of the range has to follow the specifier as the reading does: 60 or 100 for a time part,
// one beat or four for the grid names (500 and 2000 ms at 120 bpm), and the track's length for the
// rest or when there is no tempo.
double timeMax(const Query& q) {
    double part = 0;
    if (timePartMax(q.spec, &part)) return part;
    if (q.spec == "nextbeat" || q.spec == "nextmeasure") {
        const double bpm = q.deck->getBpm(false, true);
        if (bpm > 0) return (q.spec == "nextbeat" ? 60000 : 240000) / bpm;
    }
    return q.deck->getLengthMs();
}

// A name outside the effect table gets 0 here and 1 in effectMax, the same range as a row without
// bounds.
double effectMin(const Query& q) {
    const EffectParameterRow* row = findEffectParameter(q.spec);
    return row ? row->min : 0;
}

double effectMax(const Query& q) {
    const EffectParameterRow* row = findEffectParameter(q.spec);
    return row ? row->max : 1;
}

double signalQualityMax(const Query& q) { return q.deck->signalQualityMax; }
double tagFieldMax(const Query& q) { return ratingOpen(q) ? 255 : 1; }

// A deck with a pitch range of 8 gets -8 to 8, in percent as the pitch reader answers.
constexpr Bound kPitchMin{0, minusPitchRange};
constexpr Bound kPitchMax{0, plusPitchRange};
constexpr Bound kTimeMax{0, timeMax};
constexpr Bound kEffectMin{0, effectMin};
constexpr Bound kEffectMax{0, effectMax};

// The order of the rows is free, but an id may stand here once: RowIndex stores by id and a second
// row would replace the first. Ids must lie between 0 and kLastValue, because the constructor
// indexes its array with them directly.
const ReadingRow kRows[] = {
    {skinvalues::kDevicePlayerMap, devicePlayerMap},
    {kCuePoint, cuePoint, {0}, kTimeMax},
    {kCuePointAligned, cuePoint, {0}, kTimeMax},
    {kVolumeMaster, masterVolume},
    {kVolumeMasterTo, masterVolume},
    {kVolumeCueMaster, cueMasterVolume},
    {kVolumePlayer, deckVolume},
    {kVolumeCue, deckCueLevel},
    {kVolumeCueAllChannels, cueLevelAll},
    {kCrossfader, crossfader},
    {kCrossfaderTo, crossfaderTarget},
    {kCrossfaderSpeed, crossfaderSpeed, {-5}, {30}},
    {kCrossfaderSelection, crossfaderAssign, {0}, {2}},
    {kVideoCrossfaderSelection, videoCrossfaderAssign, {0}, {2}},
    {kCrossfaderCurve, crossfaderCurve},
    {kPanLeftRight, panLeftRight},
    {kPanFrontRear, panFrontRear},
    {kPitch, pitch, kPitchMin, kPitchMax},
    {kPitchTo, pitchTarget, kPitchMin, kPitchMax},
    {kPitchRange, pitchRange, {0}, {100}},
    {kPitchBrakeSpeed, brakeTime, {0}, {10000}},
    {kPitchStartupSpeed, startupTime, {0}, {10000}},
    {kDisc, elapsedOrDisc},
    {kTimeElapsed, elapsedOrDisc, {0}, kTimeMax},
    {kMotorizedJogWheel, motorizedJog},
    {kTouchPadX, touchPad},
    {kTouchPadY, touchPad},
    {kVuPlayer, deckLevel},
    {kVuMaster, masterLevel},
    {kLimiterCurrent, limiterReduction, {0}, {12}},
    {kClipping, clipping},
    {kTimeRemaining, timeRemaining, {0}, kTimeMax},
    {kTrackLength, trackLength, {0}, kTimeMax},
    {kBpm, bpm, {0}, {250}},
    {kBpmDetection, bpmDetection, {0}, {250}},
    {kBeatSync, beatSync, {-1}, {1}},
    {kBeatGridSetBeat, nearestUserBeat},
    {kBeatGridRemoveBeat, nearestUserBeat},
    {kEffect, effect, kEffectMin, kEffectMax},
    {kEffectVst, effectVst},
    {kEffectBpm, effectBeats, {0.001}, {16}},
    {kEffectBpmAligned, effectBeats, {0.001}, {16}},
    {kSurroundEffect, surroundEffect, kEffectMin, kEffectMax},
    {kSpectrum, spectrum},
    {kBeatLeds, beatLeds, {1}, {4}},
    {kCpuUsage, audioLoad},
    {kRecordQuick, recorderPeak},
    {kShoutcast, recorderPeak},
    {kSamplerCc, samplerControl, {0, samplerMin}, {0, samplerMax}},
    {kMusicalKey, musicalKey, {-12}, {12}},
    {kVideoCrossfader, videoCrossfader},
    {kVideoCrossfaderTo, videoCrossfaderTarget},
    {kVideoEffectStrength, videoEffectStrength},
    {kMasterVideoCrossfader, masterVideoFader},
    {kVinylControlQuality, signalQuality, {0}, {0, signalQualityMax}},
    {kVinylControlSpeedMultiplier, speedMultiplier, {0}, {2}},
    {kAutoPlayStartPosition, automixStart},
    {kLfoEnabled, lfoOn},
    {kLfoShape, lfoShape},
    {kLfoSpeed, lfoSpeed, {0.03125}, {16}},
    {kLfoMinValue, lfoLow},
    {kLfoMaxValue, lfoHigh},
    {kTagEditField, tagField, {0}, {0, tagFieldMax}},
    {kBackgroundWorker, backgroundProgress},
    {kHyperdrive, hyperdrive, {0}, {300000}},
    {kLoopMove, loopMove},
    {kBothWaveformsZoom, bothWaveformsZoom, {2.23}, {20}},
    {kWaveformZoom, waveformZoom, {2.23}, {20}},
};

// Rows by id, made once.
const ReadingRow* rowOf(int32_t id) {
    // Built on the first call and kept. It holds pointers into kRows, which lives as long as the
    // program.
    static const RowIndex<ReadingRow> index(kRows);
    return index.find(id);
}

// The row of a value when its player addresses something; null sends it to the base.
const ReadingRow* addressedRow(Corvane& app, int32_t id, int player, CorvanePlayer** deck) {
    const ReadingRow* row = rowOf(id);
    // Leaves *deck untouched, so a caller may use the deck only when a row comes back.
    if (!row || !playerInRange(id, player)) return nullptr;
    *deck = deckOf(app, player);
    // Readers of deck values use q.deck without testing it, so a null deck has to stop here.
    // Sampler values pass with a null deck.
    if (!*deck && !isSamplerValue(id)) return nullptr;
    return row;
}

double boundOf(const Bound& bound, const Query& q) { return bound.read ? bound.read(q) : bound.value; }

// A value's lower or upper bound; the skin engine's for a value without a row.
double readBound(CorvaneSkinInterface& ui, bool upper, int32_t id, const std::string& spec,
                 int player) {
    // Settings are asked first; a name they do not know falls through, finds no row for this id
    // and ends at the skin engine.
    if (id == skinvalues::kOption)
        if (const auto bound = upper ? options::getMaxValue(ui, spec, player)
                                     : options::getMinValue(ui, spec, player))
            return *bound;
    CorvanePlayer* deck = nullptr;
    // The bound comes from the row even where its reader answers nothing and the value itself is
    // read by the skin engine.
    if (const ReadingRow* row = addressedRow(ui.app(), id, player, &deck))
        return boundOf(upper ? row->max : row->min, Query{ui, ui.app(), id, spec, player, deck});
    // The qualified names matter: a plain call would reach this class's own getMaxValue or
    // getMinValue, which call back into this function without end.
    return upper ? ui.SkinInterface::getMaxValue(id, spec, player)
                 : ui.SkinInterface::getMinValue(id, spec, player);
}

}  // namespace

double CorvaneSkinInterface::getValue(int32_t valueId, const std::string& specifier, int player) {
    // Three sources in turn: the settings, the table of rows, and the skin engine for whatever
    // neither has answered.
    if (valueId == skinvalues::kOption)
        if (const auto option = options::getValue(*this, specifier, player)) return *option;
    CorvanePlayer* deck = nullptr;
    if (const ReadingRow* row = addressedRow(app_, valueId, player, &deck)) {
        const Query q{*this, app_, valueId, specifier, player, deck};
        // The test is for a reading being present, not for its size, so a reading of 0 is returned
        // as such.
        if (const Reading value = row->read(q)) return *value;
    }
    return SkinInterface::getValue(valueId, specifier, player);
}

double CorvaneSkinInterface::getMinValue(int32_t valueId, const std::string& specifier,
                                         int player) {
    return readBound(*this, false, valueId, specifier, player);
}

double CorvaneSkinInterface::getMaxValue(int32_t valueId, const std::string& specifier,
                                         int player) {
    return readBound(*this, true, valueId, specifier, player);
}

SkinListBox* CorvaneSkinInterface::getListBox(SkinObject* object) {
    if (!object) return nullptr;
    const int32_t value = object->value;
    // A player that is no browser pane, such as a negative one, falls back to pane 0.
    const int pane = object->player >= 0 && object->player < DeckOwner::kBrowserPanes ? object->player : 0;
    // The binding hook is optional; without it no list is bound and the cases below choose the
    // fallback.
    SkinListBox* bound = app_.bindListObject ? app_.bindListObject(object, pane) : nullptr;
    // The application makes its lists without an interface: they report their clicks,
    // drags and menus here.
    if (bound && !bound->interface) bound->interface = this;
    // The playlist, folder and file values return what was bound, even null. The two controller
    // values fall back to controllerListBox, and all others to the base interface.
    switch (value) {
    case kValuePlaylist:
    case kValueFoldersAndCases:
    case kValueFolders:
    case kValueFiles: return bound;
    case kMidiDevices:
    case kHidObjects:
        if (!bound) return controllerListBox(object);
        return bound;
    default: return bound ? bound : NullSkinInterface::getListBox(object);
    }
}

}  // namespace corvane
