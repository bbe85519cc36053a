#pragma once
// Conversions between UTF-8 (every text inside the program), UTF-16 (only where a
// file format or protocol stores it) and Windows-1252, the 8-bit code page of the
// formats that store 8-bit text (ID3 encoding 0, ID3v1, WAV INFO, cue sheets, CD-Text).
//
// Invalid input never fails: each maximal ill-formed UTF-8 subsequence and each
// unpaired UTF-16 surrogate becomes U+FFFD. Characters Windows-1252 cannot hold
// become '?' in wideToAnsi; use isAnsiRepresentable to choose a Unicode form instead.

#include <cstddef>
#include <cstdint>
#include <string>

using WideText = std::u16string;

WideText utf8ToWide(const std::string& text);
WideText ansiToWide(const std::string& text);
std::string wideToUtf8(const WideText& text);
std::string wideToAnsi(const WideText& text);
// count -1: up to the first NUL. A null pointer gives the empty text.
std::string wideCharsToUtf8(const char16_t* chars, int count);
std::string convertWideCharsToUtf8(const char16_t* chars, int count);
std::string ansiToUtf8(const char* text);
std::string ansiToUtf8(const std::string& text);
std::string utf8ToAnsi(const std::string& text);
// True when every character of the UTF-8 text has a Windows-1252 byte.
bool isAnsiRepresentable(const std::string& utf8);

// UTF-16 stored as bytes in a file, in either byte order. A trailing odd byte is ignored.
std::string utf16BytesToUtf8(const uint8_t* bytes, size_t byteCount, bool bigEndian);
std::string utf8ToUtf16Bytes(const std::string& text, bool bigEndian);
// True when the bytes are well-formed UTF-8.
bool isValidUtf8(const std::string& text);
