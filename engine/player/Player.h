#pragma once
// The engine that plays one track for a deck or a sampler slot.
//
// It holds the track's PCM in memory as interleaved 16-bit samples (a buffer its owner
// supplies), keeps a play position in source frames, and produces one stereo float frame
// per call at any speed, forwards or backwards, with keylock (tempo change without pitch
// change), loops with a shadow position, repeat windows, start and stop fades and a
// speed-dependent volume. Decks reach it through the numbered properties
// (PlayerProperty).
//
// Threads and locks:
// - renderLock guards rendering against open, close and buffer changes; decoderLock
//   guards the decoder, the written part of the buffer and the analysers. Both are
//   recursive and always taken render first.
// - The audio thread only tries renderLock (busy: one frame of silence). The loading
//   thread only tries decoderLock.
// - Property writes and transport calls come from UI, controller and timecode threads
//   without a lock: the playback state is made of Shared<> fields (see Shared.h).
// - decodedFrames is published with release by the thread that wrote the samples and
//   read with acquire, so no reader sees a frame before its data. loaderBusy and
//   closing form a handshake between the loading thread and close.
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/Lock.h"
#include "dsp/VolumeRamp.h"
#include "engine/Shared.h"
#include "engine/player/PcmSource.h"
#include "engine/player/Resample.h"

class fft;
class GainAnalysis;
struct LoudnessJob;
class TrackData;
class FinalScratch;
class MsPinky;

// Ids of Player::getProperty and Player::setProperty. Ids an engine does not know read 0
// and ignore writes.
enum PlayerProperty : int {
    kPropPlaying = 0,
    kPropPosition = 1,
    kPropLength = 2,
    kPropOutputRate = 3,
    kPropSourceRate = 4,
    kPropPitch = 5,
    kPropAnalyser = 6,
    kPropDecodedFrames = 7,
    kPropRepeatAtEnd = 8,
    kPropWaveformProgress = 9,
    kPropWaveformPoint = 10,
    kPropWaveformOn = 11,
    kPropWaveformMax = 12,
    kPropLoopIn = 13,
    kPropRollLength = 14,
    kPropLoopOut = 15,
    kPropLoopActive = 16,
    kPropSourceMono = 17,
    kPropEnergyPoint = 18,
    kPropSecondEnergyPoint = 19,
    kPropBandRate = 20,
    kPropEnergyMax = 21,
    kPropTimecodeOffset = 23,
    kPropDirectionMute = 24,
    kPropTitleGain = 25,
    kPropPeakLevel = 26,
    kPropDecoding = 27,
    kPropFillStep = 28,
    kPropCalibration = 29,
    kPropPitchTolerance = 30,
    kPropOwnerValue = 31,
    kPropForceMono = 32,
    kPropStreamDecoded = 33,
    kPropSpeedVolume = 36,
    kPropNextBeat = 37,
    kPropGridBeat = 38,
    kPropFollowMode = 39,
    kPropSmoothEnergy1 = 40,
    kPropSmoothEnergy2 = 41,
    kPropSmoothEnergy4 = 42,
    kPropAdaptiveLoadingOff = 43,
    kPropKeylock = 44,
    kPropTempoInterpolation = 45,
    kPropOverviewBands = 46,
    kPropWaveformBands = 47,
    kPropForwardDirection = 48,
    kPropRepeatSectionStart = 49,
    kPropRepeatSectionEnd = 50,
    kPropWaveformPointCount = 51,
    kPropUserBeat = 52,
    kPropSpliceCap = 53,
    kPropGainAnalysisDone = 54,
    kPropTouchShadow = 55,
};

// An outside read-out of an engine: the mixer's time-shifted cue-bus cursor. A speed of
// kUseEngineSpeed means "the engine's own speed".
// An object a derived engine hangs on the engine; close deletes it.
struct EngineAttachment {
    virtual ~EngineAttachment() = default;
};

struct PlayCursor {
    static constexpr double kUseEngineSpeed = -1000;
    double position = 0;
    double speed = kUseEngineSpeed;
};

