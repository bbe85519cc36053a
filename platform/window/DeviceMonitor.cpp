/*
 * Turns changes of the mount table and of the device set into posted DeviceChange messages. The
 * constructor opens the two monitors independently and takes a first snapshot of the removable
 * mounts. Each poll() drains what is pending without blocking, compares a fresh snapshot with the
 * stored one, and holds device events back until they fall quiet. wait() sleeps on the same
 * descriptors but consumes nothing, so a poll() has to follow it to read the events.
 */
#include "platform/window/DeviceMonitor.h"

#include <libmount.h>
#include <libudev.h>
#include <poll.h>

namespace win {

namespace {

// Subsystems whose devices the program lists: sound cards and MIDI ports, HID
// controllers, and the USB devices they hang on.
constexpr const char* kWatchedSubsystems[] = {"sound", "hidraw", "usb"};

bool under(const std::string& path, const std::string& root) {
    // The slash test keeps the root itself and its look-alikes out: "/media/usb" is under
    // "/media", while "/media" and "/media2/usb" are not.
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

}  // namespace

bool isRemovableMountPoint(const std::string& mountPoint) {
    return under(mountPoint, "/media") || under(mountPoint, "/run/media") ||
           under(mountPoint, "/mnt");
}

std::vector<std::string> mountChanges(const std::set<std::string>& before,
                                      const std::set<std::string>& after) {
    std::vector<std::string> changes;
    // A mount point in both sets yields nothing: going from {/mnt/a, /mnt/b} to {/mnt/b, /mnt/c}
    // gives "removed||/mnt/a/", then "arrived||/mnt/c/".
    for (const std::string& m : before)
        if (!after.count(m)) changes.push_back("removed||" + m + "/");
    for (const std::string& m : after)
        if (!before.count(m)) changes.push_back("arrived||" + m + "/");
    return changes;
}

DeviceMonitor::DeviceMonitor(LogFunction log) : log_(std::move(log)) {
    libmnt_monitor* mn = mnt_new_monitor();
    if (mn && mnt_monitor_enable_kernel(mn, 1) == 0 && mnt_monitor_get_fd(mn) >= 0) {
        mountMonitor_ = mn;
        // Read once the monitor is live, so a mount made after this read still raises a change.
        // One made just before it is already in the set and compares as unchanged.
        mounts_ = readRemovableMounts();
    } else {
        if (mn) mnt_unref_monitor(mn);
        if (log_) log_("The mount table cannot be watched: disks are not reported");
    }
    udev* u = udev_new();
    udev_monitor* um = u ? udev_monitor_new_from_netlink(u, "udev") : nullptr;
    // Once ok turns false the remaining udev calls are skipped, so a null um is never passed on.
    // The filters go in before receiving is enabled, which is what puts them into effect.
    bool ok = um != nullptr;
    for (const char* s : kWatchedSubsystems)
        ok = ok && udev_monitor_filter_add_match_subsystem_devtype(um, s, nullptr) >= 0;
    ok = ok && udev_monitor_enable_receiving(um) >= 0;
    if (ok) {
        udev_ = u;
        udevMonitor_ = um;
    } else {
        if (um) udev_monitor_unref(um);
        if (u) udev_unref(u);
        if (log_) log_("Device events cannot be watched: plugged devices are not reported");
    }
}

DeviceMonitor::~DeviceMonitor() {
    if (mountMonitor_) mnt_unref_monitor(static_cast<libmnt_monitor*>(mountMonitor_));
    if (udevMonitor_) udev_monitor_unref(static_cast<udev_monitor*>(udevMonitor_));
    if (udev_) udev_unref(static_cast<udev*>(udev_));
}

std::set<std::string> DeviceMonitor::readRemovableMounts() const {
    std::set<std::string> found;
    libmnt_table* table = mnt_new_table_from_file("/proc/self/mountinfo");
    if (!table) return found;
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table, it, &fs) == 0) {
        const char* target = mnt_fs_get_target(fs);
        // Being a set, this counts several mounts stacked on one target once.
        if (target && isRemovableMountPoint(target)) found.insert(target);
    }
    mnt_free_iter(it);
    mnt_unref_table(table);
    return found;
}

bool DeviceMonitor::wait(int timeoutMs) const {
    pollfd fds[2];
    nfds_t n = 0;
    if (mountMonitor_)
        fds[n++] = {mnt_monitor_get_fd(static_cast<libmnt_monitor*>(mountMonitor_)), POLLIN, 0};
    if (udevMonitor_)
        fds[n++] = {udev_monitor_get_fd(static_cast<udev_monitor*>(udevMonitor_)), POLLIN, 0};
    // With neither monitor running this returns false at once instead of sleeping. A poll cut
    // short by a signal returns -1 and also reads as false.
    return n > 0 && ::poll(fds, n, timeoutMs) > 0;
}

void DeviceMonitor::poll(WindowSystem& system) {
    if (mountMonitor_) {
        auto* mn = static_cast<libmnt_monitor*>(mountMonitor_);
        bool changed = false;
        const char* file = nullptr;
        int type = 0;
        // Non-blocking: 0 for each pending change, 1 when none is left.
        while (mnt_monitor_next_change(mn, &file, &type) == 0) changed = true;
        if (changed) {
            std::set<std::string> now = readRemovableMounts();
            // The comparison is with the set seen at the last change, so a disk mounted and
            // unmounted between two polls posts nothing.
            for (const std::string& text : mountChanges(mounts_, now)) {
                Message m;
                m.kind = MessageKind::DeviceChange;
                m.tag = kVolumeChanged;
                m.text = text;
                system.postMessage(m);
            }
            mounts_ = std::move(now);
        }
    }
    if (udevMonitor_) {
        auto* um = static_cast<udev_monitor*>(udevMonitor_);
        // The monitor's socket does not block: receive_device returns null when empty.
        while (udev_device* d = udev_monitor_receive_device(um)) {
            udev_device_unref(d);
            burst_ = true;
            // The time is when the event was read, and each further event restarts the quiet
            // period.
            lastDeviceEventMs_ = system.nowMs();
        }
        // Events read at 1000 and 1200 ms give one message, at the first poll from 1500 ms on.
        // wait() does not wake for this deadline, so poll() must be called again after the last
        // event.
        if (burst_ && system.nowMs() - lastDeviceEventMs_ >= kBurstQuietMs) {
            burst_ = false;
            Message m;
            m.kind = MessageKind::DeviceChange;
            m.tag = kDeviceNodesChanged;
            system.postMessage(m);
        }
    }
}

}  // namespace win
