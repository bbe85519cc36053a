// Texts to a controller's character displays: segment displays get one message per
// changed segment (with optional scrolling); screen displays get the text as UTF-16 in
// 65-byte HID output reports.
#include <algorithm>
#include <cmath>

#include "common/Encoding.h"
#include "common/Strings.h"
#include "controllers/HIDDevice.h"
#include "skin/interface/SkinInterface.h"

namespace corvane {

namespace {

int upperHexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // lower-case hex is not read in segment patterns
}

// A chunk size plus its offset must not exceed this, or sendChunks would copy past the buffer: the
// callers use 58 + 7 = 65 and 32 + 5 = 37.
constexpr size_t kReportLength = 65;
constexpr double kCdj900PauseMs = 30;

// The characters first to first + count - 1 of a UTF-8 text, counted in characters.
std::string utf8Characters(const std::string& text, size_t first, size_t count) {
    // Continuation bytes are skipped, so index counts characters while i and begin are byte
    // offsets. In "Añb" with first 1 and count 1, begin is 1 and the loop stops at 3, giving the
    // two bytes of ñ. A start at or past the end gives an empty string.
    size_t index = 0, begin = std::string::npos, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (index == first) begin = i;
        if (index == first + count) break;
        ++index;
    }
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, i - begin);
}

// The part of a text a segment shows.
std::string segmentPart(const std::string& text, const HIDDisplay::Segment& s) {
    if (s.pos < 0 || s.len < 0) return std::string();
    if (text.size() >= size_t(s.pos + s.len)) return utf8Characters(text, size_t(s.pos), size_t(s.len));
    // A text too short to fill the segment goes whole to the segment at position 0 and leaves
    // later ones blank.
    return s.pos == 0 ? text : std::string();
}

// The line number a screen display's name ends in; 0 when it ends in no digit.
int lineNumber(const std::string& name) {
    if (name.empty() || name.back() < '0' || name.back() > '9') return 0;
    return name.back() - '0';
}

// Sends data in chunks as output reports; the buffer is zeroed once, so a short last
// chunk leaves the bytes of the one before behind it, as the screens expect.
template <typename Header>
void sendChunks(HIDDevice* device, const std::string& data, size_t chunkSize, size_t offset,
                Header header) {
    if (!device->writeOutputReport) return;
    std::vector<uint8_t> report(kReportLength, 0);
    // Rounded up, and at least 1 so that empty data still sends a report. 130 bytes in chunks of
    // 58 make three reports carrying 58, 58 and 14 bytes; the third still holds 44 bytes of the
    // second.
    const size_t count = std::max<size_t>(1, (data.size() + chunkSize - 1) / chunkSize);
    for (size_t n = 0; n < count; ++n) {
        header(report, int(n + 1), int(count));
        const size_t from = n * chunkSize, length = std::min(chunkSize, data.size() - from);
        std::copy(data.begin() + long(from), data.begin() + long(from + length),
                  report.begin() + long(offset));
        device->writeOutputReport(report);
    }
}

void logLine(HIDDevice* device, const std::string& line) {
    if (device && device->skinInterface && device->skinInterface->logMessage)
        device->skinInterface->logMessage(line);
}

}  // namespace

