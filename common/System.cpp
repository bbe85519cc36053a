#include "common/System.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/Files.h"
#include "platform/shell/XdgDirs.h"

namespace {

// A small text file of /proc or /sys, whose reported size means nothing; trailing
// white space cut. Empty when unreadable.
std::string readSystemFile(const std::string& path, size_t limit = 1 << 20) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buffer[4096];
    while (text.size() < limit) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.pop_back();
    }
    return text;
}

// A whole non-negative decimal number, or -1.
long long parseCount(const std::string& text) {
    if (text.empty() || text.size() > 18) return -1;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// --- battery ------------------------------------------------------------------------

struct LevelWord {
    const char* word;
    float level;
};
// capacity_level words of batteries that report no percentage.
constexpr LevelWord kLevelWords[] = {
    {"Full", 1.0f}, {"High", 1.0f}, {"Normal", 1.0f}, {"Low", 0.25f}, {"Critical", 0.05f},
};

// The level of one battery, or a negative value when it reports nothing usable.
float batteryLevel(const std::string& folder) {
    long long capacity = parseCount(readSystemFile(folder + "/capacity"));
    if (capacity >= 0) return static_cast<float>(std::min(capacity, 100LL)) / 100.0f;
    // Without a percentage: what is left of the full charge, in energy or in charge.
    for (const char* unit : {"energy", "charge"}) {
        long long now = parseCount(readSystemFile(folder + "/" + unit + "_now"));
        long long full = parseCount(readSystemFile(folder + "/" + unit + "_full"));
        if (now >= 0 && full > 0) {
            return static_cast<float>(std::min(now, full)) / static_cast<float>(full);
        }
    }
    std::string word = readSystemFile(folder + "/capacity_level");
    for (const LevelWord& entry : kLevelWords) {
        if (word == entry.word) return entry.level;
    }
    return -1.0f;
}

// --- key names ------------------------------------------------------------------------

struct KeyName {
    unsigned code;
    const char* name;
};
constexpr KeyName kKeyNames[] = {
    {0x70, "F1"},    {0x71, "F2"},     {0x72, "F3"},   {0x73, "F4"},    {0x74, "F5"},
    {0x75, "F6"},    {0x76, "F7"},     {0x77, "F8"},   {0x78, "F9"},    {0x79, "F10"},
    {0x7A, "F11"},   {0x7B, "F12"},    {0x11, "CTRL"}, {0x0D, "ENTER"}, {0x10, "SHIFT"},
    {0x20, "SPACE"}, {0x1B, "ESCAPE"}, {0x25, "LEFT"}, {0x27, "RIGHT"}, {0x26, "UP"},
    {0x28, "DOWN"},  {0x24, "HOME"},   {0x2E, "DEL"},  {0x08, "BACK"},  {0x22, "PGDN"},
    {0x21, "PGUP"},  {0x23, "END"},    {0x12, "ALT"},  {0x09, "TAB"},   {0x2D, "INSERT"},
    {0x13, "PAUSE"}, {0x60, "NUM0"},   {0x61, "NUM1"}, {0x62, "NUM2"},  {0x63, "NUM3"},
    {0x64, "NUM4"},  {0x65, "NUM5"},   {0x66, "NUM6"}, {0x67, "NUM7"},  {0x68, "NUM8"},
    {0x69, "NUM9"},  {0x6D, "NUM-"},   {0x6A, "NUM*"}, {0x6F, "NUM/"},  {0x6B, "NUM+"},
    {0x6E, "NUM."},
};
// The punctuation keys name the character they type on a US layout, the layout the
// shortcut files were written with.
constexpr KeyName kPunctuationKeys[] = {
    {0xBA, ";"}, {0xBB, "="}, {0xBC, ","},  {0xBD, "-"}, {0xBE, "."}, {0xBF, "/"},
    {0xC0, "`"}, {0xDB, "["}, {0xDC, "\\"}, {0xDD, "]"}, {0xDE, "'"},
};

// --- mount points -----------------------------------------------------------------------

// Mount points in mountinfo write space, tab, newline and backslash as \ooo.
std::string unescapeMountPoint(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                        (text[i + 3] - '0'));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

// The path made absolute with links resolved as far as it exists, so that a link
// into another mount counts for that mount.
std::string resolveExisting(const std::string& path) {
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr) return path;
        absolute = std::string(cwd) + "/" + path;
    }
    std::string head = absolute;
    std::string tail;
    while (true) {
        char resolved[PATH_MAX];
        if (realpath(head.c_str(), resolved) != nullptr) {
            std::string result = resolved;
            if (result == "/" && !tail.empty()) return tail;
            return result + tail;
        }
        size_t slash = head.find_last_of('/');
        if (slash == std::string::npos || head == "/") return absolute;
        tail = head.substr(slash) + tail;
        head = slash == 0 ? std::string("/") : head.substr(0, slash);
    }
}

