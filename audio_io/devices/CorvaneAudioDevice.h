#pragma once
// The sound-device base: block buffers, the routing of decks, buses, cue and inputs
// onto hardware channels, the rings between devices, the device lock, the sample
// writers, the load average, the cycle-time record, the drift check and the watchdog.
// Back ends add only how they get a hardware buffer and when their audio thread runs.
//
// Threads: the device's audio thread runs the block cycle (renderOutputBlock,
// finishBlock) holding the device lock, which it only try-enters: when the UI thread
// holds it (attaching a recorder, a deck or an input) the block is silence. open,
// close, checkWatchdog and the routing setters run on the main thread; the close and
// open of a watchdog restart run on a worker of their own (see checkWatchdog).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "audio_io/devices/BlockProfile.h"
#include "audio_io/devices/CycleTimes.h"
#include "common/Lock.h"
#include "engine/Shared.h"

class CorvanePlayer;
class Recorder;
class agc_limiter;
class CorvaneAudioDevice;

// Zero-based hardware channel indices in the interleaved buffer; -1 = not routed.
struct ChannelPair {
    int32_t left = -1;
    int32_t right = -1;
};

// Two 16-byte aligned float arrays of the same length, owned by the device.
struct StereoBlock {
    float* left = nullptr;
    float* right = nullptr;
};

// What the devices need of the main object: its output rate (a capture device without
// a rate of its own takes it), the rate of a freshly opened output, and the name the
// sound server shows for our streams.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual double getOutputRate() const = 0;
    virtual void setSampleRate(CorvaneAudioDevice* device, double rate) = 0;
    virtual std::string getApplicationName() const { return "Corvane"; }
};

using DeviceClock = double (*)();

class CorvaneAudioDevice {
public:
    static constexpr int kDecks = 4;
    static constexpr int kBuses = 3;
    static constexpr int kInputs = 4;

    CorvaneAudioDevice(const std::string& settingsName, DeviceHost* owner);

    // Slot order of the virtual operations.
    virtual void writeStereoToBuffer(void* buffer, int frames, const StereoBlock& source,
                                     int leftChannel, int rightChannel);
    virtual void addStereoToBuffer(void* buffer, int frames, const StereoBlock& source,
                                   int leftChannel, int rightChannel);
    virtual ~CorvaneAudioDevice();
    virtual bool isOpen() const { return openFlag.load(std::memory_order_acquire); }
    virtual void open();
    virtual void close() {}
    // Main thread, every tick. -1: closed or no block yet; 0: running well; -2 (a
    // restart was asked for) and -3 (the blocks stopped): the device was restarted. The
    // restart's close and open may call into a sound server that never answers, so they
    // run on a worker: this tick waits restartWaitMs for it (a quick restart ends within
    // its tick), later ticks pick the result up (-2 or -3 then) and answer -4 while it
    // runs. One still running after kRestartBoundMs has one log line saying why there is
    // no sound, and is left to its worker. A device left closed because its sound server
    // did not answer in time is opened again every kOpenRetryMs the same way (-5 when
    // picked up). Every restart leaves one log line with its reason and the counts; the
    // cycle times are logged every kCycleLogIntervalMs.
    virtual int checkWatchdog();
    virtual int getBlockSize() { return blockSize; }
    virtual void setBufferSize(int frames) { requestedBufferSize = frames; }
    virtual void setRequestedSampleRate(int hz) { requestedSampleRate = hz; }
    virtual bool matchesName(const std::string& settingsName) const;
    virtual std::string getName() const { return name; }
    virtual std::string getDriverKind() const { return std::string(); }

    // How long a tick waits for the restart it started, and after how long a restart that
    // still runs is taken as wedged (a JACK call is left after 1.5 s, and a restart makes
    // a few). restartWaitMs is the device's own wait (tests that want the restart ended
    // within the tick give a long one).
    static constexpr double kRestartWaitMs = 50;
    static constexpr double kRestartBoundMs = 5000;
    static constexpr double kOpenRetryMs = 5000;
    double restartWaitMs = kRestartWaitMs;

