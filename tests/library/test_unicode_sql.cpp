// The Unicode SQL functions and "NOCASE": the documented LIKE, escape, case, unaccent
// and collation cases through SQL, and every BMP mapping against ICU.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>

#include "library/SQLDatabase.h"
#include "library/TagCache.h"
#include "library/UnicodeSql.h"

namespace {

// Wraps text as a complete SQL literal. Escaping of the inner text is left to quoteSqlText, so a
// name such as /m/a'b.mp3 can go into a statement without ending the literal early.
std::string sqlText(const std::string& text) {
    return "'" + quoteSqlText(text) + "'";
}

// Steps one statement; the value of column 0 (or "NULL"), or "error: <message>".
std::string evaluate(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    // The -1 makes SQLite read the SQL up to its terminating NUL. A failed prepare leaves the
    // statement null, so this early return has nothing to finalize.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return "error: " + std::string(sqlite3_errmsg(db));
    std::string result;
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The byte count is asked for after the text, so it measures the UTF-8 form just fetched.
        // The copy must be made before sqlite3_finalize, because SQLite owns the buffer. A null
        // pointer stands for SQL NULL, while an empty text stays an empty string.
        result = text ? std::string(text, sqlite3_column_bytes(statement, 0)) : "NULL";
    } else {
        // Errors raised while a function runs arrive here, such as a bad ESCAPE argument. A
        // statement that finishes without a row takes this branch too, so evaluate suits only SQL
        // that returns a row.
        result = "error: " + std::string(sqlite3_errmsg(db));
    }
    sqlite3_finalize(statement);
    return result;
}

std::string utf8(char32_t c) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

// GoogleTest builds a new fixture for each test, so every test gets its own in-memory database. No
// test registers the functions or the collation itself: they have to be in place once SQLDatabase
// has opened.
class UnicodeSql : public ::testing::Test {
protected:
    SQLDatabase db{":memory:"};
    std::string eval(const std::string& sql) { return evaluate(db.getHandle(), sql); }
};

TEST_F(UnicodeSql, LikeMatchesIgnoringCaseAndAccentsWithItsEscapeRules) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* escape;  // null: no ESCAPE clause
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        {"Crème", "%creme%", nullptr, "1", "accents and case ignored"},
        {"ÉTÉ", "été", nullptr, "1", "upper-case accented letters"},
        {"Straße", "strasse", nullptr, "0", "no multi-character folding"},
        {"STRAẞE", "straße", nullptr, "1", "capital sharp s folds to ß"},
        {"Æther", "ather", nullptr, "1", "Æ compares as its first letter A"},
        {"ΣΊΣΥΦΟΣ", "σισυφος", nullptr, "1", "Greek with tonos and final sigma"},
        {"ЁЛКА", "елка", nullptr, "1", "Cyrillic with diaeresis"},
        {"100%", "100*%", "*", "1", "escaped percent is literal"},
        {"100x", "100*%", "*", "0", "escaped percent is not a wildcard"},
        {"ab", "a*", "*", "0", "trailing escape ignored: pattern is a"},
        {"a", "a*", "*", "1", "trailing escape ignored"},
        {"abc", "a%*", "*", "0", "an escape ending the pattern after % matches nothing"},
        {"a_b", "a**_b", "*", "0", "doubled escape is a literal *"},
        {"a*b", "a**b", "*", "1", "doubled escape is a literal *"},
        {"[abc]", "[abc]", nullptr, "1", "no set syntax"},
        {"a", "[abc]", nullptr, "0", "no set syntax"},
        {"abc", "%_c", nullptr, "1", "_ after % takes one character"},
        {"c", "%_c", nullptr, "0", "_ after % needs a character"},
        {"aXbXc", "a%b%c", nullptr, "1", "two wildcards"},
        {"abcabd", "%abd", nullptr, "1", "the match starts at the second a"},
        {"", "%", nullptr, "1", "% matches the empty text"},
        {"", "_", nullptr, "0", "_ needs a character"},
        {"a", "a", "", "error: ESCAPE expression must be a single character", "empty escape"},
        {"a", "a", "**", "error: ESCAPE expression must be a single character",
         "two-character escape"},
        {"a", "a", "é", "1", "a two-byte escape character is one character"},
    };
    for (const Case& c : cases) {
        // The row for the escaped percent becomes SELECT '100%' LIKE '100*%' ESCAPE '*'. The star
        // makes the last percent literal, so the text 100x fails against the same pattern.
        std::string sql = "SELECT " + sqlText(c.text) + " LIKE " + sqlText(c.pattern);
        // A null escape leaves the clause out, whereas an empty string adds ESCAPE '' and must
        // produce the error. The two are different cases and cannot share one value.
        if (c.escape) sql += " ESCAPE " + sqlText(c.escape);
        EXPECT_EQ(eval(sql), c.expected) << c.text << " LIKE " << c.pattern << ": " << c.why;
    }
    // NULL operands are written out here because the table sends its values through sqlText, which
    // could only produce a quoted text.
    EXPECT_EQ(eval("SELECT 'a' LIKE 'a' ESCAPE NULL"), "NULL");
    EXPECT_EQ(eval("SELECT NULL LIKE 'a'"), "NULL");
    // GLOB keeps SQLite's own, case-sensitive behaviour.
    EXPECT_EQ(eval("SELECT 'ABC' GLOB 'abc'"), "0");
}

