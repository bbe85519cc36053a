/*
 * Sends each stereo block in place through a fixed order of effects, and gives other threads the
 * parameters, switches and plug-in slots of that chain. Several effects are crossfaded when
 * switched. Some are made on first need, published through an atomic pointer and kept until the
 * chain is destroyed, so process can use a loaded pointer without a lock. A plug-in's contents do
 * change in place, so loadVst first switches the slot off and waits on the block counters. The
 * building mutex covers creation, loading and the impulse probe's analyser.
 */
#include "dsp/EffectGroup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

#include "common/LogHook.h"
#include "common/Strings.h"
#include "dsp/AdvancedEcho.h"
#include "dsp/BitCrusher.h"
#include "dsp/Reverb.h"
#include "dsp/SampleMath.h"
#include "dsp/VstPlugin.h"
#include "dsp/bpm_detection.h"
#include "dsp/fft.h"
#include "dsp/tempoControl.h"

namespace {

constexpr std::memory_order kAcquire = std::memory_order_acquire;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;
constexpr std::memory_order kRelease = std::memory_order_release;

// The filter pair's law: the knob's outer 45 % on each side sweep the cutoff as x³ over
// the audible range; the middle tenth is a dead zone where both filters are out.
constexpr double kPairTop = 17500;
constexpr double kLowPassEnd = 0.45;
constexpr double kHighPassStart = 0.55;

// The equaliser's gain ids for low, mid and high (the second mid band is not a DJ knob),
// and their frequency ids.
constexpr int kBandGainIds[3] = {0, 1, 3};
constexpr int kBandFrequencyIds[3] = {4, 5, 7};
constexpr int kEqualiserMode = 8;

// The DC blocker's running-mean weight: the float 0.001 as a double.
constexpr double kDcWeight = 0.0010000000474974513;

// Room for 64 characters and the closing zero.
constexpr int kTextRoom = 65;

// What a parameter accepts. A value from a controller, a script or a remote client may be
// anything: one that is not finite is refused, one outside its effect's range is clamped,
// so no effect is ever handed a level that makes it diverge (a flanger feeding back more
// than its input) or a length an integer cannot hold.
struct ParameterRange {
    int effect;
    int first, last;  // parameter ids
    double low, high;
};

// Every other parameter (rates, thresholds, attack lengths, analyser settings) is kept
// within this, which any integer conversion downstream survives.
constexpr double kLargestParameter = 1e7;
constexpr double kLargestGain = 64;  // +36 dB: ReplayGain times the amp's 4, with room
// The automatic gain control sets the gain stage this high and lets its own stage pull the
// level down.
constexpr double kAutomaticGainLevel = 10000;

// Ids that no row names fall back to plus or minus kLargestParameter. Rows may overlap: kill id 4
// matches the -1 to 1 row and then its own 10 to 20000 row, so 1000 Hz passes unchanged; with the
// rows swapped it would become 1.
constexpr ParameterRange kRanges[] = {
    {EffectGroup::kLimiter, 0, 0, 0, kAutomaticGainLevel},
    {EffectGroup::kLimiter, 1, 1, -1, 1},
    {EffectGroup::kLimiter, 2, 3, 0, kLargestGain},
    {EffectGroup::kLimiter, 5, 5, 0, kLargestGain},
    {EffectGroup::kLimiter, 8, 9, 0, 1},
    {EffectGroup::kEqualiser, 0, 3, -1, 1},
    {EffectGroup::kEqualiser, 4, 7, 10, 20000},
    {EffectGroup::kEqualiser, 8, 8, 0, 3},
    {EffectGroup::kEcho, 0, 0, -16, 16},
    {EffectGroup::kEcho, 1, 1, 0, AdvancedEcho::kCapacity},
    {EffectGroup::kEcho, 2, 3, 0, 1},
    {EffectGroup::kEcho, 4, 5, 0, 20000},
    {EffectGroup::kEcho, 6, 6, 0, 1},
    {EffectGroup::kEcho, 7, 7, -AdvancedEcho::kCapacity, AdvancedEcho::kCapacity},
    {EffectGroup::kEcho, 8, 9, 0, 1},
    {EffectGroup::kFlanger, 0, 2, 0, 1},
    {EffectGroup::kFlanger, 3, 3, 1, kLargestParameter},
    {EffectGroup::kFlanger, 4, 4, -150, 150},
    {EffectGroup::kFlanger, 5, 5, -1, 1},
    {EffectGroup::kFlanger, 6, 6, 0, 20000},
    {EffectGroup::kFlanger, 7, 7, 0, 1},
    {EffectGroup::kStereo, 0, 0, -1, 1},
    {EffectGroup::kGate, 0, 0, 1, kLargestParameter},
    {EffectGroup::kGate, 1, 1, 0, 1},
    {EffectGroup::kGate, 2, 2, 0, kLargestParameter},
    {EffectGroup::kGate, 3, 3, 0, 1},
    {EffectGroup::kReverb, 0, 6, 0, 1},
    {EffectGroup::kFilterPair, EffectGroup::kFilterPosition, EffectGroup::kFilterPosition, 0, 1},
    {EffectGroup::kFilterPair, 3, 3, 0.15, 3},
    {EffectGroup::kFilterPair, 4, 4, 0, 6},
    {EffectGroup::kBitCrusher, 0, 0, 2, 32},
    {EffectGroup::kBitCrusher, 1, 1, 1, 4096},
    {EffectGroup::kBitCrusher, 2, 2, 0, 16},
    {EffectGroup::kEqualiserKills, 0, 8, -1, 1},
    {EffectGroup::kEqualiserKills, 1, 1, 10, 20000},
    {EffectGroup::kEqualiserKills, 4, 4, 10, 20000},
    {EffectGroup::kEqualiserKills, 7, 7, 10, 20000},
    {EffectGroup::kHostTempo, 0, 0, 0, 1000},
};

// The value a parameter takes, or false when it refuses it. Plug-in parameters are 0..1.
bool admitParameter(int effect, int parameter, double& v) {
    // Tested before the clamps, because comparisons with NaN are false and std::clamp would let a
    // NaN through.
    if (!std::isfinite(v)) return false;
    if (effect >= EffectGroup::kFirstSlot && effect <= EffectGroup::kLastSlot) {
        v = std::clamp(v, 0.0, 1.0);
        return true;
    }
    // The host tempo is one value whatever the id, so the id is set to the one its row names;
    // another id would miss the 0 to 1000 range.
    if (effect == EffectGroup::kHostTempo) parameter = 0;
    // The last row that names the parameter wins (the kill table's frequency rows follow
    // its band rows).
    const ParameterRange* found = nullptr;
    for (const ParameterRange& r : kRanges)
        if (r.effect == effect && parameter >= r.first && parameter <= r.last) found = &r;
    v = found ? std::clamp(v, found->low, found->high)
              : std::clamp(v, -kLargestParameter, kLargestParameter);
    return true;
}

float toFloat(double v) {
    return static_cast<float>(v);
}

// Makes the object once however many threads ask together. The first load avoids the lock in the
// usual case, and its acquire pairs with the release store, so whoever sees the pointer sees a
// finished object. The second load, under the lock, finds an object that another thread stored
// while this one waited.
template <typename T>
T* createOnce(std::atomic<T*>& object, std::mutex& lock, double rate) {
    if (T* p = object.load(kAcquire)) return p;
    std::lock_guard<std::mutex> hold(lock);
    T* p = object.load(kAcquire);
    if (!p) {
        if constexpr (std::is_constructible_v<T, double>)
            p = new T(rate);
        else
            p = new T();
        object.store(p, kRelease);
    }
    return p;
}

// A text getter: its companion's buffer, trimmed.
template <typename Copy>
std::string trimmedText(Copy copy) {
    char text[kTextRoom];
    copy(text);
    return trimSpaces(std::string(text));
}

void copyText(const std::string& text, char* buffer) {
    // buffer must hold kTextRoom bytes. They are all zeroed and at most 64 are copied, so a longer
    // text is cut and still ends in a zero.
    std::memset(buffer, 0, kTextRoom);
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), kTextRoom - 1));
}

}  // namespace