class Player {
public:
    static constexpr int kEngineSlots = 16;
    // A crossfade of a jump, a loop release or keylock switching off lasts this many frames.
    static constexpr float kCrossfadeFrames = 128;
    // A keylock splice's crossfade is longer, and linear. The two heads it joins are
    // matched in phase only as well as the music allows (a chord that is not exactly
    // periodic keeps 10 degrees or more of error in some partial at every splice): a
    // short fade turns that error into a step, heard as a rough flutter at the splice
    // rate; over 768 frames it becomes a glide. Much longer would blur drum hits: the
    // heads are up to a segment (about 25 ms) apart, and a hit sounds from both.
    static constexpr float kSpliceCrossfadeFrames = 768;
    // Start and stop fades: long enough to remove the click, short enough to feel instant.
    static constexpr int kFadeFrames = 50;
    // A track that repeats at its end (a sampler slot's captured loop) dips this many frames
    // either side of the wrap: its last frame and its first rarely meet, and the jump
    // between them was a step in the output. About 3 ms, under what the ear takes as a gap.
    static constexpr int kWrapFadeFrames = 128;
    static constexpr int kScratchSamples = 4608;

    // With no source given, the engine decodes files through the audio decoder.
    explicit Player(std::unique_ptr<PcmSource> source = nullptr);
    virtual ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Keylock: set segmentLength from the speeds and return the play position of the
    // next splice (0: none planned).
    virtual double computeNextSplice(bool force);
    // Keylock: the read position near the play position that matches the current read
    // head best.
    virtual double findBestSplice();
    virtual void setPosition(double frames);
    virtual double mapPlayPosition(double frames) { return frames; }
    virtual double mapReadPosition(double frames) { return frames; }
    // Loading thread, under decoderLock. The next block from the decoder into a buffer of
    // `bytes` bytes, folded to the buffer's channels (the left one for a mono buffer, the
    // first two of a multichannel source): bytes of buffer data, or 0 at the end or on an
    // error. A back end whose block is larger than the room is read into a staging block
    // that the following calls hand out in pieces. decodeFloat needs room for 4096 floats.
    virtual int decodeFloat(float* buffer, int bytes);
    virtual int decodePcm16(int16_t* buffer, int bytes);
    virtual void bindResamplers();
    // Audio thread: crossfade from the old read head, stop and start fades, direction mute.
    virtual void applyFades(float& left, float& right);
    // Audio thread: repeat-window modes 2 and 3.
    virtual void renderRepeatWindow(float& left, float& right);

