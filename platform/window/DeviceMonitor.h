#pragma once
// Disks and devices coming and going, as window messages: libmount's monitor of the
// mount table reports file systems mounted or unmounted under /media, /run/media and /mnt
// (a DeviceChange message whose text is "arrived||" or "removed||" + the mount point +
// "/"), and a libudev monitor of the sound, hidraw and usb subsystems reports a change of
// the device set once per burst of events (a DeviceChange message with tag
// kDeviceNodesChanged). Both are watched through their descriptors, polled at every
// peekMessage without waiting; nothing rereads the mount table unless it changed.
//
// UI thread (polled by the window layer).
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/window/WindowSystem.h"

namespace win {

constexpr uint32_t kVolumeChanged = 1;
constexpr uint32_t kDeviceNodesChanged = 2;

// The mount points of a mount table that removable disks use.
bool isRemovableMountPoint(const std::string& mountPoint);

// The "arrived||" and "removed||" texts between two sets of mount points, removals first.
std::vector<std::string> mountChanges(const std::set<std::string>& before,
                                      const std::set<std::string>& after);

class DeviceMonitor : public MessageSource {
public:
    // Starts both monitors; what cannot be started is logged and left out.
    explicit DeviceMonitor(LogFunction log = nullptr);
    ~DeviceMonitor() override;
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    void poll(WindowSystem& system) override;
    // Waits until either monitor has something to read; false when the time ran out.
    bool wait(int timeoutMs) const;

    bool watchingMounts() const { return mountMonitor_ != nullptr; }
    bool watchingDevices() const { return udevMonitor_ != nullptr; }
    // A burst of device events ends after this long without one.
    static constexpr double kBurstQuietMs = 300;

private:
    std::set<std::string> readRemovableMounts() const;

    LogFunction log_;
    void* mountMonitor_ = nullptr;  // libmnt_monitor*
    std::set<std::string> mounts_;
    void* udev_ = nullptr;         // udev*
    void* udevMonitor_ = nullptr;  // udev_monitor*
    bool burst_ = false;
    double lastDeviceEventMs_ = 0;
};

}  // namespace win
