/*
 * Supplies the byte-level steps that the tag reader and writer share: header flag checks, 28-bit
 * sizes, frame id checks and the decoding of stored frame bodies. The functions keep no state. The
 * reader passes each frame's bytes and flags through decodeFrameBody, which calls
 * undoUnsynchronisation for ID3v2.4 frames.
 */
#include "tags/Id3v2Format.h"

namespace {

// Format-byte flags (the second flag byte).
constexpr int kV23Compressed = 0x80, kV23Encrypted = 0x40, kV23Grouped = 0x20;
constexpr int kV24Grouped = 0x40, kV24Compressed = 0x08, kV24Encrypted = 0x04, kV24Unsync = 0x02,
              kV24DataLength = 0x01;

}  // namespace

std::string undoUnsynchronisation(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        // One zero goes per FF, so FF 00 00 becomes FF 00; an FF at the very end stays.
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) {
            ++i;  // the stuffed zero
        }
    }
    return out;
}

bool readSynchsafe(const uint8_t* p, uint32_t& value) {
    // On failure value is left untouched, so callers preset it. Bytes 00 00 02 01 give 2 * 128 + 1
    // = 257.
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    value = (((uint32_t(p[0]) * 128 + p[1]) * 128 + p[2]) * 128) + p[3];
    return true;
}

// Bits above the 28th are dropped silently, so the caller must check the range first.
void writeSynchsafe(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>((value >> 21) & 0x7F);
    p[1] = static_cast<uint8_t>((value >> 14) & 0x7F);
    p[2] = static_cast<uint8_t>((value >> 7) & 0x7F);
    p[3] = static_cast<uint8_t>(value & 0x7F);
}

bool isAcceptedHeaderFlags(uint8_t version, uint8_t flags) {
    // ID3v2.2's 0x40 is compression with no scheme ever defined: the body cannot be read.
    // Its other bits mean nothing and are ignored, as other readers ignore them.
    if (version == 2) return (flags & kV22Compression) == 0;
    // The experimental flag marks a tag of ordinary frames.
    return (flags & ~(kHeaderUnsync | kHeaderExtended | kHeaderExperimental | kHeaderFooter)) == 0;
}

bool isValidFrameId(const std::string& id) {
    if (id.size() != 4) return false;
    for (char c : id) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

FrameBody decodeFrameBody(const std::string& raw, int flags, int version, bool tagUnsync) {
    FrameBody r{raw, flags, false};
    if (version == 3) {
        if (flags & (kV23Compressed | kV23Encrypted)) {
            r.opaque = true;
            return r;
        }
        if (flags & kV23Grouped) {
            r.body.erase(0, 1);
            r.flags &= ~kV23Grouped;
        }
    } else if (version == 4) {
        // Returning before any field is removed keeps body and flags consistent for writing back.
        if (flags & (kV24Compressed | kV24Encrypted)) {
            r.opaque = true;
            return r;
        }
        if (flags & kV24Grouped) {
            r.body.erase(0, 1);
            r.flags &= ~kV24Grouped;
        }
        // The grouping byte comes first, so it must be gone before these four bytes are cut.
        if (flags & kV24DataLength) {
            r.body.erase(0, 4);
            r.flags &= ~kV24DataLength;
        }
        // A tag-wide flag counts even when the frame's own bit is clear.
        if ((flags & kV24Unsync) || tagUnsync) {
            r.body = undoUnsynchronisation(r.body);
            r.flags &= ~kV24Unsync;
        }
    }
    return r;
}