    // Opens a file (or, with an empty name, an empty source the owner fills itself).
    // Returns the bytes of buffer the caller must supply, or a negative error.
    virtual int open(const std::string& name, int taps, int decoderOption, int decoderFlag);
    // UI or loading side; waits for a running decoding step to finish.
    virtual void close();
    // Audio thread. Never waits: when the engine is busy it renders one frame of silence.
    virtual void renderFrame(float& left, float& right);
    // Audio thread. renderFrame's next n frames, with the render lock tried once for the
    // block instead of once a frame; when it is busy, each frame tries it as renderFrame
    // does. Whoever waits for the lock meanwhile waits at most one block's rendering.
    virtual void renderBlock(float* left, float* right, int n);
    // Loading thread: one bounded step of decoding and analysis; 0 when nothing was done.
    virtual int fillBuffer(int urgency);
    // Audio thread. n channel values of one frame at an outside cursor, which advances.
    virtual void renderAtCursor(PlayCursor& cursor, float* out, int n);
    // rampFrames > 0 starts a linear speed ramp, 0 sets at once, < 0 is one ramp step.
    // A non-finite pitch is refused: it would carry the position with it.
    virtual void setSpeed(double pitch, int rampFrames);
    // A position request from any thread, deferred while a stop fade or repeat window
    // runs. The audio thread applies it before its next frame, so that the frame it is
    // rendering cannot overwrite it with its own advance; a stopped engine that is not
    // being rendered takes it at once. Non-finite positions are refused.
    virtual void seek(double frames);
    // Moves now, with a crossfade while playing.
    virtual void jumpTo(double frames);
    // Crosses from the sound at `from` to the play position's over `frames` frames.
    void beginCrossfade(double from, float frames);
    virtual void setMode(int mode);
    virtual void setProperty(int id, double value, double extra);
    virtual double getProperty(int id, double index);
    // Loading or owner thread, the decoder lock held: appends 16-bit frames at
    // decodedFrames.
    virtual void appendPcm(const int16_t* frames, uint32_t count);
    // Capture thread (one per engine): appends stereo 16-bit frames without waiting. The
    // interface thread closes the engine or hands it another buffer under the decoder
    // lock; while the lock is busy the frames wait in a backlog (up to two seconds) and go
    // in ahead of the next block.
    void appendLivePcm(const int16_t* frames, uint32_t count);
    // Overdub: adds 16-bit frames into the buffer around the play position. Not on the
    // audio thread: it waits for the decoder lock, under which the loading thread reads
    // the decoded part.
    virtual void mixInPcm(const int16_t* frames, uint32_t count);
    virtual bool isStreaming() const { return false; }
    virtual bool isPlaying() const { return mode > 0; }
    // The 16-bit sample of a channel at a track frame; 0 outside the decoded part. The
    // splice searches read a non-streaming engine's buffer directly by the same rules, so
    // an engine that places frames elsewhere overrides isStreaming as well.
    virtual int getSample(int64_t frame, int channel) const;
    // 0 while a restart of the analysis waits for the loading thread.
    virtual uint32_t getAnalysisPosition() const {
        return restartsAsked.load(std::memory_order_acquire) !=
                       restartsDone.load(std::memory_order_acquire)
                   ? 0
                   : analysisPosition.get();
    }
    // The frames before this one are in the overview (0 while a restart waits).
    uint32_t getWaveformPosition() const {
        return restartsAsked.load(std::memory_order_acquire) !=
                       restartsDone.load(std::memory_order_acquire)
                   ? 0
                   : waveformPosition.get();
    }

    // Under both locks: installs the owner's buffer (never freed by the engine). The
    // loading thread writes and reads it until the engine is destroyed, closed by a new
    // open, or given another buffer: free it only after one of those.
    void setBuffer(int16_t* samples, uint32_t bytes);
    void setMonoSource(int channelCount);
    double getBpmDetectionValue(int id);
    void chooseResampler();

    // For the owner (deck, mixer) and tests.
    CriticalSection& getRenderLock() { return renderLock; }
    CriticalSection& getDecoderLock() { return decoderLock; }
    TrackData* getTrackData() { return trackData.get(); }
    int getMode() const { return mode; }
    double getPosition() const { return position; }
    double getReadHead() const { return readHead; }
    double getSpeed() const { return speed; }
    double getSegmentLength() const { return segmentLength; }
    int getCrossfadeLeft() const { return crossfadeLeft; }
    int getChannels() const { return channels; }
    uint32_t getLengthFrames() const { return lengthFrames; }
    uint32_t getDecodedFrames() const { return decodedFrames.load(std::memory_order_acquire); }
    bool isTrackOpen() const { return trackOpen.load(); }
    const Resample* getActiveResampler() const { return activeResampler.load(); }
    VolumeRamp& getSpeedRamp() { return *speedRamp; }

    // Loading thread: once `window` frames were rendered since the last measurement,
    // decodeRatio becomes frames decoded per frame rendered and both counts restart.
    // Returns decodeRatio.
    double measureDecodeRatio(double window);
    // The loading thread serves an engine only once its owner has given it a buffer
    // (setBuffer, or a ring for a streaming engine): by then the engine is fully
    // constructed, so the thread never calls into a half-built derived engine.
    bool isLoadable() const { return loadable.load(std::memory_order_acquire); }