TEST_F(UnicodeSql, PatternLengthIsLimitedTo50000Bytes) {
    // The bound is inclusive: 50000 one-byte wildcards still match, and one more is refused with
    // an error instead of a plain 0.
    const std::string accepted(50000, '%');
    const std::string refused(50001, '%');
    EXPECT_EQ(eval("SELECT 'x' LIKE '" + accepted + "'"), "1");
    EXPECT_EQ(eval("SELECT 'x' LIKE '" + refused + "'"),
              "error: LIKE or GLOB pattern too complex");
    // Many wildcards in a long pattern neither recurse nor blow up.
    std::string wildcards;
    // The pattern comes to 12000 times two bytes plus the final b, 24001 in all. That is below the
    // length limit, so the matcher really has to work through it.
    for (int i = 0; i < 12000; ++i) wildcards += "%a";
    // The 20000 letters satisfy all 12000 wildcard pairs, but there is no b to finish on. A
    // matcher that went back to every earlier wildcard would try a huge number of splits before
    // answering 0.
    EXPECT_EQ(eval("SELECT '" + std::string(20000, 'a') + "' LIKE '" + wildcards + "b'"), "0");
}

TEST_F(UnicodeSql, CaseMappingUnaccentAndVersion) {
    struct Case {
        std::string sql;
        std::string expected;
    };
    // The mappings work one character at a time: ß stays in upper('straße'), and the last Σ
    // becomes σ whatever its position. U+01C6 has separate upper and title forms, so it tells
    // those two tables apart. Unaccent may lengthen the text, as Æ gives AE here although LIKE
    // compares it as A alone. It also reaches letters without a Unicode decomposition, such as Ø
    // and Ł.
    const Case cases[] = {
        {"SELECT title('hello world')", "HELLO WORLD"},  // titlecases every character
        {"SELECT title(" + sqlText(utf8(0x01C6)) + ")", utf8(0x01C5)},
        {"SELECT upper(" + sqlText(utf8(0x01C6)) + ")", utf8(0x01C4)},
        {"SELECT lower(" + sqlText(utf8(0x0130)) + ")", "i"},
        {"SELECT fold(" + sqlText(utf8(0x017F)) + ")", "s"},
        {"SELECT upper('straße')", "STRAßE"},
        {"SELECT lower('ÀÉÎ ΣΑΣ')", "àéî σασ"},
        {"SELECT upper(NULL)", "NULL"},
        {"SELECT unaccent('Ærøskøbing')", "AEroskobing"},
        {"SELECT unaccent(" + sqlText(utf8(0xFB01)) + ")", "fi"},
        {"SELECT unaccent('한국어')", "한국어"},
        {"SELECT unaccent(" + sqlText(utf8(0x01E2)) + ")", "AE"},
        {"SELECT unaccent(" + sqlText(utf8(0x00D8) + utf8(0x0141) + utf8(0x0110) + utf8(0x0127) +
                                     utf8(0x0180)) +
             ")",
         "OLDhb"},
        {"SELECT unaccent(" + sqlText(utf8(0x21A2)) + ")", utf8(0x2190)},
        {"SELECT unaccent(" + sqlText(utf8(0x01C5)) + ")", "Dz"},
        {"SELECT length(unaccent(" + sqlText(utf8(0xFDFA)) + "))", "18"},
        {"SELECT unaccent(NULL)", "NULL"},
        {"SELECT unicode_version()", "5.2.0.15"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(c.sql), c.expected) << c.sql;
}

TEST_F(UnicodeSql, NocaseComparesByKeysThenByLength) {
    // É and é have the same key and both take two bytes in UTF-8, so they compare equal. Length
    // decides only once the keys tie.
    const char* const utf8Cases[][2] = {
        {"SELECT 'Éclair' = 'éclair' COLLATE NOCASE", "1"},
        {"SELECT 'ABBA' = 'abba' COLLATE NOCASE", "1"},
        {"SELECT 'abc' < 'abcd' COLLATE NOCASE", "1"},
        // Equal keys; the two-byte é is longer than e.
        {"SELECT 'é' > 'e' COLLATE NOCASE", "1"},
        {"SELECT 'b' > 'A' COLLATE NOCASE", "1"},
    };
    for (const auto& c : utf8Cases) EXPECT_EQ(eval(c[0]), c[1]) << c[0];

    // The UTF-16 form counts units, so é and e have equal keys and equal lengths.
    SQLDatabase wide(":memory:");
    ASSERT_TRUE(wide.execute("PRAGMA encoding='UTF-16le'"));
    // SQLite ignores an encoding change that comes too late without reporting an error. Reading
    // the value back proves that the cases below use the UTF-16 comparison.
    EXPECT_EQ(evaluate(wide.getHandle(), "PRAGMA encoding"), "UTF-16le");
    const char* const utf16Cases[][2] = {
        {"SELECT 'Éclair' = 'éclair' COLLATE NOCASE", "1"},
        {"SELECT 'abc' < 'abcd' COLLATE NOCASE", "1"},
        {"SELECT 'é' = 'e' COLLATE NOCASE", "1"},
        {"SELECT 'b' > 'A' COLLATE NOCASE", "1"},
    };
    for (const auto& c : utf16Cases) EXPECT_EQ(evaluate(wide.getHandle(), c[0]), c[1]) << c[0];
}

bool assignedIn52(UChar32 c) {
    UVersionInfo age;
    u_charAge(c, age);
    return age[0] != 0 && (age[0] < 5 || (age[0] == 5 && age[1] <= 2));
}

// ICU's simple mapping, kept only where source and target existed in Unicode 5.2.
uint16_t icuMapping(UChar32 c, UChar32 (*map)(UChar32)) {
    const UChar32 m = map(c);
    // A character whose target is too new, or does not fit in 16 bits, counts as mapping to
    // itself. For example U+0265 is old enough, but its capital U+A78D came with Unicode 6.0, so
    // the expected upper case is U+0265 again.
    return assignedIn52(c) && assignedIn52(m) && m <= 0xFFFF ? static_cast<uint16_t>(m)
                                                             : static_cast<uint16_t>(c);
}

// u_foldCase takes an options argument, so it needs this wrapper to fit the function pointer in
// the table. The default option leaves out the special Turkic folding of i.
UChar32 icuFold(UChar32 c) {
    return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

TEST(UnicodeTables, CaseMappingsEqualIcuRestrictedToUnicode52) {
    struct Table {
        const char* name;
        uint16_t (*ours)(uint16_t);
        UChar32 (*icu)(UChar32);
        int changed;  // characters the mapping changes
    };
    const Table tables[] = {
        {"fold", foldChar, icuFold, 1001},
        {"lower", lowerChar, u_tolower, 989},
        {"upper", upperChar, u_toupper, 997},
        {"title", titleChar, u_totitle, 997},
    };
    for (const Table& t : tables) {
        int changed = 0, mismatches = 0;
        // The counter must be wider than 16 bits: a uint16_t would wrap from 0xFFFF to 0 and the
        // loop would never end.
        for (UChar32 c = 0; c <= 0xFFFF; ++c) {
            const uint16_t ours = t.ours(static_cast<uint16_t>(c));
            if (ours != c) ++changed;
            const uint16_t expected = icuMapping(c, t.icu);
            // The increment runs only for a real mismatch, so all of them are counted while just
            // the first five are printed.
            if (ours != expected && ++mismatches <= 5)
                ADD_FAILURE() << t.name << " U+" << std::hex << c << ": ours U+" << ours
                              << ", ICU U+" << expected;
        }
        EXPECT_EQ(mismatches, 0) << t.name;
        // The fixed count catches a change that the comparison cannot see, when our table and
        // ICU's restricted data move together.
        EXPECT_EQ(changed, t.changed) << t.name;
    }
}

// Every character with a compatibility decomposition unaccents to ICU's NFKD without
// its nonspacing marks (each remaining letter itself unaccented: Ǿ gives Ø, then O).
TEST(UnicodeTables, UnaccentFollowsIcuDecompositionWithoutMarks) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not deleted here.
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    int checked = 0;
    // U+00A0 is the first character with a compatibility decomposition, so nothing is missed by
    // starting there.
    for (UChar32 c = 0xA0; c <= 0xFFFF; ++c) {
        if (!assignedIn52(c) || (c >= 0xAC00 && c <= 0xD7A3)) continue;  // Hangul stays
        icu::UnicodeString decomposed = nfkd->normalize(icu::UnicodeString(c), status);
        // Characters without a decomposition are left out, even where unaccent changes them. Ø is
        // one of these, and the SQL cases cover it.
        if (decomposed == icu::UnicodeString(c)) continue;
        // A spacing vowel sign made of marks stays whole.
        if (u_charType(c) == U_COMBINING_SPACING_MARK) continue;
        std::u16string expected;
        bool beyondBmp = false;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 part = decomposed.char32At(i);
            // A part outside the BMP takes two UTF-16 units, so the index moves by the length of
            // the part read.
            i += U16_LENGTH(part);
            if (u_charType(part) == U_NON_SPACING_MARK) continue;
            if (part > 0xFFFF) beyondBmp = true;
            size_t count = 0;
            // A count of zero means that unaccent leaves the character alone, so it stands for
            // itself. U+01E2 decomposes to Æ and a macron: the mark is dropped, Æ gives the two
            // units A and E, and the expected text is AE.
            const uint16_t* units = unaccentUnits(static_cast<uint16_t>(part), count);
            if (count)
                expected.append(units, units + count);
            else
                expected += static_cast<char16_t>(part);
        }
        // The tables hold 16-bit units, so a decomposition reaching beyond the BMP has no
        // comparable result. An empty expectation means the character consists only of marks, as
        // U+0344 does, and there is no base letter to compare.
        if (beyondBmp || expected.empty()) continue;
        size_t count = 0;
        const uint16_t* units = unaccentUnits(static_cast<uint16_t>(c), count);
        const std::u16string ours = count ? std::u16string(units, units + count)
                                          : std::u16string(1, static_cast<char16_t>(c));
        EXPECT_EQ(ours, expected) << "U+" << std::hex << c;
        ++checked;
    }
    // This keeps the test from passing with nearly everything skipped, for instance after a change
    // to the filters above.
    EXPECT_GT(checked, 3000);
}

