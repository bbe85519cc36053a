/*
 * SQLite calls the functions here while it runs a statement, once registerUnicodeSqlFunctions has
 * installed them on the connection. LIKE goes through likeFunction, which checks the arguments, to
 * likeMatch, which does the matching; sorting and equality go through nocaseCollation. Both read
 * characters one at a time and compare their comparisonKey, so a change to that key alters
 * searching and ordering together. The case functions share one callback and differ only in the
 * mapper registered with them. Tables and mappers are constant, and nothing is kept from one call
 * to the next.
 */
#include "library/UnicodeSql.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "library/UnicodeTables.h"

using namespace unicode_tables;

namespace {

// A pattern longer than this fails instead of being matched: it bounds the work one
// LIKE may cost on every row of a search.
constexpr int kMaxPatternBytes = 50000;
constexpr const char* kTableVersion = "5.2.0.15";

// The high byte of the character selects a block and the low byte an entry in it. The entry is a
// difference that is added modulo 65536, so it can also lower the value: 0x61 plus an entry of
// 0xFFE0 is 0x10041, which is cut to 0x41.
inline uint16_t mapCase(const uint8_t* index, const uint16_t (*blocks)[256], uint16_t c) {
    return static_cast<uint16_t>(c + blocks[index[c >> 8]][c & 0xFF]);
}

// One character of UTF-8. A byte below 0xC0 (also a stray continuation byte) is a
// character of that value; a lead byte takes every continuation byte after it.
// Overlong forms, surrogates and the two non-characters U+FFFE/U+FFFF read as U+FFFD.
uint32_t utf8ReadChar(const unsigned char*& p, const unsigned char* end) {
    // The first byte is read without a test, so callers must make sure that p is before end.
    uint32_t c = *p++;
    if (c < 0xC0) return c;
    static const uint8_t kLeadMask[64] = {
        0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
        0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F,
        0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
        0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x07, 0x07, 0x07, 0x07,
        0x07, 0x07, 0x07, 0x07, 0x03, 0x03, 0x03, 0x03, 0x01, 0x01, 0x00, 0x00};
    // The mask keeps the payload bits of the lead byte; the loop then adds six bits for each
    // continuation byte. For C3 A8, 0xC3 leaves 3, and 3 * 64 + 0x28 gives 0xE8, "è".
    c &= kLeadMask[c - 0xC0];
    while (p < end && (*p & 0xC0) == 0x80) c = (c << 6) + (*p++ & 0x3F);
    // Without the test for values below 0x80, the bytes C0 A5 would read as 0x25 and act as a "%"
    // wildcard.
    if (c < 0x80 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) c = 0xFFFD;
    return c;
}

// Counting uses the same reader as the matching, so malformed bytes count as the same characters
// that likeMatch would see.
size_t utf8CharCount(const unsigned char* p, size_t bytes) {
    const unsigned char* end = p + bytes;
    size_t count = 0;
    while (p < end) {
        utf8ReadChar(p, end);
        ++count;
    }
    return count;
}

// SQLite's user data is a void pointer, and a function pointer does not portably convert to one.
// The address of an object that holds the function does.
struct CaseMapper {
    uint16_t (*map)(uint16_t);
};
// SQLite keeps the addresses of these mappers for as long as the functions are registered, so they
// must be static objects.
const CaseMapper kFoldMapper{foldChar};
const CaseMapper kLowerMapper{lowerChar};
const CaseMapper kUpperMapper{upperChar};
const CaseMapper kTitleMapper{titleChar};

// fold, lower, upper and title: unit by unit, one to one, so the result has the
// argument's length; a zero unit ends the text.
void caseMapFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* mapper = static_cast<const CaseMapper*>(sqlite3_user_data(context));
    const auto* in = static_cast<const unsigned char*>(sqlite3_value_text16(argv[0]));
    // The size is asked for after the UTF-16 text, because fetching the text may convert the
    // value, and the size has to belong to that form.
    const size_t units = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2;
    auto* out = static_cast<uint16_t*>(sqlite3_malloc64((units + 1) * sizeof(uint16_t)));
    // One branch serves both failures, since sqlite3_free accepts a null pointer.
    if (in == nullptr || out == nullptr) {
        sqlite3_free(out);
        sqlite3_result_error_nomem(context);
        return;
    }
    size_t n = 0;
    for (; n < units; ++n) {
        uint16_t unit;
        // Copying the bytes avoids any demand on the alignment of SQLite's buffer.
        std::memcpy(&unit, in + 2 * n, sizeof unit);
        if (unit == 0) break;
        out[n] = mapper->map(unit);
    }
    out[n] = 0;
    // The buffer now belongs to SQLite, which frees it with sqlite3_free. The length is in bytes
    // and leaves out the closing zero.
    sqlite3_result_text16(context, out, static_cast<int>(n * 2), sqlite3_free);
}

