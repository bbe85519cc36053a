#pragma once
// One frame of a tag, in the ID3v2.3 vocabulary. Every tag format maps its fields onto
// these frames. An ID3v2 frame body is always ah followed by data: ah holds the bytes in
// front of the value (the encoding byte of T and W frames; encoding, language and
// description of COMM), data the value itself.
#include <cstdint>
#include <string>

// The text encoding byte (first byte of ah; an empty ah counts as 0).
enum TextEncoding : uint8_t {
    kEncodingAnsi = 0,     // Windows-1252
    kEncodingUtf16 = 1,    // UTF-16 with byte-order mark
    kEncodingUtf16Be = 2,  // UTF-16 big-endian without mark (ID3v2.4)
    kEncodingUtf8 = 3,
    kEncodingUtf8Given = 4,  // UTF-8 as given by the user; written as 3 (or UTF-16 in v2.3)
};

// Frame-header flag bits of the second (format) byte that describe how the body is
// stored. They are undone on read and never written for a body we changed.
constexpr int kFrameFormatFlagMask = 0x00FF;

class CID3Frame {
public:
    CID3Frame() = default;
    CID3Frame(std::string frameId, std::string frameData, std::string frameAh = {})
        : id(std::move(frameId)), data(std::move(frameData)), ah(std::move(frameAh)) {}
    virtual ~CID3Frame() = default;

    // The value decoded to UTF-8 and cached in text. Frames other than T*, W* and C*
    // give data itself. UTF-16 values may hold several strings separated by a NUL (TXXX:
    // description and value), each with its own byte-order mark; the NULs stay.
    const std::string& getText();
    // data as it is for encodings 0 and 3 (numbers such as TLEN and TBPM), else getText.
    const std::string& getStoredText();

    uint8_t encoding() const { return ah.empty() ? 0 : static_cast<uint8_t>(ah[0]); }

    std::string id;
    std::string data;
    std::string text;  // cache of getText; emptied whenever data changes
    std::string ah;
    int flags = 0;  // the two frame-header flag bytes, first byte high
    bool incomplete = false;
};

// UTF-16 bytes to UTF-8. Strings separated by a NUL unit each may start with a
// byte-order mark, which sets the order for that string; without one a string takes the
// order of the one before it (the first: bigEndian). NULs between strings stay as NUL bytes.
std::string decodeUtf16Strings(const std::string& bytes, bool bigEndian);
// Offset of the first NUL terminator at or after start: a zero byte for encodings 0 and 3,
// a pair of zero bytes at an even distance from start for UTF-16; npos when none.
size_t findTerminator(const std::string& bytes, size_t start, uint8_t encoding);

// One string of a frame (a description) from UTF-8 to the bytes of the encoding, with
// its terminator: a UTF-16 string, the empty one too, starts with its byte-order mark
// and ends with two zero bytes; other encodings end with one. Readers that check the
// mark (ffmpeg) drop a whole frame over one string without it.
std::string encodeTerminatedString(const std::string& utf8, uint8_t encoding);
// A frame's value, strings separated by a NUL, from UTF-8 to the bytes of the encoding:
// each string encoded as encodeTerminatedString does, the last one without terminator.
// The URL of a WXXX frame, its second string, is always 8-bit text.
std::string encodeFrameStrings(const std::string& frameId, const std::string& utf8,
                               uint8_t encoding);
