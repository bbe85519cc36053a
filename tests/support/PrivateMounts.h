#pragma once
// Tests that mount and unmount run themselves again inside a private mount namespace (as
// root, with unshare), where their mounts never touch the machine's; the outer run reports
// the inner one's result.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/OwnProcess.h"
#include "tests/support/TestSupport.h"

namespace testsupport {

struct PrivateMountsRun {
    bool inside = false;       // this is the run inside the namespace: the test goes on
    bool unavailable = false;  // no private namespace can be had here
    int status = -1;
    std::string output;
};

// Starts the current test again in a private mount namespace, unless this is that run.
inline PrivateMountsRun runInPrivateMounts() {
    PrivateMountsRun run;
    if (std::getenv("CVN_IN_PRIVATE_MOUNTS")) {
        run.inside = true;
        return run;
    }
    run.output = runCommand(
        "CVN_IN_PRIVATE_MOUNTS=1 unshare -m --propagation private " + currentTestAgain() + " 2>&1",
        &run.status);
    run.unavailable = run.output.find("unshare failed") != std::string::npos ||
                      run.output.find("unshare:") != std::string::npos;
    return run;
}

}  // namespace testsupport

// In a test body: outside the namespace, runs the test inside it, reports that run and
// returns; inside, goes on with the test.
#define CVN_RUN_IN_PRIVATE_MOUNTS()                                                         \
    do {                                                                                    \
        const ::testsupport::PrivateMountsRun cvnRun = ::testsupport::runInPrivateMounts(); \
        if (!cvnRun.inside) {                                                               \
            if (cvnRun.unavailable)                                                         \
                GTEST_SKIP() << "no private mount namespace here: " << cvnRun.output;       \
            CVN_REPORT_THE_OTHER_RUN(cvnRun.status, cvnRun.output);                         \
        }                                                                                   \
    } while (0)