    // Timecode following. Audio thread of the device that receives the deck's timecode
    // input, once per input frame, after the frame was fed to the decoder. Never waits.
    void followFinalScratch(FinalScratch& decoder);
    void followMsPinky(MsPinky& decoder);
    // The shared core: mode 0 absolute, 1 relative, 2 speed only (jumps on resync);
    // newPosition: a new absolute position came with this call; speed: signed ratio.
    void followTimecode(int mode, bool newPosition, int rampFrames, double positionMs,
                        double speed);
    // Set by the deck while timecode is switched on in super relative mode on a playing
    // deck; the table-decoder follower does nothing while it is set.
    void setSuperRelativeHold(bool on) { superRelativeHold = on; }

    // The engine table that the loading thread serves (no lock; see TrackLoading.h).
    static Player* getEngine(int slot);
    static int getEngineCount();
    static bool isAdaptiveLoadingOff();

    PlayCursor cueCursor;

protected:
    // Takes the engine out of the loading thread's table, with the thread stopped. A
    // derived engine whose fillBuffer the thread calls runs this first in its destructor,
    // before its own part is torn down.
    void retireFromLoading();
    void resetOpenFields();
    void resetTimecodeFields();
    // The shared part of opening, both locks held: opens the decoder (an empty name
    // opens nothing) and takes the source's rate, length and channels; returns the
    // decoder's result. A streaming engine always plays two channels from a stereo
    // source and ignores the forced mono buffer.
    int openSource(const std::string& name, int decoderFlag, bool streaming);
    // Then: speed, interpolator tables for the tap count (rebinding the resamplers when
    // asked) and fresh analysers for the source rate.
    void prepareAnalysis(int taps, bool rebind);
    // Loading thread, decoderLock held: the decoder ended (or keeps giving nothing).
    bool decoderAtEnd() const;
    // decodePcm16's fold of `got` bytes of source frames, in place, to the buffer's
    // channels; returns the frames.
    int foldToBuffer(int16_t* pcm, int got);
    // Drops what the staging block still holds (the decoder moved elsewhere).
    void dropStagedPcm() { stagedAt = stagedEnd = 0; }
    // Under renderLock: the seek handed over by seek(), if any.
    void applyHandedSeek();
    void closeDecoder();
    // fillBuffer's work under decoderLock: the result, or -1 when the lock was busy or
    // the engine cannot be filled now.
    int fillStep(int urgency, double position, bool& hasBuffer);
    // Loading thread, after the analyser made a frame: its low, mid and high band sums go
    // to the track data at frame `at`, waiting out a drawing thread that holds the track
    // data's lock, since a spectrum frame cannot be made again.
    void storeSpectrumBands(uint32_t at);
    // Adds the buffer's frames [first, first + run) to the waveform under one lock of the
    // track data and moves the waveform position past them.
    enum { kRunAdded, kRunBusy, kRunOutsideBuffer };
    int addWaveformRun(uint32_t first, uint32_t run);
    // Loading thread: the loudness analysis is complete. The gain is taken here, since the
    // histogram scan pauses and the UI thread that reads it must not.
    void finishGainAnalysis();
    // Loading thread, at the end of the analysis: a weak BPM starts a second pass with
    // the detector's other options (once).
    void retryWeakBpm();
    // Any thread: the analysis and the waveform start over from the first frame with
    // fresh analysers. The loading thread does it at its next step (restartAnalysis),
    // under decoderLock, so a restart never races the step that is moving the positions
    // on, and the result of an analysis does not depend on how far it had got.
    void requestAnalysisRestart();
    // Loading thread, decoderLock held: the restart asked for.
    void restartAnalysis();
    // Decoding more than this far ahead of the play position (about 5 s) is not urgent.
    static constexpr double kAheadFrames = 240000;
    void readFrame(Resample* r, double at, double step, float& left, float& right);
    // renderFrame's frame with the render lock held.
    void renderLocked(float& left, float& right);
    // Under the render lock: renders the frames from the first on that need nothing but
    // the keylocked head's reads, up to n; returns how many (0 when the first needs more).
    int renderKeylockRun(float* left, float* right, int n);
    // renderKeylockRun's frames while a splice's crossfade runs: both heads read side by
    // side and mixed as applyFades mixes them.
    int renderSpliceFadeRun(float* left, float* right, int n);
    // The same for a deck without keylock: the frames that only read on at the play
    // position (a sampler slot, a deck at its own speed forwards or backwards).
    int renderPlainRun(float* left, float* right, int n);
    // What both runs need before their first frame: a stereo whole-track deck in the
    // normal mode, open, with no seek, speed ramp, crossfade, fade or loop under way.
    bool readsOnly() const;
    // The same, except that a crossfade may be under way.
    bool readsOnlyBesideFade() const;
    // Where the runs stop short of the track's end: before the fade-out of a repeat's wrap.
    double runEnd() const;
    // Audio thread: the gain of the frame read at play position p around a repeat's wrap,
    // stepping the fade-in after it.
    float wrapGain(double p, double s);
    // How a run's frames reach the output, taken once per run: the resampler, the speed
    // ramp's gains, and whether the direction is muted.
    struct RunOutput {
        Resample* resampler;
        float leftGain, rightGain;
        bool muted;
    };
    RunOutput runOutput() const;
    // Up to n frames read into the output, a chunk of positions at a time: nextPosition(at)
    // gives the next frame's position, or false where the run ends. How many were read.
    template <class NextPosition>
    static int readRuns(const RunOutput& out, int n, double step, float* left, float* right,
                        NextPosition nextPosition);
    // The splice searches' sample reads: the buffer read directly, with getSample's
    // rules (0 outside the decoded part), or through getSample for an engine that
    // overrides how frames are found. Taken once per search or loading step.
    struct SampleView {
        const int16_t* samples = nullptr;  // null: ask getSample
        uint64_t limit = 0;
        int stride = 2;
    };
    SampleView sampleView() const;
    // Loading thread, decoderLock held: frames [first, last) of the view as runs of
    // 16-bit frames, run(first, frames, stride, right, count) with a frame's left sample
    // at frames[i * stride] and its right `right` values after it; a run that returns
    // false ends the walk.
    template <class Run>
    void forEachRun(const SampleView& view, uint32_t first, uint32_t last, Run run);
    // Loading thread, decoderLock held: the spectrum and beat analysis (with the band
    // energies when bands are on) and the loudness analysis from their positions up to
    // `last`. The spectrum stops early when its analyser is busy.
    void analyseSpectrum(const SampleView& view, uint32_t last);
    void analyseLoudness(const SampleView& view, uint32_t last);
    // Loading thread, decoderLock held: takes the result of a loudness job that is through,
    // then hands the helper the frames from gainPosition up to `last` when there are
    // enough of them (or they end the track). False when there is no helper to take them:
    // the caller analyses them itself.
    bool handOverLoudness(const SampleView& view, uint32_t last);
    int sampleFrom(const SampleView& v, int64_t frame, int channel) const {
        if (!v.samples) return getSample(frame, channel);
        // A negative frame becomes a huge unsigned one: outside, like those past the limit.
        if (static_cast<uint64_t>(frame) >= v.limit) return 0;
        return v.samples[static_cast<uint64_t>(frame) * v.stride + (channel & (v.stride - 1))];
    }
    double mismatchAt(double a, double b, int count, double step, bool skipNegative,
                      int& channel) const;
    // mismatchAt for n pairs of start positions alike, each from `channel`: out[i] is the
    // mismatch of (a[i], b[i]). Four pairs inside the buffer are compared side by side.
    void mismatchesAt(const double* a, const double* b, int n, int count, double step,
                      bool skipNegative, int channel, double* out) const;
    // The two windows a splice candidate (p, h) is judged by: `first` samples `firstStep`
    // apart, then `rest` samples `restStep` apart from `restOffset` on.
    struct SpliceWindows {
        int first;
        double firstStep;
        int rest;
        double restStep;
        double restOffset;
        bool skipNegative;
    };
    // The candidates (p, h), (p + dp, h + dh), ... while |p - h| < seg, at most `most`:
    // the least mismatch over the windows (-1 when there was no candidate) and, for the
    // first candidate with it, bestP and bestH. p and h are left past the last candidate.
    double leastMismatch(double& p, double& h, double dp, double dh, double seg, double most,
                         const SpliceWindows& w, double& bestP, double& bestH) const;
    uint32_t bufferLimit() const;

