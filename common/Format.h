#pragma once
// Formatting of durations, sizes, dates and colours, and wrapping of values.
#include <cstdint>
#include <functional>
#include <string>

std::string padWithZeros(const std::string& text, size_t width);
std::string padLeft(const std::string& pad, const std::string& text, size_t width);
// [-][H:]MM:SS[.d...]; the rounding of the seconds does not carry into the minutes.
std::string formatDuration(int decimals, double seconds);
// 64-bit: video files and recordings pass 4 GiB.
std::string formatByteSize(uint64_t bytes);
// strftime notation in local time; time null means now.
std::string formatLocalTime(const std::string& format, const int64_t* time = nullptr);
uint32_t blendColors(uint32_t a, uint32_t b, float factor);  // 0x00RRGGBB
// The contrast ratio of two 0x00RRGGBB colours as WCAG defines it: 1 (alike) to 21
// (black on white).
double contrastRatio(uint32_t a, uint32_t b);
// Normal-size text reads well on a ground from this contrast on (WCAG's AA level).
constexpr double kReadableContrast = 4.5;
// A display format with "%[name]" fields into out (its storage reused): a field the lookup
// knows becomes its text, an unknown one stays as written. Text between two fields that
// holds no letter or digit (" - ", ", ", " ") only joins them: it is left out unless a
// field before it and the field after it have text, so that "%[Artist] - %[Title]" of a
// track without an artist reads as its title alone.
using FieldLookup = std::function<bool(const std::string& name, std::string& value)>;
void fillFieldFormat(std::string& out, const std::string& format, const FieldLookup& lookup);
double wrapValue(double value, double range);  // into [0, range)
int wrapIndex(int index, int count);           // into [0, count)
