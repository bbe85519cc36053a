// The real monitors: a tmpfs mounted and unmounted under /media in a private mount
// namespace of this test's own, and a hidraw device added in a umockdev testbed. Each runs
// in a copy of this test program started inside the namespace or the testbed.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "../support/PrivateMounts.h"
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
    CVN_RUN_IN_PRIVATE_MOUNTS();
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

#if CVN_HAVE_UMOCKDEV
#include <umockdev.h>

TEST(DeviceMonitorReal, HidrawDeviceAddedInATestbedGivesOneChange) {
    if (!std::getenv("CVN_IN_UMOCKDEV")) {
        int status = 1;
        testsupport::runCommand("command -v umockdev-run >/dev/null", &status);
        if (status != 0) GTEST_SKIP() << "umockdev is not installed";
        // The preloaded library comes before the sanitiser's runtime: its link-order check
        // is off for the copy.
        const std::string out = testsupport::runCommand(
            "CVN_IN_UMOCKDEV=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 "
            "umockdev-run -- " +
                selfPath() +
                " --gtest_filter=DeviceMonitorReal.HidrawDeviceAddedInATestbedGivesOneChange 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
        return;
    }
    ASSERT_TRUE(umockdev_in_mock_environment());
    UMockdevTestbed* testbed = umockdev_testbed_new();
    win::HeadlessWindowSystem ws;
    win::DeviceMonitor monitor;
    ASSERT_TRUE(monitor.watchingDevices());
    ws.addMessageSource(&monitor);
    gchar* device = umockdev_testbed_add_device(testbed, "hidraw", "hidraw0", nullptr, nullptr,
                                                nullptr);
    ASSERT_NE(device, nullptr);
    // One burst: the device arrives and changes at once.
    umockdev_testbed_uevent(testbed, device, "add");
    umockdev_testbed_uevent(testbed, device, "change");
    ASSERT_TRUE(monitor.wait(5000));
    win::Message m;
    for (int i = 0; i < 100 && ws.peekMessage(m, true);) ++i;  // reads the burst; nothing yet
    ws.setNow(ws.nowMs() + win::DeviceMonitor::kBurstQuietMs);
    std::vector<win::Message> seen;
    while (ws.peekMessage(m, true))
        if (m.kind == win::MessageKind::DeviceChange) seen.push_back(m);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tag, win::kDeviceNodesChanged);
    ws.setNow(ws.nowMs() + 10 * win::DeviceMonitor::kBurstQuietMs);
    EXPECT_FALSE(ws.peekMessage(m, true));  // the burst was reported once
    g_free(device);
    g_object_unref(testbed);
}
#endif