    // Keylock state.
    Shared<double> tempoInterpolation{0.1};
    Shared<double> segmentLength{500};
    Shared<double> framesSincePlan{-1};
    Shared<bool> searchSplice{false};
    Shared<double> bestMismatch{0};

    std::unique_ptr<PcmSource> decoder;
    Shared<bool> decoderReady{false};
    // The decoder is open (decoderReady stays set after the end closes it).
    Shared<bool> decoderOpen{false};
    // decoderLock: the decoder reported its end; reads in a row that gave nothing.
    bool sourceEnded = false;
    int emptyReads = 0;
    std::atomic<bool> loadable{false};
    int openError = 0;
    Shared<bool> streamComplete{false};
    std::atomic<bool> loaderBusy{false};
    CriticalSection decoderLock;
    // The fields the loading thread writes at every step (its busy flag, the decoded
    // count, the scratch block, the staged block, the analysis positions) sit on cache
    // lines of their own, away from those the audio thread reads at every frame: a line
    // both use moves between their cores each time and stalls the frame's reads.
    alignas(64) CriticalSection renderLock;
    std::atomic<bool> closing{false};
    std::atomic<bool> trackOpen{false};
    Shared<int32_t> pendingReseek{0};
    Shared<double> ownerValue{60};
    Shared<double> decodeRatio{1};
    std::unique_ptr<EngineAttachment> attachment;

