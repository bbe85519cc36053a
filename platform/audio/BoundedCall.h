#pragma once
// A call that may never return (into a sound server that stopped, or one stuck waiting on
// a dead client), made so that its caller returns after a bound however it goes.
#include <functional>

namespace platform_audio {

// Runs work on a thread of its own and waits up to timeoutMs for it to end; true when it
// ended in time. Otherwise the thread is left running, detached, and the caller returns
// false at the bound: work must own (by value or by shared pointer) everything it
// touches. lateFinish, when given, runs on that thread if an abandoned work ever returns,
// to undo what it made (a client nobody took). false at once when no thread can start.
bool runBounded(std::function<void()> work, double timeoutMs,
                std::function<void()> lateFinish = nullptr);

// At exit: waits up to timeoutMs for the abandoned calls still running to return, since a
// thread left inside a sound library while the process ends can take the process down with
// it (the leak scan at exit stops every thread, and one caught half inside a library's
// teardown has crashed it). Returns how many are still running at the bound.
int waitForAbandonedCalls(double timeoutMs);

}  // namespace platform_audio
