// The tag-text reader (settings, stored records, online replies) on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/Strings.h"
#include "common/TagText.h"

// Runs the tag readers in turn on the input and its lowered copy and ignores what they return, so
// only a crash, a sanitizer report or a hang counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string lowered = toLowerCase(text);
    size_t end = 0;
    for (const char* name : {"size", "a", "logsize", "item"}) {
        findTagValueInLowered(text, lowered, name, 0, end);
        getTagValue(text, lowered, name, "default");
        findTagValueWithAttributes(name, text, lowered, 0, end);
        std::string attributes = findTagAttributes(name, text, lowered, 0, end);
        getAttributeValue(attributes, toLowerCase(attributes), "width");
    }
    std::string copy = text;
    findTagValue("Item", copy, true, size / 2, &end);
    // The loop stops at the first empty value, so a take that returned a value without removing it
    // would spin here.
    std::string work = text, workLowered = lowered;
    while (!takeTagValue(work, workLowered, "a").empty()) {
    }
    splitQuoted(text, "\"", ",", true);
    splitQuoted(text, "\"", ",", false);
    return 0;
}
