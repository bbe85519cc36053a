#pragma once
// Formatting of durations, sizes, dates and colours, and wrapping of values.
#include <cstdint>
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
double wrapValue(double value, double range);  // into [0, range)
int wrapIndex(int index, int count);           // into [0, count)
