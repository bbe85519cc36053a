#pragma once
// The message form of a controller mapping element: the message it answers to, or the
// one it sends. Values 0 to 255 are literal bytes; negative values are placeholders
// (the value byte, 14-bit halves, a channel's status byte, a character's byte, ...).
// The device's kind decides how the text is read and written and how it is sent.
#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

class HIDDevice;
class HIDObject;

// Placeholder values as stored in patterns.
enum : int32_t {
    kPatternValue = -1,          // "VV"
    kPatternRelative = -2,       // "VS"
    kPatternTwosComplement = -3, // "VT"
    kPatternHigh = -4,           // "VH"
    kPatternLow = -5,            // "VL"
    kPatternSignedLow = -6,      // "VM"
    kPatternAbsolute = -7,       // "VA"
    kPatternCharacter = -8,      // "X" + character
    kPatternSecondCharacter = -9,
    kPatternNegated = -10,       // "VN"
    kPatternNonZero = -11,       // "NZ"
    kPatternCounter = -12,       // "VI"
    kPatternChannelBase = -240,  // "nP": -(240 + n)
};

struct BytePattern {
    std::vector<int32_t> values;

    bool empty() const { return values.empty(); }
    size_t size() const { return values.size(); }
    int32_t operator[](size_t i) const { return values[i]; }
    bool operator==(const BytePattern& other) const { return values == other.values; }

    // Replaces the pattern with the one read from text for the kind of the element's
    // device. Output elements store "NZ" as 127; "VL" and "VM" mark the element as a
    // 14-bit pair; "X" links a matching character mapping. element may be null (a
    // device of no kind, without character mappings).
    static void parse(const std::string& text, BytePattern& pattern, HIDObject* element,
                      bool down);
    // The text written to definitions and shown in the mapping list.
    static std::string toText(const BytePattern& pattern, const HIDObject* element);
    // As toText, with "X" shown through the device's first character mapping.
    static std::string toDeviceText(const BytePattern& pattern, const HIDDevice* device);
    // Hands the pattern to the device's output: MIDI through the port layer's queue,
    // HID into the output report, OSC as one datagram. False when the output is not
    // open (or an OSC pattern has no "==" value); a full MIDI queue drops the message.
    static bool send(const BytePattern& pattern, HIDDevice* device, int channel);
};

// The OSC datagram of an address and one float argument: the address and ",f", each
// padded with zero bytes to a multiple of four (at least one), then the big-endian float.
std::string buildOscFloatMessage(const std::string& address, float value);

}  // namespace corvane