// Reads one segment's message. The mappings list is not cleared here, so an "X" token can find a
// mapping that an earlier call added.
void HIDDisplay::parseSegmentBytes(const std::string& text, BytePattern& pattern) {
    pattern.values.clear();
    for (const std::string& token : splitString(text, " ")) {
        if (token.size() != 2) continue;
        int32_t v = upperHexNibble(token[0]) * 16 + upperHexNibble(token[1]);
        if (token == "VV") v = kPatternValue;
        else if (token == "VS") v = kPatternRelative;
        else if (token == "VT") v = kPatternTwosComplement;
        else if (token == "VH") v = kPatternHigh;
        else if (token == "VL") v = kPatternLow;
        else if (token[1] == 'P') v = kPatternChannelBase - upperHexNibble(token[0]);
        else if (token[0] == 'X') {
            const std::string c(1, token[1]);
            bool own = false;
            // The place in the list picks the placeholder, because sendSegments resolves the first
            // character kind through mappings[0] and the second through mappings[1]. After "XA"
            // and "XB", a further "XA" finds index 0 again.
            for (size_t i = 0; i < mappings.size(); ++i)
                if (equalsNoCase(mappings[i]->shortcut, c)) {
                    own = true;
                    if (i == 0) v = kPatternCharacter;
                    else if (i == 1) v = kPatternSecondCharacter;
                    break;
                }
            if (!own && device) {
                // The mapping is taken over before the size is read: the first one added gives
                // size 1 and the first placeholder, the next gives size 2 and the second. The
                // pointers stay owned by the device.
                for (const auto& mapping : device->characters)
                    if (equalsNoCase(mapping->shortcut, c)) mappings.push_back(mapping.get());
                if (mappings.size() == 1) v = kPatternCharacter;
                else if (mappings.size() == 2) v = kPatternSecondCharacter;
            }
        }
        pattern.values.push_back(v);
    }
}

// The channel indexes the per-channel state, which has to cover 0 to 3. Segment displays are
// handled before the comparison with lastReceived, because an unchanged text may still have to
// scroll.
void HIDDisplay::sendText(const std::string& text, int deck, int channel) {
    if (channel < 0 || channel >= 4) return;
    if (kind == 0) {
        sendSegments(text, channel);
        return;
    }
    if (text == lastReceived[channel]) return;
    const double now = device ? device->nowMs() : 0;
    // The text is not taken during the pause, so a later update sends it.
    if (kind == 3 && now < quietUntilMs) return;
    if (kind == 2) sendOneLine(text);
    else sendScreenLines(text, deck);
    if (kind == 3) quietUntilMs = now + kCdj900PauseMs;
    // Recorded only after the pause check, so a text held back at 10 ms into the 30 ms pause still
    // differs and goes out when offered again later.
    lastReceived[channel] = text;
}

// Every change resends the whole screen, since one message carries all its lines.
void HIDDisplay::sendScreenLines(const std::string& text, int deck) {
    const bool big = kind == 1;
    const int lines = big ? 6 : 4;
    const size_t limit = big ? 127 : 63;
    const int marked = big ? 3 : 2;
    const int line = lineNumber(name);
    // A name that ends in no line of the screen would write outside its lines.
    if (line < 1 || line > lines) {
        if (!warned_) logLine(device, "Controller display \"" + name + "\" names no line of its screen");
        warned_ = true;
        return;
    }
    // Kept on the device because each display knows just its own line; the texts of the others
    // come from here.
    std::vector<std::string>& screen = device->screenLines;
    screen.resize(size_t(lines));
    screen[size_t(line - 1)] = text;
    std::string data;
    for (int i = 0; i < lines; ++i) {
        const std::string& shown = screen[size_t(i)];
        data += char(i);
        // The second byte of a line record is an attribute: the first line carries the deck plus
        // 17, and the marked line carries 128 while it has text.
        data += char(i == 0 ? deck + 17 : (i == marked && !shown.empty()) ? 128 : 0);
        // The limit counts UTF-8 bytes, before the conversion.
        data += utf8ToUtf16Bytes(shown.substr(0, limit), false);
        data += std::string(2, '\0');
    }
    sendChunks(device, data, 58, 7, [](std::vector<uint8_t>& r, int number, int count) {
        r[1] = 0x11;
        r[2] = 0x70;
        r[5] = uint8_t(number);
        r[6] = uint8_t(count);
    });
}

