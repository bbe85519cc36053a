#pragma once
// The part of the main object that the engine and the sound devices reach: the four decks,
// the master section and mixer state, the sampler and the engine settings. The application's
// `Corvane` derives from it and adds everything above the engine (skin, library, controllers,
// settings file). The mixer step, which runs on the devices' audio threads, sees only this.
//
// Each section below is built by its own part of the program; keep additions inside the
// section they belong to.
#include <array>
#include <atomic>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>

#include "dsp/agc_limiter.h"
#include "dsp/EffectGroup.h"
#include "engine/deck/CorvanePlayer.h"
#include "engine/mixer/MasterSection.h"
#include "engine/sampler/Sampler.h"

class CorvaneCore : public DeckOwner {
public:
    static constexpr int kDeckCount = 4;
    // A tick longer than this (a stalled UI thread) counts as one ordinary frame, so glides
    // and deck controls never jump by the whole stall.
    static constexpr double kLongestTickMs = 500;
    static constexpr double kStallTickMs = 33;

    CorvaneCore() = default;
    ~CorvaneCore() override = default;
    CorvaneCore(const CorvaneCore&) = delete;
    CorvaneCore& operator=(const CorvaneCore&) = delete;

    // --- decks, loading and closing ------------------------------------------------------
    std::array<CorvanePlayer*, kDeckCount> players{};
    // Set on the UI thread when a device reports its rate, read by a deck's load thread.
    std::atomic<double> masterSampleRate{44100};
    double getMasterSampleRate() override { return masterSampleRate; }
    CorvanePlayer* getDeck(int i) override {
        return i >= 0 && i < kDeckCount ? players[size_t(i)] : nullptr;
    }
    // The deck-side view of the settings below.
    DeckSettings getDeckSettings() override;
    // Makes the four decks (index 0 to 3) when they are missing.
    void createDecks();
    // Deletes the decks in index order; each first waits for its load thread and closes
    // its track (its markers go into the tag).
    void destroyDecks();

    // A file the decks may hold moves or goes on disk (UI thread). `change` does it on
    // disk and tells the library and the tag lookup; it says whether the file moved (or
    // went). A move with closeReaders: a deck holding the whole decoded track plays on
    // from memory, any other deck holding the file lets go of it first and comes back on
    // the path the file ends at, where it would have been. A removal: every deck holding
    // the file closes it first. Both hold every deck's load turn throughout (the loads
    // asked for before go first): no load opens the file, or looks up its tag, while it
    // moves or goes.
    void moveFileUnderDecks(const std::string& source, const std::string& target,
                            bool closeReaders, const std::function<bool()>& change);
    void removeFileUnderDecks(const std::string& path, const std::function<bool()>& change);
    // Every deck's load turn, loads asked for before going first.
    CorvanePlayer::LoadTurns holdEveryDeck();

    // --- master section, mixer step and sampler -------------------------------------------
    // The master values every deck's gains are computed from. Setters run on the UI and
    // controller threads; the audio threads only read the deck ramps they feed.
    double masterVolume = 1;            // 0..1
    double cueMix = 0;                  // share of each deck's master gain the cue also hears
    double crossfader = 0.5;            // 0 side 1 only .. 1 side 2 only
    double crossfaderTarget = 0.5;      // where the tick glides the crossfader
    double videoCrossfader = 0.5;
    // The video transition every deck's fade uses (a file under support/transitions).
    std::string videoTransitionName;
    std::string getVideoTransitionName() override { return videoTransitionName; }
    double videoCrossfaderTarget = 0.5;
    int crossfaderCurve = kCrossfaderCurveFullMiddle;  // "CROSSFADERTYPE"
    double crossfaderShape = 0;                        // "CROSSFADERCURVE"
    int eqType = 1;                                    // "EQTYPE": 0 shelving, 1 passing, 2 full
    bool crossfaderDisabled = false;                   // "DISABLECROSSFADER"
    bool automixRunning = false;  // the crossfader works while automix runs, even disabled
    bool videoCrossfaderLinked = true;
    MasterSpectrum masterSpectrum;
    // What the mixer step reads of the settings.
    bool cuePreFx = false;          // "CUEPREFX": the cue hears the decks before their effects
    bool useExternalMixer = false;  // "USEEXTERNALMIXER": decks on their own outputs
    double cueOffsetMs = 0;         // the cue hears the decks this far ahead; 0 or less: none
    // The master chain, the cue-bus limiter and the sampler, made with the core at its rate;
    // setMixerSampleRate re-rates them when the devices open.
    std::unique_ptr<EffectGroup> masterEffects = makeMasterEffects(masterSampleRate);
    std::unique_ptr<agc_limiter> cueLimiter = makeCueLimiter(masterSampleRate);
    std::unique_ptr<SamplerBank> sampler = std::make_unique<SamplerBank>(masterSampleRate, this);
    // Where sample sets given by name live: <this>/samplesets/<name>. The application sets
    // it to the user data folder.
    std::string sampleSetsParentFolder;
    std::string currentSampleSet;  // folder of the last saved or loaded set
    // Record and input decks take the tag of a pseudo file in this folder ("record<n>.ogg",
    // "input<n>.ogg"); timecode tables are read from vinylControlFolder. The application
    // sets both (its program folder and its timecode folder).
    std::string inputTagFolder;
    std::string vinylControlFolder;

