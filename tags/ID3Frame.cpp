/*
 * Converts frame values between their stored bytes and UTF-8. Reading goes through getText, which
 * picks a decoder from the encoding byte in ah and keeps a decoded result in text. Writing takes
 * the opposite path: encodeFrameStrings splits the value at its NULs and encodes each piece on its
 * own. Both directions treat NUL as the separator between strings, so a description and its value
 * survive the round trip.
 */
#include "tags/ID3Frame.h"

#include "common/Encoding.h"

std::string decodeUtf16Strings(const std::string& bytes, bool bigEndian) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // An odd last byte is left out (7 bytes are read as 6), which keeps p[end + 1] inside the
    // buffer.
    const size_t size = bytes.size() & ~size_t(1);
    size_t pos = 0;
    while (pos < size) {
        // One string: up to the next NUL unit.
        size_t end = pos;
        while (end < size && !(p[end] == 0 && p[end + 1] == 0)) end += 2;
        size_t start = pos;
        if (end - start >= 2) {
            if (p[start] == 0xFF && p[start + 1] == 0xFE) {
                bigEndian = false;
                start += 2;
            } else if (p[start] == 0xFE && p[start + 1] == 0xFF) {
                bigEndian = true;
                start += 2;
            }
        }
        // FF FE 41 00 00 00 42 00 gives "A", NUL, "B": the second string has no mark and keeps the
        // little-endian order set by the first.
        out += utf16BytesToUtf8(p + start, end - start, bigEndian);
        if (end < size) out.push_back('\0');
        pos = end + 2;
    }
    return out;
}

size_t findTerminator(const std::string& bytes, size_t start, uint8_t encoding) {
    if (encoding == kEncodingUtf16 || encoding == kEncodingUtf16Be) {
        // Steps by whole units, since a zero pair may straddle two of them: in 41 00 00 04 the
        // middle zeros are no terminator.
        for (size_t i = start; i + 1 < bytes.size(); i += 2) {
            if (bytes[i] == 0 && bytes[i + 1] == 0) return i;
        }
        return std::string::npos;
    }
    return bytes.find('\0', start);
}

namespace {

std::string encodeString(const std::string& utf8, uint8_t encoding) {
    switch (encoding) {
        case kEncodingAnsi:
            return utf8ToAnsi(utf8);
        case kEncodingUtf16:
            return std::string("\xFF\xFE", 2) + utf8ToUtf16Bytes(utf8, false);
        case kEncodingUtf16Be:
            return utf8ToUtf16Bytes(utf8, true);
        default:
            return utf8;
    }
}

size_t terminatorLength(uint8_t encoding) {
    return encoding == kEncodingUtf16 || encoding == kEncodingUtf16Be ? 2 : 1;
}

}  // namespace

std::string encodeTerminatedString(const std::string& utf8, uint8_t encoding) {
    return encodeString(utf8, encoding) + std::string(terminatorLength(encoding), '\0');
}

std::string encodeFrameStrings(const std::string& frameId, const std::string& utf8,
                               uint8_t encoding) {
    std::string out;
    size_t start = 0;
    for (int n = 0;; ++n) {
        const size_t end = utf8.find('\0', start);
        const std::string one = utf8.substr(start, end == std::string::npos ? end : end - start);
        const uint8_t e = frameId == "WXXX" && n > 0 ? uint8_t(kEncodingAnsi) : encoding;
        // The last string gets no terminator. "d", NUL, "u" in UTF-16 becomes FF FE 64 00 00 00 FF
        // FE 75 00; in a WXXX frame the "u" is the single byte 75.
        if (end == std::string::npos) return out + encodeString(one, e);
        out += encodeTerminatedString(one, e);
        start = end + 1;
    }
}

const std::string& CID3Frame::getText() {
    if (id.empty() || (id[0] != 'T' && id[0] != 'W' && id[0] != 'C')) return data;
    // Empty text means not decoded yet, so whoever changes data must clear text or the old value
    // is returned.
    if (!text.empty()) return text;
    switch (encoding()) {
        case kEncodingAnsi:
            text = ansiToUtf8(data);
            break;
        case kEncodingUtf16: {
            if (data.size() < 2) return text;
            const auto b0 = static_cast<uint8_t>(data[0]);
            const auto b1 = static_cast<uint8_t>(data[1]);
            if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
                // Big-endian text is decoded as such, not cut down to its low bytes.
                text = decodeUtf16Strings(data, b0 == 0xFE);
                break;
            }
            // No mark: little-endian when zero bytes at odd offsets are frequent (Latin
            // text), else the bytes are not UTF-16 at all and are given back as they are.
            size_t zeros = 0;
            for (size_t i = 1; i < data.size(); i += 2) {
                if (data[i] == 0) ++zeros;
            }
            // The divisor counts all bytes, so pure Latin text reaches 0.5 at most: 41 00 42 00
            // has 2 zeros in 4 bytes.
            if (static_cast<float>(zeros) / static_cast<float>(data.size()) > 0.3f) {
                text = decodeUtf16Strings(data, false);
            } else {
                // Nothing is cached on this path; the zeros are counted again at the next call.
                return data;
            }
            break;
        }
        case kEncodingUtf16Be:
            if (data.size() < 2) return data;
            text = decodeUtf16Strings(data, true);
            break;
        default:
            return data;
    }
    return text;
}

const std::string& CID3Frame::getStoredText() {
    const uint8_t e = encoding();
    if (ah.empty() || e == kEncodingAnsi || e == kEncodingUtf8) return data;
    return getText();
}
