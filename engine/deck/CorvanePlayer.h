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
//   engine, so `engine` is an atomic pointer published with release. Every other change
//   of the deck's engine, buffer or tag (a load on the caller's thread, a copy, a record
//   or input deck, a file moved under the deck) holds a LoadTurn of the same lock.
// - Audio threads read the current engine, the effect chains and the ramps without a
//   deck lock: the chains and ramps live as long as the deck, and the engines guard
//   their own state with their render and decoder locks. The PCM buffer is detached
//   from an engine before it is freed or reused.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/Clock.h"
#include "common/Lock.h"
#include "engine/deck/CuePoint.h"
#include "engine/deck/DeckVideoRenderer.h"
#include "engine/Shared.h"

class CID3v2Tag;
class CorvaneCore;
class CorvanePlayer;
class EffectGroup;
class FinalScratch;
class VinylControl;
class MsPinky;
class Picture;
class Player;
class TrackData;
class VolumeRamp;

class TrackLibrary;

// The main object's settings a deck reads when it loads, closes and marks tracks.
struct DeckSettings {
    bool warnWhenLoadingTrack = true;       // "WARNWHENLOADINGTRACK"
    int streamingMode = 2;                  // "STREAMINGMODE": 0 no, 1 yes, 2 smart
    int soundQuality = 2;                   // "SOUNDQUALITY": interpolation taps 4/7/13/35
    bool accurateMp3Time = false;           // "ACCURATEMP3TIME"
    bool loadFirstCuePointOnLoad = false;   // "LOADFIRSTCUEPOINTONLOAD"
    bool replayGain = true;                 // "REPLAYGAIN"
    double replayGainPreamp = 6.0;          // "REPLAYGAIN_PREAMP", dB
    bool changeVolumeWithPitch = false;     // "CHANGEVOLUMEWITHPITCH"
    bool autoMatchBpm = true;               // "AUTOMATCHBPM"
    bool waveformOverviewColored = true;    // "WAVEFORMOVERVIEWCOLORED"
    bool waveformColored = true;            // "WAVEFORMCOLORED"
    int waveformPointCount = 0;             // 0: the engine's default
    bool deleteFromWaitlistOnLoad = false;  // "DELETEFROMWAITLISTONLOAD"
};

// What a deck needs of the main object that owns it. Everything but the first two has
// a default that stands for "no such subsystem", so a test owner overrides only what
// it looks at.
class DeckOwner {
public:
    virtual ~DeckOwner() = default;
    // The rate every deck component starts at; re-rated when the devices open.
    virtual double getMasterSampleRate() = 0;
    // Any thread but the audio thread.
    virtual void log(const std::string& text) = 0;
    // Whether the optional timing lines are written.
    virtual bool detailedLog() const { return true; }
    // A new engine of a DeckEngineKind, or null when the kind cannot be made here. The
    // video kind needs the main object's drawing device, so the owner makes engines.
    // The default makes the whole-track and streaming engines.
    virtual Player* createEngine(int kind);
    // The renderer of a deck's video effect and transitions, made at the deck's first
    // video draw; null (the default): the deck draws its video directly.
    virtual std::unique_ptr<DeckVideoRenderer> createVideoRenderer(CorvanePlayer&) {
        return nullptr;
    }
    // The video transition every deck's fade uses (a file name; empty: none).
    virtual std::string getVideoTransitionName() { return {}; }
    // A deck that stands still without video shows who sings next while karaoke mode is on:
    // the owner draws it into the rectangle and says true. The default shows nothing.
    virtual bool drawKaraokeNextUp(Picture*, float, float, float, float, float) { return false; }

    // The settings as they stand now (they change while the program runs). The default
    // gives deckSettings; the main object gives its own setting values.
    virtual DeckSettings getDeckSettings() { return deckSettings; }
    DeckSettings deckSettings;

