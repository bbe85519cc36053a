/*
 * Splits the settings text into a map from lower-case element name to the list of its values. The
 * add method makes a lower-case copy of the text and hands both to scan, which finds tags in the
 * copy, cuts values out of the original and calls itself for the inside of the root. The lookups
 * share one map search, and values stay escaped until a caller unescapes them.
 */
#include "app/ConfigText.h"

#include "common/Strings.h"
#include "common/TagText.h"

namespace corvane {

namespace {

constexpr const char* kRootName = "corvaneconfig";

bool isNameByte(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '_' || ch == '-';
}

}  // namespace

void ConfigElements::add(const std::string& text) {
    const std::string lowered = toLowerCase(text);
    scan(text, lowered, 0, text.size());
}

// Positions found in lowered are used to cut text, so both must have the same length.
void ConfigElements::scan(const std::string& text, const std::string& lowered, size_t from,
                          size_t to) {
    size_t pos = from;
    while (pos < to) {
        const size_t open = lowered.find('<', pos);
        if (open == std::string::npos || open >= to) break;
        size_t nameEnd = open + 1;
        while (nameEnd < to && isNameByte(lowered[nameEnd])) ++nameEnd;
        if (nameEnd == open + 1 || nameEnd >= to || lowered[nameEnd] != '>') {
            pos = open + 1;  // not an opening tag (a closing tag, stray text)
            continue;
        }
        const std::string name = lowered.substr(open + 1, nameEnd - open - 1);
        const std::string closing = "</" + name + ">";
        // The first closing tag of the same name ends the value, so a value cannot hold an element
        // of its own name.
        const size_t close = lowered.find(closing, nameEnd + 1);
        if (close == std::string::npos || close + closing.size() > to) {
            // Only the '<' is passed over, so a root without its end still lets the complete
            // settings after it be read.
            pos = open + 1;  // never closed: not an element
            continue;
        }
        // Elements inside the root are read like top-level ones; nothing else nests.
        if (name == kRootName)
            scan(text, lowered, nameEnd + 1, close);
        else
            values_[name].push_back(text.substr(nameEnd + 1, close - nameEnd - 1));
        pos = close + closing.size();
    }
}

const std::vector<std::string>* ConfigElements::all(const std::string& lowerName) const {
    auto it = values_.find(lowerName);
    return it == values_.end() ? nullptr : &it->second;
}

std::string ConfigElements::plain(const std::string& lowerName) const {
    const std::vector<std::string>* v = all(lowerName);
    return v && !v->empty() ? v->front() : std::string();
}

std::string ConfigElements::withDefault(const std::string& lowerName,
                                        const std::string& def) const {
    std::string v = plain(lowerName);
    return v.empty() ? def : v;
}

std::string escapeConfigText(const std::string& text) {
    return escapeTagText(text);
}

std::string unescapeConfigText(const std::string& text) {
    return unescapeTagText(text);
}

}  // namespace corvane
