// Tags of RIFF/WAVE files: texts in the LIST/INFO chunk, cue points in "cue ", the BPM in
// the tempo of "acid", ReplayGain in "rgad", the length from "fmt ".
//
// Every chunk size is checked against the file before anything is read or allocated,
// and a "fmt " chunk with a zero rate or zero-sized frames gives no length instead of a
// division by zero. A write builds the new header (everything before the "data" chunk)
// in memory and makes the new file whole beside the old one; the audio and any chunks
// after it are copied byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "common/ByteOrder.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/TagFileIo.h"

namespace {

struct InfoRow {
    const char* id;
    const char* frame;
};

constexpr InfoRow kInfoRows[] = {
    {"INAM", "TIT2"}, {"IART", "TPE1"}, {"ICMT", "COMM"}, {"IGNR", "TCON"}, {"ISRC", "WOAF"},
};

constexpr size_t kCuePointSize = 24;
// Cue positions assume CD format until a "fmt " chunk says otherwise.
struct CueFormat {
    double sampleRate = 44100;
    double channels = 2;
    double bits = 16;
    double bytesPerMs() const { return sampleRate / 1000.0 * channels * bits * 0.125; }
};

// The default acid chunk of a file that had none, up to its tempo: one-shot flags,
// root note, and 4/4 metre.
const unsigned char kAcidDefault[20] = {0x11, 0, 0, 0, 0, 0x30, 0x80, 0, 0, 0,
                                        0,    0, 0, 0, 0, 0,    0,    4, 0, 4};

uint32_t le32(const std::string& s, size_t at) {
    return readLe32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

uint16_t le16(const std::string& s, size_t at) {
    return readLe16(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

std::string le32Bytes(uint32_t v) {
    std::string s(4, '\0');
    writeLe32(reinterpret_cast<uint8_t*>(s.data()), v);
    return s;
}

std::string floatBytes(float f) {
    uint32_t bits = 0;
    memcpy(&bits, &f, 4);
    return le32Bytes(bits);
}

float floatAt(const std::string& s, size_t at) {
    const uint32_t bits = le32(s, at);
    float f = 0;
    memcpy(&f, &bits, 4);
    return f;
}

// INFO texts are 8-bit text (Windows-1252) for most programs, and are written so when
// the text fits; a text it cannot hold is written as UTF-8. Reading takes valid UTF-8
// with non-ASCII bytes as UTF-8 and anything else as Windows-1252, so both forms come
// back unchanged.
uint8_t infoTextEncoding(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return isValidUtf8(text) ? kEncodingUtf8 : kEncodingAnsi;
    }
    return kEncodingAnsi;
}

std::string infoBytes(const std::string& utf8) {
    return (isAnsiRepresentable(utf8) ? utf8ToAnsi(utf8) : utf8) + std::string(1, '\0');
}

std::string infoText(const std::string& content) {
    const size_t z = content.find('\0');
    return trimSpaces(z == std::string::npos ? content : content.substr(0, z));
}

bool isLinkText(const std::string& text, bool ignoreCase) {
    return ignoreCase ? (startsWithNoCase(text, "http") || startsWithNoCase(text, "www"))
                      : (startsWith(text, "http") || startsWith(text, "www"));
}

void appendSubChunk(std::string& list, const std::string& id, const std::string& content) {
    if (content.size() <= 1) return;  // an empty text (just its NUL) is dropped
    list += id + le32Bytes(static_cast<uint32_t>(content.size())) + content;
    if (content.size() & 1) list.push_back('\0');
}

// A mapped text as a new sub-chunk; ISRC carries only links.
void appendInfoText(std::string& list, const InfoRow& row, const std::string& text) {
    if (std::string(row.id) == "ISRC" && !isLinkText(text, true)) return;
    appendSubChunk(list, row.id, infoBytes(text));
}

void appendChunk(std::string& header, const std::string& id, const std::string& content) {
    header += id + le32Bytes(static_cast<uint32_t>(content.size())) + content;
    if (content.size() & 1) header.push_back('\0');
}

struct WavCuePoint {
    uint32_t position;
    uint32_t id;
    uint32_t sampleOffset;
};

}  // namespace

bool CID3v2Tag::readWav(const std::string& filePath) {
    path = filePath;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    fileSize = static_cast<uint64_t>(size);
    const uint64_t total = uint64_t(size);
    unsigned char head[12];
    if (!readExact(in, head, 4) || memcmp(head, "RIFF", 4) != 0) {
        fclose(in);
        return false;
    }
    if (!readExact(in, head + 4, 4) || readLe32(head + 4) <= 16) {
        fclose(in);
        return true;
    }
    if (!readExact(in, head + 8, 4) || memcmp(head + 8, "WAVE", 4) != 0) {
        fclose(in);
        return false;
    }
    CueFormat cueFormat;
    uint64_t pos = 12;
    while (pos + 8 <= total) {
        unsigned char ch[8];
        if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(in, ch, 8)) break;
        const std::string id(reinterpret_cast<char*>(ch), 4);
        const uint32_t chunkSize = readLe32(ch + 4);
        pos += 8;
        const uint64_t available = total - pos;
        std::string content;
        const uint64_t want = std::min<uint64_t>(chunkSize, available);
        if (id == "fmt ") {
            if (chunkSize >= 16 && readBytes(in, 16, content, available)) {
                const auto channels = static_cast<int16_t>(le16(content, 2));
                const uint32_t rate = le32(content, 4);
                const uint32_t byteRate = le32(content, 8);
                const auto bits = static_cast<int16_t>(le16(content, 14));
                const double bytesPerFrame = bits * 0.125 * channels;
                double ms = -1;
                if (bytesPerFrame > 0 && rate > 0) {
                    ms = double(total) / bytesPerFrame / (rate / 1000.0);
                    cueFormat = {double(rate), double(channels), double(bits)};
                } else if (byteRate > 0) {
                    ms = double(total) * 1000.0 / byteRate;
                }
                if (ms >= 0 && ms < 2147483647.0) {
                    setFrameText("TLEN", intToText(static_cast<int32_t>(ms)), kEncodingAnsi, 0);
                }
            }
        } else if (id == "cue ") {
            if (want >= 4 && readBytes(in, want, content, available)) {
                // The count is believed only as far as the chunk holds points.
                const uint64_t count =
                    std::min<uint64_t>(le32(content, 0), (want - 4) / kCuePointSize);
                const double bytesPerMs = cueFormat.bytesPerMs();
                for (uint64_t i = 0; i < count && bytesPerMs > 0; ++i) {
                    const auto offset =
                        static_cast<int32_t>(le32(content, 4 + i * kCuePointSize + 20));
                    const double ms = offset / bytesPerMs;
                    // A point past what a time in milliseconds can hold (a format of a few
                    // bytes a second) is no place in any file: it is passed over.
                    if (ms >= 0 && ms <= double(UINT32_MAX))
                        addEvent(static_cast<uint32_t>(ms), kTagEventCuePoint);
                }
            }
        } else if (id == "acid" && chunkSize == 24) {
            if (readBytes(in, 24, content, available)) {
                const float tempo = floatAt(content, 20);
                if (tempo > 50 && tempo < 300) {
                    setFrameText("TBPM", doubleToTextFixed(2, tempo), kEncodingAnsi, 0);
                }
            }
        } else if (id == "rgad" && chunkSize == 8) {
            if (readBytes(in, 8, content, available))
                setFrameText("RGAD", content, kEncodingAnsi, 0);
        } else if (id == "LIST" && want >= 4) {
            if (readBytes(in, want, content, available) && content.compare(0, 4, "INFO") == 0) {
                size_t at = 4;
                while (at + 8 <= content.size()) {
                    const std::string subId = content.substr(at, 4);
                    uint64_t subSize = le32(content, at + 4);
                    if (subSize & 1) ++subSize;  // the pad byte goes with the content
                    at += 8;
                    const std::string sub = content.substr(
                        at, static_cast<size_t>(std::min<uint64_t>(subSize, content.size() - at)));
                    at += static_cast<size_t>(std::min<uint64_t>(subSize, content.size() - at));
                    const std::string text = infoText(sub);
                    bool mapped = false;
                    for (const InfoRow& row : kInfoRows) {
                        if (subId != row.id) continue;
                        mapped = true;
                        if (text.empty()) break;
                        if (subId == "ISRC" && !isLinkText(text, false)) break;
                        setFrameText(row.frame, text, infoTextEncoding(text), 0);
                    }
                    if (!mapped && subId == "NITR") {
                        const size_t o = sub.find("data");
                        if (o != std::string::npos && o + 8 <= sub.size()) {
                            const uint32_t length = le32(sub, o + 4);
                            if (length != 0 && uint64_t(o) + 8 + length <= sub.size()) {
                                setPrivData(sub.substr(o + 8, length));
                            }
                        }
                    }
                }
            }
        }
        pos += uint64_t(chunkSize) + (chunkSize & 1);
    }
    fclose(in);
    return true;
}

bool CID3v2Tag::writeWav(const std::string& filePath) {
    if (isReadOnly(filePath)) return false;
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return false;
    const uint64_t total = uint64_t(size);
    auto refuse = [in]() {
        fclose(in);
        return false;
    };
    unsigned char head[12];
    if (!readExact(in, head, 12) || memcmp(head, "RIFF", 4) != 0 || readLe32(head + 4) <= 16 ||
        memcmp(head + 8, "WAVE", 4) != 0) {
        // A RIFF header too short to hold a form type is not rewritten either.
        return refuse();
    }
    const uint32_t oldRiffSize = readLe32(head + 4);
    std::string header(reinterpret_cast<char*>(head), 12);
    CueFormat cueFormat;
    bool hasAcid = false, hasInfo = false;
    std::vector<WavCuePoint> oldPoints;
    uint64_t dataPos = 0;
    bool dataFound = false;

    const float bpm = static_cast<float>(getBpm());
    uint64_t pos = 12;
    while (pos + 8 <= total) {
        unsigned char ch[8];
        if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(in, ch, 8)) break;
        const std::string id(reinterpret_cast<char*>(ch), 4);
        const uint32_t chunkSize = readLe32(ch + 4);
        if (id == "data") {
            dataPos = pos;
            dataFound = true;
            break;
        }
        pos += 8;
        if (chunkSize > total - pos) return refuse();  // a chunk claims more than the file holds
        std::string content;
        if (!readBytes(in, chunkSize, content, total)) return refuse();
        if (id == "fmt ") {
            if (chunkSize >= 16) {
                const double channels = le16(content, 2), rate = le32(content, 4),
                             bits = le16(content, 14);
                if (channels > 0 && rate > 0 && bits > 0) cueFormat = {rate, channels, bits};
            }
            appendChunk(header, id, content);
        } else if (id == "acid") {
            hasAcid = true;
            if (chunkSize == 24) content = content.substr(0, 20) + floatBytes(bpm);
            appendChunk(header, id, content);
        } else if (id == "rgad") {
            // rebuilt from the tag below
        } else if (id == "LIST") {
            if (chunkSize >= 4 && content.compare(0, 4, "INFO") == 0) {
                std::string list = "INFO";
                bool seen[std::size(kInfoRows)] = {};
                size_t at = 4;
                while (at + 8 <= content.size()) {
                    const std::string subId = content.substr(at, 4);
                    const uint32_t subSize = le32(content, at + 4);
                    const size_t pad = subSize & 1;
                    at += 8;
                    if (subSize > content.size() - at) return refuse();
                    std::string sub = content.substr(at, subSize);
                    at += std::min<size_t>(subSize + pad, content.size() - at);
                    for (size_t r = 0; r < std::size(kInfoRows); ++r) {
                        if (subId != kInfoRows[r].id) continue;
                        if (subId == "ISRC" && !isLinkText(sub, true)) break;
                        sub = infoBytes(getFrameText(kInfoRows[r].frame));
                        seen[r] = true;
                    }
                    appendSubChunk(list, subId, sub);
                }
                // Texts the list had no place for are added, or they would be lost.
                for (size_t r = 0; r < std::size(kInfoRows) && !hasInfo; ++r) {
                    if (!seen[r])
                        appendInfoText(list, kInfoRows[r], getFrameText(kInfoRows[r].frame));
                }
                hasInfo = true;
                appendChunk(header, "LIST", list);
            } else {
                appendChunk(header, id, content);
            }
        } else if (id == "cue ") {
            if (chunkSize >= 4) {
                const uint64_t count =
                    std::min<uint64_t>(le32(content, 0), (chunkSize - 4) / kCuePointSize);
                for (uint64_t i = 0; i < count; ++i) {
                    const size_t at = static_cast<size_t>(4 + i * kCuePointSize);
                    oldPoints.push_back(
                        {le32(content, at + 4), le32(content, at), le32(content, at + 20)});
                }
            }
        } else {
            appendChunk(header, id, content);
        }
        pos += uint64_t(chunkSize) + (chunkSize & 1);
    }
    // Without a data chunk there is nothing to keep the header in front of.
    if (!dataFound) return refuse();

