#pragma once
// The output file of a recording, with every write checked and counted exactly.
//
// Writes go straight to the descriptor through a 64 KiB buffer of our own (never the
// stdio buffer, whose failures surface late and without a byte count), so after a
// failed write the file holds exactly size() bytes and a writer can cut it back to
// whole frames and patch its header to match. Writer thread only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class RecorderFile {
public:
    RecorderFile() = default;
    ~RecorderFile();
    RecorderFile(const RecorderFile&) = delete;
    RecorderFile& operator=(const RecorderFile&) = delete;

    // Creates (or empties) the file. False with errorText() set when it cannot.
    bool create(const std::string& path);
    // Creates the file only when no file of that name exists; false with errno EEXIST
    // (and errorText() set) when one does, so nothing of the user's is overwritten.
    bool createNew(const std::string& path);
    bool isOpen() const { return file_ != nullptr; }
    const std::string& path() const { return path_; }

    // Appends at the end. False on the first failure; the bytes that reached the file
    // before it are counted in size().
    bool write(const void* data, size_t size);
    // Overwrites bytes already in the file (headers); flushes pending bytes first.
    bool writeAt(uint64_t offset, const void* data, size_t size);
    // Sends the buffered bytes to the file.
    bool flush();
    // Cuts the file to size bytes (after a failed write, back to whole frames).
    bool truncate(uint64_t size);
    // Bytes in the file, buffered ones included: the position of the next write.
    uint64_t size() const { return size_; }
    // Flushes and closes; false when the last bytes could not be written.
    bool close();

    // The system's reason for the first failure, "" while none.
    const std::string& errorText() const { return error_; }
    bool failed() const { return !error_.empty(); }

private:
    bool open(const std::string& path, const char* mode);
    bool fail(const char* what);
    bool writeOut(const uint8_t* data, size_t size);

    FILE* file_ = nullptr;
    int fd_ = -1;
    std::string path_;
    std::vector<uint8_t> buffer_;
    uint64_t size_ = 0;     // logical size, buffer included
    uint64_t written_ = 0;  // bytes that reached the descriptor
    std::string error_;
};

// The name of the n-th file of a recording that went on past a format's size limit:
// "set.wav" -> "set-2.wav" (n = 2). n = 1 gives the path unchanged.
std::string continuationPath(const std::string& path, int n);

// Creates the next file of a recording that goes on past a format's size limit: the
// first of "name-n.ext", "name-(n+1).ext", ... that is not in use (a file the user
// already has under such a name is never overwritten). Its path goes to chosen.
bool createContinuation(RecorderFile& file, const std::string& basePath, int n,
                        std::string& chosen);
