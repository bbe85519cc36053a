#pragma once
// One deck: everything that belongs to one playing track and to the controls around it.
//
// A deck owns one engine per engine kind it has used (created on first use, kept until
// the deck is destroyed), the PCM buffer its engines play from, a reference to the
// loaded file's tag, two effect chains, four gain ramps, its cue-point, loop and beat
// records, its timecode decoders and the pending-load state.
//
// Threads:
// - UI thread: construction, destruction and every control operation.
// - The load thread ("LoadSong_Thread") loads under loadLock; it switches the current
//   engine, so `engine` is an atomic pointer published with release.
// - Audio threads read the current engine, the effect chains and the ramps without a
//   deck lock: the chains and ramps live as long as the deck, and the engines guard
//   their own state with their render and decoder locks. The PCM buffer is detached
//   from an engine before it is freed or reused.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "engine/CuePoint.h"
#include "engine/Shared.h"

class CID3v2Tag;
class EffectGroup;
class FinalScratch;
class MsPinky;
class Player;
class TrackData;
class VolumeRamp;

// What a deck needs of the main object that owns it.
class DeckOwner {
public:
    virtual ~DeckOwner() = default;
    // The rate every deck component starts at; re-rated when the devices open.
    virtual double getMasterSampleRate() = 0;
    virtual void log(const std::string& text) = 0;
    // A new engine of a DeckEngineKind, or null when the kind cannot be made here. The
    // video kind needs the main object's drawing device, so the owner makes engines.
    // The default makes the whole-track and streaming engines.
    virtual Player* createEngine(int kind);
};

class CorvanePlayer {
public:
    static constexpr int kRampCount = 4;
    enum RampIndex : int { kMasterRamp = 0, kCueRamp = 1, kRearRamp = 2, kSecondPairRamp = 3 };
    static constexpr int kMovementHistorySize = 400;
    // Ring sizes for the streaming engines by total memory: a 100 MiB ring holds about
    // ten minutes of 44.1 kHz stereo; small machines get less.
    static constexpr int kLargeRingSamples = 52428800;   // 100 MiB
    static constexpr int kMediumRingSamples = 26214400;  // 50 MiB
    static constexpr int kSmallRingSamples = 11534336;   // 22 MiB

    CorvanePlayer(DeckOwner* owner, int index);
    virtual ~CorvanePlayer();
    CorvanePlayer(const CorvanePlayer&) = delete;
    CorvanePlayer& operator=(const CorvanePlayer&) = delete;

    // --- engines -------------------------------------------------------------------------
    // The engine of a kind, or null when that kind was never used (or a kind out of 1..4).
    Player* getEngineOfKind(int kind) const;
    // Makes the kind's engine on first use and makes it the current engine. Null (and
    // the current engine unchanged) when the owner cannot make that kind.
    Player* useEngine(int kind);
    Player* getEngine() const { return engine.load(std::memory_order_acquire); }
    // A PlayerProperty of the current engine; without one reads 0 and writes nothing.
    double getEngineValue(int id, double index);
    void setEngineValue(int id, double value, double extra);

    // --- PCM buffer ------------------------------------------------------------------------
    // Replaces the buffer by one of `samples` 16-bit samples, 16-byte aligned, after
    // detaching the old one from every engine that holds it. False when the memory ran
    // out: the deck then has no buffer.
    bool allocatePcmBuffer(int samples);
    // The streaming ring for a machine of totalMemoryMb: the largest size the memory
    // allows, falling back to the next smaller one when an allocation fails. Keeps an
    // existing buffer. False (after logging) when even the smallest fails.
    bool allocateRingBuffer(int totalMemoryMb);
    static int ringSamplesForMemory(int totalMemoryMb);
    int16_t* getPcmBuffer() const { return pcmBuffer; }
    int getPcmCapacity() const { return pcmCapacity; }

    // --- tag -------------------------------------------------------------------------------
    CID3v2Tag* getTag() const { return tag; }
    // Takes a reference to a loaded file's tag, dropping the one held before.
    void setTag(CID3v2Tag* newTag);
    // Closes the track: drops the tag reference. Storing the track's cue points, loops,
    // beats and waveform in the tag is not built yet.
    void closeSong();

    VolumeRamp* getRamp(int which) const { return ramps[which]; }
    EffectGroup* getMainEffects() const { return mainEffects; }
    EffectGroup* getSecondEffects() const { return secondEffects; }
    DeckOwner* getOwner() const { return owner; }
    int getIndex() const { return index; }

    // --- identity and engines ----------------------------------------------------------
    Shared<int> engineKind{kEngineNone};  // DeckEngineKind of the current engine

    // --- gains and effects -------------------------------------------------------------
    double volume = 1;        // deck fader, 0..1
    double secondVolume = 0;  // rear level while front/rear pan is 0
    double cueLevel = 0;
    double lastCueLevel = 1;  // last non-zero headphone level
    double panLeftRight = 0.5;
    double panFrontRear = 0;
    int crossfaderSide = 0;
    int videoCrossfaderSide = 0;
    double replayGainFactor = 1;
    bool replayGainDone = true;  // cleared by a load when the engine measures loudness
    double inputGain = 10000;    // limiter gain of a live deck

    // --- tempo, pitch and control --------------------------------------------------------
    double pitch = 1;
    double pitchTarget = 1;
    double heldPitch = 0;
    double bpm = 50;  // replaced by the tag's BPM at load
    double detectedBpm = 0;
    double detectionConfidence = 0;
    int bpmLockLevel = 0;  // 200 when the BPM came from the tag or the user
    double beatInBar = 0;
    double pitchRange = 8;  // percent
    bool keylockOn = false;
    double keylockPitch = 1;
    double keylockBlend = 1;
    bool restoreKeylock = false;
    bool dropKeylock = false;