TEST(EscapeLikeText, NamesWithLikeCharactersMatchOnlyThemselves) {
    SQLDatabase db(":memory:");
    ASSERT_TRUE(db.execute("CREATE TABLE files (name TEXT)"));
    // The names differ just where a wildcard would blur them. Used unescaped, /m/a_b.mp3 would
    // also match the names with x, %, * or an apostrophe in the middle.
    const std::string names[] = {"/m/a_b.mp3", "/m/axb.mp3", "/m/a%b.mp3",  "/m/a*b.mp3",
                                 "/m/a**b.mp3", "/m/a'b.mp3", "/m/ab.mp3",  "/m/a*_b.mp3",
                                 "/m/a*.mp3",  "/m/a.mp3"};
    for (const std::string& n : names)
        ASSERT_TRUE(db.execute("INSERT INTO files VALUES (" + sqlText(n) + ")"));
    for (const std::string& n : names) {
        // The escaped name goes straight between the quotes, not through sqlText: escapeLikeText
        // already doubles apostrophes, and doubling them again would change the name searched for.
        sqlite3_stmt* statement = db.prepare("SELECT name FROM files WHERE name LIKE '" +
                                             escapeLikeText(n) + "' ESCAPE '*'");
        ASSERT_NE(statement, nullptr) << n;
        std::vector<std::string> found;
        // An empty row marks the end of the results.
        for (SQLRow row = db.fetchRow(statement); !row.empty(); row = db.fetchRow(statement))
            found.push_back(row[0]);
        db.finalize(statement);
        // Comparing the whole list fails both when the name misses itself and when it brings in
        // another row.
        EXPECT_EQ(found, std::vector<std::string>{n}) << escapeLikeText(n);
    }
    // The apostrophe is doubled for the SQL literal, while _, % and * each get a star in front for
    // the ESCAPE clause. The star itself needs this too, or it would escape whatever follows it.
    EXPECT_EQ(escapeLikeText("it's_100%*"), "it''s*_100*%**");
}

}  // namespace