// Unlike the case functions, this one can return a longer text than it was given, so it runs over
// the input twice: once to measure and once to write. Both passes must follow the same counting
// rule, or the second would write past the buffer.
void unaccentFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* in = static_cast<const unsigned char*>(sqlite3_value_text16(argv[0]));
    const size_t units = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2;
    if (in == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    auto unitAt = [in](size_t i) {
        uint16_t unit;
        std::memcpy(&unit, in + 2 * i, sizeof unit);
        return unit;
    };
    // Measure first, so the result is allocated once.
    size_t length = 0, inputUnits = 0;
    for (; inputUnits < units && unitAt(inputUnits) != 0; ++inputUnits) {
        size_t count = 0;
        unaccentUnits(unitAt(inputUnits), count);
        // A count of zero means the unit stays as it is and takes one place. Units with counts 0,
        // 2 and 0 need 1 + 2 + 1 = 4 places.
        length += count ? count : 1;
    }
    auto* out = static_cast<uint16_t*>(sqlite3_malloc64((length + 1) * sizeof(uint16_t)));
    if (out == nullptr) {
        sqlite3_result_error_nomem(context);
        return;
    }
    size_t n = 0;
    for (size_t i = 0; i < inputUnits; ++i) {
        size_t count = 0;
        const uint16_t unit = unitAt(i);
        const uint16_t* expansion = unaccentUnits(unit, count);
        if (count == 0) {
            out[n++] = unit;
        } else {
            std::copy(expansion, expansion + count, out + n);
            n += count;
        }
    }
    out[n] = 0;
    sqlite3_result_text16(context, out, static_cast<int>(n * 2), sqlite3_free);
}

void unicodeVersionFunction(sqlite3_context* context, int, sqlite3_value**) {
    // SQLITE_STATIC tells SQLite not to copy or free the text, which is right for a constant that
    // lives as long as the program.
    sqlite3_result_text(context, kTableVersion, -1, SQLITE_STATIC);
}

// X LIKE P calls like(P, X); X LIKE P ESCAPE E calls like(P, X, E).
void likeFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    const unsigned char* pattern = sqlite3_value_text(argv[0]);
    const int patternBytes = sqlite3_value_bytes(argv[0]);
    const unsigned char* text = sqlite3_value_text(argv[1]);
    const int textBytes = sqlite3_value_bytes(argv[1]);
    // The limit counts bytes, not characters, and a pattern of exactly the limit still passes. A
    // NULL pattern has zero bytes and is handled further down.
    if (patternBytes > kMaxPatternBytes) {
        sqlite3_result_error(context, "LIKE or GLOB pattern too complex", -1);
        return;
    }
    // Zero means no escape character, and likeMatch reads it that way.
    uint32_t escape = 0;
    if (argc == 3) {
        const unsigned char* e = sqlite3_value_text(argv[2]);
        if (e == nullptr) return;  // NULL escape: NULL result
        const size_t eBytes = static_cast<size_t>(sqlite3_value_bytes(argv[2]));
        if (utf8CharCount(e, eBytes) != 1) {
            sqlite3_result_error(context, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = utf8ReadChar(e, e + eBytes);
    }
    // Returning without setting a result makes it NULL, as SQL expects when either side is NULL.
    if (pattern == nullptr || text == nullptr) return;
    sqlite3_result_int(context, likeMatch(pattern, static_cast<size_t>(patternBytes), text,
                                          static_cast<size_t>(textBytes), escape)
                                    ? 1
                                    : 0);
}

// Characters compare by their keys as long as both have bytes left in the shorter
// length; when a character of the longer encoding runs past it, the characters read
// count as equal and the byte lengths decide.
int nocaseCompareUtf8(int length1, const unsigned char* key1, int length2,
                      const unsigned char* key2) {
    const int n = std::min(length1, length2);
    // With one side empty there is nothing to compare, and nocaseCollation decides by length.
    if (n <= 0) return 0;
    const unsigned char* p1 = key1;
    const unsigned char* p2 = key2;
    int c1, c2, d;
    do {
        c1 = comparisonKey(utf8ReadChar(p1, key1 + length1));
        c2 = comparisonKey(utf8ReadChar(p2, key2 + length2));
        // The position is that of the side that has used more bytes. For "é" (two bytes) against
        // "e" (one), n is 1 and d becomes 2, so the result is 0 and the lengths put "e" first.
        d = static_cast<int>(std::max(p1 - key1, p2 - key2));
    } while (d < n && *p1 != 0 && c1 == c2);
    return d > n ? 0 : c1 - c2;
}

int nocaseCompareUtf16(int length1, const unsigned char* key1, int length2,
                       const unsigned char* key2) {
    const int n = std::min(length1, length2) / 2;
    if (n <= 0) return 0;
    int c1, c2, d = 0;
    uint16_t u1, u2;
    do {
        std::memcpy(&u1, key1 + 2 * d, 2);
        std::memcpy(&u2, key2 + 2 * d, 2);
        c1 = comparisonKey(u1);
        c2 = comparisonKey(u2);
        ++d;
        // The next unit is fetched early only for the zero test in the loop condition, and only
        // while it lies within the shorter text.
        if (d < n) std::memcpy(&u1, key1 + 2 * d, 2);
    } while (d < n && u1 != 0 && c1 == c2);
    return c1 - c2;
}

// The collation's argument chooses the form: 1 UTF-8, 4 UTF-16 (native order).
int nocaseCollation(void* form, int length1, const void* key1, int length2, const void* key2) {
    int result = 0;
    const auto* k1 = static_cast<const unsigned char*>(key1);
    const auto* k2 = static_cast<const unsigned char*>(key2);
    if (form == reinterpret_cast<void*>(1)) result = nocaseCompareUtf8(length1, k1, length2, k2);
    if (form == reinterpret_cast<void*>(4)) result = nocaseCompareUtf16(length1, k1, length2, k2);
    // When the keys tie, the shorter text comes first: "abc" against "ABCD" gives 3 - 4 = -1.
    // Texts are equal only if their byte lengths agree as well.
    return result != 0 ? result : length1 - length2;
}

}  // namespace