bool isUnderMountPoint(const std::string& path, const std::string& mountPoint) {
    if (mountPoint == "/") return true;
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// --- started programs ------------------------------------------------------------------

// Programs started for the desktop are not waited on; each call collects the ones
// that ended meanwhile, so none stays a zombie for long.
std::mutex startedMutex;
std::vector<pid_t> startedPrograms;

void collectEndedPrograms() {
    std::lock_guard<std::mutex> lock(startedMutex);
    std::erase_if(startedPrograms, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

}  // namespace

int getProcessorCount() {
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(std::min(count, static_cast<long>(INT_MAX))) : 1;
}

int getTotalMemoryMb() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    unsigned long long megabytes = 0;
    if (pages > 0 && pageSize > 0) {
        megabytes =
            (static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize)) >>
            20;
    } else {
        std::string meminfo = readSystemFile("/proc/meminfo");
        size_t at = meminfo.find("MemTotal:");
        if (at == std::string::npos) return 0;
        megabytes = std::strtoull(meminfo.c_str() + at + 9, nullptr, 10) >> 10;  // kB
    }
    return static_cast<int>(std::min(megabytes, static_cast<unsigned long long>(INT_MAX)));
}

float getBatteryLevel() {
    return getBatteryLevelFrom("/sys/class/power_supply");
}

float getBatteryLevelFrom(const std::string& powerSupplyRoot) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(powerSupplyRoot.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    // Sorted, so that "the first battery" is BAT0 before BAT1 whatever the directory order.
    std::sort(names.begin(), names.end());
    bool mainsOnline = false;
    bool mainsOffline = false;
    for (const std::string& name : names) {
        const std::string folder = powerSupplyRoot + "/" + name;
        const std::string type = readSystemFile(folder + "/type");
        if (type == "Battery") {
            // Batteries of mice, keyboards and pads say "Device"; they do not run us.
            if (readSystemFile(folder + "/scope") == "Device") continue;
            float level = batteryLevel(folder);
            if (level >= 0.0f) return level;
        } else if (type == "Mains") {
            long long online = parseCount(readSystemFile(folder + "/online"));
            if (online > 0) mainsOnline = true;
            if (online == 0) mainsOffline = true;
        }
    }
    return mainsOffline && !mainsOnline ? 0.5f : 1.0f;
}

double getWindowsVersion() {
    return 10.0;
}

std::string getKeyName(unsigned keyCode) {
    for (const KeyName& key : kKeyNames) {
        if (key.code == keyCode) return key.name;
    }
    if (keyCode >= 0x61 && keyCode <= 0x7A) return std::string(1, static_cast<char>(keyCode));
    if (keyCode >= 'A' && keyCode <= 'Z') return std::string(1, static_cast<char>(keyCode + 32));
    if (keyCode >= '0' && keyCode <= '9') return std::string(1, static_cast<char>(keyCode));
    for (const KeyName& key : kPunctuationKeys) {
        if (key.code == keyCode) return key.name;
    }
    return std::string();
}

std::string getLocalAppDataFolder() {
    std::string folder = getXdgDataHome();
    // Only without any home folder: somewhere writable rather than nothing.
    return folder.empty() ? std::string("/tmp") : folder;
}

std::string getMusicFolder() {
    std::string folder = getXdgUserDir("MUSIC");
    if (!folder.empty()) return folder;
    std::string home = getHomeFolder();
    return home.empty() ? std::string() : (home == "/" ? "" : home) + "/Music";
}

std::string getProgramPath() {
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a program file replaced while it runs.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::string getProgramFolder() {
    std::string path = getProgramPath();
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::vector<MountEntry> parseMountTable(const std::string& table) {
    std::vector<MountEntry> mounts;
    size_t lineStart = 0;
    while (lineStart < table.size()) {
        size_t lineEnd = table.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = table.size();
        // Fields: id, parent id, major:minor, root, mount point, options, optional
        // fields, "-", file-system type, source, super options.
        std::vector<std::string> fields;
        size_t at = lineStart;
        while (at < lineEnd) {
            size_t end = std::min(table.find(' ', at), lineEnd);
            fields.push_back(table.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() >= 5) {
            MountEntry entry;
            entry.mountPoint = unescapeMountPoint(fields[4]);
            for (size_t i = 5; i + 1 < fields.size(); ++i) {
                if (fields[i] != "-") continue;
                entry.fsType = fields[i + 1];
                if (i + 2 < fields.size()) entry.source = unescapeMountPoint(fields[i + 2]);
                break;
            }
            mounts.push_back(std::move(entry));
        }
        lineStart = lineEnd + 1;
    }
    return mounts;
}

std::vector<MountEntry> readMountTable() {
    return parseMountTable(readSystemFile("/proc/self/mountinfo", 16 << 20));
}

std::string getPathRoot(const std::string& path) {
    if (path.empty()) return std::string();
    const std::string resolved = resolveExisting(path);
    std::string best = "/";
    for (const MountEntry& m : readMountTable()) {
        if (m.mountPoint.size() > best.size() && isUnderMountPoint(resolved, m.mountPoint))
            best = m.mountPoint;
    }
    return best;
}

bool showInExplorer(const std::string& folder, const std::string& file) {
    std::string target = folder;
    if (!file.empty() && fileExists(file)) {
        // The file manager opens the folder that holds the file.
        size_t slash = file.find_last_of('/');
        target = slash == std::string::npos ? std::string(".")
                 : slash == 0               ? std::string("/")
                                            : file.substr(0, slash);
    }
    if (target.empty()) return false;
    // A name starting with '-' would be read as an option.
    if (target[0] == '-') target = "./" + target;

    collectEndedPrograms();
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    // The program gets default signal handling and no blocked signals, whatever
    // the calling thread had.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The path is one argument of its own: no shell ever reads it.
    std::string program = "xdg-open";
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    int result = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;
    std::lock_guard<std::mutex> lock(startedMutex);
    startedPrograms.push_back(pid);
    return true;
}
