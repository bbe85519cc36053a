#include "common/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/shell/Trash.h"

namespace {

// Writes everything, through partial writes and signals.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Cuts a name to at most max bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only uniqueness matters here (O_EXCL guards the creation), not secrecy.
        static unsigned counter = 0;
        unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(seed >>= 3);
    }
    std::string text;
    for (unsigned char b : bytes) text += kChars[b % (sizeof kChars - 1)];
    return text;
}

void fsyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // Some file systems refuse fsync on folders; the rename has happened either way.
    fsync(fd);
    close(fd);
}

// nftw gives its callback no context; the count of failed removals is per thread.
thread_local int removeTreeFailures = 0;

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    if (std::remove(path) != 0) ++removeTreeFailures;
    return 0;
}

}  // namespace

// --- opening and reading ---------------------------------------------------------------

FILE* openFileUtf8(const std::string& path, const char* mode, int64_t* size) {
    if (path.empty() || mode == nullptr) return nullptr;
    // "e": close-on-exec, so a started helper program never inherits our files.
    std::string fullMode = std::string(mode) + "e";
    FILE* file = std::fopen(path.c_str(), fullMode.c_str());
    if (file == nullptr) return nullptr;
    if (size != nullptr) {
        *size = 0;
        if (fseeko(file, 0, SEEK_END) == 0) {
            off_t end = ftello(file);
            if (end > 0) *size = end;
        }
        if (std::strcmp(mode, "ab") != 0) fseeko(file, 0, SEEK_SET);
    }
    return file;
}

std::string readFileToString(const std::string& path, uint64_t offset) {
    int64_t size = 0;
    FILE* file = openFileUtf8(path, "rb", &size);
    if (file == nullptr) return std::string();
    // A folder opens too, and reports a size near the largest offset.
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return std::string();
    }
    std::string data;
    if (offset < static_cast<uint64_t>(size) &&
        fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
        data.resize(static_cast<size_t>(static_cast<uint64_t>(size) - offset));
        // A file that shrank meanwhile gives what is left, never unread bytes.
        data.resize(std::fread(data.data(), 1, data.size(), file));
    }
    std::fclose(file);
    return data;
}

// --- tests and times ---------------------------------------------------------------------

bool fileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool getFileInfo(const std::string& path, int64_t* modified, int64_t* created, uint64_t* size) {
    if (path.empty()) return false;
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        // Kernels or sandboxes without statx: a plain stat, without birth times.
        if (errno != ENOSYS && errno != EPERM) return false;
        struct stat plain {};
        if (stat(path.c_str(), &plain) != 0) return false;
        if (modified != nullptr) *modified = plain.st_mtim.tv_sec;
        if (created != nullptr) *created = plain.st_mtim.tv_sec;
        if (size != nullptr) *size = static_cast<uint64_t>(plain.st_size);
        return true;
    }
    if (modified != nullptr) *modified = info.stx_mtime.tv_sec;
    if (created != nullptr) {
        *created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    }
    if (size != nullptr) *size = info.stx_size;
    return true;
}

int64_t getFileModifiedTime(const std::string& path) {
    int64_t time = 0;
    return getFileInfo(path, &time, nullptr, nullptr) ? time : 0;
}

int64_t getFileCreatedTime(const std::string& path) {
    int64_t time = 0;
    return getFileInfo(path, nullptr, &time, nullptr) ? time : 0;
}

int64_t getFileSize(const std::string& path) {
    uint64_t size = 0;
    return getFileInfo(path, nullptr, nullptr, &size) ? static_cast<int64_t>(size) : -1;
}

// Linux file systems give no call that sets a file's birth time: the library keeps the
// earliest creation time it saw for a path instead. Says so rather than claiming success.
bool setFileCreationTime(const std::string&, int64_t) {
    return false;
}

// --- file operations ---------------------------------------------------------------------

bool deleteFile(const std::string& path, bool recycle) {
    if (path.empty()) return false;
    if (recycle) return moveToTrash(path);
    return std::remove(path.c_str()) == 0;
}

bool copyFile(const std::string& source, const std::string& target) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat sourceInfo {};
    SafeFileWriter writer;
    bool ok = fstat(in, &sourceInfo) == 0 && S_ISREG(sourceInfo.st_mode);
    struct stat targetInfo {};
    bool targetExists = ok && stat(target.c_str(), &targetInfo) == 0;
    ok = ok && writer.open(target);
    // A new copy gets the source's permission bits less the umask (as cp does); an
    // existing target keeps its own.
    if (ok && !targetExists) {
        struct stat tempInfo {};
        // The temp file was made with 0666 less the umask: that is the umask's mask.
        if (fstat(writer.fd(), &tempInfo) == 0) {
            fchmod(writer.fd(), sourceInfo.st_mode & tempInfo.st_mode & 0777);
        }
    }
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = writer.write(buffer, static_cast<size_t>(n));
    }
    close(in);
    return ok && writer.commit();
}

