/*
 * Turns mapping text into lists of integers, writes them back as text, and sends them to a
 * controller over MIDI, HID or OSC. Reading and writing branch on the device type: keyboard and
 * OSC patterns hold the bytes of the text itself, while the others hold one value per
 * two-character token. Sending branches on the same type once the output is known to be open. OSC
 * goes through the text form again, because address and value stay joined by "==" until the
 * datagram is built. Only the channel status and "NZ" are resolved on sending, in three-element
 * MIDI messages, so callers replace the other placeholders first.
 */
#include "controllers/BytePattern.h"

#include <lo/lo.h>

#include <cstdio>

#include "common/Strings.h"
#include "controllers/HIDDevice.h"

namespace corvane {

namespace {

// Has no failure result, so a token such as "G5" reads as 05 instead of being dropped.
int hexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // any other character counts 0
}

// The named placeholders, as read and written.
struct NamedPlaceholder {
    const char* text;
    int32_t value;
    bool marks14Bit;
};
// Reading and writing share these rows, so a token added here works both ways. It must be two
// characters long, because parse skips any other length.
constexpr NamedPlaceholder kNamedPlaceholders[] = {
    {"VV", kPatternValue, false},     {"VN", kPatternNegated, false},
    {"VS", kPatternRelative, false},  {"VT", kPatternTwosComplement, false},
    {"VH", kPatternHigh, false},      {"VL", kPatternLow, true},
    {"VM", kPatternSignedLow, true},  {"VA", kPatternAbsolute, false},
    {"VI", kPatternCounter, false},   {"NZ", kPatternNonZero, false},
};

int deviceType(const HIDDevice* device) { return device ? device->type : kControllerNone; }

// Expects a token of exactly two characters, which parse ensures. The order of the tests matters:
// "XP" ends in P and so becomes a channel status (X counts 0, giving -240), not a link to a
// character mapping.
int32_t parseToken(const std::string& token, HIDObject* element) {
    const int32_t hex = hexNibble(token[0]) * 16 + hexNibble(token[1]);
    for (const NamedPlaceholder& p : kNamedPlaceholders) {
        if (token != p.text || p.value == kPatternNonZero) continue;
        if (p.marks14Bit && element) element->is14Bit = true;
        return p.value;
    }
    // "9P" becomes -240 - 9 = -249.
    if (token[1] == 'P') return kPatternChannelBase - hexNibble(token[0]);
    if (token[0] == 'X') {
        HIDDevice* device = element ? element->device : nullptr;
        if (device)
            for (const auto& mapping : device->characters)
                if (!mapping->shortcut.empty() && mapping->shortcut[0] == token[1]) {
                    // The element only borrows the mapping; the device's list owns it and has to
                    // outlive this pointer.
                    element->character = mapping.get();
                    return kPatternCharacter;
                }
        // Without a matching mapping the token falls back to hex with X as 0, so "XA" gives 10.
        return hex;
    }
    if (token == "NZ") return kPatternNonZero;
    return hex;
}

// The text of one element of a byte-list pattern; characterText is what follows "X".
std::string elementText(int32_t v, const std::string& characterText) {
    if (v >= 0 && v <= 255) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(v));
        return buffer;
    }
    if (v == kPatternCharacter && !characterText.empty()) return "X" + characterText;
    if (v != kPatternCharacter)
        for (const NamedPlaceholder& p : kNamedPlaceholders)
            if (p.value == v) return p.text;
    // The inverse of the reading above: -249 is 9 below the base and gives "9P".
    if (v <= kPatternChannelBase && v >= kPatternChannelBase - 15)
        return std::string(1, "0123456789ABCDEF"[kPatternChannelBase - v]) + "P";
    char buffer[16];
    // Values without a name show as negated hex, so kPatternSecondCharacter (-9) gives "-09".
    // Parse would skip that three-character token. Widening to 64 bits first lets even the
    // smallest int32_t be negated without overflow.
    std::snprintf(buffer, sizeof buffer, "-%02x", static_cast<unsigned>(-static_cast<int64_t>(v)));
    return buffer;
}

std::string patternText(const BytePattern& pattern, int type, const std::string& characterText) {
    std::string text;
    if (type == kControllerKeyboard || type == kControllerOsc) {
        // Element 0 of a keyboard pattern is the down flag stored by parse, not text. The mask
        // restores OSC bytes that were stored signed: -61 becomes 0xC3 again.
        for (size_t i = type == kControllerKeyboard ? 1 : 0; i < pattern.size(); ++i)
            text += static_cast<char>(pattern[i] & 0xFF);
        return text;
    }
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (i) text += ' ';
        text += elementText(pattern[i], characterText);
    }
    return text;
}

// One byte is enough, since parseToken compares only the first byte of a shortcut.
std::string firstCharacter(const HIDCharacter* mapping) {
    return mapping && !mapping->shortcut.empty() ? mapping->shortcut.substr(0, 1) : std::string();
}

bool sendMidi(const BytePattern& pattern, HIDDevice* device, int channel) {
    if (pattern.empty()) return true;
    // Exactly three elements make a short message; every other length, even one or two, goes out
    // through the sysex queue. For "9P 3C 7F" on channel 2 the status is 9 * 16 + 2 = 0x92, and
    // the packed message is 0x7F3C92, with the status in the lowest byte.
    if (pattern.size() == 3) {
        int32_t status = pattern[0];
        if (status <= kPatternChannelBase && status >= kPatternChannelBase - 15)
            status = ((kPatternChannelBase - status) * 16 + channel) % 256;
        const uint32_t data2 = pattern[2] == kPatternNonZero ? 127 : (pattern[2] & 0xFF);
        const uint32_t message = (static_cast<uint32_t>(status) & 0xFF) |
                                 (static_cast<uint32_t>(pattern[1] & 0xFF) << 8) | (data2 << 16);
        queueMidiShortMessage(device->midiOutput, message);
        return true;
    }
    std::vector<uint8_t> bytes;
    for (int32_t v : pattern.values) bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    queueMidiSysex(device->midiOutput, bytes);
    return true;
}