    // The one tag of a file for this run (the list keeps it); null when the file does
    // not exist and allowMissing is off. UI thread and "LoadSong_Thread".
    virtual CID3v2Tag* getTag(const std::string& path, bool allowMissing);
    virtual TrackLibrary* getLibrary() { return nullptr; }
    // Total physical memory; the engine and ring-size rules depend on it.
    virtual int getTotalMemoryMb();
    virtual int getProcessorCount();
    // The rate of the sound device that plays deck `deck`.
    virtual double getDeckOutputRate(int) { return getMasterSampleRate(); }
    virtual CorvanePlayer* getDeck(int) { return nullptr; }

    // A Yes/No question to the user about deck `player`. It must not block: onYes runs
    // later, on the UI thread, when the user answers Yes (never when No). The default
    // has no one to ask and treats it as No.
    virtual void askQuestion(const std::string&, int, std::function<void()>) {}

    // The file the mix is being recorded into: neither a deck nor a sampler slot loads it,
    // or the master would play into itself (and the file's length is still growing). Any
    // thread; the default records nothing.
    virtual bool isBeingRecorded(const std::string&) { return false; }
    // Why path may not be loaded, in the DJ's words; empty when it may. Any thread.
    std::string loadRefusal(const std::string& path);
    // A load the deck refused, with the reason for the DJ (any thread; the owner shows it
    // on the UI thread). The default logs it.
    virtual void onLoadRefused(int, const std::string& reason) { log(reason); }
    // The same for a sampler slot.
    virtual void onSampleRefused(int, const std::string& reason) { log(reason); }

    // Store items ("vidalto:", "medianet:"): the downloaded file of a purchase, or empty;
    // and the download of one not downloaded yet.
    virtual std::string getPurchasedFile(const std::string&) { return {}; }
    virtual void startDownload(const std::string&) {}
    // A load finished: the skin's tempo effect of the deck returns to its default and the
    // deck becomes the current one.
    virtual void onDeckLoaded(int) {}
    // Gives the record input back to the main object after a live or recording deck.
    virtual void openRecordInput() {}
    // The deck let go of a track's tag for another (or none). The tag stays the run's;
    // the owner may free what only a shown track needs of it. Called on the thread that
    // loads, without the deck's locks; the default does nothing.
    virtual void onTagLeftDeck(CID3v2Tag*) {}

    // Marking as played: today's history playlist, the folder of the wait list, the list
    // of tracks played this run, the automix position, and the browser's lists.
    virtual std::string getHistoryListPath() { return {}; }
    virtual std::string getPlaylistsFolder() { return {}; }
    virtual void addPlayedTag(CID3v2Tag*) {}
    // Where the wait list entry is looked for first while automix runs; -1: no hint.
    virtual int getAutomixHint() { return -1; }
    // The wait list lost an entry (automix moves its position back when it plays it).
    virtual void onWaitlistEntryRemoved() {}
    // The browser's lists: a loaded file's row is drawn highlighted; a played file's rows
    // show its start time ("HH:MM"). A list showing the wait list that just lost the file
    // (changedWaitlist, empty when none did) is refilled instead.
    virtual void highlightInBrowserLists(const std::string&) {}
    virtual void stampInBrowserLists(const std::string&, const std::string&,
                                     const std::string&) {}
    static constexpr int kBrowserPanes = 4;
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
    // The loaded file's tag (see "The track's records" for who may change it). The tag
    // lookup keeps every tag of the run, so the pointer stays valid after a load moves on.
    CID3v2Tag* getTag() const {
        ScopedLock hold(recordsLock);
        return tag;
    }
    // Takes a reference to a loaded file's tag, dropping the one held before. The deck
    // keeps its reference until the next load or its destruction.
    void setTag(CID3v2Tag* newTag);

