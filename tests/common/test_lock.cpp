// CriticalSection, Event, Semaphore and the audio-thread check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/Lock.h"

namespace {

// Generous bound for a wait that must succeed; reaching it means a lost wake-up.
constexpr double kBoundMs = 10000;

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CriticalSection cs;
    cs.enter();
    ASSERT_TRUE(cs.tryEnter());  // the same thread again: recursion, not a dead-lock
    auto otherThreadGetsIt = [&] {
        bool got = false;
        std::thread t([&] {
            got = cs.tryEnter();
            if (got) cs.leave();
        });
        t.join();
        return got;
    };
    EXPECT_FALSE(otherThreadGetsIt());
    cs.leave();
    EXPECT_FALSE(otherThreadGetsIt()) << "one leave per enter: still held once";
    cs.leave();
    EXPECT_TRUE(otherThreadGetsIt());
}

TEST(CriticalSection, SerialisesUpdatesFromManyThreads) {
    CriticalSection cs;
    long counter = 0;  // plain on purpose: only the lock protects it
    constexpr int kThreads = 4, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int r = 0; r < kRounds; ++r) {
                if (i == 0) {
                    ScopedTryLock lock(cs);  // the audio thread's way in
                    if (lock.owns())
                        ++counter;
                    else
                        --r;
                } else {
                    ScopedLock lock(cs);
                    ScopedLock again(cs);
                    ++counter;
                }
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(Event, ResetModes) {
    Event autoReset(false, true);
    EXPECT_TRUE(autoReset.wait(0));   // initially set
    EXPECT_FALSE(autoReset.wait(0));  // one wait per set
    autoReset.set();
    autoReset.set();
    EXPECT_TRUE(autoReset.wait(0));
    EXPECT_FALSE(autoReset.wait(0)) << "two sets before a wait still let one through";

    Event manual(true, false);
    EXPECT_FALSE(manual.wait(0));
    EXPECT_FALSE(manual.wait(30));  // a time-out returns false
    manual.set();
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(kBoundMs));
    manual.reset();
    EXPECT_FALSE(manual.wait(0));
}

TEST(Event, WakesWaitersOnOtherThreads) {
    // Manual reset: one set releases every waiter.
    Event go(true);
    Semaphore arrived;
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            arrived.release();
            if (go.wait(kBoundMs)) ++released;
        });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(arrived.acquire(kBoundMs));
    go.set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);

    // Auto reset: a ping-pong that needs every set to reach the other thread.
    Event ping, pong;
    int rounds = 0;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) {
            if (!ping.wait(kBoundMs)) return;
            ++rounds;
            pong.set();
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ping.set();
        ASSERT_TRUE(pong.wait(kBoundMs)) << "lost wake-up in round " << i;
    }
    t.join();
    EXPECT_EQ(rounds, 1000);
}

TEST(Semaphore, CountsReleasesAcrossThreads) {
    Semaphore s(1);
    EXPECT_TRUE(s.acquire(0));
    EXPECT_FALSE(s.acquire(0));
    EXPECT_FALSE(s.acquire(30));
    s.release(2);
    EXPECT_TRUE(s.acquire(0));
    EXPECT_TRUE(s.acquire(0));
    EXPECT_FALSE(s.acquire(0));

    constexpr int kItems = 5000;
    std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) s.release();
    });
    int taken = 0;
    while (taken < kItems && s.acquire(kBoundMs)) ++taken;
    producer.join();
    EXPECT_EQ(taken, kItems);
    EXPECT_FALSE(s.acquire(0));
}

TEST(AudioThread, MarkIsPerThreadAndTryEnterIsAllowed) {
    CriticalSection cs;
    markAudioThread();
    EXPECT_TRUE(isAudioThread());
    bool otherMarked = true;
    std::thread([&] { otherMarked = isAudioThread(); }).join();
    EXPECT_FALSE(otherMarked);
    // What the audio thread may do: try, and use the lock when it got it.
    {
        ScopedTryLock lock(cs);
        EXPECT_TRUE(lock.owns());
    }
    ASSERT_TRUE(cs.tryEnter());
    cs.leave();
    markAudioThread(false);
    EXPECT_FALSE(isAudioThread());
    ScopedLock lock(cs);  // unmarked again: blocking is fine
    assertNotAudioThread("file open");
}

#ifdef CVN_AUDIO_THREAD_CHECK
TEST(AudioThreadDeathTest, BlockingCallsOnTheAudioThreadAbort) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CriticalSection cs;
    EXPECT_DEATH(
        {
            markAudioThread();
            cs.enter();
        },
        "blocking lock taken on the audio thread");
    EXPECT_DEATH(
        {
            markAudioThread();
            ScopedLock lock(cs);
        },
        "blocking lock taken on the audio thread");
    EXPECT_DEATH(
        {
            markAudioThread();
            assertNotAudioThread("file open");
        },
        "file open on the audio thread");
}
#endif

}  // namespace
