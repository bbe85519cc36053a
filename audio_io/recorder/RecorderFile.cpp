/*
 * Appends go through a 64 KiB memory buffer and reach the file by pwrite at a tracked offset, so a
 * patch to earlier bytes never moves the append position. The stdio handle only opens and closes
 * the file; its own buffer stays unused. The written count covers bytes in the file, while the
 * size also counts buffered ones. The first error sticks until the next open and stops further
 * appends, though patching and cutting still work. The free functions at the end pick unused names
 * for follow-on files.
 */
#include "audio_io/recorder/RecorderFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/Files.h"

namespace {
constexpr size_t kBufferBytes = 64 * 1024;
}

RecorderFile::~RecorderFile() {
    // The result is lost here; a caller that must know whether the last bytes got out calls
    // close() itself first.
    close();
}

bool RecorderFile::create(const std::string& path) {
    return open(path, "w+b");
}

bool RecorderFile::createNew(const std::string& path) {
    // "x": O_EXCL, so a file made between a check and the open is not lost either.
    return open(path, "w+bx");
}

bool RecorderFile::open(const std::string& path, const char* mode) {
    close();
    error_.clear();
    path_ = path;
    size_ = written_ = 0;
    file_ = openFileUtf8(path, mode);
    if (file_ == nullptr) {
        error_ = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    fd_ = fileno(file_);
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    return true;
}

bool RecorderFile::fail(const char* what) {
    // The first reason is kept, since later failures are often only its consequences.
    if (error_.empty()) error_ = std::string(what) + ": " + std::strerror(errno);
    return false;
}

bool RecorderFile::writeOut(const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(written_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, and fail() builds its text from errno.
            if (n == 0) errno = ENOSPC;
            return fail("write failed");
        }
        written_ += static_cast<uint64_t>(n);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RecorderFile::flush() {
    if (fd_ < 0) return false;
    if (buffer_.empty()) return !failed();
    bool ok = writeOut(buffer_.data(), buffer_.size());
    // The buffer is emptied on failure too. If 400 of 1000 buffered bytes got out, written_ has
    // grown by 400 and the other 600 leave the size again.
    buffer_.clear();
    // What did not reach the file is not part of it.
    size_ = written_;
    return ok;
}

bool RecorderFile::write(const void* data, size_t size) {
    if (fd_ < 0 || failed()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (buffer_.size() + size > kBufferBytes && !flush()) return false;
    // The buffer is empty by now: with anything in it, the sum above exceeded the limit and
    // flushed it. Writing directly therefore keeps the byte order.
    if (size >= kBufferBytes) {
        bool ok = writeOut(bytes, size);
        size_ = written_;
        return ok;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    size_ += size;
    return true;
}

bool RecorderFile::writeAt(uint64_t offset, const void* data, size_t size) {
    if (fd_ < 0) return false;
    // A header patch after a failed append must still work: flush only when healthy.
    if (!failed() && !flush()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return fail("header write failed");
        }
        offset += static_cast<uint64_t>(n);
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    // offset is now the end of the patch; if that lies past the end of the file, appends continue
    // from there.
    if (offset > written_) written_ = size_ = offset;
    return true;
}

bool RecorderFile::truncate(uint64_t size) {
    if (fd_ < 0) return false;
    if (!failed()) flush();
    buffer_.clear();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail("cannot cut the file");
    written_ = size_ = size;
    return true;
}

bool RecorderFile::close() {
    if (file_ == nullptr) return true;
    bool ok = failed() ? false : flush();
    // fclose runs even after a failure, as it also releases the descriptor.
    if (std::fclose(file_) != 0 && ok) ok = fail("close failed");
    file_ = nullptr;
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return ok;
}

std::string continuationPath(const std::string& path, int n) {
    if (n <= 1) return path;
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot in a folder name is no ending: "/a.b/set" with 2 gives "/a.b/set-2", while "set.wav"
    // gives "set-2.wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        dot = path.size();
    }
    return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

bool createContinuation(RecorderFile& file, const std::string& basePath, int n,
                        std::string& chosen) {
    // A bound, so a folder the user filled with such names cannot hold the writer in
    // an endless search.
    constexpr int kNamesTried = 10000;
    for (int tried = 0; tried < kNamesTried; ++tried, ++n) {
        chosen = continuationPath(basePath, n);
        if (file.createNew(chosen)) return true;
        // Only a taken name is worth another try. This reads the errno of the failed open, so
        // nothing on that path may overwrite it.
        if (errno != EEXIST) return false;
    }
    return false;
}