    // --- loading -----------------------------------------------------------------------------
    // Puts a media file onto the deck. force skips the "already playing" question;
    // streaming forces the streaming engine for audio files. Asynchronous: hands the
    // name to a "LoadSong_Thread" and returns at once; a burst of requests loads the
    // first and the newest only. Synchronous: loads on the caller's thread, after a load
    // running on the deck has ended (every load holds loadLock). The result means nothing
    // to callers.
    int loadSong(const std::string& path, bool force, bool streaming, bool asynchronous);
    // The procedure of "LoadSong_Thread"; param is the deck.
    static void loadSongThread(void* param);
    // The engine kind a file plays through (video and karaoke by extension, then the
    // streaming decision, else the whole-track engine).
    static int chooseEngineKind(const std::string& path, bool streaming);
    // Whether a file that is not video or karaoke streams: the argument, else
    // "STREAMINGMODE"; "smart" streams on machines under 1200 MB and otherwise only
    // files whose waveform the library already holds.
    bool decideStreaming(const std::string& path, bool streaming);
    static int tapsForQuality(int soundQuality);
    // Other programs' cue lists, read only when a tag holds none of ours.
    static std::vector<CuePoint> readTraktorCues(const std::string& chunk);
    static void readSeratoMarkers(const std::string& object, std::vector<CuePoint>& cues,
                                  std::vector<CuePoint>& loops);
    // This deck becomes a copy of the source: its track (loaded here, synchronously,
    // when another), loop, cue points, position, play state, pitch and ReplayGain stage.
    // Waits for a load running on either deck; the source's own waiting loads go first.
    void copyFromDeck(CorvanePlayer* source);
    // Loads a sampler slot's source file (synchronously, when another) and takes over
    // the slot's loop and position.
    void loadFromSampler(int slot);
    // True while a load thread of this deck runs (the destructor waits for them).
    bool isLoading() const { return loadThreads.load() > 0; }

    // A turn of the deck's load lock on the caller's thread (UI thread). The load running
    // on the deck ends first, and none starts until the turn ends; a request made during
    // the turn loads when it ends. Every change of what the deck holds happens inside a
    // turn: a load, a copy, an input or record deck, a file moved under the deck. Turns
    // nest on one thread.
    enum class Waiting {
        // The loads still waiting for their turn are dropped: the turn is the DJ's newer
        // press, as a newer load would be.
        Drop,
        // They load first, on the caller's thread: the turn sees what the deck was last
        // asked to hold.
        LoadFirst,
    };
    class LoadTurn {
    public:
        LoadTurn(CorvanePlayer& d, Waiting waiting);
        ~LoadTurn();
        LoadTurn(const LoadTurn&) = delete;
        LoadTurn& operator=(const LoadTurn&) = delete;

    private:
        CorvanePlayer& deck;
    };
    // Turns of several decks at once, taken in the decks' address order, so that two
    // holders of the same decks never wait on each other. A deck named twice is taken once,
    // with the first policy given for it.
    class LoadTurns {
    public:
        explicit LoadTurns(std::vector<std::pair<CorvanePlayer*, Waiting>> decks);
        LoadTurns(const LoadTurns&) = delete;
        LoadTurns& operator=(const LoadTurns&) = delete;

    private:
        std::vector<std::unique_ptr<LoadTurn>> turns;
    };

    // --- closing and marking as played ------------------------------------------------------
    // Ends the track: the cue points, loops and beat marks go into the tag as timing
    // events (only when they changed), a track played over 40 s is marked played, the
    // waveform is stored in the library and the engine is stopped and closed. The tag
    // and the records stay until the next load.
    void closeSong();
    // Records a play once per load: history list, play log, this run's played list,
    // the wait list and the browser rows. tag null: the deck's; startTime 0: the deck's
    // play start time (seconds since 1970).
    static void markAsPlayed(CID3v2Tag* tag, CorvanePlayer* deck, int64_t startTime);
    // Starts "MarkAsPlayed" (the deck update notices 40 s of play); the procedure runs
    // markAsPlayed(null, deck, 0). False when the thread could not be started.
    bool startMarkAsPlayed();
    static void markAsPlayedThread(void* param);
    // A track counts as played after this much play.
    static constexpr int64_t kPlayedSeconds = 40;