EffectGroup::EffectGroup(double rate)
    : sampleRate(toFloat(rate)),
      equaliser(rate),
      lowPass(rate, filter::kLowPass),
      highPass(rate, filter::kHighPass),
      limiter(rate),
      flanger(rate),
      statistics(rate) {
    // Both filters start at gain 0, the setting setFilterPosition uses for its dead zone, and are
    // settled so that the first block does not glide there.
    for (filter* f : {&lowPass, &highPass}) {
        f->setFrequency(0);  // raised to the filter's floor
        f->setGain(0);
        f->setBandwidth(1);
        f->settle();
    }
    pairTypes[0].store(filter::kLowPass);
    pairTypes[1].store(filter::kHighPass);
}

// No block may be running by now: the objects are deleted without the waiting that loadVst does.
EffectGroup::~EffectGroup() {
    for (int i = 0; i < kSlots; ++i) {
        slotOn[i].store(false);
        delete slots[i].exchange(nullptr);
    }
    delete analyserObject.load();
    delete echoObject.load();
    delete reverbObject.load();
    delete bitCrusherObject.load();
    delete tempoReaderObject.load();
}

// ---- lazy effects --------------------------------------------------------------------

fft* EffectGroup::analyser() {
    // This and the four makers after it may allocate and take the lock, so process loads the
    // atomic pointers itself instead of calling them.
    return createOnce(analyserObject, building, getSampleRate());
}
AdvancedEcho* EffectGroup::echo() {
    return createOnce(echoObject, building, getSampleRate());
}
Reverb* EffectGroup::reverb() {
    return createOnce(reverbObject, building, getSampleRate());
}
BitCrusher* EffectGroup::bitCrusher() {
    return createOnce(bitCrusherObject, building, getSampleRate());
}
tempoControl* EffectGroup::tempoReader() {
    return createOnce(tempoReaderObject, building, getSampleRate());
}
fft* EffectGroup::getFft() {
    return analyser();
}

