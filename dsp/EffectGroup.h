#pragma once
// One effect chain: a fixed sequence of effects that processes a stereo block of floats on
// the 16-bit scale in place, addressed by effect id and parameter id. Every deck owns two
// (its own output and its paired output) and the main object one for the master.
//
// Effect ids: 0 level statistics, 1 analyser with the chain's BPM, 2 the analyser's beat
// detector, 4 limiter, 6 equaliser (raw ids), 7 tempo reader, 8 echo, 9 flanger, 10 clamp,
// 11 stereo effect, 12 gate, 13 reverb, 14 DC blocker, 15 filter pair, 17 bit crusher,
// 18 equaliser with kills, 100-103 plug-in slots, 1000 host tempo (set only).
//
// Processing order: tempo hand-over, analyser feed, filter pair, bit crusher, echo,
// equaliser, stereo effect, flanger, tempo reader, gate, plug-ins, reverb, DC blocker (only
// with the clamp), limiter, clamp (only without limiting), level statistics.
//
// Switching a sound effect (filter pair, bit crusher, echo, equaliser, stereo effect,
// flanger, gate, reverb) on or off crosses between the dry and the processed signal over
// kSwitchMs instead of changing the sound from one sample to the next, which put a step in
// the output at every press. An effect switched on from off starts from silence and is fed
// its input faded in, so neither history left from its last use nor the onset of its own
// delayed copies makes a step. Switches set before the chain's first block take effect at
// once.
//
// Threads: process runs on one audio thread and never allocates, waits, logs or touches a
// file (the analyser drops a sample rather than wait for its lock). Everything else comes
// from the UI, MIDI and HID threads. A lazily made effect is fully built and its pointer
// published before its on flag is set, and lives as long as the chain, so the audio thread
// only ever sees complete effects. Parameters are single stores the audio thread may see
// one block late. A non-finite sample in the input is silenced before any effect sees it;
// one in the output silences it and clears every effect's state, so the next block sounds.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "dsp/Flanger.h"
#include "dsp/Gapper.h"
#include "dsp/Statistical.h"
#include "dsp/StereoEffects.h"
#include "dsp/ThreeBandEQ.h"
#include "dsp/agc_limiter.h"
#include "dsp/filter.h"

class AdvancedEcho;
class BitCrusher;
class Reverb;
class VstPlugin;
class fft;
class tempoControl;

class EffectGroup {
public:
    enum Effect {
        kStatistics = 0,
        kAnalyser = 1,
        kBpmDetector = 2,
        kLimiter = 4,
        kEqualiser = 6,
        kTempoReader = 7,
        kEcho = 8,
        kFlanger = 9,
        kClamp = 10,
        kStereo = 11,
        kGate = 12,
        kReverb = 13,
        kDcBlocker = 14,
        kFilterPair = 15,
        kBitCrusher = 17,
        kEqualiserKills = 18,
        kFirstSlot = 100,
        kLastSlot = 103,
        kHostTempo = 1000,
    };
    // The chain's gain stage: a deck's ReplayGain (parameter 0) and a live deck's input gain.
    static constexpr int kGainEffect = kLimiter;
    // Effect 15's position parameter.
    static constexpr int kFilterPosition = 100;
    // The analyser's tempo replaces the host tempo after this many samples without one.
    static constexpr double kTempoHandOver = 150000;
    static constexpr int kSlots = 4;
    static constexpr int kImpulseLength = 1024;
    // How long loadVst waits for a block that began with the plug-in on to end.
    static constexpr int kSlotWaitMs = 2000;
    // Longer than the flanger's deepest delay (346 samples at 44.1 kHz), so the onset of
    // its delayed copy lies inside the fade; short enough to feel instant.
    static constexpr double kSwitchMs = 10;

    explicit EffectGroup(double sampleRate);
    virtual ~EffectGroup();
    EffectGroup(const EffectGroup&) = delete;
    EffectGroup& operator=(const EffectGroup&) = delete;

    // Audio thread: pair[0] left, pair[1] right, in place.
    void process(float* const* pair, int frames);

    // The third argument is ignored (kept for the callers that pass a channel). A value that
    // is not finite is refused; any other is clamped to the parameter's range.
    void setParameter(int effect, int parameter, int ignored, double value);
    double getParameter(int effect, int parameter);
    // On only when state is exactly 1.
    void setEnabled(int effect, int state);
    bool isEnabled(int effect) const;

    void setSampleRate(double rate);
    double getSampleRate() const { return sampleRate.load(std::memory_order_relaxed); }

    // UI thread: the power spectrum (512 bins) of an impulse through the equaliser
    // (which < 0 or 6) and the filter pair (which < 0 or 15), as they are set now.
    void computeImpulseResponse(float* dest, int which);
    fft* getFft();
    // Reading the equaliser's own settings (effect 6 reads only its low gain).
    const ThreeBandEQ& getEqualiser() const { return equaliser; }

    void setHostTempo(double tempo, double confidence);
    double getTempo() const { return tempo.load(std::memory_order_relaxed); }
    double getTempoConfidence() const { return confidence.load(std::memory_order_relaxed); }

