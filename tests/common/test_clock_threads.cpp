// getTimeMs and sleeping on it; startThread's name, priority and refusal handling.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Lock.h"
#include "common/LogHook.h"
#include "common/Threads.h"
#include "common/ThreadsInternal.h"

namespace {

// Upper limit for waiting on an event, so that a thread that never signals fails the test instead
// of hanging it. A wait that succeeds returns as soon as the event is set.
constexpr double kBoundMs = 10000;

TEST(Clock, NeverRunsBackwardsAndNeverWakesEarly) {
    double last = getTimeMs();
    EXPECT_GE(last, 0.0);
    for (int i = 0; i < 10000; ++i) {
        const double now = getTimeMs();
        // Equal readings are allowed, since two calls may fall within one clock step. The
        // assertion ends the test at the first step backwards instead of reporting thousands.
        ASSERT_GE(now, last);
        last = now;
    }
    const double target = getTimeMs() + 15;
    sleepUntilMs(target);
    EXPECT_GE(getTimeMs(), target);
    const double before = getTimeMs();
    sleepMs(10);
    EXPECT_GE(getTimeMs(), before + 10);
    // Deadlines already past, and nonsense ones, return at once instead of hanging.
    sleepUntilMs(getTimeMs() - 1000);
    sleepUntilMs(-5);
    // Every ordered comparison with NaN is false, so a loop that runs until the time reaches the
    // target would never end.
    sleepUntilMs(std::nan(""));
    sleepMs(-3);
}

// Empty, but needed: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt the sleep.
void onSignal(int) {}

// A signal handled during the sleep interrupts clock_nanosleep; the sleep must
// still last until its deadline.
TEST(Clock, SignalsDoNotShortenASleep) {
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = onSignal;  // no SA_RESTART: the sleep sees EINTR
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

    struct Shared {
        Event started{true};
        Event done{true};
        double target = 0;
        double wokeAt = 0;
    } shared;
    ThreadHandle h = startThread(
        [](void* p) {
            auto* s = static_cast<Shared*>(p);
            // The deadline is fixed before the start is signalled, so every signal is sent after
            // the target is known.
            s->target = getTimeMs() + 200;
            s->started.set();
            sleepUntilMs(s->target);
            s->wokeAt = getTimeMs();
            s->done.set();
        },
        &shared, 0, "sleeper");
    ASSERT_TRUE(h.valid);
    ASSERT_TRUE(shared.started.wait(kBoundMs));
    int sent = 0;
    // The 2 ms wait paces the signals, roughly a hundred during a 200 ms sleep, and ends the loop
    // once the sleeper is done. The cap of 5000 keeps a sleep that never ends from looping for
    // ever.
    while (!shared.done.wait(2) && sent < 5000) {
        // Directed at the sleeping thread, as a signal sent to the whole process could be handled
        // by another one. The id stays valid until the join, even if the thread has just finished.
        pthread_kill(h.id, SIGUSR1);
        ++sent;
    }
    joinThread(h);
    // Put back only after the last signal has been sent and the thread joined, so that none meets
    // the default action.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(sent, 0);
    EXPECT_GE(shared.wokeAt, shared.target);
}

// Collects what reaches the log sink, from whichever thread sends it.
struct SinkLines {
    // Static because the sink is installed as a plain function and has no object to reach.
    static std::mutex mutex;
    static std::vector<std::string> lines;
    static void sink(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        // Moving the vector out leaves it empty, so each call returns only the lines logged since
        // the previous one. The move happens while the lock is still held.
        return std::move(lines);
    }
};
std::mutex SinkLines::mutex;
std::vector<std::string> SinkLines::lines;

class ThreadStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops lines left from an earlier test before the sink is installed.
        SinkLines::take();
        setLogSink(SinkLines::sink);
    }
    void TearDown() override { setLogSink(nullptr); }
};

// What a started thread sees of itself, read from inside it before it signals.
struct Observed {
    std::string name;
    std::string commName;
    int policy = -1;
    int nice = 0;
};

struct Probe {
    Event ready{true};
    Observed seen;
};

void observe(void* p) {
    auto* probe = static_cast<Probe*>(p);
    Observed& o = probe->seen;
    o.name = getCurrentThreadName();
    // Reads the name the kernel holds for this thread, as a check independent of
    // getCurrentThreadName.
    std::ifstream comm("/proc/self/task/" + std::to_string(gettid()) + "/comm");
    std::getline(comm, o.commName);
    o.policy = sched_getscheduler(0);
    errno = 0;
    // On Linux the nice value belongs to each thread, so passing the thread id reads this thread's
    // value and not the main thread's.
    o.nice = getpriority(PRIO_PROCESS, gettid());
    // Must come last: the waiting side relies on all observations being written by then.
    probe->ready.set();
}

Observed runObserved(int priority, const char* name) {
    Probe probe;
    ThreadHandle h = startThread(observe, &probe, priority, name);
    EXPECT_TRUE(h.valid);
    if (h.valid) {
        EXPECT_TRUE(probe.ready.wait(kBoundMs));
        // The probe lives on this stack frame, so the thread has to end before the function
        // returns. The join also clears the handle's valid flag.
        joinThread(h);
        EXPECT_FALSE(h.valid);
    }
    return probe.seen;
}