    // --- beat markers and ReplayGain -----------------------------------------------------
    // Hands the user's beat marks to the engine's track data.
    void pushBeatMarkers();
    // Beats from the nearest bar marker; 0 without an engine.
    double getBeatPosition();
    // gain in dB, peak 1 = full scale.
    void applyReplayGain(float gain, float peak);
    double getReplayGainFactor() const { return replayGainFactor; }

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
    // Written by a load on the loading thread and by the tick's loudness result; read by
    // the screen's knobs on the UI thread.
    std::atomic<double> replayGainFactor{1};
    // Cleared by a load (on the loading thread) when the engine measures loudness; read by
    // the tick.
    std::atomic<bool> replayGainDone{true};
    double inputGain = 10000;    // limiter gain of a live deck

    // --- tempo, pitch and control --------------------------------------------------------
    Shared<double> pitch{1};  // the load thread sets it too
    Shared<double> pitchTarget{1};
    double heldPitch = 0;
    Shared<double> bpm{50};  // replaced by the tag's BPM at load; the tick and the load thread share it
    Shared<double> detectedBpm{0};  // the load thread clears both while the UI reads them
    Shared<double> detectionConfidence{0};
    Shared<int> bpmLockLevel{0};  // 200 when the BPM came from the tag or the user; the load sets it
    double beatInBar = 0;
    double pitchRange = 8;  // percent
    bool keylockOn = false;
    double keylockPitch = 1;
    double keylockBlend = 1;
    bool restoreKeylock = false;
    bool dropKeylock = false;

    Shared<int> controlState{0};  // the load thread resets it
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
    // The track's records: cuePoints, loopSlots, userBeatMarks and the tag pointer (with
    // the deck's own writes into that tag: markers on close, BPM and ReplayGain). A load
    // replaces them on "LoadSong_Thread" while the UI thread, the controllers and the
    // remote session's commands read and edit them. One rule for all of them:
    // - Every read and write holds recordsLock, held for a copy, a lookup or an edit (and at
    //   most engine value reads), never across file work or a load's steps: waits are brief.
    // - A load hands the records over; it never shares them. From its first step until the
    //   new track's records are in place the load owns them: an edit made meanwhile goes
    //   through editRecords, which queues it, and the load applies the queue, in order, to
    //   the new track's records as it puts them in (or to the records it leaves, when it
    //   ends without a new track). Outside a load editRecords edits at once.
    // - The audio thread never touches them (the engine's beat grid in TrackData has its
    //   own try-lock), so no blocking lock reaches the mixer step.
    // cuePoint is one value the load resets and the controls move: last writer wins.
    Shared<double> cuePoint{0};  // ms: the main cue point
    bool cueHeld = false;
    bool playPressedWhileCueHeld = false;
    std::vector<CuePoint> cuePoints;    // numbered cue points 1..n, kind 0
    std::vector<CuePoint> loopSlots;    // numbered saved loops 1..n, kind 1
    std::vector<double> userBeatMarks;  // ms: bar positions the user placed
    mutable CriticalSection recordsLock;
    // An edit of the records (it touches the records only: it may run on the loading
    // thread). Runs now under recordsLock, or is queued while a load replaces them.
    using RecordsEdit = std::function<void(CorvanePlayer&)>;
    void editRecords(RecordsEdit edit);
    // Whether a load owns the records now (edits are queued).
    bool recordsBeingReplaced() const;

