#pragma once
// Counts the blocking locks taken on one thread: the test program that includes this (in
// exactly one file) puts its own pthread_mutex_lock and rwlock locks in front of the C
// library's, so every std::mutex, std::recursive_mutex and std::shared_mutex lock (ours,
// the standard library's, a back end's) on a counting thread is seen. Try-locks are not
// counted: the audio thread may try a lock and skip its step.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace lockcount {

// Set on the thread to be counted; read the count there too.
inline thread_local bool tCounting = false;
inline thread_local long tLocks = 0;

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);

// The C library's own call, looked up at its first use (the lookup takes no lock that
// comes back here).
template <typename Fn>
Fn next(std::atomic<Fn>& slot, const char* name) {
    Fn f = slot.load(std::memory_order_acquire);
    if (!f) {
        f = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}
inline std::atomic<MutexLock> gMutexLock{nullptr};
inline std::atomic<RwLock> gReadLock{nullptr}, gWriteLock{nullptr};

}  // namespace lockcount

extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
    if (lockcount::tCounting) ++lockcount::tLocks;
    return lockcount::next(lockcount::gMutexLock, "pthread_mutex_lock")(m);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    if (lockcount::tCounting) ++lockcount::tLocks;
    return lockcount::next(lockcount::gReadLock, "pthread_rwlock_rdlock")(l);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    if (lockcount::tCounting) ++lockcount::tLocks;
    return lockcount::next(lockcount::gWriteLock, "pthread_rwlock_wrlock")(l);
}