    double getMasterVolume() const { return masterVolume; }
    void setMasterVolume(double v);
    double getCueMasterVolume() const { return cueMix; }
    void setCueMasterVolume(double v);
    double getCueLevelAll() const;
    void setCueLevelAll(double v);
    double getCrossfader(bool target) const { return target ? crossfaderTarget : crossfader; }
    void setCrossfader(bool target, double x);
    double getVideoCrossfader(bool target) const {
        return target ? videoCrossfaderTarget : videoCrossfader;
    }
    void setVideoCrossfader(bool target, double x);
    // Gain of a deck on `side`; a curve below 0 takes crossfaderCurve.
    double computeCrossfaderGain(double x, int curve, int side) const;
    void setEqType(int t);
    // The combined spectrum of the decks (at most every 10 ms); returns the 32 bands.
    const std::array<float, 32>& computeMasterSpectrum();
    // Every deck recomputes its gain-ramp targets.
    void updateAllGains();
    void setMixerSampleRate(double rate);

    // Sample sets and the file preview (sampler slot 7).
    void saveSampleSet(const std::string& folder);
    // A folder, or the name of a set under sampleSetsParentFolder/samplesets.
    void loadSampleSet(const std::string& folderOrName);
    bool isPreviewing() const;
    void previewFile(const std::string& path);
    void stopPreview();
    void seekPreview(double seconds);

    // What the application adds to the core for the input decks: the reopening and locking
    // of its sound devices. The core alone has no devices.
    virtual void openRecordInput() {}
    virtual void lockAudioDevices() {}
    virtual void unlockAudioDevices() {}
    // The timecode decoders and their tables live on the sound-device side; the core alone
    // makes none (null, false).
    virtual FinalScratch* createTableDecoder(double /*rate*/) { return nullptr; }
    virtual MsPinky* createSignalDecoder(double /*rate*/) { return nullptr; }
    // Loads the table of a timecode kind from `path` (once per process).
    virtual bool loadTimecodeTable(int /*kind*/, const std::string& /*path*/) { return false; }

    static std::unique_ptr<EffectGroup> makeMasterEffects(double rate);
    static std::unique_ptr<agc_limiter> makeCueLimiter(double rate);