VstPlugin* EffectGroup::slot(int id) const {
    if (id < kFirstSlot || id > kLastSlot) return nullptr;
    return slots[id - kFirstSlot].load(kAcquire);
}

// ---- processing ----------------------------------------------------------------------

void EffectGroup::dcBlock(float* left, float* right, int frames) {
    // s is a running mean: each sample loses the mean of those before it, then pulls the mean a
    // thousandth of the way towards itself. A constant 1000 leaves as 1000, 999, about 998, and is
    // down to about 368 after 1000 samples.
    const auto step = [](float& s, float* samples, int i) {
        // In silence the mean decays towards subnormal numbers, whose arithmetic is much slower on
        // many processors.
        const int kind = std::fpclassify(s);
        if (kind == FP_ZERO || kind == FP_SUBNORMAL) s = 0;
        const float x = samples[i];
        samples[i] = x - s;
        s = toFloat(double(s) - (double(s) - double(x)) * kDcWeight);
    };
    float l = dcState[0], r = dcState[1];
    if (left == right) {
        // One buffer given as both channels: a channel after the other.
        for (int i = 0; i < frames; ++i) step(l, left, i);
        for (int i = 0; i < frames; ++i) step(r, right, i);
    } else {
        // The two side by side: each sample waits on the one before it.
        for (int i = 0; i < frames; ++i) {
            step(l, left, i);
            step(r, right, i);
        }
    }
    dcState[0] = l;
    dcState[1] = r;
}

// Crosses between the dry signal and an effect when its switch changes. fade.mix is the effect's
// share, from 0 to 1; a reversal half way starts from the mix reached, so the share does not jump.
// run works in place and must accept pieces of up to kFadeChunk frames as well as a whole block.
template <class Run, class Clear>
void EffectGroup::runSwitched(SwitchFade& fade, bool on, float* const* pair, int frames, Run run,
                              Clear clear) {
    const float target = on ? 1.0f : 0.0f;
    // The exact comparison works because the ramp below is clamped at 0 and 1. A settled effect
    // runs straight on the block or is skipped, its history standing still.
    if (fade.mix == target) {
        if (on) run(pair, frames);
        return;
    }
    // Only a fade from nothing clears the history. An effect switched on again during its fade-out
    // is still sounding, and clearing it would cut that sound off.
    if (on && fade.mix == 0) {
        clear();
        fade.fromSilence = true;
    }
    const float step =
        1.0f / std::max(1.0f, toFloat(getSampleRate() * kSwitchMs / 1000));
    // One buffer given as both channels is crossed once.
    const int channels = pair[0] == pair[1] ? 1 : 2;
    float mix = fade.mix;
    for (int done = 0; done < frames;) {
        const int n = std::min(kFadeChunk, frames - done);
        float* part[2] = {pair[0] + done, pair[1] + done};
        for (int i = 0; i < n; ++i) {
            mix = on ? std::min(1.0f, mix + step) : std::max(0.0f, mix - step);
            fadeGains[i] = mix;
        }
        for (int c = 0; c < channels; ++c) {
            std::memcpy(dryScratch[c], part[c], sizeof(float) * size_t(n));
            if (fade.fromSilence)
                for (int i = 0; i < n; ++i) part[c][i] *= fadeGains[i];
        }
        run(part, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) {
                const float g = fadeGains[i];
                // From silence the input was scaled before run, so the output is added whole;
                // otherwise the output is scaled here. At gain 0.25, with dry 1000 and an output
                // of 600, the second case gives 750 + 150 = 900.
                const float wet = fade.fromSilence ? part[c][i] : part[c][i] * g;
                part[c][i] = dryScratch[c][i] * (1.0f - g) + wet;
            }
        done += n;
    }
    fade.mix = mix;
    if (mix >= 1.0f) fade.fromSilence = false;
}

