#pragma once
// Tests that start SDL's video part on an X server of their own run in a process of their
// own: SDL's video part (and the GL driver it loads) stays up, connected to the first
// display it reached, until the process ends, while the test's X server ends with the
// test. A later test of the same process would reach a server that is gone (Xlib then
// ends the process), or the first test's server instead of its own. When this process
// runs other tests too (the program run whole), the test runs again alone in a child and
// the outer run reports that run's result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace testsupport {

// The command line that runs the current test again, alone, in a new process of this
// program.
inline std::string currentTestAgain() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    return "'" + std::string(self, n > 0 ? size_t(n) : 0) + "' --gtest_filter='" + name + "'";
}

struct OwnProcessRun {
    bool here = false;  // this process runs no other test: the test goes on
    int status = -1;
    std::string output;
};

// Starts the current test again, alone, in a child process, unless it is this process's
// only test.
inline OwnProcessRun runInOwnProcess() {
    OwnProcessRun run;
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        run.here = true;
        return run;
    }
    run.output = runCommand(currentTestAgain() + " --gtest_color=no 2>&1", &run.status);
    return run;
}

}  // namespace testsupport

// Reports the run of the current test in another process (its exit status and output) as
// this test's result, and returns from the test body: a skip there skips here.
#define CVN_REPORT_THE_OTHER_RUN(status, output)                                                 \
    do {                                                                                         \
        ASSERT_EQ(status, 0) << (output);                                                        \
        if ((output).find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << (output); \
        EXPECT_NE((output).find("[  PASSED  ] 1 test"), std::string::npos) << (output);          \
        return;                                                                                  \
    } while (0)

// In a test body: when the process runs other tests too, runs this one alone in a child,
// reports that run and returns; else goes on with the test.
#define CVN_IN_A_PROCESS_OF_ITS_OWN()                                                 \
    do {                                                                              \
        const ::testsupport::OwnProcessRun cvnOwn = ::testsupport::runInOwnProcess(); \
        if (!cvnOwn.here) CVN_REPORT_THE_OTHER_RUN(cvnOwn.status, cvnOwn.output);     \
    } while (0)
