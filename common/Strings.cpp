#include "common/Strings.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <ctime>

namespace {

// Only ASCII letters fold: UTF-8 text has no single-byte case mapping above 0x7F, and a
// lowered copy must keep every offset of the text it was made from.
inline unsigned char foldByte(unsigned char c) {
    return static_cast<unsigned char>(c - 'A') < 26 ? static_cast<unsigned char>(c | 0x20) : c;
}

// Comparisons fold and compare 16 bytes at a time (keys and paths are mostly long runs of
// equal bytes); GCC's vector extension maps this to SSE2 or NEON. The first difference
// is found on the little-endian halves, as on every target we build for.
using Block = unsigned char __attribute__((vector_size(16)));

inline Block loadBlock(const char* p) {
    Block block;
    std::memcpy(&block, p, sizeof block);
    return block;
}

inline Block foldBlock(Block block) {
    Block upper = reinterpret_cast<Block>(static_cast<Block>(block - 'A') < 26);
    return block | (upper & 0x20);
}

// The folded blocks at a and b XORed: zero where they match.
inline Block blockDifference(const char* a, const char* b) {
    return foldBlock(loadBlock(a)) ^ foldBlock(loadBlock(b));
}

// Offset of the first non-zero byte of a difference, or 16.
inline size_t firstSetByte(Block diff) {
    static_assert(std::endian::native == std::endian::little);
    uint64_t halves[2];
    std::memcpy(halves, &diff, sizeof halves);
    if ((halves[0] | halves[1]) == 0) return 16;
    return halves[0] ? static_cast<size_t>(std::countr_zero(halves[0]) / 8)
                     : 8 + static_cast<size_t>(std::countr_zero(halves[1]) / 8);
}

// Offset of the first byte at which a and b differ after folding, or count.
size_t firstDifferenceNoCase(const char* a, const char* b, size_t count) {
    if (count < 16) {
        for (size_t i = 0; i < count; ++i) {
            if (foldByte(static_cast<unsigned char>(a[i])) !=
                foldByte(static_cast<unsigned char>(b[i])))
                return i;
        }
        return count;
    }
    // Whole blocks, then one last block that overlaps bytes already known to match.
    for (size_t i = 0;; i += 16) {
        if (i + 16 > count) i = count - 16;
        size_t at = firstSetByte(blockDifference(a + i, b + i));
        if (at < 16) return i + at;
        if (i + 16 == count) return count;
    }
}

inline bool blocksDiffer(const char* a, const char* b) {
    Block diff = blockDifference(a, b);
    uint64_t halves[2];
    std::memcpy(halves, &diff, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// firstDifferenceNoCase(...) == count, without locating the difference.
bool equalBytesNoCase(const char* a, const char* b, size_t count) {
    if (count < 16) return firstDifferenceNoCase(a, b, count) == count;
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        if (blocksDiffer(a + i, b + i)) return false;
    }
    return i == count || !blocksDiffer(a + count - 16, b + count - 16);
}

inline bool isClassicSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The part of a number an input stream would read: leading white space skipped and a
// '+' sign dropped (std::from_chars knows only '-'). Returns null when no digit can
// follow, so that "+-1" or "- 1" read as nothing, as they do with a stream.
const char* numberStart(const std::string& text, bool allowPoint) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isClassicSpace(*p)) ++p;
    const char* body = p;
    if (body < end && (*body == '+' || *body == '-')) ++body;
    if (body >= end) return nullptr;
    if (!isDigit(*body) && !(allowPoint && *body == '.')) return nullptr;
    return *p == '+' ? p + 1 : p;
}

template <typename Int>
Int parseInteger(const std::string& text) {
    const char* p = numberStart(text, false);
    if (!p) return 0;
    Int value = 0;
    auto [next, ec] = std::from_chars(p, text.data() + text.size(), value);
    (void)next;
    return ec == std::errc() ? value : 0;
}

template <typename Int>
std::string integerToText(Int value) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    return std::string(buffer, end);
}

std::string roundToText(double value) {
    double rounded = value + 0.5;
    // Truncation toward zero; values outside the int range saturate instead of being
    // undefined, and NaN reads as 0.
    int32_t result = 0;
    if (rounded >= 2147483647.0)
        result = INT32_MAX;
    else if (rounded <= -2147483648.0)
        result = INT32_MIN;
    else if (rounded == rounded)
        result = static_cast<int32_t>(rounded);
    return integerToText(result);
}

size_t lastSeparatorWin(const std::string& path) {
    return path.find_last_of("\\/");
}

inline bool isSeparatorWin(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

// --- comparison and search ---------------------------------------------------

bool startsWith(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool startsWithLiteral(const std::string& text, const char* prefix) {
    if (!prefix) return true;
    size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size() || text[i] != prefix[i]) return false;
    }
    return true;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (prefix.size() > text.size()) return false;
    return equalBytesNoCase(text.data(), prefix.data(), prefix.size());
}

