// Tags of RIFF/WAVE files: texts in the LIST/INFO chunk, cue points in "cue ", the BPM in
// the tempo of "acid", ReplayGain in "rgad", the length from "fmt ", and a whole ID3v2 tag
// in an "id3 " (or "ID3 ") chunk when the file has one.
//
// Every chunk size is checked against the file before anything is read or allocated,
// and a "fmt " chunk with a zero rate or zero-sized frames gives no length instead of a
// division by zero. A write builds the new header (everything before the "data" chunk)
// in memory and makes the new file whole beside the old one; the audio is copied byte for
// byte, and so are the chunks after it, except those that carry the tag (an INFO list, an
// ID3v2 tag, cue points, tempo, ReplayGain), which are rewritten or dropped where they
// stand: other programs put them after the audio, where the old ones would be read last.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>

#include "common/ByteOrder.h"
#include "common/Encoding.h"
#include "common/Files.h"
#include "common/LogHook.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"
#include "tags/Id3v2Format.h"
#include "tags/TagFileIo.h"

namespace {

struct InfoRow {
    const char* id;
    const char* frame;
    bool added;  // written into a list that lacks it (the track has two names; ffmpeg's is added)
};

// IPRD is the album as other programs write it, ICRD the date, IPRT and ITRK the track.
constexpr InfoRow kInfoRows[] = {
    {"INAM", "TIT2", true}, {"IART", "TPE1", true}, {"ICMT", "COMM", true},
    {"IGNR", "TCON", true}, {"ISRC", "WOAF", true}, {"IPRD", "TALB", true},
    {"ICRD", "TYER", true}, {"IPRT", "TRCK", true}, {"ITRK", "TRCK", false},
};

// The acid chunk's tempo is read only inside this range.
constexpr float kMinAcidTempo = 50, kMaxAcidTempo = 300;

constexpr size_t kCuePointSize = 24;
// Cue positions assume CD format until a "fmt " chunk says otherwise.
struct CueFormat {
    double sampleRate = 44100;
    double channels = 2;
    double bits = 16;
    double bytesPerMs() const { return sampleRate / 1000.0 * channels * bits * 0.125; }
};

// The default acid chunk of a file that had none, up to its tempo: one-shot flags, root
// note C (0x30), the word after it as loop editors write it (0x8000), no beat count, and a
// 4/4 metre (denominator first). Every field is little-endian like the rest of the file.
const unsigned char kAcidDefault[20] = {0x11, 0, 0, 0, 0x30, 0, 0, 0x80, 0, 0,
                                        0,    0, 0, 0, 0,    0, 4, 0,    4, 0};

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

// The tag's text for an INFO entry; the date is the year, or an ID3v2.4 date, and the
// comment is the one shown (not another program's described frame).
std::string infoFrameText(const CID3v2Tag& tag, const InfoRow& row) {
    if (std::string(row.frame) == "COMM") return tag.getComment();
    const std::string text = tag.getFrameText(row.frame);
    return text.empty() && std::string(row.frame) == "TYER" ? tag.getFrameText("TDRC") : text;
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

// A piece of the new file after its header: a range of the old file, or new bytes.
struct TailPiece {
    uint64_t from, length;
    std::string bytes;
};

// Largest body four 7-bit groups hold.
constexpr uint32_t kMaxId3Body = (1u << 28) - 1;
// An ID3v2 chunk is read whole; no tag of the kind a DJ keeps comes near this. All the
// ID3v2 chunks of a file together are read up to the same size.
constexpr uint64_t kMaxId3ChunkBytes = 64u << 20;

// A chunk or form id as text for a message; bytes that are no printable ASCII as '?'.
std::string printableId(const unsigned char* id) {
    std::string text;
    for (int i = 0; i < 4; ++i) text.push_back(id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?');
    return text;
}

bool isId3ChunkId(const std::string& id) {
    return id == "id3 " || id == "ID3 ";
}

// The chunks that carry the tag. After the audio they are rewritten (or dropped) where
// they stand: left as they were, they would be read after the new ones and win.
bool isTagChunkId(const std::string& id) {
    return id == "LIST" || id == "cue " || id == "acid" || id == "rgad" || isId3ChunkId(id);
}

// An INFO list rebuilt from the tag: each mapped text is replaced by the tag's (an empty
// one drops its entry), other entries stay. With addMissing the tag's texts the list has
// no entry for are added. False when an entry claims more bytes than the list holds.
bool rebuildInfo(const CID3v2Tag& tag, const std::string& content, bool addMissing,
                 std::string& list) {
    list = "INFO";
    std::set<std::string> seen;  // frames the list has an entry for
    size_t at = 4;
    while (at + 8 <= content.size()) {
        const std::string subId = content.substr(at, 4);
        const uint32_t subSize = le32(content, at + 4);
        const size_t pad = subSize & 1;
        at += 8;
        if (subSize > content.size() - at) return false;
        std::string sub = content.substr(at, subSize);
        at += std::min<size_t>(subSize + pad, content.size() - at);
        for (const InfoRow& row : kInfoRows) {
            if (subId != row.id) continue;
            if (subId == "ISRC" && !isLinkText(sub, true)) break;
            sub = infoBytes(infoFrameText(tag, row));
            seen.insert(row.frame);
        }
        appendSubChunk(list, subId, sub);
    }
    for (const InfoRow& row : kInfoRows) {
        if (addMissing && row.added && !seen.count(row.frame))
            appendInfoText(list, row, infoFrameText(tag, row));
    }
    return true;
}

// The ids of the tag's fields that the RIFF chunks of a file without an ID3v2 tag cannot
// hold and that differ from what the file holds now (asRead), joined by ", "; empty when
// the write loses nothing. The length is the file's own and never counts.
std::string fieldsWavCannotHold(CID3v2Tag& tag, CID3v2Tag& asRead, bool tempoWritten) {
    std::set<std::string> held{"TLEN", "RGAD", "ETCO", "TBPM"};
    for (const InfoRow& row : kInfoRows) held.insert(row.frame);
    if (!tag.findFrame("TYER", true, 0)) held.insert("TDRC");  // the date goes in ICRD then
    std::set<std::string> ids;
    for (CID3v2Tag* t : {&tag, &asRead}) {
        for (int i = 0; i < t->getFrameCount(); ++i) ids.insert(t->getFrameAt(i)->id);
    }
    std::vector<std::string> lost;
    for (const std::string& id : ids) {
        if (held.count(id)) continue;
        for (int n = 0;; ++n) {
            const std::string* a = tag.findFrame(id, true, n);
            const std::string* b = asRead.findFrame(id, true, n);
            if (!a && !b) break;
            if (!a || !b || *a != *b) {
                lost.push_back(trimSpaces(id));
                break;
            }
        }
    }
    // A source link travels in ISRC only as a link (as the reader takes it).
    const std::string link = tag.getFrameText("WOAF");
    if (!link.empty() && !isLinkText(link, false) && link != asRead.getFrameText("WOAF"))
        lost.push_back("WOAF");
    // The acid tempo holds a BPM the reader takes back, and only in a chunk of its size.
    const double bpm = tag.getBpm();
    if (std::fabs(bpm - asRead.getBpm()) >= 0.005 &&
        (!tempoWritten || (bpm != 0 && !(bpm > kMinAcidTempo && bpm < kMaxAcidTempo)))) {
        lost.push_back("TBPM");
    }
    // Loops and beat marks have no chunk; cue points have "cue ".
    for (uint8_t type : {kTagEventLoopStart, kTagEventLoopEnd, kTagEventUserBeat}) {
        for (int n = 0;; ++n) {
            const double a = tag.getEventTime(type, n), b = asRead.getEventTime(type, n);
            if (a < 0 && b < 0) break;
            if (a != b) {
                lost.push_back(type == kTagEventUserBeat ? "beat marks" : "loops");
                break;
            }
        }
    }
    lost.erase(std::unique(lost.begin(), lost.end()), lost.end());
    std::string text;
    for (const std::string& id : lost) text += (text.empty() ? "" : ", ") + id;
    return text;
}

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
    // The values of the RIFF chunks are set after the walk: an ID3v2 tag in the file holds
    // the same fields (the writer keeps both alike) and wins over them wherever it lies.
    struct ChunkText {
        const char* frame;
        std::string text;
        uint8_t encoding;
    };
    std::vector<ChunkText> texts;
    std::vector<uint32_t> cuePoints;
    std::vector<std::string> id3;  // every ID3v2 tag of the file, in file order
    uint64_t id3Bytes = 0;
    std::string nitr;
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
                    texts.push_back({"TLEN", intToText(static_cast<int32_t>(ms)), kEncodingAnsi});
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
                        cuePoints.push_back(static_cast<uint32_t>(ms));
                }
            }
        } else if (id == "acid" && chunkSize == 24) {
            if (readBytes(in, 24, content, available)) {
                const float tempo = floatAt(content, 20);
                if (tempo > kMinAcidTempo && tempo < kMaxAcidTempo) {
                    texts.push_back({"TBPM", doubleToTextFixed(2, tempo), kEncodingAnsi});
                }
            }
        } else if (id == "rgad" && chunkSize == 8) {
            if (readBytes(in, 8, content, available))
                texts.push_back({"RGAD", content, kEncodingAnsi});
        } else if (isId3ChunkId(id) && want <= kMaxId3ChunkBytes - id3Bytes) {
            if (readBytes(in, want, content, available) && content.compare(0, 3, "ID3") == 0) {
                id3Bytes += want;
                id3.push_back(content);
            }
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
                        texts.push_back({row.frame, text, infoTextEncoding(text)});
                    }
                    if (!mapped && subId == "NITR") {
                        const size_t o = sub.find("data");
                        if (o != std::string::npos && o + 8 <= sub.size()) {
                            const uint32_t length = le32(sub, o + 4);
                            if (length != 0 && uint64_t(o) + 8 + length <= sub.size()) {
                                nitr = sub.substr(o + 8, length);
                            }
                        }
                    }
                }
            }
        }
        pos += uint64_t(chunkSize) + (chunkSize & 1);
    }
    fclose(in);

    const size_t framesBefore = frames_.size();
    if (!id3.empty()) readId3v2Bytes(id3[0]);
    // A second tag (one program added its own beside another's) gives the fields the first
    // lacks; a write keeps them all in the first and leaves out the rest.
    std::set<std::string> firstIds;  // ids the tags read so far hold
    for (size_t i = framesBefore; i < frames_.size(); ++i) firstIds.insert(frames_[i]->id);
    for (size_t k = 1; k < id3.size(); ++k) {
        CID3v2Tag other;
        other.readId3v2Bytes(id3[k]);
        std::set<std::string> taken;
        for (CID3Frame*& f : other.frames_) {
            if (firstIds.count(f->id)) continue;
            taken.insert(f->id);
            frames_.push_back(f);
            f = nullptr;
        }
        firstIds.insert(taken.begin(), taken.end());
        other.frames_.erase(std::remove(other.frames_.begin(), other.frames_.end(), nullptr),
                            other.frames_.end());
    }
    std::set<std::string> fromId3;
    for (size_t i = framesBefore; i < frames_.size(); ++i) fromId3.insert(frames_[i]->id);
    if (fromId3.count("TDRC")) fromId3.insert("TYER");  // the date of ID3v2.4 is the year too
    for (const ChunkText& t : texts) {
        if (!fromId3.count(t.frame)) setFrameText(t.frame, t.text, t.encoding, 0);
    }
    if (!fromId3.count("ETCO")) {
        for (uint32_t ms : cuePoints) addEvent(ms, kTagEventCuePoint);
    }
    // The program's own private frame would take the place of the tag's first PRIV frame,
    // whoever owns that one.
    if (!nitr.empty() && !fromId3.count("PRIV")) setPrivData(nitr);
    return true;
}

