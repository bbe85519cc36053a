#pragma once
// Character mappings and character displays as the definition reader builds them: a
// mapping is a table from short texts to byte values (segment characters, LED ring
// thresholds); a display is where a text output writes to. Sending texts to displays
// belongs to the controller output.
#include <cstdint>
#include <string>
#include <vector>

#include "controllers/BytePattern.h"

namespace corvane {

class HIDDevice;

class HIDCharacter {
public:
    // From the content of a CHARACTER-MAPPING block.
    explicit HIDCharacter(const std::string& blockText);
    // The value of the first entry whose text equals text exactly; -1 when none.
    int lookup(const std::string& text) const;

    struct Entry {
        std::string text;
        int value = 0;
    };
    std::string name;
    std::string shortcut;  // "X" + its first character in a pattern names this mapping
    std::vector<Entry> entries;
};

class HIDDisplay {
public:
    // From the content of a CHARACTER-DISPLAY block.
    HIDDisplay(HIDDevice* device, const std::string& blockText);

    HIDDevice* device;
    std::string name;
    int kind = 0;  // 0 segments, 1 "cdj", 2 "cdj2", 3 "cdj900"
    bool allowScrolling = false;
    bool refreshOnTabChange = false;
    std::string blockText;  // the segments, read by the display's own code

    // Shows a text for a channel (0 to 3); deck is the deck the text belongs to.
    void sendText(const std::string& text, int deck, int channel);
    // The segment pattern reader: also links the display's own character mappings.
    void parseSegmentBytes(const std::string& text, BytePattern& pattern);

    struct Segment {
        int pos = 0;
        int len = 1;
        int player = -1;  // -1: every channel
        BytePattern bytes;
    };
    std::vector<Segment> segments;
    int displayLength = 0;  // the largest pos + len
    int playerCount = 0;    // the largest player + 1
    std::vector<HIDCharacter*> mappings;
    std::string lastReceived[4];
    std::string lastShown[4];
    double changedMs[4] = {};
    int scrollPosition[4] = {};
    // "cdj900" screens need a pause after a text; the next one waits for this time (ms).
    double quietUntilMs = 0;

private:
    void sendSegments(const std::string& text, int channel);
    void sendScreenLines(const std::string& text, int deck);
    void sendOneLine(const std::string& text);
    bool warned_ = false;  // a screen display whose name names no line says so once
};

}  // namespace corvane