void EffectGroup::process(float* const* pair, int frames) {
    // Counted first and matched by blocksEnded at the end; loadVst compares the two to learn when
    // blocks that might still use a plug-in are over.
    blocksBegun.fetch_add(1);
    float* left = pair[0];
    float* right = pair[1];
    // A non-finite sample from the source would live on in every effect's history.
    silenceNonFinite(left, frames);
    silenceNonFinite(right, frames);

    // A tempo from the host restarts the count, so the analyser's result cannot replace it until
    // kTempoHandOver frames have been counted. Counting stops at that mark, which keeps the sum
    // from growing without end.
    if (tempoArrived.exchange(false, kAcquire)) sampleCounter = 0;
    if (sampleCounter < kTempoHandOver) sampleCounter += frames;

    if (analyserOn.load(kAcquire)) {
        if (fft* a = analyserObject.load(kAcquire)) {
            a->addStereoBlock(left, right, frames);
            if (sampleCounter >= kTempoHandOver) {
                tempo.store(double(a->getBpm()), kRelaxed);
                confidence.store(a->getBpmConfidence(), kRelaxed);
                sampleCounter = 0;
            }
        }
    }

    // A lazy effect counts as off until it is made (it lives as long as the chain).
    BitCrusher* crusher = bitCrusherOn.load(kAcquire) ? bitCrusherObject.load(kAcquire) : nullptr;
    AdvancedEcho* echoNow = echoOn.load(kAcquire) ? echoObject.load(kAcquire) : nullptr;
    Reverb* reverbNow = reverbOn.load(kAcquire) ? reverbObject.load(kAcquire) : nullptr;
    // The entries stand in the order of the kFade indices, which address on and fades alike; a
    // misplaced one would run an effect by another's switch.
    const bool on[kFadeCount] = {filterOn.load(kRelaxed),    crusher != nullptr,
                                 echoNow != nullptr,         equaliserOn.load(kRelaxed),
                                 stereoOn.load(kRelaxed),    flangerOn.load(kRelaxed),
                                 gateOn.load(kRelaxed),      reverbNow != nullptr};
    if (!processedBefore) {
        // Nothing sounded before: the switches as they stand are where the chain starts.
        for (int k = 0; k < kFadeCount; ++k) fades[k].mix = on[k] ? 1.0f : 0.0f;
        processedBefore = true;
    }
    // The effect objects a fade still runs after their switch went off.
    if (!crusher) crusher = bitCrusherObject.load(kAcquire);
    // A pointer may still be null here, but then the effect was never on: its mix is 0 and
    // runSwitched calls neither lambda. A mix above 0 means the object was made, and it lives as
    // long as the chain.
    if (!echoNow) echoNow = echoObject.load(kAcquire);
    if (!reverbNow) reverbNow = reverbObject.load(kAcquire);

    // The order of these calls is audible: the filter pair comes before the echo, so echoes repeat
    // the filtered sound, and the reverb follows the plug-ins, so it reverberates their output.
    runSwitched(
        fades[kFadeFilter], on[kFadeFilter], pair, frames,
        [&](float* const* p, int n) { filter::processCascade(lowPass, highPass, p, n); },
        [&] {
            // The knob may have moved while the pair was off: it starts where the knob is,
            // not with a sweep from where it was last heard.
            for (filter* f : {&lowPass, &highPass}) {
                f->clearHistory();
                f->settle();
            }
        });
    runSwitched(
        fades[kFadeCrusher], on[kFadeCrusher], pair, frames,
        [&](float* const* p, int n) { crusher->process(p, n); }, [&] { crusher->clearState(); });
    runSwitched(
        fades[kFadeEcho], on[kFadeEcho], pair, frames,
        [&](float* const* p, int n) { echoNow->process(p, n); }, [&] { echoNow->clearState(); });
    runSwitched(
        fades[kFadeEqualiser], on[kFadeEqualiser], pair, frames,
        [&](float* const* p, int n) { equaliser.process(p, n); },
        [&] { equaliser.clearHistory(); });
    runSwitched(
        fades[kFadeStereo], on[kFadeStereo], pair, frames,
        [&](float* const* p, int n) { stereo.process(p, n); }, [] {});
    runSwitched(
        fades[kFadeFlanger], on[kFadeFlanger], pair, frames,
        [&](float* const* p, int n) { flanger.process(p, n); }, [&] { flanger.clearState(); });
    if (tempoReaderOn.load(kAcquire))
        if (tempoControl* t = tempoReaderObject.load(kAcquire)) t->process(pair, frames);
    runSwitched(
        fades[kFadeGate], on[kFadeGate], pair, frames,
        [&](float* const* p, int n) { gate.process(p, n); }, [] {});
    // Only slot 0 is called, the head of the chain that loadVst links with setNext. loadVst fills
    // slots from 0 upwards, so a filled later slot implies a filled first one.
    if (anySlotOn.load(kAcquire))
        if (VstPlugin* first = slots[0].load(kAcquire))
            first->processChain(frames, tempo.load(kRelaxed), confidence.load(kRelaxed), pair);
    runSwitched(
        fades[kFadeReverb], on[kFadeReverb], pair, frames,
        [&](float* const* p, int n) { reverbNow->process(p, n); },
        [&] { reverbNow->clearState(); });

    const bool clamp = clampOn.load(kRelaxed);
    // The DC blocker runs only while the clamp is on, and before the limiter, so that the limiter
    // works on the centred signal.
    if (clamp && dcBlockerOn.load(kRelaxed)) {
        dcBlock(left, right, frames);
    }
    const bool limiting = limiterOn.load(kRelaxed);
    if (limiting) limiter.process(pair, frames);
    // Hard clipping to the 16-bit range is left out only when the limiter runs with its parameter
    // 8 at 0.5 or more. Where it applies, 40000 becomes 32767.
    if (clamp && (!limiting || limiter.getParameter(8) < 0.5)) {
        for (float* channel : {left, right})
            for (int i = 0; i < frames; ++i) {
                if (channel[i] < -32768.0f)
                    channel[i] = -32768.0f;
                else if (channel[i] > 32767.0f)
                    channel[i] = 32767.0f;
            }
    }
    // An effect that went non-finite all the same (a plug-in, or arithmetic that overflowed)
    // starts again from silence, so the next block sounds.
    const bool leftBad = silenceNonFinite(left, frames);
    // The call for the right channel stands first; with leftBad in front, the || would skip it and
    // leave that channel's bad samples in the output.
    if (silenceNonFinite(right, frames) || leftBad) clearState();
    if (statisticsOn.load(kRelaxed)) statistics.process(pair, frames);
    // Release pairs with the acquire in loadVst: a loader that sees this count also sees the block
    // finished with the plug-ins.
    blocksEnded.fetch_add(1, kRelease);
}

