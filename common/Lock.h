#pragma once
// Locks and events.
//
// CriticalSection is recursive: the engine takes its render lock again from inside
// calls that already hold it. The audio thread never waits: it only calls tryEnter.
// In builds with CVN_AUDIO_THREAD_CHECK, a thread that marked itself with
// markAudioThread() aborts with a message when it calls enter(), so a blocking lock
// on the audio path fails the test that reaches it.
#include <atomic>
#include <condition_variable>
#include <mutex>

class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    bool tryEnter();
    void leave();

private:
    std::recursive_mutex mutex_;
};

// RAII: enter in the constructor, leave in the destructor.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~ScopedLock() { cs_.leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& cs_;
};

// RAII try-lock for the audio thread: owns() tells whether it got the lock.
class ScopedTryLock {
public:
    explicit ScopedTryLock(CriticalSection& cs) : cs_(cs), owns_(cs.tryEnter()) {}
    ~ScopedTryLock() {
        if (owns_) cs_.leave();
    }
    bool owns() const { return owns_; }
    ScopedTryLock(const ScopedTryLock&) = delete;
    ScopedTryLock& operator=(const ScopedTryLock&) = delete;

private:
    CriticalSection& cs_;
    bool owns_;
};

// An event as the callers know it: manual reset stays set until reset(), auto reset
// lets exactly one wait() through per set().
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    void set();
    void reset();
    // false on time-out; timeoutMs < 0 waits for ever.
    bool wait(double timeoutMs = -1);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

class Semaphore {
public:
    explicit Semaphore(int initial = 0) : count_(initial) {}
    void release(int count = 1);
    bool acquire(double timeoutMs = -1);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
};

// The audio-thread mark. A device thread sets it on entry; the check in enter() and
// the helpers below read it.
void markAudioThread(bool isAudio = true);
bool isAudioThread();
// Called by code that must never run on the audio thread (allocating paths, file
// opens, logging) in checked builds: aborts with the reason when it does.
void assertNotAudioThread(const char* what);
