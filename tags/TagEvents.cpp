// Cue points, loops and user beats as timing events of the ETCO frame, and the markers
// other DJ programs leave in PRIV and GEOB frames.
#include <algorithm>
#include <cstdint>

#include "common/ByteOrder.h"
#include "common/Strings.h"
#include "tags/ID3v2Tag.h"

namespace {

constexpr uint8_t kStampMs = 2;          // time stamps in milliseconds: all we write
constexpr uint8_t kStampMpegFrames = 1;  // never changed, reads as no events
constexpr size_t kEventSize = 5;         // type byte + 32-bit big-endian time
const char kTraktorOwner[] = "TRAKTOR4";

// at is the offset of the event's type byte; the time is the four bytes after it. Callers must
// make sure that at + kEventSize does not pass the end.
uint32_t eventTime(const std::string& body, size_t at) {
    return readBe32(reinterpret_cast<const uint8_t*>(body.data()) + at + 1);
}

}  // namespace

// Negative numbers become 0 and those too large for 32 bits become UINT32_MAX, instead of wrapping
// round in the cast.
uint32_t eventTimeFromText(const std::string& text) {
    return static_cast<uint32_t>(std::clamp<int64_t>(parseInt64(text), 0, UINT32_MAX));
}

// The fraction is cut off, not rounded: 1234.9 gives "1234".
std::string eventTimeToText(double timeMs) {
    return uintToText(static_cast<uint32_t>(std::clamp(timeMs, 0.0, double(UINT32_MAX))));
}

// Works on a copy of the frame body and stores it at the end, so the early returns leave the tag
// untouched. The event goes before the first later one, which keeps a sorted list sorted.
void CID3v2Tag::addEvent(uint32_t timeMs, uint8_t type) {
    const std::string* current = findFrame("ETCO", true, 0);
    std::string body = current ? *current : std::string();
    std::string ev(kEventSize, '\0');
    ev[0] = static_cast<char>(type);
    writeBe32(reinterpret_cast<uint8_t*>(ev.data()) + 1, timeMs);
    // No frame, or just the stamp byte that removeEvent leaves after taking out the last event.
    if (body.size() <= 1) {
        body = std::string(1, kStampMs) + ev;
    } else {
        if (static_cast<uint8_t>(body[0]) == kStampMpegFrames) return;
        if (static_cast<uint8_t>(body[0]) == kTagEventCuePoint) {
            body.insert(body.begin(), static_cast<char>(kStampMs));  // older form
        }
        bool done = false;
        size_t at = 1;
        size_t end = 1;  // offset after the last complete event looked at
        if (body.size() >= 1 + kEventSize) {
            for (; at + kEventSize <= body.size(); at += kEventSize) {
                const auto t = static_cast<uint8_t>(body[at]);
                const uint32_t ms = eventTime(body, at);
                if (ms == timeMs && t == type) return;  // already there
                if (ms > timeMs) {
                    body.insert(at, ev);
                    done = true;
                    break;
                }
                end = at + kEventSize;
            }
        }
        if (!done) {
            // With two events in 11 bytes, end goes 1, 6, 11 and meets the size, so the new event
            // is appended.
            if (end != body.size()) {
                body = std::string(1, kStampMs) + ev;  // a broken body is replaced
            } else {
                body += ev;
            }
        }
    }
    setFrameText("ETCO", body, kEncodingAnsi, 0);
}

// Takes out only the first event that matches both time and type; without a match nothing is
// stored, not even an added stamp byte.
void CID3v2Tag::removeEvent(uint32_t timeMs, uint8_t type) {
    const std::string* current = findFrame("ETCO", true, 0);
    if (!current || current->size() < 1 + kEventSize ||
        static_cast<uint8_t>((*current)[0]) == kStampMpegFrames) {
        return;
    }
    std::string body = *current;
    if (static_cast<uint8_t>(body[0]) == kTagEventCuePoint) {
        body.insert(body.begin(), static_cast<char>(kStampMs));  // older form, else misaligned
    }
    for (size_t at = 1; at + kEventSize <= body.size(); at += kEventSize) {
        if (static_cast<uint8_t>(body[at]) == type && eventTime(body, at) == timeMs) {
            body.erase(at, kEventSize);
            setFrameText("ETCO", body, kEncodingAnsi, 0);
            modified = true;
            return;
        }
    }
}