// Belongs to the audio thread, as the histories do. Settings and fade mixes stay, so running
// effects do not fade in again; the plug-ins, stereo and gate are not touched, and lazy effects
// never made are passed over.
void EffectGroup::clearState() {
    lowPass.clearHistory();
    highPass.clearHistory();
    equaliser.clearHistory();
    flanger.clearState();
    limiter.clearState();
    dcState[0] = dcState[1] = 0;
    if (AdvancedEcho* e = echoObject.load(kAcquire)) e->clearState();
    if (Reverb* r = reverbObject.load(kAcquire)) r->clearState();
    if (BitCrusher* b = bitCrusherObject.load(kAcquire)) b->clearState();
    if (tempoControl* t = tempoReaderObject.load(kAcquire)) t->clearState();
}

// ---- parameters ----------------------------------------------------------------------

void EffectGroup::setBand(int band, double value) {
    value = std::clamp(value, -1.0, 1.0);
    // The knob's value is kept even while the band is killed: at 0.3 with the kill on, bandValues
    // holds 0.3 and the equaliser gets -1. When the kill is released, setParameter calls again and
    // 0.3 comes back.
    bandValues[band].store(value);
    equaliser.setParameter(kBandGainIds[band], kills[band].load() ? -1.0 : value);
}

// At p 0.225 x is 0.5 and its cube 0.125, so the low-pass goes to 2187.5 Hz; p 0.775 puts the
// high-pass there. Beside the dead zone the low-pass stands at 17500 Hz and the high-pass at its
// lowest frequency, where each does least, so crossing the edge changes little. p must lie within
// 0 to 1, which admitParameter ensures.
void EffectGroup::setFilterPosition(double p) {
    filterPosition.store(p);
    if (p <= kLowPassEnd) {
        const double x = p / kLowPassEnd;
        lowPass.setGain(-1);
        lowPass.setFrequency(toFloat(x * x * x * kPairTop));
        highPass.setGain(0);
    } else if (p >= kHighPassStart) {
        const double x = (p - kHighPassStart) / kLowPassEnd;
        highPass.setGain(-1);
        highPass.setFrequency(toFloat(x * x * x * kPairTop));
        lowPass.setGain(0);
    } else {
        lowPass.setGain(0);
        highPass.setGain(0);
    }
}

void EffectGroup::setParameter(int effect, int parameter, int /*ignored*/, double v) {
    if (!admitParameter(effect, parameter, v)) return;
    switch (effect) {
        case kStatistics:
            statistics.setParameter(parameter, v);
            break;
        case kAnalyser:
            // Analyser, echo, reverb and crusher are made here if need be, so a value set while
            // the effect is off is not lost.
            analyser()->setParameter(parameter, v);
            break;
        case kBpmDetector:
            // The detector is reached only through the analyser; until there is one, the value is
            // dropped.
            if (fft* a = analyserObject.load(kAcquire))
                a->getBpmDetection()->setParameter(parameter, v);
            break;
        case kLimiter:
            limiter.setParameter(parameter, v);
            break;
        case kEqualiser:
            equaliser.setParameter(parameter, v);
            break;
        case kEcho:
            echo()->setParameter(parameter, v);
            break;
        case kFlanger:
            flanger.setParameter(parameter, v);
            break;
        case kStereo:
            stereo.setParameter(parameter, v);
            break;
        case kGate:
            gate.setParameter(parameter, v);
            break;
        case kReverb:
            reverb()->setParameter(parameter, v);
            break;
        case kBitCrusher:
            bitCrusher()->setParameter(parameter, v);
            break;
        case kFilterPair:
            if (parameter == kFilterPosition) {
                setFilterPosition(v);
            } else {
                // Both filters take the same slope, bandwidth and type. Type and slope are also
                // remembered here, because computeImpulseResponse builds its copies from these
                // stored values.
                lowPass.setParameter(parameter, v);
                highPass.setParameter(parameter, v);
                if (parameter == 4) {
                    pairTypes[0].store(int(v));
                    pairTypes[1].store(int(v));
                } else if (parameter == 2) {
                    pairSlope.store(v);
                }
            }
            break;
        case kEqualiserKills:
            // Each band has three ids: gain, frequency, kill. Id 7 gives 7 / 3 = 2, the high band,
            // whose frequency is equaliser id 7; id 5 is the mid band's kill.
            if (parameter == 0 || parameter == 3 || parameter == 6) {
                setBand(parameter / 3, v);
            } else if (parameter == 1 || parameter == 4 || parameter == 7) {
                equaliser.setParameter(kBandFrequencyIds[parameter / 3], v);
            } else if (parameter == 2 || parameter == 5 || parameter == 8) {
                const int band = parameter / 3;
                kills[band].store(v > 0.5);
                // Sends the kept value again, and setBand picks it or -1 by the kill just stored,
                // so that store must come first.
                setBand(band, bandValues[band].load());
            }
            break;
        case kHostTempo:
            setHostTempo(v, -1);
            break;
        default:
            if (VstPlugin* p = slot(effect))
                if (parameter < p->getParameterCount())
                    p->setParameter(parameter, double(toFloat(v)));
            break;
    }
}