void HIDDisplay::sendOneLine(const std::string& text) {
    // The line travels in the header here, so the other lines are not needed and a name without a
    // digit simply gives 0.
    const int line = lineNumber(name);
    const std::string shown = text.size() >= 63 ? text.substr(0, 62) : text;
    const std::string data = utf8ToUtf16Bytes(shown, false) + std::string(2, '\0');
    sendChunks(device, data, 32, 5, [line](std::vector<uint8_t>& r, int number, int count) {
        r[1] = uint8_t(line + 1);
        r[2] = 0x60;
        // Number and count share a byte, so neither may exceed 15. The cut above ensures it: 62
        // ASCII characters make 126 bytes and thus 4 reports, the second of which carries 0x24.
        r[3] = uint8_t(number * 16 + count);
        r[4] = 0;
    });
}

// Two comparisons work together: lastReceived restarts the scrolling when the text itself changes,
// while lastShown holds the scrolled text and decides which segments need a message.
void HIDDisplay::sendSegments(const std::string& text, int channel) {
    const double now = device ? device->nowMs() : 0;
    if (text != lastReceived[channel]) {
        lastReceived[channel] = text;
        changedMs[channel] = now;
        scrollPosition[channel] = 0;
    }
    std::string shown = text;
    const int length = int(text.size());
    if (allowScrolling && displayLength < length) {
        const int diff = length - displayLength;
        const double stepMs = diff > 5 ? 250.0 : 600.0;
        // Whole steps only; the rest of the time counts towards the next step, so a
        // display updated every frame still moves.
        const int steps = int(std::floor((now - changedMs[channel]) / stepMs));
        int& position = scrollPosition[channel];
        if (steps > 0) {
            position += steps;
            changedMs[channel] += steps * stepMs;
        }
        // One cycle runs forward, rests at the end, runs back and rests at the start. With 12
        // characters on a display of 8, diff is 4: positions 0 to 4 move forward, 5 to 7 hold
        // offset 4, 8 to 11 go back from 3 to 0, 12 to 16 hold 0, and 17 starts over.
        if (position > 2 * diff + 8 || position < 0) position = 0;
        int from = 0;
        if (position <= diff) from = position;
        else if (position <= diff + 3) from = diff;
        else if (position <= 2 * diff + 3) from = 2 * diff + 3 - position;
        shown = text.substr(size_t(from));
    }
    if (shown == lastShown[channel]) return;
    for (const Segment& segment : segments) {
        if (segment.player != -1 && segment.player != channel) continue;
        std::string part = segmentPart(shown, segment);
        // Both texts are cut the same way, so a segment whose own part did not change costs no
        // message.
        if (part == segmentPart(lastShown[channel], segment)) continue;
        // Blanks are looked up like any other text, so that the segment is cleared instead of
        // keeping its old character.
        if (part.empty()) part = segment.len == 2 ? "  " : segment.len == 1 ? " " : "";
        // A copy, because the placeholders are overwritten below and the segment needs them for
        // its next message.
        BytePattern message = segment.bytes;
        int characterIndex = 0;
        for (int32_t& e : message.values) {
            if (e == kPatternCharacter) {
                // The whole part is tried first, for mappings with entries of several characters.
                // Failing that, each character placeholder takes the next single character: for
                // "12" the first looks up "1" and the second "2", with a blank once the part runs
                // out. A negative result means no entry and is sent as 0.
                int byte = mappings.empty() ? -1 : mappings[0]->lookup(part);
                if (byte < 0) {
                    const size_t at = size_t(characterIndex);
                    const std::string one(1, at < part.size() ? part[at] : ' ');
                    byte = mappings.empty() ? static_cast<unsigned char>(one[0]) : mappings[0]->lookup(one);
                }
                ++characterIndex;
                e = std::max(byte, 0);
            } else if (e == kPatternSecondCharacter) {
                e = mappings.size() > 1 ? std::max(mappings[1]->lookup(part), 0) : 0;
            }
        }
        BytePattern::send(message, device, channel);
    }
    lastShown[channel] = shown;
}

}  // namespace corvane