// n counts from 0 among the events of this type in stored order. Times are unsigned, so -1 can
// only mean that there is no such event.
double CID3v2Tag::getEventTime(uint8_t type, int n) {
    CID3Frame* frame = nullptr;
    for (CID3Frame* f : frames_) {
        if (f->id == "ETCO") {
            frame = f;
            break;
        }
    }
    if (!frame || frame->data.size() <= 1) return -1;
    // A reference, so a stamp byte put in below stays in the frame for later calls.
    std::string& body = frame->data;
    if (static_cast<uint8_t>(body[0]) == kStampMpegFrames) return -1;
    if (static_cast<uint8_t>(body[0]) == kTagEventCuePoint) {
        body.insert(body.begin(), static_cast<char>(kStampMs));  // the older form lacked it
    }
    if (body.size() <= kEventSize) return -1;
    int seen = 0;
    for (size_t at = 1; at + kEventSize <= body.size(); at += kEventSize) {
        if (static_cast<uint8_t>(body[at]) != type) continue;
        if (seen++ == n) return eventTime(body, at);
    }
    return -1;
}

// Searches the first PRIV frame with this owner. A chunk header is 12 bytes: a four-byte id, then
// body size and number of children, both little-endian. An empty result means not found or an
// empty body.
std::string CID3v2Tag::findPrivChunk(const std::string& chunkId) const {
    const std::string* data = nullptr;
    for (CID3Frame* f : frames_) {
        if (f->id != "PRIV") continue;
        const size_t z = f->data.find('\0');
        if (z == std::string::npos) continue;
        if (f->data.compare(0, z, kTraktorOwner) == 0) {
            data = &f->data;
            break;
        }
    }
    if (!data) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(data->data());
    const uint64_t size = data->size();
    uint64_t pos = sizeof kTraktorOwner;  // the owner and its zero byte
    // A chunk is looked at only when its header and its whole body lie inside the frame;
    // one that ends exactly at the end of the data counts.
    while (pos + 12 <= size) {
        const uint32_t bodySize = readLe32(p + pos + 4);
        const uint32_t children = readLe32(p + pos + 8);
        // pos is 64 bits wide, so a body size near the 32-bit limit cannot wrap the sum and pass
        // this test.
        if (pos + 12 + bodySize > size) break;
        if (data->compare(pos, 4, chunkId) == 0 && chunkId.size() == 4) {
            return data->substr(pos + 12, bodySize);
        }
        // Skipping just the header of a chunk with children enters it, so one loop walks the tree:
        // a parent at 9 leads to its child at 21, and a childless chunk there with 8 bytes leads
        // on to 41.
        pos += children != 0 ? 12 : 12 + uint64_t(bodySize);
    }
    return {};
}

std::string CID3v2Tag::findGeobData(const std::string& description) const {
    for (CID3Frame* f : frames_) {
        if (f->id != "GEOB" || f->data.size() <= description.size() + 3) continue;
        const std::string& d = f->data;
        const auto e = static_cast<uint8_t>(d[0]);
        // The MIME type ends in a single zero byte whatever the encoding; the file name and
        // description after it end in two for UTF-16.
        const size_t mimeEnd = d.find('\0', 1);
        if (mimeEnd == std::string::npos) continue;
        const size_t nameEnd = findTerminator(d, mimeEnd + 1, e);
        if (nameEnd == std::string::npos) continue;
        const size_t termLength = (e == kEncodingUtf16 || e == kEncodingUtf16Be) ? 2 : 1;
        const size_t descStart = nameEnd + termLength;
        const size_t descEnd = findTerminator(d, descStart, e);
        if (descEnd == std::string::npos) continue;
        std::string desc = d.substr(descStart, descEnd - descStart);
        if (termLength == 2) {
            desc = decodeUtf16Strings(desc, e == kEncodingUtf16Be);
        }
        if (equalsNoCase(desc, description)) return d.substr(descEnd + termLength);
    }
    return {};
}

void CID3v2Tag::setPrivData(const std::string& chunkTree) {
    // sizeof counts the zero byte that ends the owner; findPrivChunk needs it to tell the owner
    // from the chunks.
    setFrameText("PRIV", std::string(kTraktorOwner, sizeof kTraktorOwner) + chunkTree,
                 kEncodingAnsi, 0);
}