double EffectGroup::getParameter(int effect, int parameter) {
    switch (effect) {
        case kStatistics:
            return statistics.getParameter(parameter);
        case kAnalyser:
            return analyser()->getParameter(parameter);
        case kBpmDetector:
            if (fft* a = analyserObject.load(kAcquire))
                return a->getBpmDetection()->getParameter(parameter);
            return 0;
        case kLimiter:
            return limiter.getParameter(parameter);
        case kEqualiser:
            return equaliser.getParameter(0);
        case kEcho:
            return echo()->getParameter(parameter);
        case kFlanger:
            return flanger.getParameter(parameter);
        case kStereo:
            return stereo.getParameter(parameter);
        case kGate:
            return gate.getParameter(parameter);
        case kReverb:
            // Reading does not build a reverb: one never made answers 0. The analyser and the
            // echo, by contrast, are made by a read.
            if (Reverb* r = reverbObject.load(kAcquire)) return r->getParameter(parameter);
            return 0;
        case kBitCrusher:
            if (BitCrusher* b = bitCrusherObject.load(kAcquire)) return b->getParameter(parameter);
            return 0;
        case kFilterPair:
            if (parameter == kFilterPosition) return filterPosition.load();
            // Answers from the filter on the knob's side; the dead zone counts as the high-pass
            // side.
            return (filterPosition.load() <= kLowPassEnd ? lowPass : highPass)
                .getParameter(parameter);
        case kEqualiserKills:
            if (parameter == 0 || parameter == 3 || parameter == 6)
                return bandValues[parameter / 3].load();
            if (parameter == 1 || parameter == 4 || parameter == 7)
                return equaliser.getParameter(kBandFrequencyIds[parameter / 3]);
            if (parameter == 2 || parameter == 5 || parameter == 8)
                return kills[parameter / 3].load() ? 1.0 : 0.0;
            return 0;
        default:
            if (VstPlugin* p = slot(effect))
                if (parameter < p->getParameterCount()) return p->getParameter(parameter);
            return 0;
    }
}

// ---- switches ------------------------------------------------------------------------

std::atomic<bool>* EffectGroup::flagOf(int effect) {
    // Null means an effect without a switch, such as the kill table or the host tempo: setEnabled
    // then ignores the call and isEnabled says false.
    switch (effect) {
        case kStatistics:
            return &statisticsOn;
        case kAnalyser:
            return &analyserOn;
        case kLimiter:
            return &limiterOn;
        case kEqualiser:
            return &equaliserOn;
        case kTempoReader:
            return &tempoReaderOn;
        case kEcho:
            return &echoOn;
        case kFlanger:
            return &flangerOn;
        case kClamp:
            return &clampOn;
        case kStereo:
            return &stereoOn;
        case kGate:
            return &gateOn;
        case kReverb:
            return &reverbOn;
        case kDcBlocker:
            return &dcBlockerOn;
        case kFilterPair:
            return &filterOn;
        case kBitCrusher:
            return &bitCrusherOn;
        default:
            if (effect >= kFirstSlot && effect <= kLastSlot) return &slotOn[effect - kFirstSlot];
            return nullptr;
    }
}

