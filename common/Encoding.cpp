/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, mostly one code point at a time: a decoder
 * reads a character, and an append function or table lookup writes it in the target encoding.
 * Malformed UTF-8 or UTF-16 does not stop a conversion; it turns into U+FFFD, which Windows-1252
 * lacks and which therefore comes out as '?'. The two checks at the end of the UTF-8 path use the
 * same walk as the conversions but stop at the first character that fails. No state is kept
 * between calls.
 */
#include "common/Encoding.h"

#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves undefined map to
// the control characters of the same value, as Windows maps them.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

inline char16_t ansiByteToUnit(unsigned char byte) {
    // Outside 80-9F a byte's value is its code point.
    return byte >= 0x80 && byte < 0xA0 ? kAnsiHigh[byte - 0x80] : char16_t(byte);
}

// The Windows-1252 byte for a code point, or -1.
int unicodeToAnsi(char32_t cp) {
    // U+0080 to U+009F must go through the table: U+0081 is found there, while U+0080 has no byte
    // and gives -1.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i) {
        if (kAnsiHigh[i] == cp) return 0x80 + i;
    }
    return -1;
}

// One UTF-8 character from text[i..n). Returns the code point, or U+FFFD for one maximal
// ill-formed subsequence (valid = false then). Always consumes at least one byte.
// The second byte's range depends on the lead: E0 needs A0-BF (no overlongs), ED 80-9F
// (no surrogates), F0 90-BF (no overlongs), F4 80-8F (nothing above U+10FFFF).
char32_t decodeUtf8(const unsigned char* s, size_t n, size_t& i, bool& valid) {
    // The caller guarantees i < n.
    unsigned char lead = s[i];
    if (lead < 0x80) {
        ++i;
        valid = true;
        return lead;
    }
    int trail;
    // These limits hold for the next byte only; the loop widens them again after the first
    // trailing byte.
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        ++i;  // a continuation byte, C0, C1 or F5-FF
        valid = false;
        return kReplacement;
    }
    ++i;
    for (int k = 0; k < trail; ++k) {
        // Testing i first keeps a sequence cut off by the end of the text from reading past it. E2
        // 82 41 gives one U+FFFD and then 'A'.
        if (i >= n || s[i] < low || s[i] > high) {
            // The bytes so far are one ill-formed subsequence; the offending byte starts
            // the next character.
            valid = false;
            return kReplacement;
        }
        // Each trailing byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (s[i] & 0x3F);
        ++i;
        low = 0x80;
        high = 0xBF;
    }
    valid = true;
    return cp;
}

// One character from UTF-16 units; an unpaired surrogate gives U+FFFD.
inline char32_t decodeUtf16(char16_t unit, const char16_t* next, bool hasNext, size_t& used) {
    used = 1;
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    // next is read only if hasNext is set, so it may point past the end.
    if (unit <= 0xDBFF && hasNext && *next >= 0xDC00 && *next <= 0xDFFF) {
        used = 2;
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(*next) - 0xDC00);
    }
    // Only the lone surrogate is consumed, so the unit after it is decoded on its own.
    return kReplacement;
}

