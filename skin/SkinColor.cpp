/*
 * Parses a colour element's text into a name and one packed number.
 */
#include "skin/SkinColor.h"

#include "common/Strings.h"
#include "common/TagText.h"

SkinColor::SkinColor(const std::string& text) {
    if (text.empty()) {
        name = "empty";
        return;
    }
    const std::string lowered = toLowerCase(text);
    name = getTagValue(text, lowered, "name", "");
    const auto component = [&](const char* key) {
        return static_cast<uint32_t>(parseInt(getTagValue(text, lowered, key, ""))) & 255u;
    };
    // Shifts bind tighter than |, so r=255, g=128, b=0 gives 0x000080FF.
    value = component("r") | component("g") << 8 | component("b") << 16;
}
