#pragma once
// The drives of the folder tree: the mount points that hold media, with their kind and
// volume label. Pseudo file systems and loop devices are left out.
#include <functional>
#include <string>
#include <vector>

#include "browser/BrowserPanes.h"
#include "common/System.h"

namespace corvane {

// What the table asks of the system, so tests can stand in for it.
struct DriveProbe {
    // "sdb" for "/dev/sdb1": true when /sys/block/<disk>/removable holds "1".
    std::function<bool(const std::string& disk)> isRemovable;
    // The label of a device ("/dev/sdb1"), from /dev/disk/by-label; empty when none.
    std::function<std::string(const std::string& device)> labelOf;
};

DriveProbe systemDriveProbe();

// Drives in mount-table order. CD drives are listed as their "cdda:" root.
std::vector<BrowserDrive> buildDriveTable(const std::vector<MountEntry>& mounts,
                                          const DriveProbe& probe);

}  // namespace corvane