uint16_t foldChar(uint16_t c) {
    return mapCase(kFoldIndex, kFoldBlocks, c);
}
uint16_t lowerChar(uint16_t c) {
    return mapCase(kLowerIndex, kLowerBlocks, c);
}
uint16_t upperChar(uint16_t c) {
    return mapCase(kUpperIndex, kUpperBlocks, c);
}
uint16_t titleChar(uint16_t c) {
    return mapCase(kTitleIndex, kTitleBlocks, c);
}

const uint16_t* unaccentUnits(uint16_t c, size_t& count) {
    const uint16_t* row = kUnaccentOffsets[kUnaccentIndex[c >> 8]];
    const uint16_t start = row[c & 0xFF];
    // An expansion ends where the next one starts, so each row needs one more offset than it has
    // characters. Offsets 40 and 42 mean two units, at 40 and 41. The returned pointer leads into
    // the constant table, and the count is its only bound.
    count = static_cast<size_t>(row[(c & 0xFF) + 1] - start);
    return count ? kUnaccentUnits + start : nullptr;
}

// As only the first unit counts, LIKE takes "Æ" for "a" but not for "ae": the "e" finds no text
// left.
uint16_t unaccentFirst(uint16_t c) {
    if (c < 0x80) return c;
    size_t count = 0;
    const uint16_t* units = unaccentUnits(c, count);
    return count ? units[0] : c;
}

