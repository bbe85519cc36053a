/*
 * Exercises the application log against real files in temporary folders. Opening the logs leaves a
 * marker file holding the sizes the two log files had at that moment, and only a clean exit
 * removes it. A start that finds the marker takes the previous run as crashed and copies what the
 * logs gained since those sizes into a dated crash file. The tests follow that cycle through clean
 * runs, a killed child process and odd marker contents, and also check that concurrent writers
 * never mix their lines.
 */
#include "app/Log.h"
#include "common/Files.h"
#include "common/Format.h"
#include "common/Strings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

std::string crashFileName() { return "crashlog_" + formatLocalTime("%y-%m-%d") + ".txt"; }

}  // namespace

TEST(AppLog, FirstRunWritesHeaderAndMarker) {
    TempDir dir;
    {
        AppLog log(dir.path());
        log.openLogs();
        EXPECT_FALSE(log.previousRunCrashed());
        // Both sizes are 0 although a header goes into the log: the marker holds the sizes from
        // before this run wrote anything.
        EXPECT_EQ(readFileToString(dir.file("crashlog.txt")),
                  "<logsize>0</logsize><logdbsize>0</logdbsize>");
        EXPECT_FALSE(fileExists(dir.file(crashFileName())));

        log.log("first line");
        log.log("second line");
        // The marker goes only by this call. Merely destroying the log leaves it, which the
        // killed-run test relies on for its second start.
        log.removeCrashMarker();
    }
    EXPECT_FALSE(fileExists(dir.file("crashlog.txt")));

    std::string text = readFileToString(dir.file("log_dx.txt"));
    std::regex header(
        "--- Log Start \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d - Build C: \\d{4}-\\d\\d-\\d\\d "
        "\\d\\d:\\d\\d - Build M: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d ---\r\n"
        "first line\r\nsecond line\r\n");
    EXPECT_TRUE(std::regex_match(text, header)) << text;

    // A second clean run appends one more header; the log is never truncated.
    {
        AppLog log(dir.path());
        log.openLogs();
        log.log("third");
        log.removeCrashMarker();
    }
    std::string again = readFileToString(dir.file("log_dx.txt"));
    EXPECT_EQ(again.compare(0, text.size(), text), 0);
    EXPECT_EQ(splitString(again, "--- Log Start ").size(), 3u);  // '' + two runs
}

TEST(AppLog, ConcurrentCallsWriteWholeLines) {
    TempDir dir;
    // openLogs is not called here, yet the file still begins with a header.
    AppLog log(dir.path());
    const int kThreads = 8, kCalls = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kCalls; ++i)
                log.log("thread " + std::to_string(t) + " line " + std::to_string(i) +
                        " with some text to make torn writes likely");
        });
    }
    for (auto& th : threads) th.join();

    TextList lines = splitString(readFileToString(dir.file("log_dx.txt")), "\r\n");
    // One header plus 8 * 1000 lines is 8001, so the split yields no empty piece after the last
    // line end.
    ASSERT_EQ(lines.size(), 1u + kThreads * kCalls);
    EXPECT_TRUE(startsWith(lines[0], "--- Log Start "));
    std::regex whole("thread [0-7] line \\d+ with some text to make torn writes likely");
    std::vector<int> next(kThreads, 0);
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << "line " << i << ": " << lines[i];
        // "thread " is seven characters long, so index 7 is the thread's single digit.
        int t = lines[i][7] - '0';
        // Each thread's lines stay in its own order.
        EXPECT_EQ(parseInt(lines[i].substr(lines[i].find("line ") + 5)), next[t]++);
    }
}

TEST(AppLog, KilledRunLeavesMarkerAndNextStartCopiesTails) {
    TempDir dir;
    // An earlier, clean run's log: its bytes must not be copied.
    const std::string earlier = "an earlier run\r\n";
    ASSERT_TRUE(writeFileAtomic(dir.file("log_dx.txt"), earlier));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AppLog log(dir.path());
        log.openLogs();
        log.log("line before the crash");
        writeFileAtomic(dir.file("dblogfile.txt"), "SQL Error: x\n");
        // The byte tells the parent that both files are written; the pause then keeps the log
        // alive, without a clean exit, until the kill.
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    close(ready[0]);
    close(ready[1]);

    // The marker still has the sizes from the child's start: 16 bytes of earlier log, and 0 for
    // the database log, which did not exist yet.
    EXPECT_EQ(readFileToString(dir.file("crashlog.txt")),
              "<logsize>" + std::to_string(earlier.size()) +
                  "</logsize><logdbsize>0</logdbsize>");

    // Read from byte 16 on, and before the loop, because each new start appends to this log.
    std::string crashedRun = readFileToString(dir.file("log_dx.txt"), earlier.size());
    for (int start = 0; start < 2; ++start) {
        AppLog log(dir.path());
        // Switched off first, so that finding it on afterwards shows that openLogs enables it
        // after a crash.
        log.setDetailed(false);
        log.openLogs();
        EXPECT_TRUE(log.previousRunCrashed());
        EXPECT_TRUE(log.detailed());
        // The second start finds the marker this start rewrote (it did not exit
        // cleanly either) and appends to the same dated file.
    }
    std::string expectedOnce = crashedRun + "\n\n" + "SQL Error: x\n" + "\n\n";
    std::string crash = readFileToString(dir.file(crashFileName()));
    // Only the beginning is compared, since the second start has added its own copy behind the
    // first.
    EXPECT_TRUE(startsWith(crash, expectedOnce)) << crash;
    EXPECT_TRUE(crash.find("line before the crash") != std::string::npos);
}

TEST(AppLog, MarkerOffsetsBeyondTheLogContributeNothing) {
    TempDir dir;
    ASSERT_TRUE(writeFileAtomic(dir.file("log_dx.txt"), std::string(1500, 'x')));
    struct Case {
        const char* marker;
        size_t expectedLogBytes;
    } cases[] = {
        {"<logsize>1000</logsize><logdbsize>0</logdbsize>", 500},
        {"<logsize>1500</logsize><logdbsize>0</logdbsize>", 0},
        {"<logsize>9999</logsize><logdbsize>0</logdbsize>", 0},
        {"garbage", 1500},  // unreadable values count as 0
    };
    for (const Case& c : cases) {
        // Each case needs its own folder, as a start changes the log and the marker and appends to
        // the crash file.
        TempDir run;
        ASSERT_TRUE(copyFile(dir.file("log_dx.txt"), run.file("log_dx.txt")));
        ASSERT_TRUE(writeFileAtomic(run.file("crashlog.txt"), c.marker));
        AppLog log(run.path());
        log.openLogs();
        // With marker 1000, 1500 - 1000 = 500 bytes are copied. The new run's header is not among
        // them, and the missing database log adds nothing between the two pairs of newlines.
        EXPECT_EQ(readFileToString(run.file(crashFileName())),
                  std::string(c.expectedLogBytes, 'x') + "\n\n\n\n")
            << c.marker;
    }
}
