/*
 * Checks the way from mount table text to the browser's list of drives. parseMountTable turns the
 * text into entries, and buildDriveTable picks and sorts them by kind, asking the DriveProbe
 * callbacks where the entry does not settle it. The first test uses fixed text and fake callbacks,
 * the second the mount table of the running machine.
 */
#include <gtest/gtest.h>

#include "browser/DriveTable.h"

using namespace corvane;

TEST(DriveTable, MountInfoToDrives) {
    // Real mountinfo lines (blank in a mount point written as \040).
    const std::string mountinfo =
        "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "24 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw\n"
        "40 22 8:17 / /media/dj/My\\040Stick rw,nosuid shared:30 - vfat /dev/sdb1 rw\n"
        "41 22 7:3 / /snap/core/1 ro shared:31 - squashfs /dev/loop3 ro\n"
        "42 22 0:50 / /mnt/nas rw shared:32 - nfs4 nas:/music rw\n"
        "43 22 11:0 / /media/dj/CD ro shared:33 - iso9660 /dev/sr0 ro\n"
        "44 22 8:1 / /data rw shared:34 - ext4 /dev/sda1 rw\n";
    std::vector<MountEntry> mounts = parseMountTable(mountinfo);
    ASSERT_EQ(mounts.size(), 8u);
    EXPECT_EQ(mounts[3].mountPoint, "/media/dj/My Stick");
    EXPECT_EQ(mounts[3].source, "/dev/sdb1");
    EXPECT_EQ(mounts[3].fsType, "vfat");

    DriveProbe probe;
    std::vector<std::string> asked;
    probe.isRemovable = [&](const std::string& disk) {
        asked.push_back(disk);
        return disk == "sdb";
    };
    probe.labelOf = [](const std::string& device) {
        return device == "/dev/sda1" ? std::string("Data") : std::string();
    };
    std::vector<BrowserDrive> drives = buildDriveTable(mounts, probe);
    // Eight mounts leave five drives: proc, devtmpfs and the squashfs loop mount give none.
    ASSERT_EQ(drives.size(), 5u);
    EXPECT_EQ(drives[0].root, "/");
    EXPECT_EQ(drives[0].kind, BrowserDrive::Fixed);
    EXPECT_EQ(drives[1].root, "/media/dj/My Stick/");
    EXPECT_EQ(drives[1].kind, BrowserDrive::Removable);
    EXPECT_EQ(drives[2].kind, BrowserDrive::Network);
    EXPECT_EQ(drives[3].root, "cdda:/dev/sr0/");
    EXPECT_EQ(drives[3].kind, BrowserDrive::CdRom);
    EXPECT_EQ(drives[4].label, "Data");
    // Removability is asked of the whole disk, so the partition ending is cut: nvme0n1p2 becomes
    // nvme0n1, sdb1 becomes sdb. The NFS and CD mounts get their kind without a question.
    EXPECT_EQ(asked, (std::vector<std::string>{"nvme0n1", "sdb", "sda"}));
}

TEST(DriveTable, TheProcessTableHoldsTheRoot) {
    std::vector<MountEntry> mounts = readMountTable();
    bool root = false;
    for (const MountEntry& m : mounts) root = root || m.mountPoint == "/";
    EXPECT_TRUE(root);
    EXPECT_EQ(getPathRoot("/"), "/");
}