    // The drift and glitch rule restarts a device at this many problems (checks whose
    // frames were off the clock, or that saw a burst of capture gaps) close together:
    // kCleanChecksToForget clean checks in a row forget the problems before them. A drift
    // that lasts fails most checks and never gives ten clean ones in a row; a burst of late
    // cycles spoils one to three checks (the late ones and the one that catches up), so
    // bursts more than 7 to 10 s apart never add up to a restart, which loses more sound
    // than the burst did.
    static constexpr int kProblemsForRestart = 4;
    static constexpr int kCleanChecksToForget = 10;
    static constexpr double kCycleLogIntervalMs = 5 * 60 * 1000;
    // Main thread: one log line with the cycle times since the last one (none when no block
    // ran since). The watchdog calls it every kCycleLogIntervalMs, the device set at close.
    void logCycleTimes();
    // Main thread: one log line for each block that ran over its period since the last
    // call, saying where its time went (checkWatchdog calls it every tick). At most
    // kLongBlockLinesPerWindow lines between two cycle-time lines; the blocks past them
    // are counted in one line when the cycle times are logged.
    void logLongBlocks();
    static constexpr int kLongBlockLinesPerWindow = 100;
    // Main thread: waits up to waitMs for a restart that runs and picks its result up;
    // true when none runs any more. A device whose restart still runs must not be
    // closed, reopened or deleted: its worker is still in it.
    bool settleRestart(double waitMs);
    // Main thread: a restart runs. Its worker writes what open and close set (the error
    // text, the channel counts...): until it is picked up, only the atomic fields
    // (isOpen, sampleRate, what it is for, the counters) may be read.
    bool restarting() const { return restart_ != nullptr; }
    // Main thread, for a device whose restart still runs and that will never be used or
    // deleted again: its worker opens it no more (or closes it again once its open ends).
    void abandonRestart();

    void lock() { deviceLock.enter(); }
    void unlock() { deviceLock.leave(); }
    // Audio thread: the lock without waiting (recursive: true when this thread holds it).
    bool tryLock() { return deviceLock.tryEnter(); }

    // Main thread, with the stream stopped: make the block buffers fit a block size.
    // Growing the input rings first takes the lock of every device that forwards into
    // them, so no other audio thread writes a ring while it is replaced.
    void allocateBuffers(int frames);
    int getRequiredChannelCount() const;

    // Audio thread of the device whose linkedDevice this is. Lock-free: the ring has
    // one writer (that thread) and one reader (this device's mixer step). A block that
    // does not fit is dropped and counted.
    void receiveLinkedBlock(const StereoBlock& source, int frames, double sourceRate);
    // Audio thread of the device that forwards input `input` here. Lock-free, one
    // writer and one reader per ring; a block that does not fit is dropped.
    void receiveInputBlock(int input, const StereoBlock& source, int frames);

    // Main thread. Set the headphone device that plays this device's cue bus, or the
    // device that receives input `input`; both sides keep a link, so either can size
    // or free a ring safely and the destructor leaves no pointer behind.
    void setLinkedDevice(CorvaneAudioDevice* device);
    void setInputForwardDevice(int input, CorvaneAudioDevice* device);
    CorvaneAudioDevice* getLinkedSource() const { return linkedSource; }

    // Main thread, after a back end's open knows its block size and rate: sizes the
    // linked rings this device writes and reads from both devices' rates and blocks,
    // under both devices' locks. The audio threads never allocate a ring.
    void prepareLinkedRings();

    // Mixer step (this device's audio thread): the cue bus from the linked ring. A
    // whole block when the ring holds one, else silence; false for silence.
    bool readLinkedBlock(const StereoBlock& dest, int frames);
    int linkedFillFrames() const;
    // Mixer step: frames waiting in input ring `input`, and taking them out.
    int inputFillFrames(int input) const;
    bool readInputBlock(int input, const StereoBlock& dest, int frames);

