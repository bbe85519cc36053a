#include "common/Threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/LogHook.h"
#include "common/ThreadsInternal.h"

namespace threads_internal {
namespace {

// The Windows levels the callers pass, as Linux scheduling. Nice offsets are
// relative to the process's own nice value; time critical is a real-time thread
// in the middle of the SCHED_FIFO range, above ordinary work but below the
// system's own interrupt and watchdog threads.
struct LevelMapping {
    int level;
    int policy;
    int niceOffset;
};
constexpr LevelMapping kLevels[] = {
    {-15, SCHED_IDLE, 0}, {-2, SCHED_OTHER, 10}, {-1, SCHED_OTHER, 5}, {0, SCHED_OTHER, 0},
    {1, SCHED_OTHER, -5}, {2, SCHED_OTHER, -10}, {15, SCHED_FIFO, 0},
};

// A level between the named ones (one thread's level comes from a setting) counts
// as the nearest named level towards normal.
const LevelMapping& mappingFor(int level) {
    if (level <= -15) return kLevels[0];
    if (level >= 15) return kLevels[6];
    level = std::clamp(level, -2, 2);
    for (const LevelMapping& m : kLevels)
        if (m.level == level) return m;
    return kLevels[3];
}

int clampNice(int nice) {
    return std::clamp(nice, -20, 19);
}

int middleRtPriority() {
    return (sched_get_priority_min(SCHED_FIFO) + sched_get_priority_max(SCHED_FIFO)) / 2;
}

int systemSetPolicy(int policy, int rtPriority) {
    sched_param param{};
    param.sched_priority = rtPriority;
    return pthread_setschedparam(pthread_self(), policy, &param);
}

// Linux keeps a nice value per thread; the tid addresses just this one.
int systemSetNice(int nice) {
    return setpriority(PRIO_PROCESS, gettid(), nice) == 0 ? 0 : errno;
}

}  // namespace

const PriorityOps& systemPriorityOps() {
    static const PriorityOps ops{systemSetPolicy, systemSetNice};
    return ops;
}

int processBaseNice() {
    static const int base = [] {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, getpid());
        return errno != 0 ? 0 : nice;
    }();
    return base;
}

bool applyThreadPriority(int level, const std::string& threadName, int baseNice,
                         const PriorityOps& ops) {
    const LevelMapping& m = mappingFor(level);
    std::string attempted;
    int error = 0;
    if (m.policy == SCHED_FIFO) {
        const int rt = middleRtPriority();
        attempted = "SCHED_FIFO priority " + std::to_string(rt);
        error = ops.setPolicy(SCHED_FIFO, rt);
    } else if (m.policy == SCHED_IDLE) {
        attempted = "SCHED_IDLE";
        error = ops.setPolicy(SCHED_IDLE, 0);
    } else {
        // Back to the ordinary policy first: the thread may have been idle or
        // real-time before, where a nice value has no effect.
        attempted = "SCHED_OTHER";
        error = ops.setPolicy(SCHED_OTHER, 0);
        if (error == 0) {
            const int nice = clampNice(baseNice + m.niceOffset);
            attempted = "nice " + std::to_string(nice);
            error = ops.setNice(nice);
        }
    }
    if (error == 0) return true;

    // Best effort: whatever was refused, the thread carries on as a normal one.
    ops.setPolicy(SCHED_OTHER, 0);
    ops.setNice(clampNice(baseNice));
    logToSink("Thread \"" + threadName + "\": priority " + std::to_string(level) + " (" +
              attempted + ") refused: " + std::strerror(error) + "; running at normal priority");
    return false;
}

}  // namespace threads_internal

namespace {

// Linux thread names hold 15 bytes; cut at a character boundary so that a UTF-8
// name never ends in half a character.
std::string kernelThreadName(const char* name) {
    std::string s = name ? name : "";
    if (s.size() <= 15) return s;
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

struct StartBlock {
    ThreadProc proc;
    void* param;
    int priority;
    std::string name;
};

// The name and priority are applied here, by the thread itself, before its
// procedure runs: a per-thread nice value can only be aimed at a known tid, and
// the procedure never runs a moment under the wrong name or priority.
void* threadMain(void* arg) {
    std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
    if (!block->name.empty()) pthread_setname_np(pthread_self(), block->name.c_str());
    const std::string logName = block->name.empty() ? getCurrentThreadName() : block->name;
    threads_internal::applyThreadPriority(block->priority, logName,
                                          threads_internal::processBaseNice(),
                                          threads_internal::systemPriorityOps());
    const ThreadProc proc = block->proc;
    void* const param = block->param;
    block.reset();
    proc(param);
    return nullptr;
}

}  // namespace

ThreadHandle startThread(ThreadProc proc, void* param, int priority, const char* name) {
    ThreadHandle handle;
    if (!proc) return handle;
    auto* block = new StartBlock{proc, param, priority, kernelThreadName(name)};
    if (pthread_create(&handle.id, nullptr, threadMain, block) != 0) {
        delete block;
        handle.id = {};
        return handle;
    }
    handle.valid = true;
    return handle;
}

void joinThread(ThreadHandle& handle) {
    if (!handle.valid) return;
    pthread_join(handle.id, nullptr);
    handle = ThreadHandle{};
}

void detachThread(ThreadHandle& handle) {
    if (!handle.valid) return;
    pthread_detach(handle.id);
    handle = ThreadHandle{};
}

bool setCurrentThreadPriority(int priority) {
    return threads_internal::applyThreadPriority(priority, getCurrentThreadName(),
                                                 threads_internal::processBaseNice(),
                                                 threads_internal::systemPriorityOps());
}

std::string getCurrentThreadName() {
    char buf[16] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}
