/*
 * Pins down the text helpers of common/Strings.h: comparison, case folding, trimming, paths,
 * splitting, parsing and formatting. Most tests walk a table of inputs and expected results with
 * EXPECT checks, so one bad row does not hide the others, and each message names its row. Where an
 * independent reference exists, results are also held against it: strcasecmp, a classic-locale
 * stream or snprintf. The C library references depend on the process locale, so those tests first
 * assert that it is still "C". Rows for empty, overlong and out-of-range input are part of the
 * expected behaviour, not just samples.
 */
#include <gtest/gtest.h>

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

#include "common/Strings.h"

namespace {

// UTF-8 for capital and small A with diaeresis: different case, same letter.
const std::string kCapitalADiaeresis = "\xC3\x84";
// The second bytes, 0x84 and 0xA4, differ only in bit 0x20, just as 'A' and 'a' do. A fold that
// flipped or masked that bit without first checking for an ASCII letter would wrongly make the two
// strings equal.
const std::string kSmallADiaeresis = "\xC3\xA4";

// One table row. The helper call sits in the initializer of `actual`, so all rows of a table are
// evaluated before the first one is checked, and a crash in any call stops the test without a row
// name.
struct Check {
    const char* what;
    bool actual;
    bool expected;
};

// Fixes the edge rules on which the variants differ. An empty suffix matches for endsWith but not
// for endsWithNoCase. equalsNoCase counts bytes after a NUL, while equalsNoCaseLiteral stops at
// the text's NUL, so "ab\0c" equals "AB". The pairs '@' (0x40) with '`' (0x60) and '[' (0x5B) with
// '{' (0x7B) lie 0x20 apart like a letter's two cases, yet must stay different.
TEST(Strings, ComparisonRules) {
    const Check checks[] = {
        {"startsWith: empty prefix", startsWith("abc", ""), true},
        {"startsWith: exact bytes", startsWith("abc", "ab"), true},
        {"startsWith: case matters", startsWith("abc", "AB"), false},
        {"startsWith: longer prefix", startsWith("ab", "abc"), false},
        {"startsWithLiteral: empty prefix", startsWithLiteral("abc", ""), true},
        {"startsWithLiteral: empty text, empty prefix", startsWithLiteral("", ""), true},
        {"startsWithLiteral: empty text", startsWithLiteral("", "a"), false},
        {"startsWithLiteral: longer prefix", startsWithLiteral("ab", "abc"), false},
        {"startsWithNoCase: empty prefix", startsWithNoCase("abc", ""), true},
        {"startsWithNoCase: folded", startsWithNoCase("SEARCH:abc", "search:"), true},
        {"startsWithNoCase: same length", startsWithNoCase("ABC", "abc"), true},
        {"startsWithNoCase: longer prefix", startsWithNoCase("ab", "abc"), false},
        {"startsWithNoCase: mismatch", startsWithNoCase("abd", "abc"), false},
        {"startsWithLiteralNoCase: folded", startsWithLiteralNoCase("ITunes:x", "itunes:"), true},
        {"startsWithLiteralNoCase: text too short", startsWithLiteralNoCase("it", "itunes"), false},
        {"startsWithLiteralNoCase: empty prefix", startsWithLiteralNoCase("", ""), true},
        {"endsWith: empty suffix", endsWith("abc", ""), true},
        {"endsWith: exact", endsWith("a.mp3", ".mp3"), true},
        {"endsWith: case matters", endsWith("a.MP3", ".mp3"), false},
        {"endsWith: longer suffix", endsWith("p3", "mp3"), false},
        {"endsWithNoCase: empty suffix is false", endsWithNoCase("abc", ""), false},
        {"endsWithNoCase: folded", endsWithNoCase("a.MP3", ".mp3"), true},
        {"endsWithNoCase: same length", endsWithNoCase(".Mp3", ".mP3"), true},
        {"endsWithNoCase: longer suffix", endsWithNoCase("p3", "mp3"), false},
        {"endsWithNoCase: mismatch", endsWithNoCase("a.mp4", ".mp3"), false},
        {"equalsNoCase: ASCII", equalsNoCase("ABC", "abc"), true},
        {"equalsNoCase: length differs", equalsNoCase("abc", "abcd"), false},
        {"equalsNoCase: only ASCII folds", equalsNoCase(kCapitalADiaeresis, kSmallADiaeresis),
         false},
        {"equalsNoCase: '@' is not '`'", equalsNoCase("@", "`"), false},
        {"equalsNoCase: '[' is not '{'", equalsNoCase("[", "{"), false},
        {"equalsNoCaseLiteral: folded", equalsNoCaseLiteral("-MINIMIZED", "-minimized"), true},
        {"equalsNoCaseLiteral: longer text", equalsNoCaseLiteral("-minimizedx", "-minimized"),
         false},
        {"equalsNoCaseLiteral: shorter text", equalsNoCaseLiteral("-min", "-minimized"), false},
        {"equalsNoCaseLiteral: ends at the text's NUL",
         equalsNoCaseLiteral(std::string("ab\0c", 4), "AB"), true},
        // Counted texts may hold NUL bytes; what follows one still counts.
        {"equalsNoCase: bytes after a NUL count",
         equalsNoCase(std::string("A\0b", 3), std::string("a\0c", 3)), false},
        {"equalsNoCase: equal with a NUL",
         equalsNoCase(std::string("A\0B", 3), std::string("a\0b", 3)), true},
        {"compareNoCase: bytes after a NUL order",
         compareNoCase(std::string("a\0b", 3), std::string("A\0c", 3)) < 0, true},
        {"equalsNoCaseN: folded", equalsNoCaseN("Title", "TITLEx", 5), true},
        {"equalsNoCaseN: count must equal length", equalsNoCaseN("Title", "TITLE", 4), false},
        {"equalsNoCaseN: empty", equalsNoCaseN("", "", 0), true},
    };
    for (const Check& c : checks) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// The order is that of the lower-case forms. Folding to upper case instead would put 'A' (0x41)
// before '_' (0x5F) and reverse the two '_' rows.
TEST(Strings, CompareNoCaseOrdersByLowerCase) {
    struct Case {
        const char* a;
        const char* b;
        // Only the sign of the result is promised, so the table holds -1, 0 or 1.
        int sign;
        const char* why;
    } cases[] = {
        {"abc", "ABC", 0, "case is ignored"},
        {"a", "B", -1, "letters compare folded, not as raw bytes ('a' > 'B')"},
        {"_", "a", -1, "'_' (0x5F) sorts before the lower-case letters"},
        {"_", "A", -1, "... and before upper-case ones, which compare as lower case"},
        {"abc", "abcd", -1, "a prefix sorts first"},
        {"b", "A", 1, "folded 'b' follows 'a'"},
        {"", "", 0, "empty texts are equal"},
        {"z", "\xC3\xA4", -1, "bytes above 0x7F compare unsigned, after ASCII"},
    };
    for (const Case& c : cases) {
        int result = compareNoCase(c.a, c.b);
        // Reduces any int to its sign: 7 gives 1 - 0 = 1, -7 gives 0 - 1 = -1, and 0 stays 0.
        int sign = (result > 0) - (result < 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b << ": " << c.why;
        // Swapping the arguments must flip the sign; sorting with an order that breaks this has no
        // defined result.
        int reverse = compareNoCase(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign) << "antisymmetry for " << c.a;
    }
    // Kept out of the table because only the inequality matters here, not which letter comes
    // first.
    EXPECT_NE(compareNoCase(kCapitalADiaeresis, kSmallADiaeresis), 0);
}

// The C library's strcasecmp in the C locale folds ASCII letters only, as ours must.
// Random pairs that differ in case, in one byte or in length, across the lengths where
// the comparison switches between byte and block steps.
TEST(Strings, NoCaseComparisonsAgreeWithCLibrary) {
    // A null second argument only queries the locale. The test stops if it is not "C", since
    // strcasecmp could then fold by other rules and would no longer be a valid reference.
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
    // Holds the direct neighbours of the ASCII letter ranges ('@', '[', '`', '{'), where an
    // off-by-one range check shows up, and bytes above 0x7F, where signed and unsigned comparison
    // part ways.
    const char alphabet[] = "aAzZmM_@[`{09 ./\xC3\xA4\x84\x80\xFF";
    // The fixed seed gives the same generator sequence on each run, so a failing pair can be
    // reproduced.
    std::mt19937 random(3);
    // Returns an index from 0 to n - 1. n must be at least 1, because 0 - 1 would wrap to the
    // largest size_t. Used as a condition, pick(2) is true about half the time.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (int round = 0; round < 20000; ++round) {
        std::string a;
        // Lengths run from 0 to 71. Subtracting 1 from sizeof leaves out the terminating NUL,
        // which must not get into the text: strcasecmp would stop there while the counted helpers
        // read on.
        for (size_t n = pick(72); n > 0; --n) a += alphabet[pick(sizeof alphabet - 1)];
        std::string b = a;
        // Flipping bit 0x20 changes the case of a letter, as in 'A' (0x41) to 'a' (0x61). The cast
        // to unsigned char is required, since isalpha is undefined for negative values other than
        // EOF.
        for (char& c : b)
            if (std::isalpha(static_cast<unsigned char>(c)) && pick(2)) c ^= 0x20;
        // The new byte may equal the old one or differ only in case, so some pairs still compare
        // equal after this step.
        if (!b.empty() && pick(2)) b[pick(b.size())] = alphabet[pick(sizeof alphabet - 1)];
        // In about a quarter of the rounds b is cut to a strictly shorter length, possibly to
        // empty, which exercises the prefix and length rules.
        if (!b.empty() && pick(4) == 0) b.resize(pick(b.size()));

        int expected = strcasecmp(a.c_str(), b.c_str());
        int sign = (expected > 0) - (expected < 0);
        int actual = compareNoCase(a, b);
        // ASSERT rather than EXPECT: the first disagreement ends the test instead of flooding the
        // log over 20000 rounds.
        ASSERT_EQ((actual > 0) - (actual < 0), sign) << a << " | " << b;
        ASSERT_EQ(equalsNoCase(a, b), sign == 0) << a << " | " << b;
        // b is passed as pointer and length. Differing lengths must give false, which matches
        // strcasecmp here because neither text contains a NUL.
        ASSERT_EQ(equalsNoCaseN(a, b.data(), b.size()), sign == 0) << a << " | " << b;
        // An empty b counts as a prefix: strncasecmp with a count of 0 returns 0.
        bool prefix = b.size() <= a.size() && strncasecmp(a.c_str(), b.c_str(), b.size()) == 0;
        ASSERT_EQ(startsWithNoCase(a, b), prefix) << a << " | " << b;
        // An empty b is excluded because endsWithNoCase returns false for it. The length test must
        // come before the subtraction below, which would otherwise wrap and point outside a.
        bool suffix = !b.empty() && b.size() <= a.size() &&
                      strcasecmp(a.c_str() + a.size() - b.size(), b.c_str()) == 0;
        ASSERT_EQ(endsWithNoCase(a, b), suffix) << a << " | " << b;
    }
}

TEST(Strings, ToLowerCaseFoldsOnlyAsciiAndKeepsLength) {
    std::string all;
    // Puts each possible byte value at the index equal to that value, NUL included, so the loop
    // below can check position and content together.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string lowered = toLowerCase(all);
    // Must be an ASSERT, because the loop below indexes `lowered` up to 255.
    ASSERT_EQ(lowered.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        // Only 'A' to 'Z' move, by 32: 'A' (65) becomes 'a' (97). Other bytes must come back
        // unchanged.
        int expected = (b >= 'A' && b <= 'Z') ? b + ('a' - 'A') : b;
        // Where char is signed, bytes from 128 up would read as negative numbers and never match
        // `expected` without this cast.
        EXPECT_EQ(static_cast<unsigned char>(lowered[b]), expected) << "byte " << b;
    }
    // Mixes ASCII capitals with two accented capitals in UTF-8. Only "C" and "BC" may change; the
    // multi-byte letters keep their bytes and therefore their case.
    std::string text = "Caf\xC3\x89 " + kCapitalADiaeresis + "BC";
    EXPECT_EQ(toLowerCase(text), "caf\xC3\x89 " + kCapitalADiaeresis + "bc");
    toLowerCaseInPlace(text);
    EXPECT_EQ(text, "caf\xC3\x89 " + kCapitalADiaeresis + "bc");
    EXPECT_EQ(toLowerCase(""), "");
}

// Only spaces and NULs go, and only at the ends. Tabs and line breaks stay and also stop the
// trimming: " \ta\t " loses its outer spaces but keeps both tabs.
TEST(Strings, TrimSpacesRemovesOnlyBlanksAndNuls) {
    struct Case {
        // std::string rather than const char*, because some inputs contain NULs. Those rows pass
        // an explicit length, as construction from a plain literal would end at the first NUL.
        std::string in, out;
    } cases[] = {
        {" \ta\t ", "\ta\t"},
        {std::string("\0 x y \0", 7), "x y"},
        {"   ", ""},
        {std::string("\0\0", 2), ""},
        {"", ""},
        {"\r\nx\n", "\r\nx\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(trimSpaces(c.in), c.out) << '[' << c.in << ']';
}

// The plain functions split at '/' alone, the Win ones at whichever of '/' and '\' comes last. The
// folder keeps its final separator, so folder plus name gives the path back. A root is reported
// only when something follows it: "D:x" gives "D:" but "C:" gives nothing, and a network share
// needs a separator after the share name.
TEST(Strings, PathPieces) {
    struct Case {
        const char* function;
        std::string (*fn)(const std::string&);
        const char* in;
        const char* out;
    } cases[] = {
        {"getFileName", getFileName, "/music/a/b.mp3", "b.mp3"},
        {"getFileName", getFileName, "b.mp3", "b.mp3"},
        {"getFileName", getFileName, "/music/", ""},
        {"getFileName", getFileName, "C:\\x\\b.mp3", "C:\\x\\b.mp3"},  // '\' is a name byte
        {"getFolder", getFolder, "/music/a/b.mp3", "/music/a/"},
        {"getFolder", getFolder, "b.mp3", ""},
        {"getFolder", getFolder, "/", "/"},
        {"getFileNameWin", getFileNameWin, "C:\\Music\\b.mp3", "b.mp3"},
        {"getFileNameWin", getFileNameWin, "C:\\Music/sub\\b.mp3", "b.mp3"},
        {"getFileNameWin", getFileNameWin, "C:\\Music\\sub/b.mp3", "b.mp3"},
        {"getFileNameWin", getFileNameWin, "b.mp3", "b.mp3"},
        {"getFolderWin", getFolderWin, "C:\\Music\\b.mp3", "C:\\Music\\"},
        {"getFolderWin", getFolderWin, "\\\\srv\\share/x.mp3", "\\\\srv\\share/"},
        {"getFolderWin", getFolderWin, "b.mp3", ""},
        {"getPathRootWin", getPathRootWin, "C:\\Music\\b.mp3", "C:"},
        {"getPathRootWin", getPathRootWin, "D:x", "D:"},
        {"getPathRootWin", getPathRootWin, "C:", ""},  // bare drive: too short
        {"getPathRootWin", getPathRootWin, "\\\\server\\share\\dir\\a.mp3", "\\\\server\\share"},
        {"getPathRootWin", getPathRootWin, "\\\\server\\share\\", "\\\\server\\share"},
        {"getPathRootWin", getPathRootWin, "\\\\server\\share", ""},  // nothing after share
        {"getPathRootWin", getPathRootWin, "\\\\server", ""},
        {"getPathRootWin", getPathRootWin, "Music\\b.mp3", ""},
        {"getPathRootWin", getPathRootWin, "", ""},
        {"getFileExtension", getFileExtension, "/m/b.MP3", "MP3"},
        {"getFileExtension", getFileExtension, "/m/b.tar.gz", "gz"},
        {"getFileExtension", getFileExtension, "/m.d/readme", ""},  // dot in the folder
        {"getFileExtension", getFileExtension, "noext", ""},
        {"getFileExtension", getFileExtension, "trailing.", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.function << "(" << c.in << ")";
}

// Slashes at the joint collapse to one, however many either side brings: "/music//" and "//a.mp3"
// give "/music/a.mp3". Slashes inside the name stay. An empty folder adds no separator, since that
// would turn a relative name into an absolute path.
TEST(Strings, JoinPathPutsExactlyOneSeparator) {
    struct Case {
        const char *folder, *name, *out;
    } cases[] = {
        {"/music", "a.mp3", "/music/a.mp3"},
        {"/music/", "a.mp3", "/music/a.mp3"},
        {"/music", "/a.mp3", "/music/a.mp3"},
        {"/music//", "//a.mp3", "/music/a.mp3"},
        {"/", "a.mp3", "/a.mp3"},
        {"rel", "sub/a.mp3", "rel/sub/a.mp3"},
        {"", "a.mp3", "a.mp3"},  // no folder: the name stays relative
        {"/music", "", "/music/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joinPath(c.folder, c.name), c.out) << c.folder << " + " << c.name;
}

// After a match the search resumes behind it in the original text. In "aaa" with "aa" to "x", the
// match at 0 moves on to index 2, where a single 'a' is left, giving "xa".
TEST(Strings, ReplaceAllLeftToRightWithoutRescanning) {
    struct Case {
        const char *text, *search, *replacement, *out;
    } cases[] = {
        {"aaa", "a", "b", "bbb"},     {"aaa", "aa", "x", "xa"},  // no overlap
        {"abc", "b", "bb", "abbc"},  // the inserted text is not searched again
        {"aXbXc", "X", "", "abc"},    {"abc", "x", "y", "abc"},
        {"abab", "ab", "ba", "baba"},  // same length: overwritten in place
        {"", "a", "b", ""},           {"a&b&", "&", "&amp;", "a&amp;b&amp;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceAll(c.text, c.search, c.replacement), c.out) << c.text;
        // The in-place variant changes its argument, so it gets its own copy and must reach the
        // same result as the copying one.
        std::string inPlace = c.text;
        replaceAllInPlace(inPlace, c.search, c.replacement);
        EXPECT_EQ(inPlace, c.out) << c.text;
    }
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");  // an empty search must not loop
}

TEST(Strings, SplitString) {
    struct Case {
        const char* text;
        const char* separator;
        // Limits the cuts, not the pieces: 1 turns "a,b,c" into "a" and "b,c". Zero or a negative
        // value means no limit.
        int maxSplits;
        TextList out;
    } cases[] = {
        {"a,,b,", ",", 0, {"a", "", "b"}},  // trailing separator adds no piece
        {",", ",", 0, {""}},
        {",a", ",", 0, {"", "a"}},
        {"a,b,c", ",", 1, {"a", "b,c"}},  // the rest stays whole after max cuts
        {"a,b,c", ",", 2, {"a", "b", "c"}},
        {"a,b,c", ",", -1, {"a", "b", "c"}},
        {"", ",", 0, {""}},
        {"abc", ",", 0, {"abc"}},
        {"a::b::", "::", 0, {"a", "b"}},
        {"a,b", "", 0, {"a,b"}},  // an empty separator must not loop
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitString(c.text, c.separator, c.maxSplits), c.out)
            << "'" << c.text << "' max " << c.maxSplits;
}

// Separators inside quotes do not cut, and a quoted part may touch plain text: x"y"z,w gives "xyz"
// and "w". Empty text gives an empty list here, whereas splitString returns one empty piece.
TEST(Strings, SplitQuoted) {
    struct Case {
        const char* text;
        // Decides only whether the quote characters are dropped from the pieces; the places where
        // the text is cut stay the same.
        bool strip;
        TextList out;
    } cases[] = {
        {"a,\"b,c\",d", true, {"a", "b,c", "d"}},
        {"x\"y\"z,w", true, {"xyz", "w"}},  // text glued to both sides of a quoted part
        {"\"a\",", true, {"a"}},
        {",\"a\"", true, {"", "a"}},
        {"\"abc", true, {"abc"}},  // unterminated quote runs to the end
        {"a,\"b\"c,d", true, {"a", "bc", "d"}},
        {"\"x, y\",2,,3", true, {"x, y", "2", "", "3"}},
        {"\"\",a", true, {"", "a"}},
        {"a,\"b,c\"", false, {"a", "\"b,c\""}},
        {"\"abc", false, {"\"abc"}},
        {"", true, {}},
        {"a,b", true, {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(splitQuoted(c.text, "\"", ",", c.strip), c.out)
            << c.text << (c.strip ? " (strip)" : "");
    // An empty quote turns quoting off, and an empty separator means no cuts while quotes are
    // still stripped. The parentheses around TextList keep the macro from taking the comma inside
    // the braces as an argument separator.
    EXPECT_EQ(splitQuoted("a,b", "", ",", true), (TextList{"a", "b"}));
    EXPECT_EQ(splitQuoted("a\"b\"", "\"", "", true), (TextList{"ab"}));
}

// The check is by character, digits and dots only, so signs, blanks and exponents fail while "."
// and empty text pass. A true result therefore does not promise a usable number: parseDouble(".")
// gives 0.
TEST(Strings, IsNumeric) {
    const Check checks[] = {
        {"12", isNumeric("12"), true},    {"1.5", isNumeric("1.5"), true},
        {".", isNumeric("."), true},      {"empty", isNumeric(""), true},
        {"-1", isNumeric("-1"), false},   {" 1", isNumeric(" 1"), false},
        {"1e3", isNumeric("1e3"), false}, {"buffer", isNumericN("12x", 2), true},
    };
    for (const Check& c : checks) EXPECT_EQ(c.actual, c.expected) << c.what;
}

// What a classic-locale input stream reads into a value preset to 0; a failed read
// (nothing read, or out of range) gives 0.
template <typename T>
T streamRead(const std::string& text) {
    std::istringstream in(text);
    // Fixes '.' as the decimal point and turns digit grouping off, so "1,5" reads as 1 whatever
    // the global locale is.
    in.imbue(std::locale::classic());
    T value = 0;
    in >> value;
    // The check is needed because a stream stores the nearest limit when a number is out of range:
    // "99999999999" read as int32_t leaves 2147483647 in `value` and sets the fail state.
    return in.fail() ? 0 : value;
}

// Accepted are leading white space, at most one sign and then decimal digits; reading ends at the
// first other character. So "0x1F" gives 0 from its leading zero, and "1e3" gives 1. A value
// outside the type gives 0 rather than the nearest limit.
TEST(Strings, ParseIntegers) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"12abc", 12},
        {"abc", 0},
        {"1,5", 1},
        {"  -42", -42},
        {"\t\n\v\f\r 5", 5},
        {"+7", 7},
        {"+-7", 0},
        {"-+7", 0},
        {"- 7", 0},
        {"+", 0},
        {"", 0},
        {"007", 7},
        {"0x1F", 0},
        {"99999999999", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"1e3", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseInt(c.text), c.expected) << "'" << c.text << "'";
        // The second check ties the hand-written value to real stream behaviour, so an error in
        // the table itself would show too.
        EXPECT_EQ(parseInt(c.text), streamRead<int32_t>(c.text)) << "stream: '" << c.text << "'";
    }
    // The same rules with wider limits: 99999999999 is out of range above but fits here, and one
    // step past INT64_MAX gives 0.
    struct Case64 {
        const char* text;
        int64_t expected;
    } cases64[] = {
        {"99999999999", 99999999999LL},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0},
        {" +12x", 12},
        {"x12", 0},
    };
    for (const Case64& c : cases64) {
        EXPECT_EQ(parseInt64(c.text), c.expected) << "'" << c.text << "'";
        EXPECT_EQ(parseInt64(c.text), streamRead<int64_t>(c.text)) << "stream: '" << c.text << "'";
    }
}

// Exact comparison works because the expected values, such as 0.25 and -2500, are representable in
// binary without rounding. Overflow ("1e400") and the words "inf" and "nan" give 0, so such texts
// never yield a non-finite value here.
TEST(Strings, ParseDouble) {
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"1.5", 1.5},    {"1,5", 1.0},       {"  -2.5e3x", -2500.0}, {".25", 0.25},
        {"+.25", 0.25},  {"-0.125", -0.125}, {"abc", 0.0},           {"", 0.0},
        {".", 0.0},      {"-", 0.0},         {"+-1", 0.0},           {"1e400", 0.0},
        {"-1e400", 0.0}, {"inf", 0.0},       {"nan", 0.0},           {"0x10", 0.0},
        {"120", 120.0},  {"7.", 7.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDouble(c.text), c.expected) << "'" << c.text << "'";
        EXPECT_EQ(parseDouble(c.text), streamRead<double>(c.text)) << "stream: '" << c.text << "'";
    }
    // An exponent without digits is not part of the number: the longest valid number
    // is read ("1e" gives 1). libstdc++'s stream rejects the whole text here instead.
    EXPECT_EQ(parseDouble("1e"), 1.0);
    EXPECT_EQ(parseDouble("2.5e+x"), 2.5);
}

// The whole text must match an accepted word, in any case: "yess" and "true " with its trailing
// blank are false, and so is "on".
TEST(Strings, ParseBool) {
    const Check checks[] = {
        {"YES", parseBool("YES"), true},   {"yes", parseBool("yes"), true},
        {"True", parseBool("True"), true}, {"1", parseBool("1"), true},
        {"Ja", parseBool("Ja"), true},     {"on", parseBool("on"), false},
        {"0", parseBool("0"), false},      {"true ", parseBool("true "), false},
        {"empty", parseBool(""), false},   {"yess", parseBool("yess"), false},
    };
    for (const Check& c : checks) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Strings, NumbersToText) {
    EXPECT_EQ(boolToText(true), "true");
    EXPECT_EQ(boolToText(false), "false");
    EXPECT_EQ(intToText(0), "0");
    EXPECT_EQ(intToText(-42), "-42");
    // The smallest value has no positive counterpart in 32 bits, so a conversion that simply
    // negates first would overflow here.
    EXPECT_EQ(intToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(uintToText(UINT32_MAX), "4294967295");
    EXPECT_EQ(int64ToText(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(int64ToText(1234567890123LL), "1234567890123");

    // The C library's own %g and %.*f in the C locale are the reference.
    ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    // Chosen for awkward spots: negative zero, the change to exponent form (123456 stays plain,
    // 1234567 becomes 1.23457e+06), the smallest and largest doubles, and decimals stored slightly
    // off, such as 1.005, which lies just below and prints as "1.00" with two decimals.
    const double values[] = {
        0.5,       120.0,     0.0,         -0.0,   1e-5,   123456.0,
        1234567.0, 0.1 + 0.2, -3.14159265, 1e100,  2.5,    0.125,
        1.005,     999999.5,  1e-300,      -2.675, 5e-324, 1.7976931348623157e308};
    // The longest text comes from the largest double with 10 decimals: 309 digits, a point and 10
    // more digits, 320 characters plus the NUL.
    char expected[512];
    for (double v : values) {
        snprintf(expected, sizeof expected, "%g", v);
        EXPECT_EQ(doubleToText(v), expected) << v;
        for (int decimals : {0, 1, 2, 3, 6, 10}) {
            snprintf(expected, sizeof expected, "%.*f", decimals, v);
            EXPECT_EQ(doubleToTextFixed(decimals, v), expected) << v << " with " << decimals;
        }
    }
    EXPECT_EQ(doubleToText(0.5), "0.5");
    EXPECT_EQ(doubleToText(120.0), "120");
    EXPECT_EQ(doubleToTextFixed(0, 3.7), "4");
    EXPECT_EQ(doubleToTextFixed(2, 3.14159), "3.14");
}

// The results match adding 0.5 and then cutting toward zero, so negative values do not go to the
// nearest integer: -2.7 becomes -2.2 and gives "-2". Values beyond the 32-bit range stop at its
// limits, and NaN gives "0".
TEST(Strings, RoundToText) {
    struct Case {
        double value;
        const char* out;
    } cases[] = {
        {2.5, "3"},
        {-2.7, "-2"},
        {-0.4, "0"},
        {0.5, "1"},
        {0.49, "0"},
        {-1.5, "-1"},  // -1.0 truncated
        {1e12, "2147483647"},
        {-1e12, "-2147483648"},  // saturate instead of overflowing
        {std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundDoubleToText(c.value), c.out) << c.value;
        // Narrowing to float changes none of the expected results: 0.49 stays below one half and
        // 1e12 stays far beyond the 32-bit range.
        EXPECT_EQ(roundFloatToText(static_cast<float>(c.value)), c.out) << c.value;
    }
}

// The clock is read before and after the call, so the result is checked against a bracket and a
// second ticking over in between cannot fail the test.
TEST(Strings, UnixTimeText) {
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    int64_t now = parseInt64(getUnixTimeText());
    int64_t after = static_cast<int64_t>(std::time(nullptr));
    // The bounds are narrowed to 32 bits before comparing, so the text is expected to hold seconds
    // narrowed the same way; this matters once the count passes 2147483647.
    EXPECT_GE(now, static_cast<int32_t>(before));
    EXPECT_LE(now, static_cast<int32_t>(after));
}

}  // namespace
