#pragma once
// Where one block cycle's time went, so that a block that ran over its period explains
// itself in the log: the time in each phase of the mixer step, the thread's own CPU time
// (much less than the wall time: the thread was not running, the machine's doing or a
// wait of the program's), its context switches and page faults, and the time it spent in
// blocking waits.
//
// Threads: the device's audio thread times its block into a fixed record (a clock read
// per phase change, two system calls per block, no lock, no allocation) and, when the
// block ran over its period, copies the record into a single-producer single-consumer
// ring of kRingSize records; a full ring drops the record and counts it. The main thread
// takes the records and writes the log lines.
#include <atomic>
#include <cstdint>
#include <string>

class BlockProfile {
public:
    using Clock = double (*)();  // milliseconds

    // Disjoint: a phase entered inside another pauses the outer one.
    enum Phase : int {
        kDeviceLock,  // the device's try-locks
        kInputs,      // capture conversion, timecode decoding, live inputs, forwarding
        kDecks,       // the decks' engines reading their buffers (resampling, keylock)
        kEffects,     // deck, second and master chains, limiters
        kSampler,
        kRecorder,  // the hand-off into the recorder's ring
        kOutput,    // writing the hardware buffer
        kPhases
    };

    struct Record {
        double startMs = 0;
        // When the block began on the system's monotonic clock (CLOCK_MONOTONIC), to find
        // it among other programs' reports (a sound server's late cycles); 0: not known.
        double monotonicStartS = 0;
        double totalMs = 0;
        double periodMs = 0;
        double phaseMs[kPhases] = {};
        // Blocking waits (locks, events) the thread took in the block; inside the phases.
        double waitMs = 0;
        bool cpuKnown = false;
        double cpuMs = 0;
        int64_t involuntarySwitches = 0;
        int64_t voluntarySwitches = 0;
        int64_t pageFaults = 0;
    };

    static constexpr int kRingSize = 16;

    explicit BlockProfile(Clock clock) : clock_(clock) {}
    void setClock(Clock clock) { clock_ = clock; }

    // Audio thread. begin opens the block's record (afresh: a cycle that never finished,
    // such as a pre-roll, leaves nothing behind);
    // enter and leave time a phase (leave takes what enter answered); finish closes the
    // record with the block's wall time and period, and keeps it when it ran over.
    void begin();
    Phase enter(Phase phase);
    void leave(Phase outer);
    void finish(double startMs, double endMs, double periodMs);

    // Main thread: the next record kept, false when none; dropped() the records a full
    // ring lost since the last call.
    bool take(Record& out);
    int64_t dropped();

    // "decks 95.0 ms, effects 0.4 ms ...; the thread ran 2.1 ms of it ..." (no prefix).
    static std::string describe(const Record& r);

    // A phase of the block for the scope of the timer; null profile: nothing.
    class Timer {
    public:
        Timer(BlockProfile* profile, Phase phase)
            : profile_(profile), outer_(profile ? profile->enter(phase) : kPhases) {}
        ~Timer() { end(); }
        // Ends the phase before the scope does.
        void end() {
            if (profile_) profile_->leave(outer_);
            profile_ = nullptr;
        }
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;

    private:
        BlockProfile* profile_;
        Phase outer_;
    };

private:
    Clock clock_;
    // Audio thread only.
    Record current_;
    bool open_ = false;
    Phase phase_ = kPhases;  // kPhases: between phases
    double phaseSince_ = 0;
    double cpuStartMs_ = 0;
    double waitStartMs_ = 0;
    int64_t involuntaryStart_ = 0, voluntaryStart_ = 0, faultStart_ = 0;
    // The ring: the audio thread writes at head_, the main thread reads at tail_.
    Record ring_[kRingSize];
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
    std::atomic<int64_t> dropped_{0};
};
