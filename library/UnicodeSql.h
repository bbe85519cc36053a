#pragma once
// The program's Unicode SQL functions and "NOCASE" collation, which replace SQLite's
// ASCII-only LIKE, lower, upper and NOCASE on every library connection, so that a
// search finds "Crème" when the user types "creme" in any script of the BMP.
//
// Mappings are Unicode 5.2, one UTF-16 unit to one unit (no multi-character folding:
// "ß" stays "ß"); unaccent strips marks and ligatures. Characters beyond the BMP are
// compared by their low 16 bits, as the tables cover the BMP only.
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

uint16_t foldChar(uint16_t c);
uint16_t lowerChar(uint16_t c);
uint16_t upperChar(uint16_t c);
uint16_t titleChar(uint16_t c);
// The first unit of c's unaccent expansion (so "Æ" gives "A"); c itself below 0x80 or
// when it has none.
uint16_t unaccentFirst(uint16_t c);
// c's whole expansion: sets count and returns the units, or returns null (count 0)
// when c stays as it is.
const uint16_t* unaccentUnits(uint16_t c, size_t& count);
// What LIKE and "NOCASE" compare: the case-folded first unaccented unit. ASCII, most
// of every search, folds without the tables (to the same result).
inline uint16_t comparisonKey(uint32_t c) {
    if (c < 0x80) return static_cast<uint16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return foldChar(unaccentFirst(static_cast<uint16_t>(c)));
}

// LIKE with "%", "_" and an optional escape character (0 for none), case- and
// accent-insensitive; pattern and text are UTF-8 of the given byte lengths.
bool likeMatch(const unsigned char* pattern, size_t patternBytes, const unsigned char* text,
               size_t textBytes, uint32_t escape);

// Prepares a path or file name for an exact match written as
//   column LIKE '<result>' ESCAPE '*'
// "*" is doubled first, then "'" doubled, "_" and "%" escaped with "*".
std::string escapeLikeText(const std::string& text);

// Installs unicode_version, like (2 and 3 arguments), fold, lower, upper, title,
// unaccent and the "NOCASE" collation (UTF-8 and UTF-16) on the connection. Stops at
// the first function SQLite refuses (returning false); the collation is registered
// in any case.
bool registerUnicodeSqlFunctions(sqlite3* db);