bool CID3v2Tag::writeWav(const std::string& filePath) {
    const std::string unwritable = whyNotRewritable(filePath);
    if (!unwritable.empty()) return refuseWrite(filePath, unwritable);
    int64_t size = 0;
    FILE* in = openFileUtf8(filePath, "rb", &size);
    if (!in) return refuseWrite(filePath, "it could not be opened");
    const uint64_t total = uint64_t(size);
    auto refuse = [&](const std::string& why) {
        fclose(in);
        return refuseWrite(filePath, why);
    };
    unsigned char head[12];
    if (!readExact(in, head, 12)) return refuse("it is shorter than a RIFF header");
    if (memcmp(head, "RIFF", 4) != 0) return refuse("it does not begin with a RIFF header");
    if (memcmp(head + 8, "WAVE", 4) != 0)
        return refuse("its RIFF form is \"" + printableId(head + 8) + "\", not WAVE");
    if (readLe32(head + 4) <= 16) {
        // The reader takes such a header for an empty file and reads no tag from it.
        return refuse("its RIFF header gives a size of " + uintToText(readLe32(head + 4)) +
                      " bytes, too few for any audio");
    }
    const uint32_t oldRiffSize = readLe32(head + 4);
    std::string header(reinterpret_cast<char*>(head), 12);
    std::vector<TailPiece> tail;  // the data chunk and everything after it
    CueFormat cueFormat;
    bool hasAcid = false, tempoWritten = true, hasInfo = false, hasId3 = false;
    uint64_t id3Bytes = 0;  // of every ID3v2 chunk so far
    std::vector<WavCuePoint> oldPoints;
    bool dataFound = false;

    const float bpm = static_cast<float>(getBpm());
    uint64_t pos = 12;
    while (pos + 8 <= total) {
        unsigned char ch[8];
        if (fseeko(in, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(in, ch, 8)) break;
        const std::string id(reinterpret_cast<char*>(ch), 4);
        const uint32_t chunkSize = readLe32(ch + 4);
        const uint64_t end = pos + 8 + chunkSize + (chunkSize & 1);  // past a missing pad byte
        if (id == "data" && !dataFound) {
            dataFound = true;
            // Audio that claims more than the file holds (a recording cut short) runs to
            // the end of the file.
            tail.push_back({pos, std::min(end, total) - pos, {}});
            pos = end;
            continue;
        }
        if (chunkSize > total - pos - 8) {
            if (!dataFound)
                return refuse("a chunk before the audio claims more bytes than the file holds");
            // What the reader took of a cut list or tag is no base to rewrite it from.
            if (isTagChunkId(id))
                return refuse("a chunk after the audio claims more bytes than the file holds");
            break;  // the rest is copied as it stands
        }
        // The reader passes over a larger tag; a rewrite would leave it for others to read
        // (or, for a second tag, drop it).
        if (isId3ChunkId(id)) {
            id3Bytes += chunkSize;
            if (id3Bytes > kMaxId3ChunkBytes)
                return refuse("its ID3v2 chunks are too large to read");
        }
        if (dataFound && !isTagChunkId(id)) {
            tail.push_back({pos, std::min(end, total) - pos, {}});
            pos = end;
            continue;
        }
        std::string content;
        if (fseeko(in, static_cast<off_t>(pos + 8), SEEK_SET) != 0 ||
            !readBytes(in, chunkSize, content, total)) {
            return refuse("it could not be read");
        }
        std::string out;  // the chunk as written; empty when it is dropped
        if (id == "fmt ") {
            if (chunkSize >= 16) {
                const double channels = le16(content, 2), rate = le32(content, 4),
                             bits = le16(content, 14);
                if (channels > 0 && rate > 0 && bits > 0) cueFormat = {rate, channels, bits};
            }
            appendChunk(out, id, content);
        } else if (id == "acid") {
            hasAcid = true;
            tempoWritten = chunkSize == 24;
            if (chunkSize == 24) content = content.substr(0, 20) + floatBytes(bpm);
            appendChunk(out, id, content);
        } else if (id == "rgad") {
            // rebuilt from the tag below
        } else if (id == "LIST") {
            if (chunkSize >= 4 && content.compare(0, 4, "INFO") == 0) {
                // Texts the first list had no place for are added to it, or they would be lost.
                std::string list;
                if (!rebuildInfo(*this, content, !hasInfo, list))
                    return refuse("an INFO entry claims more bytes than its list holds");
                hasInfo = true;
                appendChunk(out, "LIST", list);
            } else {
                appendChunk(out, id, content);
            }
        } else if (isId3ChunkId(id) && !hasId3 && content.compare(0, 3, "ID3") == 0) {
            // The whole tag goes here, every field the RIFF chunks have no place for included.
            const std::string why = whyId3v2NotUnderstood(content);
            if (!why.empty()) return refuse(why);
            std::string tag = renderId3v2();
            if (tag.size() < content.size()) tag.resize(content.size(), '\0');
            if (tag.size() - 10 > kMaxId3Body) return refuse("its ID3v2 tag grew too large");
            writeSynchsafe(reinterpret_cast<uint8_t*>(tag.data()) + 6,
                           static_cast<uint32_t>(tag.size() - 10));
            hasId3 = true;
            appendChunk(out, id, tag);
        } else if (isId3ChunkId(id) && content.compare(0, 3, "ID3") == 0) {
            // A further tag: its fields were read into the tag and now live in the first
            // one. Left as it was, it would hold the old values for the readers that take
            // it. One that was not read whole would lose what was not read.
            const std::string why = whyId3v2NotUnderstood(content);
            if (!why.empty()) return refuse("a second ID3v2 tag: " + why);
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
            appendChunk(out, id, content);
        }
        if (dataFound) {
            if (!out.empty()) tail.push_back({0, 0, out});
        } else {
            header += out;
        }
        pos = end;
    }
    // Without a data chunk there is nothing to keep the header in front of.
    if (!dataFound) return refuse("it has no audio chunk");
    if (pos < total) tail.push_back({pos, total - pos, {}});

    if (!hasId3) {
        // Without an ID3v2 tag the RIFF chunks hold only some fields: a write that would
        // drop a changed one is refused, so the change stays to be made elsewhere.
        CID3v2Tag asRead;
        asRead.readWav(filePath);
        asRead.fillFromFileName(filePath);
        const std::string lost = fieldsWavCannotHold(*this, asRead, tempoWritten);
        if (!lost.empty()) {
            return refuse("a WAV file without an ID3v2 tag has no place for " + lost);
        }
    }

    if (!hasAcid) {
        appendChunk(header, "acid",
                    std::string(reinterpret_cast<const char*>(kAcidDefault), 20) + floatBytes(bpm));
    }
    if (!hasInfo && !hasId3) {
        // Lists of other types (labels, notes) hold no texts: an INFO list is added. Not
        // beside an ID3v2 tag: ffmpeg's readers take an INFO list over it and would lose
        // every field the list has no place for (tempo, key, composer, album artist).
        std::string list = "INFO";
        for (const InfoRow& row : kInfoRows) {
            if (row.added) appendInfoText(list, row, infoFrameText(*this, row));
        }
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

    uint64_t newTotal = header.size();
    for (const TailPiece& piece : tail) newTotal += piece.bytes.size() + piece.length;
    if (newTotal != total) {
        // The RIFF size keeps covering what it covered before (chunks after the audio
        // included), changed by the size change of the file; a size that was wrong to
        // begin with is replaced by the size of the whole new file.
        const int64_t delta = int64_t(newTotal) - int64_t(total);
        const uint64_t riff = uint64_t(oldRiffSize) + 8 <= total
                                  ? uint64_t(int64_t(oldRiffSize) + delta)
                                  : newTotal - 8;
        if (riff > 0xFFFFFFFFull) return refuse("it would grow past the 4 GiB a RIFF file holds");
        writeLe32(reinterpret_cast<uint8_t*>(header.data()) + 4, static_cast<uint32_t>(riff));
    }
    SafeFileWriter writer;
    if (!writer.open(filePath)) return refuse(kNoNewFile);
    bool ok = writer.write(header);
    for (const TailPiece& piece : tail) {
        if (!ok) break;
        ok = piece.bytes.empty() ? fseeko(in, static_cast<off_t>(piece.from), SEEK_SET) == 0 &&
                                       copyFileBytes(in, piece.length, writer)
                                 : writer.write(piece.bytes);
    }
    fclose(in);
    if (!ok) return refuseWrite(filePath, kNewFileNotWritten);
    return commitTagRewrite(writer) || refuseWrite(filePath, kNewFileNotPlaced);
}