    // Plug-in slots 100-103. An empty file name unloads the slot.
    void loadVst(int slot, const std::string& path);
    VstPlugin* getVstPlugin(int slot) const;
    int getVstProgramCount(int slot) const;
    std::string getVstProgramName(int slot, int n) const;
    int getVstProgram(int slot) const;
    void setVstProgram(int slot, int n);
    std::string getVstParameterName(int slot, int n) const;
    std::string getVstParameterLabel(int slot, int n) const;
    std::string getVstParameterDisplay(int slot, int n) const;
    std::string getVstPluginName(int slot) const;
    // The companions of the text getters: at most 64 characters into a caller's buffer of
    // 65, zero-terminated; an empty slot or a failed condition leaves it empty.
    void copyVstProgramName(int slot, int n, char* buffer) const;
    void copyVstParameterName(int slot, int n, char* buffer) const;
    void copyVstParameterLabel(int slot, int n, char* buffer) const;
    void copyVstParameterDisplay(int slot, int n, char* buffer) const;
    void copyVstPluginName(int slot, char* buffer) const;

private:
    // Lazily made effects; each is published before its flag.
    fft* analyser();
    AdvancedEcho* echo();
    Reverb* reverb();
    BitCrusher* bitCrusher();
    tempoControl* tempoReader();
    void setBand(int band, double value);
    void setFilterPosition(double position);
    void dcBlock(float* left, float* right, int frames);
    // Audio thread: every effect's running state back to silence (after a non-finite
    // output), without allocating.
    void clearState();
    VstPlugin* slot(int id) const;
    std::atomic<bool>* flagOf(int effect);

    // Audio thread: a switched effect's share of the output and how it got there.
    struct SwitchFade {
        float mix = 0;  // 0 dry, 1 processed
        bool fromSilence = false;  // faded in from a cleared state, its input faded in too
    };
    enum Switched { kFadeFilter, kFadeCrusher, kFadeEcho, kFadeEqualiser, kFadeStereo,
                    kFadeFlanger, kFadeGate, kFadeReverb, kFadeCount };
    // Runs one switched effect over the block: as before while its switch holds still, and
    // crossing over kSwitchMs after it moved. clear brings the effect back to silence.
    template <class Run, class Clear>
    void runSwitched(SwitchFade& fade, bool on, float* const* pair, int frames, Run run,
                     Clear clear);
    static constexpr int kFadeChunk = 256;
    SwitchFade fades[kFadeCount];
    bool processedBefore = false;
    float dryScratch[2][kFadeChunk] = {};
    float fadeGains[kFadeChunk] = {};
    using ParameterText = std::string (VstPlugin::*)(int) const;
    void copyParameterText(int id, int n, char* buffer, ParameterText text) const;
    // A plug-in is there and n is below its parameter count (negative host ids pass).
    bool parameterInRange(const VstPlugin* p, int n) const;

    std::atomic<double> sampleRate;

    ThreeBandEQ equaliser;
    std::atomic<bool> equaliserOn{false};
    std::atomic<double> bandValues[3] = {};  // low, mid, high as last given to effect 18
    std::atomic<bool> kills[3] = {};

    filter lowPass;
    filter highPass;
    std::atomic<double> filterPosition{0.5};
    std::atomic<bool> filterOn{false};
    // What the pair's filters were last given besides the position law (the curve probe).
    std::atomic<int> pairTypes[2];
    std::atomic<double> pairSlope{1};

    std::atomic<fft*> analyserObject{nullptr};
    std::atomic<bool> analyserOn{false};
    std::unique_ptr<fft> impulseAnalyser;

    agc_limiter limiter;
    std::atomic<bool> limiterOn{true};

    std::atomic<tempoControl*> tempoReaderObject{nullptr};
    std::atomic<bool> tempoReaderOn{false};

    Flanger flanger;
    std::atomic<bool> flangerOn{false};

    std::atomic<AdvancedEcho*> echoObject{nullptr};
    std::atomic<bool> echoOn{false};

    std::atomic<bool> clampOn{false};
    std::atomic<bool> dcBlockerOn{true};
    float dcState[2] = {};

    StereoEffects stereo;
    std::atomic<bool> stereoOn{false};

    Gapper gate;
    std::atomic<bool> gateOn{false};

    std::atomic<BitCrusher*> bitCrusherObject{nullptr};
    std::atomic<bool> bitCrusherOn{false};

    std::atomic<Reverb*> reverbObject{nullptr};
    std::atomic<bool> reverbOn{false};

    std::atomic<VstPlugin*> slots[kSlots] = {};
    std::atomic<bool> slotOn[kSlots] = {};
    std::atomic<bool> anySlotOn{false};

    std::atomic<double> tempo{50.0};
    std::atomic<double> confidence{0};
    // The audio thread owns the counter; a host tempo asks it to start over.
    double sampleCounter = 0;
    std::atomic<bool> tempoArrived{false};

    Statistical statistics;
    std::atomic<bool> statisticsOn{true};

    // Blocks begun and ended, so a plug-in is touched only once no block that may still
    // use it is running.
    std::atomic<uint64_t> blocksBegun{0};
    std::atomic<uint64_t> blocksEnded{0};

    // Serialises the non-audio threads' creations, slot changes and the curve probe.
    mutable std::mutex building;
};