    // The capture conversion of packets in the device's capture format into the first
    // `frames` frames of every routed input ring: float x 32767, 16-bit as is, 24-bit
    // as the upper bits of a 32-bit integer / 65536, 32-bit integer / 65536.
    void convertCaptureToInputRings(const void* data, int frames, int channels, int bits,
                                    bool isFloat);

    // Capture packet flags, as bits: a gap before this packet, and a packet that is
    // to be taken as silence whatever it holds.
    static constexpr uint32_t kCaptureDiscontinuity = 1;
    static constexpr uint32_t kCaptureSilent = 2;
    // The capture cycle of one packet in the device's capture format: a discontinuity
    // counts a glitch; the frames go into the input rings (zeros for a silent packet)
    // and the mixer step runs, in pieces of at most the allocated block size. With
    // lockAround the device lock is held (try-entered) over conversion and mixer step.
    void runCaptureBlock(const void* data, int frames, uint32_t flags, bool lockAround);

    // The output cycle of one block of `frames` into the hardware buffer: try the lock
    // (busy or closed: the buffer is silence and false is returned), set the block
    // size, optionally zero the buffer, run the back end's step before mixing, the
    // mixer step, write the buses, the cue (unless skipped when on the master's left
    // channel) and the decks. startMs receives the cycle's start time for finishBlock,
    // which the caller runs for every block the hardware consumed, silent ones too.
    bool renderOutputBlock(void* buffer, int frames, bool zeroFirst, bool skipCueOnMaster,
                           double* startMs, bool keepLock = false);
    // Load average, cycle time, frame count and drift check of one block (glitch rule for
    // devices that count capture discontinuities).
    void finishBlock(double startMs, int frames, double driftIntervalMs, bool glitchRule);

    int bytesPerOutputFrame() const { return outputChannelCount * bitsPerSample / 8; }
    void setClock(DeviceClock c) {
        clock = c;
        blockProfile.setClock(c);
    }
    double now() const { return clock(); }

