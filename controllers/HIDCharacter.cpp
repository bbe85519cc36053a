#include "controllers/HIDCharacter.h"

#include <algorithm>

#include "common/Strings.h"
#include "common/TagText.h"
#include "controllers/TagElements.h"

namespace corvane {

// What a display is taken to show before its first text, so that text is always sent.
const char* const kNoTextShown = "  x x x no text x x x ";

namespace {

// A segment's place, length and channel as a definition file gives them, held where their
// sums cannot overflow: no controller display has anywhere near this many characters or
// channels. A negative place or length still names nothing.
constexpr int kLongestDisplay = 4096;
constexpr int kMostDisplayChannels = 64;

int segmentNumber(const std::string& text, int highest) {
    return std::clamp(parseInt(text), -1, highest);
}

}  // namespace

HIDCharacter::HIDCharacter(const std::string& blockText) {
    const std::string lowered = toLowerCase(blockText);
    name = getTagValue(blockText, lowered, "name", "");
    shortcut = getTagValue(blockText, lowered, "shortcut", "");
    for (const std::string& map : allTagValues(blockText, lowered, "map")) {
        const std::string mapLowered = toLowerCase(map);
        entries.push_back(Entry{getTagValue(map, mapLowered, "char", ""),
                                parseInt(getTagValue(map, mapLowered, "val", "0"))});
    }
    // The plain one-byte table needs no listing in the file.
    if (name == "ASCII" && entries.empty())
        for (int c = 0; c < 256; ++c) entries.push_back(Entry{std::string(1, static_cast<char>(c)), c});
}

int HIDCharacter::lookup(const std::string& text) const {
    for (const Entry& e : entries)
        if (e.text == text) return e.value;
    return -1;
}

HIDDisplay::HIDDisplay(HIDDevice* device, const std::string& text)
    : device(device), blockText(text) {
    const std::string lowered = toLowerCase(text);
    name = getTagValue(text, lowered, "name", "");
    const std::string type = toLowerCase(getTagValue(text, lowered, "type", ""));
    kind = type == "cdj" ? 1 : type == "cdj2" ? 2 : type == "cdj900" ? 3 : 0;
    allowScrolling = parseBool(getTagValue(text, lowered, "allowscrolling", "no"));
    refreshOnTabChange = parseBool(getTagValue(text, lowered, "refreshontabchange", "no"));
    for (const std::string& block : allTagValues(text, lowered, "segment")) {
        const std::string blockLowered = toLowerCase(block);
        Segment segment;
        segment.pos = segmentNumber(getTagValue(block, blockLowered, "pos", "0"), kLongestDisplay);
        segment.len = segmentNumber(getTagValue(block, blockLowered, "len", "1"), kLongestDisplay);
        segment.player =
            segmentNumber(getTagValue(block, blockLowered, "player", "-1"), kMostDisplayChannels);
        parseSegmentBytes(getTagValue(block, blockLowered, "bytes", "0"), segment.bytes);
        displayLength = std::max(displayLength, segment.pos + segment.len);
        playerCount = std::max(playerCount, segment.player + 1);
        segments.push_back(std::move(segment));
    }
    for (int c = 0; c < 4; ++c) lastReceived[c] = lastShown[c] = kNoTextShown;
}

}  // namespace corvane