// Iterative wildcard matching: on a mismatch only the latest "%" is moved on by one
// character, which finds every match the exhaustive search would and never recurses,
// whatever the number of "%" in a long pattern.
bool likeMatch(const unsigned char* pattern, size_t patternBytes, const unsigned char* text,
               size_t textBytes, uint32_t escape) {
    const unsigned char* p = pattern;
    const unsigned char* const patternEnd = pattern + patternBytes;
    const unsigned char* t = text;
    const unsigned char* const textEnd = text + textBytes;
    const unsigned char* starPattern = nullptr;  // just after the latest "%" run
    const unsigned char* starText = nullptr;     // where that run's match starts

    for (;;) {
        bool mismatch = false;
        if (p == patternEnd) {
            if (t == textEnd) return true;
            // Text left over is not yet a failure, since an earlier "%" may take more. With "%a"
            // on "aba", the first "a" matches too early; after two moves the last one matches and
            // both sides end together.
            mismatch = true;
        } else {
            const unsigned char* next = p;
            uint32_t c = utf8ReadChar(next, patternEnd);
            if (c == '%') {
                // "%" and "_" in a row: each "_" takes one character now.
                p = next;
                while (p < patternEnd) {
                    const unsigned char* q = p;
                    const uint32_t d = utf8ReadChar(q, patternEnd);
                    if (d == '%') {
                        p = q;
                    } else if (d == '_') {
                        // Giving up at once is right here: moving an earlier "%" forward would
                        // leave even less text.
                        if (t == textEnd) return false;
                        utf8ReadChar(t, textEnd);
                        p = q;
                    } else {
                        break;
                    }
                }
                // A closing "%" takes whatever text remains, including none.
                if (p == patternEnd) return true;
                const unsigned char* q = p;
                // An escape with nothing after it cannot be matched after a "%".
                if (utf8ReadChar(q, patternEnd) == escape && escape != 0 && q == patternEnd)
                    return false;
                // The older "%" can be forgotten. What stood between it and this one has matched
                // at its earliest place, which leaves the most text for the rest of the pattern.
                starPattern = p;
                starText = t;
                continue;
            }
            if (c == '_') {
                if (t == textEnd) {
                    mismatch = true;
                } else {
                    utf8ReadChar(t, textEnd);
                    p = next;
                    continue;
                }
            } else {
                if (escape != 0 && c == escape) {
                    if (next == patternEnd) {  // a trailing escape is ignored
                        p = next;
                        continue;
                    }
                    // The character after the escape goes straight to the comparison, so with "*"
                    // as the escape, "*%" matches a literal percent sign and "**" one asterisk.
                    c = utf8ReadChar(next, patternEnd);
                }
                if (t == textEnd) {
                    mismatch = true;
                } else {
                    const unsigned char* tNext = t;
                    const uint32_t x = utf8ReadChar(tNext, textEnd);
                    if (comparisonKey(c) == comparisonKey(x)) {
                        p = next;
                        t = tNext;
                        continue;
                    }
                    mismatch = true;
                }
            }
        }
        if (mismatch) {
            // Without a "%" there is nothing to move, and a "%" that has already taken the whole
            // text cannot take more.
            if (starPattern == nullptr || starText == textEnd) return false;
            // The start moves by a whole character, so a retry does not begin inside a multi-byte
            // one. It moves forward on every retry, which is why the loop ends.
            utf8ReadChar(starText, textEnd);
            t = starText;
            p = starPattern;
        }
    }
}

std::string escapeLikeText(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    // The input is passed over once, so an asterisk that was added is not escaped again: a_b*5%
    // becomes a*_b**5*%. Going byte by byte is enough for UTF-8, because bytes of multi-byte
    // characters are never equal to these ASCII signs.
    for (const char ch : text) {
        switch (ch) {
            case '*': out += "**"; break;
            // This doubling is for the SQL literal around the pattern; LIKE itself sees a single
            // quote.
            case '\'': out += "''"; break;
            case '_': out += "*_"; break;
            case '%': out += "*%"; break;
            default: out += ch;
        }
    }
    return out;
}

bool registerUnicodeSqlFunctions(sqlite3* db) {
    struct Function {
        const char* name;
        int arguments;
        const void* userData;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    // SQLite tells functions apart by name and argument count, so LIKE with and without ESCAPE
    // needs an entry each.
    const Function functions[] = {
        {"unicode_version", 0, nullptr, unicodeVersionFunction},
        {"like", 2, nullptr, likeFunction},
        {"like", 3, nullptr, likeFunction},
        {"fold", 1, &kFoldMapper, caseMapFunction},
        {"lower", 1, &kLowerMapper, caseMapFunction},
        {"upper", 1, &kUpperMapper, caseMapFunction},
        {"title", 1, &kTitleMapper, caseMapFunction},
        {"unaccent", 1, nullptr, unaccentFunction},
    };
    bool ok = true;
    for (const Function& f : functions) {
        if (sqlite3_create_function(db, f.name, f.arguments, SQLITE_ANY,
                                    const_cast<void*>(f.userData), f.call, nullptr,
                                    nullptr) != SQLITE_OK) {
            ok = false;
            break;
        }
    }
    // The last pointer is a plain number that comes back as the first argument of nocaseCollation
    // and is never dereferenced. It must agree with the values tested there, otherwise texts would
    // be compared by length alone.
    sqlite3_create_collation(db, "NOCASE", SQLITE_UTF8, reinterpret_cast<void*>(1),
                             nocaseCollation);
    sqlite3_create_collation(db, "NOCASE", SQLITE_UTF16, reinterpret_cast<void*>(4),
                             nocaseCollation);
    return ok;
}
