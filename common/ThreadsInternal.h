#pragma once
// The priority mapping behind startThread and setCurrentThreadPriority, with the
// system calls passed in so that the refusal path can be exercised even where the
// process is allowed everything.
#include <string>

namespace threads_internal {

// Each call returns 0 or the error number; they act on the calling thread.
struct PriorityOps {
    int (*setPolicy)(int policy, int rtPriority);
    int (*setNice)(int nice);
};

// The real calls: pthread_setschedparam and setpriority on the thread's tid.
const PriorityOps& systemPriorityOps();

// The nice value "normal" maps to: the process's own, so a program started under
// `nice` keeps its relative levels.
int processBaseNice();

// Applies a level (Windows scale) to the calling thread. When the system refuses,
// the thread is put back to normal priority, one line naming the thread and what
// was refused goes to the log sink, and the result is false.
bool applyThreadPriority(int level, const std::string& threadName, int baseNice,
                         const PriorityOps& ops);

}  // namespace threads_internal
