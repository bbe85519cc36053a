#include "controllers/HIDCharacter.h"

#include "common/Strings.h"
#include "common/TagText.h"
#include "controllers/TagElements.h"

namespace corvane {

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
}

}  // namespace corvane