TEST_F(ThreadStartTest, ThreadCarriesItsNameCutToFifteenBytes) {
    struct Case {
        const char* given;
        const char* expected;
    } cases[] = {
        {"loader", "loader"},
        {"background-scanner", "background-scan"},  // the kernel keeps 15 bytes
        // 14 ASCII bytes then "é" (2 bytes): cut before the character, not inside it.
        {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const Observed o = runObserved(0, c.given);
        EXPECT_EQ(o.name, c.expected);
        EXPECT_EQ(o.commName, c.expected);
    }
}

TEST_F(ThreadStartTest, LowerPrioritiesApply) {
    // A return of -1 is also a legal nice value, so only errno, cleared beforehand, tells an error
    // apart.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, getpid());
    ASSERT_EQ(errno, 0);
    struct Case {
        int level;
        int policy;
        int niceOffset;
    } cases[] = {
        {-2, SCHED_OTHER, 10},
        {-1, SCHED_OTHER, 5},
        {0, SCHED_OTHER, 0},
        {-15, SCHED_IDLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const Observed o = runObserved(c.level, "low");
        EXPECT_EQ(o.policy, c.policy);
        if (c.policy == SCHED_OTHER) {
            // Offsets count from the nice value the tests were started with, and the result is
            // limited to the kernel's range. With a base of 15, level -2 would give 25 and ends at
            // 19.
            EXPECT_EQ(o.nice, std::clamp(base + c.niceOffset, -20, 19));
        }
    }
    EXPECT_TRUE(SinkLines::take().empty()) << "lowering is always allowed";
}

// Raising depends on the privileges the tests run with: either the thread gets the
// priority and nothing is logged, or it runs normally and exactly one line says so.
TEST_F(ThreadStartTest, RaisedPriorityAppliesOrIsReportedOnce) {
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, getpid());
    struct Case {
        int level;
        int policy;
        int niceOffset;
    } cases[] = {
        {1, SCHED_OTHER, -5},
        {2, SCHED_OTHER, -10},
        {15, SCHED_FIFO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const Observed o = runObserved(c.level, "raised");
        const std::vector<std::string> lines = SinkLines::take();
        // Real-time scheduling makes no use of the nice value, so for SCHED_FIFO the policy alone
        // decides whether the raise took effect.
        const bool applied =
            o.policy == c.policy &&
            (c.policy != SCHED_OTHER || o.nice == std::clamp(base + c.niceOffset, -20, 19));
        if (applied) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(o.policy, SCHED_OTHER);
            EXPECT_EQ(o.nice, base);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("\"raised\""), std::string::npos) << lines[0];
        }
    }
}

// The refusal path, with system calls that refuse what a normal user may not do.
struct FakeScheduler {
    static int policy;
    static int nice;
    static int setPolicy(int p, int) {
        if (p == SCHED_FIFO || p == SCHED_RR) return EPERM;
        policy = p;
        return 0;
    }
    static int setNice(int n) {
        // Only a lower number is refused. Setting the current value again succeeds, which lets the
        // fallback restore the base.
        if (n < nice) return EACCES;  // raising needs CAP_SYS_NICE
        nice = n;
        return 0;
    }
};
int FakeScheduler::policy = SCHED_OTHER;
int FakeScheduler::nice = 0;

TEST_F(ThreadStartTest, RefusedRaiseFallsBackToNormalWithOneLogLine) {
    const threads_internal::PriorityOps ops{FakeScheduler::setPolicy, FakeScheduler::setNice};
    struct Case {
        int level;
        const char* refused;  // named in the line
    } cases[] = {
        {15, "SCHED_FIFO"},
        {2, "nice -6"},  // base 4 - 10
        {1, "nice -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        // Starting from a policy other than SCHED_OTHER shows that the fallback sets the normal
        // one itself rather than leaving what was there.
        FakeScheduler::policy = SCHED_IDLE;  // whatever it was before
        FakeScheduler::nice = 4;
        // Called directly with the fake operations, so the test thread's real priority is not
        // touched. The third argument is the base nice value that the level's offset is added to.
        EXPECT_FALSE(threads_internal::applyThreadPriority(c.level, "deck 1", 4, ops));
        EXPECT_EQ(FakeScheduler::policy, SCHED_OTHER);
        EXPECT_EQ(FakeScheduler::nice, 4);
        const std::vector<std::string> lines = SinkLines::take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("\"deck 1\""), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.refused), std::string::npos) << lines[0];
    }
    // Lowering goes through without a word.
    FakeScheduler::nice = 4;
    EXPECT_TRUE(threads_internal::applyThreadPriority(-1, "deck 1", 4, ops));
    // Level -1 adds 5 to the base of 4, and the fake accepts 9 because it is not below the current
    // value.
    EXPECT_EQ(FakeScheduler::nice, 9);
    EXPECT_TRUE(SinkLines::take().empty());
}

TEST_F(ThreadStartTest, DetachedThreadRunsToTheEnd) {
    struct Shared {
        Event done{true};
        int value = 0;
    };
    static Shared shared;  // outlives the detached thread
    ThreadHandle h = startThread(
        [](void* p) {
            auto* s = static_cast<Shared*>(p);
            s->value = 42;
            s->done.set();
        },
        &shared, 0, "detached");
    ASSERT_TRUE(h.valid);
    detachThread(h);
    EXPECT_FALSE(h.valid);
    // A detached thread cannot be joined, so the event is the only sign that it has written its
    // value.
    ASSERT_TRUE(shared.done.wait(kBoundMs));
    EXPECT_EQ(shared.value, 42);
    // Without a function to run, no thread is started and the handle comes back invalid.
    EXPECT_FALSE(startThread(nullptr, nullptr, 0, "none").valid);
}

}  // namespace
