#pragma once
// Questions to the operating system: processors, memory, battery, folders, keys,
// mount points, and handing a folder to the desktop's file manager.
#include <cstdint>
#include <string>
#include <vector>

// Logical processors online (sysconf).
int getProcessorCount();
int getTotalMemoryMb();
// 0..1. Read from /sys/class/power_supply (root overridable for tests): the first
// battery's capacity; mains only, or nothing known, gives 1.0; a battery without a
// capacity reading falls back to its level word.
float getBatteryLevel();
float getBatteryLevelFrom(const std::string& powerSupplyRoot);
// The platform level the callers gate newer facilities on (they test > 6.08). Every
// facility they gate is present here.
double getWindowsVersion();
// Display name of a key code, as the controller and keyboard files store them.
std::string getKeyName(unsigned keyCode);
// $XDG_DATA_HOME, else ~/.local/share; never a trailing '/'. The user data folder is
// this folder + "/Corvane".
std::string getLocalAppDataFolder();
// The user's music folder (XDG user dirs), else ~/Music.
std::string getMusicFolder();
// Where the running program lives (the folder of /proc/self/exe), without a trailing '/'.
std::string getProgramFolder();
std::string getProgramPath();
// The mount point that holds the path (from /proc/self/mountinfo): the path's root.
std::string getPathRoot(const std::string& path);
// One line of /proc/self/mountinfo: where, what (the mount source, such as "/dev/sdb1"
// or "server:/share") and the file-system type.
struct MountEntry {
    std::string mountPoint;
    std::string source;
    std::string fsType;
};
// The mounts of a mountinfo text in file order (readMountTable reads the process's own).
std::vector<MountEntry> parseMountTable(const std::string& mountinfo);
std::vector<MountEntry> readMountTable();
// Opens the folder (or the folder holding file) in the desktop's file manager through
// xdg-open, started directly with its argument, never through a shell.
bool showInExplorer(const std::string& folder, const std::string& file);
