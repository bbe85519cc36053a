/*
 * Moves bytes from an open file into memory or into the replacement file a tag writer builds, and
 * supplies refusal texts; writeWav checks the path first, then copies, then commits.
 */
#include "tags/TagFileIo.h"

#include <algorithm>
#include <vector>

#include "common/Files.h"
#include "tags/TagWriteHook.h"

bool copyFileBytes(FILE* in, uint64_t length, SafeFileWriter& out) {
    constexpr size_t kChunk = 1 << 20;
    // Holds at most 1 MiB at a time: a 2.5 MiB length goes as 1, 1 and 0.5.
    std::vector<char> buffer(
        static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(length, 1), kChunk)));
    uint64_t copied = 0;
    while (copied < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), length - copied));
        const size_t got = fread(buffer.data(), 1, want, in);
        // A partial read is written and the loop goes on; only a read of nothing counts as short.
        if (got == 0 || !out.write(buffer.data(), got)) return false;
        copied += got;
    }
    return true;
}

bool commitTagRewrite(SafeFileWriter& out) {
    if (tagWriteBeforeCommitHook) tagWriteBeforeCommitHook(out.tempPath());
    return out.commit();
}

bool readExact(FILE* in, void* buffer, size_t length) {
    return fread(buffer, 1, length, in) == length;
}

bool readBytes(FILE* in, uint64_t length, std::string& text, uint64_t cap) {
    // Tested before the resize, so an oversized length allocates nothing and leaves text as it
    // was.
    if (length > cap) return false;
    text.resize(static_cast<size_t>(length));
    return length == 0 || readExact(in, text.data(), text.size());
}

std::string whyNotRewritable(const std::string& path) {
    if (!fileExists(path)) return "the file is not there";
    if (!isRegularFile(path)) return "it is not a plain file";
    if (isReadOnly(path)) return "the file is read-only";
    return {};
}

const char* const kNoNewFile = "no new file could be made in its folder";
const char* const kNewFileNotWritten = "the new file could not be written (is the disk full?)";
const char* const kNewFileNotPlaced = "the new file could not take the old one's place";