bool sendHid(const BytePattern& pattern, HIDDevice* device) {
    // A leading 255 marks a complete report: the remaining elements are sent as they stand, and
    // byte 0 stays zero in place of the marker.
    if (!pattern.empty() && pattern[0] == 255) {
        std::vector<uint8_t> report(pattern.size(), 0);
        for (size_t i = 1; i < pattern.size(); ++i) report[i] = static_cast<uint8_t>(pattern[i] & 0xFF);
        if (device->writeOutputReport) device->writeOutputReport(report);
        return true;
    }
    // Otherwise the pattern describes a field of the kept report: byte position, bit shift, width
    // in bits, an element not read here, and the value. "03 02 01 00 01" sets bit 2 of report[4].
    if (pattern.size() < 5) return true;
    std::vector<uint8_t>& report = device->outputReport;
    // Positions do not count the report's byte 0, hence the 1 added. In 64 bits the sum cannot
    // overflow, and a placeholder (negative) fails the range check below.
    const int64_t position = static_cast<int64_t>(pattern[0]) + 1;
    if (position < 1 || position >= static_cast<int64_t>(report.size())) return true;
    const int32_t shift = pattern[1], bits = pattern[2], value = pattern[4];
    if (bits == 8) {
        report[position] = static_cast<uint8_t>(value & 0xFF);
    } else if (bits == 1) {
        // A shift beyond the byte names no bit of it.
        if (shift >= 0 && shift <= 7) {
            // The other bits of the byte belong to other elements, so only this one changes; a
            // value other than 0 or 1 leaves it alone.
            if (value == 0) report[position] &= static_cast<uint8_t>(~(1u << shift));
            else if (value == 1) report[position] |= static_cast<uint8_t>(1u << shift);
        }
    } else if (bits > 0 && bits % 8 == 0) {
        // The bytes come from the value element on, as far as the pattern and the
        // report both reach.
        size_t from = 4;
        for (int64_t p = position, n = bits / 8;
             n > 0 && p < static_cast<int64_t>(report.size()) && from < pattern.size(); --n)
            report[p++] = static_cast<uint8_t>(pattern[from++] & 0xFF);
    } else {
        return true;
    }
    device->outputReportChanged = true;
    return true;
}

bool sendOsc(const BytePattern& pattern, HIDDevice* device) {
    if (!device->oscOutgoing || !device->oscOutgoing->isConnected()) return false;
    // Expects text such as "/volume==0.7500"; without the second part there is no value to send.
    const TextList parts = splitString(BytePattern::toDeviceText(pattern, device), "==");
    if (parts.size() < 2) return false;
    const std::string datagram =
        buildOscFloatMessage(parts[0], static_cast<float>(parseDouble(parts[1])));
    if (datagram.empty()) return false;
    return device->oscOutgoing->send(datagram) == 0;
}

}  // namespace

void BytePattern::parse(const std::string& text, BytePattern& pattern, HIDObject* element,
                        bool down) {
    pattern.values.clear();
    if (text.empty()) return;
    const int type = deviceType(element ? element->device : nullptr);
    if (type == kControllerKeyboard) {
        pattern.values.push_back(down ? 1 : 0);
        for (unsigned char c : text) pattern.values.push_back(c);
        return;
    }
    if (type == kControllerOsc) {
        // Stored signed, so bytes above 127 become negative here; patternText undoes this with its
        // mask.
        for (char c : text) pattern.values.push_back(static_cast<int8_t>(c));
        return;
    }
    for (const std::string& token : splitString(text, " ")) {
        if (token.size() != 2) continue;
        int32_t v = parseToken(token, element);
        if (v == kPatternNonZero && element && element->isOutput) v = 127;
        pattern.values.push_back(v);
    }
}

std::string BytePattern::toText(const BytePattern& pattern, const HIDObject* element) {
    return patternText(pattern, deviceType(element ? element->device : nullptr),
                       firstCharacter(element ? element->character : nullptr));
}

std::string BytePattern::toDeviceText(const BytePattern& pattern, const HIDDevice* device) {
    const HIDCharacter* first =
        device && !device->characters.empty() ? device->characters.front().get() : nullptr;
    return patternText(pattern, deviceType(device), firstCharacter(first));
}

// The result tells a caller whether it may record the state as sent. False means a later attempt
// is worthwhile, while a pattern with nothing to send, or a device type without an output here,
// counts as done.
bool BytePattern::send(const BytePattern& pattern, HIDDevice* device, int channel) {
    if (!device || !device->outputOpen) return false;
    switch (device->type) {
        case kControllerMidi:
            return sendMidi(pattern, device, channel);
        case kControllerHid:
            return sendHid(pattern, device);
        case kControllerOsc:
            return sendOsc(pattern, device);
        default:
            return true;
    }
}

std::string buildOscFloatMessage(const std::string& address, float value) {
    lo_message message = lo_message_new();
    if (!message) return std::string();
    lo_message_add_float(message, value);
    size_t size = 0;
    // With no buffer passed in, liblo allocates one, which the caller must free separately from
    // the message.
    void* bytes = lo_message_serialise(message, address.c_str(), nullptr, &size);
    std::string datagram;
    if (bytes) datagram.assign(static_cast<const char*>(bytes), size);
    free(bytes);
    lo_message_free(message);
    return datagram;
}

}  // namespace corvane
