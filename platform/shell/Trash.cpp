#include "platform/shell/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/shell/XdgDirs.h"

namespace {

// A name and its .trashinfo name must both fit the usual 255-byte name limit.
constexpr size_t kMaxTrashName = 255 - 10;
constexpr int kMaxNameAttempts = 10000;

bool makeFolders(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(path.substr(0, slash))) {
        return false;
    }
    // The trash holds what the user threw away: nobody else needs to see it.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Cuts a name to at most max bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The n-th candidate name for the item in the trash: "name", then "stem.2.ext" ...
// (the extension stays last so file managers still know the kind of file).
std::string candidateName(const std::string& name, int n) {
    size_t dot = name.find_last_of('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    std::string ext = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
    std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    if (ext.size() > 32) {  // an unusually long "extension" is part of the stem
        stem = name;
        ext.clear();
    }
    if (n == 1 && name.size() <= kMaxTrashName) return name;
    return cutUtf8(stem, kMaxTrashName - suffix.size() - ext.size()) + suffix + ext;
}

std::string deletionDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32];
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
        return std::string();
    }
    return text;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Moves without ever replacing an entry that appeared meanwhile. File systems that
// refuse the flag get a plain rename: the name was reserved by its .trashinfo.
bool moveNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

std::string getHomeTrashFolder() {
    std::string dataHome = getXdgDataHome();
    return dataHome.empty() ? std::string() : dataHome + "/Trash";
}

std::string encodeTrashInfoPath(const std::string& absolutePath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    for (unsigned char c : absolutePath) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 15];
        }
    }
    return result;
}

namespace {

// The device of the path, or of the nearest folder above it that exists.
bool deviceOf(std::string path, dev_t& device) {
    struct stat info {};
    for (;;) {
        if (stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return false;
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

// The top folder of the file system that holds the (resolved, absolute) folder: the
// highest folder above it on the same device.
std::string mountTopOf(const std::string& folder, dev_t device) {
    std::string top = folder;
    while (top != "/") {
        size_t slash = top.find_last_of('/');
        std::string up = slash == 0 ? std::string("/") : top.substr(0, slash);
        struct stat info {};
        if (stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
        top = up;
    }
    return top;
}

}  // namespace

std::string getTopTrashFolder(const std::string& topFolder) {
    const std::string base = topFolder == "/" ? std::string() : topFolder;
    const std::string uid = std::to_string(getuid());
    // An administrator's shared .Trash counts only as a real folder with the sticky bit,
    // so that nobody can swap it for a link into someone else's files.
    struct stat info {};
    const std::string shared = base + "/.Trash";
    if (lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX))
        return shared + "/" + uid;
    return base + "/.Trash-" + uid;
}

bool moveToTrash(const std::string& path) {
    std::string trash = getHomeTrashFolder();
    struct stat itemInfo {};
    if (lstat(path.c_str(), &itemInfo) != 0) return false;
    dev_t homeDevice{};
    if (!trash.empty() && deviceOf(trash, homeDevice) && homeDevice == itemInfo.st_dev)
        return moveToTrashFolder(path, trash);
    // Another file system: its own trash at its top folder, never a copy across.
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    size_t slash = item.find_last_of('/');
    std::string parent = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : item.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(parent.c_str(), resolved) == nullptr) return false;
    struct stat parentInfo {};
    if (stat(resolved, &parentInfo) != 0 || parentInfo.st_dev != itemInfo.st_dev) return false;
    return moveToTrashFolder(path, getTopTrashFolder(mountTopOf(resolved, itemInfo.st_dev)));
}

bool moveToTrashFolder(const std::string& path, const std::string& trashFolder) {
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    size_t slash = item.find_last_of('/');
    std::string name = slash == std::string::npos ? item : item.substr(slash + 1);
    std::string parent = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : item.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name == "/") return false;

    struct stat itemInfo {};
    if (lstat(item.c_str(), &itemInfo) != 0) return false;

    // The recorded path is absolute with the folder's links resolved, so a restore
    // finds the place again; the item itself may be a link and stays one.
    char resolved[PATH_MAX];
    if (realpath(parent.c_str(), resolved) == nullptr) return false;
    std::string folder = resolved;
    std::string absolute = folder == "/" ? "/" + name : folder + "/" + name;

    const std::string filesFolder = trashFolder + "/files";
    const std::string infoFolder = trashFolder + "/info";
    if (!makeFolders(filesFolder) || !makeFolders(infoFolder)) return false;

    const std::string contents = "[Trash Info]\nPath=" + encodeTrashInfoPath(absolute) +
                                 "\nDeletionDate=" + deletionDate() + "\n";
    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const std::string candidate = candidateName(name, n);
        const std::string target = filesFolder + "/" + candidate;
        const std::string infoPath = infoFolder + "/" + candidate + ".trashinfo";
        struct stat existing {};
        if (lstat(target.c_str(), &existing) == 0) continue;
        // The .trashinfo file, made exclusively, reserves the name.
        int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool written = writeAll(fd, contents);
        if (close(fd) != 0) written = false;
        if (!written) {
            unlink(infoPath.c_str());
            return false;
        }
        // rename(2) never crosses file systems: an item on another mount fails here
        // with EXDEV and stays where it is. Copying a large file across and deleting
        // the original is not what throwing away should do.
        if (moveNoReplace(item, target)) return true;
        int error = errno;
        unlink(infoPath.c_str());
        if (error != EEXIST) return false;
    }
    return false;
}
