#pragma once
// Repeated elements of tag text, each read from where the previous one ended.
#include <string>
#include <vector>

#include "common/TagText.h"

namespace corvane {

// Every value of the elements of a lower-case name, in text order; lowered is the
// text's lower-case copy.
inline std::vector<std::string> allTagValues(const std::string& text, const std::string& lowered,
                                             const std::string& lowerName) {
    std::vector<std::string> values;
    size_t start = 0;
    for (;;) {
        size_t end = start;
        std::string value = findTagValueInLowered(text, lowered, lowerName, start, end);
        if (end == start) break;
        values.push_back(std::move(value));
        start = end;
    }
    return values;
}

}  // namespace corvane