    // ---- fields ----
    DeviceHost* owner;
    std::atomic<bool> openFlag{false};
    std::string name;
    int32_t requestedBufferSize = 0;
    int32_t requestedSampleRate = 0;
    StereoBlock deckBuffers[kDecks];
    StereoBlock busBuffers[kBuses];
    StereoBlock cueBuffer;
    StereoBlock linkedRing;
    int32_t linkedRingSize = 0;
    std::atomic<int32_t> linkedReadPos{0};
    std::atomic<int32_t> linkedWritePos{0};
    StereoBlock inputRings[kInputs];
    std::atomic<int32_t> inputWritePos[kInputs] = {};
    std::atomic<int32_t> inputReadPos[kInputs] = {};
    int32_t inputPrebuffer = 0;
    bool inputBuffering = false;
    int32_t inputRingSize = 0;
    // Written by the audio thread at each block (drivers may vary it), read by the UI.
    Shared<int32_t> blockSize{0};
    int32_t allocatedBlockSize = 0;
    CriticalSection deviceLock;
    std::atomic<double> lastCheckTime{0};
    std::atomic<int32_t> framesSinceCheck{0};
    // Every drift, glitch and stall problem, and every restart, since the device was made.
    std::atomic<int32_t> problemCount{0};
    std::atomic<int32_t> restartCount{0};
    std::atomic<bool> restartRequested{false};
    // Why the drift and glitch rule asked for the restart (None: the back end asked, as
    // its stream or buffer was lost). Set before restartRequested, cleared with it.
    enum class RestartReason : int32_t { None, Drift, CaptureGaps };
    std::atomic<RestartReason> restartReason{RestartReason::None};
    // The blocks are paced by a sound server whose clock is the device's: a late block
    // is a late client, not a drift, and reopening the client would only lose sound. The
    // stall rule still restarts a stream whose blocks stopped.
    bool serverPaced = false;
    // Written by the audio thread at each block, taken by the main thread.
    CycleTimes cycleTimes;
    // The audio thread times each block's phases here (the mixer step too); the record of
    // a block that ran over its period is taken by logLongBlocks.
    BlockProfile blockProfile{nullptr};
    // The limiter of each deck output, for a device that is not the main device; made
    // when the device opens (allocateBuffers), at its rate and with limiting on.
    std::unique_ptr<agc_limiter> deckLimiters[kDecks];
    CorvaneAudioDevice* linkedDevice = nullptr;
    CorvaneAudioDevice* inputForwardDevice[kInputs] = {};
    CorvanePlayer* inputTimecodeDeck[kInputs] = {};
    CorvanePlayer* inputRecordDeck[kInputs] = {};
    bool deckRouted[kDecks] = {};
    ChannelPair deckChannels[kDecks];
    ChannelPair inputChannels[kInputs];
    bool isMainDevice = false;
    ChannelPair busChannels[kBuses];
    ChannelPair cueChannels;
    Recorder* recorder = nullptr;
    int32_t recordInput = -1;
    std::atomic<double> load{0};
    // Read by the mixer steps of devices that forward into this one.
    std::atomic<double> sampleRate{44100.0};
    int32_t bitsPerSample = 16;
    bool isFloat = false;
    int32_t outputChannelCount = 0;
    int32_t inputChannelCount = 0;
    bool exclusiveMode = false;
    std::atomic<int32_t> glitchCount{0};
    std::string errorText;
    bool openFailed = false;
    // The last open or close found a sound server that did not answer within our bound
    // (not a device that is missing or refused): trying again later may give sound.
    bool serverDidNotAnswer = false;
    // What the device is for; atomic as a restart's worker sets them again while the screen
    // picks devices by them.
    std::atomic<bool> acceptsInput{false};
    std::atomic<bool> isOutput{false};
    // Blocks dropped because a ring had no room (linked ring; input rings per input).
    std::atomic<int32_t> linkedDrops{0};
    std::atomic<int32_t> inputDrops[kInputs] = {};

protected:
    // Audio thread, output cycle. Silence in the first `frames` frames of every output
    // channel (an interleaved buffer by default; back ends with buffers of their own
    // ignore `buffer`).
    virtual void silenceOutput(void* buffer, int frames);
    // Audio thread, output cycle, under the lock: what a back end does before the
    // mixer step (a driver with capture channels fills the input rings here).
    virtual void beforeMix(int /*frames*/) {}

    // Prefix rule of the back ends that override matchesName.
    bool matchesWithPrefixes(const std::string& settingsName, const char* const* prefixes,
                             int count) const;
    // Cuts the first of the prefixes that starts the name.
    static std::string cutPrefix(const std::string& name, const char* const* prefixes, int count);

private:
    struct RestartJob;
    // Main thread: starts a restart on its worker (code: what checkWatchdog answers for
    // it), and takes the result of the one that runs (-4 while it does).
    int startRestart(int code);
    int pickUpRestart();
    int retryOpen();
    void logRestart(const std::string& why);
    // Audio thread: a drift check's outcome under the drift and glitch rule.
    void countCheck(RestartReason problem);

    void freeRing(StereoBlock& b);
    void sizeLinkedRingFrom(const CorvaneAudioDevice& source);

    DeviceClock clock;
    // The devices that write into this device's rings (main thread only).
    CorvaneAudioDevice* linkedSource = nullptr;
    CorvaneAudioDevice* inputForwardSource[kInputs] = {};
    // The restart that runs, shared with its worker (which may outlive a wait for it).
    std::shared_ptr<RestartJob> restart_;
    // When a device closed on a silent server was first seen so by the watchdog (0: not).
    double openRetryFromMs_ = 0;
    // Audio thread: problems since the last clean stretch, and clean checks in a row.
    int32_t recentProblems_ = 0;
    int32_t cleanChecks_ = 0;
    // Main thread: when the cycle times were last logged (0: not yet looked).
    double cycleLogFromMs_ = 0;
    // Main thread: long blocks described, and not described, since the cycle-time line.
    int32_t longBlocksLogged_ = 0;
    int64_t longBlocksUnlogged_ = 0;
};