    // --- track bookkeeping -----------------------------------------------------------------
    Shared<bool> trackLoaded{false};
    Shared<int64_t> loadTime{0};  // seconds since 1970
    Shared<bool> hasPlayed{false};
    Shared<int64_t> playStartTime{0};  // seconds since 1970
    Shared<bool> markedAsPlayed{false};
    // Reset by a load on the loading thread, found by the tick, read by the screen.
    Shared<bool> startFound{true};  // music start and end detection finished
    Shared<bool> endFound{true};
    Shared<double> musicStart{0}, musicEnd{0};  // ms
    double soundScanTime = 0;             // ms; the construction time at first
    // Kept for automix (UI thread): 0 none, 1 on air, 2 next, 3 fading in, 4 waiting for a
    // track; and the program-clock ms at which the deck is to start after a pause, -1 none.
    int automixState = 0;
    double automixStartTime = -1;

    // --- loading ---------------------------------------------------------------------------
    // Held by the thread that loads, for the whole load: two loads of one deck never
    // meet, whatever thread asked for them.
    CriticalSection loadLock;
    std::string pendingLoadName;
    bool pendingForce = false;
    bool pendingStreaming = false;
    // Guards the three pending fields: the UI writes them while the load thread takes them.
    std::mutex pendingLock;
    // Load threads started and not yet ended.
    std::atomic<int> loadThreads{0};
    // Marking threads started and not yet ended.
    std::atomic<int> markThreads{0};
    // Signalled (under pendingLock) when a load or marking thread ends.
    std::condition_variable threadEnded;

    // --- live input, recording and timecode --------------------------------------------
    int inputChannel = -1;
    // The load thread sets these while the UI and the mixer step read them.
    Shared<bool> liveInput{false};
    Shared<bool> recordingDeck{false};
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
    // UI thread. Stores the volume (which 0) or the second volume (any other), then sets the
    // targets of the master, rear and cue ramps from the main object's master values (a
    // deck without a main object takes master volume 1, cue mix 0 and the centre
    // crossfader). The second extra pair's ramp is left to the mixer step.
    void updateGains(int which, double value);
    // The deck's video effect (a file name; empty: none) and its strength.
    std::string videoEffectName;
    double videoEffectStrength = 1.0;
    // Made at the first draw of a video-file engine; lives as long as the deck.
    std::unique_ptr<DeckVideoRenderer> videoRenderer;
    // A recording deck: records input `channel` into the deck's buffer (up to 900 s) and
    // plays it like a file. Both take the deck's load turn (Waiting::Drop).
    void openRecordDeck(int channel);
    // A live-input deck; the same channel again turns it off.
    void openInputDeck(int channel);
    // Timecode control on or off for input `channel`.
    void setupVinylControl(bool on, int channel);
    static constexpr double kRecordDeckSeconds = 900;
    static constexpr double kLiveTrackSeconds = 3599;

    // --- controls (transport, pitch, jog, loops, update, display) ---------------------------
    // UI thread only, like every operation of this section. Time comes from clockMs (ms,
    // monotonic) and wallSeconds (seconds since 1970); tests replace both, and the main
    // object hands its own to every deck.
    std::function<double()> clockMs = &getTimeMs;
    std::function<int64_t()> wallSeconds = &systemWallSeconds;
    static int64_t systemWallSeconds();

    // The main object's values the controls read (cue mode, loop and jog settings, the
    // other decks); null when the owner is not the main object, and defaults apply.
    CorvaneCore* getCore() const;
    bool isPlaying();
    double getSampleRate();
    void setSampleRate(double rate);
    void togglePlay();
    void pressCue();
    void releaseCue();
    double getOutputGain();
    void setCueLevel(double level);
    double getPanLeftRight() const { return panLeftRight; }
    void setPanLeftRight(double pan);
    double getPanFrontRear() const { return panFrontRear; }
    void setPanFrontRear(double pan);
    int getCrossfaderAssign() const { return crossfaderSide; }
    void setCrossfaderAssign(int side);
    int getVideoCrossfaderAssign() const { return videoCrossfaderSide; }
    void setVideoCrossfaderAssign(int side);
    double getLengthMs();
    double getPositionMs();
    void seekMs(bool snap, double ms);
    void setBpm(double newBpm, bool writeToTag);
    double getBpm(bool withPitch, bool detect, bool acceptUnconfirmed = false,
                  double pitchFactor = 0);
    void gotoCuePoint(int n, bool keepPhase);
    void saveLoopSlot(int n);
    void recallLoopSlot(int n);