    // --- deck controls and the tick ---------------------------------------------------------
    // Settings the deck controls read, with their first-run values.
    int cueMode = 1;  // "CUEMODE": 0 "Corvane", 1 "CDJ", 2 "LUMO_A", 3 "LUMO_B"
    int bpmDetectionMinAccuracy = 40;
    bool changeVolumeWithPitch = false;  // engines' speed-dependent volume when idle
    bool loopSetStart = false;
    bool hidJogBackspinDetection = true;
    bool hidJogForwardSpinDetection = false;
    int vcLoopBehavior = 1;  // 0 stay in the current mode, 1 switch to relative, 2 exit
    bool vcTrackSelectionArea = true;
    double crossfaderSpeed = 1.0;  // "CROSSFADERSPEED": seconds for the full travel
    bool autoCue = true;           // music start sets the cue point (skin action "autocue")
    bool synchronizedLoop = false;
    // Where the deck writes its timecode calibration picture ("callibrate_<n>.jpg"); the
    // application sets it to its user data folder. Empty: no picture.
    std::string userDataFolder;
    // The text the skin shows for a deck value ("vinyl_mode"); the core alone has no skin.
    virtual std::string deckValueText(const std::string& /*valueName*/, int /*deck*/) { return ""; }
    // A skin value of a deck as a share of its range (0..1), and setting one that way (the
    // beat-synced modulator drives any value). The core alone has no skin: 0, nothing.
    virtual double deckValuePercent(const std::string& /*valueName*/, int /*deck*/) { return 0; }
    virtual void setDeckValuePercent(int32_t /*valueId*/, const std::string& /*specifier*/,
                                     int /*deck*/, double /*share*/) {}
    // The browser's file list that a timecode record browses by turning: the selection
    // moves `rows` rows (negative: back toward the top); the selected row's file, empty
    // without a selection. The core alone has no browser: nothing, empty.
    virtual void moveBrowserSelection(int /*rows*/) {}
    virtual std::string selectedBrowserFile() { return {}; }
    // The clock of the tick and the decks (ms, monotonic) and the wall clock (seconds since
    // 1970); setControlClock hands both to every deck. Tests drive them.
    std::function<double()> clockMs = &getTimeMs;
    std::function<int64_t()> wallSeconds = &CorvanePlayer::systemWallSeconds;
    void setControlClock(std::function<double()> ms, std::function<int64_t()> wall);

    // --- sound devices and recording ------------------------------------------------------

    // --- settings ------------------------------------------------------------------------------
    // Settings the engine and the sound devices read, with their first-run values.
    std::array<std::string, kDeckCount> outputDeviceNames{};  // "OUTPUTDEVICE" n
    std::array<std::string, kDeckCount> inputDeviceNames{};   // "INPUTDEVICE" n
    // Left and right device channel of each routing, -1 for none.
    std::array<std::array<int, 2>, kDeckCount> outputChannels{
        {{0, 1}, {2, 3}, {-1, -1}, {-1, -1}}};
    std::array<std::array<int, 2>, kDeckCount> inputChannels{
        {{0, 1}, {-1, -1}, {-1, -1}, {-1, -1}}};
    // Timecode decoder parameters, taken by each decoder a deck creates.
    double vcMinSensitivity = -1;
    double vcLatency = 7;
    double vcMpBufferSize = 64;
    double vcMpThreshold = -25;
    double vcMpCutoff = 1;
    bool vcCorrectPitchOnDisable = true;
    int vcSmoothingMode = 2;
    int bufferSize = 0;              // frames asked of every device; 0: the device decides
    double preferredSampleRate = 0;  // Hz; 0: none
    bool preferSharedMode = false;
    int soundQuality = 2;  // interpolation taps: 0 gives 4, 1 7, 2 13, 3 35
    bool warnWhenLoadingTrack = true;
    bool autoMatchBpm = true;
    int defaultMatchMode = 0;  // 0 single, 1 sync beats, 3 sync mode
    bool tempoControlEnableOnStartup = false;
    bool tempoControlDynamicQuality = true;
    int streamingMode = 2;  // 0 whole track, 1 stream, 2 decided per track
    bool accurateMp3Time = false;
    bool videoCrossfaderAuto = false;
    bool loadFirstCuePointOnLoad = false;
    bool hotCues = true;
    bool useReplayGain = true;
    double replayGainPreamp = 6;  // dB
    bool waveformColored = true;
    bool waveformOverviewColored = true;
    bool deleteFromWaitlistOnLoad = false;
    bool hidRelativePitchSlider = true;
    double hidJogWheelScratchSensitivity = 1;
    double hidJogWheelBendSensitivity = 1;
    int hidSeekMode = 2;
    bool loadSampleSetOnStartup = false;
    std::string sampleSetName;
    bool msnStatusUpdates = true;
    std::string shoutcastServer;
    std::string shoutcastServerPort;
    std::string shoutcastDescription;
    std::string shoutcastMount = "/corvane";
    int shoutcastType = 0;  // 0 SHOUTcast version 1, 1 Icecast
    int shoutcastBitrate = 128;
    int recorderMp3Bitrate = 192;
    int recorderMp4Bitrate = 192;
    float recorderOggQuality = 5;
    int recorderSampleRate = 44100;
};
