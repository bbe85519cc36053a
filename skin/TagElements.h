#pragma once
// Walking the elements of one name in a skin text.
#include <string>

#include "common/TagText.h"

// Calls visit with the value of every element of the name, in text order. lowered is
// the text in lower case, lowerName the element name in lower case.
template <typename Visit>
void forEachTagElement(const std::string& text, const std::string& lowered,
                       const std::string& lowerName, Visit visit) {
    size_t start = 0, end = 0;
    for (;;) {
        const size_t before = end;
        const std::string value = findTagValueInLowered(text, lowered, lowerName, start, end);
        if (end == before) break;  // end is written only when an element was found
        visit(value);
        start = end;
    }
}
