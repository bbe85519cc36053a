#include "common/Format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>

#include "common/Strings.h"

namespace {

// Beyond this many whole ranges the subtraction loop would take for ever (or, for
// huge values, never change the value); the remainder is taken directly instead.
constexpr double kMaxWrapSteps = 1024.0;

std::string twoDigits(double wholeValue) {
    std::string text = doubleToTextFixed(0, wholeValue);
    return wholeValue < 10 ? padWithZeros(text, 2) : text;
}

}  // namespace

std::string padWithZeros(const std::string& text, size_t width) {
    if (text.size() >= width) return text;
    return std::string(width - text.size(), '0') + text;
}

std::string padLeft(const std::string& pad, const std::string& text, size_t width) {
    if (text.size() >= width || pad.empty()) return text;
    size_t missing = width - text.size();
    // A longer pad is repeated whole, at least once, so the result may pass the width.
    size_t times = pad.size() == 1 ? missing : std::max<size_t>(1, missing / pad.size());
    std::string result;
    result.reserve(times * pad.size() + text.size());
    for (size_t i = 0; i < times; ++i) result += pad;
    return result + text;
}

std::string formatDuration(int decimals, double seconds) {
    if (decimals < 0) decimals = 0;
    // Not a time at all (NaN, infinity): shown as zero.
    if (!std::isfinite(seconds) || seconds == 0) seconds = 0;
    if (seconds < 0) {
        // Too small to show at this precision: no "-00:00".
        if (seconds > -1.0 / std::pow(10.0, decimals)) {
            seconds = 0;
        } else {
            return "-" + formatDuration(decimals, -seconds);
        }
    }
    // A division that rounds up to the next whole hour or minute leaves a tiny
    // negative rest, which must not print as "-0".
    const double hours = std::trunc(seconds / 3600);
    seconds = std::max(0.0, seconds - hours * 3600);
    const double minutes = std::trunc(seconds / 60);
    seconds = std::max(0.0, seconds - minutes * 60);
    const size_t secondsWidth = decimals > 0 ? static_cast<size_t>(decimals) + 3 : 2;

    std::string text;
    if (hours > 0) text = twoDigits(hours) + ":";
    text += twoDigits(minutes) + ":";
    // The seconds are rounded on their own: 59.6 s shows as "00:60".
    std::string secondsText = doubleToTextFixed(decimals, seconds);
    text += seconds < 10 ? padWithZeros(secondsText, secondsWidth) : secondsText;
    return text;
}

std::string formatByteSize(uint64_t bytes) {
    if (bytes <= 1024) return uintToText(static_cast<uint32_t>(bytes)) + " bytes";
    if (bytes <= 1048576) return doubleToTextFixed(1, bytes / 1024.0) + " KB";
    if (bytes <= 1073741824) return doubleToTextFixed(1, bytes / 1048576.0) + " MB";
    return doubleToTextFixed(1, bytes / 1073741824.0) + " GB";
}

std::string formatLocalTime(const std::string& format, const int64_t* time) {
    std::time_t when = time != nullptr ? static_cast<std::time_t>(*time) : std::time(nullptr);
    // Picks up a changed TZ; localtime_r alone need not.
    tzset();
    std::tm local{};
    if (format.empty() || localtime_r(&when, &local) == nullptr) return std::string();
    // strftime reports 0 both for "too small" and for an empty result; a few larger
    // buffers tell them apart well enough for any format a person writes.
    for (size_t size = 256; size <= 16384; size *= 4) {
        std::string buffer(size, '\0');
        size_t length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &local);
        if (length > 0) {
            buffer.resize(length);
            return buffer;
        }
    }
    return std::string();
}

double contrastRatio(uint32_t a, uint32_t b) {
    auto luminance = [](uint32_t c) {
        auto channel = [](uint32_t v) {
            const double s = double(v & 0xFF) / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c >> 16) + 0.7152 * channel(c >> 8) + 0.0722 * channel(c);
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

bool joinsOnly(const std::string& text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (std::isalnum(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

}  // namespace

void fillFieldFormat(std::string& out, const std::string& format, const FieldLookup& lookup) {
    out.clear();
    std::string name, value;
    bool textBefore = false;  // a field so far had text
    size_t at = 0;
    for (bool first = true;; first = false) {
        const size_t open = format.find("%[", at);
        const size_t close = open == std::string::npos ? open : format.find(']', open + 2);
        if (close == std::string::npos) {
            out.append(format, at, std::string::npos);  // the text after the last field
            return;
        }
        name.assign(format, open + 2, close - open - 2);
        value.clear();
        if (!lookup(name, value)) value.assign(format, open, close - open + 1);
        // The text before the first field always shows; between two it may only join.
        if (first || !joinsOnly(format, at, open) || (textBefore && !value.empty()))
            out.append(format, at, open - at);
        out += value;
        textBefore = textBefore || !value.empty();
        at = close + 1;
    }
}

uint32_t blendColors(uint32_t a, uint32_t b, float factor) {
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        float channelA = static_cast<float>((a >> shift) & 0xFF);
        float channelB = static_cast<float>((b >> shift) & 0xFF);
        float mixed = factor * channelA + (1 - factor) * channelB;
        // Truncated toward zero, low 8 bits kept; a factor outside any sense (NaN,
        // huge) gives 0 rather than an undefined conversion.
        long long whole =
            std::isfinite(mixed) && std::fabs(mixed) < 1e15f ? static_cast<long long>(mixed) : 0;
        result |= (static_cast<uint32_t>(whole) & 0xFF) << shift;
    }
    return result;
}

double wrapValue(double value, double range) {
    if (!(range > 0) || !std::isfinite(range) || !std::isfinite(value)) return 0;
    if (value >= range) {
        if (value / range > kMaxWrapSteps) {
            value = std::fmod(value, range);
        } else {
            while (value >= range) value -= range;
        }
    }
    if (value < 0) {
        if (-value / range > kMaxWrapSteps) value = std::fmod(value, range);
        while (value < 0) value += range;
    }
    return value;
}

int wrapIndex(int index, int count) {
    if (count <= 0) return 0;
    if (index >= count) return index % count;
    // Adding count until the index is not negative, in one step.
    if (index < 0) return (index % count + count) % count;
    return index;
}
