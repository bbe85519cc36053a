#include "common/Lock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "common/AudioThreadWaits.h"

namespace {

thread_local bool tAudioThread = false;
thread_local double tAudioWaitMs = 0;

// Times a blocking wait of a marked audio thread (which should take none: the time
// explains a long block); other threads just wait.
template <class Wait>
auto timedWait(Wait wait) {
    if (!tAudioThread) return wait();
    const auto start = std::chrono::steady_clock::now();
    struct Add {
        std::chrono::steady_clock::time_point start;
        ~Add() {
            tAudioWaitMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
    } add{start};
    return wait();
}

#ifdef CVN_AUDIO_THREAD_CHECK
[[noreturn]] void failOnAudioThread(const char* what, const char* hint) {
    std::fprintf(stderr, "%s on the audio thread\n  %s\n", what, hint);
    std::fflush(stderr);
    std::abort();
}
#endif

// Time-outs are measured on the steady clock from the call; a negative one waits
// for ever, and one too large for the clock's range counts as for ever too.
template <class Predicate>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, double timeoutMs,
             Predicate ready) {
    constexpr double kForeverMs = 1e12;  // about 30 years
    if (timeoutMs < 0 || timeoutMs >= kForeverMs) {
        cv.wait(lock, ready);
        return true;
    }
    if (!(timeoutMs > 0)) return ready();  // zero (or NaN): just a test
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(static_cast<long long>(timeoutMs * 1e6));
    return cv.wait_until(lock, deadline, ready);
}

}  // namespace

void CriticalSection::enter() {
#ifdef CVN_AUDIO_THREAD_CHECK
    if (tAudioThread)
        failOnAudioThread("blocking lock taken",
                          "hint: the audio thread only calls tryEnter() (ScopedTryLock) and "
                          "skips its step when the lock is busy");
#endif
    timedWait([this] { mutex_.lock(); });
}

bool CriticalSection::tryEnter() {
    return mutex_.try_lock();
}

void CriticalSection::leave() {
    mutex_.unlock();
}

void Event::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // Notified under the lock: a waiter that wakes may destroy the event at once.
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::wait(double timeoutMs) {
    return timedWait([&] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!waitFor(cv_, lock, timeoutMs, [this] { return set_; })) return false;
        if (!manual_) set_ = false;
        return true;
    });
}

void Semaphore::release(int count) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += count;
    if (count == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
}

bool Semaphore::acquire(double timeoutMs) {
    return timedWait([&] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!waitFor(cv_, lock, timeoutMs, [this] { return count_ > 0; })) return false;
        --count_;
        return true;
    });
}

void markAudioThread(bool isAudio) {
    tAudioThread = isAudio;
}

bool isAudioThread() {
    return tAudioThread;
}

double audioThreadWaitMs() {
    return tAudioWaitMs;
}

void assertNotAudioThread(const char* what) {
#ifdef CVN_AUDIO_THREAD_CHECK
    if (tAudioThread)
        failOnAudioThread(what ? what : "forbidden call",
                          "hint: the audio thread never waits, allocates, opens files or logs");
#else
    (void)what;
#endif
}