    std::unique_ptr<Resample> resamplerBase;
    std::unique_ptr<Resample> resamplerSmall;
    std::unique_ptr<Resample> resamplerLarge;
    std::atomic<Resample*> activeResampler{nullptr};
    std::unique_ptr<VolumeRamp> speedRamp;

    Shared<int32_t> mode{0};
    // The buffer and its capacity change only under both locks.
    int16_t* buffer = nullptr;
    uint32_t capacityFrames = 0;
    Shared<uint32_t> lengthFrames{1};
    Shared<bool> shadowTouched{false};
    Shared<double> position{0};
    Shared<double> readHead{0};
    Shared<double> touchShadow{0};
    Shared<double> nextSplice{0};
    Shared<double> pendingSeek{-1};
    std::atomic<uint32_t> decodedFrames{0};
    Shared<double> speed{1};
    Shared<double> pitch{1};
    Shared<bool> forceMono{false};
    alignas(64) int16_t decodeScratch[kScratchSamples] = {};
    // decoderLock: a back end block larger than the caller's room, already folded to the
    // buffer's channels; samples [stagedAt, stagedEnd) are still to be handed out.
    std::vector<int16_t> stagedPcm;
    // appendLivePcm's frames that found the decoder lock busy (capture thread only).
    std::vector<int16_t> liveBacklog;
    size_t stagedAt = 0;
    size_t stagedEnd = 0;
    // A seek for the audio thread to apply (NaN: none). Written by any thread, taken by
    // whoever holds renderLock, and withdrawn once it has landed: the position's readers
    // look here first.
    alignas(64) std::atomic<double> handedSeek{std::numeric_limits<double>::quiet_NaN()};
    Shared<double> rampStart{1};
    Shared<double> targetPitch{1};
    Shared<double> rampLength{0};
    Shared<double> rampDone{0};
    Shared<double> keylockRate{0};
    Shared<double> touchSpeed{0};
    Shared<double> outputRate{44100};
    Shared<double> sourceRate{44100};
    Shared<bool> monoBuffer{false};
    Shared<bool> sourceMono{false};
    int decoderOption = 0;
    Shared<int32_t> channels{2};
    const int bytesPerSample = 2;
    Shared<bool> repeatAtEnd{false};
    Shared<int32_t> stopFadeFrames{0};
    Shared<double> stopPosition{0};
    Shared<int32_t> startFadeFrames{0};
    // Audio thread: frames of the fade-in after a repeat's wrap still to come.
    int32_t wrapFadeFrames = 0;
    Shared<double> fadeFrom{0};
    // The level the sound left behind was heard at when its crossfade began (below 1 in a
    // start fade): it fades out from there.
    Shared<float> fadeFromLevel{1};
    Shared<int32_t> crossfadeLeft{0};
    Shared<float> crossfadeLength{kCrossfadeFrames};
    Shared<double> loopIn{-1};
    Shared<double> loopOut{-1};
    Shared<bool> loopActive{false};
    Shared<double> shadowIn{-1};
    Shared<double> shadowOut{-1};
    Shared<double> rollLength{-1};
    Shared<double> shadowPosition{0};