void EffectGroup::setEnabled(int effect, int state) {
    // Only 1 switches on; other numbers, 2 and -1 included, switch off.
    const bool on = state == 1;
    if (effect >= kFirstSlot && effect <= kLastSlot) {
        if (VstPlugin* p = slot(effect)) {
            slotOn[effect - kFirstSlot].store(on);
            p->setEnabled(on);
            // One flag for the four slots lets process skip the plug-in chain with a single load.
            // It must be computed after this slot's own flag is stored.
            anySlotOn.store(
                slotOn[0].load() || slotOn[1].load() || slotOn[2].load() || slotOn[3].load(),
                kRelease);
        }
        return;
    }
    // A lazy effect is made before its flag can tell the audio thread to use it.
    if (on) {
        if (effect == kAnalyser) analyser();
        if (effect == kTempoReader) tempoReader();
        if (effect == kEcho) echo();
        if (effect == kReverb) reverb();
        if (effect == kBitCrusher) bitCrusher();
    }
    // The release store makes the object built above visible to a process that reads the flag as
    // on.
    if (std::atomic<bool>* flag = flagOf(effect)) flag->store(on, kRelease);
}

bool EffectGroup::isEnabled(int effect) const {
    const std::atomic<bool>* flag = const_cast<EffectGroup*>(this)->flagOf(effect);
    return flag && flag->load();
}

// ---- rate, tempo, probe --------------------------------------------------------------

void EffectGroup::setSampleRate(double rate) {
    // Stored first: an effect made from now on takes this rate from getSampleRate, while those
    // already made are told below.
    sampleRate.store(toFloat(rate));
    equaliser.setSampleRate(rate);
    if (fft* a = analyserObject.load(kAcquire)) a->setParameter(3, rate);
    {
        // impulseAnalyser is not atomic; computeImpulseResponse makes and feeds it under this same
        // lock.
        std::lock_guard<std::mutex> hold(building);
        if (impulseAnalyser) impulseAnalyser->setParameter(3, rate);
    }
    limiter.setSampleRate(rate);
    flanger.setSampleRate(rate);
    if (AdvancedEcho* e = echoObject.load(kAcquire)) e->setSampleRate(rate);
    lowPass.setSampleRate(rate);
    highPass.setSampleRate(rate);
    if (Reverb* r = reverbObject.load(kAcquire)) r->setSampleRate(rate);
}

void EffectGroup::setHostTempo(double t, double c) {
    tempo.store(t, kRelaxed);
    if (c > 0) confidence.store(c, kRelaxed);
    // Stored last and with release, so a process that sees the arrival also sees the tempo.
    tempoArrived.store(true, kRelease);
}

void EffectGroup::computeImpulseResponse(float* dest, int which) {
    // The probe runs on its own equaliser and filter pair, set like the chain's and settled
    // at their targets: the chain's own objects belong to the audio thread.
    const double rate = getSampleRate();
    // A negative which asks for both stages, an effect id for that stage alone. A stage that is
    // switched off is left out either way.
    const bool withEqualiser = equaliserOn.load() && (which < 0 || which == kEqualiser);
    const bool withPair = filterOn.load() && (which < 0 || which == kFilterPair);
    std::unique_ptr<ThreeBandEQ> eq;
    if (withEqualiser) {
        eq = std::make_unique<ThreeBandEQ>(rate);
        eq->setParameter(kEqualiserMode, equaliser.getParameter(kEqualiserMode));
        for (int id = 4; id <= 7; ++id) eq->setParameter(id, equaliser.getParameter(id));
        // A killed band is copied as the -1 that setBand gave the equaliser, so kills show in the
        // response.
        for (int id = 0; id <= 3; ++id) eq->setParameter(id, equaliser.getParameter(id));
        eq->settle();
    }
    std::unique_ptr<filter> pair[2];
    if (withPair) {
        const filter* live[2] = {&highPass, &lowPass};
        for (int i = 0; i < 2; ++i) {
            const int type = pairTypes[live[i] == &lowPass ? 0 : 1].load();
            pair[i] = std::make_unique<filter>(rate, type);
            pair[i]->setShelfSlope(toFloat(pairSlope.load()));
            pair[i]->setBandwidth(toFloat(live[i]->getParameter(3)));
            pair[i]->setFrequency(toFloat(live[i]->getParameter(0)));
            pair[i]->setGain(toFloat(live[i]->getParameter(5)));
            // Without settling, the impulse would meet a filter still on its way to its targets.
            pair[i]->settle();
        }
    }
    std::lock_guard<std::mutex> hold(building);
    if (!impulseAnalyser) impulseAnalyser = std::make_unique<fft>(rate);
    for (int i = 0; i < kImpulseLength; ++i) {
        // One full-scale sample among zeros: what comes out is the impulse response of the stages,
        // and its spectrum shows their frequency response.
        float x = i == kImpulseLength / 2 ? 32767.0f : 0.0f;
        if (eq) eq->processSample(&x, 2);
        if (withPair) {
            pair[0]->processSample(&x, 2);
            pair[1]->processSample(&x, 2);
        }
        impulseAnalyser->addSample(x);
    }
    impulseAnalyser->getPowerSpectrum(dest);
}

// ---- plug-in slots -------------------------------------------------------------------