    double getPitch(bool held);
    double getPitchTarget() const { return pitchTarget; }
    void setPitch(double p, bool alsoTarget);
    void applyPitch(double p, double rampMs);
    void setPitchTarget(double target);
    void setControlState(double a, double b, double c, int state);
    void processControl(double dtMs);
    void updateKeylock();
    void setJogTouch(bool released);
    void addJogMovement(double delta, double resolution, double timeMs);
    double addPositionSample(double delta);
    double computeMovementSpeed();
    void setJogMode(int mode);
    static constexpr const char* kJogModeNames[] = {"jog_bend", "jog_scratch", "jog_browse",
                                                    "jog_search"};
    struct PositionSample {
        double timeMs = 0;
        double delta = 0;
    };
    std::array<PositionSample, kMovementHistorySize> positionSamples{};
    int positionSampleIndex = 0;
    // The controller tab selection of setJogMode; the controllers are not part of the
    // engine, so the main object installs this. Null: no controllers.
    std::function<void(const char* tabName, int deck)> selectControllerTab;

    void update();
    void syncToDeck(CorvanePlayer* master, bool targetOnly, bool alignPhase, int beatsPerBar);
    void alignPhaseToDeck(CorvanePlayer* master, int beatsPerBar);
    void adjustBpm(int mode, double delta);
    void selectNextListValue(const std::string& list, bool downwards);
    double findBeatMs(int* beatIndex, double positionMs);
    float expectedRateForKind();

    bool isLooping();
    double getLoopLengthBeats();
    double getLoopLengthMs();
    double getLoopInMs();
    void setLoopLengthBeats(double beats);
    void setLoopLengthMs(double ms);
    void scaleLoopLength(double factor);
    void startAutoLoop();
    void exitLoop();
    void moveLoop(bool inBeats, double amount);
    void extendLoop(bool inBeats, double amount);
    void setLoopLengthMoveRate(bool held, double rate);
    void setLoopMoveRate(bool held, double rate);
    void reloop(bool exitWhenLooping);
    void setLoopIn(bool replace, bool keepWhileLooping);
    void setLoopOut(bool quantise, bool exitWhenLooping, bool needLoopIn);

    std::string formatDisplay(const std::string& format);
    // The same text into out, whose storage is reused: a text drawn every frame is made
    // without a new string each time.
    void formatDisplayInto(std::string& out, const std::string& format);
    // Draws the deck's current video frame (video and karaoke engines) into a rectangle of a
    // render target; opacity 1 is opaque, aspect 0.1 or less keeps the picture's own aspect.
    void drawVideoFrame(Picture* target, float x, float y, float width, float height,
                        float opacity, double aspect);
    void tapTempo();
    // The deck's spectrum from its main chain's analyser (switched on, without beat
    // detection, when it was off): a new frame goes into spectrumBands and
    // spectrumSmallBands. Returns the 32 bands.
    const float* computeSpectrum();
    void setVinylGain(double gain);
    void setVinylLeadIn(double ms);
    void setVinylSpeedMultiplier(double factor);
    void setVinylPitchVariance(double variance);
    // The deck's timecode decoder (the signal decoder for kind 3, else the table decoder;
    // null when it has none). Without one, sets do nothing and gets read 0.
    VinylControl* getTimecodeDecoder() const;
    void setVinylValue(int id, double value);
    double getVinylValue(int id);
    void startVinylCalibration();

