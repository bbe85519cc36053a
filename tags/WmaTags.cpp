// Tags of Windows Media files, read from the header of the ASF container: texts from the
// content description and extended content description objects, the cover from
// WM/Picture, ReplayGain and rating from attributes, the length from the average byte
// rate of the audio stream. Every object is bounded by its own size, by the header
// object and by the file; every length inside an object by that object.
#include <cstring>
#include <utility>
#include <vector>

#include "common/ByteOrder.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/TagFileIo.h"

namespace {

using Guid = unsigned char[16];

const Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                          0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
const Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                          0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

constexpr size_t kObjectHeader = 24;  // GUID and 64-bit size
// Objects beyond this size (a header holding a very large picture) are passed over.
constexpr uint64_t kMaxObjectBytes = 16u << 20;

enum ValueType { kUnicode = 0, kBytes = 1, kDword = 3 };

struct Attribute {
    std::string name;
    std::string value;
};

struct FrameRow {
    const char* name;  // lower case
    const char* frame;
};

// WM/Track counts from 0 and WM/TrackNumber from 1 (see readExtendedContent); WM/BPM is
// an older name of WM/BeatsPerMinute.
constexpr FrameRow kFrameRows[] = {
    {"wm/track", "TRCK"},          {"wm/tracknumber", "TRCK"}, {"wm/title", "TIT2"},
    {"wm/author", "TPE1"},         {"wm/albumtitle", "TALB"},  {"wm/description", "COMM"},
    {"wm/year", "TYER"},           {"wm/genre", "TCON"},       {"wm/bpm", "TBPM"},
    {"wm/beatsperminute", "TBPM"}, {"wm/initialkey", "TKEY"},
};

bool isGuid(const std::string& object, const Guid& guid) {
    return object.size() >= 16 && memcmp(object.data(), guid, 16) == 0;
}

std::string utf16(const std::string& bytes) {
    return utf16BytesToUtf8(reinterpret_cast<const uint8_t*>(bytes.data()),
                            bytes.size() & ~size_t(1), false);
}

// Bounded reads from one object's bytes: a read past the end fails and stays failed.
struct Reader {
    const std::string& bytes;
    size_t at;
    bool ok = true;
    uint32_t u16() {
        if (!ok || at + 2 > bytes.size()) return ok = false, 0;
        const uint32_t v = readLe16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        at += 2;
        return v;
    }
    std::string take(size_t n) {
        if (!ok || n > bytes.size() - at) return ok = false, std::string();
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    }
};

// Offset of the UTF-16 NUL that ends a string starting at from; npos when none.
size_t wideNul(const std::string& v, size_t from) {
    for (size_t j = from; j + 1 < v.size(); j += 2) {
        if (v[j] == 0 && v[j + 1] == 0) return j;
    }
    return std::string::npos;
}

// WM/Picture: type (1), data length (4), MIME type and description as NUL-terminated
// UTF-16, then the data.
std::string apicFromWmPicture(const std::string& v) {
    if (v.size() < 5) return {};
    const uint32_t dataLength = readLe32(reinterpret_cast<const uint8_t*>(v.data()) + 1);
    const size_t mimeEnd = wideNul(v, 5);
    if (mimeEnd == std::string::npos) return {};
    const size_t descEnd = wideNul(v, mimeEnd + 2);
    if (descEnd == std::string::npos) return {};
    const std::string data = v.substr(descEnd + 2, dataLength);
    if (data.empty()) return {};
    return std::string(1, '\0') + utf16(v.substr(5, mimeEnd - 5)) + std::string("\0\x03\0", 3) +
           data;
}

void readExtendedContent(const std::string& object, std::vector<Attribute>& attributes,
                         std::string& picture) {
    Reader r{object, kObjectHeader};
    const uint32_t count = r.u16();
    for (uint32_t i = 0; i < count && r.ok; ++i) {
        std::string name = r.take(r.u16());
        const uint32_t type = r.u16();
        const std::string value = r.take(r.u16());
        if (!r.ok) break;
        if (name.size() > 1 && name[name.size() - 1] == 0 && name[name.size() - 2] == 0)
            name.resize(name.size() - 2);
        name = trimSpaces(utf16(name));
        if (type == kUnicode) {
            attributes.push_back({name, trimSpaces(utf16(value))});
        } else if (type == kDword && value.size() == 4) {
            // Only numbers below 256; stored 0-based, so a track number reads 1-based. The
            // track number and tempo attributes of the standard set hold the plain number.
            if (value[1] == 0 && value[2] == 0 && value[3] == 0) {
                const bool plain = equalsNoCaseLiteral(name, "WM/TrackNumber") ||
                                   equalsNoCaseLiteral(name, "WM/BeatsPerMinute");
                attributes.push_back(
                    {name, intToText(static_cast<uint8_t>(value[0]) + (plain ? 0 : 1))});
            }
        } else if (type == kBytes && equalsNoCaseLiteral(name, "WM/Picture")) {
            const std::string apic = apicFromWmPicture(value);
            if (!apic.empty()) picture = apic;
        }
    }
}

void readContentDescription(const std::string& object, std::vector<Attribute>& attributes) {
    static const char* const kNames[] = {"WM/Title", "WM/Author", "WM/Copyright", "WM/Description",
                                         "WM/Rating"};
    Reader r{object, kObjectHeader};
    uint32_t lengths[5];
    for (uint32_t& l : lengths) l = r.u16();
    for (int i = 0; i < 5 && r.ok; ++i) {
        const std::string text = r.take(lengths[i]);
        if (r.ok && lengths[i] != 0) attributes.push_back({kNames[i], trimSpaces(utf16(text))});
    }
}

}  // namespace