void EffectGroup::loadVst(int id, const std::string& path) {
    if (id < kFirstSlot || id > kLastSlot) return;
    const int k = id - kFirstSlot;
    // Held to the end, the waiting included, so loads follow one another and a lazy effect first
    // asked for meanwhile has to wait.
    std::lock_guard<std::mutex> hold(building);
    const bool remembered = slotOn[k].load();
    // Fills the empty slots up to this one and links them: with nothing made yet, k = 2 makes 0, 1
    // and 2 and links 0 to 1 and 1 to 2. Objects already there are reused, so their links stay
    // valid.
    for (int i = 0; i <= k; ++i) {
        if (slots[i].load()) continue;
        auto* made = new VstPlugin(getSampleRate());
        slots[i].store(made, kRelease);
        if (i > 0) slots[i - 1].load()->setNext(made);
    }
    VstPlugin* p = slots[k].load();
    slotOn[k].store(false);
    p->setEnabled(false);
    // Every block that starts from now on skips the plug-in; wait for those that may have
    // started before the switch-off. A stalled audio thread must not see its plug-in go.
    const uint64_t started = blocksBegun.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSlotWaitMs);
    // With 101 blocks begun and 100 ended, this waits for the 101st; later blocks need no waiting.
    // When no block is running the counts are equal and it goes on at once.
    while (blocksEnded.load(kAcquire) < started) {
        if (std::chrono::steady_clock::now() >= deadline) {
            logToSink("Effect slot " + std::to_string(id) +
                      ": the audio thread is still processing; the plug-in stays loaded");
            p->setEnabled(remembered);
            slotOn[k].store(remembered);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An empty path only unloads. The slot stays switched off, so the next load leaves it off too
    // unless setEnabled is called in between.
    if (path.empty()) {
        p->unload();
        return;
    }
    p->load(path);
    // Switched on only after load returns, so that the audio thread does not enter a plug-in that
    // is half loaded.
    p->setEnabled(remembered);
    slotOn[k].store(remembered);
}

VstPlugin* EffectGroup::getVstPlugin(int id) const {
    return slot(id);
}

int EffectGroup::getVstProgramCount(int id) const {
    const VstPlugin* p = slot(id);
    // A slot can hold an object with nothing loaded, as loadVst makes for the gaps below the slot
    // it fills; that counts as 0 programs.
    return p && p->isLoaded() ? p->getProgramCount() : 0;
}

int EffectGroup::getVstProgram(int id) const {
    const VstPlugin* p = slot(id);
    return p ? p->getProgram() : 0;
}

void EffectGroup::setVstProgram(int id, int n) {
    if (VstPlugin* p = slot(id)) p->setProgram(n);
}

bool EffectGroup::parameterInRange(const VstPlugin* p, int n) const {
    return p && n < p->getParameterCount();
}

// Name, label and display differ only in the VstPlugin getter passed as text. An empty slot, or a
// number past the last parameter, gives a buffer of zeros.
void EffectGroup::copyParameterText(int id, int n, char* buffer, ParameterText text) const {
    const VstPlugin* p = slot(id);
    copyText(parameterInRange(p, n) ? (p->*text)(n) : std::string(), buffer);
}

void EffectGroup::copyVstProgramName(int id, int n, char* buffer) const {
    const VstPlugin* p = slot(id);
    copyText(p ? p->getProgramName(n) : std::string(), buffer);
}
void EffectGroup::copyVstParameterName(int id, int n, char* buffer) const {
    copyParameterText(id, n, buffer, &VstPlugin::getParameterName);
}
void EffectGroup::copyVstParameterLabel(int id, int n, char* buffer) const {
    copyParameterText(id, n, buffer, &VstPlugin::getParameterLabel);
}
void EffectGroup::copyVstParameterDisplay(int id, int n, char* buffer) const {
    copyParameterText(id, n, buffer, &VstPlugin::getParameterDisplay);
}
void EffectGroup::copyVstPluginName(int id, char* buffer) const {
    const VstPlugin* p = slot(id);
    copyText(p ? p->getEffectName() : std::string(), buffer);
}

// The string forms go through the buffer forms, so their texts too are cut at 64 characters,
// before the trimming.
std::string EffectGroup::getVstProgramName(int id, int n) const {
    return trimmedText([&](char* text) { copyVstProgramName(id, n, text); });
}
std::string EffectGroup::getVstParameterName(int id, int n) const {
    return trimmedText([&](char* text) { copyVstParameterName(id, n, text); });
}
std::string EffectGroup::getVstParameterLabel(int id, int n) const {
    return trimmedText([&](char* text) { copyVstParameterLabel(id, n, text); });
}
std::string EffectGroup::getVstParameterDisplay(int id, int n) const {
    return trimmedText([&](char* text) { copyVstParameterDisplay(id, n, text); });
}
std::string EffectGroup::getVstPluginName(int id) const {
    return trimmedText([&](char* text) { copyVstPluginName(id, text); });
}
