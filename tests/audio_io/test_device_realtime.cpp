// The audio threads' real-time scheduling: granted where the system permits, refused
// with a reason otherwise, and undone on leave.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <thread>

#include "platform/audio/RealtimeScheduling.h"

// The scheduling change runs on a thread of its own, so the test runner's thread keeps its policy
// whatever the outcome.
TEST(DeviceRealtime, FifoWherePermittedAndRestoredOnLeave) {
    std::thread t([] {
        int policy = -1;
        sched_param before{};
        pthread_getschedparam(pthread_self(), &policy, &before);
        ASSERT_EQ(policy, SCHED_OTHER);
        std::string why;
        const int token = platform_audio::enterProAudioScheduling(&why);
        sched_param now{};
        pthread_getschedparam(pthread_self(), &policy, &now);
        // Both outcomes pass, as the grant depends on the machine's permissions: a negative token
        // must come with a reason.
        if (token < 0) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(policy, SCHED_OTHER) << "a refusal leaves the thread as it was";
        } else {
            EXPECT_EQ(policy, SCHED_FIFO);
            EXPECT_GT(now.sched_priority, 0);
        }
        // Called after a refusal too, so a negative token must also end at SCHED_OTHER with the
        // old priority.
        platform_audio::leaveProAudioScheduling(token);
        pthread_getschedparam(pthread_self(), &policy, &now);
        EXPECT_EQ(policy, SCHED_OTHER);
        EXPECT_EQ(now.sched_priority, before.sched_priority);
    });
    t.join();
}