bool startsWithLiteralNoCase(const std::string& text, const char* prefix) {
    if (!prefix) return true;
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= text.size() || foldByte(static_cast<unsigned char>(text[i])) !=
                                    foldByte(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    if (suffix.empty() || suffix.size() > text.size()) return false;
    return equalBytesNoCase(text.data() + text.size() - suffix.size(), suffix.data(),
                            suffix.size());
}

int compareNoCase(const std::string& a, const std::string& b) {
    size_t common = a.size() < b.size() ? a.size() : b.size();
    size_t at = firstDifferenceNoCase(a.data(), b.data(), common);
    if (at < common)
        return foldByte(static_cast<unsigned char>(a[at])) -
               foldByte(static_cast<unsigned char>(b[at]));
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && equalBytesNoCase(a.data(), b.data(), a.size());
}

bool equalsNoCaseLiteral(const std::string& text, const char* literal) {
    if (!literal) literal = "";
    // A C-text comparison: both sides end at their first NUL.
    const char* t = text.c_str();
    size_t i = 0;
    for (; literal[i]; ++i) {
        if (foldByte(static_cast<unsigned char>(t[i])) !=
            foldByte(static_cast<unsigned char>(literal[i])))
            return false;
    }
    return t[i] == '\0';
}

bool equalsNoCaseN(const std::string& text, const char* bytes, size_t count) {
    if (text.size() != count) return false;
    return count == 0 || (bytes && equalBytesNoCase(text.data(), bytes, count));
}

// --- case, trimming ------------------------------------------------------------

std::string toLowerCase(const std::string& text) {
    std::string result(text.size(), '\0');
    const char* in = text.data();
    char* out = result.data();
    for (size_t i = 0, n = text.size(); i < n; ++i)
        out[i] = static_cast<char>(foldByte(static_cast<unsigned char>(in[i])));
    return result;
}

void toLowerCaseInPlace(std::string& text) {
    char* p = text.data();
    for (size_t i = 0, n = text.size(); i < n; ++i)
        p[i] = static_cast<char>(foldByte(static_cast<unsigned char>(p[i])));
}

std::string trimSpaces(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\0')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    return text.substr(begin, end - begin);
}

// --- path pieces -----------------------------------------------------------------

std::string getFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getFolder(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string getFileNameWin(const std::string& path) {
    size_t slash = lastSeparatorWin(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getFolderWin(const std::string& path) {
    size_t slash = lastSeparatorWin(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string getPathRootWin(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':') return path.substr(0, 2);
    if (path.size() >= 2 && isSeparatorWin(path[0]) && isSeparatorWin(path[1])) {
        // Two separators, server, separator, share: the root ends before the separator
        // after the share.
        size_t afterServer = path.find_first_of("\\/", 2);
        if (afterServer == std::string::npos) return std::string();
        size_t afterShare = path.find_first_of("\\/", afterServer + 1);
        if (afterShare == std::string::npos) return std::string();
        return path.substr(0, afterShare);
    }
    return std::string();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // An empty folder would turn the name into an absolute path.
    if (folder.empty()) return name;
    size_t folderEnd = folder.size();
    while (folderEnd > 0 && folder[folderEnd - 1] == '/') --folderEnd;
    size_t nameStart = 0;
    while (nameStart < name.size() && name[nameStart] == '/') ++nameStart;
    std::string result;
    result.reserve(folderEnd + 1 + name.size() - nameStart);
    result.append(folder, 0, folderEnd);
    result += '/';
    result.append(name, nameStart, std::string::npos);
    return result;
}

std::string getFileExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return std::string();
    return path.substr(dot + 1);
}

// --- replacing and splitting -----------------------------------------------------

std::string replaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement) {
    std::string result = text;
    replaceAllInPlace(result, search, replacement);
    return result;
}

void replaceAllInPlace(std::string& text, const std::string& search,
                       const std::string& replacement) {
    // An empty search text would match everywhere without advancing.
    if (search.empty()) return;
    size_t found = text.find(search);
    if (found == std::string::npos) return;
    if (search.size() == replacement.size()) {
        for (; found != std::string::npos; found = text.find(search, found + search.size()))
            text.replace(found, search.size(), replacement);
        return;
    }
    std::string result;
    result.reserve(replacement.size() > search.size() ? text.size() + text.size() / 4
                                                      : text.size());
    size_t offset = 0;
    for (; found != std::string::npos; found = text.find(search, offset)) {
        result.append(text, offset, found - offset);
        result += replacement;
        offset = found + search.size();
    }
    result.append(text, offset, std::string::npos);
    text.swap(result);
}

TextList splitString(const std::string& text, const std::string& separator, int maxSplits) {
    TextList pieces;
    if (text.empty() || separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    size_t offset = 0;
    size_t found = text.find(separator);
    while (found != std::string::npos &&
           (maxSplits <= 0 || pieces.size() < static_cast<size_t>(maxSplits))) {
        pieces.emplace_back(text, offset, found - offset);
        offset = found + separator.size();
        found = text.find(separator, offset);
    }
    if (offset < text.size()) pieces.emplace_back(text, offset, std::string::npos);
    return pieces;
}

TextList splitQuoted(const std::string& text, const std::string& quote,
                     const std::string& separator, bool strip) {
    constexpr size_t npos = std::string::npos;
    TextList pieces;
    // Empty markers would be found at every offset; treat them as absent.
    auto findSeparator = [&](size_t from) {
        return separator.empty() ? npos : text.find(separator, from);
    };
    auto findQuote = [&](size_t from) { return quote.empty() ? npos : text.find(quote, from); };
    auto mergeLast = [&] {
        if (pieces.size() < 2) return;
        pieces[pieces.size() - 2] += pieces.back();
        pieces.pop_back();
    };

    size_t offset = 0;
    size_t sep = findSeparator(0);
    size_t q = findQuote(0);
    bool pendingMerge = false;
    bool joinNext = false;
    while (sep != npos || q != npos) {
        if (sep < q) {
            pieces.emplace_back(text, offset, sep - offset);
            offset = sep + separator.size();
        } else {
            size_t close = text.find(quote, q + 1);
            if (close == npos) close = text.size();
            std::string piece;
            if (strip) {
                piece.reserve(close - offset);
                piece.append(text, offset, q - offset);
                piece.append(text, q + 1, close - (q + 1));
            } else {
                // Up to and including the closing quote (or the end of an unterminated one).
                piece.append(text, offset, close + 1 - offset);
            }
            pieces.push_back(std::move(piece));
            offset = close + 1;
            if (offset < text.size()) {
                if (!separator.empty() && text.compare(offset, separator.size(), separator) == 0)
                    offset += separator.size();
                else
                    joinNext = true;  // text follows the closing quote directly
            }
        }
        if (pendingMerge) {
            mergeLast();
            pendingMerge = false;
        }
        if (joinNext) {
            joinNext = false;
            pendingMerge = true;
        }
        sep = findSeparator(offset);
        if (sep > q) q = findQuote(offset);
    }
    if (offset < text.size()) {
        pieces.emplace_back(text, offset, npos);
        if (pendingMerge) mergeLast();
    }
    return pieces;
}

// --- numbers and text --------------------------------------------------------------

bool isNumeric(const std::string& text) {
    return isNumericN(text.data(), text.size());
}

bool isNumericN(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!isDigit(bytes[i]) && bytes[i] != '.') return false;
    }
    return true;
}

int32_t parseInt(const std::string& text) {
    return parseInteger<int32_t>(text);
}

int64_t parseInt64(const std::string& text) {
    return parseInteger<int64_t>(text);
}

double parseDouble(const std::string& text) {
    // The leading digit or point test also keeps out "inf", "nan" and hex forms, which a
    // stream does not read either.
    const char* p = numberStart(text, true);
    if (!p) return 0.0;
    double value = 0.0;
    auto [next, ec] = std::from_chars(p, text.data() + text.size(), value);
    (void)next;
    return ec == std::errc() ? value : 0.0;
}

bool parseBool(const std::string& text) {
    static const char* const kTrueWords[] = {"true", "1", "ja", "yes"};
    for (const char* word : kTrueWords) {
        if (equalsNoCaseN(text, word, std::strlen(word))) return true;
    }
    return false;
}

std::string boolToText(bool value) {
    return value ? "true" : "false";
}

std::string intToText(int32_t value) {
    return integerToText(value);
}

std::string uintToText(uint32_t value) {
    return integerToText(value);
}

std::string int64ToText(int64_t value) {
    return integerToText(value);
}

// std::to_chars with a precision writes exactly what printf writes in the C locale,
// whatever locale the program runs in.
std::string doubleToText(double value) {
    char buffer[32];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (ec != std::errc()) return std::string();
    return std::string(buffer, end);
}

std::string doubleToTextFixed(int decimals, double value) {
    if (decimals < 0) decimals = 6;  // as printf treats a negative precision
    // Texts a skin shows each frame fit a small buffer: only the text itself is allocated
    // (and a short one not even that).
    char small[48];
    {
        auto [end, ec] = std::to_chars(small, small + sizeof small, value,
                                       std::chars_format::fixed, decimals);
        if (ec == std::errc()) return std::string(small, end);
    }
    // The largest double has 309 integer digits; a sign and a point come on top.
    std::string result(static_cast<size_t>(decimals) + 320, '\0');
    auto [end, ec] = std::to_chars(result.data(), result.data() + result.size(), value,
                                   std::chars_format::fixed, decimals);
    if (ec != std::errc()) return std::string();
    result.resize(static_cast<size_t>(end - result.data()));
    return result;
}

std::string roundFloatToText(float value) {
    return roundToText(static_cast<double>(value));
}

std::string roundDoubleToText(double value) {
    return roundToText(value);
}

std::string getUnixTimeText() {
    return intToText(static_cast<int32_t>(std::time(nullptr)));
}
