/*
 * Lists and extracts zip archives through libzip. Listing and extraction each take one lock and
 * open the archive read-only for the length of the call. Extraction walks the entries by index,
 * filters them by name, cuts each to a bare file name and streams its data to disk. A skipped
 * entry lets the walk go on, while a size or disk failure ends it and leaves the files already
 * finished in place.
 */
#include "platform/zip/Zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// Held for a whole listing or extraction and not recursive, so neither may call the other.
std::mutex gZipMutex;

// Discarding closes the archive without writing anything back; unique_ptr does not call this for a
// failed (null) open.
struct ArchiveCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(const std::string& path) {
    int error = 0;
    return Archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; an interrupted
// call is retried.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

enum class Extract { kDone, kSkipped, kTooLarge, kDiskError };

Extract extractOne(zip_t* z, zip_uint64_t index, const std::string& target, zip_uint64_t limit) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) return Extract::kSkipped;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        return Extract::kSkipped;  // no password is ever given
    // Checked before the target is opened, so a file already there keeps its content. With a limit
    // of 100, a declared size of 99 passes and 100 is refused.
    if (limit > 0 && (st.valid & ZIP_STAT_SIZE) && st.size >= limit) return Extract::kTooLarge;

    zip_file_t* in = zip_fopen_index(z, index, 0);
    if (!in) return Extract::kSkipped;
    // Opened only once the entry itself is readable, as O_TRUNC empties an existing file.
    // O_NOFOLLOW makes a symbolic link at the target fail as a disk error.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        zip_fclose(in);
        return Extract::kDiskError;
    }
    Extract result = Extract::kDone;
    char buffer[64 * 1024];
    zip_uint64_t written = 0;
    for (;;) {
        zip_int64_t n = zip_fread(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            result = Extract::kSkipped;  // a damaged entry
            break;
        }
        // Counted before writing, so the chunk that reaches the limit never gets to disk.
        written += static_cast<zip_uint64_t>(n);
        // A size field can lie; the bytes themselves are what count against the limit.
        if (limit > 0 && written >= limit) {
            result = Extract::kTooLarge;
            break;
        }
        if (!writeAll(fd, buffer, static_cast<size_t>(n))) {
            result = Extract::kDiskError;
            break;
        }
    }
    zip_fclose(in);
    // close can report a late write error; it must not replace an earlier result.
    if (close(fd) != 0 && result == Extract::kDone) result = Extract::kDiskError;
    if (result != Extract::kDone) unlink(target.c_str());
    return result;
}

}  // namespace

std::string zipEntryFileName(const std::string& entry) {
    size_t slash = entry.find_last_of("/\\");
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string();
    return name;
}

std::vector<std::string> listZipEntries(const std::string& zipPath) {
    std::lock_guard<std::mutex> lock(gZipMutex);
    std::vector<std::string> names;
    Archive z = openArchive(zipPath);
    if (!z) return names;
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // unzipEntries reads names with the same flag, so names listed here match there exactly.
        const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (name) names.emplace_back(name);
    }
    return names;
}

int unzipEntries(const std::string& zipPath, const std::vector<std::string>& names,
                 const std::string& targetFolder, int sizeLimit) {
    std::lock_guard<std::mutex> lock(gZipMutex);
    Archive z = openArchive(zipPath);
    if (!z) return kZipNotAZip;
    const zip_uint64_t limit = sizeLimit > 0 ? static_cast<zip_uint64_t>(sizeLimit) : 0;
    std::string folder = targetFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';

    bool skipped = false, matched = false;
    zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(z.get(), index, ZIP_FL_ENC_GUESS);
        if (!raw) continue;
        const std::string entry(raw);
        if (!names.empty() && std::find(names.begin(), names.end(), entry) == names.end()) continue;
        // Set before the folder test, so naming just a folder entry gives kZipOk, not kZipNoMatch.
        matched = true;
        if (!entry.empty() && (entry.back() == '/' || entry.back() == '\\')) continue;  // folder
        // "a/x.bmp" and "b/x.bmp" both become "x.bmp"; the later one extracted overwrites the
        // earlier.
        const std::string file = zipEntryFileName(entry);
        if (file.empty()) {
            skipped = true;
            continue;
        }
        switch (extractOne(z.get(), index, folder + file, limit)) {
            case Extract::kDone:
                break;
            case Extract::kSkipped:
                skipped = true;
                break;
            case Extract::kTooLarge:
                return kZipStopped;
            case Extract::kDiskError:
                return kZipDiskError;
        }
    }
    if (!names.empty() && !matched) return kZipNoMatch;
    return skipped ? kZipWarning : kZipOk;
}
