/*
 * Checks the conversions between UTF-8, UTF-16 and Windows-1252 against the iconv tool, Python's
 * decoder and tables of hand-picked cases. For the tool checks, input bytes are written to a
 * numbered file in a temporary folder, a shell command converts that file, and its output is
 * compared with what the functions under test make of the same bytes. UTF-16 output from a tool is
 * first assembled into a WideText. Where a mismatch should be readable, both sides are printed as
 * hex, which also shows NULs and malformed bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/Encoding.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A private folder per test (so tests can run in parallel) that numbers the input
// files written into it.
class InputFolder : public testsupport::TempDir {
public:
    // The name is handed to TempDir, which supplies the folder and the file() paths used below.
    InputFolder() : TempDir("cvn-encoding") {}
    // Writes bytes to a new file in the folder and returns its path.
    std::string write(const std::string& bytes) {
        std::string name = file("in" + std::to_string(files_++));
        // The stream is a temporary, so the file is flushed and closed before a command opens it.
        std::ofstream(name, std::ios::binary) << bytes;
        return name;
    }

private:
    // Number of the next input file. It goes up with each write, so a second conversion in the
    // same test does not overwrite the input of the first.
    int files_ = 0;
};

// Runs a shell command and returns its standard output; the exit status must be 0.
std::string runTool(const std::string& command) {
    // The initial -1 counts as a failure if the helper does not set a status.
    int status = -1;
    std::string output = testsupport::runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return output;
}

// Puts the bytes into a fresh input file and converts it with the iconv tool. The encoding names
// go into the command unquoted, so they must be plain words such as UTF-16LE.
std::string iconv(InputFolder& folder, const char* from, const char* to, const std::string& bytes) {
    return runTool(std::string("iconv -f ") + from + " -t " + to + " '" + folder.write(bytes) +
                   "'");
}

// Joins byte pairs with the low byte first, so AC 20 becomes 0x20AC. The casts to uint8_t keep a
// byte like AC from being sign-extended over the high half. Surrogates are copied unchecked, and
// an odd last byte is dropped.
WideText unitsFromLittleEndian(const std::string& bytes) {
    WideText units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                       (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return units;
}

// Gives two digits and a blank per byte, for example "C3 A9 " for an e acute in UTF-8.
std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
        out += ' ';
    }
    return out;
}

std::string hex(const WideText& units) {
    // Four digits, a blank and the ending NUL need 6 bytes, since a UTF-16 unit is at most FFFF.
    char buffer[8];
    std::string out;
    for (char16_t u : units) {
        snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
        out += buffer;
    }
    return out;
}

// No copy is made: the pointer is good only while the string lives and is not changed.
const uint8_t* asBytes(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Random valid Unicode as UTF-32LE bytes: ASCII, Latin-1, the rest of the BMP around
// the surrogate block, and characters that need surrogate pairs, up to U+10FFFF.
std::string randomUtf32(std::mt19937& random, size_t count) {
    // NUL is left out on purpose: UnicodeFormsMatchIconv also converts the text with length -1,
    // which ends at the first NUL. The gap from D800 to DFFF is the surrogate block, which valid
    // UTF-32 may not contain.
    struct Range {
        char32_t first, last;
    } const ranges[] = {{0x01, 0x7F},       {0x80, 0xFF},       {0x100, 0x7FF},
                        {0x800, 0xD7FF},    {0xE000, 0xFFFD},   {0x10000, 0x1FFFF},
                        {0x20000, 0xEFFFF}, {0xF0000, 0x10FFFF}};
    // The range is drawn first and the character second, so the 127 ASCII characters come up about
    // as often as the many thousands in the higher ranges.
    std::uniform_int_distribution<size_t> pick(0, std::size(ranges) - 1);
    std::string bytes;
    for (size_t i = 0; i < count; ++i) {
        const Range& r = ranges[pick(random)];
        char32_t cp = std::uniform_int_distribution<char32_t>(r.first, r.last)(random);
        // The lowest byte goes first: U+20AC is stored as AC 20 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((cp >> shift) & 0xFF);
    }
    // Both edges of every range, so each encoding length boundary is met.
    for (const Range& r : ranges)
        for (char32_t cp : {r.first, r.last})
            for (int shift = 0; shift < 32; shift += 8)
                bytes += static_cast<char>((cp >> shift) & 0xFF);
    return bytes;
}

TEST(Encoding, UnicodeFormsMatchIconv) {
    InputFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::mt19937 random(20240611);
    // The text has 20016 characters: 20000 random ones and the two edges of the eight ranges.
    std::string utf32 = randomUtf32(random, 20000);
    std::string utf8 = iconv(folder, "UTF-32LE", "UTF-8", utf32);
    std::string utf16le = iconv(folder, "UTF-32LE", "UTF-16LE", utf32);
    std::string utf16be = iconv(folder, "UTF-32LE", "UTF-16BE", utf32);
    ASSERT_FALSE(utf8.empty());
    // From here utf8, utf16le, utf16be and units hold the same text as iconv sees it, so one set
    // of data checks the conversions in both directions. Wrapping the comparisons in EXPECT_TRUE
    // keeps a failure from printing the whole text.
    WideText units = unitsFromLittleEndian(utf16le);

    EXPECT_TRUE(isValidUtf8(utf8));
    EXPECT_TRUE(utf8ToWide(utf8) == units);
    EXPECT_TRUE(wideToUtf8(units) == utf8);
    EXPECT_TRUE(wideCharsToUtf8(units.data(), static_cast<int>(units.size())) == utf8);
    EXPECT_TRUE(wideCharsToUtf8(units.c_str(), -1) == utf8);  // no NUL inside
    EXPECT_TRUE(utf16BytesToUtf8(asBytes(utf16le), utf16le.size(), false) == utf8);
    EXPECT_TRUE(utf16BytesToUtf8(asBytes(utf16be), utf16be.size(), true) == utf8);
    EXPECT_TRUE(utf8ToUtf16Bytes(utf8, false) == utf16le);
    EXPECT_TRUE(utf8ToUtf16Bytes(utf8, true) == utf16be);
}

TEST(Encoding, Windows1252MatchesIconv) {
    InputFolder folder;
    ASSERT_FALSE(folder.path().empty());
    // The five bytes the code page leaves undefined; iconv refuses them.
    const std::string undefined = "\x81\x8D\x8F\x90\x9D";
    std::string defined;
    // Collects the other 251 byte values in rising order. NUL is among them and comes first, which
    // the C text check below relies on when it skips one byte.
    for (int b = 0; b < 256; ++b)
        if (undefined.find(static_cast<char>(b)) == std::string::npos)
            defined += static_cast<char>(b);
    std::string utf8 = iconv(folder, "WINDOWS-1252", "UTF-8", defined);
    WideText units = unitsFromLittleEndian(iconv(folder, "WINDOWS-1252", "UTF-16LE", defined));
    // Windows-1252 maps each defined byte to a single UTF-16 unit, so the counts must agree.
    ASSERT_EQ(units.size(), defined.size());

    EXPECT_EQ(hex(ansiToWide(defined)), hex(units));
    EXPECT_EQ(hex(ansiToUtf8(defined)), hex(utf8));
    EXPECT_EQ(hex(ansiToUtf8(defined.c_str() + 1)), hex(utf8.substr(1)));  // C text after NUL
    EXPECT_EQ(hex(wideToAnsi(units)), hex(defined));
    EXPECT_EQ(hex(utf8ToAnsi(utf8)), hex(defined));
    EXPECT_TRUE(isAnsiRepresentable(utf8));
    EXPECT_EQ(ansiToWide("\x80\xE9"), u"\u20AC\u00E9");  // the euro sign and e acute

    // Undefined bytes stand for the control characters of the same value, both ways.
    EXPECT_EQ(ansiToWide(undefined), u"\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(wideToAnsi(u"\u0081\u008D\u008F\u0090\u009D"), undefined);
    // The control characters need two bytes in UTF-8: U+0081 is C2 81.
    EXPECT_EQ(ansiToUtf8(undefined), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
}

TEST(Encoding, CharactersOutsideWindows1252BecomeQuestionMarks) {
    struct Case {
        WideText wide;
        const char* ansi;
        const char* why;
    } cases[] = {
        {u"A\u0100B", "A?B", "Latin Extended-A has no byte"},
        {u"\u0080", "?", "C1 control whose byte means the euro sign"},
        {u"\u20AD", "?", "next to the euro sign"},
        {u"x\U0001F600y", "x?y", "a surrogate pair is one character"},
        {u"\uFFFD", "?", "the replacement character"},
        {u"\u20AC\u0152\u2122", "\x80\x8C\x99", "the special bytes 0x80-0x9F map back"},
        {WideText(1, char16_t(0xD800)), "?", "an unpaired surrogate"},
    };
    for (const Case& c : cases) {
        // Each case takes two routes to the same bytes, straight from UTF-16 and by way of UTF-8.
        // On the second route the unpaired surrogate has already become U+FFFD, which then turns
        // into a question mark too.
        EXPECT_EQ(wideToAnsi(c.wide), c.ansi) << c.why;
        std::string utf8 = wideToUtf8(c.wide);
        EXPECT_EQ(utf8ToAnsi(utf8), c.ansi) << c.why;
        // No input here contains a real question mark, so one in the expected text means that a
        // character was lost.
        EXPECT_EQ(isAnsiRepresentable(utf8), std::string(c.ansi).find('?') == std::string::npos)
            << c.why;
    }
}

// A maximal subpart is the longest run that could still begin a valid sequence. E2 82 is such a
// run and gives one U+FFFD. After E0 the next byte must be A0 to BF, so in E0 80 AF no two bytes
// belong together and three U+FFFD come out.
TEST(Encoding, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string utf8;
        WideText wide;
        const char* why;
    } cases[] = {
        // The worked example of the Unicode standard (maximal subparts, chapter 3).
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", "standard example"},
        {"\xE2\x82", u"\uFFFD", "truncated 3-byte sequence at the end"},
        {"\xF0\x9F\x98", u"\uFFFD", "truncated 4-byte sequence at the end"},
        {"\xE2\x82x", u"\uFFFDx", "truncated sequence before ASCII"},
        {"\xF0\x9F\xE2\x82\xAC", u"\uFFFD\u20AC", "truncated sequence before a valid one"},
        {"\x80", u"\uFFFD", "lone continuation byte"},
        {"\x80\xBF\x80", u"\uFFFD\uFFFD\uFFFD", "each lone continuation byte counts"},
        {"\xC0\xAF", u"\uFFFD\uFFFD", "overlong '/' in two bytes (C0 is never valid)"},
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", "overlong in three bytes"},
        {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD", "overlong in four bytes"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "encoded high surrogate"},
        {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD", "encoded low surrogate"},
        {"\xED\xA0\xBD\xED\xB8\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", "encoded pair"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", "above U+10FFFF"},
        {"\xF5\x80", u"\uFFFD\uFFFD", "F5 is never valid"},
        {"\xFE\xFF", u"\uFFFD\uFFFD", "FE and FF are never valid"},
        {"\xC2", u"\uFFFD", "lead byte alone"},
        {"\xE9t\xE9", u"\uFFFDt\uFFFD", "Windows-1252 text is not read as such"},
        {"\xED\x9F\xBF", u"\uD7FF", "last character before the surrogates is valid"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", "U+10FFFF is valid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(utf8ToWide(c.utf8)), hex(c.wide)) << c.why;
        // None of the inputs encodes U+FFFD itself, so finding it in the expected text means that
        // the input was malformed.
        bool valid = c.wide.find(u'\uFFFD') == WideText::npos;
        EXPECT_EQ(isValidUtf8(c.utf8), valid) << c.why;
        // The route to UTF-16 bytes must repair the text in the same way as the one to WideText.
        std::string le = utf8ToUtf16Bytes(c.utf8, false);
        EXPECT_EQ(hex(unitsFromLittleEndian(le)), hex(c.wide)) << c.why;
    }
}

// Python's decoder with errors="replace" substitutes maximal subparts, so it checks
// our decoder on arbitrary bytes.
TEST(Encoding, RandomBytesDecodeLikePython) {
    InputFolder folder;
    ASSERT_FALSE(folder.path().empty());
    std::mt19937 random(7);
    // Bytes biased toward the ones that start, continue and break sequences.
    const uint8_t interesting[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                   0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF, 0x00};
    // The coin is 0 in one draw out of three, so about two thirds of the bytes come from the table
    // and the rest are spread over all values.
    std::uniform_int_distribution<int> coin(0, 2), anyByte(0, 255);
    std::uniform_int_distribution<size_t> pick(0, std::size(interesting) - 1);
    std::string bytes;
    for (int i = 0; i < 200000; ++i)
        bytes += static_cast<char>(coin(random) ? interesting[pick(random)] : anyByte(random));

    // Python writes to its binary output stream, so the UTF-16 bytes arrive without text
    // conversion. Its 'replace' handler puts in U+FFFD, as our decoder does.
    std::string expected = runTool(
        "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb')"
        ".read().decode('utf-8', 'replace').encode('utf-16-le'))\" '" +
        folder.write(bytes) + "'");
    ASSERT_FALSE(expected.empty());
    WideText wide = utf8ToWide(bytes);
    EXPECT_TRUE(wide == unitsFromLittleEndian(expected));
    // The repaired text is valid and survives a round trip.
    std::string repaired = wideToUtf8(wide);
    EXPECT_TRUE(isValidUtf8(repaired));
    EXPECT_TRUE(utf8ToWide(repaired) == wide);
}

TEST(Encoding, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::vector<char16_t> units;
        std::string utf8;
        const char* why;
    } cases[] = {
        {{0xD800}, fffd, "high surrogate alone"},
        {{0xDC00}, fffd, "low surrogate alone"},
        {{0xD800, 0x41}, fffd + "A", "high surrogate before a normal character"},
        {{0x41, 0xD83D}, "A" + fffd, "high surrogate at the end"},
        {{0xDE00, 0xD83D}, fffd + fffd, "pair in the wrong order"},
        {{0xD83D, 0xD83D, 0xDE00}, fffd + "\xF0\x9F\x98\x80", "second high one pairs"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", "a valid pair"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", "the last pair"},
    };
    for (const Case& c : cases) {
        WideText wide(c.units.begin(), c.units.end());
        EXPECT_EQ(hex(wideToUtf8(wide)), hex(c.utf8)) << c.why;
        std::string le, be;
        // Lays out the same units in both byte orders: D83D becomes 3D D8 in le and D8 3D in be.
        for (char16_t u : c.units) {
            le += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            be += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
        }
        EXPECT_EQ(hex(utf16BytesToUtf8(asBytes(le), le.size(), false)), hex(c.utf8)) << c.why;
        EXPECT_EQ(hex(utf16BytesToUtf8(asBytes(be), be.size(), true)), hex(c.utf8)) << c.why;
    }
}

TEST(Encoding, BufferEdges) {
    const char16_t withNul[] = {u'a', u'b', 0, u'c', 0};
    // A null pointer gives empty text whether the length is -1 or a count.
    EXPECT_EQ(wideCharsToUtf8(nullptr, -1), "");
    EXPECT_EQ(wideCharsToUtf8(nullptr, 3), "");
    EXPECT_EQ(wideCharsToUtf8(withNul, -1), "ab");  // up to the first NUL
    // Starts on the NUL itself, so there is nothing to measure.
    EXPECT_EQ(wideCharsToUtf8(withNul + 2, -1), "");
    EXPECT_EQ(wideCharsToUtf8(withNul, 4), std::string("ab\0c", 4));  // counted: NUL kept
    EXPECT_EQ(wideCharsToUtf8(withNul, 0), "");
    EXPECT_EQ(convertWideCharsToUtf8(withNul, 2), "ab");
    EXPECT_EQ(ansiToUtf8(static_cast<const char*>(nullptr)), "");

    const uint8_t odd[] = {'A', 0, 'B'};  // the trailing odd byte is ignored
    EXPECT_EQ(utf16BytesToUtf8(odd, 3, false), "A");
    // A single byte holds no whole unit.
    EXPECT_EQ(utf16BytesToUtf8(odd, 1, false), "");
    // The null pointer decides here, although the size claims 8 bytes.
    EXPECT_EQ(utf16BytesToUtf8(nullptr, 8, false), "");
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(wideToUtf8(u""), "");
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isAnsiRepresentable(""));
}

}  // namespace