    // --- skin values: state the skin's values, scripts and controller outputs keep -----------
    // The value and specifier each touch-pad axis (0 X, 1 Y) drives; value 0: none.
    std::array<int32_t, 2> touchPadValue{};
    std::array<std::string, 2> touchPadSpecifier;
    // A motorised platter: the motor the user switched off, and what the controller output
    // last reported (motor state, the last two pitches and when).
    bool motorOff = false;
    bool reportedMotorOn = false;
    double reportedPitch = 1, reportedPitchBefore = 1;
    double reportedTimeMs = 0;
    // The skin's tempo effect: on flag, factor and amount.
    bool tempoEffectOn = false;
    double tempoEffectFactor = 1, tempoEffectAmount = 1;
    int discMode = 0;  // 0 off, 1 on, 2 and 3 blinking
    bool cueStoreMode = false, cueDeleteMode = false;
    bool showRemainingTime = false;
    bool slipMode = false;
    bool automaticGainControl = false;
    int syncMaster = -1;         // a deck index; -1: none
    double dumpReturnMs = -1;    // where a dump returns to; below 0: none
    bool vinylModeStored = false;
    double signalQualityMax = 1;  // the timecode signal quality at its best
    // The brake length in beats is brakeSecondValue; the start-up and brake times are
    // startRamp and brakeRamp, their remembered copies startRampDefault and brakeRampDefault.

    // --- what the skin's jog wheels and platters keep on the deck -----------------------------
    // Written by the skin interface and the controllers (UI and controller threads); the
    // deck's own update reads the seek state (repeatJumpRate, nextJumpTime, repeatJumpMode).
    bool discTouched = false;
    // Relative jog movement summed over a burst (a window of 400 ms from its first step).
    double jogAccumulator = 0;
    double jogWindowStartMs = 0;
    double lastWheelPosition = -1;  // 0..1 of a position wheel; below 0 before the first
    double platterPosition = 0, platterPreviousPosition = 0, platterTurnOffset = 0;

    // --- settings ------------------------------------------------------------------------------

private:
    // Takes the buffer away from every engine and frees it.
    void freePcmBuffer();
    // The load itself, on the caller's thread. oldTrackClosed: a rerun of a load that
    // already closed the deck's previous track (the whole-track engine gave the file up).
    int loadSongNow(const std::string& path, bool force, bool streaming,
                    bool oldTrackClosed = false);
    // Starts a load thread for the pending name, if there is one; loads it on this
    // thread when no thread can be started.
    void loadPendingInBackground();
    // That rerun with the streaming engine; `opened` is the engine that holds the file.
    int reloadStreaming(Player* opened, const std::string& path, bool force);
    // Steps of the load after the engine is open: the tag and what it carries.
    void takeMarkersFromTag();
    void applyTrackReplayGain();
    void loadStoredWaveform();
    void markInBrowserLists();
    // Closing: the records against the tag's events.
    void storeCuePoints();
    void storeBeatMarks();
    void storeLoops();
    void storeWaveform();
    void logTiming(double& since, const std::string& stage, double overMs);
    // A load takes the records (edits queue from here) and hands them over: the queued
    // edits apply and editRecords edits at once again. recordsLock held for the hand-over.
    void takeRecordsForLoad();
    void handOverRecordsLocked();
    // Ends a load's ownership on every way out of the load.
    struct RecordsLoan {
        CorvanePlayer& deck;
        explicit RecordsLoan(CorvanePlayer& d) : deck(d) { deck.takeRecordsForLoad(); }
        ~RecordsLoan() {
            ScopedLock hold(deck.recordsLock);
            deck.handOverRecordsLocked();
        }
        RecordsLoan(const RecordsLoan&) = delete;
        RecordsLoan& operator=(const RecordsLoan&) = delete;
    };
    bool replacingRecords = false;            // recordsLock
    std::vector<RecordsEdit> queuedEdits;     // recordsLock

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
