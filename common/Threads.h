#pragma once
// Starting threads. Every thread the program makes starts here, with a name (seen in
// debuggers and `top -H`) and a priority in the Windows levels the callers use:
// -15 idle, -2 lowest, -1 below normal, 0 normal, 1 above normal, 2 highest,
// 15 time critical. Raising above normal needs CAP_SYS_NICE or an rtprio limit;
// when refused the thread runs at normal priority and one line goes to the log sink.
#include <pthread.h>

#include <string>

using ThreadProc = void (*)(void* param);

struct ThreadHandle {
    pthread_t id{};
    bool valid = false;
};

// The thread is joinable: its owner stops it by a flag and then calls joinThread
// (or detachThread). An invalid handle means the thread could not be created.
ThreadHandle startThread(ThreadProc proc, void* param, int priority, const char* name);
void joinThread(ThreadHandle& handle);
void detachThread(ThreadHandle& handle);
// Sets the calling thread's priority (same levels); false when it was refused.
bool setCurrentThreadPriority(int priority);
// The calling thread's name as set by startThread (or the process name).
std::string getCurrentThreadName();
