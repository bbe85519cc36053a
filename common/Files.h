#pragma once
// Files on UTF-8 paths. Paths compare exactly (Linux file systems are case-sensitive).
// Failures are reported by false, empty, null or 0; nothing here logs.

#include <cstdint>
#include <cstdio>
#include <string>

// Modes "rb", "wb", "ab", "w+", "rb+". With size, the file's size is stored and the
// position is put back to the start unless the mode is exactly "ab". Files are opened
// close-on-exec. Null on failure.
FILE* openFileUtf8(const std::string& path, const char* mode, int64_t* size = nullptr);
// The bytes from offset to the end; empty when unreadable or offset >= size.
std::string readFileToString(const std::string& path, uint64_t offset = 0);
bool fileExists(const std::string& path);  // a file or folder of that name
// A plain file (links followed): not a folder, pipe, socket or device, which can block a
// reader or never end.
bool isRegularFile(const std::string& path);
bool isDirectory(const std::string& path);
// Times are seconds since 1970 UTC; the creation time is the birth time where the
// file system keeps one, else the modification time. The size is 64-bit: video files
// pass 4 GiB.
bool getFileInfo(const std::string& path, int64_t* modified, int64_t* created, uint64_t* size);
int64_t getFileModifiedTime(const std::string& path);
int64_t getFileCreatedTime(const std::string& path);
int64_t getFileSize(const std::string& path);  // -1 when missing
// Creation (birth) times cannot be set on Linux: always false, the file untouched.
bool setFileCreationTime(const std::string& path, int64_t time);
// recycle: moved to the user's trash (freedesktop trash), else removed.
bool deleteFile(const std::string& path, bool recycle);
bool copyFile(const std::string& source, const std::string& target);  // overwrites
// Fails when the target exists, as the callers expect.
bool renameFile(const std::string& oldPath, const std::string& newPath);
bool isReadOnly(const std::string& path);       // a missing file reports true
bool clearReadOnly(const std::string& path);    // always true
bool makeDirectory(const std::string& path);    // one level
bool makeDirectories(const std::string& path);  // every missing level

// Writes a whole file so that a crash, a kill or a full disk never leaves a half file:
// a unique temporary file in the target's folder, fsync, rename(2) over the target,
// then fsync of the folder. On any failure the temporary file is removed and the
// original stays as it was. The target keeps its permission bits. Opening removes the
// temp files that killed writes of the same target left (see isSafeWriteTempName).
//
//   SafeFileWriter w;
//   if (!w.open(path)) ...;
//   w.write(data, n) ...;          // any number of times
//   if (!w.commit()) ...;          // the new file is in place only when this is true
//
// Destroying an uncommitted writer discards the temporary file.
class SafeFileWriter {
public:
    SafeFileWriter() = default;
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    bool open(const std::string& targetPath);
    bool write(const void* data, size_t size);
    bool write(const std::string& data) { return write(data.data(), data.size()); }
    bool commit();
    void discard();
    const std::string& tempPath() const { return temp_; }
    int fd() const { return fd_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool failed_ = false;
};

bool writeFileAtomic(const std::string& path, const std::string& data);

// Whether a file name is one of SafeFileWriter's temp files ("." + the target's name +
// ".corvane-" + six letters or digits + ".tmp"). A write killed before its commit leaves
// one beside the target; the next write of the same target removes it, and the browser
// and the library never list one.
bool isSafeWriteTempName(const std::string& fileName);

// A private folder for temporary files (mkdtemp under $XDG_RUNTIME_DIR, else $TMPDIR,
// else /tmp); never a predictable name. Empty on failure.
std::string makePrivateTempFolder(const std::string& prefix);
// Removes a folder and everything below it. Used for private temp folders.
bool removeTree(const std::string& path);