bool renameFile(const std::string& oldPath, const std::string& newPath) {
    if (oldPath.empty() || newPath.empty()) return false;
    if (renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // The file system refuses the flag. A file is linked under the new name, which
    // fails when that exists, then unlinked under the old one; folders cannot be
    // linked and get a rename after a test for the target.
    struct stat info {};
    if (lstat(oldPath.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        if (link(oldPath.c_str(), newPath.c_str()) != 0) return false;
        if (unlink(oldPath.c_str()) == 0) return true;
        unlink(newPath.c_str());
        return false;
    }
    struct stat existing {};
    if (lstat(newPath.c_str(), &existing) == 0) return false;
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

// Read-only here means the owner's write bit is off, or we may not write the file.
// The bit is tested as well because access() always grants root the write.
bool isReadOnly(const std::string& path) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) return true;
    return (info.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0;
}

bool clearReadOnly(const std::string& path) {
    struct stat info {};
    if (!path.empty() && stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
    return true;
}

bool makeDirectory(const std::string& path) {
    return !path.empty() && mkdir(path.c_str(), 0777) == 0;
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return isDirectory(path);
}

// --- safe whole-file writes ----------------------------------------------------------------

namespace {

// Temp files of safe writes: "." + the target's name + ".corvane-" + six letters or
// digits + ".tmp", beside the target.
constexpr std::string_view kTempMarker = ".corvane-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr size_t kTempSuffixLength = 6;
constexpr size_t kTempExtra = 1 + kTempMarker.size() + kTempSuffixLength + kTempEnd.size();

bool isAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Removes the temp files that writes of `prefix`'s target left behind when they were
// killed. A writer holds a lock on its temp file until the file is renamed over the
// target, so a file whose lock can be taken has no writer any more.
void removeStaleTempFiles(const std::string& folder, const std::string& prefix) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const int dirFd = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name.size() != prefix.size() + kTempSuffixLength + kTempEnd.size() ||
            name.substr(0, prefix.size()) != prefix || !isSafeWriteTempName(std::string(name)))
            continue;
        const int fd = openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlinkat(dirFd, e->d_name, 0);
        close(fd);
    }
    closedir(dir);
}

}  // namespace

bool isSafeWriteTempName(const std::string& fileName) {
    const std::string_view name = fileName;
    if (name.size() < kTempExtra + 1 || name[0] != '.') return false;
    if (name.substr(name.size() - kTempEnd.size()) != kTempEnd) return false;
    const size_t suffixAt = name.size() - kTempEnd.size() - kTempSuffixLength;
    if (name.substr(suffixAt - kTempMarker.size(), kTempMarker.size()) != kTempMarker) return false;
    for (size_t i = suffixAt; i < suffixAt + kTempSuffixLength; ++i)
        if (!isAlphanumeric(name[i])) return false;
    return true;
}

SafeFileWriter::~SafeFileWriter() {
    discard();
}

bool SafeFileWriter::open(const std::string& targetPath) {
    discard();
    failed_ = false;
    if (targetPath.empty() || targetPath.back() == '/') return false;
    target_ = targetPath;
    // A link to the file is kept: the file it points at is replaced.
    struct stat info {};
    if (lstat(targetPath.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(targetPath.c_str(), resolved) != nullptr) target_ = resolved;
    }
    bool targetExists = stat(target_.c_str(), &info) == 0;
    if (targetExists && !S_ISREG(info.st_mode)) return false;
    // The temp file never has more permission bits than the target will have:
    // the existing file's bits (the umask may only take some away until the commit
    // sets them exactly), or 0666 less the umask for a new file.
    mode_t mode = targetExists ? (info.st_mode & 07777) : 0666;

    size_t slash = target_.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The temp name must stay within the 255-byte name limit.
    const std::string prefix = "." + cutUtf8(name, 255 - kTempExtra) + std::string(kTempMarker);
    // A write of this file that was killed left its temp file: it goes now.
    removeStaleTempFiles(folder, prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = folder + prefix + randomSuffix() + std::string(kTempEnd);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // Held until the commit's rename: while it is, nobody takes the file for a
            // killed write's leftover.
            flock(fd, LOCK_EX);
            fd_ = fd;
            temp_ = candidate;
            if (targetExists) {
                // As root rewriting a user's file, the file stays the user's.
                if (fchown(fd_, info.st_uid, info.st_gid) != 0) {
                    // Not permitted for others' files: the new file becomes ours.
                }
                fchmod(fd_, mode);
            }
            return true;
        }
        if (errno != EEXIST) break;
    }
    target_.clear();
    return false;
}

bool SafeFileWriter::write(const void* data, size_t size) {
    if (fd_ < 0 || failed_) return false;
    if (!writeAll(fd_, static_cast<const char*>(data), size)) failed_ = true;
    return !failed_;
}

bool SafeFileWriter::commit() {
    if (fd_ < 0) return false;
    if (failed_ || fsync(fd_) != 0) {
        discard();
        return false;
    }
    int fd = fd_;
    fd_ = -1;
    // Renamed while still open, so the temp file's lock lasts until it has its name.
    const bool renamed = std::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!renamed) unlink(temp_.c_str());
    temp_.clear();
    // The data reached the disk at the fsync: closing can no longer lose any.
    close(fd);
    if (!renamed) return false;
    size_t slash = target_.find_last_of('/');
    fsyncFolder(slash == std::string::npos ? std::string(".")
                : slash == 0               ? std::string("/")
                                           : target_.substr(0, slash));
    return true;
}

void SafeFileWriter::discard() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

bool writeFileAtomic(const std::string& path, const std::string& data) {
    SafeFileWriter writer;
    return writer.open(path) && writer.write(data) && writer.commit();
}

// --- private temp folders ------------------------------------------------------------------

std::string makePrivateTempFolder(const std::string& prefix) {
    std::string name = prefix;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", static_cast<const char*>(nullptr)}) {
        std::string base = "/tmp";
        if (variable != nullptr) {
            const char* value = std::getenv(variable);
            if (value == nullptr || value[0] != '/') continue;
            base = value;
        }
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        std::string pattern = (base == "/" ? "" : base) + "/" + name + "XXXXXX";
        // mkdtemp makes the folder 0700 under a name nobody can predict.
        if (mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    return std::string();
}

bool removeTree(const std::string& path) {
    if (path.empty()) return false;
    removeTreeFailures = 0;
    // Depth first, so each folder is empty when its turn comes; links are removed,
    // never followed.
    if (nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) return false;
    return removeTreeFailures == 0;
}
