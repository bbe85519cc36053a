// Read-only tags of AIFF files (an ID3v2 tag in an "ID3 " chunk) and of Monkey's Audio
// files (the length from the file's header, then an APEv2/APEv1 tag at the end, or an
// ID3v1 tag when there is none). Every length is checked against the file.
#include <cstring>

#include "common/ByteOrder.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"
#include "tags/TagFileIo.h"

namespace {

// No tag of the kind a DJ keeps comes near this; larger claims are not read whole.
constexpr uint64_t kMaxTagBytes = 64u << 20;
constexpr size_t kApeFooterSize = 32;
constexpr uint32_t kApeVersion1 = 1000;

struct ApeField {
    const char* name;
    const char* frame;  // null: the rating
};

constexpr ApeField kApeFields[] = {
    {"Title", "TIT2"}, {"Artist", "TPE1"}, {"Album", "TALB"}, {"Comment", "COMM"},
    {"Year", "TYER"},  {"Track", "TRCK"},  {"Genre", "TCON"}, {"Rating", nullptr},
};

constexpr double kRatingToByte = 255.0 / 99.0;

uint32_t le32(const std::string& s, size_t at) {
    return readLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

uint16_t le16(const std::string& s, size_t at) {
    return readLe16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

// The length in milliseconds from a Monkey's Audio header; -1 when there is none.
int64_t monkeysAudioLengthMs(FILE* in, uint64_t fileSize) {
    uint64_t start = 0;
    unsigned char id3[10];
    if (readExact(in, id3, 10) && memcmp(id3, "ID3", 3) == 0) {
        uint32_t size = 0;
        if (readSynchsafe(id3 + 6, size))
            start = 10 + uint64_t(size) + ((id3[5] & kHeaderFooter) ? 10 : 0);
    }
    std::string h;
    if (fseeko(in, static_cast<off_t>(start), SEEK_SET) != 0 || start + 76 > fileSize ||
        !readBytes(in, 76, h, fileSize) || h.compare(0, 4, "MAC ") != 0) {
        return -1;
    }
    const uint16_t version = le16(h, 4);
    uint64_t blocksPerFrame = 0, finalFrameBlocks = 0, totalFrames = 0, sampleRate = 0;
    if (version >= 3980) {
        const uint32_t descriptorBytes = le32(h, 8);
        std::string header;
        if (descriptorBytes > 1024 ||
            fseeko(in, static_cast<off_t>(start + descriptorBytes), SEEK_SET) != 0 ||
            !readBytes(in, 24, header, fileSize)) {
            return -1;
        }
        blocksPerFrame = le32(header, 4);
        finalFrameBlocks = le32(header, 8);
        totalFrames = le32(header, 12);
        sampleRate = le32(header, 20);
    } else {
        const uint16_t compression = le16(h, 6);
        sampleRate = le32(h, 12);
        totalFrames = le32(h, 24);
        finalFrameBlocks = le32(h, 28);
        blocksPerFrame = version >= 3950                                                 ? 73728 * 4
                         : (version >= 3900 || (version >= 3800 && compression == 4000)) ? 73728
                                                                                         : 9216;
    }
    if (sampleRate == 0) return -1;
    const uint64_t blocks =
        totalFrames == 0 ? 0 : (totalFrames - 1) * blocksPerFrame + finalFrameBlocks;
    return static_cast<int64_t>(blocks * 1000 / sampleRate);
}

// The items of the APE tag at the end of the file (before an ID3v1 tag), as (key, text)
// pairs; binary items are left out. Empty when there is no tag or it does not fit.
std::vector<std::pair<std::string, std::string>> readApeItems(FILE* in, uint64_t fileSize) {
    std::vector<std::pair<std::string, std::string>> items;
    for (uint64_t tail : {uint64_t(0), uint64_t(128)}) {
        if (fileSize < kApeFooterSize + tail) continue;
        const uint64_t footerAt = fileSize - tail - kApeFooterSize;
        std::string footer;
        if (fseeko(in, static_cast<off_t>(footerAt), SEEK_SET) != 0 ||
            !readBytes(in, kApeFooterSize, footer, fileSize) ||
            footer.compare(0, 8, "APETAGEX") != 0) {
            continue;
        }
        const uint32_t version = le32(footer, 8), size = le32(footer, 12), count = le32(footer, 16);
        if (size < kApeFooterSize || size > footerAt + kApeFooterSize || size > kMaxTagBytes)
            return items;
        std::string body;
        if (fseeko(in, static_cast<off_t>(footerAt + kApeFooterSize - size), SEEK_SET) != 0 ||
            !readBytes(in, size - kApeFooterSize, body, fileSize)) {
            return items;
        }
        size_t at = 0;
        for (uint32_t i = 0; i < count && at + 8 < body.size(); ++i) {
            const uint32_t valueSize = le32(body, at), flags = le32(body, at + 4);
            const size_t keyEnd = body.find('\0', at + 8);
            if (keyEnd == std::string::npos || valueSize > body.size() - keyEnd - 1) break;
            const std::string key = body.substr(at + 8, keyEnd - at - 8);
            std::string value = body.substr(keyEnd + 1, valueSize);
            at = keyEnd + 1 + valueSize;
            if (((flags >> 1) & 3) != 0) continue;  // binary or external: no text
            const size_t z = value.find('\0');      // several values: the first
            if (z != std::string::npos) value.resize(z);
            if (version == kApeVersion1 || !isValidUtf8(value)) value = ansiToUtf8(value);
            items.emplace_back(key, value);
        }
        return items;
    }
    return items;
}

}  // namespace

bool CID3v2Tag::readAiffTags(const std::string& filePath) {
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    fileSize = static_cast<uint64_t>(size);
    const uint64_t total = uint64_t(size);
    unsigned char head[12];
    if (total <= 3 || !readExact(in, head, 12) || memcmp(head, "FORM", 4) != 0 ||
        (memcmp(head + 8, "AIFF", 4) != 0 && memcmp(head + 8, "AIFC", 4) != 0)) {
        fclose(in);
        return false;
    }
    uint64_t pos = 12;
    unsigned char ch[8];
    while (pos + 8 <= total && fseeko(in, static_cast<off_t>(pos), SEEK_SET) == 0 &&
           readExact(in, ch, 8)) {
        const uint32_t chunkSize = readBe32(ch + 4);
        pos += 8;
        if (memcmp(ch, "ID3 ", 4) == 0 || memcmp(ch, "id3 ", 4) == 0) {
            std::string chunk;
            const uint64_t want = std::min<uint64_t>(chunkSize, total - pos);
            if (want <= kMaxTagBytes && readBytes(in, want, chunk, total)) readId3v2Bytes(chunk);
        }
        // Every chunk, "COMM" included, is passed by its size and pad byte.
        pos += uint64_t(chunkSize) + (chunkSize & 1);
    }
    fclose(in);
    return false;
}

bool CID3v2Tag::readApeTags(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    const int64_t ms = monkeysAudioLengthMs(in, uint64_t(size));
    if (ms < 0) {
        fclose(in);
        return false;  // not Monkey's Audio
    }
    // An ID3v2 tag in front of the stream (taggers that know no APE tags put one there)
    // gives what the APE tag at the end does not.
    readId3v2Bytes(readId3v2Start(in, size));
    if (ms <= 0x7FFFFFFF) setFrameText("TLEN", int64ToText(ms), kEncodingAnsi, 0);
    const auto items = readApeItems(in, uint64_t(size));
    fclose(in);
    if (items.empty()) readId3v1(filePath);
    for (const auto& [key, value] : items) {
        // Keys compare without regard to case, as the format defines them.
        for (const ApeField& f : kApeFields) {
            if (!equalsNoCase(key, f.name)) continue;
            if (f.frame) {
                setFrameText(f.frame, value, kEncodingUtf8, 0);
            } else {
                setRating(static_cast<int64_t>(parseInt(value) * kRatingToByte));
            }
        }
    }
    return findFrame("TIT2", true, 0) || findFrame("TPE1", true, 0);
}
