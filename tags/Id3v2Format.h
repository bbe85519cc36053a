#pragma once
// Byte-level pieces of the ID3v2 format shared by the MP3 reader and writer.
#include <cstdint>
#include <cstdio>
#include <string>

constexpr uint8_t kHeaderUnsync = 0x80;
constexpr uint8_t kHeaderExtended = 0x40;
constexpr uint8_t kHeaderExperimental = 0x20;
constexpr uint8_t kHeaderFooter = 0x10;  // ID3v2.4: a 10-byte "3DI" footer follows the tag
constexpr uint8_t kV22Compression = 0x40;

// Unsynchronisation, the extended header, the experimental flag and a footer are
// understood; ID3v2.2 compression and the undefined bits of later versions make the tag
// unreadable.
bool isAcceptedHeaderFlags(uint8_t version, uint8_t flags);

// Removes the 00 of every FF 00 pair.
std::string undoUnsynchronisation(const std::string& bytes);
// Four 7-bit groups, most significant first; false when a byte has its top bit set.
bool readSynchsafe(const uint8_t* p, uint32_t& value);
void writeSynchsafe(uint8_t* p, uint32_t value);

// The first bytes of a file: a 10-byte ID3v2 header and as much of the tag body as it
// declares and the file holds (just the header bytes when there is no tag).
std::string readId3v2Start(FILE* f, int64_t size);

// Four characters A-Z or 0-9: what other readers accept as a frame id.
bool isValidFrameId(const std::string& id);

// A frame body as stored, with the frame-format flags undone where we can: grouping
// byte and data-length field removed, unsynchronisation undone, and their flag bits
// cleared. Compressed or encrypted bodies are kept as they are (opaque) with their flags.
struct FrameBody {
    std::string body;
    int flags = 0;
    bool opaque = false;
};
FrameBody decodeFrameBody(const std::string& raw, int flags, int version, bool tagUnsync);
