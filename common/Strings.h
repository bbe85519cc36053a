#pragma once
// Text helpers. Every text is a UTF-8 byte string; nothing here validates it.
// Case-insensitive operations fold ASCII letters only, and toLowerCase keeps the
// byte length, so an offset found in a lowered copy indexes the original text.
// No function here throws (beyond allocation failure) or logs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TextList = std::vector<std::string>;

// --- comparison and search ---------------------------------------------------
bool startsWith(const std::string& text, const std::string& prefix);
bool startsWithLiteral(const std::string& text, const char* prefix);
bool startsWithNoCase(const std::string& text, const std::string& prefix);
bool startsWithLiteralNoCase(const std::string& text, const char* prefix);
bool endsWith(const std::string& text, const std::string& suffix);
// An empty suffix gives false here (unlike endsWith).
bool endsWithNoCase(const std::string& text, const std::string& suffix);
// Three-way, letters compared as their lower-case forms ('_' sorts before letters).
int compareNoCase(const std::string& a, const std::string& b);
bool equalsNoCase(const std::string& a, const std::string& b);
// Compares up to the literal's NUL; no separate length test.
bool equalsNoCaseLiteral(const std::string& text, const char* literal);
bool equalsNoCaseN(const std::string& text, const char* bytes, size_t count);

// --- case, trimming ------------------------------------------------------------
std::string toLowerCase(const std::string& text);
void toLowerCaseInPlace(std::string& text);
// Strips leading and trailing blanks (0x20) and NULs only.
std::string trimSpaces(const std::string& text);

// --- path pieces -----------------------------------------------------------------
// Native paths use '/'. The "Win" variants read paths that came from Windows data
// (playlists, imported settings) and accept both '\' and '/'.
std::string getFileName(const std::string& path);    // after the last '/'
std::string getFolder(const std::string& path);      // up to and including the last '/'
std::string getFileNameWin(const std::string& path);
std::string getFolderWin(const std::string& path);
// Drive form "C:" (path of 3+ bytes with ':' second) or UNC "\\server\share"; else empty.
std::string getPathRootWin(const std::string& path);
// folder + '/' + name, with exactly one separator between them.
std::string joinPath(const std::string& folder, const std::string& name);
// The extension after the last '.' of the file name, without the dot; empty if none.
std::string getFileExtension(const std::string& path);

// --- replacing and splitting -----------------------------------------------------
std::string replaceAll(const std::string& text, const std::string& search,
                       const std::string& replacement);
void replaceAllInPlace(std::string& text, const std::string& search,
                       const std::string& replacement);
// maxSplits <= 0: no limit. A trailing separator adds no empty last piece.
TextList splitString(const std::string& text, const std::string& separator, int maxSplits = 0);
// Quoted sections stay whole; strip removes the quote characters.
TextList splitQuoted(const std::string& text, const std::string& quote,
                     const std::string& separator, bool strip);

// --- numbers and text --------------------------------------------------------------
bool isNumeric(const std::string& text);  // digits and '.', the empty text too
bool isNumericN(const char* bytes, size_t count);
int32_t parseInt(const std::string& text);     // 0 when nothing parses or out of range
int64_t parseInt64(const std::string& text);
double parseDouble(const std::string& text);
bool parseBool(const std::string& text);  // "true", "1", "ja", "yes" in any case
std::string boolToText(bool value);
std::string intToText(int32_t value);
std::string uintToText(uint32_t value);
std::string int64ToText(int64_t value);
std::string doubleToText(double value);                     // as %g
std::string doubleToTextFixed(int decimals, double value);  // as %.Nf
std::string roundFloatToText(float value);    // (int)(value + 0.5)
std::string roundDoubleToText(double value);
std::string getUnixTimeText();
