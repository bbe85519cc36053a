// The real monitors: a tmpfs mounted and unmounted under /media in a private mount
// namespace of this test's own, and a hidraw device added in a umockdev testbed. Each runs
// in a copy of this test program started inside the namespace or the testbed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/TestSupport.h"
#include "platform/window/DeviceMonitor.h"
#include "platform/window/HeadlessWindowSystem.h"

namespace {

std::string selfPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The DeviceChange messages that arrive within the time, waiting on the monitors.
std::vector<win::Message> collect(win::DeviceMonitor& monitor, win::HeadlessWindowSystem& ws,
                                  size_t wanted, int timeoutMs) {
    std::vector<win::Message> seen;
    for (int waited = 0; seen.size() < wanted && waited < timeoutMs; waited += 50) {
        monitor.wait(50);
        win::Message m;
        while (ws.peekMessage(m, true))
            if (m.kind == win::MessageKind::DeviceChange) seen.push_back(m);
    }
    return seen;
}

}  // namespace

TEST(DeviceMonitorReal, TmpfsUnderMediaGivesOneArrivalAndOneRemoval) {
    if (!std::getenv("CVN_IN_PRIVATE_MOUNTS")) {
        int status = 1;
        const std::string out = testsupport::runCommand(
            "CVN_IN_PRIVATE_MOUNTS=1 unshare -m --propagation private " + selfPath() +
                " --gtest_filter=DeviceMonitorReal.TmpfsUnderMediaGivesOneArrivalAndOneRemoval 2>&1",
            &status);
        if (out.find("unshare failed") != std::string::npos ||
            out.find("unshare:") != std::string::npos)
            GTEST_SKIP() << "no private mount namespace here: " << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    win::HeadlessWindowSystem ws;
    win::DeviceMonitor monitor;
    ASSERT_TRUE(monitor.watchingMounts());
    ws.addMessageSource(&monitor);
    const std::string point = "/media/cvn-test-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    ASSERT_EQ(mount("none", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    std::vector<win::Message> arrived = collect(monitor, ws, 1, 5000);
    ASSERT_EQ(umount(point.c_str()), 0);
    std::vector<win::Message> removed = collect(monitor, ws, 1, 5000);
    rmdir(point.c_str());
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].tag, win::kVolumeChanged);
    EXPECT_EQ(arrived[0].text, "arrived||" + point + "/");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].text, "removed||" + point + "/");
    // Nothing more comes of it.
    EXPECT_TRUE(collect(monitor, ws, 1, 300).empty());
}