    int controlState = 0;
    double stateA = 0, stateB = 0, stateC = 0, stateAAtEntry = 0;
    double accumulatedOffset = 0;
    double lastStateCallTime = 0, stateEntryTime = 0, positionAtEntry = 0;
    bool playStartedByControl = false;
    double startRamp = 0, startSecondValue = 0, startRampDefault = 0;
    double brakeRamp = 0, brakeSecondValue = 0, brakeRampDefault = 0;

    bool jogTouched = false;
    bool slipOnTouch = false;
    int jogMode = 0;
    struct JogMovement {
        double deviceTimeMs = 0;
        double arrivalTimeMs = 0;
        double delta = 0;
        double position = 0;  // accumulated
    };
    int movementIndex = 0;
    std::array<JogMovement, kMovementHistorySize> movementHistory{};
    bool newSample = false;
    bool newMovement = false;
    double accumulatedJogPosition = 0, jogResolution = 0, nominalRate = 0, speedTolerance = 0;
    double rawSpeed = 0, smoothedSpeed = 0, deviceClock = 0, deviceClockBase = 0;
    double lastJogInputTime = 0, lastSeekTime = 0;

    CorvanePlayer* followedDeck = nullptr;
    double lastUpdateTime = 0;  // ms

    double loopLength = 4;      // beats
    double pendingLoopIn = -1;  // ms; -1: none
    double loopMoveRate = 0, loopMoveStart = 0;
    double loopLengthRate = 0, loopLengthStart = 0;
    double repeatJumpRate = 0, nextJumpTime = 0;
    int repeatJumpMode = 0;

    struct Modulator {
        bool on = false;
        int shape = 0;
        int valueId = 0;
        std::string specifier;
        double low = 0, high = 0, period = 0, phase = 0, lastTime = 0;
    };
    Modulator modulator;

    // --- display and tapping -------------------------------------------------------------
    std::vector<double> tapTimes;  // ms
    double lastTapTime = 0;
    std::array<float, 32> spectrumBands{};
    std::array<float, 16> spectrumSmallBands{};
    float spectrumPeak = 0.00001f;
    double spectrumTime = 0;

    // --- cue points, loops and beats ---------------------------------------------------
    double cuePoint = 0;  // ms: the main cue point
    bool cueHeld = false;
    bool playPressedWhileCueHeld = false;
    std::vector<CuePoint> cuePoints;    // numbered cue points 1..n, kind 0
    std::vector<CuePoint> loopSlots;    // numbered saved loops 1..n, kind 1
    std::vector<double> userBeatMarks;  // ms: bar positions the user placed

    // --- track bookkeeping -----------------------------------------------------------------
    Shared<bool> trackLoaded{false};
    int64_t loadTime = 0;  // seconds since 1970
    bool hasPlayed = false;
    int64_t playStartTime = 0;  // seconds since 1970
    bool markedAsPlayed = false;
    bool startFound = true;  // music start and end detection finished
    bool endFound = true;
    double musicStart = 0, musicEnd = 0;  // ms
    double soundScanTime = 0;             // ms; the construction time at first

    // --- loading ---------------------------------------------------------------------------
    CriticalSection loadLock;  // held by the thread that loads
    std::string pendingLoadName;
    bool pendingForce = false;
    bool pendingStreaming = false;

    // --- live input, recording and timecode --------------------------------------------
    int inputChannel = -1;
    bool liveInput = false;
    bool recordingDeck = false;
    bool timecodeActive = false;
    std::unique_ptr<TrackData> liveTrackData;
    uint32_t framesReceived = 0;
    FinalScratch* tableDecoder = nullptr;  // owned
    MsPinky* signalDecoder = nullptr;      // owned
    int timecodeKind = 0;
    int recordGeneration = 4;
    bool relativeMode = false;
    double timecodeGain = 1;
    double pitchVariance = 0.0003;
    double speedMultiplier = 1;
    double timecodeLeadIn = 2000;  // ms
    bool superRelative = false;
    double speedMatchTime = 0;  // ms
    float expectedCodeRate = 150;
    bool automaticInputGain = false;
    bool liveInputOpen = false;
    double recordBrowseSum = 0;
    bool browsing = false;
    double browseTime = 0;  // ms
    float codeRate = 0;
    float lastCodeCount = 0;
    double codeCheckTime = 0;  // ms; the construction time at first
    bool calibrating = false;
    double calibrationStart = 0;  // ms; the construction time at first
    double signalStrength = 0;
    double measuredPitchVariance = 0;

    // --- mixer and inputs (gain targets, record/input/timecode decks) ------------------------

    // --- controls (transport, pitch, jog, loops, update, display) ---------------------------

    // --- settings ------------------------------------------------------------------------------

private:
    // Takes the buffer away from every engine and frees it.
    void freePcmBuffer();

    DeckOwner* owner;
    int index;
    // Index: DeckEngineKind; slot 0 stays null.
    std::array<Player*, 5> enginePerKind{};
    std::atomic<Player*> engine{nullptr};
    int16_t* pcmBuffer = nullptr;
    int pcmCapacity = 0;  // 16-bit samples, not bytes or frames
    CID3v2Tag* tag = nullptr;
    std::array<VolumeRamp*, kRampCount> ramps{};
    EffectGroup* mainEffects = nullptr;
    EffectGroup* secondEffects = nullptr;
};
