// Turns for opening JACK clients: two opens never go at once however long a queue of
// working opens makes one wait, and only an open held far longer than any working
// one is passed. Driven with given times on the turn's one-look step, so nothing sleeps;
// each turn has a descriptor of its own, so turns in one process exclude each other as
// turns in two processes do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/JackOpenTurn.h"
#include "tests/support/TestSupport.h"

using platform_audio::JackOpenTurn;

namespace {

constexpr double kStuck = JackOpenTurn::kStuckAfterMs;

}  // namespace

TEST(JackOpenTurn, AWorkingOpenIsNeverPassedHoweverLongAnotherWaits) {
    testsupport::TempDir dir;
    JackOpenTurn first(dir.path()), waiter(dir.path()), next(dir.path());
    ASSERT_TRUE(first.tryTake(1));
    EXPECT_EQ(first.file(), 0);
    // A slow open on a busy machine: the waiter looks again and again, long past the half
    // second after which it used to pass the holder.
    for (const double t : {11.0, 601.0, 1701.0, kStuck - 9, kStuck + 1})
        EXPECT_FALSE(waiter.tryTake(t)) << "passed a working open at " << t << " ms";
    // The holder is done; another open takes the file before the waiter's next look.
    first.release();
    ASSERT_TRUE(next.tryTake(kStuck - 1));
    EXPECT_EQ(next.file(), 0);
    // The waiter has now waited well past the bound, but the holder has not: only the
    // holder's own time counts.
    EXPECT_FALSE(waiter.tryTake(kStuck + 100));
    EXPECT_FALSE(waiter.tryTake(2 * kStuck - 2));
    next.release();
    ASSERT_TRUE(waiter.tryTake(2 * kStuck));
    EXPECT_EQ(waiter.file(), 0);
}

TEST(JackOpenTurn, StuckOpensArePassedOneAtATimeAndEveryFileStuckGoesWithout) {
    testsupport::TempDir dir;
    // Looks a millisecond apart until the turn is taken; how many looks it missed.
    const auto missedLooks = [](JackOpenTurn& turn, double& t) {
        for (int missed = 0; missed < 10; ++missed, ++t)
            if (turn.tryTake(t)) return missed;
        return -1;
    };
    std::vector<std::unique_ptr<JackOpenTurn>> stuck;
    double t = 0;
    // Each open takes the next file once every earlier holder has held its file past the
    // bound. A holder is passed on the second look that finds it: one look more per file.
    for (int file = 0; file < JackOpenTurn::kFiles; ++file) {
        stuck.push_back(std::make_unique<JackOpenTurn>(dir.path()));
        t += kStuck + 1;
        EXPECT_EQ(missedLooks(*stuck.back(), t), file);
        EXPECT_EQ(stuck.back()->file(), file);
    }
    // The last file comes free; of two opens past the stuck ones, one takes it, and the
    // other waits for it: a fresh holder is working, not stuck.
    stuck.back()->release();
    JackOpenTurn a(dir.path()), b(dir.path());
    t += kStuck + 1;
    EXPECT_EQ(missedLooks(a, t), JackOpenTurn::kFiles - 1);
    EXPECT_EQ(a.file(), JackOpenTurn::kFiles - 1);
    for (int look = 0; look < 5; ++look) EXPECT_FALSE(b.tryTake(++t)) << "look " << look;
    // With every file held by a stuck open, an open goes without a turn (at its next look:
    // it has seen the holder's time unchanged ever since it took the file).
    t += kStuck;
    EXPECT_EQ(missedLooks(b, t), 0);
    EXPECT_EQ(b.file(), -1);
}

TEST(JackOpenTurn, TheTimeAKilledHolderLeftIsNotTakenForItsSuccessors) {
    testsupport::TempDir dir;
    // A holder killed mid-open gives its file back (the lock goes with the process) but
    // leaves its time in it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        JackOpenTurn killed(dir.path());
        _exit(killed.tryTake(1) && killed.file() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().string().find("-0.lock") != std::string::npos) left = entry.path();
    ASSERT_FALSE(left.empty());
    // The next holder, caught between taking the file and writing its time (a double at
    // the file's start, as the turn writes it).
    const int successor = open(left.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(successor, 0);
    ASSERT_EQ(flock(successor, LOCK_EX | LOCK_NB), 0);
    JackOpenTurn waiter(dir.path());
    const double now = 10 * kStuck;
    EXPECT_FALSE(waiter.tryTake(now));
    ASSERT_EQ(pwrite(successor, &now, sizeof now, 0), ssize_t(sizeof now));
    EXPECT_FALSE(waiter.tryTake(now + 1)) << "the new holder was taken for stuck";
    close(successor);
    ASSERT_TRUE(waiter.tryTake(now + 2));
    EXPECT_EQ(waiter.file(), 0);
}