bool CID3v2Tag::readWma(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    fileSize = static_cast<uint64_t>(size);
    const uint64_t total = uint64_t(size);
    std::string head;
    if (!readBytes(in, 30, head, total) || !isGuid(head, kHeaderObject)) {
        fclose(in);
        return false;
    }
    const uint64_t headerEnd =
        std::min<uint64_t>(readLe64(reinterpret_cast<const uint8_t*>(head.data()) + 16), total);
    const uint32_t objects = readLe32(reinterpret_cast<const uint8_t*>(head.data()) + 24);

    std::vector<Attribute> attributes;
    std::string picture;
    uint32_t averageBytesPerSecond = 0;
    uint64_t pos = 30;
    for (uint32_t i = 0; i < objects && pos + kObjectHeader <= headerEnd; ++i) {
        std::string objectHead;
        if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 ||
            !readBytes(in, kObjectHeader, objectHead, total))
            break;
        const uint64_t objectSize =
            readLe64(reinterpret_cast<const uint8_t*>(objectHead.data()) + 16);
        if (objectSize < kObjectHeader || objectSize > headerEnd - pos)
            break;  // a size the header cannot hold
        const bool wanted = isGuid(objectHead, kStreamProperties) ||
                            isGuid(objectHead, kContentDescription) ||
                            isGuid(objectHead, kExtendedContentDescription);
        std::string object;
        if (wanted && objectSize <= kMaxObjectBytes &&
            fseeko(in, static_cast<off_t>(pos), SEEK_SET) == 0 &&
            readBytes(in, objectSize, object, total)) {
            if (isGuid(object, kStreamProperties)) {
                // Stream type, then the audio format after the fixed fields: channels,
                // sample rate and the average byte rate.
                if (object.size() >= 78 + 12 &&
                    memcmp(object.data() + kObjectHeader, kAudioMedia, 16) == 0) {
                    averageBytesPerSecond =
                        readLe32(reinterpret_cast<const uint8_t*>(object.data()) + 86);
                }
            } else if (isGuid(object, kContentDescription)) {
                readContentDescription(object, attributes);
            } else {
                readExtendedContent(object, attributes, picture);
            }
        }
        pos += objectSize;
    }
    fclose(in);

    float trackGain = 0, albumGain = 0, peak = 0;
    for (const Attribute& a : attributes) {
        const std::string name = toLowerCase(a.name);
        bool done = false;
        for (const FrameRow& row : kFrameRows) {
            if (name == row.name) {
                setFrameText(row.frame, a.value, kEncodingUtf8, 0);
                done = true;
            }
        }
        if (done) continue;
        if (name == "wm/replaygain_track_gain") {
            trackGain = replayGainFromText(a.value);
        } else if (name == "wm/replaygain_album_gain") {
            albumGain = replayGainFromText(a.value);
        } else if (name == "wm/replaygain_track_peak") {
            peak = replayGainFromText(a.value);
        } else if (name == "wm/shareduserrating") {
            setRating(int64_t(parseInt(a.value)) * 255 / 99);
        }
    }
    if (!picture.empty()) setFrameText("APIC", picture, kEncodingAnsi, 0);
    if (averageBytesPerSecond != 0) {
        const double ms = double(total) / (averageBytesPerSecond / 1000.0);
        if (ms < 2147483647.0)
            setFrameText("TLEN", intToText(static_cast<int32_t>(ms)), kEncodingUtf8, 0);
    }
    if (trackGain != 0 || albumGain != 0 || peak != 0) setReplayGain(peak, trackGain, albumGain);
    modified = false;
    return true;
}