    if (!hasAcid) {
        appendChunk(header, "acid",
                    std::string(reinterpret_cast<const char*>(kAcidDefault), 20) + floatBytes(bpm));
    }
    if (!hasInfo) {
        // Lists of other types (labels, notes) hold no texts: an INFO list is added.
        std::string list = "INFO";
        for (const InfoRow& row : kInfoRows) appendInfoText(list, row, getFrameText(row.frame));
        appendChunk(header, "LIST", list);
    }
    const std::string* rgad = findFrame("RGAD", true, 0);
    if (rgad && rgad->size() == 8) appendChunk(header, "rgad", *rgad);
    if (getEventTime(kTagEventCuePoint, 0) >= 0) {
        const double bytesPerMs = cueFormat.bytesPerMs();
        std::string points;
        uint32_t n = 0;
        for (double t; (t = getEventTime(kTagEventCuePoint, static_cast<int>(n))) >= 0; ++n) {
            const auto ms = static_cast<int64_t>(t);
            // The offset field is 32 bits: a hostile format or a far cue saturates.
            auto offset =
                static_cast<uint32_t>(std::clamp(ms * bytesPerMs, 0.0, double(UINT32_MAX)));
            uint32_t cueId = n, position = n;
            // A point that moved by less than this many bytes keeps its old identity, so
            // other programs' references to it stay valid.
            for (const WavCuePoint& p : oldPoints) {
                if (std::llabs(int64_t(p.sampleOffset) - int64_t(offset)) < 250) {
                    offset = p.sampleOffset;
                    cueId = p.id;
                    position = p.position;
                }
            }
            points += le32Bytes(cueId) + le32Bytes(position) + "data" + le32Bytes(0) +
                      le32Bytes(0) + le32Bytes(offset);
        }
        appendChunk(header, "cue ", le32Bytes(n) + points);
    }

    if (header.size() != dataPos) {
        // The RIFF size keeps covering what it covered before (chunks after the audio
        // included), changed by the size change of the header; a size that was wrong to
        // begin with is replaced by the size of the whole new file.
        const int64_t delta = int64_t(header.size()) - int64_t(dataPos);
        uint64_t riff = uint64_t(oldRiffSize) + 8 <= total ? uint64_t(int64_t(oldRiffSize) + delta)
                                                           : header.size() - 8 + (total - dataPos);
        if (riff > 0xFFFFFFFFull) return refuse();
        writeLe32(reinterpret_cast<uint8_t*>(header.data()) + 4, static_cast<uint32_t>(riff));
    }
    SafeFileWriter writer;
    const bool ok = writer.open(filePath) && writer.write(header) &&
                    fseeko(in, static_cast<off_t>(dataPos), SEEK_SET) == 0 &&
                    copyFileBytes(in, total - dataPos, writer);
    fclose(in);
    return ok && commitTagRewrite(writer);
}