// Relies on cp being no surrogate and at most U+10FFFF, which the decoders ensure; it does not
// check.
inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        char bytes[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        char bytes[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                         static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        char bytes[4] = {
            static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

inline void appendUtf16(WideText& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Leaves 20 bits, ten for each surrogate: U+1F600 becomes 0xF600 and then D83D DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

std::string unitsToUtf8(const char16_t* units, size_t count) {
    std::string out;
    // Three bytes per unit is the upper bound, as a surrogate pair takes two units for its four
    // bytes.
    out.reserve(count * 3);
    for (size_t i = 0; i < count;) {
        // A shortcut for ASCII, with the same result as the general path.
        if (units[i] < 0x80) {
            out += static_cast<char>(units[i++]);
            continue;
        }
        size_t used;
        char32_t cp = decodeUtf16(units[i], units + i + 1, i + 1 < count, used);
        appendUtf8(out, cp);
        i += used;
    }
    return out;
}

// Calls onChar(code point) for each character of the UTF-8 text; returns false as soon
// as onChar does.
template <typename OnChar>
bool forEachUtf8Char(const std::string& text, OnChar onChar) {
    // Lead and trailing bytes are compared as values above 0x7F, which needs the unsigned view.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        bool valid = false;
        char32_t cp = decodeUtf8(s, n, i, valid);
        if (!onChar(cp, valid)) return false;
    }
    return true;
}

}  // namespace

WideText utf8ToWide(const std::string& text) {
    WideText out;
    out.reserve(text.size());  // never more units than bytes
    forEachUtf8Char(text, [&](char32_t cp, bool) {
        appendUtf16(out, cp);
        return true;
    });
    return out;
}

WideText ansiToWide(const std::string& text) {
    // Every Windows-1252 byte maps to exactly one unit, so the size is known beforehand.
    WideText out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = ansiByteToUnit(static_cast<unsigned char>(text[i]));
    return out;
}

std::string wideToUtf8(const WideText& text) {
    return unitsToUtf8(text.data(), text.size());
}

std::string wideToAnsi(const WideText& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t used;
        char32_t cp = decodeUtf16(text[i], text.data() + i + 1, i + 1 < text.size(), used);
        int byte = unicodeToAnsi(cp);
        // A surrogate pair is a single code point and gives one '?', not two.
        out += byte < 0 ? '?' : static_cast<char>(byte);
        i += used;
    }
    return out;
}

std::string wideCharsToUtf8(const char16_t* chars, int count) {
    return convertWideCharsToUtf8(chars, count);
}

std::string convertWideCharsToUtf8(const char16_t* chars, int count) {
    // A null pointer, a zero count and negative counts other than -1 give an empty string. Only -1
    // looks for a terminator; with an explicit count, zero units inside the text are converted
    // like others.
    if (!chars || count == 0 || count < -1) return std::string();
    size_t length = static_cast<size_t>(count);
    if (count == -1) {
        length = 0;
        while (chars[length]) ++length;
    }
    return unitsToUtf8(chars, length);
}

std::string ansiToUtf8(const char* text) {
    // Constructing a std::string from a null pointer is undefined, hence the test.
    if (!text) return std::string();
    return ansiToUtf8(std::string(text));
}

std::string ansiToUtf8(const std::string& text) {
    std::string out;
    // Only an estimate: characters such as the euro sign take three bytes, and the string grows if
    // needed.
    out.reserve(text.size() + text.size() / 2);
    for (unsigned char byte : text) appendUtf8(out, ansiByteToUnit(byte));
    return out;
}

std::string utf8ToAnsi(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    forEachUtf8Char(text, [&](char32_t cp, bool) {
        int byte = unicodeToAnsi(cp);
        // One malformed sequence gives one '?', however many bytes it spans.
        out += byte < 0 ? '?' : static_cast<char>(byte);
        return true;
    });
    return out;
}

bool isAnsiRepresentable(const std::string& utf8) {
    // Ends at the first malformed or unmappable character; empty text passes.
    return forEachUtf8Char(utf8,
                           [](char32_t cp, bool valid) { return valid && unicodeToAnsi(cp) >= 0; });
}

std::string utf16BytesToUtf8(const uint8_t* bytes, size_t byteCount, bool bigEndian) {
    if (!bytes) return std::string();
    // An odd last byte is ignored: five bytes give two units.
    size_t count = byteCount / 2;
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i) {
        uint8_t first = bytes[2 * i], second = bytes[2 * i + 1];
        // The bytes 20 AC give 0x20AC in big-endian order and 0xAC20 otherwise. A byte order mark
        // is neither interpreted nor removed.
        units[i] = bigEndian ? char16_t((first << 8) | second) : char16_t((second << 8) | first);
    }
    return unitsToUtf8(units.data(), units.size());
}

std::string utf8ToUtf16Bytes(const std::string& text, bool bigEndian) {
    WideText units = utf8ToWide(text);
    // Two bytes per unit, with no byte order mark added and no terminator counted.
    std::string out(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        char high = static_cast<char>(units[i] >> 8), low = static_cast<char>(units[i] & 0xFF);
        out[2 * i] = bigEndian ? high : low;
        out[2 * i + 1] = bigEndian ? low : high;
    }
    return out;
}

bool isValidUtf8(const std::string& text) {
    // Looks at the flag and not at the code point, because a correctly encoded U+FFFD is valid
    // text.
    return forEachUtf8Char(text, [](char32_t, bool valid) { return valid; });
}
