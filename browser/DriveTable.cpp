#include "browser/DriveTable.h"

#include <filesystem>

#include "common/Files.h"
#include "common/Strings.h"

namespace corvane {

namespace {

bool isNetworkType(const std::string& type) {
    static const char* const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs",
                                         "davfs", "fuse.davfs", "9p", "afs", "ceph", "glusterfs",
                                         "fuse.glusterfs"};
    for (const char* t : kTypes)
        if (type == t) return true;
    return false;
}

// "sdb" for "/dev/sdb1", "nvme0n1" for "/dev/nvme0n1p2", "mmcblk0" for "/dev/mmcblk0p1".
std::string diskOf(const std::string& device) {
    std::string name = device.substr(device.find_last_of('/') + 1);
    size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') --end;
    bool partitionSuffix = (startsWith(name, "nvme") || startsWith(name, "mmcblk")) &&
                           end > 0 && end < name.size() && name[end - 1] == 'p';
    if (partitionSuffix) return name.substr(0, end - 1);
    if (startsWith(name, "nvme") || startsWith(name, "mmcblk")) return name;
    return name.substr(0, end);
}

std::string withSlash(const std::string& path) { return endsWith(path, "/") ? path : path + "/"; }

}  // namespace

DriveProbe systemDriveProbe() {
    DriveProbe probe;
    probe.isRemovable = [](const std::string& disk) {
        return trimSpaces(readFileToString("/sys/block/" + disk + "/removable")).rfind('1', 0) == 0;
    };
    probe.labelOf = [](const std::string& device) {
        std::error_code ec;
        std::filesystem::path target = std::filesystem::canonical(device, ec);
        if (ec) return std::string();
        for (const auto& link : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
            std::error_code linkError;
            if (std::filesystem::canonical(link.path(), linkError) == target && !linkError) {
                // udev writes blanks and other unsafe bytes as \xNN.
                std::string name = link.path().filename().string(), label;
                for (size_t i = 0; i < name.size(); ++i) {
                    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
                        label += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
                        i += 3;
                    } else {
                        label += name[i];
                    }
                }
                return label;
            }
        }
        return std::string();
    };
    return probe;
}

std::vector<BrowserDrive> buildDriveTable(const std::vector<MountEntry>& mounts,
                                          const DriveProbe& probe) {
    std::vector<BrowserDrive> drives;
    for (const MountEntry& m : mounts) {
        BrowserDrive drive;
        drive.root = withSlash(m.mountPoint);
        if (isNetworkType(m.fsType)) {
            drive.kind = BrowserDrive::Network;
        } else if (!startsWith(m.source, "/dev/") || startsWith(m.source, "/dev/loop")) {
            continue;  // pseudo file systems, snaps and images
        } else if (startsWith(m.source, "/dev/sr")) {
            drive.kind = BrowserDrive::CdRom;
            drive.root = "cdda:" + m.source + "/";
        } else {
            drive.kind = probe.isRemovable && probe.isRemovable(diskOf(m.source))
                             ? BrowserDrive::Removable
                             : BrowserDrive::Fixed;
            if (probe.labelOf) drive.label = probe.labelOf(m.source);
        }
        bool seen = false;
        for (const BrowserDrive& d : drives) seen = seen || d.root == drive.root;
        if (!seen) drives.push_back(std::move(drive));
    }
    return drives;
}

}  // namespace corvane