    alignas(64) std::unique_ptr<fft> analyser;
    Shared<uint32_t> analysisPosition{0};
    Shared<uint32_t> gainPosition{0};
    Shared<bool> analyserOn{false};
    Shared<bool> gainAnalysisOn{true};
    Shared<bool> gainAnalysisDone{false};
    // Restarts asked for and done: one asked while the loading thread restarts is not
    // lost but done at its next step.
    std::atomic<uint32_t> restartsAsked{0};
    std::atomic<uint32_t> restartsDone{0};
    Shared<uint32_t> waveformPosition{0};
    Shared<bool> waveformOn{true};
    alignas(64) Shared<int32_t> directionMute{0};
    Shared<bool> speedVolumeOn{true};
    // Shared with a loudness job on the loading thread's helper while one runs.
    std::shared_ptr<GainAnalysis> gainAnalysis;
    // The loudness job in flight on the loading thread's helper (under decoderLock).
    std::shared_ptr<LoudnessJob> loudnessJob;
    // The last finished job's frame buffer, kept for the next (loading thread): a fresh
    // one per piece cost the loading thread as much page clearing as the track's own
    // buffer.
    std::vector<int16_t> spareLoudnessFrames;
    double titleGain = 0;
    std::atomic<bool> titleGainValid{false};
    Shared<bool> forwardDirection{true};
    // Timecode following state (audio thread; properties 23, 29, 30 and 39 from others).
    Shared<double> timecodePositionMs{0};
    Shared<double> timecodeOffset{0};
    Shared<double> smoothedOffset{0};
    Shared<double> offsetDrift{0};
    Shared<double> smoothedSpeed{0};
    Shared<double> blendedSpeed{0};
    Shared<double> followedSpeed{0};
    double speedSamples[5] = {};
    int32_t speedSampleCount = 0;
    int32_t speedSampleTimer = 0;
    static constexpr int kHistorySize = 300;
    double speedHistory[kHistorySize] = {};
    int32_t historyIndex = 0;
    int32_t historyTimer = 0;
    double historyAverage = 0;
    int32_t noCycleCount = 0;
    int32_t samplesSincePosition = 0;
    int32_t lostCount = 0;
    Shared<bool> resyncPending{true};
    Shared<bool> timecodeHold{false};
    Shared<bool> superRelativeHold{false};
    Shared<bool> calibrating{false};
    Shared<double> calibrationSum{0};
    Shared<int32_t> calibrationCount{0};
    Shared<int32_t> calibrationCalls{0};
    Shared<double> calibrationMax{0};
    Shared<int32_t> followMode{2};
    Shared<double> pitchTolerance{0.0035};
    const double resamplerChoice = 35;
    Shared<double> renderedCount{0};
    alignas(64) Shared<double> decodedCount{0};
    std::unique_ptr<TrackData> trackData;
    Shared<bool> overviewBandsOn{false};
    Shared<bool> waveformBandsOn{false};
    Shared<double> spliceCap{22000};

private:
    int engineSlot = -1;
};
